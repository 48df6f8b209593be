#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "internal/modules/assets/hooks.h"
#include "internal/modules/assets/test_books.h"

namespace qv::assets {
namespace {

using base::Json;
using testing::KeyOf;
using testing::Reg;
using testing::TestBook;

std::string Enc(const Json& j) { return base::json::encode(j).value(); }

Json Trip(std::string date, std::string purpose, double miles, std::string vehicle = "",
          const Json& extra = Json::object()) {
  Json t{{"date", date}, {"purpose", purpose}, {"miles", miles}, {"vehicle", vehicle}};
  for (const auto& [k, v] : extra.items()) t[k] = v;
  return t;
}

// Adds trips under the ids t1, t2, ... after those already there.
void AddTrips(TestBook& b, const std::vector<Json>& trips) {
  for (const auto& t : trips) {
    const std::string id = "t" + std::to_string(b.book().RecIDs("trip").size() + 1);
    auto r = b.Put("trip", id, t);
    ASSERT_TRUE(r.has_value()) << t.dump() << ": " << r.error().message();
  }
}

const Json* RowOf(const Json& sum, std::string_view vehicle, std::string_view purpose) {
  for (const auto& r : sum["rows"])
    if (r["vehicle"] == vehicle && r["purpose"] == purpose) return &r;
  return nullptr;
}

TEST(AssetsRegistry, ServesLoansMileageAndCharityToTheirBookTypes) {
  struct Row {
    std::string name;
    char what;  // k kind, c calculation, a action
    bool nonprofit;
  };
  const std::vector<Row> rows = {
      {"loan", 'k', true},       {"loans", 'c', true},  {"loan_schedule", 'c', true}, {"loan_pay", 'a', true},
      {"vehicle", 'k', true},    {"trip", 'k', true},   {"mileage", 'c', true},       {"mile_post", 'a', false},
      {"charityorg", 'k', true}, {"creimb", 'k', true}, {"charity_drive", 'c', true},
  };
  for (const auto& row : rows) {
    for (std::string type : {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"}) {
      bool want = type == "nonprofit" ? row.nonprofit : true;
      bool got = row.what == 'k'   ? Reg().GetKind(row.name, type) != nullptr
                 : row.what == 'c' ? Reg().GetCalc(row.name, type) != nullptr
                                   : Reg().GetAction(row.name, type) != nullptr;
      EXPECT_EQ(got, want) << row.name << " on " << type;
    }
  }
}

TEST(VehicleRecord, RefusesWhatTheRulesRefuse) {
  struct Row {
    std::string name, body, key;
  };
  const std::vector<Row> rows = {
      {"not JSON", "[", "err.bad_request"},
      {"unknown member", R"({"name":"Car","vin":"x"})", "err.bad_request"},
      {"no name", R"({"name":" "})", "err.name_required"},
      {"unknown method", R"({"name":"Car","method":"lease"})", "err.bad_request"},
      {"bad placed date", R"({"name":"Car","placed":"2025-13-01"})", "err.bad_date"},
      {"odometer not a map", R"({"name":"Car","odo":[1,2]})", "err.bad_request"},
      {"end before start", R"({"name":"Car","odo":{"2025":[2000,1000]}})", "err.odometer"},
      {"a negative reading", R"({"name":"Car","odo":{"2025":[-1,1000]}})", "err.odometer"},
      {"one reading", R"({"name":"Car","odo":{"2025":[1000]}})", "err.odometer"},
      {"three readings", R"({"name":"Car","odo":{"2025":[1,2,3]}})", "err.odometer"},
      {"readings as text", R"({"name":"Car","odo":{"2025":["1","2"]}})", "err.odometer"},
      {"a null reading", R"({"name":"Car","odo":{"2025":[null,2]}})", "err.odometer"},
      {"a null year", R"({"name":"Car","odo":{"2025":null}})", "err.odometer"},
      {"a year with a sign", R"({"name":"Car","odo":{"+202":[1,2]}})", "err.odometer"},
      {"a five-digit year", R"({"name":"Car","odo":{"02025":[1,2]}})", "err.odometer"},
      {"1989", R"({"name":"Car","odo":{"1989":[1,2]}})", "err.odometer"},
      {"2101", R"({"name":"Car","odo":{"2101":[1,2]}})", "err.odometer"},
      {"1990 and 2100", R"({"name":"Car","odo":{"1990":[1,2],"2100":[0,0]}})", ""},
      {"no end yet", R"({"name":"Car","odo":{"2025":[5000,0]}})", ""},
      {"start equal to end", R"({"name":"Car","odo":{"2025":[1000,1000]}})", ""},
  };
  for (const auto& row : rows) {
    TestBook b;
    EXPECT_EQ(KeyOf(b.PutRaw("vehicle", "v1", row.body)), row.key) << row.name;
  }
}

TEST(VehicleRecord, StoresTheCleanedRecordAndCannotGoWhileATripNamesIt) {
  TestBook b;
  auto v =
      b.PutRaw("vehicle", "v1", R"({"name":" Car\n","placed":"2024-05-01","active":true,"odo":{"2025":[100,250.5]}})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(Enc(*v), R"({"id":"v1","name":"Car","placed":"2024-05-01","method":"standard","active":true,)"
                     R"("odo":{"2025":[100,250.5]}})");

  AddTrips(b, {Trip("2025-03-01", "business", 10, "v1")});
  EXPECT_EQ(KeyOf(b.Del("vehicle", "v1")), "err.in_use");
  ASSERT_NE(b.book().RecRaw("vehicle", "v1"), nullptr);
  ASSERT_TRUE(b.Del("trip", "t1").has_value());
  EXPECT_EQ(KeyOf(b.Del("vehicle", "v1")), "");
}

TEST(TripRecord, RefusesWhatTheRulesRefuse) {
  struct Row {
    std::string name;
    Json trip;
    std::string key;
  };
  const std::vector<Row> rows = {
      {"unknown purpose", Trip("2025-03-01", "x", 10), "err.trip_purpose"},
      {"no purpose", Trip("2025-03-01", "", 10), "err.trip_purpose"},
      {"no date", Trip("", "business", 10), "err.bad_date"},
      {"a date that does not exist", Trip("2025-02-29", "business", 10), "err.bad_date"},
      {"0 miles", Trip("2025-03-01", "business", 0), "err.trip_miles"},
      {"negative miles", Trip("2025-03-01", "business", -3), "err.trip_miles"},
      {"5000.1 miles", Trip("2025-03-01", "business", 5000.1), "err.trip_miles"},
      {"negative gas", Trip("2025-03-01", "business", 10, "", {{"gas", "-0.01"}}), "err.trip_miles"},
      {"negative parking", Trip("2025-03-01", "business", 10, "", {{"parking", "-1"}}), "err.trip_miles"},
      {"a vehicle that is not there", Trip("2025-03-01", "business", 10, "gone"), "err.not_found"},
      {"a rental trip without property", Trip("2025-03-01", "rental", 10), "err.trip_property"},
      {"a rental trip to a property that is not there", Trip("2025-03-01", "rental", 10, "", {{"property", "gone"}}),
       "err.trip_property"},
      {"a charity that is not there", Trip("2025-03-01", "charity", 10, "", {{"org", "gone"}}), "err.not_found"},
      {"unknown member", Trip("2025-03-01", "business", 10, "", {{"km", 3}}), "err.bad_request"},
  };
  for (const auto& row : rows) {
    TestBook b;
    EXPECT_EQ(KeyOf(b.Put("trip", "t1", row.trip)), row.key) << row.name;
    EXPECT_EQ(b.book().RecRaw("trip", "t1"), nullptr) << row.name;
  }
}

TEST(TripRecord, KeepsThePropertyAndCharityOnlyWhereThePurposeTakesThem) {
  TestBook b;
  ASSERT_TRUE(b.PutRaw("property", "P", R"({"name":"Elm St"})").has_value());
  ASSERT_TRUE(b.PutRaw("charityorg", "C", R"({"name":"Food bank"})").has_value());
  struct Row {
    std::string name;
    Json trip;
    std::string property, org;
    double miles;
  };
  const std::vector<Row> rows = {
      {"business with a property", Trip("2025-03-01", "business", 10, "", {{"property", "P"}, {"org", "C"}}), "", "",
       10},
      {"rental", Trip("2025-03-01", "rental", 12.345, "", {{"property", "P"}, {"org", "C"}}), "P", "", 12.3},
      {"charity", Trip("2025-03-01", "charity", 0.05, "", {{"property", "P"}, {"org", "C"}}), "", "C", 0.1},
      {"charity without one", Trip("2025-03-01", "charity", 5000), "", "", 5000},
  };
  for (const auto& row : rows) {
    auto t = b.Put("trip", "t", row.trip);
    ASSERT_TRUE(t.has_value()) << row.name << ": " << t.error().message();
    EXPECT_EQ((*t)["property"], row.property) << row.name;
    EXPECT_EQ((*t)["org"], row.org) << row.name;
    EXPECT_EQ((*t)["miles"], row.miles) << row.name;
  }
  auto full = b.Put("trip", "t", Trip("2025-03-01", "business", 7, "", {{"from", " Home\t"}, {"gas", "$1,000"}}));
  EXPECT_EQ(Enc(*full), R"({"id":"t","date":"2025-03-01","vehicle":"","purpose":"business","property":"","org":"",)"
                        R"("from":"Home","to":"","miles":7,"round_trip":false,"gas":"1000.00","tolls":"0.00",)"
                        R"("parking":"0.00","note":""})");
}

TEST(RateFor, ValuesEachPurposeAtTheRateOfItsDate) {
  struct Row {
    std::string purpose, date;
    double want;
  };
  const std::vector<Row> rows = {
      {"business", "2025-05-01", 70},  {"rental", "2025-05-01", 70},     {"medical", "2025-05-01", 21},
      {"charity", "2025-05-01", 14},   {"commute", "2025-05-01", 0},     {"personal", "2025-05-01", 0},
      {"boat", "2025-05-01", 0},       {"business", "2026-06-30", 72.5}, {"business", "2026-07-01", 76},
      {"medical", "2026-07-01", 23.5}, {"business", "2030-03-01", 76},
      // Each earlier year at its own rate; none before the tables' first year.
      {"business", "2024-05-01", 67},  {"medical", "2024-05-01", 21},   {"business", "2023-12-31", 65.5},
      {"medical", "2023-01-01", 22},   {"business", "2022-06-30", 58.5}, {"medical", "2022-06-30", 18},
      {"business", "2022-07-01", 62.5}, {"medical", "2022-07-01", 22},  {"charity", "2022-01-01", 14},
      {"business", "2021-12-31", 0},   {"charity", "2020-03-01", 0},     {"business", "2020-03-01", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(rateFor(row.purpose, row.date), row.want) << row.purpose << " " << row.date;
  ASSERT_EQ(tripPurposes().size(), 6u);
  EXPECT_EQ(tripPurposes()[4].label.en, "Commuting (not deductible)");
}

// ---- the year's summary ----------------------------------------------------------------

class Mileage : public ::testing::Test {
 protected:
  // A car with 2025 readings, a van kept on actual expenses, a rental
  // property, and a year of trips of every kind.
  void SetUp() override {
    ASSERT_TRUE(b.PutRaw("vehicle", "v1", R"({"name":"Car","odo":{"2025":[10000,22000]}})").has_value());
    ASSERT_TRUE(b.PutRaw("vehicle", "v2", R"({"name":"Van","method":"actual"})").has_value());
    ASSERT_TRUE(b.PutRaw("property", "P", R"({"name":"Elm St"})").has_value());
    AddTrips(b, {
                    Trip("2025-03-01", "business", 12.5, "v1", {{"round_trip", true}}),
                    Trip("2025-08-01", "business", 75, "v1"),
                    Trip("2025-09-01", "rental", 10, "v1", {{"property", "P"}}),
                    Trip("2025-04-01", "commute", 20, "v1"),
                    Trip("2025-04-02", "personal", 5, "v1"),
                    Trip("2025-05-01", "medical", 100),
                    Trip("2025-06-01", "charity", 50),
                    Trip("2025-07-01", "business", 40, "v2"),
                    Trip("2024-12-31", "business", 999, "v1"),
                });
  }
  Json Sum(std::string year = "2025") {
    auto r = b.Calc("mileage", year);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Json());
  }
  TestBook b{"sole_prop"};
};

TEST_F(Mileage, AddsUpRowsPerVehiclePurposeAndProperty) {
  const Json s = Sum();
  std::vector<std::string> order;
  for (const auto& r : s["rows"])
    order.push_back(r["vehicle"].get<std::string>() + "/" + r["purpose"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"/charity", "/medical", "v1/business", "v1/commute", "v1/personal",
                                             "v1/rental", "v2/business"}));
  const Json& business = *RowOf(s, "v1", "business");
  EXPECT_EQ(Enc(business), R"({"vehicle":"v1","vehicle_name":"Car","purpose":"business",)"
                           R"("label":{"zh":"营业","en":"Business"},"property":"","miles":100,"miles_h2":75,)"
                           R"("deduction":70,"actual_method":false,"parking_tolls":0})");
  EXPECT_EQ((*RowOf(s, "v1", "rental"))["property"], "P");
  EXPECT_EQ((*RowOf(s, "v1", "commute"))["deduction"], 0);
  EXPECT_EQ((*RowOf(s, "v2", "business"))["deduction"], 28) << "shown for the actual method";
  EXPECT_EQ((*RowOf(s, "v2", "business"))["miles_h2"], 40) << "1 July is in the second half";
  EXPECT_EQ((*RowOf(s, "", "medical"))["vehicle_name"], "");

  EXPECT_EQ(Enc(s["deductions"]), R"({"business":70,"charity":7,"medical":21,"rental":7})");
  EXPECT_EQ(s["trip_count"], 8);
  EXPECT_EQ(s["posted_entry"], "");
  EXPECT_EQ(Enc(s["rates"]), R"([{"from":"2025-01-01","business":70,"medical":21,"charity":14}])");
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"year", "rates", "rows", "vehicles", "deductions", "trip_count", "warnings",
                                            "posted_entry", "note", "rates_year"}));
  EXPECT_EQ(s["rates_year"], 2025);
}

TEST_F(Mileage, VehiclesTakeTheirMilesAndReadingsAndWarnWhatIsMissing) {
  const Json s = Sum();
  ASSERT_EQ(s["vehicles"].size(), 2u);
  EXPECT_EQ(Enc(s["vehicles"][0]),
            R"({"id":"v1","name":"Car","method":"standard","total_miles":12000,"business_miles":110,)"
            R"("commuting_miles":20,"other_personal_miles":11870,"business_pct":0.9,"placed":"","odo_start":10000,)"
            R"("odo_end":22000,"trips":4})");
  EXPECT_EQ(Enc(s["vehicles"][1]),
            R"({"id":"v2","name":"Van","method":"actual","total_miles":null,"business_miles":40,)"
            R"("commuting_miles":0,"other_personal_miles":null,"business_pct":null,"placed":"","odo_start":0,)"
            R"("odo_end":0,"trips":1})");
  std::vector<std::string> en;
  for (const auto& w : s["warnings"]) en.push_back(w["en"]);
  EXPECT_EQ(en, (std::vector<std::string>{
                    "“Van”: enter 2025 start / end odometer readings (the return asks for total miles)",
                    "“Van” uses actual expenses: mileage only sets the business %; deduct fuel, insurance, repairs "
                    "and depreciation × business %",
                    "Some trips have no vehicle"}));
}

TEST(MileageSummary, CountsTripsRatesAndReadingsAtTheirEdges) {
  // Ten business trips of one car to one place: one row.
  TestBook ten;
  ASSERT_TRUE(ten.PutRaw("vehicle", "v", R"({"name":"Car","odo":{"2025":[1000,1000]}})").has_value());
  for (int i = 0; i < 10; ++i) AddTrips(ten, {Trip("2025-02-1" + std::to_string(i), "business", 10.1, "v")});
  const MileSum s = MileageSummary(ten.book(), 2025);
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(s.rows[0].miles, 101);
  EXPECT_EQ(s.vehicles[0].trips, 1);
  EXPECT_EQ(s.vehicles[0].business_miles, 101);
  EXPECT_FALSE(s.vehicles[0].total_miles) << "start equal to end is no reading";
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.warnings[0].zh, "「Car」请填 2025 年初 / 年底里程表读数（报税要填全年总里程）");

