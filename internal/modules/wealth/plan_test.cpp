#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/wealth/internal.h"
#include "internal/modules/wealth/test_book.h"

namespace qv::wealth {
namespace {

using base::Json;
using testing::KeyOf;
using testing::TestBook;
using testing::ThisYear;

std::string member(std::string rel, std::string dob, Json years = Json::object()) {
  return Json{{"name", rel}, {"rel", rel}, {"dob", dob}, {"years", years}}.dump();
}

// Assumptions as GetPlan would leave them for a plan of the test's own.
Assumptions base(int age = 40) {
  Assumptions a;
  a.year = 2025;
  a.birth_year = 2025 - age;
  a.age = age;
  a.retire_age = 65;
  a.end_age = 95;
  a.ss_age = 67;
  a.alloc = "rule";
  a.rule_base = 120;
  a.return_ = 7;
  a.bond = 3;
  a.inflation = 2;
  a.contrib_growth = 2;
  a.vol_mult = 1;
  a.sims = 100;
  a.scale = 1;
  a.target = 1'000'000;
  a.market = "ca_tsx";
  return a;
}

// ---- the record --------------------------------------------------------------------------------

TEST(PlanRecord, RangesAndMarkets) {
  struct Case {
    std::string name, country, id, body;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"empty", "US", "main", "{}", true},
      {"other id", "US", "other", "{}", false},
      {"unknown key", "US", "main", R"({"nest_egg":1})", false},
      {"not JSON", "US", "main", "{", false},
      {"return low edge", "US", "main", R"({"return":-10})", true},
      {"return high edge", "US", "main", R"({"return":30})", true},
      {"return below", "US", "main", R"({"return":-10.01})", false},
      {"return as text", "US", "main", R"({"return":"7"})", false},
      {"sims at limit", "US", "main", R"({"sims":20000})", true},
      {"sims above", "US", "main", R"({"sims":20001})", false},
      {"sims fraction", "US", "main", R"({"sims":100.5})", false},
      {"birth year 0", "US", "main", R"({"birth_year":0})", true},
      {"birth year 1899", "US", "main", R"({"birth_year":1899})", false},
      {"birth year 2031", "US", "main", R"({"birth_year":2031})", false},
      {"end age 121", "US", "main", R"({"end_age":121})", false},
      {"retire age 101", "US", "main", R"({"retire_age":101})", false},
      {"ss age 76", "US", "main", R"({"ss_age":76})", false},
      {"rule base 131", "US", "main", R"({"rule_base":131})", false},
      {"stock pct 100.5", "US", "main", R"({"stock_pct":100.5})", false},
      {"alloc other", "US", "main", R"({"alloc":"glide"})", false},
      {"alloc fixed", "US", "main", R"({"alloc":"fixed","stock_pct":60})", true},
      {"bond -5.5", "US", "main", R"({"bond":-5.5})", false},
      {"inflation 20", "US", "main", R"({"inflation":20})", true},
      {"vol mult 3.1", "US", "main", R"({"vol_mult":3.1})", false},
      {"contrib growth -10", "US", "main", R"({"contrib_growth":-10})", true},
      {"contrib growth 21", "US", "main", R"({"contrib_growth":21})", false},
      {"negative start", "US", "main", R"({"start":"-1"})", false},
      {"zero start", "US", "main", R"({"start":"0"})", true},
      {"negative spend", "US", "main", R"({"spend":"-0.01"})", false},
      {"negative target", "US", "main", R"({"target":-5})", false},
      {"bad amount", "US", "main", R"({"ss":"lots"})", false},
      {"nulls", "US", "main", R"({"start":null,"return":null,"spend":null})", true},
      {"CN takes TAIEX", "CN", "main", R"({"market":"tw_taiex"})", false},
      {"CN takes SSE", "CN", "main", R"({"market":"cn_sse"})", true},
      {"US takes S&P", "US", "main", R"({"market":"us_sp500"})", true},
      {"US takes TSX", "US", "main", R"({"market":"ca_tsx"})", false},
      {"unknown market", "TW", "main", R"({"market":"tw"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBook b(c.country);
    auto r = b.Put("wealthplan", c.id, c.body);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(KeyOf(r.error()), "err.bad_request");
      EXPECT_TRUE(b.Rec("wealthplan", c.id).is_null());
    }
  }
}

TEST(PlanRecord, RefusalKeepsTheStoredPlan) {
  TestBook b;
  b.MustPut("wealthplan", "main", R"({"retire_age":60})");
  EXPECT_FALSE(b.Put("wealthplan", "main", R"({"retire_age":60,"sims":-1})"));
  EXPECT_EQ(b.Rec("wealthplan", "main")["retire_age"], 60);
}

TEST(PlanRecord, StoredWholeWithNulls) {
  TestBook b("CN");
  b.MustPut("wealthplan", "main", R"({"market":"cn_sse","start":"1,000.5","inflation":2.5})");
  EXPECT_EQ(base::json::encode(b.Rec("wealthplan", "main")).value(),
            R"({"birth_year":0,"retire_age":0,"end_age":0,"start":"1000.50","contrib":null,"contrib_growth":null,)"
            R"("spend":"0.00","ss":"0.00","ss_age":0,"target":"0.00","alloc":"","rule_base":0,"stock_pct":0,)"
            R"("return":null,"bond":null,"inflation":2.5,"vol_mult":null,"sims":0,"market":"cn_sse"})");
}

// ---- assumptions ----------------------------------------------------------------------------

TEST(PlanCalc, EmptyUSBookTakesTheDefaults) {
  TestBook b;
  Json r = b.Calc("wealth_plan");
  const Json& a = r["assumptions"];
  EXPECT_EQ(a["age"], 40);
  EXPECT_EQ(a["year"], ThisYear());
  EXPECT_EQ(a["birth_year"], ThisYear() - 40);
  EXPECT_EQ(a["need_birth_year"], true);
  EXPECT_EQ(a["retire_age"], 65);
  EXPECT_EQ(a["end_age"], 95);
  EXPECT_EQ(a["ss_age"], 67);
  EXPECT_EQ(a["target"], 1000000);
  EXPECT_EQ(a["sims"], 5000);
  EXPECT_EQ(a["alloc"], "rule");
  EXPECT_EQ(a["rule_base"], 120);
  EXPECT_EQ(a["return"], 10.4);
  EXPECT_EQ(a["bond"], 4.5);
  EXPECT_EQ(a["inflation"], 3.1);
  EXPECT_EQ(a["contrib_growth"], 3.1);
  EXPECT_EQ(a["vol_mult"], 1.3);
  EXPECT_EQ(a["volatility"], 21.71);
  EXPECT_EQ(a["market"], "us_sp500");
  EXPECT_EQ(a["currency"], "USD");
  EXPECT_EQ(a["start"], 0);
  EXPECT_EQ(a["contrib"], 0);
  ASSERT_EQ(r["rows"].size(), 56u);
  EXPECT_EQ(r["rows"][0]["stock_pct"], 80);
  EXPECT_EQ(r["rows"][0]["return"], 9.22);
  EXPECT_EQ(r["rows"][0]["year"], ThisYear());
  EXPECT_EQ(r["rows"][55]["age"], 95);
  EXPECT_EQ(r["broke_age"], -1);
  EXPECT_EQ(r["at_retire_real"], 0);
  // Without a record the plan still shows every key, empty.
  EXPECT_EQ(r["plan"], Json(Plan{}));
  EXPECT_EQ(r["plan"]["start"], nullptr);
  EXPECT_EQ(r["plan"].size(), 19u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"rows", "milestones", "broke_age", "at_retire_real", "safe_spend", "plan",
                                            "assumptions", "history", "markets"}));
}

