#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/num.h"
#include "internal/modules/assets/test_books.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/tax/tax.h"

namespace qv::assets {
namespace {

using base::Json;
using testing::KeyOf;
using testing::Program;
using testing::TestBook;

Json Computer(std::string placed = "2023-03-10") {
  return Json{{"name", "Laptop"}, {"cat", "computer_5"}, {"placed", placed}, {"cost", "1000"}, {"bonus", true}};
}

TEST(FixedAssetRecord, RefusesWhatTheRulesRefuse) {
  struct Row {
    std::string name, type, body, key;
  };
  const std::vector<Row> rows = {
      {"unknown member", "sole_prop", R"({"name":"A","cat":"computer_5","placed":"2024-01-02","cost":"1","x":1})",
       "err.bad_request"},
      {"not JSON", "sole_prop", R"(nope)", "err.bad_request"},
      {"cost 0", "sole_prop", R"({"name":"A","cat":"computer_5","placed":"2024-01-02","cost":"0"})",
       "err.asset_required"},
      {"no name after cleaning", "sole_prop", R"({"name":" \n ","cat":"computer_5","placed":"2024-01-02","cost":"1"})",
       "err.asset_required"},
      {"unknown category", "sole_prop", R"({"name":"A","cat":"boat","placed":"2024-01-02","cost":"1"})",
       "err.asset_required"},
      {"no placed date", "sole_prop", R"({"name":"A","cat":"computer_5","cost":"1"})", "err.asset_required"},
      {"placed on a day that does not exist", "sole_prop",
       R"({"name":"A","cat":"computer_5","placed":"2023-02-30","cost":"1"})", "err.bad_date"},
      {"bad disposal date", "sole_prop",
       R"({"name":"A","cat":"computer_5","placed":"2023-02-03","cost":"1","disposed":"2024/01/01"})", "err.bad_date"},
      {"business use above 100", "sole_prop",
       R"({"name":"A","cat":"computer_5","placed":"2024-01-02","cost":"1","bus_pct":100.5})", "err.bad_request"},
      {"negative business use", "sole_prop",
       R"({"name":"A","cat":"computer_5","placed":"2024-01-02","cost":"1","bus_pct":-1})", "err.bad_request"},
      {"section 179 above cost", "sole_prop",
       R"({"name":"A","cat":"computer_5","placed":"2024-01-02","cost":"1","s179":"1.01"})", "err.bad_request"},
      {"negative prior", "sole_prop",
       R"({"name":"A","cat":"computer_5","placed":"2024-01-02","cost":"1","prior":"-0.01"})", "err.bad_request"},
      {"building with bonus", "sole_prop",
       R"({"name":"A","cat":"residential_27_5","placed":"2024-01-02","cost":"1","bonus":true})", "err.real_no_bonus"},
      {"building with section 179", "sole_prop",
       R"({"name":"A","cat":"commercial_39","placed":"2024-01-02","cost":"1","s179":"0.01"})", "err.real_no_bonus"},
      {"a property that is not there", "sole_prop",
       R"({"name":"A","cat":"computer_5","placed":"2024-01-02","cost":"1","property":"gone"})", "err.not_found"},
      {"household asset without a property", "personal",
       R"({"name":"A","cat":"computer_5","placed":"2024-01-02","cost":"1"})", "err.asset_property"},
  };
  for (const auto& row : rows) {
    TestBook b(row.type);
    auto r = b.PutRaw("fixedasset", "a1", row.body);
    EXPECT_EQ(KeyOf(r), row.key) << row.name;
    EXPECT_TRUE(b.book().RecIDs("fixedasset").empty()) << row.name;
  }
}

TEST(FixedAssetRecord, StoresTheCleanedRecordInDeclaredOrder) {
  TestBook b("sole_prop");
  auto r = b.PutRaw("fixedasset", "a1",
                 R"({"name":" Desk\n","cat":"furniture_7","placed":"2024-01-02","cost":"$1,200.5","bus_pct":0,)"
                 R"("note":"by the window","id":"ignored"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(base::json::encode(*r).value(),
            R"({"id":"a1","property":"","name":"Desk","cat":"furniture_7","placed":"2024-01-02","cost":"1200.50",)"
            R"("bus_pct":100,"bonus":false,"s179":"0.00","prior":"0.00","disposed":"","note":"by the window",)"
            R"("over_6000_lb":false})");

  // A household asset of a property is accepted.
  TestBook home;
  ASSERT_TRUE(home.PutRaw("property", "p1", R"({"name":"Elm St"})").has_value());
  Json body = Computer();
  body["property"] = "p1";
  EXPECT_TRUE(home.Put("fixedasset", "a1", body).has_value());
}

TEST(Form4562, LaysOutTheYearAndTheYearsBefore) {
  TestBook b("sole_prop");
  ASSERT_TRUE(b.Put("fixedasset", "a1", Computer()).has_value());
  auto y2023 = b.Calc("form4562", "2023");
  ASSERT_TRUE(y2023.has_value());
  const Json& row = (*y2023)["assets"][0];
  EXPECT_EQ(row["basis"], 1000);
  EXPECT_EQ(row["current"], 840);
  EXPECT_EQ(row["prior_depreciation"], 0);
  EXPECT_EQ(row["remaining"], 160);
  EXPECT_EQ(row["bonus_pct"], 80);
  EXPECT_EQ(row["cat_label"]["en"], "Computers, office equipment (5 yr)");
  EXPECT_EQ(row["method"], "200DB_HY");
  EXPECT_EQ((*y2023)["total"], 840);
  EXPECT_EQ((*y2023)["posted_entry"], "");
  EXPECT_EQ((*y2023)["by_category"], Json::parse(R"j([{"cat":"computer_5","current":840,)j"
                                                  R"j("label":{"zh":"电脑、办公设备（5 年）","en":"Computers, office equipment (5 yr)"}}])j"));

  auto y2024 = b.Calc("form4562", "2024");
  EXPECT_EQ((*y2024)["assets"][0]["current"], 64);
  EXPECT_EQ((*y2024)["assets"][0]["prior_depreciation"], 840);

  // The reply as sent: members in key order, the record's keys first in a
  // row, whole lives without a fraction.
  std::string raw = base::json::encode(*y2024).value();
  EXPECT_NE(raw.find(R"("life":39,)"), std::string::npos);
  EXPECT_NE(raw.find(R"("life":27.5,)"), std::string::npos);
  std::vector<std::string> keys;
  for (const auto& [k, v] : y2024->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"assets", "bonus_classes", "by_category", "cats", "line14", "line17",
                                            "listed", "note",
                                            "part3", "posted_entry", "sec179", "sec179_total", "total", "warnings",
                                            "year"}));
  std::vector<std::string> row_keys;
  for (const auto& [k, v] : (*y2024)["assets"][0].items()) row_keys.push_back(k);
  EXPECT_EQ(row_keys, (std::vector<std::string>{"id", "property", "name", "cat", "placed", "cost", "bus_pct", "bonus",
                                                "s179", "prior", "disposed", "note", "over_6000_lb", "property_name",
                                                "cat_label",
                                                "life", "method", "basis", "prior_depreciation", "current",
                                                "remaining", "bonus_pct"}));
  EXPECT_EQ((*y2024)["cats"].size(), 9u);
  EXPECT_EQ((*y2024)["cats"].begin().key(), "appliance_5");
}