  // A year with a new rate from 1 July.
  TestBook split;
  AddTrips(split, {Trip("2026-06-30", "business", 100, ""), Trip("2026-07-01", "business", 100, "")});
  const MileSum y2026 = MileageSummary(split.book(), 2026);
  ASSERT_EQ(y2026.rows.size(), 1u);
  EXPECT_EQ(y2026.rows[0].miles_h2, 100);
  EXPECT_EQ(y2026.rows[0].deduction, 148.5);
  ASSERT_EQ(y2026.rates.size(), 2u);
  EXPECT_EQ(y2026.rates[0].from, "2026-01-01");
  EXPECT_EQ(y2026.rates[1].from, "2026-07-01");
  EXPECT_EQ(y2026.rates[1].business, 76);

  // Past the tables: the last year's rates.
  TestBook later;
  AddTrips(later, {Trip("2030-03-01", "business", 100, "")});
  const MileSum y2030 = MileageSummary(later.book(), 2030);
  EXPECT_EQ(y2030.deductions.at("business"), 76);
  ASSERT_EQ(y2030.rates.size(), 1u);
  EXPECT_EQ(y2030.rates[0].from, "2026-07-01");

  // An empty year: lists empty, never null, and the four deductions.
  TestBook empty;
  auto r = empty.Calc("mileage", "");
  EXPECT_EQ(Enc(Json{{"rows", (*r)["rows"]},
                     {"vehicles", (*r)["vehicles"]},
                     {"warnings", (*r)["warnings"]},
                     {"deductions", (*r)["deductions"]},
                     {"year", (*r)["year"]}}),
            R"({"rows":[],"vehicles":[],"warnings":[],"deductions":{"business":0,"charity":0,"medical":0,"rental":0},)"
            R"("year":2025})");
}

