// Three households as a new user enters them (the household card, the
// income plan, the tax documents), read on the refund estimate, the
// deductions page, the tips and the benefits check-up for 2025 and 2026.
// Every figure is worked by hand from the year's instructions: Form 1040
// and its Tax Table (rows of $50 taxed at their midpoint), Schedule 1 line
// 13 and Form 8889, Schedule 8812, Form 8880, Pub 590-A with IRC
// 219(b)(1)(B), the Social Security Benefits Worksheet, New York's IT-201
// tax table, HHS poverty guidelines and IRC 36B(c)(2)(B).
#include <gtest/gtest.h>

#include <string>

#include "internal/modules/outlook/outlook.h"
#include "internal/modules/outlook/test_book.h"
#include "internal/modules/tax/tax.h"

namespace qv::outlook {
namespace {

using base::Json;
using testing::TestBook;

modules::Query Year(int y) { return {{"year", {std::to_string(y)}}}; }

// (a) A couple of 45 and 43 in Texas with children of 10 and 7. Ann's W-2
// shows $70,000 in box 1 with the $6,000 HSA through payroll in box 12 W;
// Bob's $45,000: box 1 holds their pay after the 401(k) and HSA. $12,000
// withheld in all. For 2026 the same pay is typed as two jobs. The card
// gives Ann's HSA as it always did: a total, payroll included.
void CoupleA(TestBook& b) {
  b.MustPut("member", "a",
            R"({"name":"Ann","rel":"self","dob":"1980-05-01","state":"TX",
                "flags":{"workplace_plan":true,"hdhp":"family"},
                "years":{"2025":{"k401":"10000","hsa":"6000"},"2026":{"k401":"10000","hsa":"6000"}}})")
      .MustPut("member", "b", R"({"name":"Bob","rel":"spouse","dob":"1982-03-01","state":"TX"})")
      .MustPut("member", "k1", R"({"name":"Kim","rel":"child","dob":"2015-04-01"})")
      .MustPut("member", "k2", R"({"name":"Kai","rel":"child","dob":"2018-09-01"})")
      .MustPut("taxprofile", "2025", R"({"filing_status":"mfj"})")
      .MustPut("taxdoc", "w1",
               R"({"year":2025,"form":"w2","person":"Ann","status":"confirmed",
                   "fields":{"box1":"70000","box2":"7000","box12_d":"10000","box12_w":"6000"}})")
      .MustPut("taxdoc", "w2",
               R"({"year":2025,"form":"w2","person":"Bob","status":"confirmed","fields":{"box1":"45000","box2":"5000"}})")
      .MustPut("incomeplan", "2026",
               R"({"jobs":[{"who":"self","mode":"yearly","gross":"70000","fed":"7000"},
                           {"who":"spouse","mode":"yearly","gross":"45000","fed":"5000"}]})");
}

// (b) A retired couple: Gus 74 and Ruth 67, in Florida, on Social Security
// ($30,000 and $12,000), a pension ($20,000) and IRA payouts ($15,000).
// None of it is compensation for an IRA (IRC 219(b)(1)(B), Pub 590-A).
void Retirees(TestBook& b, int year, const std::string& state = "FL") {
  const std::string y = std::to_string(year);
  b.MustPut("member", "g", R"({"name":"Gus","rel":"self","dob":")" + std::to_string(year - 74) +
                               R"(-02-01","state":")" + state + R"("})")
      .MustPut("member", "r", R"({"name":"Ruth","rel":"spouse","dob":")" + std::to_string(year - 67) +
                                  R"(-08-01","state":")" + state + R"("})")
      .MustPut("taxprofile", y, R"({"filing_status":"mfj"})")
      .MustPut("taxdoc", "s1", R"({"year":)" + y + R"(,"form":"ssa-1099","status":"confirmed","fields":{"box5":"30000"}})")
      .MustPut("taxdoc", "s2", R"({"year":)" + y + R"(,"form":"ssa-1099","status":"confirmed","fields":{"box5":"12000"}})")
      .MustPut("taxdoc", "p1",
               R"({"year":)" + y +
                   R"(,"form":"1099-r","status":"confirmed","fields":{"box1":"20000","box2a":"20000","ira_sep_simple":"0"}})")
      .MustPut("taxdoc", "i1",
               R"({"year":)" + y +
                   R"(,"form":"1099-r","status":"confirmed","fields":{"box1":"15000","box2a":"15000","ira_sep_simple":"1"}})");
}