TEST(Form4562, AnEmptyBookGivesEmptyListsAndTheCurrentYearByDefault) {
  TestBook b;
  for (std::string year : {"", "abc", "1900"}) {
    auto r = b.Calc("form4562", year);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(base::json::encode(Json{{"a", (*r)["assets"]}, {"b", (*r)["by_category"]}, {"w", (*r)["warnings"]}}).value(),
              R"({"a":[],"b":[],"w":[]})");
    EXPECT_EQ((*r)["total"], 0);
    EXPECT_EQ((*r)["sec179_total"], 0);
    EXPECT_EQ((*r)["year"], 2025) << "the clock's year for '" << year << "'";
  }
}

TEST(Form4562, RowsSortByPropertyThenDateWithNamesAndFloors) {
  TestBook b("sole_prop");
  ASSERT_TRUE(b.PutRaw("property", "p2", R"({"name":"Oak Ave"})").has_value());
  ASSERT_TRUE(b.PutRaw("property", "p1", R"({"name":"Elm St"})").has_value());
  auto put = [&](std::string id, std::string property, std::string placed, std::string prior = "0") {
    Json body{{"name", id}, {"cat", "appliance_5"}, {"placed", placed}, {"cost", "100"}, {"prior", prior}};
    if (!property.empty()) body["property"] = property;
    ASSERT_TRUE(b.Put("fixedasset", id, body).has_value()) << id;
  };
  put("late", "p1", "2026-02-01", "30");
  put("early", "p1", "2020-02-01", "90");
  put("business", "", "2024-05-01");
  put("oak", "p2", "2021-01-01");
  ASSERT_TRUE(b.Del("property", "p2").has_value());

  auto r = b.Calc("form4562", "2025");
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> order, names;
  for (const auto& row : (*r)["assets"]) {
    order.push_back(row["id"]);
    names.push_back(row["property_name"]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"business", "early", "late", "oak"}));
  EXPECT_EQ(names, (std::vector<std::string>{"", "Elm St", "Elm St", ""}));
  const Json& early = (*r)["assets"][1];
  EXPECT_EQ(early["remaining"], 0) << "prior plus the schedule exceed the basis";
  // The typed 90 is the depreciation before the books (made in 2023, no
  // entries): the schedule's 2020-2022 are not counted again, 2023 and 2024
  // (11.52 each) are.
  EXPECT_DOUBLE_EQ(early["prior_depreciation"].get<double>(), 113.04);
  const Json& late = (*r)["assets"][2];
  EXPECT_EQ(late["current"], 0) << "placed after the year";
  EXPECT_EQ(late["prior_depreciation"], 30);
}

