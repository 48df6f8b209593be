// The nonprofit reports: statement of activities, fund balances and
// releases, functional expenses and the Form 990 guidance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ledger/test_helpers.h"
#include "internal/modules/np/np.h"
#include "internal/modules/np/test_book.h"

namespace qv::np {
namespace {

using base::Json;
using ledger::testing::cr;
using ledger::testing::dr;
using testing::KeyOf;
using testing::TestBook;

ledger::Line cls(ledger::Line l, std::string fund, std::string func = "") {
  l.class_ = std::move(fund);
  l.func = std::move(func);
  return l;
}

void ExpectCol(const Json& col, double without, double with) {
  EXPECT_EQ(col["without"], without);
  EXPECT_EQ(col["with"], with);
}

class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    b.MustPut("fund", "F", R"({"name":"Food bank","restricted":true,"kind":"purpose"})");
    b.MustPut("fund", "U", R"({"name":"General","restricted":false})");
  }
  void Post(std::string date, std::vector<ledger::Line> lines) {
    b.Event("entry.posted", Json(ledger::testing::entry("e" + std::to_string(++n), std::move(date), std::move(lines))));
  }
  Json Fund(const Json& act, std::string_view id) {
    for (const Json& f : act["funds"])
      if (f["fund"]["id"] == id) return f;
    ADD_FAILURE() << "no fund " << id;
    return Json();
  }
  Json Act(int year) { return b.MustCalc("np_activities", {{"year", {std::to_string(year)}}}); }
  TestBook b;
  int n = 0;
};

TEST_F(Reports, RestrictedGiftSpentAndReleasedOnce) {
  Post("2026-02-01", {dr("id1000", 100000), cls(cr("id4010", 100000), "F")});
  Post("2026-03-01", {cls(dr("id5300", 40000), "F"), cr("id1000", 40000)});

  Json act = Act(2026);
  Json f = Fund(act, "F");
  EXPECT_EQ(f["received"], 1000);
  EXPECT_EQ(f["spent"], 400);
  EXPECT_EQ(f["released"], 0);
  EXPECT_EQ(f["balance"], 1000);
  EXPECT_EQ(f["to_release"], 400);
  EXPECT_EQ(act["revenue"][0]["code"], "4010");
  EXPECT_EQ(act["revenue"][0]["with"], 1000);
  EXPECT_EQ(act["expenses"], 400);
  ExpectCol(act["change"], -400, 1000);

  EXPECT_EQ(b.MustAct("funds_release", R"({"date":"2026-12-31"})"), (Json{{"released", 400}}));
  act = Act(2026);
  f = Fund(act, "F");
  EXPECT_EQ(f["balance"], 600);
  EXPECT_EQ(f["to_release"], 0);
  EXPECT_EQ(f["released"], 400);
  EXPECT_EQ(act["released"], 400);
  ExpectCol(act["change"], 0, 600);

  const auto seq = b.last_seq();
  EXPECT_EQ(b.MustAct("funds_release", R"({"date":"2026-12-31"})"), (Json{{"released", 0}}));
  // An earlier date after the year-end release must not release the money again.
  EXPECT_EQ(b.MustAct("funds_release", R"({"date":"2026-06-30"})"), (Json{{"released", 0}}));
  EXPECT_EQ(b.last_seq(), seq);
}

TEST_F(Reports, ReleaseStopsAtWhatWasReceived) {
  Post("2026-02-01", {dr("id1000", 100000), cls(cr("id4010", 100000), "F")});
  Post("2026-03-01", {cls(dr("id5300", 120000), "F"), cr("id1000", 120000)});
  EXPECT_EQ(b.MustAct("funds_release", R"({"date":"2026-12-31"})"), (Json{{"released", 1000}}));
  EXPECT_EQ(b.Rec("release", b.book().RecIDs("release").front())["amount"], "1000.00");
}

