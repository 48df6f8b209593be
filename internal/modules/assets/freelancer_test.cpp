// A graphic designer's 2025 as a sole proprietor, read on Schedule C and
// the property pages: $96,000 of receipts, $1,200 of software, a 200 sq ft
// home office, a car driven 9,000 business miles of 15,000, a laptop and a
// monitor bought in March, health insurance and a SEP. Then the ordinary
// slips: a trip logged after the year-end posting, an asset corrected
// after its posting, parking and tolls, a class half ticked for bonus,
// more miles than the odometer, a trip logged twice, an estimated payment
// booked as an expense, gas beside the standard rate, the home's costs
// beside the simplified home office. Figures by hand from the 2025
// Schedule C instructions, Notice 2025-5, Pub 946 and Form 8995.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/assets/hooks.h"
#include "internal/modules/assets/test_books.h"
#include "internal/modules/biz/biz.h"

namespace qv::assets {
namespace {

using base::Json;
using testing::KeyOf;
using testing::Program;
using testing::TestBook;

double LineOf(const biz::SchedC& sc, std::string_view code) {
  for (const auto& l : sc.lines)
    if (l.line == code) return l.amount;
  return 0;
}

bool Warns(const biz::SchedC& sc, std::string_view words) {
  for (const auto& w : sc.warnings)
    if (w.en.find(words) != std::string::npos) return true;
  return false;
}

bool Warns(const MileSum& m, std::string_view words) {
  for (const auto& w : m.warnings)
    if (w.en.find(words) != std::string::npos) return true;
  return false;
}

class Freelancer : public ::testing::Test {
 protected:
  void SetUp() override {
    b.Post("2025-12-15", "1000", "4000", 9600000);
    b.Post("2025-06-01", "6180", "1000", 120000);
    b.Apply("rec.put", Json(ledger::RecPut{"bizsettings", "main",
                                           Json{{"home_office_sqft", 200},
                                                {"method", "cash"},
                                                {"retire_plan", "sep"},
                                                {"years", {{"2025", {{"se_health", "6000"}, {"retire_contrib", "15000"}}}}}}}));
    ASSERT_TRUE(b.PutRaw("vehicle", "car", R"({"name":"Car","odo":{"2025":[20000,35000]}})").has_value());
    for (auto date : {"2025-02-10", "2025-05-12", "2025-09-08"}) Trip(date, 3000);
    // The form as it stands: the laptop ticked for bonus, the monitor not.
    ASSERT_TRUE(b.Put("fixedasset", "laptop",
                      Json{{"name", "Laptop"}, {"cat", "computer_5"}, {"placed", "2025-03-05"}, {"cost", "2400"},
                           {"bonus", true}})
                    .has_value());
    ASSERT_TRUE(b.Put("fixedasset", "monitor",
                      Json{{"name", "Monitor"}, {"cat", "computer_5"}, {"placed", "2025-03-20"}, {"cost", "600"}})
                    .has_value());
  }
  std::string Trip(std::string date, double miles, std::string purpose = "business", std::string extra = "{}") {
    Json t = Json::parse(extra);
    t.update(Json{{"date", date}, {"vehicle", "car"}, {"purpose", purpose}, {"miles", miles}, {"from", "Home"},
                  {"to", "Client"}});
    const std::string id = "t" + std::to_string(++trips);
    EXPECT_TRUE(b.Put("trip", id, t).has_value()) << id;
    return id;
  }
  biz::SchedC ScheduleC() const { return biz::ScheduleC(b.Ctx(), b.book(), 2025); }

