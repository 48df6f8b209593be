#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/assets/invest_test_util.h"
#include "internal/modules/assets/test_books.h"

namespace qv::assets {
namespace {

using base::Json;
using testing::TestBook;

std::string Enc(const Json& j) { return base::json::encode(j).value(); }

// Money moved between cash (1000) and a rental account, the class on the
// rental line: a credit for income accounts, a debit otherwise.
void Rent(TestBook& b, const std::string& date, const std::string& code, std::int64_t cents, const std::string& cls) {
  const ledger::Account* rental = b.book().AccountByCode(code);
  const ledger::Account* cash = b.book().AccountByCode("1000");
  ASSERT_TRUE(rental && cash) << code;
  const bool income = rental->type == "income";
  auto r = income ? ledger::testing::cr(rental->id, cents) : ledger::testing::dr(rental->id, cents);
  auto c = income ? ledger::testing::dr(cash->id, cents) : ledger::testing::cr(cash->id, cents);
  r.class_ = cls;
  static int n = 0;
  b.Apply("entry.posted", Json(ledger::testing::entry("r" + std::to_string(++n), date, {r, c})));
}

Json Calc(TestBook& b, std::string_view name, std::string year = "2025") {
  auto r = b.Calc(name, std::move(year));
  EXPECT_TRUE(r.has_value()) << name;
  return r ? *r : Json();
}

std::vector<std::string> LineNumbers(const Json& e) {
  std::vector<std::string> out;
  for (const auto& l : e["lines"]) out.push_back(l["line"]);
  return out;
}

const Json* Line(const Json& e, std::string_view num) {
  for (const auto& l : e["lines"])
    if (l["line"] == num) return &l;
  return nullptr;
}

const std::string kMissingDaysA =
    R"({"zh":"「A」还没填 2025 年出租天数 / 自住天数（Schedule E 第2行要填）",)"
    R"j("en":"“A”: enter 2025 fair rental days / personal use days (Schedule E line 2)"})j";

// A personal book with the rental chart, property P "A" without days, a
// rent of 1,000.00 and a repair of 200.00 in 2025.
class OneRental : public ::testing::Test {
 protected:
  void SetUp() override {
    b.AddRentalChart();
    ASSERT_TRUE(b.PutRaw("property", "P", R"({"name":"A","active":true})").has_value());
    Rent(b, "2025-03-01", "8000", 100000, "P");
    Rent(b, "2025-03-05", "8110", 20000, "P");
  }
  TestBook b;
};

TEST_F(OneRental, SummaryAndScheduleEShowIncomeExpenseAndNet) {
  const Json s = Calc(b, "rental_summary");
  EXPECT_EQ(s["enabled"], true);
  ASSERT_EQ(s["properties"].size(), 1u);
  EXPECT_EQ(Enc(s["properties"][0]),
            R"({"id":"P","name":"A","income":1000,"operating_expenses":200,"noi":800,"interest":0,)"
            R"("depreciation":0,"net_income":800,"principal_paid":0,"cash_flow":800,)"
            R"("by_category":{"rents":1000,"repairs":200}})");
  EXPECT_TRUE(s["totals"]["by_category"].is_null());
  EXPECT_EQ(s["totals"]["net_income"], 800);
  EXPECT_EQ(Enc(s["warnings"]), "[]");

  const Json e = Calc(b, "schedule_e");
  EXPECT_EQ(e["form"], "Schedule E");
  EXPECT_EQ(LineNumbers(e), (std::vector<std::string>{"3", "4", "14"}));
  EXPECT_EQ(Enc((*Line(e, "3"))["values"]), "[1000]");
  EXPECT_EQ(Enc((*Line(e, "4"))["values"]), "[0]");
  EXPECT_EQ(Enc((*Line(e, "14"))["values"]), "[200]");
  EXPECT_EQ((*Line(e, "14"))["income"], false);
  ASSERT_EQ(e["columns"].size(), 1u);
  EXPECT_EQ(Enc(e["columns"][0]),
            R"({"id":"P","name":"A","address":"","type":1,"fair_rental_days":null,"personal_use_days":0,)"
            R"("qjv":false,"own_pct":100,"total_income":1000,"total_expenses":200,"net":800})");
  EXPECT_EQ(e["net_total"], 800);
  EXPECT_EQ(Enc(e["warnings"]), "[" + kMissingDaysA + "]");
  EXPECT_EQ(e["note"]["en"].get<std::string>().rfind("FreeTaxUSA:", 0), 0u);
}

TEST_F(OneRental, MoneyOfNoPropertyGoesToTheNotAssignedRowLast) {
  Rent(b, "2025-04-01", "8000", 100000, "");
  Rent(b, "2025-05-01", "8000", 100000, "zzz");
  const Json s = Calc(b, "rental_summary");
  ASSERT_EQ(s["properties"].size(), 2u);
  EXPECT_EQ(s["properties"][1]["id"], "");
  EXPECT_EQ(s["properties"][1]["name"], "未指定 / Not assigned");
  EXPECT_EQ(s["properties"][1]["income"], 2000);
  EXPECT_EQ(s["totals"]["income"], 3000);
  EXPECT_EQ(Enc(s["warnings"]),
            R"([{"zh":"有出租屋收支没有指定是哪一套房，Schedule E 要按房分列，请在分录里选上出租屋",)"
            R"("en":"Some rental transactions are not assigned to a property; Schedule E needs them per property"}])");

  const Json e = Calc(b, "schedule_e");
  ASSERT_EQ(e["columns"].size(), 2u);
  EXPECT_EQ(Enc(e["columns"][1]),
            R"({"id":"","name":"未指定 / Not assigned","address":"","type":0,"fair_rental_days":null,)"
            R"("personal_use_days":0,"qjv":false,"own_pct":0,"total_income":2000,"total_expenses":0,"net":2000})");
  EXPECT_EQ(Enc((*Line(e, "3"))["values"]), "[1000,2000]");
  EXPECT_EQ(e["net_total"], 2800);
  EXPECT_EQ(Enc(e["warnings"]), "[" + kMissingDaysA +
                                    R"(,{"zh":"有出租屋收支没有指定房子，请补上",)"
                                    R"("en":"Some rental transactions are not assigned to a property"}])");
}

TEST_F(OneRental, RefundsAndOtherYearsAndInactivePropertiesCountRight) {
  // A refund of rent (a debit to income) lowers income; a credit on an
  // expense lowers the expense; another year's lines stay out.
  const ledger::Account* rent = b.book().AccountByCode("8000");
  const ledger::Account* repair = b.book().AccountByCode("8110");
  auto d = ledger::testing::dr(rent->id, 10000);
  d.class_ = "P";
  auto c = ledger::testing::cr(repair->id, 10000);
  c.class_ = "P";
  b.Apply("entry.posted", Json(ledger::testing::entry("refund", "2025-06-01", {d, c})));
  Rent(b, "2024-12-31", "8000", 50000, "P");
  // An inactive property shows only with money in the year.
  ASSERT_TRUE(b.PutRaw("property", "Q", R"({"name":"Q","active":false})").has_value());
  ASSERT_TRUE(b.PutRaw("property", "R", R"({"name":"R","active":false})").has_value());
  Rent(b, "2025-02-01", "8119", 5000, "R");

  const Json s = Calc(b, "rental_summary");
  ASSERT_EQ(s["properties"].size(), 2u);
  EXPECT_EQ(s["properties"][0]["income"], 900);
  EXPECT_EQ(s["properties"][0]["operating_expenses"], 100);
  EXPECT_EQ(s["properties"][1]["id"], "R");
  const Json e = Calc(b, "schedule_e");
  ASSERT_EQ(e["columns"].size(), 2u);
  EXPECT_EQ(Enc((*Line(e, "19"))["values"]), "[0,50]");
  EXPECT_EQ((*Line(e, "19"))["label"]["en"], "HOA dues / Other / Wages and salaries");
  EXPECT_EQ(Calc(b, "schedule_e", "2024")["net_total"], 500);
}

// Schedule E and the rentals page show the properties held during the
// year: bought or placed in service by its end, not sold before its start;
// money of the year shows a property whatever its dates say.
TEST_F(OneRental, OnlyThePropertiesHeldDuringTheYear) {
  ASSERT_TRUE(b.PutRaw("property", "Q", R"({"name":"Q","active":true,"acquired":"2026-06-15","placed":"2026-07-01"})")
                  .has_value());
  ASSERT_TRUE(b.PutRaw("property", "S", R"({"name":"S","active":true,"placed":"2020-01-01","sold":"2024-08-20"})")
                  .has_value());
  ASSERT_TRUE(b.PutRaw("property", "T", R"({"name":"T","active":true,"acquired":"2025-12-31","sold":"2025-01-01"})")
                  .has_value());
  // A late payment for S after its sale still shows it.
  Rent(b, "2026-02-01", "8119", 5000, "S");
  auto ids = [&](const std::string& y) {
    std::vector<std::string> cols, rows;
    const Json e = Calc(b, "schedule_e", y), summary = Calc(b, "rental_summary", y);
    for (const auto& c : e["columns"]) cols.push_back(c["id"]);
    for (const auto& r : summary["properties"]) rows.push_back(r["id"]);
    EXPECT_EQ(cols, rows) << y;
    return cols;
  };
  EXPECT_EQ(ids("2024"), (std::vector<std::string>{"P", "S"}));
  EXPECT_EQ(ids("2025"), (std::vector<std::string>{"P", "T"}));
  EXPECT_EQ(ids("2026"), (std::vector<std::string>{"P", "Q", "S"}));
  EXPECT_EQ(ids("2027"), (std::vector<std::string>{"P", "Q"}));
}

// The year of a sale: the depreciation allowed through it (the building's
// months to mid-August) and the part of the gain it stands for.
TEST_F(OneRental, ASaleNamesTheDepreciationAllowedAndTheUnrecapturedGain) {
  ASSERT_TRUE(b.Put("fixedasset", "bld",
                    Json{{"property", "P"}, {"name", "House"}, {"cat", "residential_27_5"}, {"placed", "2024-01-10"},
                         {"cost", "275000"}})
                  .has_value());
  // 10,000 a year: 2024 11.5 / 12 = 9,583.33; 2025 10,000; 2026 7.5 / 12 =
  // 6,250. The typed gain of 20,000 is the smaller.
  for (const auto& [gain, unrecaptured] : std::vector<std::pair<std::string, double>>{{"20000", 20000}, {"90000", 25833.33}, {"-5000", 0}}) {
    ASSERT_TRUE(b.Put("property", "P", Json{{"name", "A"}, {"active", true}, {"sold", "2026-08-20"}, {"sale_gain", gain}})
                    .has_value());
    const Json e = Calc(b, "schedule_e", "2026");
    ASSERT_EQ(e["sales"].size(), 1u);
    EXPECT_NEAR(e["sales"][0]["depreciation"].get<double>(), 25833.33, 0.001) << gain;
    EXPECT_NEAR(e["sales"][0]["unrecaptured_1250"].get<double>(), unrecaptured, 0.001) << gain;
    EXPECT_NEAR((*Line(e, "18"))["values"][0].get<double>(), 6250, 0.001) << gain;
    EXPECT_EQ(Calc(b, "schedule_e", "2027")["columns"].size(), 0u) << "nothing after the sale";
  }
}

TEST(ScheduleE, AnEmptyBookHasOnlyTheIncomeLines) {
  for (std::string type : {"personal", "mmllc"}) {
    TestBook b(type);
    const Json e = Calc(b, "schedule_e");
    EXPECT_EQ(Enc(e["columns"]), "[]") << type;
    const std::vector<std::string> income = type == "mmllc" ? std::vector<std::string>{"2"} : std::vector<std::string>{"3", "4"};
    EXPECT_EQ(LineNumbers(e), income);
    for (const auto& l : e["lines"]) EXPECT_EQ(Enc(l["values"]), "[]");
    EXPECT_EQ(e["net_total"], 0);
    EXPECT_EQ(Enc(e["warnings"]), "[]");
    const Json s = Calc(b, "rental_summary");
    EXPECT_EQ(s["enabled"], false);
    EXPECT_EQ(Enc(s["properties"]), "[]");
    EXPECT_EQ(Enc(s["totals"]),
              R"({"id":"","name":"","income":0,"operating_expenses":0,"noi":0,"interest":0,"depreciation":0,)"
              R"("net_income":0,"principal_paid":0,"cash_flow":0,"by_category":null})");
    EXPECT_EQ(Enc(s["warnings"]), "[]");
  }
}

TEST_F(OneRental, UnpostedDepreciationCountsOnceAndReturnsWhenThePostingGoes) {
  b.ElectOut(2025, {"5"});  // MACRS alone
  ASSERT_TRUE(b.Put("fixedasset", "f1",
                    Json{{"name", "Fridge"}, {"cat", "appliance_5"}, {"placed", "2025-02-01"}, {"cost", "6172.80"},
                         {"property", "P"}})
                  .has_value());
  auto depreciation = [&] {
    const Json e = Calc(b, "schedule_e");
    const Json* l = Line(e, "18");
    return l ? Enc((*l)["values"]) : "(none)";
  };
  EXPECT_EQ(depreciation(), "[1234.56]");
  EXPECT_EQ(Calc(b, "rental_summary")["properties"][0]["depreciation"], 1234.56);
  EXPECT_EQ(Calc(b, "rental_summary")["properties"][0]["cash_flow"], 800) << "depreciation is not cash";

  auto posted = b.Act("dep_post", R"({"year":2025})");
  ASSERT_TRUE(posted.has_value()) << posted.error().message();
  EXPECT_EQ(depreciation(), "[1234.56]") << "read from the ledger, not doubled";
  b.DeleteEntry((*posted)["entry"].get<std::string>());
  EXPECT_EQ(depreciation(), "[1234.56]");

  // A deleted property's unposted depreciation stays in the figures.
  ASSERT_TRUE(b.PutRaw("property", "Q", R"({"name":"Q","active":true})").has_value());
  ASSERT_TRUE(b.Put("fixedasset", "f2",
                    Json{{"name", "Stove"}, {"cat", "appliance_5"}, {"placed", "2025-02-01"}, {"cost", "1000"},
                         {"property", "Q"}})
                  .has_value());
  ASSERT_TRUE(b.Del("property", "Q").has_value());
  const Json s = Calc(b, "rental_summary");
  ASSERT_EQ(s["properties"].size(), 2u);
  EXPECT_EQ(s["properties"][1]["name"], "未指定 / Not assigned");
  EXPECT_EQ(s["properties"][1]["depreciation"], 200);
  EXPECT_EQ(Calc(b, "schedule_e")["net_total"], -634.56);
}

TEST_F(OneRental, UnpostedRentalMileageIsLineSix) {
  ASSERT_TRUE(b.PutRaw("vehicle", "v1", R"({"name":"Car"})").has_value());
  ASSERT_TRUE(b.Put("trip", "t1", Json{{"date", "2025-03-01"}, {"purpose", "rental"}, {"miles", 100},
                                       {"vehicle", "v1"}, {"property", "P"}})
                  .has_value());
  const Json before = Calc(b, "schedule_e");
  const Json* l = Line(before, "6");
  ASSERT_NE(l, nullptr);
  const double miles = (*l)["values"][0];
  EXPECT_GT(miles, 0);
  auto posted = b.Act("mile_post", R"({"year":2025,"account":"id1000"})");
  ASSERT_TRUE(posted.has_value()) << posted.error().message();
  const Json after = Calc(b, "schedule_e");
  ASSERT_NE(Line(after, "6"), nullptr);
  EXPECT_EQ((*Line(after, "6"))["values"][0], miles) << "read from the ledger, not doubled";
}

TEST(ScheduleE, Form8825MergesLinesAndLeavesOutRoyalties) {
  TestBook b("mmllc");
  b.AddRentalChart();
  ASSERT_TRUE(b.PutRaw("property", "P", R"({"name":"A","active":true,"own_pct":50,)"
                                        R"("days":{"2025":{"personal":15}}})")
                  .has_value());
  Rent(b, "2025-01-10", "8000", 100000, "P");
  Rent(b, "2025-01-11", "8020", 30000, "P");
  Rent(b, "2025-01-12", "8107", 1000, "P");
  Rent(b, "2025-01-13", "8111", 2000, "P");
  Rent(b, "2025-01-14", "8114", 3000, "P");
  Rent(b, "2025-01-15", "8119", 4000, "P");
  Rent(b, "2025-01-16", "8108", 500000, "P");  // a loss
  const Json e = Calc(b, "schedule_e");
  EXPECT_EQ(e["form"], "Form 8825");
  EXPECT_EQ(LineNumbers(e), (std::vector<std::string>{"2", "9", "15"}));
  EXPECT_EQ((*Line(e, "2"))["income"], true);
  EXPECT_EQ(Enc((*Line(e, "2"))["values"]), "[1000]") << "royalties reach no Form 8825 line";
  EXPECT_EQ(Enc((*Line(e, "15"))["values"]), "[100]");
  EXPECT_EQ((*Line(e, "15"))["label"]["en"], "HOA dues / Management fees / Other / Supplies");
  EXPECT_EQ((*Line(e, "9"))["label"]["zh"], "房贷利息（付给银行） / 其他利息");
  EXPECT_EQ(e["net_total"], 1000 - 100 - 5000);
  // Only the personal-use warning: no days, share or passive-loss warning.
  ASSERT_EQ(e["warnings"].size(), 1u);
  EXPECT_NE(e["warnings"][0]["en"].get<std::string>().find("personal use over 14 days"), std::string::npos);
  EXPECT_EQ(e["note"]["en"], "Multi-member LLC: the Form 8825 total goes to Schedule K line 2 and each member's K-1 Box 2.");
}

TEST(ScheduleE, WarningsFollowTheDaysTheShareAndALoss) {
  struct Row {
    std::string name, days;
    double own;
    std::vector<std::string> want;  // English texts
  };
  const std::string pu =
      "“A”: personal use over 14 days and 10% of rental days — treated as a residence; expenses are prorated and "
      "losses limited (IRC §280A)";
  const std::string passive =
      "Rental loss: passive activity rules (Form 8582) limit it; with active participation up to $25,000 a year is "
      "deductible at a modified AGI of $100,000 or less, 50 cents less per dollar above it, none from $150,000; the rest "
      "carries to later years and is deductible when the property is sold. The tax estimate applies this";
  const std::vector<Row> rows = {
      {"15 personal days, no fair days", R"({"personal":15})", 100,
       {"“A”: enter 2025 fair rental days / personal use days (Schedule E line 2)", pu, passive}},
      {"20 of 200 days", R"({"fair":200,"personal":20})", 100,
       {"“A”: rented and lived in, so expenses count for 200 / 220 days on Schedule E", passive}},
      {"21 of 200 days", R"({"fair":200,"personal":21})", 100,
       {pu, "“A”: rented and lived in, so expenses count for 200 / 221 days on Schedule E", passive}},
      {"a third share", R"({"fair":200})", 33.5,
       {"“A” is 33.5% owned: if these books hold only your share enter as shown; otherwise multiply by your share",
        passive}},
  };
  for (const auto& row : rows) {
    TestBook b;
    b.AddRentalChart();
    Json p{{"name", "A"}, {"active", true}, {"own_pct", row.own}, {"days", {{"2025", Json::parse(row.days)}}}};
    ASSERT_TRUE(b.Put("property", "P", p).has_value()) << row.name;
    Rent(b, "2025-03-05", "8110", 20000, "P");
    std::vector<std::string> got;
    const Json e = Calc(b, "schedule_e");
    for (const auto& w : e["warnings"]) got.push_back(w["en"]);
    EXPECT_EQ(got, row.want) << row.name;
  }
}

// Pub 527, "Dividing Expenses": a home also lived in puts each expense on
// Schedule E times the fair-rental days over all days of use; the rent
// stays whole, and the personal share of interest and taxes is Schedule A's.
TEST(ScheduleE, ExpensesOfAHomeAlsoLivedInFollowTheRentalDays) {
  struct Row {
    std::string name, days;
    double expenses, net;
    std::vector<std::string> warnings;
  };
  const std::string split =
      "“A”: rented and lived in, so expenses count for 200 / 210 days on Schedule E; the personal share of mortgage "
      "interest ($200.00) and taxes ($100.00) belongs on Schedule A";
  const std::vector<Row> rows = {
      {"200 fair days and 10 personal", R"({"fair":200,"personal":10})", 18523.81, 1476.19, {split}},
      {"no personal days", R"({"fair":200})", 19450, 550, {}},
      {"one personal day", R"({"fair":364,"personal":1})", 19396.71, 603.29,
       {"“A”: rented and lived in, so expenses count for 364 / 365 days on Schedule E; the personal share of mortgage "
        "interest ($11.51) and taxes ($5.75) belongs on Schedule A"}},
  };
  for (const Row& row : rows) {
    TestBook b;
    b.AddRentalChart();
    Json p{{"name", "A"}, {"active", true}, {"days", {{"2025", Json::parse(row.days)}}}};
    ASSERT_TRUE(b.Put("property", "P", p).has_value()) << row.name;
    Rent(b, "2025-02-01", "8000", 2000000, "P");
    Rent(b, "2025-02-02", "8110", 210000, "P");
    Rent(b, "2025-02-03", "8105", 105000, "P");
    Rent(b, "2025-02-04", "8108", 420000, "P");
    Rent(b, "2025-02-05", "8112", 210000, "P");
    Rent(b, "2025-02-06", "8118", 1000000, "P");
    const Json e = Calc(b, "schedule_e");
    ASSERT_EQ(e["columns"].size(), 1u) << row.name;
    EXPECT_EQ(e["columns"][0]["total_income"], 20000) << row.name;
    EXPECT_EQ(e["columns"][0]["total_expenses"], row.expenses) << row.name;
    EXPECT_EQ(e["net_total"], row.net) << row.name;
    std::vector<std::string> got;
    for (const auto& w : e["warnings"]) got.push_back(w["en"]);
    EXPECT_EQ(got, row.warnings) << row.name;
  }
}

TEST(RentalSummary, LoanInterestAndPrincipalSplitNetIncomeFromCashFlow) {
  TestBook b;
  b.AddRentalChart();
  ASSERT_TRUE(b.PutRaw("property", "P", R"({"name":"A","active":true})").has_value());
  Rent(b, "2025-01-05", "8000", 200000, "P");
  Json loan{{"name", "Elm"},     {"lender", "Bank"},      {"kind", "mortgage"},
            {"principal", "100000"}, {"rate", 6},         {"months", 360},
            {"first", "2025-02-01"}, {"payment", "0"},    {"liability", b.book().AccountByCode("2505")->id},
            {"int_account", b.book().AccountByCode("8108")->id}, {"active", true}, {"property", "P"}};
  ASSERT_TRUE(b.Put("loan", "L", loan).has_value());
  auto paid = b.Act("loan_pay", Enc(Json{{"id", "L"}, {"date", "2025-02-01"}, {"amount", "800"},
                                         {"account", "id1000"}, {"interest", "300"}}));
  ASSERT_TRUE(paid.has_value()) << paid.error().message();
  const Json row = Calc(b, "rental_summary")["properties"][0];
  EXPECT_EQ(row["interest"], 300);
  EXPECT_EQ(row["principal_paid"], 500);
  EXPECT_EQ(row["net_income"], 1700);
  EXPECT_EQ(row["cash_flow"], 1200);
}

// What the tax package page reads of this module's calculations.
TEST(TaxPackagePage, EachCalculationCarriesTheMembersThePageReads) {
  TestBook b;
  b.ElectOut(2025, {"5"});
  b.AddRentalChart();
  ASSERT_TRUE(b.PutRaw("property", "P", R"({"name":"A","active":true})").has_value());
  Rent(b, "2025-03-01", "8000", 100000, "P");
  ASSERT_TRUE(b.Put("fixedasset", "f1",
                    Json{{"name", "Fridge"}, {"cat", "appliance_5"}, {"placed", "2025-02-01"}, {"cost", "1000"},
                         {"property", "P"}})
                  .has_value());
  Json loan{{"name", "Elm"},     {"lender", "Bank"},      {"kind", "mortgage"},
            {"principal", "100000"}, {"rate", 6},         {"months", 360},
            {"first", "2025-02-01"}, {"payment", "0"},    {"liability", b.book().AccountByCode("2505")->id},
            {"int_account", b.book().AccountByCode("8108")->id}, {"active", true}, {"property", "P"}};
  ASSERT_TRUE(b.Put("loan", "L", loan).has_value());
  assets::testing::AddAccount(b, "a1");
  assets::testing::AddTrade(b, "buy", "a1", "buy", "2024-01-02", "XYZ", 10, "1000");
  assets::testing::AddTrade(b, "sell", "a1", "sell", "2025-02-03", "XYZ", 10, "1500");

  const Json e = Calc(b, "schedule_e");
  EXPECT_TRUE(e["form"].is_string() && e["columns"].is_array() && e["net_total"].is_number());
  EXPECT_TRUE(e["note"]["zh"].is_string() && e["note"]["en"].is_string());
  const Json f = Calc(b, "form8949");
  ASSERT_FALSE(f["summary"].empty());
  for (const char* k : {"box", "label", "count", "proceeds", "basis", "gain"})
    EXPECT_TRUE(f["summary"][0].contains(k)) << "form8949 summary " << k;
  const Json l = Calc(b, "loans");
  ASSERT_EQ(l["loans"].size(), 1u);
  for (const char* k : {"name", "interest_paid", "principal_paid", "year_end_balance"})
    EXPECT_TRUE(l["loans"][0].contains(k)) << "loans " << k;
  const Json m = Calc(b, "mileage");
  for (const char* k : {"business", "rental", "medical", "charity"})
    EXPECT_TRUE(m["deductions"][k].is_number()) << "mileage deductions " << k;
  const Json d = Calc(b, "form4562");
  EXPECT_EQ(d["total"], 200);
  EXPECT_TRUE(d["sec179_total"].is_number());
}

}  // namespace
}  // namespace qv::assets
