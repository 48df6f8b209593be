// Duplicate detection and the to-do badge over a sole proprietor's book of
// 100,000 entries across five years: amounts drawn from 5,000 values (so
// chance duplicates occur as in real books), 1,000 planted pairs of one
// amount two days apart, payees from 300 vendors of whom half lack a W-9,
// 20,000 imported bank transactions (one in ten still new), attachments on
// a third of the entries and 200 payment receipts. The badge number is asked
// on every drawing of the menu, so it is measured beside the duplicates.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/synthetic_book.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/todo/todo.h"

namespace {

using namespace qv;
using bench::Hex32;

constexpr int kEntries = 100'000;
constexpr int kPlanted = 1'000;
constexpr int kAmounts = 5'000;
constexpr int kVendors = 300;
constexpr int kFirstYear = 2021;
constexpr int kYears = 5;

ledger::Book MakeBook() {
  modules::bank::RegisterViews();  // the count reads the transactions' views
  std::mt19937_64 rng(48);
  ledger::BookCreated created = bench::NewBook("sole_prop");
  bench::AddChart(created, charts::Full("sole_prop", "US"), bench::kEveryField, bench::RandomIds(rng));
  const std::vector<std::string> expenses = bench::IdsOfType(created, "expense");
  const std::vector<std::string> paid_from =
      bench::Ids(created, [](const ledger::Account& a) { return a.code == "1000" || a.code == "2000"; });

  bench::EventLog log(base::Time::from_unix(1'609'459'200), 1);
  log.Created(created);
  for (int v = 0; v < kVendors; ++v)
    log.Put("vendor", fmt::format("v{}", v),
            base::Json{{"id", fmt::format("v{}", v)}, {"name", fmt::format("Contractor {} LLC", v)}, {"is_1099", true},
                       {"w9_blob", v % 2 ? std::string(64, 'a') : std::string()}});

  std::vector<std::int64_t> amounts(kAmounts);
  for (auto& a : amounts) a = 100 + static_cast<std::int64_t>(rng() % 500'000);
  const std::int64_t span = base::days_from_civil(kFirstYear + kYears, 1, 1) - base::days_from_civil(kFirstYear, 1, 1);
  std::vector<std::string> ids;
  ids.reserve(kEntries);
  auto post = [&](std::int64_t day, std::int64_t cents, int n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    e.date = bench::DayOf(kFirstYear, day);
    e.payee = n % 4 ? fmt::format("Contractor {} LLC", rng() % kVendors) : fmt::format("Shop {}", rng() % 2000);
    e.source = n % 3 ? "bank" : "manual";
    ledger::Line dr, cr;
    dr.account = expenses[rng() % expenses.size()];
    dr.debit = cents;
    cr.account = paid_from[rng() % paid_from.size()];
    cr.credit = cents;
    e.lines = {dr, cr};
    ids.push_back(e.id.str());
    log.Post(e);
  };
  for (int n = 0; n < kEntries - 2 * kPlanted; ++n)
    post(static_cast<std::int64_t>(rng() % span), amounts[rng() % kAmounts], n);
  for (int n = 0; n < kPlanted; ++n) {
    std::int64_t day = static_cast<std::int64_t>(rng() % (span - 2));
    std::int64_t cents = 600'000 + n;  // outside the drawn values: exactly one pair each
    post(day, cents, n);
    post(day + 2, cents, n + 1);
  }
  for (size_t i = 0; i < ids.size(); i += 3) log.Put("attach", fmt::format("a{}", i), base::Json{{"entry", ids[i]}});
  for (int n = 0; n < 20'000; ++n)
    log.Put("banktxn", fmt::format("t{}", n),
            base::Json{
                {"id", fmt::format("t{}", n)}, {"account", paid_from[0]}, {"status", n % 10 ? "posted" : "new"}});
  for (int n = 0; n < 200; ++n)
    log.Put("payrcpt", fmt::format("r{}", n),
            base::Json{{"id", fmt::format("r{}", n)}, {"no", n + 1}, {"entry", ids[static_cast<size_t>(n) * 97]},
                       {"vendor", fmt::format("v{}", n % kVendors)}, {"payee", "Contractor"},
                       {"sig_blob", n % 2 ? std::string(64, 'b') : std::string()}});
  return log.Replay();
}

const ledger::Book& TheBook() {
  static const ledger::Book book = MakeBook();
  return book;
}

modules::Ctx CtxOf(const ledger::Book& b) {
  modules::Ctx c{b, {}, base::Time::from_unix(1'765'800'000), nullptr};  // 2025-12-15
  c.books.emplace(b.info().id, &b);
  return c;
}

void BM_Duplicates(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  size_t groups = 0;
  for (auto _ : state) {
    auto g = todo::Duplicates(b, todo::kDefaultWindow);
    groups = g.size();
    benchmark::DoNotOptimize(g);
  }
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_Duplicates)->Unit(benchmark::kMillisecond);

void BM_TodoCount(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  const modules::Ctx ctx = CtxOf(b);
  int count = 0;
  for (auto _ : state) benchmark::DoNotOptimize(count = todo::Count(ctx));
  state.counters["count"] = count;
}
BENCHMARK(BM_TodoCount)->Unit(benchmark::kMillisecond);

// The badge of a book that has just imported a statement of 100,000 rows,
// all awaiting review (a personal book of 1,000 entries): what the issue of
// parsing every transaction to read its status costs at its largest.
const ledger::Book& ReviewBook() {
  static const ledger::Book book = [] {
    modules::bank::RegisterViews();
    std::mt19937_64 rng(49);
    ledger::BookCreated created = bench::NewBook("personal");
    bench::AddChart(created, charts::For("personal", "US"), bench::kZh, bench::RandomIds(rng));
    const std::vector<std::string> expenses = bench::IdsOfType(created, "expense");
    const std::vector<std::string> bank =
        bench::Ids(created, [](const ledger::Account& a) { return a.code == "1000"; });
    bench::EventLog log(base::Time::from_unix(1'735'689'600), 1);
    log.Created(created);
    for (int n = 0; n < 1'000; ++n) {
      ledger::Entry e;
      e.id = Hex32(rng);
      e.date = bench::RandomDate(rng, 2025, 365);
      std::int64_t cents = 100 + static_cast<std::int64_t>(rng() % 50'000);
      e.lines = {{expenses[rng() % expenses.size()], cents, 0, "", "", "", ""}, {bank[0], 0, cents, "", "", "", ""}};
      log.Post(e);
    }
    const std::string statement = Hex32(rng);
    log.Put("statement", statement, base::Json{{"id", statement}, {"account", bank[0]}, {"end", "2025-12-31"}});
    for (int n = 0; n < 100'000; ++n) {
      modules::bank::BankTxn t;
      t.ID = Hex32(rng);
      t.Statement = statement;
      t.Account = bank[0];
      t.Date = bench::RandomDate(rng, 2025, 365);
      t.Desc = fmt::format("POS PURCHASE ACME STORE #{:04d}", n % 10'000);
      t.Amount = -static_cast<std::int64_t>(100 + rng() % 50'000);
      t.Fit = "fit" + t.ID;
      t.Kind = "bank";
      t.Status = "new";
      log.Put("banktxn", t.ID, base::Json(t));
    }
    return log.Replay();
  }();
  return book;
}

void BM_TodoCountReview100k(benchmark::State& state) {
  const ledger::Book& b = ReviewBook();
  const modules::Ctx ctx = CtxOf(b);
  int count = 0;
  for (auto _ : state) benchmark::DoNotOptimize(count = todo::Count(ctx));
  state.counters["count"] = count;
}
BENCHMARK(BM_TodoCountReview100k)->Unit(benchmark::kMillisecond);

void BM_DupCheck(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(todo::DupCheck(b, "2023-06-15", 600'500, "Shop 12", ""));
}
BENCHMARK(BM_DupCheck)->Unit(benchmark::kMillisecond);

}  // namespace