TEST(MileageSummary, SumsOfTenthsReadAsEntered) {
  TestBook b;
  ASSERT_TRUE(b.PutRaw("vehicle", "v", R"({"name":"Car"})").has_value());
  ASSERT_TRUE(b.PutRaw("property", "P", R"({"name":"Elm St"})").has_value());
  AddTrips(b, {Trip("2025-02-03", "rental", 0.1, "v", {{"property", "P"}}), Trip("2025-02-03", "business", 0.2, "v")});
  auto r = b.Calc("mileage", "2025");
  EXPECT_EQ(Enc((*r)["vehicles"][0]["business_miles"]), "0.3");
}

TEST(MileageSummary, WithoutAYearTheUsersCalendarYearIsMeant) {
  // 03:00 UTC on New Year's Day is still New Year's Eve five hours west.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "EST5", 1);
  tzset();
  TestBook b;
  const modules::Ctx c{b.book(), {}, base::Time::parse_rfc3339("2026-01-01T03:00:00Z").value(), nullptr};
  for (const char* name : {"mileage", "loans"}) {
    auto r = Reg().GetCalc(name, "personal")->run(c, {});
    ASSERT_TRUE(r.has_value()) << name;
    EXPECT_EQ((*r)["year"], 2025) << name;
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(MileageSummary, EachYearAtItsOwnRatesOrSaysWhoseItUses) {
  struct Row {
    std::string name;
    std::vector<std::string> dates;  // one business trip on each
    double miles;
    int year;
    double business;
    int rates_year;
    std::string rates;    // the "from" dates of the rates shown
    std::string warning;  // the first warning's English text, or empty
  };
  const std::vector<Row> rows = {
      {"2024 at 67 cents, not 2025's 70", {"2024-03-01"}, 211, 2024, 141.37, 2024, "2024-01-01", ""},
      {"2023 at 65.5 cents", {"2023-03-01"}, 100, 2023, 65.5, 2023, "2023-01-01", ""},
      {"2022's two rates by date", {"2022-06-30", "2022-07-01"}, 100, 2022, 121, 2022, "2022-01-01 2022-07-01", ""},
      {"a year after the tables carries the latest rate over, naming both years",
       {"2027-03-01"}, 1000, 2027, 760, 2026, "2026-07-01",
       "The IRS standard mileage rates for 2027 are not built in yet: 2026's rates are carried over; check them "
       "against 2027's published rates before filing"},
      {"a year before the tables is not valued at another year's rate", {"2021-03-01"}, 100, 2021, 0, 0, "",
       "The built-in IRS standard mileage rates start in 2022: 2021 trips have no rate and are not valued"},
  };
  for (const auto& r : rows) {
    TestBook b("sole_prop");
    ASSERT_TRUE(b.PutRaw("vehicle", "v1", R"({"name":"Car","odo":{"2021":[1,5000],"2022":[1,5000],)"
                                           R"("2023":[1,5000],"2024":[1,5000],"2027":[1,5000]}})")
                    .has_value());
    // Stored as a trip written before the rule was there would be.
    for (size_t i = 0; i < r.dates.size(); ++i) {
      const std::string id = "t" + std::to_string(i);
      Json trip = Trip(r.dates[i], "business", r.miles, "v1");
      trip["id"] = id;
      b.Apply("rec.put", Json(ledger::RecPut{"trip", id, trip}));
    }
    const Json s = *b.Calc("mileage", std::to_string(r.year));
    EXPECT_EQ(s["deductions"]["business"], r.business) << r.name;
    EXPECT_EQ(s["rates_year"], r.rates_year) << r.name;
    std::string froms;
    for (const auto& rate : s["rates"]) froms += (froms.empty() ? "" : " ") + rate["from"].get<std::string>();
    EXPECT_EQ(froms, r.rates) << r.name;
    if (r.warning.empty()) {
      EXPECT_EQ(s["warnings"], Json::array()) << r.name;
    } else {
      ASSERT_FALSE(s["warnings"].empty()) << r.name;
      EXPECT_EQ(s["warnings"][0]["en"], r.warning) << r.name;
      EXPECT_NE(s["warnings"][0]["zh"].get<std::string>().find(std::to_string(r.year)), std::string::npos) << r.name;
    }
    // Schedule C's mileage line takes the same figure and the same word.
    const modules::Ctx ctx = b.Ctx();
    const auto extras = ScheduleCExtras(ctx, b.book(), r.year);
    EXPECT_EQ(extras.contains("C:9") ? extras.at("C:9") : 0.0, r.business) << r.name;
    const auto notes = ScheduleCNotes(ctx, b.book(), r.year);
    EXPECT_EQ(notes.contains("C:9") ? notes.at("C:9").en : "", r.warning) << r.name;
  }
}

TEST(TripRecord, ADeductibleTripBeforeTheRateTablesIsRefused) {
  TestBook b("sole_prop");
  struct Row {
    std::string date, purpose, key;
  };
  const std::vector<Row> rows = {
      {"2021-12-31", "business", "err.mileage_no_rates"}, {"2019-05-01", "medical", "err.mileage_no_rates"},
      {"2021-06-01", "charity", "err.mileage_no_rates"},  {"2021-06-01", "commute", ""},
      {"2022-01-01", "business", ""},                     {"2027-01-01", "business", ""},
  };
  for (const auto& r : rows) {
    auto got = b.Put("trip", "t", Trip(r.date, r.purpose, 10));
    EXPECT_EQ(KeyOf(got), r.key) << r.date << " " << r.purpose;
    if (!r.key.empty()) {
      EXPECT_EQ(got.error().find_validation()->args(), Json::array({std::stoi(r.date.substr(0, 4)), 2022}));
    }
  }
}

// ---- posting -----------------------------------------------------------------------------

class MilePosting : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shop.PutRaw("vehicle", "v1", R"({"name":"Car"})").has_value());
    ASSERT_TRUE(shop.PutRaw("vehicle", "v2", R"({"name":"Van","method":"actual"})").has_value());
    ASSERT_TRUE(shop.PutRaw("property", "P", R"({"name":"Elm St"})").has_value());
    AddTrips(shop, {Trip("2025-03-01", "business", 12.5, "v1", {{"round_trip", true}}),
                    Trip("2025-09-01", "rental", 10, "v1", {{"property", "P"}}),
                    Trip("2025-09-02", "business", 100, "v2"), Trip("2025-05-01", "medical", 100, "v1")});
  }
  std::string Body(int year = 2025) { return Enc(Json{{"year", year}, {"account", "id3100"}}); }
  TestBook shop{"sole_prop"};
};

