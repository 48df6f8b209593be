/*
 * Exercises loans end to end: the payment arithmetic, the rules for a stored loan, the schedule,
 * the borrowing and payment actions, and the yearly figures derived from them. Apart from the
 * plain arithmetic, a test fills a TestBook, stores a loan with Put, runs loan_borrow or loan_pay
 * on it, and then compares the reply, the ledger entry, the loan record and the calculations.
 * Order matters: the loan has to exist before an action names it, and a payment lowers the balance
 * from which the next one's interest is worked out. Money appears in three forms: dollar strings
 * in requests and records, dollar numbers in replies, and whole cents in ledger lines and the C++
 * functions on principal.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/ledger/report.h"
#include "internal/modules/assets/test_books.h"

namespace qv::assets {
namespace {

using base::Json;
using testing::KeyOf;
using testing::Reg;
using testing::TestBook;

// A calculation with any query.
base::Result<Json> Query(const TestBook& b, std::string_view name, modules::Query q) {
  // The lookup takes the book's type as well as the name, so a calculation is found as it would be
  // for this kind of book. An unknown name becomes an error result instead of a null call.
  const modules::Calc* c = Reg().GetCalc(name, b.book().info().type);
  if (!c) return std::unexpected(base::Error::not_found("calc"));
  return c->run(b.Ctx(), q);
}

// 300,000.00 at 6 % over 30 years, first paid 2025-02-01, in a US
// household book (2100 Mortgage, 5300 Mortgage interest, 1000 Checking).
Json Mortgage() {
  // The payment "0" asks for the level payment to be computed, 1798.65 for these terms. There is
  // no opening balance, so what is owed starts at the principal. Many expected numbers below rest
  // on these values, so changing one here breaks tests far away.
  return Json{{"name", "Home"},          {"lender", "Bank"}, {"kind", "mortgage"},
              {"principal", "300000"},   {"rate", 6},        {"months", 360},
              {"first", "2025-02-01"},   {"payment", "0"},   {"liability", "id2100"},
              {"int_account", "id5300"}, {"active", true}};
}

// The body is a copy, so the terms passed in stay as they were. A key that exists is replaced
// whole and a new one is added; null is stored as a value and does not remove the key.
Json With(Json body, const Json& changes) {
  for (const auto& [k, v] : changes.items()) body[k] = v;
  return body;
}

// Pays from checking, id1000. Interest and escrow are absent unless given in extra, which leaves
// the action to work them out; extra can also replace one of the four standard members.
Json Pay(std::string id, std::string date, std::string amount, const Json& extra = Json::object()) {
  Json body{{"id", id}, {"date", date}, {"amount", amount}, {"account", "id1000"}};
  for (const auto& [k, v] : extra.items()) body[k] = v;
  return body;
}

// Comparing encoded text pins down the order of the keys and the form of the numbers as well as
// the values, so a reordered member fails the test too.
std::string Enc(const Json& j) { return base::json::encode(j).value(); }

TEST(LoanMath, LevelPaymentsAndMonthsAhead) {
  // This local type hides the Pay function above within this test.
  struct Pay {
    std::int64_t principal;
    int months;
    double rate;
    std::int64_t want;
  };
  // Principal and result are cents. At rate 0 the principal is simply divided and rounded to the
  // nearest cent: 2,500,000 / 60 = 41,666.67 gives 41,667, and 100,000 / 3 gives 33,333. One month
  // at 12 % adds 1 % interest: 100,000 becomes 101,000.
  for (const auto& p : std::vector<Pay>{{30'000'000, 360, 6, 179'865},
                                        {2'500'000, 60, 0, 41'667},
                                        {100'000, 3, 0, 33'333},
                                        {100'000, 1, 12, 101'000}})
    EXPECT_EQ(MonthlyPayment(p.principal, p.months, p.rate), p.want) << p.principal << " over " << p.months;

  struct Step {
    std::string date;
    int n;
    std::string want;
  };
  // A day the target month lacks falls back to that month's last day. The count runs from the
  // original date, not month by month: January 31 plus 2 is March 31, though plus 1 is February
  // 29. Negative steps work alike, and a date that does not exist, such as 2024-02-30, comes back
  // unchanged.
  for (const auto& s : std::vector<Step>{{"2024-01-31", 1, "2024-02-29"},
                                         {"2023-01-31", 1, "2023-02-28"},
                                         {"2024-03-15", 10, "2025-01-15"},
                                         {"2024-01-31", 2, "2024-03-31"},
                                         {"2024-01-31", 3, "2024-04-30"},
                                         {"2024-12-31", 0, "2024-12-31"},
                                         {"2024-11-30", 14, "2026-01-30"},
                                         {"2024-03-31", -1, "2024-02-29"},
                                         {"2024-02-30", 1, "2024-02-30"}})
    EXPECT_EQ(addMonths(s.date, s.n), s.want) << s.date << " + " << s.n;
}

TEST(LoanRecord, RefusesWhatTheRulesRefuse) {
  struct Row {
    std::string name;
    Json changes;
    std::string key;
  };
  // Each row spoils one thing in an otherwise valid mortgage. Members and types that do not fit
  // the record, such as 12.5 months, give err.bad_request; values out of range give
  // err.loan_terms. A name of blanks counts as empty. The escrow account and the property may be
  // left out, but once named they must exist.
  const std::vector<Row> rows = {
      {"unknown member", {{"boat", 1}}, "err.bad_request"},
      {"unknown kind", {{"kind", "boat"}}, "err.bad_request"},
      {"a fraction of a month", {{"months", 12.5}}, "err.bad_request"},
      {"no name", {{"name", " \t"}}, "err.loan_terms"},
      {"principal 0", {{"principal", "0"}}, "err.loan_terms"},
      {"negative rate", {{"rate", -0.1}}, "err.loan_terms"},
      {"rate above 40", {{"rate", 40.01}}, "err.loan_terms"},
      {"no months", {{"months", 0}}, "err.loan_terms"},
      {"601 months", {{"months", 601}}, "err.loan_terms"},
      {"negative escrow", {{"escrow", "-1"}}, "err.loan_terms"},
      {"no first payment", {{"first", ""}}, "err.bad_date"},
      {"a first payment that does not exist", {{"first", "2025-02-29"}}, "err.bad_date"},
      {"an expense account as liability", {{"liability", "id5300"}}, "err.loan_accounts"},
      {"an asset account for interest", {{"int_account", "id1000"}}, "err.loan_accounts"},
      {"no interest account", {{"int_account", ""}}, "err.loan_accounts"},
      {"an escrow account that is not there", {{"esc_account", "gone"}}, "err.loan_accounts"},
      {"a property that is not there", {{"property", "gone"}}, "err.not_found"},
  };
  for (const auto& row : rows) {
    // A fresh book per row keeps an earlier row's loan from hiding a refusal that stored something
    // anyway.
    TestBook b;
    EXPECT_EQ(KeyOf(b.Put("loan", "L1", With(Mortgage(), row.changes))), row.key) << row.name;
    EXPECT_EQ(b.book().RecRaw("loan", "L1"), nullptr) << row.name;
  }
  // The edges are accepted.
  for (const Json& edge : {Json{{"rate", 40}, {"months", 600}}, Json{{"rate", 0}, {"months", 1}}}) {
    // Both bounds are inclusive: rates from 0 to 40 and terms from 1 to 600 months. The rows above
    // step just outside them with -0.1, 40.01, 0 and 601.
    TestBook b;
    EXPECT_EQ(KeyOf(b.Put("loan", "L1", With(Mortgage(), edge))), "") << edge.dump();
  }
}

TEST(LoanRecord, StoresTheLevelPaymentAndCleanedTerms) {
  TestBook b;
  // Put returns the record as stored. The blanks around the name are trimmed, the id in the body
  // gives way to the one passed to Put, and a null opening stays null, which is different from an
  // opening of zero.
  auto home = b.Put("loan", "L1", With(Mortgage(), {{"name", " Home\n"}, {"id", "ignored"}, {"opening", nullptr}}));
  ASSERT_TRUE(home.has_value()) << home.error().message();
  EXPECT_EQ(Enc(*home),
            R"({"id":"L1","name":"Home","lender":"Bank","kind":"mortgage","principal":"300000.00","rate":6,)"
            R"("months":360,"first":"2025-02-01","payment":"1798.65","escrow":"0.00","opening":null,"property":"",)"
            R"("liability":"id2100","int_account":"id5300","esc_account":"","new_car":false,"active":true,"note":"",)"
            R"("payments":[]})");

  // The thousands separator in the amount is accepted. Without interest the payment is 25,000 / 60
  // = 416.67.
  auto free = b.Put("loan", "L2", With(Mortgage(), {{"principal", "25,000"}, {"rate", 0}, {"months", 60}}));
  EXPECT_EQ((*free)["payment"], "416.67");
  auto given = b.Put("loan", "L3", With(Mortgage(), {{"payment", "2000"}, {"opening", "250000"}}));
  EXPECT_EQ((*given)["payment"], "2000.00") << "a payment given is kept";
  EXPECT_EQ((*given)["opening"], "250000.00");

  // Only a car loan finances a new car.
  auto student = b.Put("loan", "S", With(Mortgage(), {{"kind", "student"}, {"new_car", true}}));
  // The flag is reset without an error, so a loan saved with the wrong kind does not enter the
  // new-car interest.
  EXPECT_EQ((*student)["new_car"], false);
  auto car = b.Put("loan", "C", With(Mortgage(), {{"kind", "auto"}, {"new_car", true}}));
  EXPECT_EQ((*car)["new_car"], true);
}

TEST(LoanRecord, PaymentsBelongToThePaymentAction) {
  TestBook b;
  // A payment list as a client might send it, naming an entry that is not in the ledger. Accepting
  // it would lower the balance with nothing posted behind it.
  const Json forged = Json::array({Json{{"date", "2025-02-01"},
                                        {"amount", "9"},
                                        {"principal", "9"},
                                        {"interest", "0"},
                                        {"escrow", "0"},
                                        {"entry", "x"}}});
  auto fresh = b.Put("loan", "L1", With(Mortgage(), {{"payments", forged}}));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ((*fresh)["payments"], Json::array()) << "a new loan starts without payments";

  ASSERT_TRUE(b.Act("loan_pay", Enc(Pay("L1", "2025-02-01", "1798.65"))).has_value());
  // The id is read before the next Put, because LastOps then describes that later change instead
  // of the payment.
  const std::string entry = b.LastOps()[0].data["id"];
  // The two lists cover both ways to lose the history: an empty one would erase the payment, the
  // forged one would replace it. Other members, such as the note, must still be updated.
  for (const Json& sent : {Json::array(), forged}) {
    auto again = b.Put("loan", "L1", With(Mortgage(), {{"payments", sent}, {"note", "renewed"}}));
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ((*again)["payments"].size(), 1u);
    EXPECT_EQ((*again)["payments"][0]["entry"], entry);
    EXPECT_EQ((*again)["payments"][0]["principal"], "298.65");
    EXPECT_EQ((*again)["note"], "renewed");
  }
  // Without the key the stored list stays as well.
  Json bare = Mortgage();
  auto kept = b.Put("loan", "L1", bare);
  EXPECT_EQ((*kept)["payments"].size(), 1u);
}

TEST(LoanSchedule, AmortisesTheTermsAndCarriesTheRestToTheLastMonth) {
  TestBook b;
  // Three payments of 333.33 make 999.99, so a cent is left over for the last month. Starting on
  // November 30 also spreads the rows over two calendar years.
  ASSERT_TRUE(
      b.Put("loan", "small",
            With(Mortgage(),
                 {{"principal", "1000"}, {"rate", 0}, {"months", 3}, {"payment", "333.33"}, {"first", "2025-11-30"}}))
          .has_value());
  auto r = Query(b, "loan_schedule", {{"id", {"small"}}});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // A by_year pair is interest, then principal. 2025 holds two payments, 2 x 333.33 = 666.66, and
  // the last one of 333.34 falls in 2026 and brings the balance to exactly 0.
  EXPECT_EQ(Enc(*r), R"({"by_year":{"2025":[0,666.66],"2026":[0,333.34]},"payment":"333.33","rows":[)"
                     R"({"n":1,"date":"2025-11-30","payment":333.33,"interest":0,"principal":333.33,"balance":666.67},)"
                     R"({"n":2,"date":"2025-12-30","payment":333.33,"interest":0,"principal":333.33,"balance":333.34},)"
                     R"({"n":3,"date":"2026-01-30","payment":333.34,"interest":0,"principal":333.34,"balance":0}],)"
                     R"("total_interest":0})");

  // The 30-year mortgage: the first month, the payoff, the level payment.
  ASSERT_TRUE(b.Put("loan", "home", Mortgage()).has_value());
  auto home = Query(b, "loan_schedule", {{"id", {"home"}}});
  ASSERT_TRUE(home.has_value());
  const Json& rows = (*home)["rows"];
  ASSERT_EQ(rows.size(), 360u);
  // One month at 6 % is 0.5 %: 300,000 x 0.005 = 1,500. The level payment of 1,798.65 leaves
  // 298.65 for principal.
  EXPECT_EQ(rows[0]["interest"], 1500);
  EXPECT_EQ(rows[0]["principal"], 298.65);
  // Row 360 is 359 months after the first payment, hence January 2055 and not February.
  EXPECT_EQ(rows[359]["date"], "2055-01-01");
  EXPECT_EQ(rows[359]["balance"], 0);
  EXPECT_EQ((*home)["by_year"]["2025"][0], 16416.64) << "11 months of interest, rounded as it adds up";

  struct Row {
    std::string name;
    Json terms;
    size_t rows;
    double last_principal;
  };
  // With payments of 600, the second needs just the remaining 400 and the schedule stops after 2
  // rows instead of 12. In the other case a month's interest is 1 % of 1,000 = 10, more than the 5
  // paid: the shortfall is not added to the debt, no principal is repaid before the end, and the
  // last row takes the full 1,000.
  const std::vector<Row> cases = {
      {"a payment larger than needed ends early",
       {{"principal", "1000"}, {"rate", 0}, {"months", 12}, {"payment", "600"}},
       2,
       400},
      {"a payment below the interest repays it all in the last month",
       {{"principal", "1000"}, {"rate", 12}, {"months", 3}, {"payment", "5"}},
       3,
       1000},
  };
  for (const auto& c : cases) {
    TestBook t;
    ASSERT_TRUE(t.Put("loan", "x", With(Mortgage(), c.terms)).has_value()) << c.name;
    auto s = Query(t, "loan_schedule", {{"id", {"x"}}});
    ASSERT_EQ((*s)["rows"].size(), c.rows) << c.name;
    EXPECT_EQ((*s)["rows"].back()["principal"], c.last_principal) << c.name;
  }

  EXPECT_EQ(KeyOf(Query(b, "loan_schedule", {{"id", {"gone"}}})), "err.not_found");
  // A query without an id is answered like one for an unknown loan.
  EXPECT_EQ(KeyOf(Query(b, "loan_schedule", {})), "err.not_found");
}

// Provides a book with the standard mortgage tied to a property. GoogleTest builds a new fixture
// for each test, so payments made in one are not seen by another.
class LoanPayment : public ::testing::Test {
 protected:
  void SetUp() override {
    // The property goes first, since a loan naming a property that does not exist is refused. A
    // failed assertion here keeps the test body from running.
    ASSERT_TRUE(home.PutRaw("property", "P", R"({"name":"Elm St"})").has_value());
    ASSERT_TRUE(home.Put("loan", "L1", With(Mortgage(), {{"property", "P"}})).has_value());
  }
  TestBook home;
};

TEST_F(LoanPayment, SplitsPrincipalAndInterestIntoOneEntry) {
  auto r = home.Act("loan_pay", Enc(Pay("L1", "2025-02-01", "1798.65")));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(Enc(*r), R"({"balance":299701.35,"escrow":0,"interest":1500,"principal":298.65})");
  // The entry comes before the record because the stored payment refers to the entry by its id.
  // Both belong to the one action, and other tests rely on index 0 being the entry.
  ASSERT_EQ(home.LastOps().size(), 2u);
  EXPECT_EQ(home.LastOps()[0].type, "entry.posted");
  EXPECT_EQ(home.LastOps()[1].type, "rec.put");

  const std::string id = home.LastOps()[0].data["id"];
  const ledger::Entry* e = home.book().FindEntry(id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->date, "2025-02-01");
  EXPECT_EQ(e->memo, "Home payment / 还款");
  EXPECT_EQ(e->payee, "Bank");
  EXPECT_EQ(e->source, "manual");
  ASSERT_EQ(e->lines.size(), 3u);
  struct Want {
    std::string account;
    std::int64_t debit, credit;
    std::string memo, cls;
  };
  // Amounts are cents, and the two debits add up to the credit: 29,865 + 150,000 = 179,865. The
  // property goes on the interest line as its class; the principal and checking lines have none.
  const std::vector<Want> want = {{"id2100", 29865, 0, "Principal 本金", ""},
                                  {"id5300", 150000, 0, "Interest 利息", "P"},
                                  {"id1000", 0, 179865, "", ""}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(e->lines[i].account, want[i].account) << i;
    EXPECT_EQ(e->lines[i].debit, want[i].debit) << i;
    EXPECT_EQ(e->lines[i].credit, want[i].credit) << i;
    EXPECT_EQ(e->lines[i].memo, want[i].memo) << i;
    EXPECT_EQ(e->lines[i].class_, want[i].cls) << i;
  }
  Loan loan;
  ASSERT_TRUE(home.book().Rec("loan", "L1", loan));
  ASSERT_EQ(loan.payments.size(), 1u);
  // The record keeps the amounts as strings with two decimals, whereas the action's reply above
  // gives numbers. The entry id at the end links the payment to the ledger.
  EXPECT_EQ(Enc(Json(loan.payments[0])),
            R"({"date":"2025-02-01","amount":"1798.65","principal":"298.65","interest":"1500.00",)"
            R"("escrow":"0.00","entry":")" +
                id + R"("})");
  EXPECT_EQ(loan.property, "P");

  // The next month's interest comes from the lower balance.
  auto next = home.Act("loan_pay", Enc(Pay("L1", "2025-03-01", "1798.65")));
  // 299,701.35 x 0.005 rounds to 1,498.51, which leaves 300.14 for principal and a balance of
  // 299,401.21.
  EXPECT_EQ((*next)["interest"], 1498.51);
  EXPECT_EQ((*next)["balance"], 299401.21);
}

TEST_F(LoanPayment, InterestGivenAsZeroIsTakenAsItIs) {
  // A zero that is given must be told apart from no value at all. If it were taken as missing,
  // 1,500.00 of interest would be computed.
  auto r = home.Act("loan_pay", Enc(Pay("L1", "2025-02-01", "1798.65", {{"interest", "0"}})));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["principal"], 1798.65);
  EXPECT_EQ((*r)["interest"], 0);
  const ledger::Entry* e = home.book().FindEntry(home.LastOps()[0].data["id"].get<std::string>());
  ASSERT_EQ(e->lines.size(), 2u) << "no interest line";
  EXPECT_EQ(e->lines[0].memo, "Principal 本金");

  // null is the same as leaving it out.
  auto computed = home.Act("loan_pay", Enc(Pay("L1", "2025-03-01", "1798.65", {{"interest", nullptr}})));
  // The first payment went wholly to principal, so the balance is 298,201.35, and 0.5 % of it
  // rounds to 1,491.01.
  EXPECT_EQ((*computed)["interest"], 1491.01);
}

TEST_F(LoanPayment, RefusalsAppendNothing) {
  struct Row {
    std::string name, body, key;
  };
  // The 100.00 payment fails because the computed interest is 1,500.00; the negative shares get
  // the same key. An escrow amount in the request needs an escrow account on the loan, even though
  // 2,198.65 would cover it.
  const std::vector<Row> rows = {
      {"not JSON", "nope", "err.bad_request"},
      {"unknown member", Enc(Pay("L1", "2025-02-01", "1798.65", {{"memo", "x"}})), "err.bad_request"},
      {"unknown loan", Enc(Pay("gone", "2025-02-01", "1798.65")), "err.not_found"},
      {"no loan id", Enc(Pay("", "2025-02-01", "1798.65")), "err.not_found"},
      {"bad date", Enc(Pay("L1", "2025-02-30", "1798.65")), "err.bad_date"},
      {"nothing paid", Enc(Pay("L1", "2025-02-01", "0")), "err.amount_positive"},
      {"less than the interest", Enc(Pay("L1", "2025-02-01", "100.00")), "err.loan_short"},
      {"negative interest", Enc(Pay("L1", "2025-02-01", "100", {{"interest", "-1"}})), "err.loan_short"},
      {"negative escrow", Enc(Pay("L1", "2025-02-01", "100", {{"escrow", "-1"}})), "err.loan_short"},
      {"escrow without an escrow account", Enc(Pay("L1", "2025-02-01", "2198.65", {{"escrow", "400.00"}})),
       "err.loan_accounts"},
      {"an account that is not there", Enc(With(Pay("L1", "2025-02-01", "1798.65"), {{"account", "gone"}})),
       "err.unknown_account"},
  };
  // A copy of the stored text, since RecRaw gives a pointer and a later change to the record could
  // not be told from it.
  const std::string before = *home.book().RecRaw("loan", "L1");
  for (const auto& row : rows) {
    EXPECT_EQ(KeyOf(home.Act("loan_pay", row.body)), row.key) << row.name;
    EXPECT_TRUE(home.book().entries().empty()) << row.name;
    EXPECT_EQ(*home.book().RecRaw("loan", "L1"), before) << row.name;
  }
}

// 1,200.00 at 12 % over a year, two level payments of 106.62 made: the
// balance is 1,009.81 and a month's interest on it 10.10.
TEST(LoanPaymentBalance, NeverTakesTheLiabilityBelowZero) {
  // One final payment after two regular ones. An empty key means the payment is accepted, and arg
  // is then not looked at.
  struct Row {
    std::string name, amount, key;
    std::string balance;  // the loan's balance after, on the loans page and in the books
    Json arg;             // the refusal's argument: the most the payment may be
  };
  // The most that can be paid is the balance plus one month's interest: 1,009.81 + 10.10 =
  // 1,019.91. One cent more is refused and the balance stays. Of 500, 10.10 is interest and 489.90
  // principal, which leaves 519.91.
  const std::vector<Row> rows = {
      {"far beyond the balance", "5000", "err.loan_over_balance", "1009.81", "1,019.91"},
      {"a cent beyond the balance", "1019.92", "err.loan_over_balance", "1009.81", "1,019.91"},
      {"exactly the balance and its interest", "1019.91", "", "0.00", nullptr},
      {"less than the balance", "500", "", "519.91", nullptr},
  };
  for (const auto& row : rows) {
    TestBook b;
    const Json terms = With(Mortgage(), {{"principal", "1200"}, {"rate", 12}, {"months", 12}});
    ASSERT_TRUE(b.Put("loan", "S", terms).has_value());
    // Posts the 1,200.00 to the liability, so that the books can be compared with the loan's own
    // balance further down. Without it id2100 would hold just the debits of the payments.
    ASSERT_TRUE(b.Act("loan_borrow", Enc(Json{{"id", "S"}, {"account", "id1000"}, {"date", ""}})).has_value());
    ASSERT_TRUE(b.Act("loan_pay", Enc(Pay("S", "2025-02-01", "106.62"))).has_value());
    ASSERT_TRUE(b.Act("loan_pay", Enc(Pay("S", "2025-03-01", "106.62"))).has_value());
    const size_t entries = b.book().entries().size();
    auto r = b.Act("loan_pay", Enc(Pay("S", "2025-04-01", row.amount)));
    EXPECT_EQ(KeyOf(r), row.key) << row.name;
    if (!r) {
      // The refusal carries the highest possible payment as formatted text, for use in the
      // message.
      EXPECT_EQ(r.error().find_validation()->args(), Json::array({row.arg})) << row.name;
      EXPECT_EQ(b.book().entries().size(), entries) << row.name;
    }
    auto loans = Query(b, "loans", {{"year", {"2025"}}});
    ASSERT_TRUE(loans.has_value()) << row.name;
    EXPECT_EQ(Enc((*loans)["loans"][0]["balance"]), Enc(Json(std::stod(row.balance)))) << row.name;
    auto owed = ledger::Balance(b.book(), "id2100", "", "");
    ASSERT_TRUE(owed.has_value()) << row.name;
    // The ledger counts cents. Dollars times 100 in a double need not be a whole number, so the
    // product is rounded and not cut off.
    EXPECT_EQ(*owed, std::llround(std::stod(row.balance) * 100)) << row.name << ": what the books owe";
  }

  // Paid off: no principal is left to take.
  TestBook b;
  ASSERT_TRUE(b.Put("loan", "S", With(Mortgage(), {{"principal", "100"}, {"rate", 0}, {"months", 1}})).has_value());
  ASSERT_TRUE(b.Act("loan_pay", Enc(Pay("S", "2025-02-01", "100"))).has_value());
  // At rate 0 no interest is due either, so the most a payment may be is zero and a single cent is
  // already too much.
  EXPECT_EQ(KeyOf(b.Act("loan_pay", Enc(Pay("S", "2025-03-01", "0.01")))), "err.loan_over_balance");
}

TEST(LoanPaymentEscrow, TheLoansEscrowNeedsItsAccount) {
  struct Row {
    std::string name;
    std::string esc_account;
    Json extra;
    double escrow, principal;
  };
  // From 2,198.65 the interest of 1,500.00 goes off first, then the escrow, and the rest is
  // principal: 698.65 without escrow, 298.65 after 400, 548.65 after 150. The loan's own escrow is
  // skipped when it has no account, whereas an escrow amount sent with the payment is refused in
  // that case.
  const std::vector<Row> rows = {
      {"no escrow account: none taken", "", Json::object(), 0, 698.65},
      {"an escrow account: the monthly escrow", "id5210", Json::object(), 400, 298.65},
      {"an escrow given replaces it", "id5210", {{"escrow", "150"}}, 150, 548.65},
  };
  for (const auto& row : rows) {
    TestBook b;
    ASSERT_TRUE(
        b.Put("loan", "L1", With(Mortgage(), {{"escrow", "400"}, {"esc_account", row.esc_account}})).has_value());
    auto r = b.Act("loan_pay", Enc(Pay("L1", "2025-02-01", "2198.65", row.extra)));
    ASSERT_TRUE(r.has_value()) << row.name << ": " << r.error().message();
    EXPECT_EQ((*r)["escrow"], row.escrow) << row.name;
    EXPECT_EQ((*r)["principal"], row.principal) << row.name;
    const ledger::Entry* e = b.book().FindEntry(b.LastOps()[0].data["id"].get<std::string>());
    // With escrow the entry has four lines: principal, interest, escrow and the paying account. A
    // zero escrow leaves no empty line behind.
    const bool has_escrow_line = e->lines.size() == 4;
    EXPECT_EQ(has_escrow_line, row.escrow > 0) << row.name;
    if (has_escrow_line) {
      EXPECT_EQ(e->lines[2].account, "id5210");
      EXPECT_EQ(e->lines[2].memo, "Escrow 托管");
    }
  }
}

// ---- the money borrowed ----------------------------------------------------------------

// 32,000.00 at 7.9 % over 60 months for a car, first paid 2025-03-10, no
// opening balance: a new loan (2200 Auto loan, 5300 as the interest).
Json CarLoan() {
  return With(Mortgage(), {{"name", "RAV4"}, {"kind", "auto"}, {"principal", "32000"}, {"rate", 7.9}, {"months", 60},
                           {"first", "2025-03-10"}, {"liability", "id2200"}});
}

// The loan's liability as the balance sheet shows it, in dollars.
double Owed(const TestBook& b) { return static_cast<double>(ledger::Balance(b.book(), "id2200", "", "").value()) / 100; }

TEST(LoanBorrow, PostsTheBorrowingSoTheBooksAgreeWithTheLoansPage) {
  TestBook b;
  ASSERT_TRUE(b.Put("loan", "L1", CarLoan()).has_value());
  // Saved without an opening balance and nothing posted: the page owes the
  // principal while the books hold nothing.
  auto before = b.Calc("loans", "2025");
  EXPECT_EQ((*before)["loans"][0]["unbooked"], true);
  EXPECT_EQ((*before)["loans"][0]["balance"], 32000);
  EXPECT_EQ(Owed(b), 0);

  // Borrowed into the vehicle account a month before the first payment.
  auto r = b.Act("loan_borrow", R"({"id":"L1","account":"id1510"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // No date was sent, so it is derived from the loan: one month before the first payment of
  // 2025-03-10.
  EXPECT_EQ((*r)["date"], "2025-02-10");
  const ledger::Entry* e = b.book().FindEntry((*r)["entry"].get<std::string>());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->date.str(), "2025-02-10");
  EXPECT_EQ(e->payee.str(), "Bank");
  ASSERT_EQ(e->lines.size(), 2u);
  EXPECT_EQ(e->lines[0].account.str(), "id1510");
  EXPECT_EQ(e->lines[0].debit, 3'200'000);
  EXPECT_EQ(e->lines[1].account.str(), "id2200");
  EXPECT_EQ(e->lines[1].credit, 3'200'000);
  // The record remembers the entry of the borrowing. This link is what makes a second borrowing
  // refusable.
  EXPECT_EQ(b.Rec("loan", "L1")["borrowed"], (*r)["entry"]);

  // One payment: the page and the balance sheet owe the same.
  ASSERT_TRUE(b.Act("loan_pay", Enc(Pay("L1", "2025-03-10", "647.31"))).has_value());
  auto after = b.Calc("loans", "2025");
  const Json& row = (*after)["loans"][0];
  EXPECT_FALSE(row.contains("unbooked"));
  // A month at 7.9 % on 32,000 is 210.67, so 436.64 of the 647.31 is principal and 31,563.36
  // remains.
  EXPECT_EQ(row["balance"], 31563.36);
  EXPECT_EQ(Owed(b), 31563.36);

  // Re-saving the loan keeps its borrowing; a second borrowing is refused.
  ASSERT_TRUE(b.Put("loan", "L1", With(CarLoan(), {{"note", "refinanced?"}, {"borrowed", ""}})).has_value());
  EXPECT_EQ(b.Rec("loan", "L1")["borrowed"], (*r)["entry"]);
  EXPECT_EQ(KeyOf(b.Act("loan_borrow", R"({"id":"L1","account":"id1000"})")), "err.loan_borrowed");

  // With its entry deleted the borrowing is missing again and can be posted anew.
  b.DeleteEntry((*r)["entry"].get<std::string>());
  // The link in the record counts just as long as its entry exists, as with payments.
  EXPECT_EQ((*b.Calc("loans", "2025"))["loans"][0]["unbooked"], true);
  auto again = b.Act("loan_borrow", R"({"id":"L1","account":"id1000","date":"2025-02-01"})");
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(b.book().FindEntry((*again)["entry"].get<std::string>())->date.str(), "2025-02-01");
}

TEST(LoanBorrow, Refusals) {
  struct Row {
    std::string name;
    Json loan_changes;
    std::string body;
    std::string key;
  };
  // An opening balance means the debt is already in the books, so it gets the same key as a second
  // borrowing. Using the loan's own liability as the receiving account would debit and credit the
  // same account and leave nothing owed.
  const std::vector<Row> rows = {
      {"no such loan", {}, R"({"id":"nope","account":"id1000"})", "err.not_found"},
      {"already in the books", {{"opening", "30000"}}, R"({"id":"L1","account":"id1000"})", "err.loan_borrowed"},
      {"no account", {}, R"({"id":"L1","account":""})", "err.loan_borrow_account"},
      {"the loan's own liability", {}, R"({"id":"L1","account":"id2200"})", "err.loan_borrow_account"},
      {"bad date", {}, R"({"id":"L1","account":"id1000","date":"2025-02-30"})", "err.bad_date"},
      {"unknown key", {}, R"({"id":"L1","account":"id1000","amount":"1"})", "err.bad_request"},
  };
  for (const auto& row : rows) {
    TestBook b;
    ASSERT_TRUE(b.Put("loan", "L1", With(CarLoan(), row.loan_changes)).has_value()) << row.name;
    // An unchanged sequence number shows that the refused action appended nothing to the book.
    const std::int64_t seq = b.book().last_seq();
    EXPECT_EQ(KeyOf(b.Act("loan_borrow", row.body)), row.key) << row.name;
    EXPECT_EQ(b.book().last_seq(), seq) << row.name;
  }
}

// ---- the year's loans ----------------------------------------------------------------

TEST(Loans, APaymentCountsOnlyWhileItsEntryExists) {
  TestBook b;
  ASSERT_TRUE(b.Put("loan", "L1", Mortgage()).has_value());
  ASSERT_TRUE(b.Act("loan_pay", Enc(Pay("L1", "2025-02-01", "1798.65"))).has_value());
  auto r = b.Calc("loans", "2025");
  ASSERT_TRUE(r.has_value());
  const Json& row = (*r)["loans"][0];
  EXPECT_EQ(row["payments_count"], 1);
  EXPECT_EQ(row["balance"], 299701.35);
  EXPECT_EQ(row["interest_paid"], 1500);
  EXPECT_EQ(row["principal_paid"], 298.65);
  EXPECT_EQ(row["payoff_date"], "2055-01-01");
  EXPECT_EQ((*r)["total_interest"], 1500);

  // Deletes just the ledger entry; the loan record still lists the payment. The figures therefore
  // have to check the ledger for each payment and cannot simply add up the list.
  b.DeleteEntry(b.LastOps()[0].data["id"].get<std::string>());
  auto after = b.Calc("loans", "2025");
  const Json& gone = (*after)["loans"][0];
  EXPECT_EQ(gone["payments_count"], 0);
  EXPECT_EQ(gone["balance"], 300000);
  EXPECT_EQ(gone["year_end_balance"], 300000);
  EXPECT_EQ(gone["interest_paid"], 0);
  EXPECT_EQ(gone["principal_paid"], 0);
  EXPECT_EQ(gone["payments"].size(), 1u) << "the record keeps it";
  EXPECT_EQ((*after)["total_interest"], 0);
}

TEST(Loans, BalancesFromTheOpeningBalanceAndTheYearsPayments) {
  TestBook b;
  ASSERT_TRUE(b.Put("loan", "L1", With(Mortgage(), {{"opening", "200000"}, {"first", "2020-01-01"}})).has_value());
  // Interest is fixed at 1,000, so each payment repays 798.65. One falls before 2025, one in it
  // and one after.
  for (const char* date : {"2024-12-01", "2025-06-01", "2026-01-01"})
    ASSERT_TRUE(b.Act("loan_pay", Enc(Pay("L1", date, "1798.65", {{"interest", "1000"}}))).has_value());
  auto r = b.Calc("loans", "2025");
  const Json& row = (*r)["loans"][0];
  // The current balance takes in all three payments, 200,000 - 2,395.95. The year-end balance
  // stops after two, 200,000 - 1,597.30, while the count and the interest cover 2025 alone.
  EXPECT_EQ(row["balance"], 197604.05);
  EXPECT_EQ(row["year_end_balance"], 198402.7) << "the 2026 payment is after the year";
  EXPECT_EQ(row["payments_count"], 1);
  EXPECT_EQ(row["interest_paid"], 1000);

  std::vector<std::string> keys;
  for (const auto& [k, v] : r->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"car_interest", "loans", "total_interest", "warnings", "year"}));
  std::vector<std::string> tail;
  for (const auto& [k, v] : row.items()) tail.push_back(k);
  // The stored members come first in the row and the computed ones are appended in this order, so
  // the last eight keys are compared.
  EXPECT_EQ(std::vector<std::string>(tail.end() - 8, tail.end()),
            (std::vector<std::string>{"payments", "balance", "year_end_balance", "payments_count", "interest_paid",
                                      "principal_paid", "escrow_paid", "payoff_date"}));

  TestBook empty;
  // An empty year still gives a result for a definite year, 2025 in this book, and a book without
  // loans gives zeros and empty lists.
  EXPECT_EQ(Enc(*empty.Calc("loans", "")),
            R"({"car_interest":0,"loans":[],"total_interest":0,"warnings":[],"year":2025})");
}

TEST(Loans, NewCarInterestIsCappedForTheYearsTheLawAllows) {
  TestBook b;
  for (const char* id : {"car1", "car2"})
    ASSERT_TRUE(
        b.Put(
             "loan", id,
             With(
                 Mortgage(),
                 {{"name", id}, {"kind", "auto"}, {"new_car", true}, {"first", "2024-01-01"}, {"liability", "id2200"}}))
            .has_value());
  for (const char* year : {"2024", "2025", "2028", "2029"})
    for (const char* id : {"car1", "car2"})
      ASSERT_TRUE(
          b.Act("loan_pay", Enc(Pay(id, std::string(year) + "-12-01", "6000", {{"interest", "6000"}}))).has_value());

  auto r = b.Calc("loans", "2025");
  // The cap applies to both cars together: 12,000 becomes 10,000. The total interest stays
  // uncapped.
  EXPECT_EQ((*r)["car_interest"], 10000);
  EXPECT_EQ((*r)["total_interest"], 12000);
  ASSERT_FALSE((*r)["warnings"].empty());
  // The cap warning is expected last, as other warnings may stand before it. The comparison ends
  // within the amount, so it does not depend on how the rest is worded.
  EXPECT_EQ((*r)["warnings"].back()["en"].get<std::string>().substr(0, 37), "New-car loan interest is capped at $1");

  struct Row {
    int year;
    double want;
  };
  // The years 2025 and 2028 are both included; the neighbours 2024 and 2029 give 0 although the
  // same interest was paid in them.
  for (const auto& row : std::vector<Row>{{2024, 0}, {2025, 10000}, {2028, 10000}, {2029, 0}})
    EXPECT_EQ(CarLoanInterest(b.book(), row.year), row.want) << row.year;

  // One car's interest stays below the cap and warns of nothing.
  TestBook one;
  ASSERT_TRUE(one.Put("loan", "car", With(Mortgage(), {{"kind", "auto"}, {"new_car", true}})).has_value());
  ASSERT_TRUE(one.Act("loan_pay", Enc(Pay("car", "2025-12-01", "6000", {{"interest", "6000"}}))).has_value());
  EXPECT_EQ((*one.Calc("loans", "2025"))["car_interest"], 6000);
  EXPECT_TRUE((*one.Calc("loans", "2025"))["warnings"].empty());
}

TEST(Loans, StudentInterestAboveTheCapOnlyWarns) {
  TestBook b;
  ASSERT_TRUE(
      b.Put("loan", "S", With(Mortgage(), {{"kind", "student"}, {"liability", "id2300"}, {"int_account", "id5500"}}))
          .has_value());
  ASSERT_TRUE(b.Act("loan_pay", Enc(Pay("S", "2025-12-01", "3000", {{"interest", "3000"}}))).has_value());
  auto r = b.Calc("loans", "2025");
  // Unlike the new-car interest, the 3,000 is reported in full; the 2,500 limit appears just in
  // the warning.
  EXPECT_EQ((*r)["loans"][0]["interest_paid"], 3000);
  EXPECT_EQ((*r)["total_interest"], 3000);
  ASSERT_EQ((*r)["warnings"].size(), 1u);
  EXPECT_EQ((*r)["warnings"][0]["en"], "Student loan interest deduction is capped at $2,500 (income limits apply)");
}

TEST(Loans, WarnsOfAnOlderLoanWithPartOfTheYearsPayments) {
  struct Row {
    std::string name, first;
    bool active;
    int payments;
    bool warn;
  };
  // The warning needs an active loan first paid before the year and at least one payment, but
  // fewer than 12. A loan with no payments stays silent, and so does one begun during the year,
  // where fewer than 12 are normal.
  const std::vector<Row> rows = {
      {"11 payments of an older loan", "2024-01-01", true, 11, true},
      {"12 payments", "2024-01-01", true, 12, false},
      {"no payments", "2024-01-01", true, 0, false},
      {"first paid this year", "2025-01-01", true, 3, false},
      {"repaid", "2024-01-01", false, 3, false},
  };
  for (const auto& row : rows) {
    TestBook b;
    ASSERT_TRUE(b.Put("loan", "L1", With(Mortgage(), {{"first", row.first}, {"active", row.active}})).has_value());
    for (int m = 1; m <= row.payments; ++m)
      ASSERT_TRUE(b.Act("loan_pay", Enc(Pay("L1", fmt::format("2025-{:02}-01", m), "1798.65"))).has_value());
    auto r = b.Calc("loans", "2025");
    ASSERT_EQ((*r)["warnings"].size(), row.warn ? 1u : 0u) << row.name;
    if (row.warn) {
      EXPECT_EQ((*r)["warnings"][0]["en"],
                "“Home”: only 11 payments recorded for 2025; add the rest or check interest against Form 1098 / "
                "statements");
    }
  }
}

TEST(Loans, PrincipalByPropertyCountsTheYearsLivePayments) {
  TestBook b;
  ASSERT_TRUE(b.PutRaw("property", "P", R"({"name":"Elm St"})").has_value());
  ASSERT_TRUE(b.Put("loan", "rental", With(Mortgage(), {{"property", "P"}})).has_value());
  ASSERT_TRUE(b.Put("loan", "home", Mortgage()).has_value());
  for (const char* id : {"rental", "home"})
    for (const char* date : {"2025-02-01", "2025-03-01", "2026-01-01"})
      ASSERT_TRUE(b.Act("loan_pay", Enc(Pay(id, date, "1000", {{"interest", "600"}}))).has_value());
  // Each payment repays 1,000 - 600 = 400, and two fall in 2025: 80,000 cents. The loan without a
  // property gets no key, not even an empty one.
  EXPECT_EQ(loanPrincipalByProperty(b.book(), 2025), (std::map<std::string, std::int64_t>{{"P", 80000}}));

  Loan rental;
  ASSERT_TRUE(b.book().Rec("loan", "rental", rental));
  // Removes the entry of the February payment, so 40,000 cents from March remain.
  b.DeleteEntry(rental.payments[0].entry);
  EXPECT_EQ(loanPrincipalByProperty(b.book(), 2025), (std::map<std::string, std::int64_t>{{"P", 40000}}));
  // A year without payments gives an empty map, not a property with zero.
  EXPECT_TRUE(loanPrincipalByProperty(b.book(), 2024).empty());
}

TEST(Loans, ExtraPrincipalBringsThePayoffDateForward) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> payments;  // date, amount
    std::string payoff;
  };
  // The payoff date follows from the balance still owed. 10,000 of extra principal ends the loan
  // 30 months sooner. 301,500 is the full principal plus the first month's 1,500 interest, so the
  // payoff date is the day of that payment.
  const std::vector<Case> cases = {
      {"the level payments", {{"2025-02-01", "1798.65"}, {"2025-03-01", "1798.65"}}, "2055-01-01"},
      {"10,000 extra with the first", {{"2025-02-01", "11798.65"}, {"2025-03-01", "1798.65"}}, "2052-07-01"},
      {"repaid in full", {{"2025-02-01", "301500"}}, "2025-02-01"},
  };
  for (const auto& c : cases) {
    TestBook b;
    ASSERT_TRUE(b.Put("loan", "L1", Mortgage()).has_value());
    for (const auto& [date, amount] : c.payments)
      ASSERT_TRUE(b.Act("loan_pay", Enc(Pay("L1", date, amount))).has_value()) << c.name;
    auto r = b.Calc("loans", "2025");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["loans"][0]["payoff_date"], c.payoff) << c.name;
  }
}

TEST(Loans, HomeDebtAveragesTheFirstAndLastBalance) {
  struct Case {
    std::string name;
    std::string principal, first;
    bool pay, mfs;
    std::optional<std::pair<double, double>> want;  // qualified, total
  };
  // The qualified part is the average balance up to a limit, while the total is not limited. For
  // the loan paid in 2025 the average is (300,000 + 299,701.35) / 2, rounded to 299,850.68.
  // Without payments the first and last balances are equal. A loan whose first payment is in March
  // 2026 gives no value for 2025.
  const std::vector<Case> cases = {
      {"exactly 750,000", "750000", "2025-03-01", false, false, std::pair{750000.0, 750000.0}},
      {"over 750,000", "800000", "2025-03-01", false, false, std::pair{750000.0, 800000.0}},
      {"separately: 375,000", "800000", "2025-03-01", false, true, std::pair{375000.0, 800000.0}},
      {"before 2017-12-16: 1,000,000", "900000", "2016-01-01", false, false, std::pair{900000.0, 900000.0}},
      {"paid this year", "300000", "2025-02-01", true, false, std::pair{299850.68, 299850.68}},
      {"taken after the year", "300000", "2026-03-01", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    TestBook b;
    ASSERT_TRUE(b.Put("loan", "L1", With(Mortgage(), {{"principal", c.principal}, {"first", c.first}})).has_value());
    if (c.pay) {
      ASSERT_TRUE(b.Act("loan_pay", Enc(Pay("L1", "2025-02-01", "1798.65"))).has_value());
    }
    EXPECT_EQ(HomeDebt(b.book(), 2025, c.mfs), c.want) << c.name;
  }
  // A rental property's loan is Schedule E's.
  TestBook r;
  ASSERT_TRUE(r.PutRaw("property", "P", R"({"name":"A","active":true})").has_value());
  ASSERT_TRUE(r.Put("loan", "L1", With(Mortgage(), {{"property", "P"}})).has_value());
  // Nothing else is owed in this book, so the result is no value at all and not a pair of zeros.
  EXPECT_EQ(HomeDebt(r.book(), 2025, false), std::nullopt);
}

}  // namespace
}  // namespace qv::assets
