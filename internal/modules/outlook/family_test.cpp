// A young family's return as a new user enters it (the household card, the
// tax documents), read on the refund estimate, the benefits check-up and
// the tips: a couple filing jointly for 2025 with children of 4, 17 and 19
// (a full-time student in her first year of college, with a 1098-T),
// $1,800 of student loan interest and $120 of bank interest. Figures by
// hand from the 2025 Form 1040 instructions and their EIC Table (Pub 596:
// $50 rows, each at its middle), Schedule 8812, Forms 2441, 8863 and 8814,
// and IT-203.
#include <gtest/gtest.h>

#include <string>

#include "internal/modules/outlook/outlook.h"
#include "internal/modules/outlook/test_book.h"
#include "internal/modules/tax/tax.h"
#include "internal/taxdata/nytax.h"

namespace qv::outlook {
namespace {

using base::Json;
using testing::TestBook;

const BenefitResult* ResultOf(const BenefitCheck& c, std::string_view id) {
  for (const auto& r : c.results)
    if (r.id == id) return &r;
  return nullptr;
}

const tax::Tip* TipOf(const tax::TipsResult& r, std::string_view key) {
  for (const auto& t : r.tips)
    if (t.key == key) return &t;
  return nullptr;
}

bool HasNote(const Projection& p, std::string_view part) {
  for (const auto& n : p.notes)
    if (n.en.find(part) != std::string::npos) return true;
  return false;
}

// Alex, Sam (no earnings), Mia 4, Evan 17, Ava 19 and a first-year student;
// Alex's one W-2 of `wages` with `withheld` in box 2 and `box10` of
// dependent care benefits.
void Family(TestBook& b, const std::string& wages, const std::string& withheld, const std::string& box10 = "0",
            const std::string& state = "NY") {
  b.MustPut("member", "a", R"({"name":"Alex","rel":"self","dob":"1988-03-01","state":")" + state + R"("})")
      .MustPut("member", "s", R"({"name":"Sam","rel":"spouse","dob":"1989-06-01","state":")" + state + R"("})")
      .MustPut("member", "m", R"({"name":"Mia","rel":"child","dob":"2021-04-01"})")
      .MustPut("member", "e", R"({"name":"Evan","rel":"child","dob":"2008-02-01"})")
      .MustPut("member", "v", R"({"name":"Ava","rel":"child","dob":"2006-09-01","flags":{"student":true,"aotc":true}})")
      .MustPut("taxprofile", "2025", R"({"filing_status":"mfj"})")
      .MustPut("taxdoc", "w1",
               R"({"year":2025,"form":"w2","person":"Alex","status":"confirmed","fields":{"box1":")" + wages +
                   R"(","box2":")" + withheld + R"(","box10":")" + box10 + R"("}})")
      .MustPut("taxdoc", "i1",
               R"({"year":2025,"form":"1099-int","person":"Alex","status":"confirmed","fields":{"box1":"120"}})")
      .MustPut("taxdoc", "e1",
               R"({"year":2025,"form":"1098-e","person":"Alex","status":"confirmed","fields":{"box1":"1800"}})")
      .MustPut("taxdoc", "t1",
               R"({"year":2025,"form":"1098-t","person":"Ava","status":"confirmed","fields":{"box1":"6000"}})");
}

