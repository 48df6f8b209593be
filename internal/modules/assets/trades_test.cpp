#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/modules/assets/invest_test_util.h"

namespace qv::assets {
namespace {

using base::Json;
using testing::AddAccount;
using testing::AddPrice;
using testing::AddTrade;
using testing::KeyOf;
using testing::TestBook;

constexpr const char* kAsOf = "2025-06-15";

std::string Enc(const Json& j) { return base::json::encode(j).value(); }

TEST(TradeRecords, RefuseWhatTheRulesRefuse) {
  struct Row {
    std::string name, kind, id, body, key;
  };
  const std::vector<Row> rows = {
      {"trade of 0 shares", "trade", "t1",
       R"({"account":"a1","date":"2025-01-02","action":"buy","symbol":"ABC","qty":0,"amount":"1"})", "err.trade"},
      {"negative shares", "trade", "t1",
       R"({"account":"a1","date":"2025-01-02","action":"buy","symbol":"ABC","qty":-1,"amount":"1"})", "err.trade"},
      {"unknown account", "trade", "t1",
       R"({"account":"zz","date":"2025-01-02","action":"buy","symbol":"ABC","qty":1,"amount":"1"})",
       "err.not_found"},
      {"no account", "trade", "t1", R"({"date":"2025-01-02","action":"buy","symbol":"ABC","qty":1,"amount":"1"})",
       "err.not_found"},
      {"a day that does not exist", "trade", "t1",
       R"({"account":"a1","date":"2025-02-30","action":"buy","symbol":"ABC","qty":1,"amount":"1"})",
       "err.bad_date"},
      {"no date", "trade", "t1", R"({"account":"a1","action":"buy","symbol":"ABC","qty":1,"amount":"1"})",
       "err.bad_date"},
      {"neither buy nor sell", "trade", "t1",
       R"({"account":"a1","date":"2025-01-02","action":"short","symbol":"ABC","qty":1,"amount":"1"})", "err.trade"},
      {"blank symbol", "trade", "t1",
       R"({"account":"a1","date":"2025-01-02","action":"buy","symbol":" \u3000 ","qty":1,"amount":"1"})",
       "err.trade"},
      {"symbol of 13 bytes", "trade", "t1",
       R"({"account":"a1","date":"2025-01-02","action":"buy","symbol":"ABCDEFGHIJKLM","qty":1,"amount":"1"})",
       "err.trade"},
      {"symbol of 5 characters but 15 bytes", "trade", "t1",
       R"({"account":"a1","date":"2025-01-02","action":"buy","symbol":"股票代码甲","qty":1,"amount":"1"})",
       "err.trade"},
      {"negative amount", "trade", "t1",
       R"({"account":"a1","date":"2025-01-02","action":"sell","symbol":"ABC","qty":1,"amount":"-1"})", "err.trade"},
      {"negative fees", "trade", "t1",
       R"({"account":"a1","date":"2025-01-02","action":"sell","symbol":"ABC","qty":1,"amount":"1","fees":"-0.01"})",
       "err.trade"},
      {"unknown member", "trade", "t1",
       R"({"account":"a1","date":"2025-01-02","action":"buy","symbol":"ABC","qty":1,"amount":"1","px":2})",
       "err.bad_request"},
      {"quantity as text", "trade", "t1",
       R"({"account":"a1","date":"2025-01-02","action":"buy","symbol":"ABC","qty":"1","amount":"1"})",
       "err.bad_request"},
      {"account without a name", "invacct", "a2", R"({"name":" \t ","broker":"X"})", "err.name_required"},
      {"account with an unknown member", "invacct", "a2", R"({"name":"X","owner":"me"})", "err.bad_request"},
      {"negative price", "price", "ABC", R"({"price":-1})", "err.bad_request"},
      {"price symbol of 13 bytes", "price", "ABCDEFGHIJKLM", R"({"price":1})", "err.bad_request"},
      {"price with a bad date", "price", "ABC", R"({"price":1,"date":"2025-13-01"})", "err.bad_date"},
  };
  for (const auto& row : rows) {
    TestBook b;
    AddAccount(b, "a1");
    auto r = b.PutRaw(row.kind, row.id, row.body);
    EXPECT_EQ(KeyOf(r), row.key) << row.name;
    EXPECT_FALSE(b.book().RecRaw(row.kind, row.id)) << row.name;
  }
}

// The refusal of an incomplete trade names the field to mend, so the page can say which.
TEST(TradeRecords, RefusalNamesTheFieldToMend) {
  const std::string base = R"("account":"a1","date":"2025-01-02")";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"("action":"short","symbol":"ABC","qty":1,"amount":"1")", "action"},
      {R"("action":"buy","symbol":" ","qty":1,"amount":"1")", "symbol"},
      {R"("action":"buy","symbol":"ABC","qty":0,"amount":"1")", "qty"},
      {R"("action":"sell","symbol":"ABC","qty":1,"amount":"-1")", "amount"},
      {R"("action":"sell","symbol":"ABC","qty":1,"amount":"1","fees":"-0.01")", "fees"},
  };
  for (const auto& [body, field] : rows) {
    TestBook b;
    AddAccount(b, "a1");
    auto r = b.PutRaw("trade", "t1", "{" + base + "," + body + "}");
    ASSERT_FALSE(r.has_value()) << field;
    const base::Error* v = r.error().find_validation();
    ASSERT_NE(v, nullptr) << field;
    EXPECT_EQ(v->key(), "err.trade") << field;
    EXPECT_EQ(v->args(), Json::array({field})) << field;
  }
}

