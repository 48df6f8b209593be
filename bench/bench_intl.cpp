// The mainland business tax estimate over a company book of 100,000 entries
// in one year: sales (some of them real estate), costs, advertising,
// entertainment, fines and asset purchases on the mainland business chart,
// filed monthly, with total assets taken from the books.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/synthetic_book.h"
#include "internal/modules/intl/intl.h"

namespace {

using namespace qv;
using bench::Hex32;

constexpr int kEntries = 100'000;

ledger::Book MakeBook(const char* period) {
  std::mt19937_64 rng(7);
  ledger::BookCreated created = bench::NewBook("smllc", "CN", "CNY");
  bench::AddChart(created, charts::For("smllc", "CN"), bench::kZh | bench::kTaxLine | bench::kParent,
                  bench::RandomIds(rng));
  std::vector<std::string> money, assets, income, expense;
  for (const auto& a : created.accounts) {
    if (a.code.starts_with("100") || a.code == "1012")
      money.push_back(a.id);
    else if (a.type == "asset")
      assets.push_back(a.id);
    if (a.type == "income") income.push_back(a.id);
    if (a.type == "expense") expense.push_back(a.id);
  }

  // The book and its profile at one time, the entries a second apart.
  bench::EventLog log(base::Time::from_unix(1'735'700'000));
  log.reserve(kEntries + 2);
  log.Created(created);
  log.Put("cnbizprofile", "main", base::Json{{"period", period}, {"urban", 7}});
  log.set_step(1);

  auto pick = [&rng](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  std::uniform_int_distribution<int> cents(100, 500'000);
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    e.date = bench::RandomDate(rng, 2025, 365);
    e.memo = "bench";
    std::int64_t amount = cents(rng);
    ledger::Line dr, cr;
    dr.debit = cr.credit = amount;
    switch (n % 4) {
      case 0:  // a sale
      case 1:
        dr.account = pick(money);
        cr.account = pick(income);
        break;
      case 2:  // a cost
        dr.account = pick(expense);
        cr.account = pick(money);
        break;
      default:  // an asset bought, or depreciation against the contra account
        dr.account = pick(assets);
        cr.account = pick(money);
    }
    e.lines = {dr, cr};
    log.Post(e);
  }
  return log.Replay();
}

void Run(benchmark::State& state, const ledger::Book& b) {
  for (auto _ : state) {
    auto r = intl::CNBusiness(b, 2025);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_CNBizMonthly(benchmark::State& state) {
  static const ledger::Book book = MakeBook("month");
  Run(state, book);
}

void BM_CNBizQuarterly(benchmark::State& state) {
  static const ledger::Book book = MakeBook("quarter");
  Run(state, book);
}

BENCHMARK(BM_CNBizMonthly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CNBizQuarterly)->Unit(benchmark::kMillisecond);

}  // namespace