TEST(PlanCalc, ScaleSetsTargetAndMilestones) {
  TestBook cn("CN");
  Json r = cn.Calc("wealth_plan");
  EXPECT_EQ(r["assumptions"]["target"], 5000000);
  EXPECT_EQ(r["assumptions"]["scale"], 5);
  EXPECT_EQ(r["assumptions"]["ss_age"], 63);
  std::vector<double> amounts;
  for (const auto& m : r["milestones"]) amounts.push_back(m["amount"].get<double>());
  EXPECT_EQ(amounts, (std::vector<double>{500000, 1250000, 2500000, 5000000, 10000000}));
}

TEST(PlanCalc, BirthYearFromTheHousehold) {
  TestBook b;
  b.MustPut("member", "me", member("self", "1980-04-02"));
  Json a = b.Calc("wealth_plan")["assumptions"];
  EXPECT_EQ(a["birth_year"], 1980);
  EXPECT_EQ(a["age"], ThisYear() - 1980);
  EXPECT_EQ(a["need_birth_year"], false);

  // The plan's own year wins over the household.
  b.MustPut("wealthplan", "main", R"({"birth_year":1990})");
  EXPECT_EQ(b.Calc("wealth_plan")["assumptions"]["birth_year"], 1990);

  // A spouse alone does not give the owner's age.
  TestBook s;
  s.MustPut("member", "sp", member("spouse", "1970-01-01"));
  EXPECT_EQ(s.Calc("wealth_plan")["assumptions"]["need_birth_year"], true);
}