// A desk placed in service and disposed of in one year takes no
// depreciation, and nothing of its basis remains from that year on; one
// disposed of later keeps its remaining basis until then.
TEST(Form4562, DisposedPropertyHasNothingRemaining) {
  TestBook b("sole_prop");
  b.ElectOut(2025, {"7"});
  auto put = [&](std::string id, std::string disposed) {
    Json body{{"name", id}, {"cat", "furniture_7"}, {"placed", "2025-03-01"}, {"cost", "2000"}, {"disposed", disposed}};
    ASSERT_TRUE(b.Put("fixedasset", id, body).has_value()) << id;
  };
  put("desk", "2025-11-01");
  put("chair", "2026-06-01");
  struct Case {
    std::string year, id;
    double current, remaining;
  };
  for (const Case& c : {Case{"2025", "desk", 0, 0}, Case{"2026", "desk", 0, 0}, Case{"2025", "chair", 285.8, 1714.2}}) {
    auto r = b.Calc("form4562", c.year);
    ASSERT_TRUE(r.has_value());
    for (const auto& row : (*r)["assets"]) {
      if (row["id"] != c.id) continue;
      EXPECT_DOUBLE_EQ(row["current"].get<double>(), c.current) << c.year << " " << c.id;
      EXPECT_DOUBLE_EQ(row["remaining"].get<double>(), c.remaining) << c.year << " " << c.id;
    }
  }
}

// Rows read the stored records straight from their text: the result must be
// what the book's own lenient reader gives, record by record.
TEST(Form4562, RowsReadStoredRecordsAsTheBookDoes) {
  const std::vector<std::string> stored = {
      R"({"id":"plain","name":"A","cat":"computer_5","placed":"2024-01-02","cost":"100.00","bus_pct":100})",
      R"({"id":"extra","name":"B","cat":"computer_5","placed":"2024-01-02","cost":"100","bus_pct":50,)"
      R"("later":{"x":[1,{"y":null}]},"tags":["a"],"n":1.5})",
      R"({"id":"nulls","name":null,"cat":"furniture_7","placed":"2024-01-02","cost":null,"bus_pct":null,"bonus":null})",
      R"({"id":"numbers","name":"C","cat":"computer_5","placed":"2024-03-02","cost":250.5,"s179":12,"bus_pct":75})",
      R"({"id":"escaped","name":"D \"q\" \u00e9","cat":"land","placed":"2024-01-02","cost":"1"})",
      R"({"id":"wrongtype","name":7,"cat":"computer_5","placed":"2024-01-02","cost":"1"})",
      R"({"id":"badmoney","name":"E","cat":"computer_5","placed":"2024-01-02","cost":"lots"})",
      R"({"id":"objectvalue","name":{"zh":"F"},"cat":"computer_5","placed":"2024-01-02","cost":"1"})",
      R"(["not","an","object"])",
  };
  TestBook fresh("sole_prop");
  for (size_t i = 0; i < stored.size(); ++i)
    fresh.Apply("rec.put", Json(ledger::RecPut{"fixedasset", "r" + std::to_string(i), Json::parse(stored[i])}));
  std::vector<Json> want;
  for (const auto& a : ledger::RecAll<FixedAsset>(fresh.book(), "fixedasset")) want.push_back(Json(a));
  std::vector<Json> got;
  for (const auto& r : AssetRows(fresh.book(), 2024)) got.push_back(Json(r.asset));
  std::stable_sort(want.begin(), want.end(), [](const Json& x, const Json& y) { return x["placed"] < y["placed"]; });
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 5u) << "plain, extra, nulls, numbers, escaped";
}

TEST(Form4562, WarnsWhenOverFortyPercentOfEquipmentCameInTheFourthQuarter) {
  struct Asset {
    std::string cat, placed, cost;
  };
  struct Row {
    std::string name;
    std::vector<Asset> assets;
    bool warn;
  };
  const std::vector<Row> rows = {
      {"60 % in Q4",
       {{"computer_5", "2025-03-01", "1000"},
        {"computer_5", "2025-05-01", "1000"},
        {"furniture_7", "2025-10-01", "1000"},
        {"vehicle_5", "2025-12-15", "2000"}},
       true},
      {"exactly 40 %",
       {{"computer_5", "2025-03-01", "1000"}, {"computer_5", "2025-05-01", "2000"}, {"computer_5", "2025-11-01", "2000"}},
       false},
      {"buildings and land never count",
       {{"computer_5", "2025-03-01", "1000"}, {"commercial_39", "2025-11-01", "90000"}, {"land", "2025-12-01", "9000"}},
       false},
      {"other years never count", {{"computer_5", "2025-03-01", "1000"}, {"computer_5", "2024-11-01", "9000"}}, false},
      {"no equipment", {{"commercial_39", "2025-11-01", "90000"}}, false},
  };
  for (const auto& row : rows) {
    TestBook b("sole_prop");
    int n = 0;
    for (const auto& a : row.assets)
      ASSERT_TRUE(b.Put("fixedasset", "a" + std::to_string(++n),
                        Json{{"name", "x"}, {"cat", a.cat}, {"placed", a.placed}, {"cost", a.cost}})
                      .has_value());
    auto r = b.Calc("form4562", "2025");
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ((*r)["warnings"].size(), row.warn ? 1u : 0u) << row.name;
    if (row.warn) {
      EXPECT_EQ((*r)["warnings"][0]["en"].get<std::string>().substr(0, 26), "Over 40% of this year's eq");
    }
  }
}

