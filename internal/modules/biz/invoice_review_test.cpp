// A customer's money in a statement under review: the payment recorded on
// the invoice, or the invoice it pays, never a second sale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ledger/report.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/test_module_book.h"

namespace qv::biz {
namespace {

using base::Json;
using modules::bank::BankTxn;

const modules::Registry& Both() {
  static const modules::Registry r = [] {
    modules::Registry out;
    tax::testing::ScopedProviders hooks;
    modules::bank::Register(out);
    Register(out);
    return out;
  }();
  return r;
}

// A new book, made after the registry (the statement lines' views are the
// bank module's).
ledger::Book Shop() {
  Both();
  return modules::testing::ChartBook{.name = "Shop", .type = "sole_prop"}.Build();
}

// A sole proprietor's book with checking (1000) and a PayPal balance (1090),
// customers Acme Co and Birch LLC.
class Review : public modules::testing::ModuleBook {
 public:
  Review() : ModuleBook(Both(), Shop(), {.now = base::Time::from_unix(1'750'000'000)}) {
    Event("account.added", Json(ledger::testing::acct("id1090", "1090", "asset", "PayPal")));
    MustPut("customer", "acme", R"({"name":"Acme Co"})");
    MustPut("customer", "birch", R"({"name":"Birch LLC"})");
  }

  void Sent(const std::string& id, const std::string& customer, const std::string& date, const std::string& price) {
    MustPut("invoice", id,
            Json{{"customer", customer},
                 {"date", date},
                 {"lines", Json::array({Json{{"desc", "Work"}, {"qty", 1}, {"price", price}}})}}
                .dump());
    MustAct("invoice_send", Json{{"id", id}}.dump());
  }
  void Paid(const std::string& id, const std::string& date, const std::string& amount, const std::string& account) {
    MustAct("invoice_pay", Json{{"id", id}, {"date", date}, {"amount", amount}, {"account", account}}.dump());
  }
  // A statement line as an import writes it.
  void Line(const std::string& id, const std::string& account, const std::string& date, std::int64_t cents,
            std::int64_t fee, const std::string& payee, const std::string& desc) {
    BankTxn t;
    t.ID = id;
    t.Statement = "s1";
    t.Account = account;
    t.Date = date;
    t.Desc = desc;
    t.Payee = payee;
    t.Amount = cents;
    t.Fee = fee;
    t.Fit = "fit-" + id;
    t.Kind = account == "id1090" ? "paypal" : "bank";
    t.Status = "new";
    Event("rec.put", Json(ledger::RecPut{"banktxn", id, Json(t)}));
  }
  // The review list's row of a line.
  Json Row(const std::string& id) {
    const Json list = MustCalc("bank_list");
    for (const Json& r : list["txns"])
      if (r["id"] == id) return r;
    ADD_FAILURE() << "no row " << id;
    return Json();
  }
  Json Invoice(const std::string& id) { return Rec("invoice", id); }
  std::int64_t Natural(const std::string& account) {
    return ledger::Balance(book(), account, "", "").value();
  }
  const ledger::Entry* EntryOf(const std::string& txn) {
    return book().FindEntry(Rec("banktxn", txn)["entry"].get<std::string>());
  }
};

// The invoice was paid through PayPal and recorded as paid (1,000); the
// PayPal export shows 970.70 with a fee of 29.30. Matching, by the line's
// own button or by accepting every suggestion, books the fee and counts the
// sale once.
TEST(InvoiceReview, APayPalLineWithItsFeeIsTheRecordedPayment) {
  for (const bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "accept all" : "match");
    Review b;
    b.Sent("i1", "acme", "2025-03-01", "1000");
    b.Paid("i1", "2025-03-05", "1000", "id1090");
    const std::string payment = b.Invoice("i1")["payments"][0]["entry"].get<std::string>();
    b.Line("pp", "id1090", "2025-03-06", 97'070, -2'930, "Acme Co", "Payment received");
    const Json row = b.Row("pp");
    ASSERT_TRUE(row["match"].is_object());
    EXPECT_EQ(row["match"]["id"], payment);
    EXPECT_NE(row["sug_source"], "history");  // never the sale a second time

    if (bulk) {
      const Json r = b.MustAct("bank_bulk", R"({"all":true})");
      EXPECT_EQ(r["matched"], 1);
      EXPECT_EQ(r["posted"], 0);
    } else {
      b.MustAct("bank_match", Json{{"id", "pp"}, {"entry", payment}}.dump());
    }
    EXPECT_EQ(b.Rec("banktxn", "pp")["status"], "matched");
    const ledger::Entry* e = b.book().FindEntry(payment);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->lines.size(), 3u);
    EXPECT_EQ(e->lines[0].account, "id1090");
    EXPECT_EQ(e->lines[0].debit, 97'070);
    EXPECT_EQ(e->lines[1].account, "id6020");  // commissions & fees, line 10
    EXPECT_EQ(e->lines[1].debit, 2'930);
    EXPECT_EQ(e->lines[2].credit, 100'000);
    EXPECT_EQ(b.Natural("id1090"), 97'070);
    EXPECT_EQ(b.Natural("id4000"), 100'000);
    EXPECT_EQ(b.Natural("id1100"), 0);
  }
}

// An amount the entry books neither as it arrived nor as the whole paid is
// still refused.
TEST(InvoiceReview, AMatchOfAnotherAmountIsRefused) {
  Review b;
  b.Sent("i1", "acme", "2025-03-01", "1000");
  b.Paid("i1", "2025-03-05", "1000", "id1090");
  const std::string payment = b.Invoice("i1")["payments"][0]["entry"].get<std::string>();
  b.Line("pp", "id1090", "2025-03-06", 97'000, -2'930, "Acme Co", "Payment received");
  const std::int64_t seq = b.last_seq();
  auto r = b.Act("bank_match", Json{{"id", "pp"}, {"entry", payment}}.dump());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find_validation()->key(), "err.match_line");
  EXPECT_EQ(b.last_seq(), seq);
}

// A deposit from a customer with an open invoice is offered against the
// invoice; posting it, its own button or accepting every suggestion, pays
// the invoice; undoing it opens the invoice again.
TEST(InvoiceReview, AnOpenInvoicePaidFromTheReviewList) {
  Review b;
  b.Sent("i1", "acme", "2025-04-01", "2000");
  b.Sent("i2", "birch", "2025-04-02", "500");
  b.Line("ach", "id1000", "2025-04-20", 200'000, 0, "", "ACH DEPOSIT ACME CO PAYMENT");
  b.Line("pp", "id1090", "2025-04-21", 48'520, -1'480, "Birch, L.L.C.", "Payment received");
  const Json row = b.Row("ach");
  EXPECT_EQ(row["invoice"]["id"], "i1");
  EXPECT_EQ(row["invoice"]["balance"], "2000.00");
  EXPECT_EQ(row["sug_category"], "id1100");
  EXPECT_EQ(row["sug_source"], "invoice");
  EXPECT_EQ(b.Row("pp")["invoice"]["id"], "i2");

  b.MustAct("bank_post", R"({"id":"ach"})");
  Json inv = b.Invoice("i1");
  EXPECT_EQ(inv["status"], "paid");
  ASSERT_EQ(inv["payments"].size(), 1u);
  EXPECT_EQ(inv["payments"][0]["date"], "2025-04-20");
  EXPECT_EQ(inv["payments"][0]["amount"], "2000.00");
  EXPECT_EQ(inv["payments"][0]["entry"], b.Rec("banktxn", "ach")["entry"]);
  const ledger::Entry* e = b.EntryOf("ach");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->payee, "Acme Co");
  EXPECT_EQ(e->memo, "Payment · Invoice #" + inv["number"].get<std::string>());
  EXPECT_EQ(b.Natural("id4000"), 250'000);  // the two invoices, each once
  EXPECT_EQ(b.Natural("id1100"), 50'000);

  // Accepting every suggestion pays Birch's invoice, whole with the fee.
  const Json r = b.MustAct("bank_bulk", R"({"all":true})");
  EXPECT_EQ(r["posted"], 1);
  inv = b.Invoice("i2");
  EXPECT_EQ(inv["status"], "paid");
  EXPECT_EQ(inv["payments"][0]["amount"], "500.00");
  EXPECT_EQ(b.Natural("id1090"), 48'520);
  EXPECT_EQ(b.Natural("id6020"), 1'480);
  EXPECT_EQ(b.Natural("id1100"), 0);
  EXPECT_EQ(b.Natural("id4000"), 250'000);

  b.MustAct("bank_undo", R"({"id":"ach"})");
  inv = b.Invoice("i1");
  EXPECT_EQ(inv["status"], "sent");
  EXPECT_TRUE(inv["payments"].is_null());
  EXPECT_EQ(b.Natural("id1100"), 200'000);
}

// The review list's own choice of an invoice for a deposit: the one named,
// within what it owes.
TEST(InvoiceReview, ADepositAppliedToTheInvoiceChosen) {
  Review b;
  b.Sent("i1", "acme", "2025-04-01", "2000");
  b.Sent("i2", "acme", "2025-05-01", "300");
  b.Line("dep", "id1000", "2025-05-10", 30'000, 0, "", "Mobile deposit");
  b.Line("big", "id1000", "2025-05-11", 250'000, 0, "", "Mobile deposit");
  struct Case {
    const char* name;
    Json body;
    std::string want;
  } refusals[] = {
      {"more than it owes", {{"id", "big"}, {"invoice", "i2"}}, "err.bad_amount"},
      {"no such invoice", {{"id", "dep"}, {"invoice", "nope"}}, "err.bad_request"},
  };
  const std::int64_t seq = b.last_seq();
  for (const Case& c : refusals) {
    auto r = b.Act("bank_invoice", c.body.dump());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().find_validation()->key(), c.want) << c.name;
  }
  EXPECT_EQ(b.last_seq(), seq);
  b.MustAct("bank_invoice", R"({"id":"dep","invoice":"i2"})");
  EXPECT_EQ(b.Invoice("i2")["status"], "paid");
  EXPECT_EQ(b.Invoice("i1")["status"], "sent");
  // A paid invoice takes no more.
  auto again = b.Act("bank_invoice", R"({"id":"big","invoice":"i2"})");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().find_validation()->key(), "err.bad_request");
}

// Money from a customer whose invoices are paid, of no invoice's amount:
// what the customer's invoices booked (their sales) is no guess for it.
TEST(InvoiceReview, ACustomersOtherMoneyIsNoSecondSale) {
  Review b;
  b.Sent("i1", "acme", "2025-03-01", "1000");
  b.Paid("i1", "2025-03-05", "1000", "id1000");
  b.Line("dep", "id1000", "2025-06-01", 45'000, 0, "Acme Co", "Acme Co");
  const Json row = b.Row("dep");
  EXPECT_TRUE(row["match"].is_null());
  EXPECT_FALSE(row.contains("invoice"));
  EXPECT_EQ(row["sug_category"], "");
  // A payee that is no customer keeps what its history says.
  ledger::Entry rent = ledger::testing::entry("e-rent", "2025-02-01",
                                              {ledger::testing::dr("id1000", 10'000), ledger::testing::cr("id4900", 10'000)});
  rent.payee = "Zed Rentals";
  b.Event("entry.posted", Json(rent));
  b.Line("zed", "id1000", "2025-06-02", 10'000, 0, "Zed Rentals", "Zed Rentals");
  EXPECT_EQ(b.Row("zed")["sug_category"], "id4900");
  EXPECT_EQ(b.Row("zed")["sug_source"], "history");
}

}  // namespace
}  // namespace qv::biz
