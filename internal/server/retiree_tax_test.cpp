// A retired couple's year entered through the API as the pages enter it:
// every box of the forms they receive (SSA-1099, 1099-R, 1099-INT,
// 1099-DIV, 1099-B) and the brokerage trades of the Stocks page, read on
// the deductions page, the refund estimate and the Stocks page. Each figure
// is worked by hand from the 2025 Form 1040 instructions: the Social
// Security Benefits Worksheet, the Tax Table (rows of $50 taxed at their
// midpoint), the Qualified Dividends and Capital Gain Tax Worksheet, Form
// 8995 and Schedule 3 with IRC 904(j).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/assets/assets.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/outlook/outlook.h"
#include "internal/modules/tax/tax.h"
#include "internal/server/book_test_util.h"
#include "internal/server/tax_test_util.h"

namespace qv::server {
namespace {

using base::Json;

class Retirees : public testing::BookAPI {
 protected:
  void SetUp() override {
    Open(testing::TaxRegistry());
    cookie_ = SetUpVault();
    SetDate(2026, 3, 1);  // 2025 is over: nothing is extrapolated
  }

  Json Rec(const std::string& book, const std::string& kind, const std::string& id, const Json& body) {
    auto r = Api("PUT", BookPath(book, "/rec/" + kind + "/" + id), body);
    EXPECT_EQ(r.status, 200) << kind << " " << r.res.body;
    return r.json();
  }
  Json Calc(const std::string& book, const std::string& name, int year) {
    auto r = Get(BookPath(book, "/calc/" + name), {{"year", std::to_string(year)}});
    EXPECT_EQ(r.status, 200) << name << " " << r.res.body;
    return r.json();
  }
  void Doc(const std::string& home, const std::string& id, const std::string& form, Json fields, int year = 2025,
           Json more = Json::object()) {
    more["year"] = year;
    more["form"] = form;
    more["status"] = "confirmed";
    more["fields"] = std::move(fields);
    Rec(home, "taxdoc", id, more);
  }
  // Gus (75) and Ruth (73) in Florida, filing jointly: Social Security of
  // 24,000 each, IRA payouts of 48,000 with 4,500 withheld, interest of
  // 2,932 and qualified dividends of 3,000.
  std::string Couple(int year = 2025, const std::string& state = "FL") {
    const std::string home = NewBook("personal", "US", "Home");
    Rec(home, "member", "g", {{"name", "Gus"}, {"rel", "self"}, {"dob", "1950-02-01"}, {"state", state}});
    Rec(home, "member", "r", {{"name", "Ruth"}, {"rel", "spouse"}, {"dob", "1952-08-01"}, {"state", state}});
    Rec(home, "taxprofile", std::to_string(year), {{"filing_status", "mfj"}});
    Doc(home, "ssa-g", "ssa-1099", {{"box5", "24000"}}, year);
    Doc(home, "ssa-r", "ssa-1099", {{"box5", "24000"}}, year);
    Doc(home, "ira", "1099-r", {{"box1", "48000"}, {"box2a", "48000"}, {"box4", "4500"}, {"ira_sep_simple", "1"}}, year);
    Doc(home, "int", "1099-int", {{"box1", "2932"}}, year);
    Doc(home, "div", "1099-div", {{"box1a", "3000"}, {"box1b", "3000"}}, year);
    return home;
  }
};

// The couple's base return: half the benefits, 24,000, with the other
// income of 53,932 is 77,932, 45,932 over 32,000: 6,000 plus 85 % of the
// 33,932 over 44,000 makes 34,842.20 of the benefits taxable. AGI
// 88,774.20; less the standard deduction of 34,700 (31,500 and 1,600 each
// at 65) and the senior deduction of 12,000: taxable 42,074. The ordinary
// 39,074 is in the Tax Table row at 39,075 (4,212), the dividends at 0 %;
// 4,500 withheld: a refund of 288. Each new box changes it by the rules of
// its line.
TEST_F(Retirees, EveryBoxOfTheFormsReachesTheReturn) {
  struct Case {
    const char* name;
    const char* id;  // a document written over the base one, or added
    const char* form;
    Json fields;
    double agi, total_tax, refund;
  } cases[] = {
      {"the base return", "", "", Json(), 88774, 4212, 288},
      // SSA-1099 box 6 is withholding, 1040 line 25b.
      {"SSA-1099 box 6", "ssa-g", "ssa-1099", {{"box5", "24000"}, {"box6", "2870"}}, 88774, 4212, 3158},
      // Line 2a: 4,000 of tax-exempt interest is no income, but the benefits
      // worksheet's line 4: 3,400 more of the benefits taxable, ordinary
      // 42,474 (row at 42,475: 4,620).
      {"1099-INT box 8", "muni", "1099-int", {{"box8", "4000"}}, 92174, 4620, -120},
      {"1099-DIV box 12", "muni", "1099-div", {{"box12", "4000"}}, 92174, 4620, -120},
      // Treasury interest is taxable federally: 4,650 and 85 % of it in the
      // benefits, 8,602.50 more; ordinary 47,677 (row at 47,675: 5,244).
      {"1099-INT box 3", "tbill", "1099-int", {{"box3", "4650"}}, 97377, 5244, -744},
      // Foreign tax on the payee statement: a credit without Form 1116.
      {"1099-DIV box 7", "div", "1099-div", {{"box1a", "3000"}, {"box1b", "3000"}, {"box7", "300"}}, 88774, 3912,
       588},
      {"1099-INT box 6", "int", "1099-int", {{"box1", "2932"}, {"box6", "300"}}, 88774, 3912, 588},
      {"600 on a joint return", "div", "1099-div", {{"box1a", "3000"}, {"box1b", "3000"}, {"box7", "600"}}, 88774,
       3612, 888},
      // Above 600 Form 1116 is needed; the estimate takes the 600.
      {"above 600", "div", "1099-div", {{"box1a", "3000"}, {"box1b", "3000"}, {"box7", "700"}}, 88774, 3612, 888},
      // Section 199A dividends of 1,000 within 4,000 of dividends: 850 more
      // of the benefits taxable, AGI 90,624, taxable before the QBI
      // deduction 43,924; 20 % of the 1,000 off: 43,724, ordinary 40,724
      // (row at 40,725: 4,410).
      {"1099-DIV box 5", "div", "1099-div", {{"box1a", "4000"}, {"box1b", "3000"}, {"box5", "1000"}}, 90624, 4410,
       90},
  };
  for (const Case& c : cases) {
    const std::string home = Couple();
    if (*c.id) Doc(home, c.id, c.form, c.fields);
    const Json p = Calc(home, "outlook", 2025)["projection"];
    EXPECT_EQ(p["agi"], c.agi) << c.name;
    EXPECT_EQ(p["total_tax"], c.total_tax) << c.name;
    EXPECT_EQ(p["refund"], c.refund) << c.name;
    // The deductions page has the same AGI, to the cent.
    EXPECT_EQ(std::round(Calc(home, "deductions", 2025)["agi"].get<double>()), c.agi) << c.name;
  }

  // What the pages say of them.
  const std::string home = Couple();
  Doc(home, "muni", "1099-int", {{"box8", "4000"}});
  Doc(home, "div", "1099-div", {{"box1a", "4000"}, {"box1b", "3000"}, {"box5", "1000"}, {"box7", "700"}});
  const Json d = Calc(home, "deductions", 2025);
  EXPECT_EQ(d["tax_exempt_interest"], 4000);
  EXPECT_EQ(d["gross"]["1040:2a"], 4000);
  EXPECT_EQ(d["section_199a_dividends"], 1000);
  EXPECT_EQ(d["credits"]["foreign"]["paid"], 700);
  EXPECT_EQ(d["credits"]["foreign"]["credit"], 600);
  EXPECT_EQ(d["credits"]["foreign"]["form1116"], true);
  const Json p = Calc(home, "outlook", 2025)["projection"];
  EXPECT_EQ(p["foreign_credit"], 600);
  EXPECT_EQ(p["qbi"]["reit"], 1000);
  EXPECT_EQ(p["qbi"]["reit_component"], 200);
  bool said = false;
  for (const auto& n : p["notes"]) said |= n["en"].get<std::string>().find("Form 1116 is needed") != std::string::npos;
  EXPECT_TRUE(said) << p["notes"].dump();
}

// Treasury interest is no income of a state: the estimate of a state that
// taxes interest leaves it out. Colorado's rough rate of 4.4 % on the AGI
// less the deduction: 97,377 - 34,700 = 62,677 (2,758) with the interest
// in box 1, 58,027 (2,553) in box 3.
TEST_F(Retirees, TreasuryInterestIsLeftOutOfTheStates) {
  for (const auto& [box, tax] : {std::pair{"box1", 2758}, std::pair{"box3", 2553}}) {
    const std::string home = Couple(2025, "CO");
    Doc(home, "int", "1099-int", {{"box1", "2932"}});
    Doc(home, "tbill", "1099-int", {{box, "4650"}});
    const Json p = Calc(home, "outlook", 2025)["projection"];
    EXPECT_EQ(p["agi"], 97377) << box;
    EXPECT_EQ(p["state_tax"], tax) << box;
    EXPECT_EQ(p["state_note"]["en"].get<std::string>().find("Treasury") != std::string::npos,
              std::string(box) == "box3")
        << box;
  }
}

// A loss year's 1099-B beside the Stocks page's trades of its account: the
// trades hold the 39,000 loss (3,000 of it deducted, 36,000 carried), the
// broker's summary only -2,000. Both are shown, the trades count unless the
// 1099-B is chosen; a 1099-B without an amount, or one of an account
// without sales, replaces nothing.
TEST_F(Retirees, ABrokersLossBesideTheTrades) {
  const std::string home = Couple(2024);
  const std::string acct = Rec(home, "invacct", "new", {{"name", "Schwab"}, {"basis_reported", true}})["id"];
  const std::string other = Rec(home, "invacct", "new", {{"name", "Vanguard"}, {"basis_reported", true}})["id"];
  Rec(home, "trade", "b1",
      {{"account", acct}, {"date", "2021-03-01"}, {"action", "buy"}, {"symbol", "XYZ"}, {"qty", 100}, {"amount", "50000"}});
  Rec(home, "trade", "s1",
      {{"account", acct}, {"date", "2024-05-01"}, {"action", "sell"}, {"symbol", "XYZ"}, {"qty", 100}, {"amount", "11000"}});
  struct Case {
    const char* name;
    bool doc;           // a confirmed 1099-B of 2024
    Json fields;        // its boxes
    std::string account;
    bool replace;
    double capital, carried;
    bool trades, used;  // the Stocks page: trades of its account(s), its figure used
  } cases[] = {
      {"no 1099-B", false, Json(), "", false, -3000, 36000, false, false},
      {"a loss beside the trades", true, {{"net_gain", "-2000"}}, acct, false, -3000, 36000, true, false},
      {"naming no account", true, {{"net_gain", "-2000"}}, "", false, -3000, 36000, true, false},
      {"chosen over the trades", true, {{"net_gain", "-2000"}}, acct, true, -2000, 0, true, true},
      {"without an amount", true, {{"withheld", "0"}}, acct, true, -3000, 36000, true, false},
      // Another account's 1099-B: no trades of it to replace, so it counts
      // beside them: 41,000 of losses, 38,000 carried.
      {"of an account without sales", true, {{"net_gain", "-2000"}}, other, false, -3000, 38000, false, true},
  };
  for (const Case& c : cases) {
    if (c.doc)
      Rec(home, "taxdoc", "brk",
          {{"year", 2024}, {"form", "1099-b"}, {"status", "confirmed"}, {"fields", c.fields}, {"account", c.account},
           {"replace_trades", c.replace}});
    const Json d = Calc(home, "deductions", 2024);
    double capital = 0;
    for (const auto& part : d["agi_parts"])
      if (part["kind"] == "capital") capital += part["amount"].get<double>();
    EXPECT_EQ(capital, c.capital) << c.name;
    EXPECT_EQ(d["carryover"]["capital_long"].get<double>() + d["carryover"]["capital_short"].get<double>(), c.carried)
        << c.name;
    const Json f = Calc(home, "form8949", 2024);
    EXPECT_EQ(f["net_gain"], -39000) << c.name;
    ASSERT_EQ(f["broker"].size(), c.doc ? 1u : 0u) << c.name;
    if (!c.doc) continue;
    const Json& b = f["broker"][0];
    EXPECT_EQ(b["trades"], c.trades) << c.name;
    EXPECT_EQ(b["used"], c.used) << c.name;
    if (c.trades) {
      EXPECT_EQ(b["trades_net"], -39000) << c.name;
    }
  }
}

}  // namespace
}  // namespace qv::server