TEST(Form4562, Section179TotalIsWhatTheYearTakes) {
  TestBook b("sole_prop");
  b.ElectOut(2025, {"5"});
  // Half business use: a basis of 500 caps the deduction and line 6(c).
  ASSERT_TRUE(b.Put("fixedasset", "a1",
                    Json{{"name", "x"}, {"cat", "computer_5"}, {"placed", "2025-04-01"}, {"cost", "1000"},
                         {"bus_pct", 50}, {"s179", "800"}})
                  .has_value());
  ASSERT_TRUE(b.Put("fixedasset", "a2",
                    Json{{"name", "y"}, {"cat", "computer_5"}, {"placed", "2024-04-01"}, {"cost", "1000"},
                         {"s179", "300"}})
                  .has_value());
  auto r = b.Calc("form4562", "2025");
  // Section 179 needs more than half business use: the basis of 500 is
  // depreciated instead (20 % in the first year).
  EXPECT_EQ((*r)["sec179_total"], 0);
  EXPECT_EQ((*r)["assets"][1]["current"], 100);
  EXPECT_EQ((*r)["total"], 100 + 224);  // 32 % of the 700 left of the second
}

// Section 179 property is used more than 50 % for business in the year it
// is placed in service: at 40 % and 50 % the election takes nothing and
// the business basis goes on the table; at 51 % it stands.
TEST(Form4562, Section179NeedsMoreThanHalfBusinessUse) {
  struct Row {
    const char* name;
    double pct;
    const char* s179;
    double current, sec179;
    bool noted;
  } rows[] = {
      {"40 %", 40, "800", 80, 0, true},
      {"exactly 50 %", 50, "500", 100, 0, true},
      {"51 %", 51, "510", 510, 510, false},
      {"51 %, an election above the business basis", 51, "800", 510, 510, false},
      {"40 % without an election", 40, "0", 80, 0, false},
  };
  auto computer = [](double pct, const char* s179) {
    return Json{{"name", "PC"},   {"cat", "computer_5"}, {"placed", "2025-04-01"},
                {"cost", "1000"}, {"bus_pct", pct},      {"s179", s179}};
  };
  for (const Row& row : rows) {
    TestBook b("sole_prop");
    b.ElectOut(2025, {"5"});
    ASSERT_TRUE(b.Put("fixedasset", "pc", computer(row.pct, row.s179)).has_value()) << row.name;
    auto r = b.Calc("form4562", "2025");
    ASSERT_TRUE(r.has_value()) << row.name;
    const Json& a = (*r)["assets"][0];
    EXPECT_EQ(a["current"], row.current) << row.name;
    EXPECT_EQ((*r)["sec179_total"], row.sec179) << row.name;
    ASSERT_EQ(a.contains("dep_note"), row.noted) << row.name;
    if (row.noted) {
      EXPECT_TRUE(a["dep_note"]["en"].get<std::string>().starts_with("Section 179 needs more than 50%")) << row.name;
    }
  }
  // Together with a desk of 3,000 elected whole, line 6(c) holds 510 and 3,000.
  TestBook b("sole_prop");
  b.ElectOut(2025, {"5", "7"});
  ASSERT_TRUE(b.Put("fixedasset", "desk",
                    Json{{"name", "Desk"}, {"cat", "furniture_7"}, {"placed", "2025-04-01"}, {"cost", "3000"},
                         {"s179", "3000"}})
                  .has_value());
  ASSERT_TRUE(b.Put("fixedasset", "pc40", computer(40, "800")).has_value());
  ASSERT_TRUE(b.Put("fixedasset", "pc50", computer(50, "500")).has_value());
  ASSERT_TRUE(b.Put("fixedasset", "pc51", computer(51, "510")).has_value());
  auto r = b.Calc("form4562", "2025");
  EXPECT_EQ((*r)["sec179_total"], 3510);
  EXPECT_EQ((*r)["total"], 3000 + 80 + 100 + 510);
}

