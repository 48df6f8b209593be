#include "internal/modules/assets/hooks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/modules/assets/invest_test_util.h"
#include "internal/modules/assets/test_books.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/tax/tax.h"

namespace qv::assets {
namespace {

using base::Json;
using testing::Program;
using testing::TestBook;

std::string Enc(const Json& j) { return base::json::encode(j).value(); }

modules::Ctx CtxOf(const TestBook& own, const std::vector<const TestBook*>& others = {}) {
  modules::Ctx c = own.Ctx();
  for (const TestBook* b : others) c.books[b->book().info().id] = &b->book();
  return c;
}

void Rent(TestBook& b, const std::string& date, std::int64_t cents, const std::string& cls) {
  auto r = ledger::testing::cr(b.book().AccountByCode("8000")->id, cents);
  r.class_ = cls;
  static int n = 0;
  b.Apply("entry.posted", Json(ledger::testing::entry(
                              "h" + std::to_string(++n), date,
                              {ledger::testing::dr(b.book().AccountByCode("1000")->id, cents), r})));
}

void Must(const base::Result<Json>& r) { ASSERT_TRUE(r.has_value()) << r.error().message(); }

Json Computer(std::string property = "") {
  return Json{{"name", "Laptop"}, {"cat", "computer_5"}, {"placed", "2023-03-10"}, {"cost", "1000"},
              {"bonus", true},    {"property", property}};
}

double LineOf(const biz::SchedC& sc, std::string_view code) {
  for (const auto& l : sc.lines)
    if (l.line == code) return l.amount;
  return -1;
}

// ---- Schedule C extras ------------------------------------------------------------------

TEST(ScheduleCExtras, BusinessAssetsAndMilesLandOnTheBookTypesLines) {
  Program p;
  for (std::string type : {"sole_prop", "smllc", "mmllc"}) {
    const bool mmllc = type == "mmllc";
    const std::string dep = mmllc ? "1065:16a" : "C:13", car = mmllc ? "1065:20" : "C:9";
    TestBook b(type);
    Must(b.Put("fixedasset", "f1", Computer()));
    // An asset of a rental property belongs to Schedule E.
    Must(b.PutRaw("property", "P", R"({"name":"Elm"})"));
    Must(b.Put("fixedasset", "f2", Computer("P")));
    using Lines = std::map<std::string, double>;
    EXPECT_EQ(ScheduleCExtras(b.Ctx(), b.book(), 2023), (Lines{{dep, 840}})) << type << ": no miles, no key";

    Must(b.PutRaw("vehicle", "v1", R"({"name":"Car"})"));
    Must(b.Put("trip", "t1", Json{{"date", "2023-05-01"}, {"purpose", "business"}, {"miles", 100}, {"vehicle", "v1"}}));
    Must(b.Put("trip", "t2", Json{{"date", "2023-05-02"}, {"purpose", "rental"}, {"miles", 100}, {"vehicle", "v1"},
                                  {"property", "P"}}));
    const double business = MileageSummary(b.book(), 2023).deductions.at("business");
    ASSERT_GT(business, 0);
    EXPECT_EQ(ScheduleCExtras(b.Ctx(), b.book(), 2023), (Lines{{car, business}, {dep, 840}})) << type;

    // Schedule C folds the Form 1065 codes as it folds account lines.
    const biz::SchedC sc = biz::ScheduleC(b.Ctx(), b.book(), 2023);
    EXPECT_EQ(LineOf(sc, "C:13"), 840) << type;
    EXPECT_EQ(LineOf(sc, mmllc ? "C:27a" : "C:9"), business) << type;
  }
}

TEST(ScheduleCExtras, PostedYearsComeFromTheLedgerUntilTheEntryGoes) {
  TestBook b("sole_prop");
  b.AddRentalChart();
  Must(b.Put("fixedasset", "f1", Computer()));
  Must(b.PutRaw("vehicle", "v1", R"({"name":"Car"})"));
  Must(b.Put("trip", "t1", Json{{"date", "2023-05-01"}, {"purpose", "business"}, {"miles", 100}, {"vehicle", "v1"}}));
  auto dep = b.Act("dep_post", R"({"year":2023})");
  ASSERT_TRUE(dep.has_value()) << dep.error().message();
  auto keys = [&] {
    std::string out;
    for (const auto& [k, v] : ScheduleCExtras(b.Ctx(), b.book(), 2023)) out += k + " ";
    return out;
  };
  EXPECT_EQ(keys(), "C:9 ");
  auto mile = b.Act("mile_post", R"({"year":2023,"account":"id1000"})");
  ASSERT_TRUE(mile.has_value()) << mile.error().message();
  EXPECT_EQ(keys(), "");
  b.DeleteEntry((*dep)["entry"].get<std::string>());
  b.DeleteEntry((*mile)["entry"].get<std::string>());
  EXPECT_EQ(keys(), "C:13 C:9 ");
}

// ---- deduction items -------------------------------------------------------------------------

TEST(DeductionItems, AlwaysGivesTheFiveKeysAndDAFCashReachesCharity) {
  Program p;
  TestBook b;
  const tax::Profile none;
  EXPECT_EQ(DeductionItems(b.Ctx(), 2025, none),
            (std::map<std::string, double>{{"@car_loan", 0},
                                           {"@charity_mileage", 0},
                                           {"@daf_cash", 0},
                                           {"@daf_stock", 0},
                                           {"@medical_mileage", 0}}));
  auto cashAuto = [&] {
    const Json r = p.Calc(b.Ctx(), "deductions", 2025);
    for (const auto& g : r["groups"])
      for (const auto& row : g["items"])
        if (row["key"] == "charity_cash") return row["auto"].get<double>();
    return -1.0;
  };
  EXPECT_EQ(cashAuto(), 0);
  Must(b.Put("dafgift", "g1", Json{{"date", "2025-05-01"}, {"type", "cash"}, {"amount", "500"}, {"daf", "Fund"}}));
  EXPECT_EQ(DeductionItems(b.Ctx(), 2025, none).at("@daf_cash"), 500);
  EXPECT_EQ(cashAuto(), 500);
  EXPECT_EQ(DeductionItems(b.Ctx(), 2024, none).at("@daf_cash"), 0);
}

// ---- AGI parts --------------------------------------------------------------------------------

TEST(RentalAGI, OwnAndLinkedRentalBooksJoinTheIncomeEstimate) {
  Program p;
  TestBook own;
  own.AddRentalChart();
  Must(own.PutRaw("property", "P", R"({"name":"A","active":true})"));
  Rent(own, "2025-03-01", 100000, "P");
  const std::string part = R"j({"label":{"zh":"出租屋（Schedule E）","en":"Rentals (Schedule E)"},"amount":1000,"kind":"rental"})j";
  auto parts = [&](const modules::Ctx& c) {
    std::vector<std::string> out;
    const Json r = p.Calc(c, "deductions", 2025);
    for (const auto& a : r["agi_parts"]) out.push_back(Enc(a));
    return out;
  };
  EXPECT_EQ(parts(CtxOf(own)), (std::vector<std::string>{part}));

  TestBook llc("smllc", "US", "L1", "Elm LLC");
  llc.AddRentalChart();
  Rent(llc, "2025-04-01", 33333, "");  // unassigned rent still counts
  struct Row {
    std::string name;
    double pct;
    bool open;
    std::vector<std::string> want;
  };
  const std::string en = R"({"label":{"zh":"出租屋：Elm LLC","en":"Rentals: Elm LLC"},"amount":)";
  const std::vector<Row> rows = {
      {"half", 50, true, {part, en + R"(166.67,"kind":"rental"})"}},
      {"0 % is the whole", 0, true, {part, en + R"(333.33,"kind":"rental"})"}},
      {"a book that is not open", 50, false, {part}},
  };
  for (const auto& row : rows) {
    TestBook me;
    me.AddRentalChart();
    Must(me.PutRaw("property", "P", R"({"name":"A","active":true})"));
    Rent(me, "2025-03-01", 100000, "P");
    me.Apply("rec.put", Json(ledger::RecPut{"taxprofile", "2025",
                                            Json{{"year", 2025},
                                                 {"filing_status", "single"},
                                                 {"links", Json::array({Json{{"book", "L1"}, {"pct", row.pct}}})}}}));
    const modules::Ctx c = row.open ? CtxOf(me, {&llc}) : CtxOf(me);
    std::vector<std::string> got;
    for (const auto& a : RentalAGI(c, 2025, tax::GetProfile(me.book(), 2025))) got.push_back(Enc(Json(a)));
    EXPECT_EQ(got, row.want) << row.name;
  }
}

TEST(RentalAGI, StockSalesAreLeftToLineD13WhenTheYearHasIt) {
  struct Row {
    std::string name, status, sell;
    bool doc_d13;              // a confirmed 1099-B with its gain box typed as 0
    std::int64_t ledger_d13;   // cents booked on a "D:13" account
    std::vector<double> want;  // amounts of the stock part (none, or one)
    bool replace = false;      // the 1099-B chosen over the trades
  };
  const std::vector<Row> rows = {
      // The loss limit applies once to all of Schedule D, in the tax computation.
      {"a loss of 5,000", "single", "5000", false, 0, {-5000}},
      {"separately", "mfs", "5000", false, 0, {-5000}},
      {"a gain", "single", "12000", false, 0, {2000}},
      // A 1099-B beside the trades leaves them standing unless chosen
      // over them; a box of 0 is a figure all the same.
      {"a 1099-B beside the trades", "single", "5000", true, 0, {-5000}},
      {"a 1099-B chosen over the trades", "single", "5000", true, 0, {}, true},
      {"a ledger D:13 total", "single", "5000", false, 70000, {}},
  };
  for (const auto& row : rows) {
    TestBook b;
    assets::testing::AddAccount(b, "a1");
    assets::testing::AddTrade(b, "buy", "a1", "buy", "2024-01-02", "XYZ", 10, "10000");
    assets::testing::AddTrade(b, "sell", "a1", "sell", "2025-02-03", "XYZ", 10, row.sell);
    if (row.doc_d13)
      b.Apply("rec.put", Json(ledger::RecPut{"taxdoc", "d1",
                                             Json{{"year", 2025},
                                                  {"form", "1099-b"},
                                                  {"status", "confirmed"},
                                                  {"fields", {{"net_gain", "0.00"}}},
                                                  {"replace_trades", row.replace}}}));
    if (row.ledger_d13) {
      ledger::Account gains = ledger::testing::acct("idgain", "4990", "income", "Gains");
      gains.tax_line = "D:13";
      b.Apply("account.added", Json(gains));
      b.Post("2025-06-01", "1000", "4990", row.ledger_d13);
    }
    tax::Profile prof;
    prof.filing_status = row.status;
    std::vector<double> got;
    for (const auto& a : RentalAGI(b.Ctx(), 2025, prof)) {
      EXPECT_EQ(a.label.en, "Stock sales (Form 8949)") << row.name;
      got.push_back(a.amount);
    }
    EXPECT_EQ(got, row.want) << row.name;
    EXPECT_TRUE(RentalAGI(b.Ctx(), 2023, prof).empty()) << row.name << ": no sales that year";
  }
}

// The return as the deductions page and the refund estimate see it.
double AGIOf(const Program& p, const modules::Ctx& c, int year) {
  return p.Calc(c, "deductions", year)["agi"].get<double>();
}

TEST(RentalAGI, CapitalLossesCarryToTheNextYearsSales) {
  Program p;
  TestBook b;
  b.Post("2025-05-01", "1000", "4100", 50000'00);
  b.Post("2026-05-01", "1000", "4100", 50000'00);
  assets::testing::AddAccount(b, "a1");
  assets::testing::AddTrade(b, "b1", "a1", "buy", "2025-01-02", "XYZ", 10, "20000");
  assets::testing::AddTrade(b, "s1", "a1", "sell", "2025-02-03", "XYZ", 10, "10000");
  assets::testing::AddTrade(b, "b2", "a1", "buy", "2026-01-02", "XYZ", 10, "10000");
  assets::testing::AddTrade(b, "s2", "a1", "sell", "2026-02-03", "XYZ", 10, "14000");
  EXPECT_EQ(AGIOf(p, b.Ctx(), 2025), 47000);
  EXPECT_EQ(AGIOf(p, b.Ctx(), 2026), 47000);  // 4,000 gain less 7,000 carried: -3,000
}

TEST(RentalAGI, EachPropertyIsAnActivityReleasedByItsSale) {
  Program p;
  TestBook b;
  b.AddRentalChart();
  Must(b.PutRaw("property", "P", R"({"name":"A","active":true})"));
  Must(b.PutRaw("property", "Q", R"({"name":"B","active":true,"sold":"2026-08-01"})"));
  b.Post("2025-05-01", "1000", "4100", 160000'00);
  b.Post("2026-05-01", "1000", "4100", 160000'00);
  b.Post("2025-03-01", "8110", "1000", 6000'00, "P");
  b.Post("2025-03-01", "8110", "1000", 3803'84, "Q");
  Rent(b, "2026-03-01", 1000'00, "Q");
  const auto parts = RentalAGI(b.Ctx(), 2026, tax::GetProfile(b.book(), 2026));
  ASSERT_EQ(parts.size(), 1u);
  ASSERT_EQ(parts[0].activities.size(), 2u);
  EXPECT_EQ(parts[0].activities[0].key, b.book().info().id + ":P");
  EXPECT_FALSE(parts[0].activities[0].disposed);
  EXPECT_EQ(parts[0].activities[1].key, b.book().info().id + ":Q");
  EXPECT_EQ(parts[0].activities[1].amount, 1000);
  EXPECT_TRUE(parts[0].activities[1].disposed);
  // At a MAGI of 160,000 the 2025 loss waits; the sale of B in 2026 frees
  // its share of it (3,803.84), the rest stays with A.
  EXPECT_EQ(AGIOf(p, b.Ctx(), 2025), 160000);
  EXPECT_EQ(AGIOf(p, b.Ctx(), 2026), 157196.16);
  // The Schedule E page says so.
  const Json e = p.Calc(b.Ctx(), "schedule_e", 2025);
  EXPECT_EQ(e["warnings"].back()["en"],
            "Form 8582: rental losses carried in from earlier years $0.00; suspended this year and carried to 2026 "
            "$9,803.84");
}

// The year a rental is sold, Schedule E says its gain (Form 4797) is not
// worked out, naming the depreciation taken through the sale (a building
// of 275,000 placed in service in mid-January 2024 and sold at the end of
// June 2026: 9,583.33 + 10,000 + 4,583.33); the gain typed on the property
// counts as a long-term gain, a loss as an ordinary one.
TEST(RentalAGI, TheGainOnASaleIsTypedOnTheProperty) {
  Program p;
  struct Case {
    const char* name;
    const char* typed;  // sale_gain, "" for none
    std::string kind;   // of the part it makes, "" for none
    double amount, longTerm;
  };
  const Case cases[] = {
      {"not typed", "", "", 0, 0},
      {"a gain", "51667", "capital", 51667, 51667},
      {"a loss", "-5000", "other", -5000, 0},
  };
  for (const Case& c : cases) {
    TestBook b;
    b.AddRentalChart();
    Json prop{{"name", "Elm"}, {"active", true}, {"sold", "2026-06-30"}};
    if (*c.typed) prop["sale_gain"] = c.typed;
    Must(b.Put("property", "P", prop));
    Must(b.Put("fixedasset", "h",
               Json{{"name", "House"}, {"cat", "residential_27_5"}, {"placed", "2024-01-15"}, {"cost", "275000"},
                    {"property", "P"}, {"disposed", "2026-06-30"}}));
    Rent(b, "2026-03-01", 6000'00, "P");
    const Json e = p.Calc(b.Ctx(), "schedule_e", 2026);
    ASSERT_EQ(e["sales"].size(), 1u) << c.name;
    EXPECT_EQ(e["sales"][0]["depreciation"], 24166.66) << c.name;
    EXPECT_EQ(e["sales"][0]["gain"], *c.typed ? Json(std::stod(c.typed)) : Json(nullptr)) << c.name;
    std::string said;
    for (const auto& w : e["warnings"]) said += w["en"].get<std::string>() + "\n";
    EXPECT_NE(said.find(*c.typed ? "typed on the property" : "is not worked out by this program"), std::string::npos)
        << c.name << ": " << said;
    EXPECT_NE(said.find("$24,166.66 of depreciation taken"), std::string::npos) << c.name << ": " << said;
    const auto parts = RentalAGI(b.Ctx(), 2026, tax::GetProfile(b.book(), 2026));
    const tax::AGIPart* sale = nullptr;
    for (const auto& part : parts)
      if (part.label.en == "Gain on the sale of rental property (Form 4797)") sale = &part;
    ASSERT_EQ(sale != nullptr, !c.kind.empty()) << c.name;
    if (!sale) continue;
    EXPECT_EQ(sale->kind, c.kind) << c.name;
    EXPECT_EQ(sale->amount, c.amount) << c.name;
    EXPECT_EQ(sale->long_term, c.longTerm) << c.name;
    // Only the year of the sale counts it.
    for (const auto& part : RentalAGI(b.Ctx(), 2025, tax::GetProfile(b.book(), 2025)))
      EXPECT_NE(part.label.en, "Gain on the sale of rental property (Form 4797)") << c.name;
  }
}

TEST(DeductionItems, HomeDebtOverTheLimitLimitsTheMortgageInterest) {
  Program p;
  TestBook b;
  b.Post("2025-01-01", "1000", "4100", 300000'00);
  const Json loan{{"name", "Home"},      {"lender", "Bank"},        {"kind", "mortgage"},  {"principal", "1000000"},
                  {"rate", 6.5},         {"months", 360},           {"first", "2025-01-01"}, {"payment", "0"},
                  {"liability", "id2100"}, {"int_account", "id5300"}, {"active", true}};
  Must(b.Put("loan", "L1", loan));
  for (int m = 1; m <= 12; ++m)
    Must(b.Act("loan_pay", Enc(Json{{"id", "L1"},
                                    {"date", fmt::format("2025-{:02d}-01", m)},
                                    {"amount", "6320.68"},
                                    {"account", "id1000"}})));
  b.Apply("rec.put", Json(ledger::RecPut{"taxprofile", "2025",
                                         Json{{"year", 2025}, {"filing_status", "single"}, {"items", {{"points", "10000"}}}}}));
  const auto items = DeductionItems(b.Ctx(), 2025, tax::GetProfile(b.book(), 2025));
  EXPECT_EQ(items.at("@mortgage_qualified"), 750000);
  EXPECT_EQ(items.at("@mortgage_balance"), 994411.39);
  const Json r = p.Calc(b.Ctx(), "deductions", 2025);
  std::map<std::string, double> deductible;
  for (const auto& g : r["groups"])
    for (const auto& row : g["items"])
      if (row["deductible"].is_number()) deductible[row["key"].get<std::string>()] = row["deductible"].get<double>();
  EXPECT_EQ(deductible["mortgage_interest"], 48761.88);  // 64,670.93 x 0.754
  EXPECT_EQ(deductible["points"], 7540);
}

}  // namespace
}  // namespace qv::assets
