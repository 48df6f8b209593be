// The nonprofit reports: statement of activities, fund balances and
// releases, functional expenses and the Form 990 guidance.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/ledger/amount.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/np/np.h"
#include "internal/modules/np/test_book.h"

namespace qv::np {
namespace {

using base::Json;
using ledger::testing::cr;
using ledger::testing::dr;
using testing::cls;
using testing::KeyOf;
using testing::TestBook;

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

// When a restriction is met, and so the date a release falls on: the
// spending for the purpose (a capital purchase once placed in service), the
// end of a time restriction, never for a perpetual endowment's corpus.
TEST(Releases, DatedWhenTheRestrictionWasMet) {
  struct Move {
    const char* date;
    const char* kind;  // "gift", "spend", "buy" (equipment with the fund's class)
    std::int64_t cents;
  };
  struct Case {
    const char* name;
    const char* fund;
    std::vector<Move> moves;
    const char* body;
    std::vector<std::pair<std::string, std::int64_t>> releases;  // date, cents
    double to_release_2025;  // at the end of 2025, before the run
  } cases[] = {
      {"roof spent in 2025, released in February 2026",
       R"({"name":"Roof","restricted":true})",
       {{"2025-03-01", "gift", 1000000}, {"2025-06-10", "spend", 500000}, {"2025-09-10", "spend", 300000}},
       "{}",
       {{"2025-06-10", 500000}, {"2025-09-10", 300000}},
       8000},
      {"spent on 31 December", R"({"name":"Roof","restricted":true})",
       {{"2025-03-01", "gift", 1000000}, {"2025-12-31", "spend", 800000}}, "{}", {{"2025-12-31", 800000}}, 8000},
      {"a date the user picks", R"({"name":"Roof","restricted":true})",
       {{"2025-03-01", "gift", 1000000}, {"2025-06-10", "spend", 800000}}, R"({"date":"2025-12-31"})",
       {{"2025-12-31", 800000}}, 8000},
      {"spent before the money came", R"({"name":"Roof","restricted":true})",
       {{"2025-02-01", "spend", 300000}, {"2025-04-01", "gift", 200000}}, "{}", {{"2025-04-01", 200000}}, 2000},
      {"a freezer bought and placed in service", R"({"name":"Freezer","restricted":true})",
       {{"2025-02-01", "gift", 500000}, {"2025-08-01", "buy", 420000}}, "{}", {{"2025-08-01", 420000}}, 4200},
      {"a time restriction ending on 1 January",
       R"({"name":"2026 operations","restricted":true,"kind":"time","available":"2026-01-01"})",
       {{"2025-11-01", "gift", 100000}}, "{}", {{"2026-01-01", 100000}}, 0},
      {"a time restriction, a gift after it ended",
       R"({"name":"2026 operations","restricted":true,"kind":"time","available":"2026-01-01"})",
       {{"2025-11-01", "gift", 100000}, {"2026-02-01", "gift", 50000}}, "{}",
       {{"2026-01-01", 100000}, {"2026-02-01", 50000}}, 0},
      {"a perpetual endowment paying its fees", R"({"name":"Endowment","restricted":true,"kind":"perpetual"})",
       {{"2025-01-05", "gift", 1000000}, {"2025-03-01", "spend", 20000}}, "{}", {}, 0},
  };
  for (const auto& c : cases) {
    TestBook b;
    b.MustPut("fund", "F", c.fund);
    int n = 0;
    for (const Move& m : c.moves) {
      std::vector<ledger::Line> lines;
      if (std::string_view(m.kind) == "gift")
        lines = {cls(dr("id1000", m.cents), "F"), cls(cr("id4010", m.cents), "F")};
      else if (std::string_view(m.kind) == "spend")
        lines = {cls(dr("id5300", m.cents), "F", "program"), cls(cr("id1000", m.cents), "F")};
      else
        lines = {cls(dr("id1500", m.cents), "F"), cls(cr("id1000", m.cents), "F")};
      b.Event("entry.posted", Json(ledger::testing::entry("e" + std::to_string(++n), m.date, std::move(lines))));
    }
    Json act = b.MustCalc("np_activities", {{"year", {"2025"}}});
    EXPECT_EQ(act["funds"][0]["to_release"], c.to_release_2025) << c.name;
    b.MustAct("funds_release", c.body);
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const std::string& id : b.book().RecIDs("release")) {
      Json r = b.Rec("release", id);
      got.emplace_back(r["date"].get<std::string>(),
                       ledger::ParseAmount(r["amount"].get<std::string>()).value_or(-1));
    }
    std::ranges::sort(got);
    EXPECT_EQ(got, c.releases) << c.name;
    // Run again: nothing more.
    EXPECT_EQ(b.MustAct("funds_release", "{}"), (Json{{"released", 0}})) << c.name;
  }
}

// The roof fund of a treasurer who closes 2025 in February 2026: the
// release belongs to 2025, whose statement and warnings then agree.
TEST(Releases, ThePeriodThatMetTheRestrictionShowsIt) {
  TestBook b;
  b.MustPut("fund", "roof", R"({"name":"Roof","restricted":true})");
  b.Event("entry.posted", Json(ledger::testing::entry("g", "2025-03-01", {cls(dr("id1000", 1000000), "roof"),
                                                                          cls(cr("id4010", 1000000), "roof")})));
  b.Event("entry.posted", Json(ledger::testing::entry("s", "2025-06-10", {cls(dr("id5300", 800000), "roof", "program"),
                                                                          cls(cr("id1000", 800000), "roof")})));
  b.MustAct("funds_release", "{}");
  Json act = b.MustCalc("np_activities", {{"year", {"2025"}}});
  ExpectCol(act["change"], 0, 2000);
  EXPECT_EQ(act["released"], 8000);
  EXPECT_EQ(b.MustCalc("np_activities", {{"year", {"2026"}}})["released"], 0);
  const Json f = b.MustCalc("form990", {{"year", {"2025"}}});
  for (const Json& w : f["warnings"])
    EXPECT_EQ(w["en"].get<std::string>().find("Roof"), std::string::npos) << w["en"];
}

TEST_F(Reports, ATimeRestrictionEndingIsAWarningOfItsYear) {
  b.MustPut("fund", "T", R"({"name":"2026 operations","restricted":true,"kind":"time","available":"2026-01-01"})");
  Post("2025-11-01", {cls(dr("id1000", 100000), "T"), cls(cr("id4010", 100000), "T")});
  auto warned = [&](int year) {
    const Json f = b.MustCalc("form990", {{"year", {std::to_string(year)}}});
    for (const Json& w : f["warnings"])
      if (w["en"].get<std::string>() == "Fund “2026 operations” has reached the end of its time restriction: $1000.00 can be released "
                     "from restriction")
        return true;
    return false;
  };
  EXPECT_FALSE(warned(2025));
  EXPECT_TRUE(warned(2026)) << b.MustCalc("form990", {{"year", {"2026"}}})["warnings"].dump();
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

// A small 501(c)(3)'s year as its treasurer records it: unrestricted and
// restricted gifts, a foundation grant paid in two instalments through the
// grants page, a painting for which the donor got a gala seat, shares, a
// CPA's donated review, dinner tickets and their catering, a grant from a
// donor-advised fund, restricted spending and a freezer bought from its
// fund, and a gift for next year's operations.
class TreasurersYear : public ::testing::Test {
 protected:
  void SetUp() override {
    b.MustAct("np_setup", "{}");
    b.MustPut("npsettings", "main", R"({"org_type":"c3","ein":"12-3456789","formed_year":2024})");
    for (const char* d : {"ann", "bo", "cy", "dee", "cpa", "eve", "fay", "gus", "daf", "hal", "ivy"})
      b.MustPut("donor", d, std::string(R"({"name":")") + d + R"("})");
    b.MustPut("donor", "elm", R"({"name":"Elm Foundation","kind":"foundation","address":"1 Elm St"})");
    b.MustPut("fund", "roof", R"({"name":"Roof","restricted":true})");
    b.MustPut("fund", "freezer", R"({"name":"Freezer","restricted":true})");
    b.MustPut("fund", "ops26", R"({"name":"2026 operations","restricted":true,"kind":"time","available":"2026-01-01"})");
    // Net assets brought into the books at the end of 2024.
    Post("2024-12-31", {dr("id1000", 1500000), cr(b.Acct("3000")->id, 1500000)});
    Gift("ann", "2025-01-15", R"("amount":"7850")");
    Gift("bo", "2025-02-01", R"("amount":"10000","fund":"roof")");
    Gift("cy", "2025-03-01", R"("amount":"2500","method":"stock","inkind_desc":"50 shares of Acme Corp.","account":"id1010")");
    Gift("dee", "2025-04-12", R"("amount":"600","method":"inkind","inkind_desc":"Oil painting","account":"id5300",)"
                              R"("quid":"100","quid_desc":"a gala seat")");
    Gift("cpa", "2025-05-01", R"("amount":"1500","method":"inkind","services":true,"inkind_desc":"Review of the books",)"
                              R"("account":"id5500")");
    Gift("eve", "2025-04-12", R"("amount":"600","quid":"330","quid_desc":"dinner","campaign":"Gala")");
    Gift("fay", "2025-04-12", R"("amount":"600","quid":"330","quid_desc":"dinner","campaign":"Gala")");
    Gift("gus", "2025-04-12", R"("amount":"625","quid":"330","quid_desc":"dinner","campaign":"Gala")");
    Gift("daf", "2025-06-01", R"("amount":"5000","method":"daf")");
    Gift("hal", "2025-07-01", R"("amount":"5000","fund":"freezer")");
    Gift("ivy", "2025-11-01", R"("amount":"1000","fund":"ops26")");
    b.MustPut("grant", "g1", R"({"funder":"elm","name":"Pantry","amount":"40000"})");
    for (const char* day : {"2025-03-15", "2025-09-15"})
      b.MustAct("grant_receive", std::string(R"({"id":"g1","date":")") + day + R"(","amount":"20000","account":"id1000"})");
    Post("2025-12-31", {dr("id1010", 4500), cr("id4500", 4500)});
    Post("2025-04-13", {cls(dr(b.Acct("5410")->id, 210000), "", "fund"), cr("id1000", 210000)});
    Post("2025-06-10", {cls(dr("id5300", 800000), "roof", "program"), cls(cr("id1000", 800000), "roof")});
    Post("2025-08-01", {cls(dr("id1500", 420000), "freezer"), cls(cr("id1000", 420000), "freezer")});
    Post("2025-12-20", {cls(dr("id5000", 3000000), "", "program"), cr("id1000", 3000000)});
    Post("2025-12-21", {cls(dr("id5100", 600000), "", "mgmt"), cr("id1000", 600000)});
    Post("2025-12-22", {cls(dr("id5200", 767075), "", "program"), cr("id1000", 767075)});
  }
  void Gift(const char* donor, const char* date, const std::string& more) {
    Json body = Json::parse(std::string(R"({"account":"id1000","receipt_sent":"2025-12-31","donor":")") + donor +
                            R"(","date":")" + date + R"("})");
    body.update(Json::parse("{" + more + "}"));
    b.MustAct("gift_save", body.dump());
  }
  void Post(std::string date, std::vector<ledger::Line> lines) {
    b.Event("entry.posted", Json(ledger::testing::entry("e" + std::to_string(++n), std::move(date), std::move(lines))));
  }
  static std::map<std::string, double> Lines(const Json& lines) {
    std::map<std::string, double> out;
    for (const Json& l : lines) out[l["line"].get<std::string>()] = l["amount"].get<double>();
    return out;
  }
  TestBook b;
  int n = 0;
};

TEST_F(TreasurersYear, Form990EZPartIAndPartVIII) {
  Json f = b.MustCalc("form990", {{"year", {"2025"}}});
  EXPECT_EQ(f["form"], "990-EZ");
  // Donated services are not gross receipts.
  EXPECT_EQ(f["gross_receipts"], 73820);
  EXPECT_EQ(Lines(f["ez_lines"]), (std::map<std::string, double>{{"1", 72785},
                                                                   {"4", 45},
                                                                   {"6b", 990},
                                                                   {"6c", 2100},
                                                                   {"6d", -1110},
                                                                   {"9", 71720},
                                                                   {"12", 30000},
                                                                   {"14", 6000},
                                                                   {"16", 16270.75},
                                                                   {"17", 52270.75},
                                                                   {"18", 19449.25},
                                                                   {"19", 15000},
                                                                   {"21", 34449.25}}));
  // Form 990: the ticket's excess at 1c, the meals and the catering at 8;
  // shares and the painting noncash, the CPA's review nowhere.
  EXPECT_EQ(Lines(f["revenue_lines"]), (std::map<std::string, double>{{"1c", 835},
                                                                        {"1f", 71950},
                                                                        {"1g", 3100},
                                                                        {"3", 45},
                                                                        {"8a", 990},
                                                                        {"8b", 2100},
                                                                        {"8c", -1110}}));
  // Schedule B: the foundation paid through the grants page, and every
  // donor of 5,000 or more.
  std::map<std::string, double> sched;
  for (const Json& d : f["schedule_b"]) sched[d["name"].get<std::string>()] = d["total"].get<double>();
  EXPECT_EQ(sched, (std::map<std::string, double>{{"Elm Foundation", 40000}, {"ann", 7850}, {"bo", 10000},
                                                  {"daf", 5000}, {"hal", 5000}}));
  Json donors = b.MustCalc("donors", {{"year", {"2025"}}});
  for (const Json& d : donors["donors"]) {
    if (d["id"] == "elm") {
      EXPECT_EQ(d["schedule_b"], true);
    }
  }
}

TEST_F(TreasurersYear, NetAssetsInTheirClasses) {
  b.MustAct("funds_release", "{}");
  Json act = b.MustCalc("np_activities", {{"year", {"2025"}}});
  // Roof 8,000 and the freezer 4,200 released in 2025; next year's
  // operations wait for 2026.
  EXPECT_EQ(act["released"], 12200);
  ExpectCol(act["end"], 30649.25, 3800);
  EXPECT_EQ(act["balanced"], true);
  // The balance sheet's net assets, as of the year end, in cents.
  Json na = b.MustCalc("np_net_assets", {{"as_of", {"2025-12-31"}}});
  EXPECT_EQ(na["without"], 3064925);
  EXPECT_EQ(na["with"], 380000);
  Json later = b.MustCalc("np_net_assets", {{"as_of", {"2026-01-01"}}});
  EXPECT_EQ(later["with"], 280000);
  auto bad = b.Calc("np_net_assets", {{"as_of", {"2025-13-01"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(KeyOf(bad.error()), "err.bad_date");
}

TEST_F(Form990Test, OneUnacknowledgedGiftIsSingular) {
  b.MustAct("np_setup", "{}");
  b.MustPut("donor", "d1", R"({"name":"Ann"})");
  b.MustAct("gift_save", R"({"donor":"d1","date":"2026-04-01","amount":"250","account":"id1000"})");
  bool warned = false;
  const Json f = F(2026);
  for (const Json& w : f["warnings"])
    warned = warned || w["en"].get<std::string>() == "1 gift of $250+ has no receipt sent; the donor needs a written acknowledgment to "
                                  "deduct it";
  EXPECT_TRUE(warned) << F(2026)["warnings"].dump();
}

}  // namespace
}  // namespace qv::np
