// Reports over a synthetic book of 100,000 entries: 300 accounts, 2 to 4
// lines per entry, five years of dates. Each benchmark is one report call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/ledger/report.h"
#include "internal/store/event.h"

namespace {

using namespace qv;

constexpr int kEntries = 100'000;

std::string Hex32(std::mt19937_64& rng) { return fmt::format("{:016x}{:016x}", rng(), rng()); }

struct Kind {
  const char* type;
  int first_code;
  int count;
};

ledger::Book MakeBook() {
  std::mt19937_64 rng(42);
  // 300 accounts: cash and bank (10xx), other assets, liabilities, equity,
  // income and expenses.
  const Kind kinds[] = {{"asset", 1000, 20},    {"asset", 1100, 40},  {"liability", 2000, 40},
                        {"equity", 3000, 10},   {"income", 4000, 60}, {"expense", 6000, 130}};
  const char* words[] = {"Rent", "Office", "Travel", "Meals", "Supplies", "Fees", "Loan", "Sales", "Interest"};
  ledger::BookCreated created;
  created.info.name = "Bench";
  created.info.type = "sole_prop";
  created.info.country = "US";
  created.info.currency = "USD";
  std::vector<std::string> ids;
  for (const Kind& k : kinds)
    for (int i = 0; i < k.count; ++i) {
      ledger::Account a;
      a.id = Hex32(rng);
      a.code = std::to_string(k.first_code + i);
      a.type = k.type;
      a.en = fmt::format("{} {}", words[i % std::size(words)], i);
      a.zh = i % 3 == 0 ? "办公费用" : "";
      a.tax_line = k.type[0] == 'i' || k.type[0] == 'e' ? fmt::format("C:{}", i % 30) : "";
      a.active = true;
      ids.push_back(a.id);
      created.accounts.push_back(std::move(a));
    }

  const char* payees[] = {"Acme Corp", "City Power", "Landlord LLC", "Corner Cafe", "全家便利店", "Airline"};
  const char* memos[] = {"monthly invoice", "office supplies", "", "午餐 with client", "card payment", "deposit"};
  std::vector<store::Event> events;
  events.reserve(kEntries + 1);
  base::Time t = base::Time::from_unix(1'600'000'000);
  events.push_back({1, "book.created", t, base::json::encode(base::Json(created)).value()});
  std::uniform_int_distribution<int> acct(0, static_cast<int>(ids.size()) - 1);
  std::uniform_int_distribution<int> cents(100, 500'000);
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    int day = static_cast<int>(rng() % (5 * 365));
    int y, m, d;
    base::civil_from_days(base::days_from_civil(2020, 1, 1) + day, y, m, d);
    e.date = base::format_date(y, m, d);
    e.memo = memos[n % std::size(memos)];
    e.payee = payees[n % std::size(payees)];
    int debits = 1 + static_cast<int>(rng() % 3);  // 1..3 debit lines, one credit line
    std::int64_t total = 0;
    for (int i = 0; i < debits; ++i) {
      ledger::Line l;
      l.account = ids[static_cast<size_t>(acct(rng))];
      l.debit = cents(rng);
      total += l.debit;
      e.lines.push_back(std::move(l));
    }
    ledger::Line c;
    c.account = ids[static_cast<size_t>(acct(rng))];
    c.credit = total;
    e.lines.push_back(std::move(c));
    t = t.add_seconds(1);
    events.push_back({n + 2, "entry.posted", t, base::json::encode(base::Json(e)).value()});
  }
  auto book = ledger::Replay("0123456789abcdef0123456789abcdef", events);
  if (!book) {
    std::fprintf(stderr, "replay: %s\n", book.error().message().c_str());
    std::abort();
  }
  return std::move(*book);
}

const ledger::Book& TheBook() {
  static const ledger::Book book = MakeBook();
  return book;
}

template <class R>
void Check(benchmark::State& state, const R& r) {
  if (!r) state.SkipWithError(r.error().message().c_str());
  benchmark::DoNotOptimize(r);
}

void BM_TrialBalance(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) Check(state, ledger::TrialBalance(b, "2024-06-30"));
}

void BM_BalanceSheet(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) Check(state, ledger::BalanceSheet(b, "2024-06-30"));
}

void BM_IncomeStatement(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) Check(state, ledger::IncomeStatement(b, "2023-01-01", "2023-12-31"));
}

void BM_CashFlow(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) Check(state, ledger::CashFlow(b, "2023-01-01", "2023-12-31"));
}

void BM_EquityStatement(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) Check(state, ledger::EquityStatement(b, "2023-01-01", "2023-12-31"));
}

void BM_Overview(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) Check(state, ledger::Overview(b, 2023));
}

void BM_SearchText(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(ledger::SortedEntries(b, "", "", "rent", ""));
}

void BM_SearchChinese(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(ledger::SortedEntries(b, "", "", "午餐", ""));
}

void BM_SearchAmount(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(ledger::SortedEntries(b, "", "", "1,234.56", ""));
}

// Every entry in date order, as the export takes them.
void BM_SortedAll(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(ledger::SortedEntries(b, "", "", "", ""));
}

// The floor every whole-book report shares: visiting each entry of the
// book's entry map once and reading its date.
void BM_BaselineEntryWalk(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) {
    int n = 0;
    for (const auto& [id, e] : b.entries()) n += e.date <= "2024-06-30";
    benchmark::DoNotOptimize(n);
  }
}

// The same over the book's dense entry list (the reports read the compact
// rows of the book's entry index instead, and touch the entries only for
// their texts).
void BM_BaselineEntryListWalk(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) {
    int n = 0;
    for (const ledger::Entry* e : b.entry_list()) n += e->date <= "2024-06-30";
    benchmark::DoNotOptimize(n);
  }
}

BENCHMARK(BM_BaselineEntryWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineEntryListWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrialBalance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BalanceSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncomeStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CashFlow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EquityStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Overview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchChinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAmount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedAll)->Unit(benchmark::kMillisecond);

}  // namespace
