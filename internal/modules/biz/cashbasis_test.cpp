#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/ledger/report.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/schedc_test_util.h"
#include "internal/modules/biz/test_book.h"

namespace qv::biz {
namespace {

using base::Json;
using testing::AddAccount;
using testing::CalcQ;
using testing::PostPaid;
using testing::TestBook;

// A consultant's invoices across the end of 2025, each with what happened
// to it:
//   A  10,000 of March, paid in April;
//   B   5,000 and 8 % sales tax of 15 December, paid half on 28 December
//       and half on 8 January;
//   C   2,200 of November, never paid: written off as a bad debt in March;
//   D   3,000 of June, 500 credited after a dispute, 2,500 paid in July;
//   E   1,000 of December, paid with 200 too much, refunded in January;
//   F     700 of September, voided.
// Beside them, 1,000 of supplies paid in 2025.
class Consultant : public ::testing::Test {
 protected:
  void SetUp() override {
    AddAccount(b_, "6230", "expense", "C:27a");  // bad debts
    for (const char* name : {"Ann", "Bob", "Cy", "Dana", "Eve", "Fay"})
      b_.MustPut("customer", name, Json{{"name", name}}.dump());
    Invoice("A", "Ann", "2025-03-10", "10000");
    Pay("A", "2025-04-01", "10000");
    Invoice("B", "Bob", "2025-12-15", "5000", 8);
    Pay("B", "2025-12-28", "2700");
    Pay("B", "2026-01-08", "2700");
    Invoice("C", "Cy", "2025-11-01", "2200");
    PostPaid(b_, "id6230", "id1100", 220'000, "2026-03-31", "Cy");
    Invoice("D", "Dana", "2025-06-01", "3000");
    PostPaid(b_, "id4010", "id1100", 50'000, "2025-06-20", "Dana");
    Pay("D", "2025-07-01", "2500");
    Invoice("E", "Eve", "2025-12-01", "1000");
    Pay("E", "2025-12-20", "1000");
    PostPaid(b_, "id1000", "id1100", 20'000, "2025-12-20", "Eve");
    PostPaid(b_, "id1100", "id1000", 20'000, "2026-01-15", "Eve");
    Invoice("F", "Fay", "2025-09-01", "700");
    b_.MustAct("invoice_void", R"({"id":"F"})");
    PostPaid(b_, "id6110", "id1000", 100'000, "2025-05-01", "Office Depot");
  }

  void Invoice(const std::string& id, const std::string& customer, const std::string& date, const std::string& price,
               double tax_rate = 0) {
    b_.MustPut("invoice", id,
               Json{{"customer", customer},
                    {"date", date},
                    {"tax_rate", tax_rate},
                    {"lines", Json::array({Json{{"desc", "Consulting"}, {"qty", 1}, {"price", price}}})}}
                   .dump());
    b_.MustAct("invoice_send", Json{{"id", id}}.dump());
  }
  void Pay(const std::string& id, const std::string& date, const std::string& amount) {
    b_.MustAct("invoice_pay", Json{{"id", id}, {"date", date}, {"amount", amount}, {"account", "id1000"}}.dump());
  }
  void Method(const std::string& method) {
    b_.MustPut("bizsettings", "main", method.empty() ? "{}" : Json{{"method", method}}.dump());
  }

  TestBook b_;
};

std::map<std::string, double> LinesOf(const Json& sc) {
  std::map<std::string, double> out;
  for (const auto& l : sc["lines"]) out[l["line"].get<std::string>()] = l["amount"].get<double>();
  return out;
}

TEST_F(Consultant, ScheduleCOnEachMethodAcrossTheYearEnd) {
  struct Case {
    std::string method;
    int year;
    std::map<std::string, double> lines;
    double net;
  } cases[] = {
      // Every invoice sent is income the day it is sent; the credit is a
      // return and the debt written off a deduction.
      {"accrual", 2025, {{"C:1", 21200}, {"C:2", 500}, {"C:22", 1000}}, 19700},
      {"accrual", 2026, {{"C:27a", 2200}}, -2200},
      // Books of before the choice count as accrual.
      {"", 2025, {{"C:1", 21200}, {"C:2", 500}, {"C:22", 1000}}, 19700},
      // Income when received: A, half of B without its tax, D as paid, E
      // with the 200 too much; nothing of C, so no bad debt either.
      {"cash", 2025, {{"C:1", 16200}, {"C:22", 1000}}, 15200},
      // The other half of B, less the 200 refunded.
      {"cash", 2026, {{"C:1", 2300}}, 2300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.year));
    Method(c.method);
    const Json sc = CalcQ(b_, "schedule_c", testing::Year(c.year));
    EXPECT_EQ(LinesOf(sc), c.lines);
    EXPECT_EQ(sc["net_profit"], c.net);
    EXPECT_EQ(sc["method"], c.method);
  }
}

// The income statement and the dashboard count as Schedule C does on the
// basis asked for; a year's received income in the months it came.
TEST_F(Consultant, StatementsOnTheCashBasis) {
  const auto lines = CashBasisLines(b_.book(), "2026-01-01", "2026-12-31");
  const auto cash = ledger::IncomeStatement(b_.book(), "2026-01-01", "2026-12-31", lines).value();
  EXPECT_EQ(cash.total_income, 230'000);
  EXPECT_EQ(cash.total_expenses, 0);
  const auto accrual = ledger::IncomeStatement(b_.book(), "2026-01-01", "2026-12-31").value();
  EXPECT_EQ(accrual.total_expenses, 220'000);

  const auto year = ledger::Overview(b_.book(), 2025, CashBasisLines(b_.book(), "2025-01-01", "2025-12-31")).value();
  EXPECT_EQ(year.income, 1'620'000);
  EXPECT_EQ(year.months[11].income, 370'000);  // 2,500 of B, 1,200 of E
  EXPECT_EQ(year.months[5].income, 0);         // D sent and credited in June: paid in July
  EXPECT_EQ(year.months[6].income, 250'000);
}

}  // namespace
}  // namespace qv::biz