// (c) A single parent of 30 in New York with a child of 4: $28,000 of pay,
// $50 a month withheld.
void Parent(TestBook& b) {
  b.MustPut("member", "m", R"({"name":"Mia","rel":"self","dob":"1995-05-01","state":"NY"})")
      .MustPut("member", "l", R"({"name":"Leo","rel":"child","dob":"2021-02-01"})")
      .MustPut("taxprofile", "2025", R"({"filing_status":"hoh"})")
      .MustPut("taxprofile", "2026", R"({"filing_status":"hoh"})")
      .MustPut("taxdoc", "w1",
               R"({"year":2025,"form":"w2","person":"Mia","status":"confirmed","fields":{"box1":"28000","box2":"600"}})")
      .MustPut("incomeplan", "2026", R"({"jobs":[{"who":"self","mode":"yearly","gross":"28000","fed":"600"}]})");
}

Json RowOf(const Json& d, std::string_view key) {
  for (const Json& g : d["groups"])
    for (const Json& it : g["items"])
      if (it["key"] == key) return it;
  return Json();
}

const tax::Tip* TipOf(const tax::TipsResult& r, std::string_view key) {
  for (const auto& t : r.tips)
    if (t.key == key) return &t;
  return nullptr;
}

const BenefitResult* ResultOf(const BenefitCheck& c, std::string_view id) {
  for (const auto& r : c.results)
    if (r.id == id) return &r;
  return nullptr;
}

tax::TipsResult Tips(const TestBook& b, int year) { return tax::Tips(b.Ctx(), year).value(); }

TEST(Households, OneHSAFigureAndTheSameAGIOnEveryPage) {
  TestBook b;
  CoupleA(b);
  // 2026, no W-2 yet: the card gives the total without its payroll part and
  // nothing else says it went through payroll, so it is Ann's own and
  // deducted (Form 8889 line 13), 115,000 - 6,000; as Ann has a job, the
  // household page asks which it was. 2025's W-2 says it: nothing to ask.
  {
    const Json d = b.Calc("deductions", Year(2026));
    EXPECT_EQ(RowOf(d, "hsa")["deductible"], 6000);
    EXPECT_EQ(d["agi"], 109000);
    EXPECT_EQ(Project(b.Ctx(), 2026).agi, 109000);
    EXPECT_EQ(RowOf(d, "hsa")["note"]["en"],
              "The household card gives Ann's HSA total of $6,000.00 without the payroll part, and no W-2 shows box "
              "12 W: counted as paid in by Ann and deducted (Form 8889 line 13); if it went through payroll, say so "
              "on the Household page");
    const Json asked = b.Calc("household", Year(2026))["hsa_ask"];
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["id"], "a");
    EXPECT_EQ(asked[0]["amount"], 6000);
    EXPECT_TRUE(b.Calc("household", Year(2025))["hsa_ask"].empty());
  }
  // The answer: through payroll. Asked once, then not again.
  b.MustPut("member", "a",
            R"({"name":"Ann","rel":"self","dob":"1980-05-01","state":"TX",
                "flags":{"workplace_plan":true,"hdhp":"family"},
                "years":{"2025":{"k401":"10000","hsa":"6000"},
                         "2026":{"k401":"10000","hsa":"6000","hsa_payroll":"6000"}}})");
  EXPECT_TRUE(b.Calc("household", Year(2026))["hsa_ask"].empty());
  struct Case {
    int year;
    double agi, taxable, tax, refund;
  } cases[] = {
      // 2025: 115,000 - 31,500 = 83,500; Tax Table row 83,500-83,550 at
      // 83,525: 2,385 + 12 % of 59,675 = 9,546; two children 4,400;
      // 12,000 withheld less 5,146.
      {2025, 115000, 83500, 9546, 6854},
      // 2026: 115,000 - 32,200 = 82,800; row at 82,825: 2,480 + 12 % of
      // 58,025 = 9,443; less 4,400 is 5,043.
      {2026, 115000, 82800, 9443, 6957},
  };
  for (const auto& c : cases) {
    const Projection p = Project(b.Ctx(), c.year);
    EXPECT_EQ(p.agi, c.agi) << c.year;
    EXPECT_EQ(p.taxable, c.taxable) << c.year;
    EXPECT_EQ(p.income_tax, c.tax) << c.year;
    EXPECT_EQ(p.credits, 4400) << c.year;
    EXPECT_EQ(p.refund, c.refund) << c.year;
    const Json d = b.Calc("deductions", Year(c.year));
    EXPECT_EQ(d["agi"], c.agi) << c.year;
    const Json hsa = RowOf(d, "hsa");
    EXPECT_EQ(hsa["amount"], 0) << c.year;
    EXPECT_EQ(hsa["deductible"], 0) << c.year;
    EXPECT_EQ(tax::Tips(b.Ctx(), c.year)->agi, c.agi) << c.year;
  }
  // 2025: the W-2 says what went through payroll.
  EXPECT_EQ(RowOf(b.Calc("deductions", Year(2025)), "hsa")["note"]["en"],
            "HSA through payroll or the employer, $6,000.00 (W-2 box 12 W, Ann), is already left out of W-2 box 1 "
            "wages: not deducted again");
  // 2026: the card's answer.
  EXPECT_EQ(RowOf(b.Calc("deductions", Year(2026)), "hsa")["note"]["en"],
            "HSA through payroll or the employer, $6,000.00 (household card, Ann), is already left out of W-2 box 1 "
            "wages: not deducted again");

  // The card telling $1,000 of the 2026 total as paid in outside payroll:
  // that part alone is on Schedule 1 line 13, within the family limit less
  // the payroll part (8,750 - 6,000).
  b.MustPut("member", "a",
            R"({"name":"Ann","rel":"self","dob":"1980-05-01","state":"TX",
                "flags":{"workplace_plan":true,"hdhp":"family"},
                "years":{"2026":{"k401":"10000","hsa":"7000","hsa_payroll":"6000"}}})");
  const Json d = b.Calc("deductions", Year(2026));
  EXPECT_EQ(RowOf(d, "hsa")["deductible"], 1000);
  EXPECT_EQ(d["agi"], 114000);
  EXPECT_EQ(Project(b.Ctx(), 2026).agi, 114000);
  // A payroll part larger than the total is refused, the card kept.
  EXPECT_FALSE(b.Put("member", "a",
                     R"({"name":"Ann","rel":"self","years":{"2026":{"hsa":"1000","hsa_payroll":"2000"}}})"));
}

