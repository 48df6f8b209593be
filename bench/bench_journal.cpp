// The journal import's preview: a 10,000-entry, 30,000-row template file
// (accounts by code, by name and as "Parent:Child") read against a book of
// 100,000 entries, so that every entry is keyed for duplicates and checked
// by the entry rules.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/modules/bank/journal.h"
#include "internal/store/event.h"

namespace {

using namespace qv;

constexpr int kBookEntries = 100'000;
constexpr int kFileEntries = 10'000;

std::string Hex32(std::mt19937_64& rng) { return fmt::format("{:016x}{:016x}", rng(), rng()); }

struct Fixture {
  ledger::Book book;
  std::string file;
};

Fixture Make() {
  std::mt19937_64 rng(21);
  ledger::BookCreated created;
  created.info.name = "Bench";
  created.info.type = "sole_prop";
  created.info.country = "US";
  created.info.currency = "USD";
  std::vector<const charts::Def*> expenses, money;
  const auto& defs = charts::For("sole_prop", "US");
  std::vector<std::string> expense_ids, money_ids;
  for (const auto& d : defs) {
    ledger::Account a;
    a.id = Hex32(rng);
    a.code = d.code;
    a.type = d.type;
    a.en = d.en;
    a.zh = d.zh;
    a.active = true;
    if (d.type == "expense") {
      expenses.push_back(&d);
      expense_ids.push_back(a.id);
    }
    if (d.type == "asset" && d.code < "1100") {
      money.push_back(&d);
      money_ids.push_back(a.id);
    }
    created.accounts.push_back(std::move(a));
  }

  std::vector<store::Event> events;
  base::Time t = base::Time::from_unix(1'700'000'000);
  auto add = [&](std::string type, const base::Json& data) {
    std::int64_t seq = static_cast<std::int64_t>(events.size()) + 1;
    t = t.add_nanos(1'000'000'000);
    events.push_back({seq, std::move(type), t, base::json::encode(data).value()});
  };
  add("book.created", base::Json(created));
  std::uniform_int_distribution<std::int64_t> cents(100, 200'000);
  for (int n = 0; n < kBookEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    e.date = base::add_days("2025-01-01", static_cast<int>(rng() % 365));
    e.memo = fmt::format("Bill {}", n);
    e.payee = n % 2 ? "Office Depot" : "Corner Cafe";
    std::int64_t amount = cents(rng);
    e.lines = {{expense_ids[rng() % expense_ids.size()], amount, 0, "", "", "", ""},
               {money_ids[rng() % money_ids.size()], 0, amount, "", "", "", ""}};
    add("entry.posted", base::Json(e));
  }

  // Three lines per entry: two expenses paid from one money account.
  std::string file = "date,entry_no,memo,account_code,debit,credit,description,payee\n";
  file.reserve(static_cast<size_t>(kFileEntries) * 3 * 90);
  for (int n = 0; n < kFileEntries; ++n) {
    std::string date = base::add_days("2026-01-01", static_cast<int>(rng() % 365));
    std::int64_t a = cents(rng), b = cents(rng);
    const charts::Def& x = *expenses[rng() % expenses.size()];
    const charts::Def& y = *expenses[rng() % expenses.size()];
    const charts::Def& m = *money[rng() % money.size()];
    std::string ref = fmt::format("J-{}", n + 1);
    std::string memo = fmt::format("Imported bill {}", n + 1);
    auto amount = [](std::int64_t c) { return fmt::format("{}.{:02}", c / 100, c % 100); };
    file += fmt::format("{},{},{},{},{},,line a,Vendor {}\n", date, ref, memo, x.code, amount(a), n % 50);
    file += fmt::format("{},{},{},\"Expenses:{}\",{},,line b,\n", date, ref, memo, y.en, amount(b));
    file += fmt::format("{},{},{},\"{}\",,{},,\n", date, ref, memo, m.en, amount(a + b));
  }
  return {ledger::Replay("0123456789abcdef0123456789abcdef", events).value(), std::move(file)};
}

const Fixture& Data() {
  static const Fixture f = Make();
  return f;
}

void BM_JournalPreview(benchmark::State& state) {
  const Fixture& f = Data();
  const std::string blob(64, 'a');
  modules::Ctx ctx{f.book, {}, base::Time::from_unix(1'780'000'000), nullptr};
  ctx.blob = [&f](std::string_view) -> base::Result<base::Bytes> {
    return base::Bytes(f.file.begin(), f.file.end());
  };
  const std::string body = fmt::format(R"({{"blob":"{}","filename":"journal.csv","commit":false}})", blob);
  std::int64_t ready = 0;
  for (auto _ : state) {
    auto out = modules::bank::journalImport(ctx, body).value();
    ready = (*out.result)["ready"].get<std::int64_t>();
    benchmark::DoNotOptimize(base::json::encode(*out.result));
  }
  state.counters["ready"] = static_cast<double>(ready);
}
BENCHMARK(BM_JournalPreview)->Unit(benchmark::kMillisecond);

}  // namespace
