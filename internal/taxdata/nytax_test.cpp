#include "internal/taxdata/nytax.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qv::taxdata {
namespace {

class NYTax : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Init().has_value()); }
};

TEST_F(NYTax, TwentyTwentyFiveHasItsOwnRates) {
  auto y25 = NY(2025);
  EXPECT_FALSE(y25.carried);
  EXPECT_EQ(y25.value.Rates, (std::vector<double>{0.04, 0.045, 0.0525, 0.055, 0.06, 0.0685, 0.0965, 0.103, 0.109}));
  EXPECT_EQ(y25.value.StdHoh, 11200);
  EXPECT_EQ(y25.value.RecaptureAGI, 107650);
  EXPECT_EQ(NY(2026).value.Rates[0], 0.039);
  EXPECT_EQ(NY(2026).value.Hoh.size(), 8u);
}

// The fixed amounts of the Tax Law §601 rate schedules (IT-201-I 2025): each
// bracket's "$X plus r% of the excess" amount, read back from the tax just
// above the bracket's lower limit.
TEST_F(NYTax, RateScheduleCarriesThePrintedBracketAmounts) {
  const NYPay t = NY(2025).value;
  struct Case {
    const char* status;
    std::vector<double> amounts;
  } cases[] = {
      {"single", {340, 484, 600, 4271, 12356, 71413, 449929, 2509929}},
      {"mfj", {686, 976, 1202, 8553, 18252, 143754, 418263, 2478263}},
      {"hoh", {512, 730, 901, 5672, 15371, 107651, 434163, 2494163}},
  };
  for (const auto& c : cases) {
    const NYSchedule s = NYScheduleOf(t, c.status);
    for (std::size_t k = 0; k < c.amounts.size(); ++k) {
      const double lower = (*s.tops)[k];
      EXPECT_NEAR(NYRateScheduleTax(s, lower + 100) - (*s.rates)[k + 1] * 100, c.amounts[k], 1e-6)
          << c.status << " " << lower;
    }
  }
  EXPECT_EQ(NYScheduleOf(t, "qss").standard, 16050);
  EXPECT_EQ(NYScheduleOf(t, "mfs").standard, 8000);
  EXPECT_EQ(NYScheduleOf(t, "hoh").standard, 11200);
}

// Line 39 worked by hand from the IT-201-I 2025 tax table, rate schedule and
// tax computation worksheets.
TEST_F(NYTax, LineThirtyNineFollowsTheTableScheduleAndWorksheets) {
  const NYPay t = NY(2025).value;
  struct Case {
    const char* name;
    const char* status;
    double agi, taxable, tax;
  } cases[] = {
      // Tax table, row 52,000–52,050: $600 + 5.5% × (52,025 − 13,900) = 2,696.875.
      {"single, wages 60,000", "single", 60000, 52000, 2697},
      {"table's second row", "single", 20, 19, 1},
      {"nothing taxable", "single", 5000, 0, 0},
      // Rate schedule from 65,000: $4,271 + 6% × 11,350.
      {"single, schedule", "single", 100000, 92000, 4952},
      // Worksheet 1: 5.5% × 133,950 = 7,367.25; schedule 7,034.75; the 332.50
      // between them × (150,000 − 107,650) / 50,000 = 0.8470 → 281.63.
      {"joint, wages 150,000", "mfj", 150000, 133950, 7316.3775},
      // Worksheet 1 past the phase-in: 6% of all of it.
      {"single, flat", "single", 160000, 152000, 9120},
      // Worksheet 2: 8,553 + 6% × 22,400 = 9,897; + 333 + 807 × 0.7690.
      {"joint, worksheet 2", "mfj", 200000, 183950, 10850.583},
      // Worksheet 8: 12,356 + 6.85% × 26,600 = 14,178.10; + 568 + 1,831 × 0.6920.
      {"single, worksheet 8", "single", 250000, 242000, 16013.152},
      // Worksheet 12: 5,672 + 6% × 1,150 = 5,741; + (6,528 − 5,741) × 0.2470.
      {"head of household, worksheet 12", "hoh", 120000, 108800, 5935.389},
      // Above 25,000,000 of AGI: 10.9% of the taxable income.
      {"top rate", "mfj", 26000000, 25900000, 2823100},
  };
  for (const auto& c : cases) EXPECT_NEAR(NYStateTax(t, c.status, c.agi, c.taxable), c.tax, 1e-6) << c.name;
}