// Single, wages of $60,000 (a W-2 without box 12 W), a traditional IRA of
// $7,000 and an HSA of $4,300 paid in by the owner: Form 8889 line 13 and
// Schedule 1 line 20 make the AGI 48,700. Said to have gone through
// payroll, the HSA is no deduction: AGI 53,000, and the tax 516 more (12 %
// of 4,300: Tax Table rows at 32,975 and 37,275).
TEST(Households, AnOwnerPaidHSABesideWagesIsDeducted) {
  TestBook b;
  auto member = [&b](const char* payroll) {
    b.MustPut("member", "a",
              std::string(R"({"name":"Ann","rel":"self","dob":"1985-05-01","state":"TX","flags":{"hdhp":"self"},)") +
                  R"("years":{"2025":{"ira_trad":"7000","hsa":"4300")" + payroll + "}}}");
  };
  member("");
  b.MustPut("taxprofile", "2025", R"({"filing_status":"single"})")
      .MustPut("taxdoc", "w1",
               R"({"year":2025,"form":"w2","person":"Ann","status":"confirmed","fields":{"box1":"60000","box2":"6000"}})");
  struct Case {
    const char* name;
    const char* payroll;
    double agi, hsa, taxable;
    size_t asked;
  } cases[] = {
      {"the card's total alone", "", 48700, 4300, 32950, 1},
      {"told as paid in directly", R"(,"hsa_payroll":"0")", 48700, 4300, 32950, 0},
      {"told as through payroll", R"(,"hsa_payroll":"4300")", 53000, 0, 37250, 0},
  };
  for (const Case& c : cases) {
    member(c.payroll);
    const Json d = b.Calc("deductions", Year(2025));
    EXPECT_EQ(RowOf(d, "hsa")["deductible"], c.hsa) << c.name;
    EXPECT_EQ(d["agi"], c.agi) << c.name;
    const Projection p = Project(b.Ctx(), 2025);
    EXPECT_EQ(p.agi, c.agi) << c.name;
    EXPECT_EQ(p.taxable, c.taxable) << c.name;
    EXPECT_EQ(b.Calc("household", Year(2025))["hsa_ask"].size(), c.asked) << c.name;
  }
  EXPECT_EQ(tax::FedTax("single", 2025, 37250) - tax::FedTax("single", 2025, 32950), 516);
}