TEST_F(Reports, ReleaseRefusesBadBodies) {
  struct Case {
    const char* body;
    const char* key;
  } cases[] = {{R"({"date":"2026-13-01"})", "err.bad_date"},
               {R"({})", "err.bad_date"},
               {R"({"date":"2026-12-31","x":1})", "err.bad_request"}};
  for (const auto& c : cases) {
    auto out = b.Act("funds_release", c.body);
    ASSERT_FALSE(out) << c.body;
    EXPECT_EQ(KeyOf(out.error()), c.key) << c.body;
  }
}

TEST_F(Reports, UnrestrictedFundHasNoRelease) {
  Post("2026-02-01", {dr("id1000", 50000), cls(cr("id4000", 50000), "U")});
  Post("2026-03-01", {cls(dr("id5300", 20000), "U"), cr("id1000", 20000)});
  Json f = Fund(Act(2026), "U");
  EXPECT_EQ(f["balance"], 300);
  EXPECT_FALSE(f.contains("to_release"));
}

TEST_F(Reports, TiesToTheBalanceSheet) {
  // Opening net assets in 2025, then a card balance of 2,000 paid for checking.
  Post("2025-01-01", {dr("id1000", 800000), cr(b.Acct("3000")->id, 800000)});
  Post("2025-06-01", {dr("id1000", 200000), cr(b.Acct("3100")->id, 200000)});
  Post("2026-01-10", {dr(b.Acct("5100")->id, 200000), cr(b.Acct("2000")->id, 200000)});
  Post("2026-01-11", {dr("id1000", 200000), cr("id4000", 200000)});
  Json act = Act(2026);
  EXPECT_EQ(act["assets"], 12000);
  EXPECT_EQ(act["liabilities"], 2000);
  ExpectCol(act["begin"], 8000, 2000);
  EXPECT_EQ(act["balanced"], true);
  EXPECT_EQ(Act(2025)["change"]["with"], 2000);
}

TEST_F(Reports, AnOpeningBalanceInTheYearIsWhereNetAssetsBegin) {
  ledger::Entry opening = ledger::testing::entry("o1", "2026-01-01", {dr("id1000", 500000), cr(b.Acct("3000")->id, 500000)});
  opening.source = "opening";
  b.Event("entry.posted", Json(opening));
  Post("2026-01-01", {dr("id1000", 100000), cr(b.Acct("3000")->id, 100000)});  // money put in by hand stays a change
  Json act = Act(2026);
  ExpectCol(act["begin"], 5000, 0);
  ExpectCol(act["change"], 1000, 0);
  ExpectCol(act["end"], 6000, 0);
  EXPECT_EQ(act["balanced"], true);
}

TEST_F(Reports, FunctionalExpensesByLine) {
  b.Event("account.added", Json(ledger::testing::acct("id6200", "6200", "expense", "Depreciation")));
  Post("2026-04-01", {cls(dr("id5000", 45000), "", "program"), cls(dr("id5000", 15000), "", "mgmt"),
                      dr("id5100", 40000), cr("id1000", 100000)});
  Post("2026-05-01", {dr("id6200", 1000), cr("id1000", 1000)});
  Post("2025-05-01", {dr("id5000", 99900), cr("id1000", 99900)});
  Json fn = b.MustCalc("np_functional", {{"year", {"2026"}}});
  ASSERT_EQ(fn["rows"].size(), 3u);
  EXPECT_EQ(fn["rows"][0]["line"], "5–10");
  EXPECT_EQ(fn["rows"][1]["line"], "16");
  EXPECT_EQ(fn["rows"][1]["unassigned"], 400);
  EXPECT_EQ(fn["rows"][2]["line"], "24");
  EXPECT_EQ(fn["totals"],
            (Json{{"program", 450}, {"mgmt", 150}, {"fund", 0}, {"unassigned", 410}, {"total", 1010}}));
  EXPECT_EQ(fn["program_ratio"], 44.55);
  ASSERT_EQ(fn["warnings"].size(), 1u);
  EXPECT_EQ(fn["warnings"][0]["en"],
            "$410.00 of expenses has no functional class; Form 990 Part IX needs program / management / "
            "fundraising — set it on entries or allocate by time or space");

  Json none = b.MustCalc("np_functional", {{"year", {"2024"}}});
  EXPECT_EQ(none["rows"], Json::array());
  EXPECT_EQ(none["program_ratio"], 0);
  EXPECT_EQ(none["warnings"], Json::array());
}