  Program p;
  TestBook b{"sole_prop"};
  int trips = 0;
};

TEST_F(Freelancer, TheYearOnScheduleC) {
  const biz::SchedC sc = ScheduleC();
  EXPECT_EQ(LineOf(sc, "C:9"), 6300);    // 9,000 miles at 70 cents
  EXPECT_EQ(LineOf(sc, "C:13"), 3000);   // both of the 5-year class take 100 % bonus
  EXPECT_EQ(LineOf(sc, "C:27a"), 1200);
  EXPECT_EQ(LineOf(sc, "C:30"), 1000);   // $5 x 200 sq ft
  EXPECT_EQ(sc.net_profit, 84500);
  EXPECT_DOUBLE_EQ(sc.se_tax_half, 5969.73);
  // 20 % of 84,500 less half the SE tax, the insurance and the SEP.
  EXPECT_EQ(std::round(sc.qbi_deduction_estimate), 11506);
  EXPECT_TRUE(sc.warnings.empty()) << sc.warnings[0].en;
}

// A trip logged after the year-end posting: the page and Schedule C say the
// posting is out of date, and one action puts the current figure in its
// place. An asset corrected after its posting the same.
TEST_F(Freelancer, PostedFiguresFollowLaterChanges) {
  ASSERT_TRUE(b.Act("mile_post", R"({"year":2025,"account":"id3100"})").has_value());
  ASSERT_TRUE(b.Act("dep_post", R"({"year":2025})").has_value());
  EXPECT_FALSE(MileageSummary(b.book(), 2025).posted_stale);
  EXPECT_EQ(b.Calc("form4562", "2025")->value("posted_stale", true), false);
  EXPECT_TRUE(ScheduleC().warnings.empty());

  Trip("2025-11-03", 100);
  Json laptop = Json::parse(*b.book().RecRaw("fixedasset", "laptop"));
  laptop["bus_pct"] = 80;
  ASSERT_TRUE(b.Put("fixedasset", "laptop", laptop).has_value());

  const MileSum m = MileageSummary(b.book(), 2025);
  EXPECT_TRUE(m.posted_stale);
  EXPECT_EQ(m.posted_total, 6300);
  EXPECT_EQ(m.postable_total, 6370);
  const Json f = *b.Calc("form4562", "2025");
  EXPECT_EQ(f["total"], 1920 + 600);
  EXPECT_EQ(f["posted_stale"], true);
  EXPECT_EQ(f["posted_total"], 3000);
  EXPECT_EQ(f["postable_total"], 2520);
  biz::SchedC sc = ScheduleC();
  EXPECT_EQ(LineOf(sc, "C:9"), 6300) << "the ledger holds the posting";
  EXPECT_EQ(LineOf(sc, "C:13"), 3000);
  EXPECT_TRUE(Warns(sc, "The 2025 mileage posted to the books ($6,300.00) no longer matches the trips ($6,370.00 now)"));
  EXPECT_TRUE(Warns(sc, "The 2025 depreciation posted to the books ($3,000.00) no longer matches the assets ($2,520.00"));

  // Posting again is refused; replacing is not.
  EXPECT_EQ(KeyOf(b.Act("mile_post", R"({"year":2025,"account":"id3100"})")), "err.already_posted");
  const std::string was = postedEntry(b.book(), "mile", 2025);
  ASSERT_TRUE(b.Act("mile_post", R"({"year":2025,"replace":true})").has_value());
  ASSERT_TRUE(b.Act("dep_post", R"({"year":2025,"replace":true})").has_value());
  EXPECT_EQ(b.book().FindEntry(was), nullptr);
  const ledger::Entry* now = b.book().FindEntry(postedEntry(b.book(), "mile", 2025));
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(b.book().Account(now->lines.back().account)->code, "3100") << "the credit where it went before";
  sc = ScheduleC();
  EXPECT_EQ(LineOf(sc, "C:9"), 6370);
  EXPECT_EQ(LineOf(sc, "C:13"), 2520);
  EXPECT_TRUE(sc.warnings.empty());
  EXPECT_FALSE(MileageSummary(b.book(), 2025).posted_stale);

  // With nothing left to post, replacing takes the entry away; a closed
  // year keeps it.
  TestBook empty("sole_prop");
  ASSERT_TRUE(empty.PutRaw("vehicle", "car", R"({"name":"Car"})").has_value());
  ASSERT_TRUE(empty.Put("trip", "t1", Json{{"date", "2025-03-01"}, {"purpose", "business"}, {"miles", 10},
                                           {"vehicle", "car"}}).has_value());
  ASSERT_TRUE(empty.Act("mile_post", R"({"year":2025,"account":"id3100"})").has_value());
  ASSERT_TRUE(empty.Del("trip", "t1").has_value());
  EXPECT_TRUE(MileageSummary(empty.book(), 2025).posted_stale);
  const auto gone = empty.Act("mile_post", R"({"year":2025,"replace":true})");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ((*gone)["entry"], "");
  EXPECT_FALSE(isPosted(empty.book(), "mile", 2025));
  b.Apply("year.closed", Json{{"year", 2025}});
  EXPECT_EQ(KeyOf(b.Act("dep_post", R"({"year":2025,"replace":true})")), "err.year_closed");
}

// The memos a posting writes are no part of its figure: lines retitled in
// the journal leave the posting up to date.
TEST_F(Freelancer, RetitledPostingsStayUpToDate) {
  ASSERT_TRUE(b.Act("mile_post", R"({"year":2025,"account":"id3100"})").has_value());
  ASSERT_TRUE(b.Act("dep_post", R"({"year":2025})").has_value());
  for (const char* kind : {"mile", "dep"}) {
    ledger::Entry e = *b.book().FindEntry(postedEntry(b.book(), kind, 2025));
    for (ledger::Line& l : e.lines) l.memo = "retitled";
    b.Apply("entry.updated", Json(e));
  }
  EXPECT_FALSE(MileageSummary(b.book(), 2025).posted_stale);
  EXPECT_EQ(b.Calc("form4562", "2025")->value("posted_stale", true), false);
  EXPECT_TRUE(ScheduleC().warnings.empty()) << ScheduleC().warnings[0].en;
}

// Parking and tolls of a business trip go on line 9 beside the standard
// rate, and into the entry posted.
TEST_F(Freelancer, ParkingAndTollsAreAdded) {
  Trip("2025-10-01", 20, "business", R"({"parking":"24.00","tolls":"6.50"})");
  const MileSum m = MileageSummary(b.book(), 2025);
  EXPECT_EQ(m.deductions.at("business"), 6300 + 14 + 30.5);
  EXPECT_EQ(m.rows[0].parking_tolls, 30.5);
  EXPECT_EQ(LineOf(ScheduleC(), "C:9"), 6344.5);
  auto posted = b.Act("mile_post", R"({"year":2025,"account":"id3100"})");
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ((*posted)["total"], 6344.5);
  const ledger::Entry* e = b.book().FindEntry((*posted)["entry"].get<std::string>());
  EXPECT_EQ(std::string(e->lines[0].memo.view()), "9020 mi Car + $30.50 parking & tolls");
}

// Bonus follows the class: a laptop ticked and a monitor not both take it;
// the class elected out takes none, says it needs a statement, and sets
// every asset's flag; an asset entered without the box takes it.
TEST_F(Freelancer, BonusFollowsTheClass) {
  Json f = *b.Calc("form4562", "2025");
  EXPECT_EQ(f["total"], 3000);
  ASSERT_EQ(f["bonus_classes"].size(), 1u);
  EXPECT_EQ(base::json::encode(f["bonus_classes"][0]).value(),
            R"({"assets":2,"bonus":true,"chosen":false,"class":"5","label":{"zh":"5 年财产","en":"5-year property"},)"
            R"("rates":[100]})");
  // The monitor was stored with its class's bonus, unticked as it came.
  EXPECT_EQ(Json::parse(*b.book().RecRaw("fixedasset", "monitor"))["bonus"], true);

  auto out = b.Act("bonus_class", R"({"year":2025,"class":"5","out":true})");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)["assets"], 2);
  f = *b.Calc("form4562", "2025");
  EXPECT_EQ(f["total"], 480 + 120);  // MACRS 20 % of each
  EXPECT_EQ(f["bonus_classes"][0]["bonus"], false);
  EXPECT_EQ(f["bonus_classes"][0]["chosen"], true);
  ASSERT_EQ(f["warnings"].size(), 1u);
  EXPECT_EQ(f["warnings"][0]["en"],
            "5-year property placed in service in 2025 is elected out of bonus depreciation: attach a statement to "
            "the 2025 return naming the class elected out (IRC 168(k)(7), Reg. 1.168(k)-2(f)(1))");
  for (const char* id : {"laptop", "monitor"})
    EXPECT_EQ(Json::parse(*b.book().RecRaw("fixedasset", id))["bonus"], false) << id;
  // A new asset of the class follows the choice, whatever it asks.
  ASSERT_TRUE(b.Put("fixedasset", "mouse",
                    Json{{"name", "Mouse"}, {"cat", "computer_5"}, {"placed", "2025-04-01"}, {"cost", "100"},
                         {"bonus", true}})
                  .has_value());
  EXPECT_EQ(Json::parse(*b.book().RecRaw("fixedasset", "mouse"))["bonus"], false);
  EXPECT_EQ(LineOf(ScheduleC(), "C:13"), 480 + 120 + 20);