TEST_F(MilePosting, PostsBusinessAndRentalRowsOnceAYear) {
  EXPECT_EQ(KeyOf(shop.Act("mile_post", Body())), "err.rentals_setup") << "8102 comes with the rental chart";
  shop.AddRentalChart();
  auto r = shop.Act("mile_post", Body());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const std::string id = (*r)["entry"];
  EXPECT_EQ(Enc(*r), R"({"entry":")" + id + R"(","total":24.5})");
  ASSERT_EQ(shop.LastOps().size(), 2u);
  EXPECT_EQ(shop.LastOps()[0].type, "entry.posted");
  EXPECT_EQ(shop.LastOps()[1].data["id"], "mile-2025");

  const ledger::Entry* e = shop.book().FindEntry(id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->date, "2025-12-31");
  EXPECT_EQ(e->memo, "2025 standard mileage / 标准里程");
  EXPECT_EQ(e->source, "auto");
  ASSERT_EQ(e->lines.size(), 3u) << "the actual-method van and medical miles are not posted";
  EXPECT_EQ(shop.book().Account(e->lines[0].account)->code, "6010");
  EXPECT_EQ(e->lines[0].debit, 1750);
  EXPECT_EQ(e->lines[0].memo, "25 mi Car");
  EXPECT_EQ(e->lines[0].class_, "");
  EXPECT_EQ(shop.book().Account(e->lines[1].account)->code, "8102");
  EXPECT_EQ(e->lines[1].debit, 700);
  EXPECT_EQ(e->lines[1].memo, "10 mi Car");
  EXPECT_EQ(e->lines[1].class_, "P");
  EXPECT_EQ(e->lines[2].account, "id3100");
  EXPECT_EQ(e->lines[2].credit, 2450);
  EXPECT_EQ((*shop.Calc("mileage", "2025"))["posted_entry"], id);

  EXPECT_EQ(KeyOf(shop.Act("mile_post", Body())), "err.already_posted");

  shop.DeleteEntry(id);
  EXPECT_EQ((*shop.Calc("mileage", "2025"))["posted_entry"], "");
  auto again = shop.Act("mile_post", Body());
  ASSERT_TRUE(again.has_value());
  EXPECT_NE((*again)["entry"], id);
  EXPECT_EQ(postedEntry(shop.book(), "mile", 2025), (*again)["entry"].get<std::string>());
  EXPECT_FALSE(isPosted(shop.book(), "dep", 2025));
}