TEST(TradeRecords, StoreCleanedValues) {
  TestBook b("sole_prop");
  auto acct = b.PutRaw("invacct", "a1", R"({"name":" Fidelity\n","broker":"F","basis_reported":true,"id":"x"})");
  ASSERT_TRUE(acct.has_value());
  EXPECT_EQ(Enc(*acct),
            R"({"id":"a1","name":"Fidelity","broker":"F","basis_reported":true,"active":false,"no_1099b":false})");

  auto t = b.PutRaw("trade", "t1",
                    R"({"account":"a1","date":"2025-01-02","action":"buy","symbol":" brk.b ","qty":2.5,)"
                    R"("amount":"$1,000","fees":1.5,"note":"first\u0007 lot "})");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(Enc(*t), R"({"id":"t1","account":"a1","date":"2025-01-02","action":"buy","symbol":"BRK.B","qty":2.5,)"
                     R"("amount":"1000.00","fees":"1.50","note":"first lot"})");

  // The price record keeps the symbol in its id member, upper-cased; the
  // holdings of that symbol read it.
  auto p = b.PutRaw("price", "brk.b", R"({"price":480.25,"date":"2025-06-01"})");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(Enc(*p), R"({"id":"BRK.B","price":480.25,"date":"2025-06-01"})");
  Investments inv = Compute(b.book(), kAsOf);
  ASSERT_EQ(inv.holdings.size(), 1u);
  EXPECT_EQ(inv.holdings[0].price, 480.25);
  EXPECT_EQ(inv.holdings[0].value, 1200.63);  // 1200.625 rounds away from zero
  EXPECT_EQ(inv.holdings[0].cost, 1001.5);
  EXPECT_EQ(inv.holdings[0].unrealized_gain, 199.13);
}

TEST(TradeRecords, AnAccountWithTradesCannotBeDeleted) {
  TestBook b;
  AddAccount(b, "a1");
  AddAccount(b, "a2");
  AddTrade(b, "t1", "a1", "buy", "2025-01-02", "ABC", 10, "100");
  ASSERT_TRUE(b.Put("dafgift", "g1",
                    Json{{"date", "2025-03-01"}, {"type", "stock"}, {"account", "a2"}, {"symbol", "ABC"},
                         {"qty", 1}, {"fmv", "10"}, {"cost", "5"}})
                  .has_value());
  EXPECT_EQ(KeyOf(b.Del("invacct", "a1")), "err.in_use");
  EXPECT_TRUE(b.book().RecRaw("invacct", "a1"));
  // A stock gift naming an account does not hold it.
  EXPECT_TRUE(b.Del("invacct", "a2").has_value());
  ASSERT_TRUE(b.Del("trade", "t1").has_value());
  EXPECT_TRUE(b.Del("invacct", "a1").has_value());
}

TEST(LotMatching, ReadsStoredTradesAsRecordsAreRead) {
  TestBook b;
  AddAccount(b, "a1");
  auto put = [&](const std::string& id, const std::string& json) {
    b.Apply("rec.put", Json(ledger::RecPut{"trade", id, Json::parse(json)}));
  };
  // Members the record no longer has are ignored, amounts may be numbers,
  // null leaves a member as it is.
  put("b1", R"({"id":"b1","account":"a1","date":"2024-01-02","action":"buy","symbol":"ABC","qty":10,)"
            R"("amount":100,"fees":null,"broker_ref":{"n":[1,2]},"note":"x"})");
  put("b2", R"({"id":"b2","account":"a1","date":"2024-01-03","action":"buy","symbol":"ABC","qty":10,)"
            R"("amount":"200.50","fees":0.5})");
  // A member of the wrong type drops the record, as does text that is not
  // an object.
  put("b3", R"({"id":"b3","account":"a1","date":"2024-01-04","action":"buy","symbol":"ABC","qty":"10","amount":"1"})");
  put("b4", R"({"id":"b4","account":"a1","date":"2024-01-05","action":"buy","symbol":"ABC","qty":10,"amount":true})");
  put("b5", R"({"id":"b5","account":["a1"],"date":"2024-01-05","action":"buy","symbol":"ABC","qty":10})");
  put("b6", R"(["b6"])");
  Investments inv = Compute(b.book(), "2025-06-15");
  ASSERT_EQ(inv.holdings.size(), 2u);
  EXPECT_EQ(ledger::RecAll<Trade>(b.book(), "trade").size(), 2u);  // the book's own reader agrees
  EXPECT_EQ(inv.holdings[0].lot, "b1");
  EXPECT_EQ(inv.holdings[0].cost, 100);
  EXPECT_EQ(inv.holdings[1].lot, "b2");
  EXPECT_EQ(inv.holdings[1].cost, 201);
  // The account's delete check reads trades the same way.
  EXPECT_EQ(KeyOf(b.Del("invacct", "a1")), "err.in_use");
}