  ASSERT_TRUE(b.Act("bonus_class", R"({"year":2025,"class":"5","out":false})").has_value());
  EXPECT_EQ((*b.Calc("form4562", "2025"))["total"], 3100);
  EXPECT_EQ(KeyOf(b.Act("bonus_class", R"({"year":2025,"class":"27","out":true})")), "err.bad_request");

  // Entered as the form offers (no box): bonus, the default since
  // January 20, 2025; a class of earlier years kept without it stays so.
  TestBook shop("sole_prop");
  ASSERT_TRUE(shop.Put("fixedasset", "pc",
                       Json{{"name", "PC"}, {"cat", "computer_5"}, {"placed", "2025-03-05"}, {"cost", "2400"}})
                  .has_value());
  ASSERT_TRUE(shop.Put("fixedasset", "old",
                       Json{{"name", "Old"}, {"cat", "computer_5"}, {"placed", "2023-03-05"}, {"cost", "1000"}})
                  .has_value());
  const Json s = *shop.Calc("form4562", "2025");
  EXPECT_EQ(s["assets"][1]["current"], 2400);
  EXPECT_EQ((*shop.Calc("form4562", "2023"))["total"], 200);
  // Stored as an earlier version kept them, the laptop ticked and the
  // monitor not: the class takes bonus for both.
  TestBook kept("sole_prop");
  for (const auto& [id, cost, bonus] : {std::tuple{"laptop", "2400.00", true}, std::tuple{"monitor", "600.00", false}})
    kept.Apply("rec.put", Json(ledger::RecPut{"fixedasset", id,
                                              Json{{"id", id}, {"name", id}, {"cat", "computer_5"},
                                                   {"placed", "2025-03-05"}, {"cost", cost}, {"bus_pct", 100},
                                                   {"bonus", bonus}}}));
  EXPECT_EQ((*kept.Calc("form4562", "2025"))["total"], 3000);
  // A closed year's choice stays as filed.
  shop.Apply("year.closed", Json{{"year", 2023}});
  EXPECT_EQ(KeyOf(shop.Act("bonus_class", R"({"year":2023,"class":"5","out":false})")), "err.year_closed");
  // The choices are the action's alone.
  EXPECT_EQ(KeyOf(shop.PutRaw("bonusclass", "2025", R"({"classes":{"5":"out"}})")), "err.bad_request");
}