// The earned income credit carries the return: on line 27, beside the
// refundable child credit (line 28) and the American Opportunity credit
// (line 29). AGI 38,000 + 120 - 1,800 = 36,320; taxable 4,820 and its tax
// go to the education credit first (Credit Limit Worksheet), so the child
// credit's part against the tax is 0 and its refundable part the $1,700
// cap (15 % of 35,500 is more). Three qualifying children (Ava a student
// under 24): the EIC Table at the earned 38,000 (row at 38,025: 8,046 less
// 21.06 % of 7,555 = 6,455) and, AGI being past the phase-out start of
// 30,470, at 36,320 (6,813): the smaller, 6,455.
TEST(Family, TheEarnedIncomeCreditIsCountedInTheRefund) {
  struct Case {
    const char* name;
    std::string wages, withheld;
    double agi, eitc, actc, refund;
  } cases[] = {
      {"one W-2 of $38,000", "38000", "1000", 36320, 6455, 1700, 1000 + 6455 + 1700 + 1000},
      // Below the phase-out start only the earned income is looked up
      // (12,025 at 45 %); 15 % of 9,500 is the refundable child credit.
      {"one W-2 of $12,000", "12000", "0", 10320, 5411, 1425, 5411 + 1425 + 1000},
  };
  for (const auto& c : cases) {
    TestBook b;
    Family(b, c.wages, c.withheld);
    const Projection p = Project(b.Ctx(), 2025);
    EXPECT_EQ(p.agi, c.agi) << c.name;
    EXPECT_EQ(p.eitc_children, 3) << c.name;
    EXPECT_EQ(p.eitc_possible, c.eitc) << c.name;
    EXPECT_FALSE(p.eitc_reason.has_value()) << c.name;
    EXPECT_EQ(p.refundable_credits, c.actc) << c.name;
    EXPECT_EQ(p.education_refundable, 1000) << c.name;
    EXPECT_EQ(p.credits, 0) << c.name;
    EXPECT_EQ(p.refund, c.refund) << c.name;
    const Json j = Json(p);
    EXPECT_EQ(j["eitc_possible"], c.eitc) << c.name;
    // The benefits check-up says the same figure.
    const BenefitCheck check = Diagnose(b.Ctx(), 2025, false, 0);
    const BenefitResult* eitc = ResultOf(check, "eitc");
    ASSERT_NE(eitc, nullptr) << c.name;
    EXPECT_EQ(eitc->status, "likely") << c.name;
    EXPECT_NE(eitc->detail.en.find(usd(c.eitc)), std::string::npos) << c.name << ": " << eitc->detail.en;
    EXPECT_NE(eitc->detail.en.find("counted in the refund estimate"), std::string::npos) << eitc->detail.en;
  }
}

// IRC 32(i): above $11,950 of investment income (2025) there is no credit,
// and the estimate and the tile say why.
TEST(Family, InvestmentIncomeAboveTheLimitLeavesNoCredit) {
  TestBook b;
  Family(b, "38000", "1000");
  b.MustPut("taxdoc", "d1",
            R"({"year":2025,"form":"1099-div","person":"Alex","status":"confirmed","fields":{"box1a":"12500"}})");
  const Projection p = Project(b.Ctx(), 2025);
  EXPECT_EQ(p.eitc_investment, 12620);
  EXPECT_EQ(p.eitc_possible, 0);
  ASSERT_TRUE(p.eitc_reason.has_value());
  EXPECT_EQ(p.eitc_reason->en, "Investment income of $12,620 is above the 2025 limit of $11,950: no EITC");
  const BenefitCheck check = Diagnose(b.Ctx(), 2025, false, 0);
  const BenefitResult* eitc = ResultOf(check, "eitc");
  ASSERT_NE(eitc, nullptr);
  EXPECT_EQ(eitc->status, "no");
  EXPECT_EQ(eitc->detail.en, p.eitc_reason->en);
  // $11,950 in all is within it.
  b.MustPut("taxdoc", "d1",
            R"({"year":2025,"form":"1099-div","person":"Alex","status":"confirmed","fields":{"box1a":"11830"}})");
  EXPECT_GT(Project(b.Ctx(), 2025).eitc_possible, 0);
}

// A separate return gets no credit, unless the spouses lived apart and a
// child qualifies (IRC 32(d)(2), from 2021).
TEST(Family, SeparateReturnsAndTheLivedApartException) {
  TestBook b;
  Family(b, "20000", "0");
  b.MustPut("taxprofile", "2025", R"({"filing_status":"mfs"})");
  Projection p = Project(b.Ctx(), 2025);
  EXPECT_EQ(p.eitc_possible, 0);
  ASSERT_TRUE(p.eitc_reason.has_value());
  EXPECT_EQ(p.eitc_reason->en, "No EITC on a separate return of spouses living together");
  b.MustPut("taxprofile", "2025", R"({"filing_status":"mfs","lived_apart":true})");
  p = Project(b.Ctx(), 2025);
  // Single column, three children: the row at 20,025 reaches the maximum.
  EXPECT_EQ(p.eitc_possible, 8046);
}