// A typed AGI (the profile's override) with a workplace plan each and no
// pay in the books: a 401(k) deferral lowers the typed AGI as it lowers
// wages. AGI 150,000, taxable 118,500 (15,898 by the rate schedule); each
// one's $23,500 makes it 126,500 and 95,000 (Tax Table row at 95,025:
// 10,926): 4,972 less.
TEST(Households, TheDeferralTipsLowerATypedAGI) {
  TestBook b;
  b.MustPut("member", "a",
            R"({"name":"Ann","rel":"self","dob":"1980-05-01","state":"TX","flags":{"workplace_plan":true}})")
      .MustPut("member", "b",
               R"({"name":"Bob","rel":"spouse","dob":"1982-03-01","state":"TX","flags":{"workplace_plan":true}})")
      .MustPut("taxprofile", "2025", R"({"filing_status":"mfj","agi_override":"150000"})");
  const tax::TipsResult r = Tips(b, 2025);
  EXPECT_EQ(r.agi, 150000);
  for (const auto& [key, who] : {std::pair{"k401_a", "Ann"}, std::pair{"k401_b", "Bob"}}) {
    const tax::Tip* t = TipOf(r, key);
    ASSERT_NE(t, nullptr) << key;
    EXPECT_EQ(t->title.en, std::string(who) + " can add $23,500 to the 401(k): about $4,972 less tax") << key;
    EXPECT_EQ(t->fed_saving, 4972) << key;
  }
}

// The same couple's 2024, by 2024's own figures: the $29,200 standard
// deduction (Rev. Proc. 2023-34) and $2,000 a child (IRC 24(h) before
// P.L. 119-21). 115,000 - 29,200 = 85,800; Tax Table row 85,800-85,850 at
// 85,825: 2,320 + 12 % of 62,625 = 9,835; less 4,000 is 5,835 against the
// 12,000 withheld.
TEST(Households, AnEarlierYearsChildCreditIsThatYears) {
  TestBook b;
  CoupleA(b);
  b.MustPut("taxprofile", "2024", R"({"filing_status":"mfj"})")
      .MustPut("taxdoc", "w1",
               R"({"year":2024,"form":"w2","person":"Ann","status":"confirmed",
                   "fields":{"box1":"70000","box2":"7000","box12_d":"10000","box12_w":"6000"}})")
      .MustPut("taxdoc", "w2",
               R"({"year":2024,"form":"w2","person":"Bob","status":"confirmed","fields":{"box1":"45000","box2":"5000"}})");
  const Projection p = Project(b.Ctx(), 2024);
  EXPECT_EQ(p.agi, 115000);
  EXPECT_EQ(p.taxable, 85800);
  EXPECT_EQ(p.income_tax, 9835);
  EXPECT_EQ(p.credits, 4000);
  EXPECT_EQ(p.refund, 6165);
}

TEST(Households, CoupleTipsSaveWhatTheEstimateChanges) {
  TestBook b;
  CoupleA(b);
  const tax::TipsResult r = Tips(b, 2025);
  struct Want {
    const char* key;
    const char* title;
    double fed;
  } wants[] = {
      // 401(k): 23,500 less 10,000; AGI 101,500, taxable 70,000: row at
      // 70,025 is 7,926, 1,620 less than 9,546.
      {"k401_a", "Ann can add $13,500 to the 401(k): about $1,620 less tax", 1620},
      // An IRA of 7,000 each, within their pay; at a MAGI of 115,000 under
      // the ranges: taxable 76,500, row at 76,525 is 8,706.
      {"ira_a", "Consider $7,000 to a traditional IRA for Ann: about $840 less tax", 840},
      {"ira_b", "Consider $7,000 to a traditional IRA for Bob: about $840 less tax", 840},
      // HSA: the family limit 8,550 less the 6,000 through payroll; taxable
      // 80,950, row at 80,975 is 9,240.
      {"hsa", "Add $2,550 to your HSA: about $306 less tax", 306},
  };
  for (const auto& w : wants) {
    const tax::Tip* t = TipOf(r, w.key);
    ASSERT_NE(t, nullptr) << w.key;
    EXPECT_EQ(t->title.en, w.title) << w.key;
    EXPECT_EQ(t->fed_saving, w.fed) << w.key;
    EXPECT_EQ(t->state_saving, 0) << w.key;  // Texas
  }
  EXPECT_EQ(TipOf(r, "savers"), nullptr);  // AGI above 79,000
}