TEST(LotMatching, LongTermMeansMoreThanOneCalendarYear) {
  struct Row {
    std::string acquired, later;
    bool want;
  };
  const std::vector<Row> rows = {
      {"2024-03-01", "2025-03-01", false}, {"2024-03-01", "2025-03-02", true},
      {"2024-02-29", "2025-02-28", false}, {"2024-02-29", "2025-03-01", false},
      {"2024-02-29", "2025-03-02", true},  {"2023-12-31", "2024-12-31", false},
      {"2023-12-31", "2025-01-01", true},  {"2024-01-01", "2023-01-01", false},
      {"", "2025-01-01", false},           {"2024-01-01", "2025-02-30", false},
  };
  for (const auto& r : rows) EXPECT_EQ(longTerm(r.acquired, r.later), r.want) << r.acquired << " " << r.later;
}

TEST(LotMatching, QuantitiesPrintShortAndPlain) {
  struct Row {
    double q;
    std::string want;
  };
  const std::vector<Row> rows = {{10, "10"},          {2.5, "2.5"},       {1.0 / 3, "0.333333"},
                                 {2.0 / 3, "0.666667"}, {0.0000005, "0.000001"}, {0.0000004, "0"},
                                 {1e-7, "0"},          {123456789.000001, "123456789.000001"},
                                 {1e20, "100000000000000000000"}};
  for (const auto& r : rows) EXPECT_EQ(fmtQty(r.q), r.want) << r.q;
}