TEST_F(MilePosting, RefusesBadBodiesEmptyYearsAndClosedYears) {
  shop.AddRentalChart();
  for (const char* body : {R"({"year":"2025","account":"id3100"})", R"({"year":2025,"account":"id3100","x":1})",
                           R"({"year":1900,"account":"id3100"})", "nope"})
    EXPECT_EQ(KeyOf(shop.Act("mile_post", body)), "err.bad_request") << body;
  EXPECT_EQ(KeyOf(shop.Act("mile_post", Body(2024))), "err.nothing_to_post");
  // A year before the rate tables is not posted at another year's rate.
  Json old_trip = Trip("2021-03-01", "business", 100, "v1");
  old_trip["id"] = "old";
  shop.Apply("rec.put", Json(ledger::RecPut{"trip", "old", old_trip}));
  auto old = shop.Act("mile_post", Body(2021));
  EXPECT_EQ(KeyOf(old), "err.mileage_no_rates");
  EXPECT_EQ(old.error().find_validation()->args(), Json::array({2021, 2022}));
  EXPECT_EQ(KeyOf(shop.Act("mile_post", R"({"year":2025,"account":"gone"})")), "err.unknown_account");
  shop.Apply("year.closed", Json{{"year", 2025}});
  EXPECT_EQ(KeyOf(shop.Act("mile_post", Body())), "err.year_closed");
  EXPECT_FALSE(isPosted(shop.book(), "mile", 2025));
  EXPECT_EQ(shop.book().RecRaw("posted", "mile-2025"), nullptr);
}