TEST(PlanCalc, OldMemberGetsAtLeastTwoRows) {
  TestBook b;
  int born = ThisYear() - 70;
  b.MustPut("member", "me", member("self", std::to_string(born) + "-06-01"));
  b.MustPut("wealthplan", "main", R"({"end_age":60,"start":"100000"})");
  Json r = b.Calc("wealth_plan");
  EXPECT_EQ(r["assumptions"]["end_age"], 71);
  ASSERT_EQ(r["rows"].size(), 2u);
  // Already retired: the value at retirement is the first year's real value.
  EXPECT_EQ(r["at_retire_real"], r["rows"][0]["end_real"]);
  EXPECT_GT(r["at_retire_real"].get<double>(), 0);
}

TEST(PlanCalc, StartAndContributionsFromTheBooks) {
  TestBook biz("US", "sole_prop", "fedcba9876543210fedcba9876543210");
  biz.MustPut("bizsettings", "main", R"({"retire_contrib":"6000"})");
  TestBook shut("US", "smllc", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");  // linked, then not open
  shut.MustPut("bizsettings", "main", R"({"retire_contrib":"999"})");

  TestBook b;
  b.Open(biz).Open(shut);
  std::string y = std::to_string(ThisYear());
  // Another year's saving does not count, nor does a child's.
  Json mine = {{y, {{"k401", "20000"}, {"ira_roth", "7000"}}}, {"2000", {{"k401", "1"}}}};
  b.MustPut("member", "me", member("self", "1985-01-01", mine));
  b.MustPut("member", "sp", member("spouse", "1986-01-01", Json{{y, {{"ira_trad", "7000"}, {"hsa", "4150.25"}}}}));
  b.MustPut("member", "kid", member("child", "2015-01-01", Json{{y, {{"ira_roth", "100"}}}}));
  b.MustPut("taxprofile", y,
            Json{{"filing_status", "mfj"},
                 {"links", {{{"book", biz.id()}, {"pct", 50}}, {{"book", shut.id()}, {"pct", 100}}}}}
                .dump());
  // Checking 12,000 and savings 3,000.50 count; home, vehicle and the card do not.
  b.Post("1000", "3000", 1'200'000).Post("1010", "3000", 300'050).Post("1500", "3000", 50'000'000);
  b.Post("1510", "3000", 2'000'000).Post("5100", "2000", 100'000);

  modules::Ctx c = b.Ctx();
  c.books.erase(shut.id());
  auto got = GetPlan(c);
  ASSERT_TRUE(got);
  const Assumptions& a = got->second;
  EXPECT_EQ(a.start_auto, 15000.5);
  EXPECT_EQ(a.start, 15000.5);
  // The link's share is not applied: the contribution is the owner's.
  EXPECT_EQ(a.contrib_auto, 20000 + 7000 + 7000 + 4150.25 + 6000);
  EXPECT_EQ(a.contrib, a.contrib_auto);

  b.MustPut("wealthplan", "main", R"({"start":"0","contrib":"500"})");
  got = GetPlan(b.Ctx());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->second.start, 0);
  EXPECT_EQ(got->second.start_auto, 15000.5);
  EXPECT_EQ(got->second.contrib, 500);
}

TEST(LiquidAssets, NegativeSumIsZero) {
  TestBook b;
  b.Post("3000", "1000", 50'000);  // an overdrawn checking account
  EXPECT_EQ(liquidAssets(b.book()).value(), 0);
}

// ---- the yearly model ------------------------------------------------------------------------

TEST(Assumptions, StockWeight) {
  struct Case {
    std::string alloc;
    int rule_base;
    double stock_pct;
    int age;
    double want;
  };
  const std::vector<Case> cases = {
      {"rule", 120, 0, 30, 0.9},  {"rule", 120, 0, 15, 1},   {"rule", 120, 0, 125, 0},
      {"rule", 100, 0, 40, 0.6},  {"fixed", 120, 60, 20, 0.6}, {"fixed", 120, 60, 90, 0.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alloc + " " + std::to_string(c.age));
    Assumptions a = base();
    a.alloc = c.alloc;
    a.rule_base = c.rule_base;
    a.stock_pct = c.stock_pct;
    EXPECT_DOUBLE_EQ(a.StockWeight(c.age), c.want);
  }
}

TEST(Assumptions, Flows) {
  Assumptions a = base(60);
  a.contrib = 1000;
  a.contrib_growth = 10;
  a.spend = 40000;
  a.ss = 30000;
  a.inflation = 0;
  EXPECT_EQ(a.flows(0), (std::pair<double, double>{1000, 0}));
  EXPECT_DOUBLE_EQ(a.flows(2).first, 1210);
  EXPECT_EQ(a.flows(5), (std::pair<double, double>{0, 40000}));  // 65: retired, no pension yet
  EXPECT_EQ(a.flows(7), (std::pair<double, double>{0, 10000}));  // 67: pension starts
  a.ss = 50000;
  EXPECT_EQ(a.flows(7), (std::pair<double, double>{0, 0}));  // pension above spending: nothing drawn
}

TEST(Milestones, TargetJoinsTheList) {
  struct Case {
    double target, scale;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {1'000'000, 1, {100000, 250000, 500000, 1000000, 2000000}},
      {3'000'000, 1, {100000, 250000, 500000, 1000000, 3000000, 5000000}},
      {20'000'000, 1, {100000, 250000, 500000, 1000000, 20000000}},
      {300'000, 1, {100000, 250000, 500000, 1000000, 300000, 2000000}},
      {0, 1, {100000, 250000, 500000, 1000000, 2000000}},
      {1'000'000, 0, {100000, 250000, 500000, 1000000, 2000000}},
      {30'000'000, 30, {3000000, 7500000, 15000000, 30000000, 60000000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Assumptions a = base();
    a.target = c.target;
    a.scale = c.scale;
    EXPECT_EQ(milestones(a), c.want);
  }
}

TEST(Deterministic, CanadianPlan) {
  TestBook b("CA");
  b.MustPut("wealthplan", "main", R"({"start":"100000","contrib":"10000","spend":"40000","ss":"10000"})");
  Json r = b.Calc("wealth_plan");
  const Json& row = r["rows"][0];
  EXPECT_EQ(row["stock_pct"], 80);
  EXPECT_EQ(row["return"], 5.7);
  EXPECT_EQ(row["contrib"], 10000);
  EXPECT_EQ(row["withdraw"], 0);
  EXPECT_EQ(row["end"], 115702);
  EXPECT_EQ(row["end_real"], 113433.33);
  EXPECT_EQ(r["broke_age"], 90);
  EXPECT_EQ(r["at_retire_real"], 571467.92);
  EXPECT_EQ(r["safe_spend"], 22858.72);
  struct Want {
    double amount;
    int age;
  };
  const std::vector<Want> want = {{100000, 40}, {250000, 50}, {500000, 62}, {1000000, -1}, {2000000, -1}};
  ASSERT_EQ(r["milestones"].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].amount);
    const Json& m = r["milestones"][i];
    EXPECT_EQ(m["amount"], want[i].amount);
    EXPECT_EQ(m["age"], want[i].age);
    EXPECT_EQ(m["year"], want[i].age < 0 ? 0 : ThisYear() + want[i].age - 40);
  }
  // After the money runs out every year starts from nothing.
  for (const auto& x : r["rows"]) {
    if (x["age"].get<int>() >= 90) {
      EXPECT_EQ(x["end"], 0) << x["age"];
    }
  }
  EXPECT_EQ(r["rows"].back()["age"], 95);
}

TEST(Deterministic, StartReachesMilestonesNow) {
  Assumptions a = base();
  a.start = 300'000;
  Projection p = Deterministic(a);
  EXPECT_EQ(p.milestones[0].age, 40);
  EXPECT_EQ(p.milestones[0].year, 2025);
  EXPECT_EQ(p.milestones[1].age, 40);
  EXPECT_EQ(p.milestones[1].year, 2025);
  EXPECT_NE(p.milestones[2].age, 40);
}

TEST(Deterministic, BrokeAgeIsTheFirstShortYear) {
  Assumptions a = base(70);
  a.end_age = 75;
  a.start = 25'000;
  a.spend = 10'000;
  a.inflation = 0;
  a.alloc = "fixed";
  a.stock_pct = 0;
  a.bond = 0;
  Projection p = Deterministic(a);
  ASSERT_EQ(p.rows.size(), 6u);
  std::vector<double> ends;
  for (const auto& r : p.rows) ends.push_back(r.end);
  // 25,000 lasts two years; the third ends short, and later years draw on nothing.
  EXPECT_EQ(ends, (std::vector<double>{15000, 5000, 0, 0, 0, 0}));
  EXPECT_EQ(p.broke_age, 72);
  // An exact zero is not running out.
  a.start = 20'000;
  EXPECT_EQ(Deterministic(a).broke_age, 72);
  a.end_age = 71;
  EXPECT_EQ(Deterministic(a).broke_age, -1);
}

TEST(Deterministic, RetirementBeyondTheEndHasNoValue) {
  Assumptions a = base();
  a.start = 1000;
  a.retire_age = 100;
  a.end_age = 90;
  Projection p = Deterministic(a);
  EXPECT_EQ(p.at_retire_real, 0);
  EXPECT_EQ(p.safe_spend, 0);
  // The year before retirement still counts: retire at end_age + 1.
  a.retire_age = 91;
  EXPECT_EQ(Deterministic(a).at_retire_real, Deterministic(a).rows.back().end_real);
}

}  // namespace
}  // namespace qv::wealth