// The same wash-sale situations, each as a table row: trades in record
// order, then the expected rows and the cost of what is left.
TEST(LotMatching, WashSalesMoveTheLossIntoReplacementShares) {
  struct T {
    std::string id, account, action, date;
    double qty;
    std::string amount;
  };
  struct R {
    std::string account, acquired;
    double proceeds, basis, adjustment, gain;
    std::string code;
  };
  struct H {
    std::string lot;
    double qty, cost;
  };
  struct Case {
    std::string name;
    std::vector<T> trades;
    std::vector<R> rows;
    std::vector<H> holdings;
    int wash_warnings;
  };
  const std::vector<Case> cases = {
      {"a later purchase within 30 days takes part of the loss",
       {{"b1", "a1", "buy", "2025-01-02", 100, "1000"},
        {"s1", "a1", "sell", "2025-02-01", 100, "800"},
        {"b2", "a1", "buy", "2025-02-15", 40, "300"}},
       {{"a1", "2025-01-02", 800, 1000, 80, -120, "W"}},
       {{"b2", 40, 380}},
       1},
      {"an earlier purchase still held takes the whole loss",
       {{"b1", "a1", "buy", "2025-01-01", 100, "1000"},
        {"b2", "a1", "buy", "2025-01-11", 100, "1000"},
        {"s1", "a1", "sell", "2025-01-21", 100, "700"}},
       {{"a1", "2025-01-01", 700, 1000, 300, 0, "W"}},
       {{"b2", 100, 1300}},
       1},
      {"lots sold by the same sale are not each other's replacements",
       {{"b1", "a1", "buy", "2024-01-01", 100, "1000"},
        {"b2", "a1", "buy", "2024-01-04", 100, "1000"},
        {"s1", "a1", "sell", "2024-01-06", 200, "1600"}},
       {{"a1", "2024-01-01", 800, 1000, 0, -200, ""}, {"a1", "2024-01-04", 800, 1000, 0, -200, ""}},
       {},
       0},
      {"a purchase in another account is a replacement but is never sold from",
       {{"b1", "a1", "buy", "2025-01-02", 100, "1000"},
        {"b2", "a2", "buy", "2025-02-20", 100, "950"},
        {"s1", "a1", "sell", "2025-02-01", 100, "900"}},
       {{"a1", "2025-01-02", 900, 1000, 100, 0, "W"}},
       {{"b2", 100, 1050}},
       1},
      {"a replacement absorbs at most its own shares over all sales",
       {{"b1", "a1", "buy", "2025-01-02", 100, "1000"},
        {"b2", "a1", "buy", "2025-01-03", 100, "1000"},
        {"r1", "a2", "buy", "2025-02-10", 100, "900"},
        {"s1", "a1", "sell", "2025-02-05", 100, "900"},
        {"s2", "a1", "sell", "2025-02-12", 100, "800"}},
       // b2 lies outside both windows; r1 takes s1's whole loss and has
       // nothing left for s2.
       {{"a1", "2025-01-02", 900, 1000, 100, 0, "W"}, {"a1", "2025-01-03", 800, 1000, 0, -200, ""}},
       {{"r1", 100, 1000}},
       1},
      {"a purchase more than 30 days away is no replacement",
       {{"b1", "a1", "buy", "2025-01-02", 100, "1000"},
        {"s1", "a1", "sell", "2025-02-01", 100, "800"},
        {"b2", "a1", "buy", "2025-03-04", 10, "80"}},
       {{"a1", "2025-01-02", 800, 1000, 0, -200, ""}},
       {{"b2", 10, 80}},
       0},
      {"the window's last day counts",
       {{"b1", "a1", "buy", "2025-01-02", 100, "1000"},
        {"s1", "a1", "sell", "2025-02-01", 100, "800"},
        {"b2", "a1", "buy", "2025-03-03", 10, "80"}},
       {{"a1", "2025-01-02", 800, 1000, 20, -180, "W"}},
       {{"b2", 10, 100}},
       1},
      {"a gain is never a wash sale",
       {{"b1", "a1", "buy", "2025-01-02", 100, "1000"},
        {"s1", "a1", "sell", "2025-02-01", 100, "1200"},
        {"b2", "a1", "buy", "2025-02-02", 100, "1100"}},
       {{"a1", "2025-01-02", 1200, 1000, 0, 200, ""}},
       {{"b2", 100, 1100}},
       0},
  };
  for (const auto& c : cases) {
    TestBook b;
    AddAccount(b, "a1");
    AddAccount(b, "a2");
    for (const auto& t : c.trades) AddTrade(b, t.id, t.account, t.action, t.date, "ABC", t.qty, t.amount);
    Investments inv = Compute(b.book(), kAsOf);
    ASSERT_EQ(inv.rows.size(), c.rows.size()) << c.name;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const Realized& got = inv.rows[i];
      const R& want = c.rows[i];
      EXPECT_EQ(got.account, want.account) << c.name << " row " << i;
      EXPECT_EQ(got.acquired, want.acquired) << c.name << " row " << i;
      EXPECT_EQ(got.proceeds, want.proceeds) << c.name << " row " << i;
      EXPECT_EQ(got.basis, want.basis) << c.name << " row " << i;
      EXPECT_EQ(got.wash, want.adjustment) << c.name << " row " << i;
      EXPECT_EQ(got.gain, want.gain) << c.name << " row " << i;
      EXPECT_EQ(got.code, want.code) << c.name << " row " << i;
      EXPECT_EQ(got.term, "S") << c.name;
    }
    ASSERT_EQ(inv.holdings.size(), c.holdings.size()) << c.name;
    for (size_t i = 0; i < c.holdings.size(); ++i) {
      EXPECT_EQ(inv.holdings[i].lot, c.holdings[i].lot) << c.name;
      EXPECT_EQ(inv.holdings[i].qty, c.holdings[i].qty) << c.name;
      EXPECT_EQ(inv.holdings[i].cost, c.holdings[i].cost) << c.name;
    }
    EXPECT_EQ(static_cast<int>(inv.warnings.size()), c.wash_warnings) << c.name;
  }
}

