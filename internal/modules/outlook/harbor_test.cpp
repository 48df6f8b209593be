// The estimated-tax safe harbor and the W-4 hint.
#include <gtest/gtest.h>

#include <string>

#include "internal/modules/outlook/outlook.h"

namespace qv::outlook {
namespace {

base::Time Day(int y, int m, int d) { return base::Time::from_unix(base::days_from_civil(y, m, d) * 86400 + 43200); }

TEST(SafeHarbor, RequiredAmount) {
  struct Case {
    const char* name;
    double refund;
    std::string status;
    std::optional<modules::Money> last_tax, last_agi;
    bool present;
    double required;
    const char* basis_en;
  } cases[] = {
      {"owes 1,000", -1000, "single", std::nullopt, std::nullopt, false, 0, ""},
      // 90 % of the tax less the 500 of refundable credits (Form 2210 line 4).
      {"owes 1,001", -1001, "single", std::nullopt, std::nullopt, true, 17550, "90% of this year's estimated tax"},
      {"110 %", -5000, "single", 1500000, 16000000, true, 16500, "110% of last year's total tax"},
      {"mfs above 75,000", -5000, "mfs", 1500000, 8000000, true, 16500, "110% of last year's total tax"},
      {"AGI at the limit", -5000, "single", 1500000, 15000000, true, 15000, "100% of last year's total tax"},
      {"AGI unknown", -5000, "single", 1500000, std::nullopt, true, 15000, "100% of last year's total tax"},
      {"tie keeps 90 %", -5000, "single", 1755000, 1000000, true, 17550, "90% of this year's estimated tax"},
  };
  for (const auto& c : cases) {
    Projection p;
    p.year = 2025;
    p.filing_status = c.status;
    p.refund = c.refund;
    p.total_tax = 20000;
    p.withheld = 10000;
    p.estimated_paid = 1000.5;
    p.refundable_credits = 500;
    Plan plan;
    plan.last.total_tax = c.last_tax;
    plan.last.agi = c.last_agi;
    safeHarbor(p, Day(2025, 5, 1), plan);
    ASSERT_EQ(p.safe_harbor.has_value(), c.present) << c.name;
    if (!c.present) continue;
    EXPECT_EQ(p.safe_harbor->required, c.required) << c.name;
    EXPECT_EQ(p.safe_harbor->basis.en, c.basis_en) << c.name;
    // The refundable credits are not payments.
    EXPECT_EQ(p.safe_harbor->paid, 11001) << c.name;
    EXPECT_EQ(p.safe_harbor->short_, std::round(c.required - 11000.5)) << c.name;
  }
  // The earned income credit lowers this year's tax as the other
  // refundable credits do (Form 2210 line 3): 90 % of 20,000 - 500 - 1,500.
  Projection p;
  p.year = 2025;
  p.filing_status = "single";
  p.refund = -2000;
  p.total_tax = 20000;
  p.refundable_credits = 500;
  p.eitc_possible = 1500;
  safeHarbor(p, Day(2025, 5, 1), Plan{});
  ASSERT_TRUE(p.safe_harbor.has_value());
  EXPECT_EQ(p.safe_harbor->required, 16200);
}

// Without last year's figures typed, the prior-year safe harbor takes last
// year's tax as the books give it, and says so; typed figures come first,
// and the books' estimate is not worked out for them. This year: a tax of
// 19,998 (90 %: 17,998) against 16,000 withheld, in December.
TEST(SafeHarbor, LastYearFromTheBooksWhenNoneIsTyped) {
  struct Case {
    const char* name;
    std::optional<modules::Money> typed;  // last year's total tax
    std::optional<LastYearTax> books;
    bool asked;
    double required, short_;
    const char* basis_en;
    bool noted;
  } cases[] = {
      {"the books' 2025: nothing due", std::nullopt, LastYearTax{2025, 2119, 67940}, true, 2119, 0,
       "100% of last year's total tax as these books estimate it", true},
      {"typed figures first", 300000, LastYearTax{2025, 2119, 67940}, false, 3000, 0, "100% of last year's total tax",
       false},
      {"last year above 90 % of this year's", std::nullopt, LastYearTax{2025, 19000, 90000}, true, 17998, 1998,
       "90% of this year's estimated tax", false},
      {"110 % above an AGI of 150,000", std::nullopt, LastYearTax{2025, 12000, 160000}, true, 13200, 0,
       "110% of last year's total tax as these books estimate it", true},
      {"the books do not hold last year", std::nullopt, std::nullopt, true, 17998, 1998,
       "90% of this year's estimated tax", false},
  };
  for (const auto& c : cases) {
    Projection p;
    p.year = 2026;
    p.filing_status = "single";
    p.total_tax = 19998;
    p.withheld = 16000;
    p.refund = -3998;
    Plan plan;
    plan.last.total_tax = c.typed;
    bool asked = false;
    safeHarbor(p, Day(2026, 12, 16), plan, [&] {
      asked = true;
      return c.books;
    });
    ASSERT_TRUE(p.safe_harbor.has_value()) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(p.safe_harbor->required, c.required) << c.name;
    EXPECT_EQ(p.safe_harbor->short_, c.short_) << c.name;
    EXPECT_EQ(p.safe_harbor->basis.en, c.basis_en) << c.name;
    ASSERT_EQ(p.safe_harbor->note.has_value(), c.noted) << c.name;
    if (c.noted) {
      EXPECT_NE(p.safe_harbor->note->en.find("this program's estimate of 2025 from these books"), std::string::npos)
          << c.name;
    }
    if (c.short_ == 0) {
      EXPECT_TRUE(p.safe_harbor->due.empty()) << c.name;
      EXPECT_EQ(p.safe_harbor->overdue, 0) << c.name;
    }
  }
}

// Form 2210's required instalments: a quarter each of what withholding
// leaves, estimated payments covering the oldest first; a date passed unpaid
// stays listed as overdue while a date remains.
TEST(SafeHarbor, Instalments) {
  struct Due {
    std::string date;
    double amount;
    bool overdue;
    bool operator==(const Due&) const = default;
  };
  struct Case {
    const char* name;
    int year;
    base::Time now;
    double withheld, est;
    std::vector<Due> due;
    double overdue;
  } cases[] = {
      // Required 18,000, withholding 8,500: 9,500 to pay, 2,375 an instalment.
      {"all four ahead", 2026, Day(2026, 1, 2), 8500, 0,
       {{"2026-04-15", 2375, false}, {"2026-06-15", 2375, false}, {"2026-09-15", 2375, false}, {"2027-01-15", 2375, false}},
       0},
      {"the due day itself", 2026, Day(2026, 4, 15), 8500, 0,
       {{"2026-04-15", 2375, false}, {"2026-06-15", 2375, false}, {"2026-09-15", 2375, false}, {"2027-01-15", 2375, false}},
       0},
      {"April missed", 2026, Day(2026, 4, 16), 8500, 0,
       {{"2026-04-15", 2375, true}, {"2026-06-15", 2375, false}, {"2026-09-15", 2375, false}, {"2027-01-15", 2375, false}},
       2375},
      {"April and June missed", 2026, Day(2026, 8, 20), 8500, 0,
       {{"2026-04-15", 2375, true}, {"2026-06-15", 2375, true}, {"2026-09-15", 2375, false}, {"2027-01-15", 2375, false}},
       4750},
      {"April paid early", 2026, Day(2026, 4, 10), 8500, 2375,
       {{"2026-06-15", 2375, false}, {"2026-09-15", 2375, false}, {"2027-01-15", 2375, false}}, 0},
      {"a payment covers the oldest first", 2026, Day(2026, 8, 20), 8500, 3000,
       {{"2026-06-15", 1750, true}, {"2026-09-15", 2375, false}, {"2027-01-15", 2375, false}}, 1750},
      {"the last instalment in January", 2026, Day(2027, 1, 10), 8500, 7125, {{"2027-01-15", 2375, false}}, 0},
      {"every date passed", 2026, Day(2027, 1, 16), 8500, 0, {}, 9500},
      {"nothing short", 2026, Day(2026, 4, 16), 20000, 0, {}, 0},
      // 15 June 2025 is a Sunday: that payment is due on Monday the 16th. 3,001 to pay.
      {"June 15 is a Sunday", 2025, Day(2025, 6, 15), 14999, 0,
       {{"2025-04-15", 750, true}, {"2025-06-16", 751, false}, {"2025-09-15", 750, false}, {"2026-01-15", 750, false}},
       750},
  };
  for (const auto& c : cases) {
    Projection p;
    p.year = c.year;
    p.refund = -2000;
    p.total_tax = 20000;  // required 18,000
    p.withheld = c.withheld;
    p.estimated_paid = c.est;
    safeHarbor(p, c.now, Plan{});
    ASSERT_TRUE(p.safe_harbor) << c.name;
    EXPECT_EQ(p.safe_harbor->short_, std::max(0.0, 18000 - c.withheld - c.est)) << c.name;
    std::vector<Due> got;
    for (const auto& d : p.safe_harbor->due) got.push_back(Due{d.date, d.amount, d.overdue});
    EXPECT_EQ(got, c.due) << c.name;
    EXPECT_EQ(p.safe_harbor->overdue, c.overdue) << c.name;
  }
}

TEST(SafeHarbor, DueDatesMovePastWeekendsAndHolidays) {
  struct Case {
    int y, m, d;
    const char* want;
  } cases[] = {
      {2025, 6, 15, "2025-06-16"},  // Sunday
      {2024, 6, 15, "2024-06-17"},  // Saturday
      {2022, 1, 15, "2022-01-18"},  // Saturday, then Martin Luther King Jr. Day
      {2024, 1, 15, "2024-01-16"},  // Martin Luther King Jr. Day
      {2028, 1, 15, "2028-01-18"},
      {2017, 4, 15, "2017-04-18"},  // Saturday, then Emancipation Day kept on Monday
      {2022, 4, 15, "2022-04-18"},  // Emancipation Day (a Saturday) kept on Friday
      {2011, 4, 15, "2011-04-18"},
      {2023, 9, 15, "2023-09-15"},
      {2026, 4, 15, "2026-04-15"},
      {2027, 1, 15, "2027-01-15"},
      {2027, 5, 15, "2027-05-17"},  // Form 990 of 2026: a Saturday
      {2022, 5, 15, "2022-05-16"},  // Form 990 of 2021: a Sunday
      {2026, 1, 31, "2026-02-02"},  // 1099-NEC of 2025: a Saturday
      {2027, 1, 31, "2027-02-01"},  // 1099-NEC of 2026: a Sunday
      {2028, 4, 15, "2028-04-18"},  // the 2027 return: a Saturday, then Emancipation Day kept on Monday
  };
  for (const auto& c : cases) EXPECT_EQ(DueDate(c.y, c.m, c.d), c.want) << c.y << "-" << c.m << "-" << c.d;
}

TEST(W4Hint, PerMonth) {
  struct Case {
    const char* name;
    base::Time now;
    double refund, withheld;
    const char* en;  // "" for no hint
  } cases[] = {
      {"October owes", Day(2025, 10, 5), -1200, 100,
       "You may owe: on W-4 line 4(c) have about $600 more withheld per month (2 months left). Confirm with the IRS "
       "Tax Withholding Estimator."},
      {"November too late", Day(2025, 11, 5), -1200, 100,
       "You may owe: on W-4 line 4(c) have about $100 more withheld per month (too late for this year — use for "
       "next year). Confirm with the IRS Tax Withholding Estimator."},
      // A finished year is settled on its return: no W-4 change helps it.
      {"past year refund", Day(2026, 3, 1), 2400, 100,
       "2025 has ended: its return will show a refund of about $2,400. For the W-4 hint see 2026's estimate."},
      {"past year owes", Day(2026, 3, 1), -15253, 100,
       "2025 has ended: its return will show about $15,253 to pay, which a W-4 change can no longer help. For the "
       "W-4 hint see 2026's estimate."},
      {"past year owes 500", Day(2026, 3, 1), -500, 100, ""},
      {"refund 2,000", Day(2025, 3, 1), 2000, 100, ""},
      {"refund 2,001", Day(2025, 3, 1), 2001, 12000,
       "A large refund is an interest-free loan to the government: consider adjusting your W-4 to withhold about "
       "$222 less per month (9 months left). Confirm with the IRS Tax Withholding Estimator."},
      // Only withholding comes back sooner: the $600 withheld, at most a
      // month's $50 of it a month (600 / 9 would be 67).
      {"refund above the withholding", Day(2025, 3, 1), 2400, 600,
       "A large refund is an interest-free loan to the government: consider adjusting your W-4 to withhold about "
       "$50 less per month (9 months left): that is all that is withheld. Confirm with the IRS Tax Withholding "
       "Estimator."},
      {"owes 500", Day(2025, 3, 1), -500, 100, ""},
      {"no withholding", Day(2025, 3, 1), -9000, 0, ""},
  };
  for (const auto& c : cases) {
    Projection p;
    p.year = 2025;
    p.refund = c.refund;
    p.withheld = c.withheld;
    w4Hint(p, c.now);
    EXPECT_EQ(p.w4 ? p.w4->en : "", c.en) << c.name;
  }
  Projection p;
  p.year = 2025;
  p.refund = -1200;
  p.withheld = 1;
  w4Hint(p, Day(2025, 10, 5));
  EXPECT_EQ(p.w4->zh, "估计要补税：可以在 W-4 第 4(c) 栏让雇主每月多扣约 $600（剩下 2 个月），用 IRS 预扣计算器确认。");

  // The refundable credits in a refund are named: no W-4 change pays them.
  Projection credits;
  credits.year = 2025;
  credits.refund = 4300;
  credits.withheld = 2400;
  credits.refundable_credits = 1700;
  credits.education_refundable = 200;
  w4Hint(credits, Day(2025, 3, 1));
  EXPECT_EQ(credits.w4->en,
            "A large refund is an interest-free loan to the government: consider adjusting your W-4 to withhold about "
            "$200 less per month (9 months left): that is all that is withheld. The refund holds $1,700 of refundable "
            "child tax credit and $200 of "
            "refundable American Opportunity credit, paid with the return: no W-4 change pays it sooner. Confirm with "
            "the IRS Tax Withholding Estimator.");
  EXPECT_EQ(credits.w4->zh,
            "退税较多，等于把钱无息借给政府：可以考虑调整 W-4，每月少扣约 $200（剩下 9 个月），也就是预扣的全部，退税里有可退还的子女税收抵免 "
            "$1,700和可退还的美国机会教育抵免 $200，报税时才发，改 W-4 不会提前拿到；用 IRS 预扣计算器确认。");
}

}  // namespace
}  // namespace qv::outlook
