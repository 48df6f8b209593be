// The audit-risk estimate: the income bands, each factor's threshold on
// small books, the scoring, and the books the calculation refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/outlook/outlook.h"
#include "internal/modules/outlook/test_book.h"

namespace qv::outlook {
namespace {

using base::Json;
using testing::TestBook;

std::vector<std::string> Keys(const Json& risk) {
  std::vector<std::string> out;
  for (const auto& f : risk["factors"]) out.push_back(f["key"].get<std::string>());
  return out;
}

const Json* FactorOf(const Json& risk, std::string_view key) {
  for (const auto& f : risk["factors"])
    if (f["key"].get<std::string>() == key) return &f;
  return nullptr;
}

modules::Query Year(int y) { return {{"year", {std::to_string(y)}}}; }

// Restores the receipt counter a test sets.
struct ScopedCounter {
  explicit ScopedCounter(decltype(CountMissingReceipts) f) { CountMissingReceipts = std::move(f); }
  ~ScopedCounter() { CountMissingReceipts = nullptr; }
};

TEST(AuditBands, PickTheFirstBandAboveTheIncome) {
  taxdata::Audit a;
  a.Bands = {{25000, 0.4}, {200000, 0.2}, {500000, 0.3}, {0, 6.6}};
  a.EITCPct = 0.8;
  struct Row {
    bool eitc;
    double income, want;
  } rows[] = {
      {false, 0, 0.4},        {false, 24999.99, 0.4}, {false, 25000, 0.2}, {false, 199999, 0.2},
      {false, 500000, 6.6},   {true, 30000, 0.8},     {true, 10000, 0.8},  {true, 600000, 6.6},
  };
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(basePct(a, r.eitc, r.income), r.want) << r.income << " " << r.eitc;
  // Without an open band the last band covers what lies above it; no bands at all rate 0.
  taxdata::Audit closed;
  closed.Bands = {{25000, 0.4}, {200000, 0.2}};
  EXPECT_DOUBLE_EQ(basePct(closed, false, 300000), 0.2);
  EXPECT_DOUBLE_EQ(basePct(taxdata::Audit{}, false, 300000), 0);
  // The built-in bands.
  EXPECT_DOUBLE_EQ(basePct(false, 25000), 0.2);
  EXPECT_DOUBLE_EQ(basePct(false, 24999.99), 0.4);
  EXPECT_DOUBLE_EQ(basePct(true, 30000), 0.8);
}

TEST(AuditRiskCalc, RefusesNonprofitAndForeignBooks) {
  for (auto [country, type] : {std::pair{"US", "nonprofit"}, {"TW", "personal"}, {"CA", "sole_prop"}}) {
    TestBook b(country, type);
    const modules::Calc* c = testing::Reg().GetCalc("audit_risk", type);
    ASSERT_NE(c, nullptr) << type;
    auto r = c->run(b.Ctx(), Year(2025));
    ASSERT_FALSE(r.has_value()) << country << " " << type;
    EXPECT_EQ(testing::KeyOf(r.error()), "err.bad_request");
  }
}

TEST(AuditRiskCalc, SoleProprietorLossWithHighReceipts) {
  TestBook b("US", "sole_prop");
  b.Post("1000", "4000", 150'000'00, "2025-03-01").Post("6990", "1000", 162'000'00, "2025-04-01");
  Json r = b.Calc("audit_risk", Year(2025));
  EXPECT_EQ(r["level"], "medium");
  EXPECT_DOUBLE_EQ(r["income"].get<double>(), -12000);
  EXPECT_DOUBLE_EQ(r["base_pct"].get<double>(), 0.4);
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"loss", "gross100k"}));
  EXPECT_EQ((*FactorOf(r, "loss"))["weight"], 1);
  EXPECT_EQ((*FactorOf(r, "loss"))["title"]["en"], "Business loss (1 years)");
  EXPECT_FALSE(r["source"].get<std::string>().empty());
  EXPECT_EQ(r["note"]["en"].get<std::string>().substr(0, 41), "The IRS does not publish how returns are ");

  TestBook llc("US", "mmllc");
  llc.Post("1000", "4000", 150'000'00, "2025-03-01").Post("6990", "1000", 162'000'00, "2025-04-01");
  Json m = llc.Calc("audit_risk", Year(2025));
  EXPECT_EQ(Keys(m), std::vector<std::string>{"loss"});
  EXPECT_EQ(m["level"], "low");
}

