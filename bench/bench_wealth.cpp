// The Monte Carlo simulation of a retirement plan on the United States
// market (stock and cash series paired): 10,000 paths over 40 years, and
// the largest plan a record allows, 20,000 paths from age 0 to 120, with
// the encoding of its reply.
#include <benchmark/benchmark.h>

#include "internal/base/json.h"
#include "internal/modules/wealth/wealth.h"

namespace {

using namespace qv;

wealth::Assumptions Plan(int paths, int age, int end_age) {
  wealth::Assumptions a;
  a.year = 2025;
  a.age = age;
  a.birth_year = 2025 - age;
  a.retire_age = 65;
  a.end_age = end_age;
  a.start = 250'000;
  a.contrib = 20'000;
  a.contrib_growth = 3.1;
  a.spend = 80'000;
  a.ss = 30'000;
  a.ss_age = 67;
  a.target = 1'000'000;
  a.alloc = "rule";
  a.rule_base = 120;
  a.return_ = 10.4;
  a.bond = 4.5;
  a.inflation = 3.1;
  a.vol_mult = 1.3;
  a.sims = paths;
  a.market = "us_sp500";
  a.scale = 1;
  return a;
}

void BM_MonteCarlo40Years(benchmark::State& state) {
  wealth::Assumptions a = Plan(10'000, 45, 84);
  for (auto _ : state) benchmark::DoNotOptimize(wealth::MonteCarlo(wealth::kSeed, a));
}
BENCHMARK(BM_MonteCarlo40Years)->Unit(benchmark::kMillisecond);

void BM_MonteCarloLimit(benchmark::State& state) {
  wealth::Assumptions a = Plan(20'000, 0, 120);
  for (auto _ : state) benchmark::DoNotOptimize(wealth::MonteCarlo(wealth::kSeed, a));
}
BENCHMARK(BM_MonteCarloLimit)->Unit(benchmark::kMillisecond);

void BM_MonteCarloLimitReply(benchmark::State& state) {
  wealth::Assumptions a = Plan(20'000, 0, 120);
  for (auto _ : state)
    benchmark::DoNotOptimize(base::json::encode(base::Json(wealth::MonteCarlo(wealth::kSeed, a))));
}
BENCHMARK(BM_MonteCarloLimitReply)->Unit(benchmark::kMillisecond);

}  // namespace