class Form990Test : public Reports {
 protected:
  Json F(int year) { return b.MustCalc("form990", {{"year", {std::to_string(year)}}}); }
  void Settings(std::string_view body) { b.MustPut("npsettings", "main", body); }
  void Income(std::string date, std::int64_t cents, std::string code = "4000") {
    Post(std::move(date), {dr("id1000", cents), cr(b.Acct(code)->id, cents)});
  }
};

TEST_F(Form990Test, ChoosesTheForm) {
  Settings(R"({"org_type":"church"})");
  Income("2026-03-01", 90000000);
  Json f = F(2026);
  EXPECT_EQ(f["form"], "—");
  EXPECT_EQ(f["why"]["en"], "Churches are generally not required to file Form 990 (they may file voluntarily)");
  // 15 May 2027 is a Saturday and 15 May 2022 a Sunday: the next business day (IRC 7503).
  EXPECT_EQ(f["due"], "2027-05-17");
  EXPECT_EQ(F(2025)["due"], "2026-05-15");
  EXPECT_EQ(F(2021)["due"], "2022-05-16");
}

// An e-Postcard cannot be extended; the longer returns can.
TEST_F(Form990Test, ExtensionNoteFollowsTheForm) {
  Settings(R"({"org_type":"c3","formed_year":2015})");
  Income("2026-03-01", 2000000);
  Json small = F(2026);
  ASSERT_EQ(small["form"], "990-N");
  EXPECT_NE(small["note"]["en"].get<std::string>().find("Form 8868 does not extend a 990-N"), std::string::npos);
  EXPECT_EQ(small["note"]["en"].get<std::string>().find("6 more months"), std::string::npos);
  EXPECT_NE(small["note"]["zh"].get<std::string>().find("990-N 不能用 Form 8868 延期"), std::string::npos);
  Income("2026-04-01", 30000000);
  Json big = F(2026);
  ASSERT_EQ(big["form"], "990");
  EXPECT_NE(big["note"]["en"].get<std::string>().find("Form 8868 gives 6 more months"), std::string::npos);
}

TEST_F(Form990Test, NormallyAveragesThreeYears) {
  Settings(R"({"org_type":"c3","formed_year":2023})");
  Income("2026-03-01", 6000000);
  Income("2025-03-01", 4500000);
  Income("2024-03-01", 3000000);
  Json f = F(2026);
  EXPECT_EQ(f["normally"], 45000);
  EXPECT_EQ(f["normally_limit"], 50000);
  EXPECT_EQ(f["form"], "990-N");
  EXPECT_EQ(f["gross_prior"], (Json::array({45000, 30000})));
  // Formed in 2024, 2026 is its third year: the first two years' average.
  Settings(R"({"org_type":"c3","formed_year":2024})");
  f = F(2026);
  EXPECT_EQ(f["normally"], 37500);
  EXPECT_EQ(f["normally_limit"], 60000);
  EXPECT_EQ(f["form"], "990-N");
  Settings(R"({"org_type":"c3","formed_year":2025})");
  f = F(2026);
  EXPECT_EQ(f["normally"], 52500);
  EXPECT_EQ(f["form"], "990-N");
}