// The vehicle rules on the page: listed property at 50 % or less takes
// neither bonus nor section 179, and the row names the limit applied.
TEST(Form4562, VehiclesSayWhichLimitApplied) {
  struct Row {
    std::string name;
    Json asset;
    double current, sec179, bonus_pct;
    std::string note;
  };
  auto car = [](std::string cost, double pct, bool bonus, std::string s179 = "0", bool heavy = false) {
    return Json{{"name", "Car"},   {"cat", "vehicle_5"}, {"placed", "2025-03-01"},  {"cost", std::move(cost)},
                {"bus_pct", pct},  {"bonus", bonus},     {"s179", std::move(s179)}, {"over_6000_lb", heavy}};
  };
  const std::vector<Row> rows = {
      {"80,000 at 80 %", car("80000", 80, false), 9760, 0, 0,
       "Passenger auto limit (sec. 280F(a)): $12,200.00 × 80% = $9,760.00"},
      {"60,000 with bonus", car("60000", 100, true), 20200, 0, 100,
       "Passenger auto limit (sec. 280F(a)): $20,200.00 × 100% = $20,200.00"},
      {"40 % with bonus and section 179", car("30000", 40, true, "5000"), 1200, 0, 0,
       "Listed property used 50% or less for business: ADS straight line, half-year, no bonus or §179 (sec. 280F(b)); "
       "Passenger auto limit (sec. 280F(a)): $12,200.00 × 40% = $4,880.00"},
      {"over 6,000 lb", car("80000", 100, false, "0", true), 16000, 0, 0,
       "Over 6,000 lb gross weight: no passenger auto limit"},
      {"section 179 within the first-year limit", car("80000", 100, false, "30000"), 12200, 12200, 0,
       "Passenger auto limit (sec. 280F(a)): $12,200.00 × 100% = $12,200.00"},
  };
  for (const Row& row : rows) {
    TestBook b("sole_prop");
    // The class takes bonus as the asset asks.
    if (!row.asset["bonus"].get<bool>()) b.ElectOut(2025, {"5"});
    ASSERT_TRUE(b.Put("fixedasset", "a1", row.asset).has_value()) << row.name;
    auto r = b.Calc("form4562", "2025");
    ASSERT_TRUE(r.has_value()) << row.name;
    const Json& a = (*r)["assets"][0];
    EXPECT_EQ(a["current"], row.current) << row.name;
    EXPECT_EQ((*r)["sec179_total"], row.sec179) << row.name;
    EXPECT_EQ(a["bonus_pct"], row.bonus_pct) << row.name;
    EXPECT_EQ(a["dep_note"]["en"], row.note) << row.name;
  }
}

// ---- section 179 within the business income -----------------------------------------

// Each row books the years' receipts (the profit before depreciation) and
// reads Form 4562 lines 10 to 13 and the Schedule C net profit of each
// year. The deduction is at most the year's business income after the
// other depreciation (sec. 179(b)(3)); what it leaves is carried to the
// next year, which takes it within its own income.
TEST(Form4562, Section179IsLimitedToTheBusinessIncome) {
  struct Year {
    int year;
    std::int64_t receipts;  // cents
    double carried_in, income, allowed, carryover, net;
  };
  struct Case {
    const char* name;
    std::vector<Json> assets;
    std::vector<Year> years;
  };
  auto asset = [](const char* cat, const char* cost, const char* s179, double pct = 100) {
    return Json{{"name", "x"}, {"cat", cat},        {"placed", "2025-03-01"},
                {"cost", cost}, {"bus_pct", pct}, {"s179", s179}};
  };
  const std::vector<Case> cases = {
      {"furniture of 50,000 on a profit of 5,000: the rest used over two later years",
       {asset("furniture_7", "50000", "50000")},
       {{2025, 500000, 0, 5000, 5000, 45000, 0},
        {2026, 3000000, 45000, 30000, 30000, 15000, 0},
        {2027, 2000000, 15000, 20000, 15000, 0, 5000}}},
      {"a profit exactly the election", {asset("furniture_7", "3000", "3000")}, {{2025, 300000, 0, 3000, 3000, 0, 0}}},
      {"51 % use within the income",
       {asset("computer_5", "1000", "510", 51)},
       {{2025, 1000000, 0, 10000, 510, 0, 9490}}},
      {"50 % use: nothing elected, the basis depreciated",
       {asset("computer_5", "1000", "500", 50)},
       {{2025, 1000000, 0, 0, 0, 0, 9900}}},
      {"the other depreciation comes off the income first",
       {asset("computer_5", "1000", "0"), asset("furniture_7", "5000", "5000")},
       {{2025, 300000, 0, 2800, 2800, 2200, 0}, {2026, 100000, 2200, 680, 680, 1520, 0}}},
      {"a year without profit carries it all", {asset("furniture_7", "2000", "2000")},
       {{2025, 0, 0, 0, 0, 2000, 0}, {2026, 0, 2000, 0, 0, 2000, 0}, {2027, 500000, 2000, 5000, 2000, 0, 3000}}},
  };
  Program p;
  for (const Case& c : cases) {
    TestBook b("sole_prop");
    b.ElectOut(2025, {"5", "7"});
    for (size_t i = 0; i < c.assets.size(); ++i)
      ASSERT_TRUE(b.Put("fixedasset", "a" + std::to_string(i), c.assets[i]).has_value()) << c.name;
    for (const Year& y : c.years)
      if (y.receipts) b.Post(std::to_string(y.year) + "-06-30", "1000", "4000", y.receipts);
    for (const Year& y : c.years) {
      const std::string at = std::string(c.name) + " " + std::to_string(y.year);
      const Json f = Form4562(b.Ctx(), y.year);
      EXPECT_EQ(f["sec179"]["carried_in"], y.carried_in) << at;
      EXPECT_EQ(f["sec179"]["income"], y.income) << at;
      EXPECT_EQ(f["sec179"]["allowed"], y.allowed) << at;
      EXPECT_EQ(f["sec179"]["carryover"], y.carryover) << at;
      EXPECT_EQ(f.contains("sec179_note"), y.carryover > 0 || y.carried_in > 0) << at;
      const biz::SchedC sc = biz::ScheduleC(b.Ctx(), b.book(), y.year);
      EXPECT_EQ(sc.net_profit, y.net) << at;
      // The page's total is what Schedule C deducts.
      double dep = 0;
      for (const auto& l : sc.lines)
        if (l.line == "C:13") dep = l.amount;
      EXPECT_EQ(f["total"], dep) << at;
    }
  }
}