TEST(MilePostBooks, HouseholdsPostRentalMilesOnlyAndOtherCountriesNothing) {
  TestBook home;
  home.AddRentalChart();
  AddTrips(home, {Trip("2025-03-01", "business", 100, "")});
  const std::string body = R"({"year":2025,"account":"id3000"})";
  EXPECT_EQ(KeyOf(home.Act("mile_post", body)), "err.nothing_to_post") << "a household has no business miles";
  ASSERT_TRUE(home.PutRaw("property", "P", R"({"name":"Elm St"})").has_value());
  AddTrips(home, {Trip("2025-04-01", "rental", 10, "", {{"property", "P"}})});
  auto r = home.Act("mile_post", body);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ((*r)["total"], 7);
  const ledger::Entry* e = home.book().FindEntry((*r)["entry"].get<std::string>());
  ASSERT_EQ(e->lines.size(), 2u);
  EXPECT_EQ(e->lines[0].memo, "10 mi") << "a trip without vehicle; the entry check trims";

  // 6010 is salaries in the Taiwanese chart.
  TestBook tw("sole_prop", "TW");
  AddTrips(tw, {Trip("2025-03-01", "business", 100, "")});
  EXPECT_EQ(KeyOf(tw.Act("mile_post", R"({"year":2025,"account":"id3100"})")), "err.bad_request");
  EXPECT_TRUE(tw.book().entries().empty());
}

}  // namespace
}  // namespace qv::assets