// Form 2441 Part III: Alex's $2,000 of dependent care benefits with a
// spouse without earnings are all taxable: wages of 40,000 on line 1z, AGI
// 38,320; the EIC Table at 40,000 (6,034) and at 38,320 (6,392): 6,034.
TEST(Family, CareBenefitsAboveTheEarningsAreWages) {
  TestBook b;
  Family(b, "38000", "1000", "2000");
  b.MustPut("taxdoc", "c1", R"({"year":2025,"form":"childcare","person":"Mia","status":"confirmed","fields":{"amount":"6000"}})");
  const Projection p = Project(b.Ctx(), 2025);
  EXPECT_EQ(p.care_benefits_taxable, 2000);
  EXPECT_EQ(p.agi, 38320);
  EXPECT_EQ(p.earned, 40000);
  EXPECT_EQ(p.eitc_possible, 6034);
  EXPECT_TRUE(HasNote(p, "Form 2441 line 26"));
  double listed = 0;
  for (const auto& i : p.income) listed += i.value;
  EXPECT_EQ(listed, p.agi);
  EXPECT_EQ(p.income[1].label.en, "Taxable dependent care benefits (Form 2441 line 26)");
  // The deductions page's AGI says the same.
  EXPECT_EQ(b.Calc("deductions", {{"year", {"2025"}}})["agi"], 38320);
  // A spouse at school all year counts $3,000 of earnings: nothing is
  // taxable; a spouse who earned $1,000, the $1,000 above it is.
  b.MustPut("member", "s", R"({"name":"Sam","rel":"spouse","dob":"1989-06-01","state":"NY","flags":{"student":true}})");
  EXPECT_EQ(Project(b.Ctx(), 2025).care_benefits_taxable, 0);
  b.MustPut("member", "s", R"({"name":"Sam","rel":"spouse","dob":"1989-06-01","state":"NY"})")
      .MustPut("taxdoc", "w2", R"({"year":2025,"form":"w2","person":"Sam","status":"confirmed","fields":{"box1":"1000"}})");
  EXPECT_EQ(Project(b.Ctx(), 2025).care_benefits_taxable, 1000);
}

// Evan's own 1099-DIV ($3,500 in a custodial account) is no income of his
// parents; the estimate says he may need a return (Form 8615) and offers
// the election. Elected: $800 on Schedule 1 line 8z and $135 on line 16.
TEST(Family, AChildsDividendsAndTheParentsElection) {
  TestBook b;
  Family(b, "38000", "1000");
  const Projection before = Project(b.Ctx(), 2025);
  b.MustPut("taxdoc", "d1",
            R"({"year":2025,"form":"1099-div","person":"Evan","status":"confirmed","fields":{"box1a":"3500"}})");
  Projection p = Project(b.Ctx(), 2025);
  EXPECT_EQ(p.agi, before.agi);
  EXPECT_EQ(p.refund, before.refund);
  EXPECT_EQ(p.eitc_investment, 120);  // Evan's dividends are not the parents'
  EXPECT_TRUE(HasNote(p, "Evan's 1099-DIV ($3,500.00 in all) is Evan's own income, not on your return"));
  EXPECT_TRUE(HasNote(p, "Form 8615"));
  EXPECT_TRUE(HasNote(p, "Form 8814 ($800.00 more income, $135.00 more tax)"));

  b.MustPut("member", "e", R"({"name":"Evan","rel":"child","dob":"2008-02-01","years":{"2025":{"form8814":true}}})");
  p = Project(b.Ctx(), 2025);
  EXPECT_EQ(p.agi, before.agi + 800);
  EXPECT_EQ(p.form8814_tax, 135);
  EXPECT_EQ(p.eitc_investment, 920);  // the $800 the parents report is theirs now
  EXPECT_TRUE(HasNote(p, "on your return by Form 8814: $800.00 is income (Schedule 1 line 8z) and $135.00 of tax"));
  const Json d = b.Calc("deductions", {{"year", {"2025"}}});
  EXPECT_EQ(d["form8814_tax"], 135);
  EXPECT_EQ(d["children_income"][0]["form8814"]["line12"], 800);
}