TEST_F(NYTax, RecaptureReachesEveryLowerBracketOnceTheAgiClearsTheSpan) {
  const NYPay t = NY(2025).value;
  // Past each bracket's $50,000 phase-in the tax is the schedule plus what
  // the worksheets print as recapture base and incremental benefit together.
  struct Case {
    const char* status;
    double taxable, taken_back;
  } cases[] = {
      {"single", 300000, 568 + 1831},        {"single", 2000000, 2399 + 30172},
      {"single", 6000000, 32571 + 32500},    {"mfj", 200000, 333 + 807},
      {"mfj", 400000, 1140 + 2747},          {"mfj", 3000000, 3887 + 60350},
      {"mfj", 6000000, 64237 + 32500},       {"hoh", 300000, 787 + 2289},
      {"hoh", 2000000, 3076 + 45261},        {"hoh", 6000000, 48337 + 32500},
  };
  for (const auto& c : cases) {
    const NYSchedule s = NYScheduleOf(t, c.status);
    EXPECT_NEAR(NYStateTax(t, c.status, c.taxable + 60000, c.taxable) - NYRateScheduleTax(s, c.taxable), c.taken_back,
                1e-6)
        << c.status << " " << c.taxable;
  }
}

// Withholding's supplemental tax rests on the exact bracket tax (no tax
// table, no whole-dollar bracket amounts), 2026 rates.
TEST_F(NYTax, SupplementalTaxOverTheExactBracketTax) {
  const NYPay t = NY(2026).value;
  struct Case {
    const char* status;
    double agi, taxable, supplemental;
  } cases[] = {
      // Up to the threshold there is none.
      {"single", 107650, 99650, 0},
      {"single", 60000, 52000, 0},
      // (5.9 % x 122,000 - 6,629.75) x 0.4470.
      {"single", 130000, 122000, 254.00775},
      // Past the phase-in: 5.9 % of everything less the exact 10,759.75.
      {"single", 200000, 192000, 568.25},
      // Married above its 161,550 bracket: 333 + 807 x 0.7690.
      {"mfj", 200000, 183950, 333 + 620.583},
      {"single", 0, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(NYSupplementalTax(t, c.status, c.agi, c.taxable), c.supplemental, 1e-6) << c.status << " " << c.agi;
  // Nothing without the threshold in the table.
  NYPay plain = t;
  plain.RecaptureAGI = 0;
  EXPECT_EQ(NYSupplementalTax(plain, "single", 200000, 192000), 0);
}

TEST_F(NYTax, TaxableIncomeTakesOffTheExemptionOfEachDependent) {
  const NYPay t = NY(2025).value;
  EXPECT_EQ(t.DependentExemption, 1000);
  struct Case {
    const char* status;
    double agi;
    int dependents;
    double taxable;
  } cases[] = {
      {"mfj", 150000, 2, 131950}, {"mfj", 150000, 0, 133950}, {"hoh", 300000, 1, 287800},
      {"single", 8500, 1, 0},     {"single", 9000, 1, 0},     {"single", 9001, 1, 1},
      {"qss", 60000, 3, 40950},   {"mfs", 60000, -1, 52000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NYTaxable(t, c.status, c.agi, c.dependents), c.taxable) << c.status << " " << c.agi << " " << c.dependents;
}

TEST_F(NYTax, ATableWithoutTheNewFieldsKeepsThePlainSchedule) {
  NYPay t = NY(2025).value;
  t.RecaptureAGI = t.RecaptureSpan = t.TableBelow = 0;
  t.Hoh.clear();
  t.StdHoh = 0;
  EXPECT_NEAR(NYStateTax(t, "mfj", 150000, 133950), 7034.75, 1e-6);
  EXPECT_NEAR(NYStateTax(t, "single", 60000, 52000), 2695.5, 1e-6);
  EXPECT_EQ(NYScheduleOf(t, "hoh").tops, &t.Single);
  EXPECT_EQ(NYScheduleOf(t, "hoh").standard, 8000);
}

}  // namespace
}  // namespace qv::taxdata
