// The care and education credits worked by hand from the year's Form 2441
// and Form 8863 instructions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/tax/tax.h"

namespace qv::tax {
namespace {

CreditInput care(double expenses, int persons, double self, double spouse) {
  CreditInput in;
  in.care_expenses = expenses;
  in.care_persons = persons;
  in.earned_self = self;
  in.earned_spouse = spouse;
  return in;
}

TEST(WorkCredits, DependentCare) {
  struct Case {
    const char* name;
    int year;
    std::string status;
    double agi;
    CreditInput in;
    double base, rate, credit;
  };
  CreditInput benefits = care(9000, 2, 90000, 60000);
  benefits.care_benefits = 5000;  // W-2 box 10: $6,000 - $5,000 left for line 3
  CreditInput student = care(9000, 1, 70000, 0);
  student.spouse_deemed = true;  // a full-time student spouse earns $250 a month
  CreditInput apart = care(4000, 1, 50000, 0);
  apart.lived_apart = true;
  const Case cases[] = {
      // 2025: 35 % less a point per $2,000 (or part) above $15,000, not below 20 %.
      {"day care, AGI 157,000 joint", 2025, "mfj", 157000, care(9000, 1, 90000, 60000), 3000, 0.20, 600},
      {"two children: $6,000", 2025, "mfj", 157000, care(9000, 2, 90000, 60000), 6000, 0.20, 1200},
      {"AGI 15,000: 35 %", 2025, "single", 15000, care(3000, 1, 15000, 0), 3000, 0.35, 1050},
      {"AGI 15,001: 34 %", 2025, "single", 15001, care(3000, 1, 15001, 0), 3000, 0.34, 1020},
      {"AGI 43,000: 21 %", 2025, "hoh", 43000, care(3000, 1, 43000, 0), 3000, 0.21, 630},
      {"AGI 43,001: 20 %", 2025, "hoh", 43001, care(3000, 1, 43001, 0), 3000, 0.20, 600},
      {"lower-earning spouse's $2,000", 2025, "mfj", 100000, care(9000, 1, 98000, 2000), 2000, 0.20, 400},
      {"spouse without earnings", 2025, "mfj", 100000, care(9000, 1, 100000, 0), 0, 0.20, 0},
      {"a student spouse counts $3,000", 2025, "mfj", 70000, student, 3000, 0.20, 600},
      {"benefits lower the limit", 2025, "mfj", 157000, benefits, 1000, 0.20, 200},
      {"expenses below the limit", 2025, "single", 60000, care(1800, 1, 60000, 0), 1800, 0.20, 360},
      {"no qualifying person", 2025, "mfj", 157000, care(9000, 0, 90000, 60000), 0, 0, 0},
      {"separate return", 2025, "mfs", 50000, care(4000, 1, 50000, 0), 0, 0, 0},
      {"separate return, living apart", 2025, "mfs", 50000, apart, 3000, 0.20, 600},
      // 2026 (P.L. 119-21): 50 % less a point per $2,000 above $15,000, not
      // below 35 %; then a point per $2,000 ($4,000 joint) above $75,000
      // ($150,000 joint), not below 20 %.
      {"2026 AGI 14,000: 50 %", 2026, "single", 14000, care(3000, 1, 14000, 0), 3000, 0.50, 1500},
      {"2026 AGI 40,000 joint: 37 %", 2026, "mfj", 40000, care(3000, 1, 20000, 20000), 3000, 0.37, 1110},
      {"2026 AGI 80,000 single: 32 %", 2026, "single", 80000, care(3000, 1, 80000, 0), 3000, 0.32, 960},
      {"2026 AGI 157,000 joint: 33 %", 2026, "mfj", 157000, care(9000, 1, 90000, 60000), 3000, 0.33, 990},
      {"2026 AGI 400,000 joint: 20 %", 2026, "mfj", 400000, care(9000, 2, 200000, 200000), 6000, 0.20, 1200},
  };
  for (const Case& c : cases) {
    const Credits r = WorkCredits(c.status, c.year, c.agi, c.in);
    EXPECT_DOUBLE_EQ(r.care.base, c.base) << c.name;
    if (c.base > 0) {
      EXPECT_DOUBLE_EQ(r.care.rate, c.rate) << c.name;
    }
    EXPECT_DOUBLE_EQ(r.care.credit, c.credit) << c.name;
    EXPECT_DOUBLE_EQ(r.care.allowed, 0) << c.name;  // until the tax limits it
  }
}

// Form 2441 Part III: the benefits above the smallest of the expenses, each
// spouse's earned income and the year's limit are taxable (line 26, Form
// 1040 line 1e); the student or disabled spouse counts $250 ($500) a month.
TEST(CareBenefits, TheBenefitsAboveTheEarningsAreTaxed) {
  auto in = [](double benefits, double expenses, int persons, double self, double spouse, bool deemed = false) {
    CreditInput c = care(expenses, persons, self, spouse);
    c.care_benefits = benefits;
    c.spouse_deemed = deemed;
    return c;
  };
  struct Case {
    const char* name;
    int year;
    std::string status;
    CreditInput in;
    double excluded, taxable;
  } cases[] = {
      {"FSA within the daycare and both earnings", 2025, "mfj", in(2000, 6000, 1, 90000, 60000), 2000, 0},
      {"a spouse without earnings", 2025, "mfj", in(2000, 6000, 1, 38000, 0), 0, 2000},
      {"a student spouse earns $3,000", 2025, "mfj", in(5000, 6000, 1, 38000, 0, true), 3000, 2000},
      {"two persons: $6,000 deemed", 2025, "mfj", in(5000, 9000, 2, 38000, 0, true), 5000, 0},
      {"expenses below the benefits", 2025, "single", in(5000, 1500, 1, 60000, 0), 1500, 3500},
      {"no qualifying person: no expenses count", 2025, "mfj", in(2000, 6000, 0, 90000, 60000), 0, 2000},
      {"above the $5,000 exclusion", 2025, "mfj", in(6000, 9000, 2, 90000, 60000), 5000, 1000},
      {"separate return: half", 2025, "mfs", in(5000, 9000, 2, 90000, 0), 2500, 2500},
      {"2026: $7,500", 2026, "mfj", in(7500, 9000, 2, 90000, 60000), 7500, 0},
      {"no benefits", 2025, "mfj", in(0, 6000, 1, 90000, 0), 0, 0},
  };
  for (const Case& c : cases) {
    const CareBenefits r = CareBenefitsOf(c.status, c.year, c.in);
    EXPECT_DOUBLE_EQ(r.excluded, c.excluded) << c.name;
    EXPECT_DOUBLE_EQ(r.taxable, c.taxable) << c.name;
    EXPECT_DOUBLE_EQ(r.benefits, c.in.care_benefits) << c.name;
  }
  // The credit's limit is lowered by the excluded benefits only.
  const Credits r = WorkCredits("mfj", 2025, 40000, in(2000, 6000, 1, 38000, 1000));
  EXPECT_DOUBLE_EQ(r.care.benefits, 1000);
  EXPECT_DOUBLE_EQ(r.care.limit, 2000);
}

TEST(WorkCredits, Education) {
  auto students = [](std::vector<std::pair<double, bool>> list) {
    CreditInput in;
    int i = 0;
    for (auto [e, aotc] : list) in.students.push_back(Student{"S" + std::to_string(++i), e, aotc, 0});
    return in;
  };
  struct Case {
    const char* name;
    int year;
    std::string status;
    double magi;
    CreditInput in;
    double aotc, refundable, llc, nonrefundable;
  };
  const Case cases[] = {
      // 100 % of the first $2,000 and 25 % of the next $2,000, 40 % refundable.
      {"first-year student, $6,000", 2025, "mfj", 140000, students({{6000, true}}), 2500, 1000, 0, 1500},
      {"two students", 2025, "mfj", 140000, students({{6000, true}, {3000, true}}), 4750, 1900, 0, 2850},
      {"AOTC $1,500 of expenses", 2025, "single", 50000, students({{1500, true}}), 1500, 600, 0, 900},
      {"joint, halfway through the phase-out", 2025, "mfj", 170000, students({{6000, true}}), 1250, 500, 0, 750},
      {"single at 85,000", 2025, "single", 85000, students({{6000, true}}), 1250, 500, 0, 750},
      {"single at 82,500: 0.75", 2025, "hoh", 82500, students({{6000, true}}), 1875, 750, 0, 1125},
      {"single at 90,000: none", 2025, "single", 90000, students({{6000, true}}), 0, 0, 0, 0},
      // Lifetime Learning: 20 % of up to $10,000 per return.
      {"graduate student $12,000", 2025, "single", 50000, students({{12000, false}}), 0, 0, 2000, 2000},
      {"two LLC students share $10,000", 2025, "mfj", 100000, students({{6000, false}, {6000, false}}), 0, 0, 2000, 2000},
      {"LLC across the phase-out", 2025, "mfj", 175000, students({{5000, false}}), 0, 0, 250, 250},
      {"one of each", 2025, "mfj", 100000, students({{4000, true}, {5000, false}}), 2500, 1000, 1000, 2500},
      {"separate return", 2025, "mfs", 50000, students({{6000, true}}), 0, 0, 0, 0},
      {"2026 same figures", 2026, "mfj", 140000, students({{6000, true}}), 2500, 1000, 0, 1500},
  };
  // Above the range the note says so, rather than "0.0% is left".
  const Credits above = WorkCredits("mfj", 2025, 420250, students({{6000, true}}));
  ASSERT_EQ(above.notes.size(), 1u);
  EXPECT_EQ(above.notes[0].en, "A MAGI of $420,250.00 is above the education credits' income limit of $180,000.00: "
                               "no education credit");
  const Credits within = WorkCredits("mfj", 2025, 170000, students({{6000, true}}));
  ASSERT_EQ(within.notes.size(), 1u);
  EXPECT_EQ(within.notes[0].en, "A MAGI of $170,000.00 is in the education credits' phase-out: 50.0% is left");
  for (const Case& c : cases) {
    const Credits r = WorkCredits(c.status, c.year, c.magi, c.in);
    EXPECT_DOUBLE_EQ(r.education.aotc, c.aotc) << c.name;
    EXPECT_DOUBLE_EQ(r.education.refundable, c.refundable) << c.name;
    EXPECT_DOUBLE_EQ(r.education.llc, c.llc) << c.name;
    EXPECT_DOUBLE_EQ(r.education.nonrefundable, c.nonrefundable) << c.name;
  }
}

// IRC 904(j): foreign tax from payee statements is a credit without Form
// 1116 up to $300, $600 on a joint return; above that Form 1116 is needed
// and the estimate takes no more than those $300 ($600).
TEST(WorkCredits, ForeignTaxWithoutForm1116UpToTheLimit) {
  struct Case {
    const char* name;
    std::string status;
    double paid, limit, credit;
    bool form1116;
  } cases[] = {
      {"single, 300", "single", 300, 300, 300, false},
      {"single, 301", "single", 301, 300, 300, true},
      {"separately, 450", "mfs", 450, 300, 300, true},
      {"surviving spouse, 450", "qss", 450, 300, 300, true},
      {"joint, 300", "mfj", 300, 600, 300, false},
      {"joint, 600", "mfj", 600, 600, 600, false},
      {"joint, 700", "mfj", 700, 600, 600, true},
      {"none", "mfj", 0, 600, 0, false},
  };
  for (const Case& c : cases) {
    CreditInput in;
    in.foreign_tax = c.paid;
    const Credits r = WorkCredits(c.status, 2025, 88774, in);
    EXPECT_DOUBLE_EQ(r.foreign.limit, c.limit) << c.name;
    EXPECT_DOUBLE_EQ(r.foreign.credit, c.credit) << c.name;
    EXPECT_EQ(r.foreign.form1116, c.form1116) << c.name;
    const bool said = !r.notes.empty() && r.notes.front().en.find("Form 1116 is needed") != std::string::npos;
    EXPECT_EQ(said, c.form1116) << c.name;
  }
}

TEST(WorkCredits, TaxLimitAndYears) {
  CreditInput in = care(9000, 1, 90000, 60000);
  in.students.push_back(Student{"A", 6000, true, 0});
  Credits c = WorkCredits("mfj", 2025, 140000, in);
  // The care credit first, then the education credits' nonrefundable part.
  EXPECT_DOUBLE_EQ(LimitCredits(c, 1000), 1000);
  EXPECT_DOUBLE_EQ(c.care.allowed, 600);
  EXPECT_DOUBLE_EQ(c.education.allowed, 400);
  EXPECT_DOUBLE_EQ(c.education.refundable, 1000);  // not limited by the tax
  EXPECT_TRUE(c.limited);
  EXPECT_DOUBLE_EQ(LimitCredits(c, 0), 0);

  // Schedule 3 line 1 comes before lines 2 and 3.
  in.foreign_tax = 300;
  Credits all = WorkCredits("mfj", 2025, 140000, in);
  EXPECT_DOUBLE_EQ(LimitCredits(all, 1000), 1000);
  EXPECT_DOUBLE_EQ(all.foreign.allowed, 300);
  EXPECT_DOUBLE_EQ(all.care.allowed, 600);
  EXPECT_DOUBLE_EQ(all.education.allowed, 100);
  EXPECT_DOUBLE_EQ(LimitCredits(all, 200), 200);
  EXPECT_DOUBLE_EQ(all.foreign.allowed, 200);
  EXPECT_DOUBLE_EQ(all.care.allowed, 0);

  // A year past the tables uses the latest one's figures and says so.
  Credits later = WorkCredits("mfj", 2031, 140000, in);
  EXPECT_TRUE(later.carried);
  EXPECT_EQ(later.tables_year, 2026);
  ASSERT_FALSE(later.notes.empty());
  EXPECT_NE(later.notes.front().en.find("2031 credit figures are not built in"), std::string::npos);
  EXPECT_FALSE(WorkCredits("mfj", 2025, 140000, in).carried);
}

}  // namespace
}  // namespace qv::tax
