#include "internal/modules/taxpay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ledger/test_helpers.h"
#include "internal/modules/test_module_book.h"

namespace qv::modules {
namespace {

using base::Json;
using ledger::testing::cr;
using ledger::testing::dr;

TEST(TaxPay, TheAuthorityATextNames) {
  struct Case {
    std::string_view text;
    TaxAuthority want;
  };
  const Case cases[] = {
      {"IRS USATAXPYMT", TaxAuthority::kFederal},
      {"IRS 1040-ES 2025", TaxAuthority::kFederal},
      {"irs treas 310", TaxAuthority::kFederal},
      {"Internal Revenue Service", TaxAuthority::kFederal},
      {"1040ES voucher 3", TaxAuthority::kFederal},
      {"Payment to 1040-ES", TaxAuthority::kFederal},
      {"IL DEPT OF REVENUE", TaxAuthority::kState},
      {"Department of Taxation", TaxAuthority::kState},
      {"FRANCHISE TAX BD PAYMENTS", TaxAuthority::kState},
      {"NYS DTF PIT", TaxAuthority::kState},
      {"Comptroller of Maryland", TaxAuthority::kState},
      // A state's own voucher says 1040-ES too: the state wins.
      {"IL-1040-ES 2025", TaxAuthority::kState},
      {"IT-2105 estimated", TaxAuthority::kState},
      // Payroll deposits and words that only look alike name none.
      {"EFTPS 941 deposit", TaxAuthority::kNone},
      {"FIRST STREET DEPOSIT", TaxAuthority::kNone},
      {"Taxi to the airport", TaxAuthority::kNone},
      {"", TaxAuthority::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(TaxAuthorityOf(c.text), c.want) << c.text;
}

TEST(TaxPay, TheYearAPaymentCountsFor) {
  struct Case {
    std::string_view date, memo;
    int want;
  };
  const Case cases[] = {
      {"2025-04-15", "", 2025},
      {"2025-12-31", "", 2025},
      // The fourth instalment is due on January 15 of the next year.
      {"2026-01-15", "", 2025},
      {"2026-01-16", "", 2026},
      // January 15, 2023 was a Sunday and the 16th a holiday: due the 17th.
      {"2023-01-17", "", 2022},
      {"2023-01-18", "", 2023},
      // The memo names the year: this year or the last, nothing else.
      {"2026-01-10", "IRS 1040-ES 2026", 2026},
      {"2025-04-15", "balance due 2024", 2024},
      {"2025-04-15", "invoice 2019", 2025},
      {"2026-01-10", "1040-ES 2031", 2025},
      {"not a date", "2025", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(EstimateYear(c.date, c.memo), c.want) << c.date << " " << c.memo;
}

// A business book paying four federal and four state estimates from its
// checking account, one of them in the next January, one refunded in part.
TEST(TaxPay, PaymentsOnTheEstimatedTaxAccountsCountForTheirYear) {
  testing::ChartBook chart;
  chart.type = "sole_prop";
  ledger::testing::Events ev;
  ev.add("book.created", Json(chart.Event()));
  int n = 0;
  auto pay = [&](std::string date, std::string account, std::int64_t cents, std::string memo = "") {
    ledger::Entry e = ledger::testing::entry("e" + std::to_string(++n), date, {dr(account, cents), cr("id1000", cents)});
    e.memo = memo;
    e.payee = account == "id3210" ? "IRS USATAXPYMT" : "IL DEPT OF REVENUE";
    ev.add("entry.posted", Json(e));
  };
  for (auto date : {"2025-04-15", "2025-06-16", "2025-09-15", "2026-01-15"}) pay(date, "id3210", 350000);
  for (auto date : {"2025-04-15", "2025-06-16", "2025-09-15", "2026-01-15"}) pay(date, "id3220", 80000);
  pay("2024-12-20", "id3210", 100000);               // the year before
  pay("2026-04-15", "id3210", 200000);               // the next year's first
  pay("2026-01-08", "id3210", 50000, "1040-ES 2026");  // early, and said so
  // A payment booked on plain owner draws counts nowhere here.
  pay("2025-05-01", "id3200", 99900);
  const ledger::Book book = ledger::testing::replay(ev);

  const std::vector<EstPayment> got = BookedEstimates(book, 2025);
  ASSERT_EQ(got.size(), 8u);
  std::int64_t fed = 0, state = 0;
  for (const EstPayment& p : got) {
    EXPECT_EQ(p.year, 2025);
    (p.federal ? fed : state) += p.cents;
  }
  EXPECT_EQ(fed, 1400000);
  EXPECT_EQ(state, 320000);
  EXPECT_EQ(got.front().date, "2025-04-15");
  EXPECT_EQ(got.back().date, "2026-01-15");
  const std::vector<EstPayment> next = BookedEstimates(book, 2026);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].cents + next[1].cents, 250000);

  // The payment on owner draws is one to the state elsewhere.
  const std::vector<AuthorityPayment> elsewhere = AuthorityPayments(book, "2025-01-01", "2025-12-31");
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_EQ(elsewhere[0].account->code, "3200");
  EXPECT_EQ(elsewhere[0].authority, TaxAuthority::kState);
  EXPECT_EQ(elsewhere[0].cents, 99900);
}

TEST(TaxPay, AccountsByBookType) {
  EXPECT_EQ(EstTaxCode("sole_prop", true), "3210");
  EXPECT_EQ(EstTaxCode("smllc", false), "3220");
  EXPECT_EQ(EstTaxCode("personal", true), "5610");
  EXPECT_EQ(EstTaxCode("personal", false), "5630");
  EXPECT_EQ(EstTaxCode("mmllc", true), "");
  EXPECT_EQ(EstTaxCode("nonprofit", true), "");
  // A book made before the accounts has none, and nothing counts.
  testing::ChartBook chart;
  ledger::BookCreated old = chart.Event();
  std::erase_if(old.accounts, [](const ledger::Account& a) { return a.code == "5610" || a.code == "5630"; });
  ledger::testing::Events ev;
  ev.add("book.created", Json(old));
  const ledger::Book book = ledger::testing::replay(ev);
  EXPECT_EQ(EstTaxAccount(book, true), nullptr);
  EXPECT_TRUE(BookedEstimates(book, 2025).empty());
  EXPECT_NE(EstTaxAccount(chart.Build(), true), nullptr);
}

}  // namespace
}  // namespace qv::modules