// A move on 1 July 2025 from New York: each state's part worked on its own
// W-2 state wages against its own withholding; the year before stays New
// York's whole.
TEST(Family, AMoveBetweenStates) {
  for (std::string to : {"FL", "NJ"}) {
    TestBook b;
    b.MustPut("member", "a",
              R"({"name":"Alex","rel":"self","dob":"1988-03-01","state":"NY",
                  "years":{"2025":{"state":")" + to + R"(","moved":"2025-07-01"}}})")
        .MustPut("member", "s", R"({"name":"Sam","rel":"spouse","dob":"1989-06-01","state":"NY",
                                    "years":{"2025":{"state":")" + to + R"("}}})")
        .MustPut("taxprofile", "2025", R"({"filing_status":"mfj"})")
        .MustPut("taxprofile", "2024", R"({"filing_status":"mfj"})")
        .MustPut("taxdoc", "w1",
                 R"({"year":2025,"form":"w2","person":"Alex","status":"confirmed","fields":{"box1":"60000","box2":"5000"},
                     "states":[{"state":"NY","wages":"60000","tax":"3750"}]})")
        .MustPut("taxdoc", "w2",
                 R"({"year":2025,"form":"w2","person":"Sam","status":"confirmed","fields":{"box1":"70000","box2":"6000"},
                     "states":[{"state":")" + to + R"(","wages":"70000","tax":"1000"}]})")
        .MustPut("taxdoc", "i1",
                 R"({"year":2025,"form":"1099-int","person":"Alex","status":"confirmed","fields":{"box1":"730"}})")
        .MustPut("taxdoc", "w0",
                 R"({"year":2024,"form":"w2","person":"Alex","status":"confirmed","fields":{"box1":"100000"},
                     "states":[{"state":"NY","wages":"100000","tax":"5000"}]})");
    const Projection p = Project(b.Ctx(), 2025);
    EXPECT_EQ(p.state, to);
    EXPECT_EQ(p.agi, 130730);
    ASSERT_EQ(p.state_parts.size(), 2u) << to;
    const auto& ny = p.state_parts[0];
    const auto& other = p.state_parts[1];
    EXPECT_EQ(std::tie(ny.state, ny.from, ny.to, ny.days),
              std::make_tuple(std::string("NY"), std::string("2025-01-01"), std::string("2025-06-30"), 181))
        << to;
    EXPECT_EQ(std::tie(other.state, other.from, other.to, other.days),
              std::make_tuple(to, std::string("2025-07-01"), std::string("2025-12-31"), 184));
    // New York's part: its W-2 wages and 181 days of the interest, 60,362
    // of 130,730: IT-203's income percentage 0.4617 of the tax on the
    // whole year's income.
    EXPECT_EQ(ny.income, 60362) << to;
    EXPECT_EQ(ny.withheld, 3750) << to;
    const taxdata::NYPay tables = taxdata::NY(2025).value;
    const double full = taxdata::NYStateTax(tables, "mfj", 130730, taxdata::NYTaxable(tables, "mfj", 130730, 0));
    EXPECT_EQ(ny.tax, std::round(full * 0.4617)) << to;
    EXPECT_EQ(ny.refund, 3750 - ny.tax) << to;
    EXPECT_EQ(other.income, 70368) << to;
    EXPECT_EQ(other.withheld, 1000) << to;
    if (to == "FL") {
      EXPECT_EQ(other.tax, 0);
      EXPECT_EQ(p.state_refund, ny.refund + 1000);
    } else {
      const double rate = taxdata::StateRate("NJ").Rate;
      EXPECT_EQ(other.tax, std::round(rate * (70368 - 31500.0 * 184 / 365) / 100));
      EXPECT_EQ(p.state_refund, ny.refund + other.refund);
    }
    EXPECT_EQ(p.state_tax, ny.tax + other.tax) << to;
    EXPECT_EQ(p.state_withheld, 4750) << to;
    EXPECT_NE(p.state_note.en.find("part-year resident returns are needed for both states"), std::string::npos)
        << p.state_note.en;
    EXPECT_EQ(p.state_note.en.find("nonresident"), std::string::npos) << p.state_note.en;
    // A W-2 row of a third state (a job across the border): named, not estimated.
    if (to == "NJ") {
      b.MustPut("taxdoc", "w3",
                R"({"year":2025,"form":"w2","person":"Alex","status":"confirmed","fields":{"box1":"5000"},
                    "states":[{"state":"CT","wages":"5000","tax":"150"}]})");
      const Projection q = Project(b.Ctx(), 2025);
      EXPECT_NE(q.state_note.en.find("The W-2 wages of CT, $5,000 ($150 withheld), may need a nonresident return there"),
                std::string::npos)
          << q.state_note.en;
      EXPECT_EQ(q.state_withheld, 4750);
      ASSERT_TRUE(b.Del("taxdoc", "w3").has_value());
    }
    // 2024, a year spent wholly in New York, is New York's.
    const Projection last = Project(b.Ctx(), 2024);
    EXPECT_EQ(last.state, "NY") << to;
    EXPECT_TRUE(last.state_parts.empty()) << to;
    EXPECT_EQ(last.state_withheld, 5000) << to;
  }
}

// The 529 tip's state saving is the change in the state's estimated tax,
// so never more than that tax.
TEST(Family, The529TipSavesNoMoreThanTheStatesTax) {
  TestBook b;
  Family(b, "38000", "1000", "0", "NJ");
  const Projection p = Project(b.Ctx(), 2025);
  ASSERT_GT(p.state_tax, 0);
  const tax::TipsResult r = tax::Tips(b.Ctx(), 2025).value();
  const tax::Tip* t = TipOf(r, "529_NJ");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->state_saving, p.state_tax);
  EXPECT_NE(t->title.en.find("saves about " + usd(p.state_tax) + " in NJ tax"), std::string::npos) << t->title.en;
}

}  // namespace
}  // namespace qv::outlook