TEST(Households, RetireesHaveNoIRARoomWithoutPay) {
  // 2026, Social Security Benefits Worksheet: half of 42,000 is 21,000;
  // with the other income of 35,000, 56,000 is 24,000 over 32,000; 12,000
  // over 44,000 at 85 % (10,200) plus 6,000 is 16,200. AGI 51,200.
  TestBook b;
  Retirees(b, 2026);
  EXPECT_EQ(Project(b.Ctx(), 2026).agi, 51200);
  const tax::TipsResult r = Tips(b, 2026);
  for (const char* key : {"ira_g", "ira_r", "roth_g", "roth_r", "savers"})
    EXPECT_EQ(TipOf(r, key), nullptr) << key;
  const tax::Result w = tax::HouseholdCompute(b.Ctx(), 2026).value();
  const std::vector<tax::IRARoom> rooms = tax::IRARooms(w, 2026);
  ASSERT_EQ(rooms.size(), 2u);
  for (const auto& room : rooms) {
    EXPECT_EQ(room.limit, 8600) << room.name;  // 7,500 and the 1,100 catch-up
    EXPECT_EQ(room.compensation, 0.0) << room.name;
    EXPECT_EQ(room.room, 0) << room.name;
  }

  // Ruth works: $20,000 of wages. A spousal IRA lets each put in the
  // limit, the couple's pay less the other's contributions being 20,000.
  // AGI: 55,000 of other income and wages, 33,200 of the benefits taxable
  // (76,000 is 44,000 over 32,000: 85 % of 32,000 plus 6,000) = 88,200.
  // Gus's IRA of 8,600 takes the benefits' income to 46,400: 25,890 of them
  // taxable, AGI 72,290. The deduction of 35,500 (32,200 and 1,650 twice)
  // and the senior deduction of 12,000: taxable 40,700 (row at 40,725:
  // 4,391) falls to 24,790 (row at 24,775: 2,478).
  b.MustPut("taxdoc", "w1",
            R"({"year":2026,"form":"w2","person":"Ruth","status":"confirmed","fields":{"box1":"20000","box2":"1000"}})");
  EXPECT_EQ(Project(b.Ctx(), 2026).agi, 88200);
  const tax::TipsResult s = Tips(b, 2026);
  for (const char* key : {"ira_g", "ira_r"}) {
    const tax::Tip* t = TipOf(s, key);
    ASSERT_NE(t, nullptr) << key;
    EXPECT_EQ(t->title.en.substr(0, 16), "Consider $8,600 ") << key;
    EXPECT_EQ(t->fed_saving, 1913) << key;
  }
  for (const auto& room : tax::IRARooms(tax::HouseholdCompute(b.Ctx(), 2026).value(), 2026)) {
    EXPECT_EQ(room.room, 8600) << room.name;
    EXPECT_EQ(room.compensation, 20000.0) << room.name;
  }
}

TEST(Households, SingleParentTipsBesideHerEstimate) {
  TestBook b;
  Parent(b);
  // 2025: 28,000 - 23,625 = 4,375; row 4,350-4,400 at 4,375: 438. The child
  // credit takes all 438; its refundable part is the 1,700 cap (Schedule
  // 8812: 15 % of 25,500 is more). The earned income credit, one child:
  // the EIC Table's row at 28,025, 4,328 less 15.98 % of 4,675 = 3,581.
  // 600 withheld, 1,700 and 3,581: 5,881.
  const Projection p = Project(b.Ctx(), 2025);
  EXPECT_EQ(p.agi, 28000);
  EXPECT_EQ(p.income_tax, 438);
  EXPECT_EQ(p.credits, 438);
  EXPECT_EQ(p.refundable_credits, 1700);
  EXPECT_EQ(p.eitc_possible, 3581);
  EXPECT_EQ(p.refund, 5881);

  const tax::TipsResult r = Tips(b, 2025);
  // The IRA of 7,000 leaves the federal refund at 5,881 (tax 0, the
  // refundable part still at its cap, the EITC by the earned income below
  // the phase-out start); New York: taxable 28,000 - 11,200 -
  // 1,000 = 15,800 (table at 15,825: 512 + 4.5 % of 3,025 = 648) falls to
  // 8,800 (at 8,825: 353), 295 less.
  const tax::Tip* ira = TipOf(r, "ira_m");
  ASSERT_NE(ira, nullptr);
  EXPECT_EQ(ira->fed_saving, 0);
  EXPECT_EQ(ira->state_saving, 295);
  EXPECT_EQ(ira->title.en,
            "Consider $7,000 to a traditional IRA for Mia: no federal saving (credits already cancel the tax), about "
            "$295 less state tax");
  // The Saver's Credit (50 % of 2,000, at most the 438 of tax) would only
  // move the child credit into its refundable part, already at its cap.
  EXPECT_EQ(TipOf(r, "savers"), nullptr);
  bool said = false;
  for (const auto& n : r.notes) said = said || n.en.starts_with("Your AGI qualifies for the Saver's Credit, but");
  EXPECT_TRUE(said);

  // The W-4: at most the $600 withheld, a month's $50 of it in the 6
  // months left, naming the credits no W-4 change pays sooner.
  ASSERT_TRUE(p.w4.has_value());
  EXPECT_EQ(p.w4->en,
            "A large refund is an interest-free loan to the government: consider adjusting your W-4 to withhold "
            "about $50 less per month (6 months left): that is all that is withheld. The refund holds $3,581 of "
            "earned income credit and $1,700 of refundable child tax credit, paid with the return: no W-4 change "
            "pays it sooner. Confirm with the IRS Tax Withholding Estimator.");
}