TEST_F(Freelancer, TheLogWarnsOfMoreMilesThanTheOdometerAndTripsLoggedTwice) {
  EXPECT_FALSE(Warns(MileageSummary(b.book(), 2025), "more than the"));
  // A drive logged once as personal and once as business.
  Trip("2025-10-06", 40, "personal");
  Trip("2025-10-06", 40, "business");
  Trip("2025-11-10", 3000);
  Trip("2025-12-01", 3000);
  const MileSum m = MileageSummary(b.book(), 2025);
  EXPECT_EQ(m.vehicles[0].business_miles, 15040);
  EXPECT_GT(*m.vehicles[0].business_pct, 100);
  EXPECT_TRUE(Warns(m, "“Car”: the trips log 15,040.0 business and 0.0 commuting miles, more than the 15,000.0 the "
                       "odometer shows for 2025"));
  EXPECT_TRUE(Warns(m, "Trips that look logged twice (the same day, vehicle, route and miles): 2025-10-06 Home → "
                       "Client 40.0 mi (Personal, Business)"));
}

// The ordinary slips of the books themselves, each named on Schedule C.
TEST_F(Freelancer, OrdinarySlipsAreNamed) {
  auto pay = [&](std::string date, std::string debit, std::int64_t cents, std::string payee, std::string memo = "") {
    auto e = ledger::testing::entry("x" + std::to_string(b.last_seq() + 1), std::move(date),
                                    {ledger::testing::dr("id" + debit, cents), ledger::testing::cr("id1000", cents)});
    e.payee = std::move(payee);
    e.memo = std::move(memo);
    b.Apply("entry.posted", Json(e));
  };
  // Parking booked beside the mileage, and an estimated payment booked
  // where it belongs: neither is a slip.
  pay("2025-03-02", "6010", 1800, "City Garage", "parking downtown");
  pay("2025-04-15", "3210", 350000, "IRS USATAXPYMT", "IRS 1040-ES 2025");
  EXPECT_TRUE(ScheduleC().warnings.empty());

  pay("2025-06-16", "6120", 350000, "IRS USATAXPYMT", "IRS 1040-ES 2025");
  pay("2025-05-01", "6010", 180000, "Shell", "gas");
  pay("2025-01-05", "6095", 480000, "Landlord", "rent share");
  pay("2025-01-05", "6150", 60000, "ComEd");
  // The home's insurance on line 15 is the home's; the business's own is not.
  pay("2025-02-01", "6050", 18000, "Lemonade", "renters insurance");
  pay("2025-02-01", "6050", 90000, "Hiscox", "E&O policy");
  const biz::SchedC sc = ScheduleC();
  EXPECT_EQ(LineOf(sc, "C:23"), 3500);
  EXPECT_EQ(LineOf(sc, "C:9"), 6300 + 18 + 1800);
  EXPECT_TRUE(Warns(sc, "Payments to the IRS of $3,500.00 (1, the first 2025-06-16 IRS USATAXPYMT) are booked on "
                        "Schedule C line 23: the owner's income tax (1040-ES, a state's estimates) is no business "
                        "expense; book them to account 3210"));
  EXPECT_TRUE(Warns(sc, "Car expenses of $1,800.00 are booked beside the standard mileage of $6,300.00 (Car)"));
  EXPECT_TRUE(Warns(sc, "The simplified home office ($1,000.00) is claimed beside line 20b $4,800.00, line 25 $600.00, "
                        "line 15 $180.00 booked on the return"));
  // A car on actual expenses may be what the costs are for.
  Json car = Json::parse(*b.book().RecRaw("vehicle", "car"));
  car["method"] = "actual";
  ASSERT_TRUE(b.Put("vehicle", "car", car).has_value());
  EXPECT_FALSE(Warns(ScheduleC(), "Car expenses of"));
}

}  // namespace
}  // namespace qv::assets