// ---- dep_post and the markers ---------------------------------------------------------

class DepPost : public ::testing::Test {
 protected:
  // A household book with one rental building of property P placed in 2025.
  void SetUp() override {
    ASSERT_TRUE(home.PutRaw("property", "P", R"({"name":"Elm St"})").has_value());
    ASSERT_TRUE(home.Put("fixedasset", "b1",
                         Json{{"name", "Elm St building"}, {"cat", "residential_27_5"}, {"placed", "2025-07-15"},
                              {"cost", "275000"}, {"property", "P"}})
                    .has_value());
  }
  TestBook home{"personal"};
};

TEST_F(DepPost, NeedsTheRentalChartThenPostsOnceAYear) {
  EXPECT_EQ(KeyOf(home.Act("dep_post", R"({"year":2025})")), "err.rentals_setup");
  home.AddRentalChart();
  auto r = home.Act("dep_post", R"({"year":2025})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ((*r)["total"], 4583.33);
  const std::string id = (*r)["entry"];
  ASSERT_EQ(home.LastOps().size(), 2u);
  EXPECT_EQ(home.LastOps()[0].type, "entry.posted");
  EXPECT_EQ(home.LastOps()[1].type, "rec.put");

  const ledger::Entry* e = home.book().FindEntry(id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->date, "2025-12-31");
  EXPECT_EQ(e->memo, "2025 depreciation / 折旧");
  EXPECT_EQ(e->source, "auto");
  ASSERT_EQ(e->lines.size(), 2u);
  EXPECT_EQ(home.book().Account(e->lines[0].account)->code, "8118");
  EXPECT_EQ(e->lines[0].debit, 458333);
  EXPECT_EQ(e->lines[0].class_, "P");
  EXPECT_EQ(e->lines[0].memo, "Elm St building");
  EXPECT_EQ(home.book().Account(e->lines[1].account)->code, "1590");
  EXPECT_EQ(e->lines[1].credit, 458333);
  EXPECT_TRUE(e->lines[1].class_.empty());
  EXPECT_EQ((*home.Calc("form4562", "2025"))["posted_entry"], id);
  EXPECT_TRUE(isPosted(home.book(), "dep", 2025));
  EXPECT_FALSE(isPosted(home.book(), "mile", 2025)) << "each prefix has its own marker";

  EXPECT_EQ(KeyOf(home.Act("dep_post", R"({"year":2025})")), "err.already_posted");

  // The entry deleted: the year is open again and posts anew.
  home.DeleteEntry(id);
  EXPECT_EQ((*home.Calc("form4562", "2025"))["posted_entry"], "");
  EXPECT_FALSE(isPosted(home.book(), "dep", 2025));
  ASSERT_NE(home.book().RecRaw("posted", "dep-2025"), nullptr) << "the marker stays";
  auto again = home.Act("dep_post", R"({"year":2025})");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE((*again)["entry"], id);
  EXPECT_EQ(postedEntry(home.book(), "dep", 2025), (*again)["entry"].get<std::string>());
}

TEST_F(DepPost, MarkersRefuseTheRecordRoutes) {
  home.AddRentalChart();
  ASSERT_TRUE(home.Act("dep_post", R"({"year":2025})").has_value());
  const std::string before = *home.book().RecRaw("posted", "dep-2025");
  EXPECT_EQ(KeyOf(home.PutRaw("posted", "dep-2025", R"({"entry":"x"})")), "err.bad_request");
  EXPECT_EQ(KeyOf(home.PutRaw("posted", "mile-2025", R"({"entry":"x"})")), "err.bad_request");
  EXPECT_EQ(KeyOf(home.Del("posted", "dep-2025")), "err.bad_request");
  EXPECT_EQ(*home.book().RecRaw("posted", "dep-2025"), before);
}

TEST_F(DepPost, RefusesBadBodiesAndOtherCountries) {
  home.AddRentalChart();
  for (const char* body : {R"({"year":"2025"})", R"({"year":2025,"x":1})", R"({})", R"({"year":1900})", "nope"})
    EXPECT_EQ(KeyOf(home.Act("dep_post", body)), "err.bad_request") << body;

  TestBook tw("sole_prop", "TW");
  ASSERT_TRUE(tw.Put("fixedasset", "a1", Computer("2025-03-01")).has_value());
  EXPECT_EQ(KeyOf(tw.Act("dep_post", R"({"year":2025})")), "err.bad_request");
}

TEST_F(DepPost, NothingToPostAndClosedYears) {
  home.AddRentalChart();
  EXPECT_EQ(KeyOf(home.Act("dep_post", R"({"year":2024})")), "err.nothing_to_post");
  home.Apply("year.closed", Json{{"year", 2025}});
  EXPECT_EQ(KeyOf(home.Act("dep_post", R"({"year":2025})")), "err.year_closed");
  EXPECT_FALSE(isPosted(home.book(), "dep", 2025));
}

TEST(DepPostBusiness, BusinessAssetsGoTo6040AndRentalOnesNeed8118) {
  TestBook b("sole_prop");
  ASSERT_TRUE(b.Put("fixedasset", "a1", Computer("2025-03-01")).has_value());
  ASSERT_TRUE(b.PutRaw("property", "P", R"({"name":"Elm St"})").has_value());
  ASSERT_TRUE(b.Put("fixedasset", "a2",
                    Json{{"name", "Fridge"}, {"cat", "appliance_5"}, {"placed", "2025-06-01"}, {"cost", "500"},
                         {"property", "P"}})
                  .has_value());
  EXPECT_EQ(KeyOf(b.Act("dep_post", R"({"year":2025})")), "err.rentals_setup");
  b.AddRentalChart();
  auto r = b.Act("dep_post", R"({"year":2025})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const ledger::Entry* e = b.book().FindEntry((*r)["entry"].get<std::string>());
  ASSERT_EQ(e->lines.size(), 3u);
  // The business asset sorts first (no property); 100 % bonus after
  // 2025-01-20, for the fridge too: 5-year property like the computer.
  EXPECT_EQ(b.book().Account(e->lines[0].account)->code, "6040");
  EXPECT_EQ(e->lines[0].debit, 100000);
  EXPECT_TRUE(e->lines[0].class_.empty());
  EXPECT_EQ(b.book().Account(e->lines[1].account)->code, "8118");
  EXPECT_EQ(e->lines[1].debit, 50000);
  EXPECT_EQ(e->lines[1].class_, "P");
  EXPECT_EQ(e->lines[2].credit, 150000);
  EXPECT_EQ((*r)["total"], 1500);

  // Without rental assets a business book posts at once.
  TestBook shop("smllc");
  ASSERT_TRUE(shop.Put("fixedasset", "a1", Computer("2025-03-01")).has_value());
  EXPECT_TRUE(shop.Act("dep_post", R"({"year":2025})").has_value());
}

TEST(Markers, AMarkerThatDoesNotReadIsNotPosted) {
  TestBook b("sole_prop");
  const std::string id = b.Post("2025-12-31", "6040", "1590", 100);
  b.Apply("rec.put", Json(ledger::RecPut{"posted", "dep-2025", Json{{"entry", 42}}}));
  EXPECT_FALSE(isPosted(b.book(), "dep", 2025));
  b.Apply("rec.put", Json(ledger::RecPut{"posted", "mile-2025", Json{{"entry", id}}}));
  EXPECT_TRUE(isPosted(b.book(), "mile", 2025));
  EXPECT_FALSE(isPosted(b.book(), "dep", 2025));
  EXPECT_EQ(postedEntry(b.book(), "mile", 2025), id);
  EXPECT_EQ(postedEntry(b.book(), "mile", 2024), "");
}

// "Depreciation taken before this app" is what was claimed before the
// books' first year (their earliest entry other than an opening balance,
// or the year they were made): the schedule counts from that year, never
// both. A building of 240,000 placed 2019-05-10 (2019 5,454.55, then
// 8,727.27 a year) with 31,636.36 typed for 2019-2022.
TEST(Form4562, PriorStandsForTheYearsBeforeTheBooks) {
  struct Case {
    std::string name;
    std::string prior;
    std::vector<std::pair<std::string, std::string>> entries;  // date, source
    int year;
    double want;
  };
  const std::vector<Case> cases = {
      {"books from 2023: the typed figure, then 2023 and 2024", "31636.36", {{"2023-02-01", "manual"}}, 2025,
       31636.36 + 2 * 8727.27},
      {"an opening balance at 2022-12-31 is no year of the books", "31636.36",
       {{"2022-12-31", "opening"}, {"2023-02-01", "manual"}}, 2025, 31636.36 + 2 * 8727.27},
      {"nothing typed: the schedule's own years", "0", {{"2023-02-01", "manual"}}, 2025, 5454.55 + 5 * 8727.27},
      {"a year before the books: the schedule alone", "31636.36", {{"2023-02-01", "manual"}}, 2021,
       5454.55 + 8727.27},
      {"the first year of the books", "31636.36", {{"2023-02-01", "manual"}}, 2023, 31636.36},
  };
  for (const auto& c : cases) {
    TestBook b("personal");
    ASSERT_TRUE(b.Put("property", "p", Json{{"name", "Elm"}}).has_value());
    int n = 0;
    for (const auto& [date, source] : c.entries) {
      // An entry of that source, as the bank module writes an opening balance.
      ledger::Entry e = ledger::testing::entry("e" + std::to_string(++n), date,
                                               {ledger::testing::dr(b.book().AccountByCode("1000")->id, 100),
                                                ledger::testing::cr(b.book().AccountByCode("4100")->id, 100)});
      e.source = source;
      b.Apply("entry.posted", Json(e));
    }
    ASSERT_TRUE(b.Put("fixedasset", "bld",
                      Json{{"property", "p"}, {"name", "House"}, {"cat", "residential_27_5"}, {"placed", "2019-05-10"},
                           {"cost", "240000"}, {"prior", c.prior}})
                    .has_value());
    auto r = b.Calc("form4562", std::to_string(c.year));
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_NEAR((*r)["assets"][0]["prior_depreciation"].get<double>(), c.want, 0.001) << c.name;
  }
}

// A property sold disposes of its assets that have no date of their own:
// the building and the roof stop at the sale by the mid-month rule; a
// roof replaced before keeps its own date and goes nowhere with the sale.
// Part III of the year places the roof of 2024 on line 19h.
TEST(Form4562, ThePropertysSaleDisposesItsAssets) {
  TestBook b("personal");
  ASSERT_TRUE(b.Put("property", "p", Json{{"name", "Elm"}, {"sold", "2026-08-20"}}).has_value());
  auto put = [&](const char* id, const char* cat, const char* placed, const char* cost, const char* disposed = "") {
    ASSERT_TRUE(b.Put("fixedasset", id,
                      Json{{"property", "p"}, {"name", id}, {"cat", cat}, {"placed", placed}, {"cost", cost},
                           {"disposed", disposed}})
                    .has_value());
  };
  put("building", "residential_27_5", "2019-05-10", "240000");
  put("roof", "improvement_27_5", "2024-10-05", "18000");
  put("old_roof", "improvement_27_5", "2019-05-10", "11000", "2024-10-04");
  struct Want {
    int year;
    std::string id;
    double current;
    std::string sold;
  };
  const std::vector<Want> wants = {
      {2025, "building", 8727.27, "2026-08-20"}, {2026, "building", 5454.55, "2026-08-20"},
      {2027, "building", 0, "2026-08-20"},       {2026, "roof", 409.09, "2026-08-20"},
      {2024, "old_roof", 11000 / 27.5 * 9.5 / 12, ""},  // its own disposal in October
      {2026, "old_roof", 0, ""},
  };
  for (const auto& w : wants) {
    auto r = b.Calc("form4562", std::to_string(w.year));
    ASSERT_TRUE(r.has_value());
    const Json* row = nullptr;
    for (const auto& a : (*r)["assets"])
      if (a["id"] == w.id) row = &a;
    ASSERT_NE(row, nullptr) << w.id;
    EXPECT_NEAR((*row)["current"].get<double>(), base::round_cents(w.current), 0.001) << w.id << " " << w.year;
    EXPECT_EQ(row->value("property_sold", ""), w.sold) << w.id << " " << w.year;
    EXPECT_EQ((*row)["disposed"], w.id == "old_roof" ? "2024-10-04" : "") << "the record keeps what was typed";
  }
  // The 2026 rows carry nothing to later years.
  auto y2026 = b.Calc("form4562", "2026");
  ASSERT_TRUE(y2026.has_value());
  for (const auto& a : (*y2026)["assets"]) EXPECT_EQ(a["remaining"], 0) << a["id"];
  // Form 4797 line 22 of the sale: the building's and the roof's
  // depreciation through it, not the old roof's.
  const Property elm = *ledger::RecAll<Property>(b.book(), "property").begin();
  const std::vector<AssetRow> rows = AssetRows(b.book(), 2026);
  EXPECT_EQ(DepreciationThroughSale(rows, elm), 2 * 545455 + 6 * 872727 + 13636 + 65455 + 40909);

  auto y2024 = b.Calc("form4562", "2024");
  ASSERT_TRUE(y2024.has_value());
  ASSERT_EQ((*y2024)["part3"].size(), 1u) << (*y2024)["part3"].dump();
  const Json& roof = (*y2024)["part3"][0];
  EXPECT_EQ(roof["line"], "19h");
  EXPECT_EQ(roof["month"], "10/2024");
  EXPECT_EQ(roof["basis"], 18000);
  EXPECT_EQ(roof["life"], 27.5);
  EXPECT_NEAR(roof["current"].get<double>(), 136.36, 0.001);
  EXPECT_NEAR((*y2024)["line17"].get<double>(), 8727.27 + 11000 / 27.5 * 9.5 / 12, 0.01);
}

}  // namespace
}  // namespace qv::assets
