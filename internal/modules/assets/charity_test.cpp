/*
 * Checks charity and reimbursement records, the charity_drive reply and the yearly charity
 * deduction. Records go in through the test book's Put calls, so validation decides what is
 * stored, and the results are then read back through the registered calculation or a direct call
 * to CharityDeductible. The driving cases share one set of trips, and each adds its own
 * reimbursements, so the expected totals depend on the order of steps inside a case. The figures
 * can be worked by hand at 14 cents a mile.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/assets/test_books.h"

namespace qv::assets {
namespace {

using base::Json;
using testing::KeyOf;
using testing::Reg;
using testing::TestBook;

// Comparing encoded text checks the order of members and the format of amounts, not just the
// values.
std::string Enc(const Json& j) { return base::json::encode(j).value(); }

// Runs the calculation through the registry, so the query's defaults and date checks are covered
// too; calling CharityDrive directly would skip them.
base::Result<Json> Drive(const TestBook& b, modules::Query q) {
  return Reg().GetCalc("charity_drive", b.book().info().type)->run(b.Ctx(), q);
}

// A charity trip in 2025 with gas, tolls and parking.
Json Drove(std::string id, std::string org, std::string date, double miles, bool round_trip, std::string gas,
           std::string tolls, std::string parking) {
  // The id is also stored as the note. Miles are one way: with round_trip set, 20 miles count as
  // 40.
  return Json{{"date", date},   {"purpose", "charity"},     {"org", org},
              {"miles", miles}, {"round_trip", round_trip}, {"gas", gas},
              {"tolls", tolls}, {"parking", parking},       {"note", id}};
}

// Members of extra are written last, so they add to or replace the three basic ones.
Json Paid(std::string org, std::string date, std::string amount, const Json& extra = Json::object()) {
  Json r{{"org", org}, {"date", date}, {"amount", amount}};
  for (const auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

TEST(CharityRecords, RefuseWhatTheRulesRefuse) {
  struct Row {
    std::string name, kind;
    Json body;
    std::string key;
  };
  // Each body has one flaw. The charity and the amount are checked before the dates, so the date
  // rows need a valid charity and a positive amount to get as far as err.bad_date.
  const std::vector<Row> rows = {
      {"charity without a name", "charityorg", {{"name", " "}}, "err.name_required"},
      {"charity with an unknown member", "charityorg", {{"name", "A"}, {"web", "x"}}, "err.bad_request"},
      {"reimbursement of a missing charity", "creimb", Paid("gone", "2025-03-01", "10"), "err.bad_request"},
      {"reimbursement without a charity", "creimb", Paid("", "2025-03-01", "10"), "err.bad_request"},
      {"reimbursement of nothing", "creimb", Paid("C", "2025-03-01", "0"), "err.bad_request"},
      {"negative reimbursement", "creimb", Paid("C", "2025-03-01", "-5"), "err.bad_request"},
      {"no date received", "creimb", Paid("C", "", "10"), "err.bad_date"},
      {"a period end that does not exist", "creimb", Paid("C", "2025-03-01", "10", {{"to", "2025-02-30"}}),
       "err.bad_date"},
      {"a period start that does not read", "creimb", Paid("C", "2025-03-01", "10", {{"from", "March"}}),
       "err.bad_date"},
  };
  for (const auto& row : rows) {
    TestBook b;
    // Charity C has to be on record first, or the rows naming it would be refused for a missing
    // charity instead of their own flaw.
    ASSERT_TRUE(b.PutRaw("charityorg", "C", R"({"name":"Food bank"})").has_value());
    EXPECT_EQ(KeyOf(b.Put(row.kind, "x", row.body)), row.key) << row.name;
    EXPECT_EQ(b.book().RecRaw(row.kind, "x"), nullptr) << row.name;
  }

  TestBook b;
  // Text is trimmed and cut: the ein keeps 12 characters, so "12-3456789 extra" becomes
  // "12-3456789 e".
  auto c = b.PutRaw("charityorg", "C", R"({"name":" Food bank ","ein":"12-3456789 extra","contact":"Ann"})");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(Enc(*c), R"({"id":"C","name":"Food bank","ein":"12-3456789 e","contact":"Ann","note":""})");
  auto r = b.Put("creimb", "r1", Paid("C", "2025-03-01", "12.5", {{"from", "2025-01-01"}, {"note", "Q1\n"}}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Enc(*r), R"({"id":"r1","org":"C","date":"2025-03-01","amount":"12.50","from":"2025-01-01","to":"",)"
                     R"("note":"Q1"})");
}

class CharityDriving : public ::testing::Test {
 protected:
  // Charities A and B; a 20-mile round trip for A with $3 parking and $2
  // tolls; two trips for B; one charity trip without a charity.
  void SetUp() override {
    ASSERT_TRUE(b.PutRaw("charityorg", "A", R"({"name":"Food bank"})").has_value());
    ASSERT_TRUE(b.PutRaw("charityorg", "B", R"({"name":"Shelter"})").has_value());
    // A's later trip is listed before its earlier one, b1 falls one day before 2025, and the
    // business trip must stay out of every charity figure.
    const std::vector<std::pair<std::string, Json>> trips = {
        {"a2", Drove("a2", "A", "2025-05-01", 20, true, "6", "2", "3")},
        {"b2", Drove("b2", "B", "2025-04-01", 30, false, "4", "0", "0")},
        {"a1", Drove("a1", "A", "2025-02-01", 10, false, "1.5", "0", "0")},
        {"b1", Drove("b1", "B", "2024-12-31", 70, false, "0", "0", "0")},
        {"none", Drove("none", "", "2025-03-01", 50, false, "0", "0", "0")},
        {"work", Json{{"date", "2025-03-01"}, {"purpose", "business"}, {"miles", 10}, {"gas", "9"}}},
    };
    for (const auto& [id, t] : trips) ASSERT_TRUE(b.Put("trip", id, t).has_value()) << id;
  }
  // The test framework builds a new fixture for each test, so reimbursements and deletions in one
  // case do not reach the next.
  TestBook b;
};

TEST_F(CharityDriving, ClaimsGasAndTollsAndDeductsTheRateParkingAndTolls) {
  auto r = Drive(b, {{"org", {"A"}}, {"from", {"2025-01-01"}}, {"to", {"2025-12-31"}}});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::vector<std::string> keys;
  for (const auto& [k, v] : r->items()) keys.push_back(k);
  // The full list of keys in order, so adding, renaming or moving a member of the reply fails
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"claim_total", "deductible", "from", "gas", "miles", "note", "org",
                                            "outstanding", "parking", "reimbursed", "reimbursements", "std_deduction",
                                            "to", "tolls", "trips"}));
  EXPECT_EQ((*r)["org"]["name"], "Food bank");
  ASSERT_EQ((*r)["trips"].size(), 2u);
  EXPECT_EQ((*r)["trips"][0]["id"], "a1") << "by date";
  const Json& round = (*r)["trips"][1];
  // Claim is 6 gas + 2 tolls = 8, without parking. The deduction is 40 miles at 14 cents, 5.60, +
  // 2 tolls + 3 parking = 10.60, without gas.
  EXPECT_EQ(Enc(round), R"({"id":"a2","date":"2025-05-01","vehicle":"","purpose":"charity","property":"","org":"A",)"
                        R"("from":"","to":"","miles":20,"round_trip":true,"gas":"6.00","tolls":"2.00",)"
                        R"("parking":"3.00","note":"a2","total_miles":40,"claim":8,"std_deduction":10.6})");
  EXPECT_EQ((*r)["miles"], 50);
  EXPECT_EQ((*r)["gas"], 7.5);
  // Gas 6 + 1.50 and tolls 2 make 9.50; the 3 of parking is left out.
  EXPECT_EQ((*r)["claim_total"], 9.5);
  EXPECT_EQ((*r)["std_deduction"], 12);  // 10.60 + 10 miles at 14 cents
  EXPECT_EQ((*r)["deductible"], 12);
  EXPECT_EQ((*r)["outstanding"], 9.5);
  EXPECT_EQ((*r)["reimbursements"], Json::array());
}

TEST_F(CharityDriving, ReimbursementsCountByTheDateReceivedAndNeverDriveTotalsNegative) {
  // 20 is more than both the claim of 9.50 and the deduction of 12, so outstanding and deductible
  // both stop at 0.
  ASSERT_TRUE(b.Put("creimb", "r1", Paid("A", "2025-06-01", "20")).has_value());
  // Received after the period, whatever period it says it covers.
  ASSERT_TRUE(
      b.Put("creimb", "r2", Paid("A", "2026-01-05", "5", {{"from", "2025-01-01"}, {"to", "2025-12-31"}})).has_value());
  ASSERT_TRUE(b.Put("creimb", "r3", Paid("B", "2025-06-01", "1")).has_value());
  auto r = Drive(b, {{"org", {"A"}}, {"from", {"2025-01-01"}}, {"to", {"2025-12-31"}}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["reimbursed"], 20);
  ASSERT_EQ((*r)["reimbursements"].size(), 1u);
  EXPECT_EQ((*r)["reimbursements"][0]["id"], "r1");
  EXPECT_EQ((*r)["outstanding"], 0);
  EXPECT_EQ((*r)["deductible"], 0);

  // Without a charity: every charity trip and reimbursement of the period.
  auto all = Drive(b, {{"from", {"2025-01-01"}}, {"to", {"2025-12-31"}}});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(Enc((*all)["org"]), R"({"id":"","name":"","ein":"","contact":"","note":""})");
  std::vector<std::string> ids;
  for (const auto& t : (*all)["trips"]) ids.push_back(t["id"]);
  // b1 is outside the period; the trip without a charity is included because no charity was asked
  // for.
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "none", "b2", "a2"}));
  // r1's 20 plus r3's 1; r2 was received in 2026.
  EXPECT_EQ((*all)["reimbursed"], 21);

  // No period at all; an unknown charity gives an empty record.
  auto open = Drive(b, {});
  // All charity trips including b1 of 2024; only the business trip is missing.
  EXPECT_EQ((*open)["trips"].size(), 5u);
  EXPECT_EQ((*open)["from"], "");
  auto unknown = Drive(b, {{"org", {"gone"}}});
  EXPECT_EQ((*unknown)["org"]["id"], "");
  EXPECT_EQ((*unknown)["trips"], Json::array());

  EXPECT_EQ(KeyOf(Drive(b, {{"to", {"2025-02-30"}}})), "err.bad_date");
  EXPECT_EQ(KeyOf(Drive(b, {{"from", {"2025"}}})), "err.bad_date");
}

TEST_F(CharityDriving, DeductibleKeepsEachCharitysSurplusToItself) {
  // A: 10.60 + 1.40 driven, 50 paid back. B: 30 miles, 4.20. No charity:
  // 50 miles, 7.00.
  ASSERT_TRUE(b.Put("creimb", "r1", Paid("A", "2025-06-01", "50")).has_value());
  // A's 12 − 50 adds nothing, leaving 4.20 + 7.00 = 11.20. Pooling the charities would give 23.20
  // − 50, and so 0.
  EXPECT_DOUBLE_EQ(CharityDeductible(b.book(), 2025), 11.2);
  // A reimbursement of another year does not count.
  ASSERT_TRUE(b.Put("creimb", "r2", Paid("B", "2024-06-01", "100")).has_value());
  EXPECT_DOUBLE_EQ(CharityDeductible(b.book(), 2025), 11.2);
  // b1's 70 miles are worth 9.80, less than the 100 paid back that year.
  EXPECT_DOUBLE_EQ(CharityDeductible(b.book(), 2024), 0) << "B's 2024 driving less its 2024 reimbursement";

  // A deleted charity's trips count nowhere.
  ASSERT_TRUE(b.Del("charityorg", "B").has_value());
  // Sums are kept only for charities on record and for the empty id, so B's 4.20 drops out and the
  // 7.00 without a charity remains.
  EXPECT_DOUBLE_EQ(CharityDeductible(b.book(), 2025), 7);
}

TEST(CharityDeductible, CharityBAloneWhenAIsReimbursedBeyondItsDriving) {
  TestBook b;
  ASSERT_TRUE(b.PutRaw("charityorg", "A", R"({"name":"A"})").has_value());
  ASSERT_TRUE(b.PutRaw("charityorg", "B", R"({"name":"B"})").has_value());
  ASSERT_TRUE(b.Put("trip", "a", Drove("a", "A", "2025-03-01", 10, false, "5", "0", "0")).has_value());
  ASSERT_TRUE(b.Put("trip", "b", Drove("b", "B", "2025-03-01", 100, false, "0", "0", "0")).has_value());
  ASSERT_TRUE(b.Put("creimb", "r", Paid("A", "2025-04-01", "500")).has_value());
  // A's 1.40 is used up by the 500, and its gas never enters the deduction; B's 100 miles give 14.
  EXPECT_EQ(CharityDeductible(b.book(), 2025), 14);
}

}  // namespace
}  // namespace qv::assets