TEST(AuditRiskCalc, RepeatedLossesWeighDouble) {
  TestBook b("US", "sole_prop");
  b.Post("6990", "1000", 1000'00, "2025-02-01")
      .Post("6990", "1000", 500'00, "2024-02-01")
      .Post("1000", "4000", 900'00, "2023-02-01")  // a profit: not counted
      .Post("6990", "1000", 500'00, "2022-02-01");
  // 2021 has no activity; an empty year is no loss.
  Json r = b.Calc("audit_risk", Year(2025));
  ASSERT_NE(FactorOf(r, "loss"), nullptr);
  EXPECT_EQ((*FactorOf(r, "loss"))["title"]["en"], "Business loss (3 years)");
  EXPECT_EQ((*FactorOf(r, "loss"))["weight"], 2);
  // A year five back is outside the window.
  b.Post("6990", "1000", 500'00, "2020-02-01");
  EXPECT_EQ((*FactorOf(b.Calc("audit_risk", Year(2025)), "loss"))["title"]["en"], "Business loss (3 years)");
}

TEST(AuditRiskCalc, RoundExpensesNeedTwentyEntries) {
  // Amount per entry -> round or not, measured as 20 entries of that amount.
  struct Row {
    std::int64_t cents;
    bool round;
  } rows[] = {{50'00, true}, {100'00, true}, {250'00, true}, {25'00, false}, {75'00, false}, {50'01, false}};
  for (const auto& row : rows) {
    TestBook b("US", "sole_prop");
    b.Post("1000", "4000", 100'000'00, "2025-01-02");
    for (int i = 0; i < 20; ++i) b.Post("6110", "1000", row.cents, "2025-05-01");
    EXPECT_EQ(FactorOf(b.Calc("audit_risk", Year(2025)), "round") != nullptr, row.round) << row.cents;
  }
  TestBook few("US", "sole_prop");
  for (int i = 0; i < 19; ++i) few.Post("6110", "1000", 100'00, "2025-05-01");
  few.Post("6110", "1000", 100'00, "2024-12-31");  // another year
  EXPECT_EQ(FactorOf(few.Calc("audit_risk", Year(2025)), "round"), nullptr);
}

TEST(AuditRiskCalc, CashShareAboveThirtyPercentOfMoreThan5000) {
  struct Row {
    std::int64_t cash, bank;
    bool want;
    std::string title;
  } rows[] = {
      {3000'00, 7000'00, false, ""},           // exactly 0.3
      {3001'00, 6999'00, true, "Cash is 30% of income"},
      {5000'00, 0, false, ""},                 // exactly $5,000
      {5000'01, 0, true, "Cash is 100% of income"},
      {6000'00, 4000'00, true, "Cash is 60% of income"},
  };
  for (const auto& row : rows) {
    TestBook b("US", "sole_prop");
    if (row.cash) b.Post("1050", "4000", row.cash);
    if (row.bank) b.Post("1000", "4000", row.bank);
    Json r = b.Calc("audit_risk", Year(2025));
    const Json* f = FactorOf(r, "cash");
    ASSERT_EQ(f != nullptr, row.want) << row.cash;
    if (f) {
      EXPECT_EQ((*f)["title"]["en"], row.title);
      EXPECT_EQ((*f)["weight"], 2);
    }
  }
  // A payment app's balance is traceable, not cash.
  TestBook app("US", "sole_prop");
  app.AddAccount("1060", "asset", "Cash App balance").Post("1060", "4000", 9000'00);
  EXPECT_EQ(FactorOf(app.Calc("audit_risk", Year(2025)), "cash"), nullptr);
}

TEST(AuditRiskCalc, MealsHomeAndMissingReceipts) {
  TestBook b("US", "sole_prop");
  b.Post("1000", "4000", 10'000'00).Post("6130", "1000", 1'200'00);
  Json r = b.Calc("audit_risk", Year(2025));
  EXPECT_NE(FactorOf(r, "meals"), nullptr);
  EXPECT_EQ(FactorOf(r, "receipts"), nullptr);  // no counter set

  std::string seen;
  ScopedCounter counter([&](const ledger::Book&, std::string_view from, std::string_view to) {
    seen = std::string(from) + ".." + std::string(to);
    return 11;
  });
  r = b.Calc("audit_risk", Year(2025));
  EXPECT_EQ(seen, "2025-01-01..2025-12-31");
  ASSERT_NE(FactorOf(r, "receipts"), nullptr);
  EXPECT_EQ((*FactorOf(r, "receipts"))["title"]["zh"], "11 笔支出没有票据");
  CountMissingReceipts = [](const ledger::Book&, std::string_view, std::string_view) { return 10; };
  EXPECT_EQ(FactorOf(b.Calc("audit_risk", Year(2025)), "receipts"), nullptr);
}

TEST(AuditRiskCalc, VehicleFactorOnceAndOnlyForVehicles) {
  TestBook b("US", "sole_prop");
  b.AddAccount("6011", "expense", "Vehicles — van")
      .AddAccount("6012", "expense", "Credit card interest")
      .AddAccount("6013", "expense", "Child care")
      .AddAccount("6014", "expense", "Delivery", "货车");
  b.MustPut("bizuse", "u1", R"({"account":"id6012","pct":100})")
      .MustPut("bizuse", "u2", R"({"account":"id6013","pct":100})");
  EXPECT_EQ(FactorOf(b.Calc("audit_risk", Year(2025)), "vehicle"), nullptr);

  b.MustPut("bizuse", "u3", R"({"account":"id6010","pct":100})")
      .MustPut("bizuse", "u4", R"({"account":"id6011","pct":100})");
  Json r = b.Calc("audit_risk", Year(2025));
  EXPECT_EQ(Keys(r), std::vector<std::string>{"vehicle"});
  EXPECT_EQ((*FactorOf(r, "vehicle"))["weight"], 2);
  EXPECT_EQ(r["level"], "medium");

  // Partly personal: none; the Chinese name alone is enough.
  TestBook c("US", "sole_prop");
  c.AddAccount("6014", "expense", "Delivery", "货车");
  c.MustPut("bizuse", "u1", R"({"account":"id6010","pct":90})");
  EXPECT_EQ(FactorOf(c.Calc("audit_risk", Year(2025)), "vehicle"), nullptr);
  c.MustPut("bizuse", "u2", R"({"account":"id6014","pct":100})");
  EXPECT_NE(FactorOf(c.Calc("audit_risk", Year(2025)), "vehicle"), nullptr);
}

TEST(AuditRiskCalc, ContractorsWithoutW9) {
  TestBook b("US", "sole_prop");
  b.MustPut("vendor", "v1", R"({"name":"Ann","is_1099":true})")
      .MustPut("vendor", "v2", R"({"name":"Bob","is_1099":true})")
      .MustPut("vendor", "v3", R"({"name":"Shop","is_1099":false})");
  Json r = b.Calc("audit_risk", Year(2025));
  ASSERT_NE(FactorOf(r, "w9"), nullptr);
  EXPECT_EQ((*FactorOf(r, "w9"))["title"]["en"], "2 contractors without a W-9");
}

TEST(AuditRiskCalc, PersonalBookWithEarnedIncomeCredit) {
  TestBook b;
  b.MustPut("member", "m1", R"({"name":"Me","rel":"self","dob":"1990-01-01","state":"TX"})")
      .MustPut("member", "c1", R"({"name":"Kid","rel":"child","dob":"2015-01-01"})")
      .MustPut("member", "c2", R"({"name":"Kid2","rel":"child","dob":"2017-01-01"})")
      .MustPut("taxprofile", "2025", R"({"filing_status":"hoh","children":2})")
      .MustPut("incomeplan", "2025",
               R"({"jobs":[{"who":"self","label":"Job","mode":"w2","gross":"30000.00","fed":"0","state":"0"}]})");
  Json r = b.Calc("audit_risk", Year(2025));
  EXPECT_DOUBLE_EQ(r["income"].get<double>(), 30000);
  EXPECT_DOUBLE_EQ(r["base_pct"].get<double>(), 0.8);
  EXPECT_EQ(Keys(r), std::vector<std::string>{"eitc"});
  EXPECT_EQ(r["level"], "medium");
  EXPECT_EQ((*FactorOf(r, "eitc"))["docs"]["en"],
            "Proof the child lived with you over half the year: school or medical records, lease; proof of income.");
}

TEST(AuditRiskCalc, NoEarnedIncomeCreditFactorOutsideTheChildlessAges) {
  // Without a qualifying child the credit needs an age of 25 to 64.
  struct Row {
    const char* dob;
    const char* wages;
    bool factor;
  } rows[] = {
      {"2003-05-01", "12000.00", false},  // 22
      {"2001-05-01", "12000.00", false},  // 24
      {"2000-05-01", "12000.00", true},   // 25
      {"1961-05-01", "12000.00", true},   // 64
      {"1960-05-01", "15000.00", false},  // 65
      {"1958-05-01", "15000.00", false},  // 67
  };
  for (const auto& row : rows) {
    TestBook b;
    b.MustPut("member", "m1", std::string(R"({"name":"Me","rel":"self","state":"TX","dob":")") + row.dob + R"("})")
        .MustPut("taxprofile", "2025", R"({"filing_status":"single"})")
        .MustPut("incomeplan", "2025",
                 std::string(R"({"jobs":[{"who":"self","label":"Job","mode":"w2","gross":")") + row.wages +
                     R"(","fed":"0","state":"0"}]})");
    Json r = b.Calc("audit_risk", Year(2025));
    EXPECT_EQ(FactorOf(r, "eitc") != nullptr, row.factor) << row.dob;
    // Without a child there is no child to prove: the records are of income.
    if (row.factor) {
      EXPECT_EQ((*FactorOf(r, "eitc"))["docs"]["en"],
                "Proof of income: W-2s and 1099s, and for self-employment the books and receipts.")
          << row.dob;
    }
  }
}

TEST(AuditRiskCalc, PersonalBookNamesItsLinkedBusinesses) {
  TestBook shop("US", "sole_prop", "fedcba9876543210fedcba9876543210");
  shop.MustPut("vendor", "v1", R"({"name":"Ann","is_1099":true})");
  TestBook home;
  home.Open(shop).MustPut(
      "taxprofile", "2025",
      R"({"filing_status":"single","links":[{"book":"fedcba9876543210fedcba9876543210","pct":100}]})");
  Json r = home.Calc("audit_risk", Year(2025));
  EXPECT_EQ(Keys(r), std::vector<std::string>{"w9"});
  EXPECT_EQ(r["factors"][0]["title"]["zh"], "「Home」1 位外包人员没有 W-9");
  EXPECT_EQ(r["level"], "low");
  // A linked book that is no longer open is passed over.
  modules::Ctx closed = home.Ctx();
  closed.books.erase(shop.id());
  EXPECT_TRUE(Audit(closed, 2025).factors.empty());
}

}  // namespace
}  // namespace qv::outlook