TEST(Households, BenefitsByTheYearsRulesAndOtherCoverage) {
  TestBook parent;
  Parent(parent);
  struct Case {
    int year;
    std::optional<double> income;
    const char* id;
    const char* status;
    double limit;
    const char* detail_starts;  // "" for no detail
  } cases[] = {
      // 2025, household of 2: guideline 21,150; her 28,000 is 132 %.
      {2025, std::nullopt, "medicaid_adult", "likely", 29187, ""},  // 138 %
      {2025, std::nullopt, "ny_essential", "check", 52875, "Income is below this program's floor (138% FPL)"},
      {2025, std::nullopt, "aca_ptc", "no", 0, "At this income you are likely eligible for Medicaid for adults"},
      // At 45,000 (213 %) the Essential Plan's 250 % of 2025 (52,875).
      {2025, 45000, "ny_essential", "likely", 52875,
       "This year's limit: 250% FPL from 2025-01-01 to 2025-12-31."},
      {2025, 45000, "aca_ptc", "no", 0, "At this income you are likely eligible for Essential Plan (New York)"},
      // 2026 (guideline 21,640): 250 % to June 30 (54,100), 200 % from July
      // (43,280).
      {2026, 45000, "ny_essential", "maybe", 54100,
       "The limit changes this year: 250% FPL from 2026-01-01 to 2026-06-30, 200% FPL from 2026-07-01 to "
       "2026-12-31"},
      {2026, 45000, "aca_ptc", "maybe", 84600, "Only while you are not eligible for Essential Plan (New York)"},
      {2026, 40000, "ny_essential", "likely", 43280, "The limit changes this year"},
      {2026, 40000, "aca_ptc", "no", 84600, "At this income you are likely eligible for Essential Plan"},
  };
  for (const auto& c : cases) {
    const BenefitCheck check = Diagnose(parent.Ctx(), c.year, c.income.has_value(), c.income.value_or(0));
    const BenefitResult* r = ResultOf(check, c.id);
    ASSERT_NE(r, nullptr) << c.year << " " << c.id;
    EXPECT_EQ(r->status, c.status) << c.year << " " << c.id << " " << c.income.value_or(0);
    EXPECT_EQ(r->limit, c.limit) << c.year << " " << c.id << " " << c.income.value_or(0);
    EXPECT_TRUE(r->detail.en.starts_with(c.detail_starts))
        << c.year << " " << c.id << " " << c.income.value_or(0) << ": " << r->detail.en;
  }

  // A couple both on Medicare: no premium tax credit, nor the adults'
  // Medicaid group, whatever the income.
  for (int year : {2025, 2026}) {
    TestBook old;
    Retirees(old, year, "NJ");
    const BenefitCheck check = Diagnose(old.Ctx(), year, true, 30000);
    const BenefitResult* ptc = ResultOf(check, "aca_ptc");
    ASSERT_NE(ptc, nullptr);
    EXPECT_EQ(ptc->status, "no") << year;
    EXPECT_TRUE(ptc->detail.en.starts_with("Every adult here is 65 or older and has Medicare")) << ptc->detail.en;
    const BenefitResult* medicaid = ResultOf(check, "medicaid_adult");
    ASSERT_NE(medicaid, nullptr);
    EXPECT_EQ(medicaid->status, "no") << year;
  }
}

}  // namespace
}  // namespace qv::outlook
