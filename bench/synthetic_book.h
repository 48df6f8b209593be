// The machinery the benchmarks' synthetic books share: random and counted
// ids, dates, the book's creation with a chart, and an event log replayed
// into a Book. What a benchmark measures (its accounts, records, payees,
// planted cases and seed) stays in the benchmark.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/store/event.h"

namespace qv::bench {

inline constexpr const char* kBookID = "0123456789abcdef0123456789abcdef";

// A random 32-hex-digit id, as the record routes make them.
inline std::string Hex32(std::mt19937_64& rng) { return fmt::format("{:016x}{:016x}", rng(), rng()); }

// The n-th counted id, 32 hex digits.
inline std::string Counted(int n) { return fmt::format("{:032x}", n); }

// The date `day` days after January 1 of `year`.
inline std::string DayOf(int year, std::int64_t day) {
  int y, m, d;
  base::civil_from_days(base::days_from_civil(year, 1, 1) + day, y, m, d);
  return base::format_date(y, m, d);
}

// A date drawn from the `days` days that start on January 1 of `year`.
inline std::string RandomDate(std::mt19937_64& rng, int year, int days) {
  return DayOf(year, static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(days)));
}

// A book named "Bench" of the type and country, with no accounts yet.
inline ledger::BookCreated NewBook(std::string type, std::string country = "US", std::string currency = "USD") {
  ledger::BookCreated c;
  c.info.name = "Bench";
  c.info.type = std::move(type);
  c.info.country = std::move(country);
  c.info.currency = std::move(currency);
  return c;
}

// What an account keeps of its chart row besides code, type and English
// name (a bit set).
enum Keep : unsigned { kZh = 1, kTaxLine = 2, kParent = 4, kNote = 8, kEveryField = 15 };

// Adds the chart's rows as active accounts, in order, each with the id
// `id(row)` returns.
template <class Id>
void AddChart(ledger::BookCreated& c, const std::vector<charts::Def>& defs, unsigned keep, Id&& id) {
  for (const auto& d : defs) {
    ledger::Account a;
    a.id = id(d);
    a.code = d.code;
    a.type = d.type;
    a.en = d.en;
    if (keep & kZh) a.zh = d.zh;
    if (keep & kTaxLine) a.tax_line = d.tax_line;
    if (keep & kParent) a.parent = d.parent;
    if (keep & kNote) a.note = d.note;
    a.active = true;
    c.accounts.push_back(std::move(a));
  }
}

// Chart ids: random from the generator, or counted from 1.
inline auto RandomIds(std::mt19937_64& rng) {
  return [&rng](const charts::Def&) { return Hex32(rng); };
}
inline auto CountedIds() {
  return [n = 0](const charts::Def&) mutable { return Counted(++n); };
}

// 300 accounts of every type (cash and bank, other assets, liabilities,
// equity, income, expenses), the income and expenses on Schedule C lines,
// a third with a Chinese name; ids from the generator.
inline void AddMixedChart(ledger::BookCreated& c, std::mt19937_64& rng) {
  struct Kind {
    const char* type;
    int first_code;
    int count;
  };
  const Kind kinds[] = {{"asset", 1000, 20},  {"asset", 1100, 40},  {"liability", 2000, 40},
                        {"equity", 3000, 10}, {"income", 4000, 60}, {"expense", 6000, 130}};
  const char* words[] = {"Rent", "Office", "Travel", "Meals", "Supplies", "Fees", "Loan", "Sales", "Interest"};
  for (const Kind& k : kinds)
    for (int i = 0; i < k.count; ++i) {
      ledger::Account a;
      a.id = Hex32(rng);
      a.code = std::to_string(k.first_code + i);
      a.type = k.type;
      a.en = fmt::format("{} {}", words[static_cast<size_t>(i) % std::size(words)], i);
      a.zh = i % 3 == 0 ? "办公费用" : "";
      a.tax_line = k.type[0] == 'i' || k.type[0] == 'e' ? fmt::format("C:{}", i % 30) : "";
      a.active = true;
      c.accounts.push_back(std::move(a));
    }
}

// The ids of the accounts `pick` accepts, in chart order.
template <class Pick>
std::vector<std::string> Ids(const ledger::BookCreated& c, Pick&& pick) {
  std::vector<std::string> out;
  for (const auto& a : c.accounts)
    if (pick(a)) out.push_back(a.id);
  return out;
}
inline std::vector<std::string> IdsOfType(const ledger::BookCreated& c, std::string_view type) {
  return Ids(c, [type](const ledger::Account& a) { return a.type == type; });
}

// The id of the account with the code, or "".
inline std::string IdOf(const ledger::BookCreated& c, std::string_view code) {
  for (const auto& a : c.accounts)
    if (a.code == code) return a.id;
  return "";
}

[[noreturn]] inline void Die(std::string_view what, const base::Error& e) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), e.message().c_str());
  std::abort();
}

// The events of a book in log order, numbered from 1. Each event is
// stamped `step` seconds after the clock's reading before it (the first
// after `start`).
class EventLog {
 public:
  explicit EventLog(base::Time start, std::int64_t step = 0) : at_(start), step_(step) {}

  void set_step(std::int64_t seconds) { step_ = seconds; }
  void reserve(size_t n) { events_.reserve(n); }
  base::Time now() const { return at_; }

  void Add(std::string type, const base::Json& data) {
    at_ = at_.add_seconds(step_);
    events_.push_back({static_cast<std::int64_t>(events_.size()) + 1, std::move(type), at_,
                       base::json::encode(data).value()});
  }
  void Created(const ledger::BookCreated& c) { Add("book.created", base::Json(c)); }
  void Post(const ledger::Entry& e) { Add("entry.posted", base::Json(e)); }
  void Put(std::string kind, std::string id, base::Json data) {
    Add("rec.put", base::Json(ledger::RecPut{std::move(kind), std::move(id), std::move(data)}));
  }

  std::vector<store::Event> take() && { return std::move(events_); }

  // The book the events make; a failure ends the program, as no figure of
  // a half-built book means anything.
  ledger::Book Replay(std::string_view book_id = kBookID) const {
    auto book = ledger::Replay(book_id, events_);
    if (!book) Die("replay", book.error());
    return std::move(*book);
  }

 private:
  std::vector<store::Event> events_;
  base::Time at_;
  std::int64_t step_;
};

}  // namespace qv::bench
