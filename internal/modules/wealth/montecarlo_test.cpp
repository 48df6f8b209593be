#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/modules/wealth/internal.h"
#include "internal/modules/wealth/test_book.h"

namespace qv::wealth {
namespace {

using base::Json;
using testing::TestBook;

// ---- generator ----------------------------------------------------------------------------

TEST(Pcg, KnownOutputs) {
  Pcg a(1, 2);
  EXPECT_EQ(a.Next(), 0xc4f5a58656eef510u);
  EXPECT_EQ(a.Next(), 0x9dcec3ad077dec6cu);
  EXPECT_EQ(a.Next(), 0xc8d04605312f8088u);

  Pcg b(kSeed);
  EXPECT_EQ(b.Next(), 0xc51f57893da6e3f2u);
  EXPECT_EQ(b.Next(), 0x8eb91765d8eda388u);
  EXPECT_EQ(b.Next(), 0xdb72528f1e8f656du);
}

TEST(Pcg, DrawsBelowABound) {
  Pcg g(kSeed);
  std::vector<std::uint64_t> got;
  for (int i = 0; i < 8; ++i) got.push_back(g.Below(30));
  EXPECT_EQ(got, (std::vector<std::uint64_t>{23, 16, 25, 15, 14, 18, 2, 12}));
}

TEST(Pcg, PowerOfTwoBoundTakesTheLowBits) {
  for (std::uint64_t n : {1u, 2u, 8u, 64u}) {
    Pcg a(kSeed), b(kSeed);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.Below(n), b.Next() & (n - 1)) << n;
  }
}

TEST(Pcg, LargeBoundStaysBelowIt) {
  // Half of all products fall in the rejected zone here; every draw must
  // still be below the bound and the stream must move on.
  const std::uint64_t n = (std::uint64_t{1} << 63) + 1;
  Pcg g(7);
  std::uint64_t last = n;
  int repeats = 0;
  for (int i = 0; i < 1000; ++i) {
    std::uint64_t v = g.Below(n);
    ASSERT_LT(v, n);
    repeats += v == last;
    last = v;
  }
  EXPECT_EQ(repeats, 0);
}

// ---- simulation over the plan calculation -----------------------------------------------------

TEST(SimCalc, EmptyBookStaysAtZero) {
  TestBook b;
  Json r = b.Calc("wealth_mc");
  EXPECT_EQ(r["sims"], 5000);
  EXPECT_EQ(r["success_rate"], 100);
  EXPECT_EQ(r["target_by_retire"], 0);
  EXPECT_EQ(r["target_ever"], 0);
  EXPECT_EQ(r["median_target_age"], -1);
  EXPECT_EQ(r["stock_mean_used"], 11.79);
  EXPECT_EQ(r["stock_sd_used"], 21.71);
  ASSERT_EQ(r["bands"].size(), 56u);
  for (size_t i = 0; i < r["bands"].size(); ++i) {
    const Json& band = r["bands"][i];
    EXPECT_EQ(band,
              (Json{{"age", 41 + static_cast<int>(i)}, {"p10", 0}, {"p25", 0}, {"p50", 0}, {"p75", 0}, {"p90", 0}}));
  }
  EXPECT_EQ(r["at_retire"]["age"], 65);
}

TEST(SimCalc, CanadianPlan) {
  TestBook b("CA");
  b.MustPut("wealthplan", "main", R"({"start":"100000","contrib":"10000","spend":"40000","ss":"10000"})");
  Json r = b.Calc("wealth_mc");
  EXPECT_EQ(r["success_rate"], 43.32);
  EXPECT_EQ(r["target_by_retire"], 15.42);
  EXPECT_EQ(r["target_ever"], 25.7);
  EXPECT_EQ(r["median_target_age"], -1);
  EXPECT_EQ(r["at_retire"]["age"], 65);
  EXPECT_EQ(r["at_retire"]["p10"], 325170.09);
  EXPECT_EQ(r["at_retire"]["p50"], 583322.17);
  EXPECT_EQ(r["at_retire"]["p90"], 1075482.44);
  EXPECT_EQ(r["cagr"], (Json{{"p10", 2.61}, {"p50", 4.62}, {"p90", 6.56}}));
  EXPECT_EQ(r["stock_mean_used"], 7.8);
  EXPECT_EQ(r["stock_sd_used"], 20.45);
  EXPECT_EQ(r["bands"].size(), 56u);
  EXPECT_EQ(r["bands"][0]["age"], 41);
  // The same plan gives the same bytes; another seed other figures.
  std::string once = base::json::encode(r).value();
  EXPECT_EQ(base::json::encode(b.Calc("wealth_mc")).value(), once);
  auto a = GetPlan(b.Ctx());
  ASSERT_TRUE(a);
  EXPECT_NE(base::json::encode(Json(MonteCarlo(kSeed + 1, a->second))).value(), once);
  // Reaching the target by retirement implies reaching it at all.
  EXPECT_GE(r["target_ever"].get<double>(), r["target_by_retire"].get<double>());
}

// ---- simulation edges, on assumptions made here ------------------------------------------------

// A Canadian plan (no cash series) of a 40-year-old over a few years.
Assumptions plan(int years = 5) {
  Assumptions a;
  a.year = 2025;
  a.age = 40;
  a.birth_year = 1985;
  a.retire_age = 65;
  a.end_age = 40 + years - 1;
  a.ss_age = 65;
  a.alloc = "fixed";
  a.stock_pct = 0;
  a.rule_base = 120;
  a.return_ = 6.56;
  a.bond = 5;
  a.inflation = 0;
  a.vol_mult = 1.3;
  a.sims = 50;
  a.scale = 1;
  a.market = "ca_tsx";
  return a;
}

TEST(MonteCarlo, WithoutCashSeriesBondIsTheCashReturn) {
  Assumptions a = plan();
  a.start = 100;
  Simulation s = MonteCarlo(kSeed, a);
  ASSERT_EQ(s.bands.size(), 5u);
  for (int c = 0; c < 5; ++c) {
    double want = round2(100 * std::pow(1.05, c + 1));
    const Band& b = s.bands[static_cast<size_t>(c)];
    EXPECT_EQ(b.age, 41 + c);
    EXPECT_EQ(b.p10, want);
    EXPECT_EQ(b.p90, want);
  }
  EXPECT_EQ(s.cagr.p10, 5);
  EXPECT_EQ(s.cagr.p90, 5);
}

TEST(MonteCarlo, StockLossIsHeldAtAHundredPercent) {
  Assumptions a = plan();
  a.stock_pct = 100;
  a.vol_mult = 0;
  a.return_ = -300;  // every draw far below -100 %
  a.start = 5000;
  a.contrib = 1000;
  a.contrib_growth = 0;
  Simulation s = MonteCarlo(kSeed, a);
  // Each year ends at nothing grown plus that year's saving.
  for (const Band& b : s.bands) {
    EXPECT_EQ(b.p10, 1000);
    EXPECT_EQ(b.p90, 1000);
  }
  EXPECT_EQ(s.cagr.p50, -100);
  EXPECT_EQ(s.success_rate, 100);
}

TEST(MonteCarlo, EmptyingFailsOnlyWhileWithdrawing) {
  struct Case {
    std::string name;
    int retire_age;
    double spend;
    double success;
  };
  const std::vector<Case> cases = {
      {"saving years", 65, 1000, 100},
      {"retired, spending", 40, 1000, 0},
      {"retired, nothing to spend", 40, 0, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Assumptions a = plan();
    a.stock_pct = 100;
    a.vol_mult = 0;
    a.return_ = -300;
    a.start = 5000;
    a.retire_age = c.retire_age;
    a.spend = c.spend;
    EXPECT_EQ(MonteCarlo(kSeed, a).success_rate, c.success);
  }
}

TEST(MonteCarlo, TargetIsTestedOnlyAtYearEnds) {
  Assumptions a = plan();
  a.start = 2'000'000;
  a.target = 1'000'000;
  Simulation s = MonteCarlo(kSeed, a);
  EXPECT_EQ(s.median_target_age, 41);
  EXPECT_EQ(s.target_ever, 100);
  EXPECT_EQ(s.target_by_retire, 100);

  // Reached only after retirement.
  a.start = 900'000;
  a.retire_age = 41;
  s = MonteCarlo(kSeed, a);
  EXPECT_EQ(s.median_target_age, 43);  // 900,000 x 1.05^3 is the first above 1,000,000
  EXPECT_EQ(s.target_ever, 100);
  EXPECT_EQ(s.target_by_retire, 0);
}

TEST(MonteCarlo, RetirementAtOrBeforeNowHasNoBand) {
  Assumptions a = plan();
  a.start = 1000;
  a.retire_age = 40;
  Simulation s = MonteCarlo(kSeed, a);
  EXPECT_EQ(Json(s.at_retire), Json(Band{}));
  a.retire_age = 42;
  EXPECT_EQ(MonteCarlo(kSeed, a).at_retire.age, 42);
}

TEST(MonteCarlo, OnePathIsEveryPercentile) {
  Assumptions a = plan();
  a.stock_pct = 80;
  a.start = 50'000;
  a.sims = 1;
  Simulation s = MonteCarlo(kSeed, a);
  for (const Band& b : s.bands) {
    EXPECT_EQ(b.p10, b.p50);
    EXPECT_EQ(b.p25, b.p90);
    EXPECT_EQ(b.p75, b.p50);
  }
  EXPECT_EQ(s.cagr.p10, s.cagr.p90);
}

TEST(MonteCarlo, PercentilesFollowTheIndexRule) {
  // Four paths: p x 3 rounds to 0, 1, 2, 2, 3 (0.5 x 3 = 1.5 rounds up).
  Assumptions a = plan(1);
  a.stock_pct = 100;
  a.start = 100;
  a.sims = 4;
  Simulation s = MonteCarlo(kSeed, a);
  ASSERT_EQ(s.bands.size(), 1u);
  const Band& b = s.bands[0];
  EXPECT_LE(b.p10, b.p25);
  EXPECT_LE(b.p25, b.p50);
  EXPECT_EQ(b.p50, b.p75);
  EXPECT_LE(b.p75, b.p90);
}

TEST(MonteCarlo, NoPathsIsNoData) {
  Assumptions a = plan();
  a.sims = 0;
  EXPECT_EQ(Json(MonteCarlo(kSeed, a)), (Json{{"error", "no data"}}));
}

}  // namespace
}  // namespace qv::wealth
