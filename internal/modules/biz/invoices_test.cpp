#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "internal/ledger/report.h"
#include "internal/modules/biz/invoice_test_util.h"

namespace qv::biz {
namespace {

using base::Json;
using ledger::testing::cr;
using ledger::testing::dr;
using testing::KeyOf;
using testing::RunCalc;
using testing::TestBook;

// A book with customer "c1" (30-day terms).
TestBook WithCustomer(std::string type = "sole_prop") {
  TestBook b(std::move(type));
  auto c = b.Put("customer", "c1", R"({"name":"Acme Co","terms_days":30})");
  if (!c) ADD_FAILURE() << c.error().message();
  return b;
}

std::string Draft(const std::string& lines, const std::string& extra = "") {
  return R"({"customer":"c1","date":"2025-01-15","lines":)" + lines + extra + "}";
}

Json Write(TestBook& b, std::string_view id, const std::string& body) {
  auto r = b.Put("invoice", id, body);
  if (!r) ADD_FAILURE() << body << ": " << r.error().message();
  return r ? *r : Json();
}

Json Refusal(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v ? Json{{"error", v->key()}, {"args", v->args()}} : Json(e.message());
}

// The aging row of an invoice.
Json Row(const Json& aging, std::string_view id) {
  for (const Json& r : aging["invoices"])
    if (r["id"] == id) return r;
  ADD_FAILURE() << "no row " << id;
  return Json();
}

TEST(Invoice, NumbersFollowTheGreatestWholeNumber) {
  TestBook b = WithCustomer();
  const std::string one = Draft(R"([{"desc":"Work","qty":1,"price":"10"}])");
  EXPECT_EQ(Write(b, "i1", one)["number"], "1000");
  Write(b, "i2", Draft(R"([{"qty":1,"price":"1"}])", R"(,"number":"1007")"));
  Write(b, "i3", Draft(R"([{"qty":1,"price":"1"}])", R"(,"number":"A-3")"));
  EXPECT_EQ(Write(b, "i4", one)["number"], "1008");
  // Numbers past the range, stored before they were refused, are passed
  // over, and their invoices stay as they are and may be written again.
  for (const auto& [id, number] : {std::pair{"i5", "9223372036854775807"}, std::pair{"i6", "99999999999999999999"},
                                   std::pair{"i7", "9223372036854775806"}}) {
    Json inv = Json::parse(Draft(R"([{"qty":1,"price":"1"}])", R"(,"status":"draft")"));
    inv["id"] = id;
    inv["number"] = number;
    b.Event("rec.put", Json{{"kind", "invoice"}, {"id", id}, {"data", inv}});
  }
  EXPECT_EQ(Write(b, "i8", one)["number"], "1009");
  EXPECT_EQ(Write(b, "i7", Draft(R"([{"qty":3,"price":"1"}])", R"(,"number":"9223372036854775806")"))["number"],
            "9223372036854775806");
  EXPECT_EQ(Write(b, "i9", one)["number"], "1010");

  TestBook low = WithCustomer();
  Write(low, "a", Draft(R"([{"qty":1,"price":"1"}])", R"(,"number":"999")"));
  EXPECT_EQ(Write(low, "b", one)["number"], "1000");
}

// Numbers across deletes and renames: each step writes an invoice ("+", or
// "+N" with the number typed) under the next id i1, i2, ..., writes one
// again with another number ("=i2 N"), or deletes one ("-i2"); the last
// step's number, or its refusal, is what the row expects.
TEST(Invoice, ANumberOnceGivenIsNotGivenAgain) {
  auto taken = [](std::string n) { return Json{{"error", "err.number_taken"}, {"args", {n}}}; };
  const Json invisible{{"error", "err.number_invisible"}, {"args", Json::array()}};
  const Json too_long{{"error", "err.number_too_long"}, {"args", {18}}};
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    Json want;
  } cases[] = {
      {"delete the highest", {"+", "+", "+", "-i3", "+"}, "1003"},
      {"delete one in the middle", {"+", "+", "+", "-i2", "+"}, "1003"},
      {"delete the highest twice over", {"+", "+", "+", "-i3", "+", "-i4", "+"}, "1004"},
      {"delete every one", {"+", "+", "-i2", "-i1", "+"}, "1002"},
      {"a typed number, then deleted", {"+", "+1500", "-i2", "+"}, "1501"},
      {"a typed duplicate", {"+", "+", "+1000"}, taken("1000")},
      {"a typed duplicate after cleaning", {"+", "+", "+ 1001 "}, taken("1001")},
      {"a duplicate of a text number", {"+A-7", "+A-7"}, taken("A-7")},
      // A deleted invoice's number is as taken as a live one's.
      {"a deleted invoice's number typed", {"+", "-i1", "+1000"}, taken("1000")},
      {"a deleted text number typed", {"+A-7", "-i1", "+A-7"}, taken("A-7")},
      // A number once shown stays used when its draft is renamed.
      {"a renamed draft's number", {"+", "+", "=i2 X-1001", "+"}, "1002"},
      {"a renamed draft's number typed", {"+", "+", "=i2 X-1001", "+1001"}, taken("1001")},
      {"a renamed draft takes its own number back", {"+", "+", "=i2 X-1001", "=i2 1001"}, "1001"},
      // Numbers that print alike are one number; invisible characters are refused.
      {"full-width digits", {"+", "+\uFF11\uFF10\uFF10\uFF10"}, taken("\uFF11\uFF10\uFF10\uFF10")},
      {"full-width digits of a deleted number", {"+", "-i1", "+\uFF11\uFF10\uFF10\uFF10"},
       taken("\uFF11\uFF10\uFF10\uFF10")},
      {"full-width letters", {"+A-7", "+\uFF21-\uFF17"}, taken("\uFF21-\uFF17")},
      {"full-width digits number on", {"+\uFF11\uFF15\uFF10\uFF10", "+"}, "1501"},
      {"a zero-width space", {"+", "+10\u200B00"}, invisible},
      {"a direction mark", {"+", "+\u200E1000"}, invisible},
      {"a soft hyphen", {"+", "+10\u00AD00"}, invisible},
      {"a byte-order mark", {"+", "+\uFEFF1000"}, invisible},
      {"an invisible character in a new number", {"+", "+20\u200B00"}, invisible},
      {"an invisible character in a renamed number", {"+", "=i1 1000\u2060"}, invisible},
      // The range numbering needs.
      {"eighteen digits", {"+999999999999999999"}, "999999999999999999"},
      {"numbering goes on after eighteen digits", {"+999999999999999999", "+"}, "1000000000000000000"},
      {"nineteen digits", {"+1000000000000000000"}, too_long},
      {"nineteen digits near the end of the range", {"+9223372036854775806"}, too_long},
      {"full-width nineteen digits", {"+\uFF11000000000000000000"}, too_long},
      {"negative and long", {"+-1000000000000000000"}, too_long},
      {"leading zeros count for nothing", {"+000000000000000000001234", "+"}, "1235"},
      {"a long text number", {"+INV-10000000000000000000"}, "INV-10000000000000000000"},
  };
  const std::string line = R"([{"qty":1,"price":"1"}])";
  for (const Case& c : cases) {
    TestBook b = WithCustomer();
    Json got;
    int n = 0;
    for (const std::string& step : c.steps) {
      if (step[0] == '-') {
        ASSERT_TRUE(b.Del("invoice", step.substr(1)).has_value()) << c.name << " " << step;
        continue;
      }
      std::string id = "i" + std::to_string(n + 1), typed = step.substr(1);
      if (step[0] == '=') {
        id = step.substr(1, step.find(' ') - 1);
        typed = step.substr(step.find(' ') + 1);
      } else {
        ++n;
      }
      // The typed text goes into the body as JSON writes it.
      Json body = Json::parse(Draft(line));
      if (!typed.empty()) body["number"] = typed;
      auto r = b.Put("invoice", id, body.dump());
      got = r ? (*r)["number"] : Refusal(r.error());
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A book written before numbers were checked may hold two invoices of one
// number: both stay, and each may be written again with it.
TEST(Invoice, AStoredPairOfNumbersStays) {
  TestBook b = WithCustomer();
  for (const char* id : {"a", "b"}) {
    Json inv = Json::parse(Draft(R"([{"qty":1,"price":"1"}])", R"(,"number":"1000","status":"draft")"));
    inv["id"] = id;
    b.Event("rec.put", Json{{"kind", "invoice"}, {"id", id}, {"data", inv}});
  }
  EXPECT_EQ(Write(b, "b", Draft(R"([{"qty":2,"price":"1"}])", R"(,"number":"1000")"))["number"], "1000");
  EXPECT_EQ(Write(b, "a", Draft(R"([{"qty":2,"price":"1"}])", R"(,"number":"1000")"))["number"], "1000");
  Json aging = RunCalc(b, "invoice_aging");
  EXPECT_EQ(Row(aging, "a")["number"], "1000");
  EXPECT_EQ(Row(aging, "b")["number"], "1000");
  EXPECT_EQ(Write(b, "c", Draft(R"([{"qty":1,"price":"1"}])"))["number"], "1001");
  // Taking another invoice's number is refused as for a new one.
  auto r = b.Put("invoice", "c", Draft(R"([{"qty":1,"price":"1"}])", R"(,"number":"1000")"));
  ASSERT_FALSE(r);
  EXPECT_EQ(Refusal(r.error()), (Json{{"error", "err.number_taken"}, {"args", {"1000"}}}));
}

TEST(Invoice, AWriteStoresADraftWithItsDueDate) {
  TestBook b = WithCustomer();
  Json inv = Write(b, "i1", Draft(R"([{"desc":" Design ","qty":1.5,"price":"0.67"}])",
                                  R"(,"status":"paid","entry":"x","payments":[{"date":"2025-01-01","amount":"1","account":"a","entry":"e"}])"));
  EXPECT_EQ(inv["due"], "2025-02-14");
  EXPECT_EQ(inv["status"], "draft");
  EXPECT_EQ(inv["entry"], "");
  EXPECT_TRUE(inv["payments"].is_null());
  EXPECT_EQ(inv["lines"][0]["desc"], "Design");
  EXPECT_EQ(inv["lines"][0]["price"], "0.67");
  EXPECT_EQ(b.Rec("invoice", "i1"), inv);
  // 1.5 x 67 cents = 100.5, rounded to 101.
  EXPECT_EQ(Row(RunCalc(b, "invoice_aging"), "i1")["total"], 1.01);

  // 8.875 % of 10.50 is 93.1875 cents: 93.
  Write(b, "i2", Draft(R"([{"qty":2,"price":"5.25"}])", R"(,"tax_rate":8.875,"due":"2025-01-01")"));
  ASSERT_TRUE(b.Act("invoice_send", R"({"id":"i2"})").has_value());
  Json row = Row(RunCalc(b, "invoice_aging"), "i2");
  EXPECT_EQ(row["total"], 11.43);
  EXPECT_EQ(row["due"], "2025-01-01");
  Invoice stored;
  ASSERT_TRUE(b.book().Rec("invoice", "i2", stored));
  InvTotals t = stored.Totals();
  EXPECT_EQ(t.subtotal, 1050);
  EXPECT_EQ(t.tax, 93);
  EXPECT_EQ(t.balance, 1143);
}

TEST(Invoice, WritesAreRefusedWithTheirReasons) {
  TestBook b = WithCustomer();
  b.Account("9100", "expense");
  const std::string big(101, 'x');
  std::string many = "[";
  for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + R"({"qty":1,"price":"1"})";
  many += "]";
  struct Case {
    std::string body;
    Json want;
  } cases[] = {
      {Draft(R"([{"qty":1,"price":"1"},{"qty":0,"price":"1"}])"), {{"error", "err.bad_amount"}, {"args", {2}}}},
      {Draft(R"([{"qty":1,"price":"-1"}])"), {{"error", "err.bad_amount"}, {"args", {1}}}},
      {Draft(R"([{"qty":1,"price":"1"}])", R"(,"tax_rate":20.5)"), {{"error", "err.bad_request"}, {"args", Json::array()}}},
      {Draft(R"([{"qty":1e12,"price":"100000"}])"), {{"error", "err.bad_amount"}, {"args", {1}}}},
      {Draft(R"([{"qty":1e300,"price":"100000"}])"), {{"error", "err.bad_amount"}, {"args", {1}}}},
      // Each line fits; together they pass what one entry line may hold.
      {Draft(R"([{"qty":1,"price":"6000000000000"},{"qty":1,"price":"6000000000000"}])"),
       {{"error", "err.bad_amount"}, {"args", {2}}}},
      {Draft(R"([{"qty":1,"price":"9000000000000"}])", R"(,"tax_rate":20)"),
       {{"error", "err.bad_amount"}, {"args", {1}}}},
      {Draft("[]"), {{"error", "err.bad_request"}, {"args", Json::array()}}},
      {Draft(many), {{"error", "err.bad_request"}, {"args", Json::array()}}},
      {Draft(R"([{"qty":1,"price":"1","account":"id9100"}])"), {{"error", "err.bad_request"}, {"args", Json::array()}}},
      {Draft(R"([{"qty":1,"price":"1","account":"nope"}])"), {{"error", "err.bad_request"}, {"args", Json::array()}}},
      {R"({"customer":"c2","date":"2025-01-15","lines":[{"qty":1,"price":"1"}]})",
       {{"error", "err.choose_customer"}, {"args", Json::array()}}},
      {R"({"customer":"c1","date":"2025-02-30","lines":[{"qty":1,"price":"1"}]})",
       {{"error", "err.bad_date"}, {"args", Json::array()}}},
      {Draft(R"([{"qty":1,"price":"1"}])", R"(,"due":"soon")"), {{"error", "err.bad_date"}, {"args", Json::array()}}},
      {Draft(R"([{"qty":1,"price":"1","extra":1}])"), {{"error", "err.bad_request"}, {"args", Json::array()}}},
  };
  for (const auto& c : cases) {
    auto r = b.Put("invoice", "i1", c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    Json got = Refusal(r.error());
    if (got["args"].is_null()) got["args"] = Json::array();
    EXPECT_EQ(got, c.want) << c.body;
  }
  EXPECT_EQ(b.Rec("invoice", "i1"), Json());
}

TEST(Invoice, SendPostsOneCreditPerIncomeAccountAndTaxLast) {
  TestBook b = WithCustomer();
  Write(b, "i1", Draft(R"([{"desc":"Other","qty":1,"price":"30","account":"id4900"},{"qty":2,"price":"10"},{"qty":1,"price":"5"}])",
                       R"(,"tax_rate":10)"));
  auto sent = b.Act("invoice_send", R"({"id":"i1"})");
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ((*sent)["status"], "sent");
  const ledger::Entry* e = b.book().FindEntry((*sent)["entry"].get<std::string>());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->memo, "Invoice #1000");
  EXPECT_EQ(e->payee, "Acme Co");
  EXPECT_EQ(e->source, "invoice");
  EXPECT_EQ(e->date, "2025-01-15");
  ASSERT_EQ(e->lines.size(), 4u);
  EXPECT_EQ(e->lines[0].account, "id1100");
  EXPECT_EQ(e->lines[0].debit, 6050);
  EXPECT_EQ(e->lines[1].account, "id4000");
  EXPECT_EQ(e->lines[1].credit, 2500);
  EXPECT_EQ(e->lines[2].account, "id4900");
  EXPECT_EQ(e->lines[2].credit, 3000);
  EXPECT_EQ(e->lines[3].account, "id2300");
  EXPECT_EQ(e->lines[3].credit, 550);
  EXPECT_EQ(b.Rec("invoice", "i1"), *sent);

  // A sent invoice is neither written nor deleted, nor sent again.
  auto again = b.Put("invoice", "i1", Draft(R"([{"qty":1,"price":"1"}])"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(KeyOf(again.error()), "err.invoice_locked");
  auto del = b.Del("invoice", "i1");
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(KeyOf(del.error()), "err.invoice_locked");
  auto twice = b.Act("invoice_send", R"({"id":"i1"})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(KeyOf(twice.error()), "err.bad_request");
}

TEST(Invoice, SendNamesTheMissingAccounts) {
  TestBook b = WithCustomer();
  Write(b, "taxed", Draft(R"([{"qty":1,"price":"10"}])", R"(,"tax_rate":5)"));
  Write(b, "plain", Draft(R"([{"qty":1,"price":"10"}])"));
  b.Event("account.deleted", Json{{"id", "id2300"}});
  const std::int64_t seq = b.last_seq();
  auto r = b.Act("invoice_send", R"({"id":"taxed"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Refusal(r.error()), (Json{{"error", "err.missing_account"}, {"args", {"2300"}}}));
  EXPECT_EQ(b.last_seq(), seq);
  EXPECT_TRUE(b.Act("invoice_send", R"({"id":"plain"})").has_value());

  TestBook n = WithCustomer();
  Write(n, "i1", Draft(R"([{"qty":1,"price":"10"}])"));
  n.Event("account.deleted", Json{{"id", "id1100"}});
  r = n.Act("invoice_send", R"({"id":"i1"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Refusal(r.error()), (Json{{"error", "err.missing_account"}, {"args", {"1100 / 4000"}}}));
}

TEST(Invoice, PaymentsPostAgainstTheReceivableUntilPaid) {
  TestBook b = WithCustomer();
  Write(b, "i1", Draft(R"([{"qty":1,"price":"100"}])"));
  ASSERT_TRUE(b.Act("invoice_send", R"({"id":"i1"})").has_value());
  auto pay = [&](const std::string& amount, const std::string& account) {
    return b.Act("invoice_pay",
                 R"({"id":"i1","date":"2025-02-01","amount":")" + amount + R"(","account":")" + account + R"("})");
  };
  struct Case {
    std::string amount, account;
    Json want;
  } refused[] = {
      {"0", "id1000", {{"error", "err.bad_amount"}, {"args", {""}}}},
      {"100.01", "id1000", {{"error", "err.bad_amount"}, {"args", {""}}}},
      {"10", "id2000", {{"error", "err.bad_request"}, {"args", Json::array()}}},
      {"10", "id4000", {{"error", "err.bad_request"}, {"args", Json::array()}}},
  };
  for (const auto& c : refused) {
    auto r = pay(c.amount, c.account);
    ASSERT_FALSE(r.has_value()) << c.amount;
    EXPECT_EQ(Refusal(r.error()), c.want) << c.amount << " " << c.account;
  }
  auto part = pay("40", "id1000");
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ((*part)["status"], "sent");
  auto rest = pay("60", "id1050");
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ((*rest)["status"], "paid");
  ASSERT_EQ((*rest)["payments"].size(), 2u);
  const Json& p = (*rest)["payments"][1];
  EXPECT_EQ(p["amount"], "60.00");
  EXPECT_EQ(p["account"], "id1050");
  const ledger::Entry* e = b.book().FindEntry(p["entry"].get<std::string>());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->memo, "Payment · Invoice #1000");
  EXPECT_EQ(e->lines[0].account, "id1050");
  EXPECT_EQ(e->lines[1].account, "id1100");
  EXPECT_EQ(e->lines[1].credit, 6000);
  // Nothing is owed now: the receivable is back at zero.
  EXPECT_EQ(ledger::Balance(b.book(), "id1100", "", "").value(), 0);
  auto more = pay("1", "id1000");
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(KeyOf(more.error()), "err.bad_request");
}

TEST(Invoice, VoidRemovesTheEntryOnlyWithoutPayments) {
  TestBook b = WithCustomer();
  Write(b, "paid", Draft(R"([{"qty":1,"price":"100"}])"));
  Write(b, "open", Draft(R"([{"qty":1,"price":"50"}])"));
  Write(b, "gone", Draft(R"([{"qty":1,"price":"20"}])"));
  ASSERT_TRUE(b.Act("invoice_send", R"({"id":"paid"})").has_value());
  ASSERT_TRUE(b.Act("invoice_pay", R"({"id":"paid","date":"2025-02-01","amount":"10","account":"id1000"})"));
  auto r = b.Act("invoice_void", R"({"id":"paid"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(KeyOf(r.error()), "err.invoice_void");

  auto sent = b.Act("invoice_send", R"({"id":"open"})");
  ASSERT_TRUE(sent.has_value());
  const std::string entry = (*sent)["entry"];
  auto voided = b.Act("invoice_void", R"({"id":"open"})");
  ASSERT_TRUE(voided.has_value());
  EXPECT_EQ((*voided)["status"], "void");
  EXPECT_EQ((*voided)["entry"], entry);
  EXPECT_EQ(b.book().FindEntry(entry), nullptr);
  EXPECT_EQ(KeyOf(b.Act("invoice_void", R"({"id":"open"})").error()), "err.invoice_void");
  EXPECT_EQ(KeyOf(b.Act("invoice_void", R"({"id":"nope"})").error()), "err.invoice_void");

  // An entry deleted by hand is not found.
  sent = b.Act("invoice_send", R"({"id":"gone"})");
  ASSERT_TRUE(sent.has_value());
  b.Event("entry.deleted", Json{{"id", (*sent)["entry"]}});
  r = b.Act("invoice_void", R"({"id":"gone"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), base::Code::NotFound);

  // A customer named by a void invoice stays; a draft may go, and then its customer.
  EXPECT_EQ(KeyOf(b.Del("customer", "c1").error()), "err.in_use");
  TestBook d = WithCustomer();
  Write(d, "i1", Draft(R"([{"qty":1,"price":"1"}])"));
  EXPECT_TRUE(d.Del("invoice", "i1").has_value());
  EXPECT_TRUE(d.Del("customer", "c1").has_value());
}

TEST(InvoiceAging, BucketsOpenBalancesByDaysLateInTheLocalZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  TestBook b = WithCustomer();
  b.Put("customer", "c2", R"({"name":"Beta"})");
  // 02:00 UTC on 15 June is still 14 June in New York.
  const base::Time now = base::Time::parse_rfc3339("2025-06-15T02:00:00Z").value();
  auto sendDue = [&](const std::string& id, const std::string& due, const std::string& price) {
    Write(b, id, R"({"customer":"c1","date":"2025-01-01","due":")" + due + R"(","lines":[{"qty":1,"price":")" +
                     price + R"("}]})");
    ASSERT_TRUE(b.Act("invoice_send", R"({"id":")" + id + R"("})").has_value());
  };
  sendDue("today", "2025-06-14", "1");
  sendDue("ahead", "2025-06-20", "2");
  sendDue("d30", "2025-05-15", "4");
  sendDue("d31", "2025-05-14", "8");
  sendDue("d90", "2025-03-16", "16");
  sendDue("d91", "2025-03-15", "32");
  sendDue("paid", "2025-01-02", "64");
  ASSERT_TRUE(b.Act("invoice_pay", R"({"id":"paid","date":"2025-02-01","amount":"64","account":"id1000"})"));
  Write(b, "draft", R"({"customer":"c2","date":"2025-07-01","due":"2025-01-01","lines":[{"qty":1,"price":"128"}]})");

  Json a = RunCalc(b, "invoice_aging", {}, now);
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();

  EXPECT_EQ(a["as_of"], "2025-06-14");
  EXPECT_EQ(a["buckets"].dump(), R"({"1_30":4.0,"31_60":8.0,"61_90":16.0,"90_plus":32.0,"current":3.0})");
  EXPECT_EQ(Row(a, "today")["days_late"], 0);
  EXPECT_EQ(Row(a, "ahead")["days_late"], -6);
  EXPECT_EQ(Row(a, "d31")["days_late"], 31);
  EXPECT_EQ(Row(a, "d91")["days_late"], 91);
  EXPECT_EQ(Row(a, "paid")["days_late"], 0);
  EXPECT_EQ(Row(a, "paid")["balance"], 0);
  EXPECT_EQ(Row(a, "draft")["customer_name"], "Beta");
  EXPECT_EQ(Row(a, "d31")["customer_name"], "Acme Co");
  ASSERT_EQ(a["invoices"].size(), 8u);
  EXPECT_EQ(a["invoices"][0]["id"], "draft");  // newest first
  // The row is the record followed by the figures.
  std::vector<std::string> keys;
  for (const auto& [k, v] : a["invoices"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "number", "customer", "date", "due", "lines", "tax_rate", "notes",
                                            "status", "entry", "payments", "customer_name", "total", "balance",
                                            "days_late"}));

  TestBook empty;
  EXPECT_EQ(RunCalc(empty, "invoice_aging")["invoices"], Json::array());
}

TEST(Customer, WritesAreCleanedAndChecked) {
  TestBook b;
  auto c = b.Put("customer", "c1", R"({"name":" Acme ","address":"12 Main St\nSpringfield","terms_days":365})");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*c)["name"], "Acme");
  EXPECT_EQ((*c)["address"], "12 Main St, Springfield");
  EXPECT_EQ((*c)["id"], "c1");
  EXPECT_EQ(KeyOf(b.Put("customer", "c2", R"({"name":"  "})").error()), "err.name_required");
  EXPECT_EQ(KeyOf(b.Put("customer", "c2", R"({"name":"A","terms_days":366})").error()), "err.bad_request");
  EXPECT_EQ(KeyOf(b.Put("customer", "c2", R"({"name":"A","terms_days":1.5})").error()), "err.bad_request");
}

}  // namespace
}  // namespace qv::biz
