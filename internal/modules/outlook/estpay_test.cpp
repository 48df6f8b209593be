// Estimated tax paid out of the household's books, on the refund estimate,
// its safe harbor and the figures the tax package reads: a designer's
// business in Illinois paying four federal and four state instalments from
// the business account, her spouse's W-2, and a payment from the
// household's own account.
#include <gtest/gtest.h>

#include <string>

#include "internal/modules/outlook/outlook.h"
#include "internal/modules/outlook/test_book.h"

namespace qv::outlook {
namespace {

using base::Json;
using testing::TestBook;

constexpr const char* kBiz = "b1000000000000000000000000000000";

// An entry paying `cents` from the first account to the second, with a payee.
void Pay(TestBook& b, std::string_view debit, std::string_view credit, std::int64_t cents, std::string date,
         std::string payee, std::string memo = "") {
  auto e = ledger::testing::entry("e" + std::to_string(b.last_seq() + 1), std::move(date),
                                  {ledger::testing::dr("id" + std::string(debit), cents),
                                   ledger::testing::cr("id" + std::string(credit), cents)});
  e.payee = std::move(payee);
  e.memo = std::move(memo);
  b.Event("entry.posted", Json(e));
}

struct Household {
  TestBook biz{"US", "sole_prop", kBiz};
  TestBook home;
  Household() {
    Pay(biz, "1000", "4000", 9600000, "2025-12-01", "Clients");
    home.Open(biz)
        .MustPut("member", "a", R"({"name":"Ada","rel":"self","dob":"1988-02-01","state":"IL"})")
        .MustPut("member", "b", R"({"name":"Ben","rel":"spouse","dob":"1987-07-01","state":"IL"})")
        .MustPut("taxprofile", "2025", std::string(R"({"filing_status":"mfj","links":[{"book":")") + kBiz + R"(","pct":100}]})")
        .MustPut("taxdoc", "w1",
                 R"({"year":2025,"form":"w2","person":"Ben","status":"confirmed",
                     "fields":{"box1":"60000","box2":"6000","box17":"1500"}})");
  }
  // The four instalments of 2025 from the business account, the last in
  // January 2026, as the bank review now books them.
  void Instalments() {
    for (auto date : {"2025-04-15", "2025-06-16", "2025-09-15", "2026-01-15"}) {
      Pay(biz, "3210", "1000", 350000, date, "IRS USATAXPYMT", "IRS 1040-ES 2025");
      Pay(biz, "3220", "1000", 80000, date, "IL DEPT OF REVENUE");
    }
  }
  Projection Estimate() const { return Project(home.Ctx(), 2025); }
};

TEST(EstimatedPayments, BookedInTheBusinessCountOnTheHouseholdsReturn) {
  Household none;
  const Projection before = none.Estimate();
  EXPECT_EQ(before.estimated_paid, 0);
  ASSERT_TRUE(before.safe_harbor.has_value());
  EXPECT_EQ(before.safe_harbor->paid, 6000);

  Household h;
  h.Instalments();
  const Projection p = h.Estimate();
  EXPECT_EQ(p.estimated_source, "books");
  EXPECT_EQ(p.estimated_paid, 14000);
  EXPECT_EQ(p.estimated_booked, 14000);
  EXPECT_EQ(p.withheld, 6000);
  // Everything else alike, the balance due is $14,000 smaller.
  EXPECT_EQ(p.total_tax, before.total_tax);
  EXPECT_EQ(p.refund - before.refund, 14000);
  // The state's: the W-2's box 17 and the four instalments.
  EXPECT_EQ(p.state_estimated_source, "books");
  EXPECT_EQ(p.state_estimated_booked, 3200);
  EXPECT_EQ(p.state_withheld, 1500 + 3200);
  EXPECT_EQ(p.state_withheld - before.state_withheld, 3200);
  // Each payment with its book, date and year.
  ASSERT_EQ(p.estimated_payments.size(), 8u);
  const EstPaid& last = p.estimated_payments[6];
  EXPECT_EQ(last.kind, "federal");
  EXPECT_EQ(last.book_name, "Home");  // the business test book's name
  EXPECT_EQ(last.book, kBiz);
  EXPECT_EQ(last.date, "2026-01-15");
  EXPECT_EQ(last.year, 2025);
  // The safe harbor counts them as paid.
  if (p.safe_harbor) {
    EXPECT_EQ(p.safe_harbor->paid, 20000);
  } else {
    EXPECT_GT(p.refund, -1000.5);
  }
  // And 2026 has none of them.
  EXPECT_EQ(Project(h.home.Ctx(), 2026).estimated_paid, 0);

  const Json j = p;
  EXPECT_EQ(j["estimated_payments"].size(), 8u);
  EXPECT_EQ(j["estimated_payments"][0]["date"], "2025-04-15");
  EXPECT_EQ(j["estimated_payments"][0]["source"], "books");
}

TEST(EstimatedPayments, ABookedPaymentAlsoEnteredAsADocumentCountsOnce) {
  Household h;
  h.Instalments();
  // The household's own account pays one more, and documents are entered
  // for one booked payment and for one made from elsewhere.
  Pay(h.home, "5610", "1000", 100000, "2025-12-20", "IRS USATAXPYMT");
  h.home.MustPut("taxdoc", "d1", R"({"year":2025,"form":"est_payment","status":"confirmed","fields":{"amount":"3500"}})")
      .MustPut("taxdoc", "d2", R"({"year":2025,"form":"est_payment","status":"confirmed","fields":{"amount":"2000"}})");
  const Projection p = h.Estimate();
  EXPECT_EQ(p.estimated_booked, 15000);
  EXPECT_EQ(p.estimated_documents, 5500);
  EXPECT_EQ(p.estimated_paid, 17000);
  int documented = 0, documents = 0;
  for (const EstPaid& e : p.estimated_payments) {
    documented += e.documented;
    documents += e.source == "document";
  }
  EXPECT_EQ(documented, 1);
  EXPECT_EQ(documents, 1);

  // A figure typed on the page replaces them all, and says so.
  h.home.MustPut("incomeplan", "2025", R"({"est_fed":"9000","est_state":"500"})");
  const Projection typed = h.Estimate();
  EXPECT_EQ(typed.estimated_source, "typed");
  EXPECT_EQ(typed.estimated_paid, 9000);
  EXPECT_EQ(typed.state_estimated_source, "typed");
  EXPECT_EQ(typed.state_withheld, 1500 + 500);
  bool said = false;
  for (const modules::Bi& n : typed.notes) said |= n.en.find("in place of the $15,000 booked") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST(EstimatedPayments, PaymentsOnOtherAccountsAreNamedNotCounted) {
  Household h;
  // Booked as plain owner draws, the way the books held them before.
  for (auto date : {"2025-04-15", "2025-06-16"}) Pay(h.biz, "3200", "1000", 350000, date, "IRS USATAXPYMT");
  // And one on Schedule C line 23, which the Schedule C warns of too.
  Pay(h.biz, "6120", "1000", 80000, "2025-04-15", "IL DEPT OF REVENUE");
  const Projection p = h.Estimate();
  EXPECT_EQ(p.estimated_paid, 0);
  std::string notes;
  for (const modules::Bi& n : p.notes) notes += n.en + "\n";
  EXPECT_NE(notes.find("payments to the IRS of $7,000 (2) booked on 3200 Owner draws are not counted as estimated tax: "
                       "if they are 2025 estimates, book them to account 3210"),
            std::string::npos)
      << notes;
  EXPECT_NE(notes.find("a state's revenue department of $800 (1) booked on 6120 Taxes & licenses"), std::string::npos)
      << notes;
}

}  // namespace
}  // namespace qv::outlook