// IRC §1223(3), Pub 550 "Wash Sales": the replacement shares' holding
// period includes that of the shares sold. Held 2024-01-02 to 2025-03-03
// (426 days), the shares bought back on 2025-03-10 count from 426 days
// before it, 2024-01-09, so their sale on 2025-09-01 is long term.
TEST(LotMatching, ReplacementSharesTakeTheSoldSharesHoldingPeriod) {
  TestBook b;
  AddAccount(b, "a1");
  AddTrade(b, "b1", "a1", "buy", "2024-01-02", "ABC", 100, "1000");
  AddTrade(b, "s1", "a1", "sell", "2025-03-03", "ABC", 100, "800");
  AddTrade(b, "b2", "a1", "buy", "2025-03-10", "ABC", 100, "900");
  AddTrade(b, "s2", "a1", "sell", "2025-09-01", "ABC", 100, "1200");
  auto f = b.Calc("form8949", "2025");
  ASSERT_TRUE(f.has_value());
  const Json& rows = (*f)["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["date_sold"], "2025-03-03");
  EXPECT_EQ(rows[0]["term"], "L");
  EXPECT_EQ(rows[0]["box"], "D");
  EXPECT_EQ(rows[0]["adjustment"], 200);
  EXPECT_EQ(rows[1]["date_sold"], "2025-09-01");
  EXPECT_EQ(rows[1]["date_acquired"], "2024-01-09");
  EXPECT_EQ(rows[1]["term"], "L");
  EXPECT_EQ(rows[1]["box"], "D");
  EXPECT_EQ(rows[1]["basis"], 1100);  // 900 paid plus the 200 disallowed
  EXPECT_EQ(rows[1]["gain"], 100);
  EXPECT_EQ((*f)["long_term_gain"], 100);
  EXPECT_EQ((*f)["short_term_gain"], 0);

  // Held 30 days only, the sold shares lend the replacement shares 30 days:
  // short term still, dated 30 days before their purchase.
  TestBook s;
  AddAccount(s, "a1");
  AddTrade(s, "b1", "a1", "buy", "2025-01-02", "ABC", 10, "100");
  AddTrade(s, "s1", "a1", "sell", "2025-02-01", "ABC", 10, "80");
  AddTrade(s, "b2", "a1", "buy", "2025-02-10", "ABC", 10, "90");
  AddTrade(s, "s2", "a1", "sell", "2025-05-01", "ABC", 10, "120");
  Investments inv = Compute(s.book(), kAsOf);
  ASSERT_EQ(inv.rows.size(), 2u);
  EXPECT_EQ(inv.rows[1].acquired, "2025-01-11");
  EXPECT_EQ(inv.rows[1].term, "S");
  EXPECT_EQ(inv.rows[1].box, "A");

  // Pub 550's example: 100 shares bought for 1,000 and sold for 750, 100
  // bought again within 30 days for 800: the 250 loss is disallowed and the
  // new shares' basis is 1,050.
  TestBook pub;
  AddAccount(pub, "a1");
  AddTrade(pub, "b1", "a1", "buy", "2024-09-03", "XYZ", 100, "1000");
  AddTrade(pub, "s1", "a1", "sell", "2025-02-03", "XYZ", 100, "750");
  AddTrade(pub, "b2", "a1", "buy", "2025-02-20", "XYZ", 100, "800");
  Investments ex = Compute(pub.book(), kAsOf);
  ASSERT_EQ(ex.rows.size(), 1u);
  EXPECT_EQ(ex.rows[0].wash, 250);
  ASSERT_EQ(ex.holdings.size(), 1u);
  EXPECT_EQ(ex.holdings[0].cost, 1050);
  EXPECT_FALSE(ex.holdings[0].long_term);  // 153 days held, then 115 of its own by 2025-06-15
}

// Only the shares that replaced sold ones carry the earlier holding period
// and the disallowed loss (Reg. §1.1091-2): 40 sold at a loss, 100 bought
// back, then all 100 sold, gives a long-term row of 40 shares with the whole
// adjustment and a short-term row of 60 at their share of the cost alone.
TEST(LotMatching, APartlyReplacingPurchaseSellsInTwoRows) {
  TestBook b;
  AddAccount(b, "a1", false);
  AddTrade(b, "b1", "a1", "buy", "2024-01-02", "ABC", 40, "400");
  AddTrade(b, "s1", "a1", "sell", "2025-03-03", "ABC", 40, "300");
  AddTrade(b, "b2", "a1", "buy", "2025-03-10", "ABC", 100, "1000");
  AddPrice(b, "ABC", 12);
  Investments held = Compute(b.book(), "2025-06-15");
  ASSERT_EQ(held.holdings.size(), 1u);
  EXPECT_TRUE(held.holdings[0].long_term);  // the next shares to go are the replacement shares
  EXPECT_EQ(held.holdings[0].acquired, "2025-03-10");
  EXPECT_EQ(held.holdings[0].cost, 1100);

  AddTrade(b, "s2", "a1", "sell", "2025-09-01", "ABC", 100, "1300");
  Investments inv = Compute(b.book(), "2025-12-31");
  ASSERT_EQ(inv.rows.size(), 3u);
  const Realized& tacked = inv.rows[1];
  const Realized& plain = inv.rows[2];
  EXPECT_EQ(tacked.desc, "40 sh ABC");
  EXPECT_EQ(tacked.acquired, "2024-01-09");
  EXPECT_EQ(tacked.term, "L");
  EXPECT_EQ(tacked.box, "E");
  EXPECT_EQ(tacked.proceeds, 520);
  EXPECT_EQ(tacked.basis, 500);
  EXPECT_EQ(tacked.gain, 20);
  EXPECT_EQ(plain.desc, "60 sh ABC");
  EXPECT_EQ(plain.acquired, "2025-03-10");
  EXPECT_EQ(plain.term, "S");
  EXPECT_EQ(plain.box, "B");
  EXPECT_EQ(plain.proceeds, 780);
  EXPECT_EQ(plain.basis, 600);
  EXPECT_EQ(plain.gain, 180);
  EXPECT_TRUE(inv.holdings.empty());
}

// Amounts split over rows add up to what was split: a sale's net proceeds
// over the lots it sells (the last lot takes the rounding remainder, as the
// 1099-B reports one sum), a purchase's cost over the sales and gifts of its
// shares, and a disallowed loss over its replacement purchases.
TEST(LotMatching, SplitAmountsAddUpToTheWhole) {
  TestBook b;
  AddAccount(b, "a1");
  AddTrade(b, "l1", "a1", "buy", "2025-01-02", "ABC", 1, "4000");
  AddTrade(b, "l2", "a1", "buy", "2025-01-03", "ABC", 1, "4000");
  AddTrade(b, "l3", "a1", "buy", "2025-01-06", "ABC", 1, "4000");
  AddTrade(b, "s1", "a1", "sell", "2025-03-03", "ABC", 3, "13800.00", "4.93");
  // Three shares bought for 100.00 and sold one at a time.
  AddTrade(b, "c1", "a1", "buy", "2025-01-02", "XYZ", 3, "100");
  AddTrade(b, "c2", "a1", "sell", "2025-03-03", "XYZ", 1, "40");
  AddTrade(b, "c3", "a1", "sell", "2025-03-04", "XYZ", 1, "40");
  AddTrade(b, "c4", "a1", "sell", "2025-03-05", "XYZ", 1, "40");
  // A loss of 10.00 on three shares, each replaced by its own purchase.
  AddTrade(b, "w1", "a1", "buy", "2025-01-02", "LOS", 3, "100");
  AddTrade(b, "w2", "a1", "sell", "2025-02-03", "LOS", 3, "90");
  AddTrade(b, "r1", "a1", "buy", "2025-02-04", "LOS", 1, "30");
  AddTrade(b, "r2", "a1", "buy", "2025-02-05", "LOS", 1, "30");
  AddTrade(b, "r3", "a1", "buy", "2025-02-06", "LOS", 1, "30");
  Investments inv = Compute(b.book(), kAsOf);
  std::map<std::string, std::vector<const Realized*>> by;
  for (const Realized& r : inv.rows) by[r.symbol].push_back(&r);

  ASSERT_EQ(by["ABC"].size(), 3u);
  EXPECT_EQ(by["ABC"][0]->proceeds, 4598.36);
  EXPECT_EQ(by["ABC"][1]->proceeds, 4598.36);
  EXPECT_EQ(by["ABC"][2]->proceeds, 4598.35);  // 13,795.07 received in all

  ASSERT_EQ(by["XYZ"].size(), 3u);
  EXPECT_EQ(by["XYZ"][0]->basis, 33.33);
  EXPECT_EQ(by["XYZ"][1]->basis, 33.33);
  EXPECT_EQ(by["XYZ"][2]->basis, 33.34);

  ASSERT_EQ(by["LOS"].size(), 1u);
  EXPECT_EQ(by["LOS"][0]->wash, 10);
  EXPECT_EQ(by["LOS"][0]->gain, 0);
  double replaced = 0;
  for (const Holding& h : inv.holdings)
    if (h.symbol == "LOS") replaced += h.cost;
  EXPECT_DOUBLE_EQ(replaced, 100);  // 90 paid plus the 10 disallowed
}

TEST(LotMatching, WashWarningNamesTheSaleAndTheAmount) {
  TestBook b;
  AddAccount(b, "a1");
  AddTrade(b, "b1", "a1", "buy", "2025-01-02", "ABC", 100, "1000");
  AddTrade(b, "s1", "a1", "sell", "2025-02-01", "ABC", 100, "800");
  AddTrade(b, "b2", "a1", "buy", "2025-02-15", "ABC", 40, "300");
  Investments inv = Compute(b.book(), kAsOf);
  ASSERT_EQ(inv.warnings.size(), 1u);
  EXPECT_EQ(inv.warnings[0].en,
            "2025-02-01 ABC sold at a loss and repurchased within 30 days (wash sale): $80.00 disallowed and added to "
            "the new shares' basis");
  EXPECT_EQ(inv.warnings[0].zh,
            "2025-02-01 卖出 ABC 亏损，30 天内又买回，触发 wash sale：$80.00 亏损暂不可扣，已加到新买股份的成本里");
  EXPECT_EQ(inv.rows[0].desc, "100 sh ABC");
}

TEST(LotMatching, SalesMatchFirstInFirstOutWithinTheirAccount) {
  TestBook b;
  AddAccount(b, "a1");
  AddAccount(b, "a2", false);
  // Recorded out of date order; a sale and a buy on one date: the buy first.
  AddTrade(b, "s1", "a1", "sell", "2025-03-01", "ABC", 210, "3000", "10");
  AddTrade(b, "b2", "a1", "buy", "2025-02-01", "ABC", 100, "1500");
  AddTrade(b, "b1", "a1", "buy", "2024-01-02", "ABC", 100, "1000", "5");
  AddTrade(b, "b3", "a1", "buy", "2025-03-01", "ABC", 60, "1200");
  AddTrade(b, "x1", "a2", "buy", "2024-01-01", "ABC", 500, "100");
  Investments inv = Compute(b.book(), kAsOf);
  ASSERT_EQ(inv.rows.size(), 3u);
  // Net proceeds of 2,990 split by shares, each part rounded to cents.
  EXPECT_EQ(inv.rows[0].acquired, "2024-01-02");
  EXPECT_EQ(inv.rows[0].term, "L");
  EXPECT_EQ(inv.rows[0].box, "D");
  EXPECT_EQ(inv.rows[0].proceeds, 1423.81);
  EXPECT_EQ(inv.rows[0].basis, 1005);
  EXPECT_EQ(inv.rows[1].acquired, "2025-02-01");
  EXPECT_EQ(inv.rows[1].box, "A");
  EXPECT_EQ(inv.rows[1].proceeds, 1423.81);
  EXPECT_EQ(inv.rows[1].basis, 1500);
  // The buy of the sale's own date, 10 of its 60 shares; a loss, but the
  // only purchases in the window are lots this sale sells.
  EXPECT_EQ(inv.rows[2].acquired, "2025-03-01");
  EXPECT_EQ(inv.rows[2].desc, "10 sh ABC");
  EXPECT_EQ(inv.rows[2].proceeds, 142.38);
  EXPECT_EQ(inv.rows[2].basis, 200);
  EXPECT_EQ(inv.rows[2].wash, 0);
  EXPECT_TRUE(inv.warnings.empty());
  // Held: the other account's lot and the rest of b3, by symbol and date.
  ASSERT_EQ(inv.holdings.size(), 2u);
  EXPECT_EQ(inv.holdings[0].lot, "x1");
  EXPECT_EQ(inv.holdings[0].account_name, "Broker a2");
  EXPECT_EQ(inv.holdings[1].lot, "b3");
  EXPECT_EQ(inv.holdings[1].qty, 50);
  EXPECT_EQ(inv.holdings[1].cost, 1000);
}

TEST(LotMatching, SalesBeyondThePurchasesGetAZeroBasisGapRow) {
  struct Case {
    std::string name;
    bool reported;
    double bought, sold;
    std::string box;  // "" when no gap row is due
    bool no_1099b = false;
  };
  // A 1099-B came, with or without basis, but the books lack the shares'
  // basis: box B; without any 1099-B: box C.
  const std::vector<Case> cases = {
      {"no purchase before the sale, basis reported", true, 0, 10, "B"},
      {"no purchase before the sale, basis not reported", false, 0, 10, "B"},
      {"part of the sale uncovered", false, 6, 10, "B"},
      {"no 1099-B", false, 6, 10, "C", true},
      {"a millionth of a share short is rounding", true, 9.999999, 10, ""},
  };
  for (const auto& c : cases) {
    TestBook b;
    AddAccount(b, "a1", c.reported, c.no_1099b);
    if (c.bought > 0) AddTrade(b, "b1", "a1", "buy", "2025-01-02", "XYZ", c.bought, "60");
    // A purchase after the sale never covers it.
    AddTrade(b, "b9", "a1", "buy", "2025-05-01", "XYZ", 100, "1000");
    AddTrade(b, "s1", "a1", "sell", "2025-02-01", "XYZ", c.sold, "200");
    Investments inv = Compute(b.book(), kAsOf);
    const bool gap = !c.box.empty();
    ASSERT_EQ(inv.rows.size(), (c.bought > 0 ? 1u : 0u) + (gap ? 1u : 0u)) << c.name;
    ASSERT_EQ(inv.warnings.size(), gap ? 1u : 0u) << c.name;
    if (!gap) continue;
    const Realized& r = inv.rows.back();
    EXPECT_TRUE(r.missing) << c.name;
    EXPECT_EQ(r.acquired, "") << c.name;
    EXPECT_EQ(r.basis, 0) << c.name;
    EXPECT_EQ(r.term, "S") << c.name;
    EXPECT_EQ(r.box, c.box) << c.name;
    EXPECT_EQ(r.proceeds, 200 * (c.sold - c.bought) / c.sold) << c.name;
    EXPECT_EQ(r.desc, fmtQty(c.sold - c.bought) + " sh XYZ") << c.name;
    EXPECT_EQ(inv.warnings[0].en,
              "2025-02-01 sold 10 XYZ but earlier purchases don't cover it; add them (the gap is treated as zero "
              "basis)")
        << c.name;
    EXPECT_EQ(inv.warnings[0].zh,
              "2025-02-01 卖出 XYZ 10 股，但之前的买入记录不够；请补上买入记录（缺少的部分按成本 0 计算）")
        << c.name;
  }
}

TEST(LotMatching, StockGiftsTakeSharesWithoutASale) {
  struct Gift {
    std::string account, date, lot;
    double qty;
  };
  struct Case {
    std::string name;
    Gift gift;
    double left_b1, left_b2;  // shares held afterwards
    bool warns;
  };
  // b1: 10 shares bought 2024-01-02; b2: 10 shares bought 2025-01-02; a
  // sale of 5 on 2025-03-01, the date of most gifts, goes first.
  const std::vector<Case> cases = {
      {"first in, first out, after the sale of the same day", {"a1", "2025-03-01", "", 8}, 0, 7, false},
      {"only the named purchase", {"a1", "2025-03-01", "b2", 8}, 5, 2, false},
      {"the named purchase is not yet bought", {"a1", "2024-06-01", "b2", 1}, 5, 10, true},
      {"more than held", {"a1", "2025-03-01", "b2", 12}, 5, 0, true},
      {"shares held elsewhere take nothing", {"", "2025-03-01", "", 8}, 5, 10, false},
  };
  for (const auto& c : cases) {
    TestBook b;
    AddAccount(b, "a1");
    AddTrade(b, "b1", "a1", "buy", "2024-01-02", "ABC", 10, "100");
    AddTrade(b, "b2", "a1", "buy", "2025-01-02", "ABC", 10, "200");
    AddTrade(b, "s1", "a1", "sell", "2025-03-01", "ABC", 5, "100");
    Json g{{"date", c.gift.date}, {"type", "stock"}, {"account", c.gift.account}, {"symbol", "ABC"},
           {"qty", c.gift.qty},   {"fmv", "100"},    {"cost", "1"},                {"lot", c.gift.lot}};
    auto put = b.Put("dafgift", "g1", g);
    ASSERT_TRUE(put.has_value()) << c.name << ": " << put.error().message();
    Investments inv = Compute(b.book(), kAsOf);
    double b1 = 0, b2 = 0;
    for (const auto& h : inv.holdings) (h.lot == "b1" ? b1 : b2) += h.qty;
    EXPECT_EQ(b1, c.left_b1) << c.name;
    EXPECT_EQ(b2, c.left_b2) << c.name;
    ASSERT_EQ(inv.rows.size(), 1u) << c.name;  // the sale only
    EXPECT_EQ(inv.rows[0].acquired, "2024-01-02") << c.name;
    ASSERT_EQ(inv.warnings.size(), c.warns ? 1u : 0u) << c.name;
    if (c.warns) {
      EXPECT_EQ(inv.warnings[0].en, c.gift.date + " donated more ABC than held; please check") << c.name;
    }
  }
}

TEST(LotMatching, HoldingsValueTheSharesLeft) {
  TestBook b;
  AddAccount(b, "a1");
  AddTrade(b, "b1", "a1", "buy", "2024-06-15", "ZZZ", 3, "100");
  AddTrade(b, "b2", "a1", "buy", "2024-06-14", "ZZZ", 1, "10");
  AddTrade(b, "b3", "a1", "buy", "2025-01-02", "AAA", 1.0 / 3, "10");
  AddPrice(b, "ZZZ", 40);
  Investments inv = Compute(b.book(), kAsOf);
  ASSERT_EQ(inv.holdings.size(), 3u);
  // AAA has no price: no value, no gain.
  EXPECT_EQ(inv.holdings[0].symbol, "AAA");
  EXPECT_EQ(inv.holdings[0].qty, 0.333333);
  EXPECT_EQ(inv.holdings[0].price, 0);
  EXPECT_EQ(inv.holdings[0].value, 0);
  EXPECT_EQ(inv.holdings[0].unrealized_gain, 0);
  // A year and a day is long term; exactly a year is not.
  EXPECT_EQ(inv.holdings[1].lot, "b2");
  EXPECT_TRUE(inv.holdings[1].long_term);
  EXPECT_EQ(inv.holdings[2].lot, "b1");
  EXPECT_FALSE(inv.holdings[2].long_term);
  EXPECT_EQ(inv.holdings[2].value, 120);
  EXPECT_EQ(inv.holdings[2].unrealized_gain, 20);
  EXPECT_EQ(Enc(Json(inv.holdings[2])),
            R"({"account":"a1","account_name":"Broker a1","symbol":"ZZZ","lot":"b1","acquired":"2024-06-15","qty":3,)"
            R"("cost":100,"price":40,"value":120,"unrealized_gain":20,"long_term":false})");
}

}  // namespace
}  // namespace qv::assets