// Gross receipts "normally" $50,000 or less by the organisation's age: the
// first year at most $75,000, the second and third an average of at most
// $60,000 over the first two years, later the three years to this one.
TEST(Form990Normally, FollowsTheOrganisationsAge) {
  struct Row {
    std::string name;
    int formed;
    std::vector<std::pair<int, std::int64_t>> income;  // year, cents
    int year;
    double normally;
    std::string form;
  };
  const std::vector<Row> rows = {
      {"first year, 70,000", 2026, {{2026, 7000000}}, 2026, 70000, "990-N"},
      {"first year, just above 75,000", 2026, {{2026, 7500100}}, 2026, 75001, "990-EZ"},
      {"second year, 40,000 then 55,000", 2025, {{2025, 4000000}, {2026, 5500000}}, 2026, 47500, "990-N"},
      {"third year: the first two years, not this one", 2025,
       {{2025, 4000000}, {2026, 5500000}, {2027, 9000000}}, 2027, 47500, "990-N"},
      {"third year, the first two just above 60,000", 2025,
       {{2025, 6000000}, {2026, 6000100}, {2027, 100}}, 2027, 60000.5, "990-EZ"},
      {"fourth year: the three years to this one", 2025,
       {{2025, 1000000}, {2026, 5500000}, {2027, 9000000}, {2028, 2000000}}, 2028, 55000, "990-EZ"},
  };
  for (const Row& row : rows) {
    TestBook b;
    b.MustPut("npsettings", "main", R"({"org_type":"c3","formed_year":)" + std::to_string(row.formed) + "}");
    int n = 0;
    for (const auto& [year, cents] : row.income)
      b.Event("entry.posted", Json(ledger::testing::entry("e" + std::to_string(++n), std::to_string(year) + "-03-01",
                                                          {dr("id1000", cents), cr(b.Acct("4000")->id, cents)})));
    const Json f = b.MustCalc("form990", {{"year", {std::to_string(row.year)}}});
    EXPECT_EQ(f["normally"], row.normally) << row.name;
    EXPECT_EQ(f["form"], row.form) << row.name;
  }
}

TEST_F(Form990Test, FullFormAtTwoHundredThousand) {
  Income("2026-03-01", 20000000);
  Json f = F(2026);
  EXPECT_EQ(f["form"], "990");
  // No formed year and no prior income: this year only, with a warning.
  bool warned = false;
  for (const Json& w : f["warnings"]) warned = warned || w["en"].get<std::string>().starts_with("No income");
  EXPECT_TRUE(warned);
}

TEST_F(Form990Test, RevenueLinesAndWarnings) {
  b.MustAct("np_setup", "{}");
  Income("2026-03-01", 80000, "4020");
  Income("2026-03-02", 500000, "4000");
  Json f = F(2026);
  ASSERT_EQ(f["revenue_lines"].size(), 2u);
  EXPECT_EQ(f["revenue_lines"][0]["line"], "1f");
  EXPECT_EQ(f["revenue_lines"][0]["amount"], 5800);
  EXPECT_EQ(f["revenue_lines"][1]["line"], "1g");
  EXPECT_EQ(f["revenue_lines"][1]["amount"], 800);
  // A refund lowers the revenue lines, not the gross receipts.
  Post("2026-03-03", {dr("id4000", 10000), cr("id1000", 10000)});
  f = F(2026);
  EXPECT_EQ(f["revenue_lines"][0]["amount"], 5700);
  EXPECT_EQ(f["gross_receipts"], 5800);
  EXPECT_EQ(f["schedule_b"], Json::array());
  EXPECT_EQ(f["net_assets_end"]["without"], 5700);

  b.MustPut("donor", "d1", R"({"name":"Ann","address":"1 Elm St"})");
  for (const char* day : {"01", "02", "03"})
    b.MustAct("gift_save", std::string(R"({"donor":"d1","date":"2026-04-)") + day +
                               R"(","amount":"250","method":"check","account":"id1000"})");
  f = F(2026);
  bool warned = false;
  for (const Json& w : f["warnings"])
    warned = warned || w["en"].get<std::string>().starts_with("3 gifts of $250+");
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace qv::np
