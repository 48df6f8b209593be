// The nonprofit statement of activities (with the fund balances) and the
// Form 990 guidance of one year over a nonprofit book of 100,000 entries
// spread over three years: 50 funds, half of them restricted, gifts
// credited with their fund as class and expenses classed by fund and
// function, and 1,000 release records.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/synthetic_book.h"
#include "internal/modules/np/np.h"

namespace {

using namespace qv;
using bench::Hex32;

constexpr int kEntries = 100'000;
constexpr int kFunds = 50;
constexpr int kReleases = 1'000;
constexpr int kYear = 2026;

ledger::Book MakeBook() {
  std::mt19937_64 rng(11);
  ledger::BookCreated created = bench::NewBook("nonprofit");
  bench::AddChart(created, charts::For("nonprofit", "US"), bench::kZh | bench::kTaxLine, bench::RandomIds(rng));
  const std::vector<std::string> income = bench::IdsOfType(created, "income");
  const std::vector<std::string> expenses = bench::IdsOfType(created, "expense");
  const std::string cash = bench::IdOf(created, "1000");

  bench::EventLog log(base::Time::from_unix(1'704'067'200), 1);
  log.reserve(kEntries + kFunds + kReleases + 1);
  log.Created(created);
  for (int f = 0; f < kFunds; ++f) {
    np::Fund fund;
    fund.id = fmt::format("f{}", f);
    fund.name = fmt::format("Fund {}", f);
    fund.restricted = f % 2 == 0;
    fund.kind = fund.restricted ? "purpose" : "";
    fund.active = true;
    log.Put("fund", fund.id, base::Json(fund));
  }
  const char* funcs[] = {"program", "mgmt", "fund", ""};
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    e.date = bench::RandomDate(rng, kYear - 2, 1095);
    const std::string fund = fmt::format("f{}", rng() % kFunds);
    const std::int64_t amount = 100 + static_cast<std::int64_t>(rng() % 500'000);
    ledger::Line a, b;
    if (n % 3 == 0) {  // a gift
      a.account = cash;
      a.debit = amount;
      b.account = income[rng() % income.size()];
      b.credit = amount;
      b.class_ = fund;
    } else {  // an expense
      a.account = expenses[rng() % expenses.size()];
      a.debit = amount;
      a.class_ = fund;
      a.func = funcs[rng() % 4];
      b.account = cash;
      b.credit = amount;
    }
    e.lines = {std::move(a), std::move(b)};
    log.Post(e);
  }
  for (int r = 0; r < kReleases; ++r) {
    np::Release rel;
    rel.id = fmt::format("r{}", r);
    rel.fund = fmt::format("f{}", 2 * (r % (kFunds / 2)));
    rel.date = bench::RandomDate(rng, kYear - 2, 1095);
    rel.amount = 100 + static_cast<std::int64_t>(rng() % 10'000);
    log.Put("release", rel.id, base::Json(rel));
  }
  return log.Replay();
}

const ledger::Book& TheBook() {
  static const ledger::Book book = MakeBook();
  return book;
}

// What the np_activities calculation computes.
void BM_NpActivities(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  for (auto _ : state) {
    benchmark::DoNotOptimize(np::Activities(b, kYear));
    benchmark::DoNotOptimize(np::FundBalances(b, "2026-12-31"));
  }
}
BENCHMARK(BM_NpActivities)->Unit(benchmark::kMillisecond);

void BM_Form990(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(np::Form990(b, kYear));
}
BENCHMARK(BM_Form990)->Unit(benchmark::kMillisecond);

}  // namespace
