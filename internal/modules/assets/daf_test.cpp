#include <gtest/gtest.h>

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

std::string Enc(const Json& j) { return base::json::encode(j).value(); }

// An account a1 with a purchase L of 10 ABC for 1,000.00 plus 5.00 fees
// and a sale S.
void Brokerage(TestBook& b) {
  AddAccount(b, "a1");
  AddAccount(b, "a2");
  AddTrade(b, "L", "a1", "buy", "2022-05-02", "ABC", 10, "1000", "5");
  AddTrade(b, "S", "a1", "sell", "2023-05-02", "ABC", 1, "150");
}

TEST(DAFRecords, RefuseWhatTheRulesRefuse) {
  const std::string stock = R"("date":"2024-03-01","type":"stock","symbol":"ABC","qty":2,"fmv":"300","cost":"200")";
  struct Row {
    std::string name, kind, body, key;
  };
  const std::vector<Row> rows = {
      {"not JSON", "dafgift", "{", "err.bad_request"},
      {"unknown member", "dafgift", R"({"date":"2024-03-01","type":"cash","amount":"1","shares":1})",
       "err.bad_request"},
      {"a day that does not exist", "dafgift", R"({"date":"2024-02-30","type":"cash","amount":"1"})",
       "err.bad_date"},
      {"cash of 0", "dafgift", R"({"date":"2024-03-01","type":"cash","amount":"0"})", "err.amount_positive"},
      {"neither cash nor stock", "dafgift", R"({"date":"2024-03-01","type":"bond","amount":"1"})",
       "err.bad_request"},
      {"stock without symbol", "dafgift",
       R"({"date":"2024-03-01","type":"stock","symbol":"  ","qty":2,"fmv":"300","cost":"200"})", "err.daf_stock"},
      {"stock of 0 shares", "dafgift", R"({"date":"2024-03-01","type":"stock","symbol":"ABC","qty":0,"fmv":"300"})",
       "err.daf_stock"},
      {"stock without value", "dafgift", R"({"date":"2024-03-01","type":"stock","symbol":"ABC","qty":1,"fmv":"0"})",
       "err.daf_stock"},
      {"stock with negative cost", "dafgift", "{" + stock + R"(,"cost":"-1"})", "err.daf_stock"},
      {"stock with a bad acquired date", "dafgift", "{" + stock + R"(,"acquired":"2024/01/01"})", "err.bad_date"},
      {"stock from an unknown account", "dafgift", "{" + stock + R"(,"account":"zz"})", "err.not_found"},
      {"a lot that does not exist", "dafgift", "{" + stock + R"(,"lot":"nope"})", "err.not_found"},
      {"a lot that is a sale", "dafgift", "{" + stock + R"(,"lot":"S"})", "err.not_found"},
      {"a lot of another symbol", "dafgift",
       R"({"date":"2024-03-01","type":"stock","symbol":"XYZ","qty":2,"fmv":"300","lot":"L"})", "err.not_found"},
      {"grant without charity", "dafgrant", R"({"date":"2024-03-01","charity":" ","amount":"10"})",
       "err.bad_request"},
      {"grant of 0", "dafgrant", R"({"date":"2024-03-01","charity":"Food bank","amount":"0"})", "err.bad_request"},
      {"grant with a bad date", "dafgrant", R"({"date":"","charity":"Food bank","amount":"10"})", "err.bad_date"},
      {"grant with an unknown member", "dafgrant", R"({"date":"2024-03-01","charity":"X","amount":"1","ein":"1"})",
       "err.bad_request"},
  };
  for (const auto& row : rows) {
    TestBook b;
    Brokerage(b);
    auto r = b.PutRaw(row.kind, "g1", row.body);
    EXPECT_EQ(KeyOf(r), row.key) << row.name;
    EXPECT_FALSE(b.book().RecRaw(row.kind, "g1")) << row.name;
  }
}

// An incomplete stock gift is refused with the field to mend.
TEST(DAFRecords, StockRefusalNamesTheFieldToMend) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"("symbol":" ","qty":2,"fmv":"300")", "symbol"},
      {R"("symbol":"ABC","qty":0,"fmv":"300")", "qty"},
      {R"("symbol":"ABC","qty":2,"fmv":"0")", "fmv"},
      {R"("symbol":"ABC","qty":2,"fmv":"300","cost":"-1")", "cost"},
  };
  for (const auto& [body, field] : rows) {
    TestBook b;
    Brokerage(b);
    auto r = b.PutRaw("dafgift", "g1", R"({"date":"2024-03-01","type":"stock",)" + body + "}");
    ASSERT_FALSE(r.has_value()) << field;
    const base::Error* v = r.error().find_validation();
    ASSERT_NE(v, nullptr) << field;
    EXPECT_EQ(v->key(), "err.daf_stock") << field;
    EXPECT_EQ(v->args(), Json::array({field})) << field;
  }
}

TEST(DAFRecords, StoreCleanedGifts) {
  TestBook b;
  Brokerage(b);
  // Cash: every stock member cleared.
  auto cash = b.PutRaw("dafgift", "g1",
                       R"({"date":"2024-03-01","type":"cash","amount":"500","account":"a1","symbol":"abc","qty":3,)"
                       R"("lot":"L","fmv":"9","cost":"8","acquired":"2020-01-01","daf":" Fidelity Charitable ",)"
                       R"("note":"year-end"})");
  ASSERT_TRUE(cash.has_value());
  EXPECT_EQ(Enc(*cash), R"({"id":"g1","date":"2024-03-01","type":"cash","amount":"500.00","account":"","symbol":"",)"
                        R"("qty":0,"lot":"","fmv":"0.00","cost":"0.00","acquired":"","daf":"Fidelity Charitable",)"
                        R"("note":"year-end"})");

  // Stock without a lot: the symbol trimmed and upper-cased, no amount.
  auto loose = b.PutRaw("dafgift", "g2",
                        R"({"date":"2024-03-01","type":"stock","amount":"7","symbol":" brk.b ","qty":1,)"
                        R"("fmv":"400","cost":"350","acquired":"2020-01-01"})");
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ((*loose)["symbol"], "BRK.B");
  EXPECT_EQ((*loose)["amount"], "0.00");
  EXPECT_EQ((*loose)["account"], "");

  // Stock from a named purchase: its date and account, and 4 of its 10
  // shares' cost with fees when none is sent.
  auto lot = b.PutRaw("dafgift", "g3",
                      R"({"date":"2024-03-01","type":"stock","symbol":"abc","qty":4,"fmv":"600","lot":"L",)"
                      R"("account":"a2","acquired":"2024-01-01"})");
  ASSERT_TRUE(lot.has_value());
  EXPECT_EQ((*lot)["cost"], "402.00");
  EXPECT_EQ((*lot)["acquired"], "2022-05-02");
  EXPECT_EQ((*lot)["account"], "a1");
  // A cost sent stays.
  auto kept = b.PutRaw("dafgift", "g4",
                       R"({"date":"2024-03-01","type":"stock","symbol":"ABC","qty":4,"fmv":"600","lot":"L","cost":"1"})");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ((*kept)["cost"], "1.00");

  auto grant = b.PutRaw("dafgrant", "r1", R"({"date":"2024-05-01","charity":" Food\tbank ","amount":"250"})");
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(Enc(*grant), R"({"id":"r1","date":"2024-05-01","charity":"Food\tbank","amount":"250.00","note":""})");
}

// A purchase given away in parts: the gift of its last shares takes what the
// others left of its cost, so the gifts' costs add up to it.
TEST(DAFRecords, GiftsOfAWholePurchaseAddUpToItsCost) {
  TestBook b;
  AddAccount(b, "a1");
  AddTrade(b, "T", "a1", "buy", "2022-05-02", "XYZ", 3, "100");
  auto give = [&](const std::string& id, const std::string& cost = "") {
    Json body{{"date", "2024-03-01"}, {"type", "stock"}, {"symbol", "XYZ"}, {"qty", 1}, {"fmv", "50"}, {"lot", "T"}};
    if (!cost.empty()) body["cost"] = cost;
    auto r = b.Put("dafgift", id, body);
    EXPECT_TRUE(r.has_value()) << id;
    return r ? (*r)["cost"].get<std::string>() : std::string();
  };
  EXPECT_EQ(give("g1"), "33.33");
  EXPECT_EQ(give("g2"), "33.33");
  EXPECT_EQ(give("g3"), "33.34");
  EXPECT_EQ(give("g3"), "33.34");  // written again, the same
  // With another gift's cost typed in, each computed gift keeps its own share.
  EXPECT_EQ(give("g1", "40"), "40.00");
  EXPECT_EQ(give("g3"), "33.33");
}

TEST(DAFDeduction, LongTermSharesAtValueOthersAtTheLowerOfCostAndValue) {
  struct Row {
    std::string name, type, acquired, date;
    std::int64_t amount, cost, fmv;
    bool long_term;
    double deduction;
  };
  const std::vector<Row> rows = {
      {"cash", "cash", "", "2024-03-01", 12345, 0, 0, false, 123.45},
      {"a year to the day is short", "stock", "2023-03-01", "2024-03-01", 0, 80000, 100000, false, 800},
      {"a year and a day is long", "stock", "2023-03-01", "2024-03-02", 0, 80000, 100000, true, 1000},
      {"short term below cost", "stock", "2024-01-01", "2024-03-01", 0, 120000, 100000, false, 1000},
      {"long term below cost", "stock", "2020-01-01", "2024-03-01", 0, 120000, 100000, true, 1000},
      {"no acquired date", "stock", "", "2024-03-01", 0, 80000, 100000, false, 800},
  };
  for (const auto& r : rows) {
    DAFGift g;
    g.type = r.type;
    g.date = r.date;
    g.acquired = r.acquired;
    g.amount = r.amount;
    g.cost = r.cost;
    g.fmv = r.fmv;
    EXPECT_EQ(GiftDeduction(g), std::make_pair(r.long_term, r.deduction)) << r.name;
  }
}

// Shares given from a wash sale's replacement purchase carry its basis and
// holding period: the disallowed loss is in their basis and the sold shares'
// days count, so they go at market value as long-term shares.
TEST(DAFDeduction, GiftsFromAReplacementLotTakeItsBasisAndHoldingPeriod) {
  struct Case {
    std::string name, lot;
    double qty;
    bool long_term;
    double deduction, at_cost;
  };
  const std::vector<Case> cases = {
      {"the whole replacement lot", "b2", 100, true, 6000, 0},
      {"from the account, first in, first out", "", 100, true, 6000, 0},
      {"half of it", "b2", 50, true, 3000, 0},
  };
  for (const auto& c : cases) {
    TestBook b;
    AddAccount(b, "a1");
    AddTrade(b, "b1", "a1", "buy", "2023-06-01", "ABC", 100, "5200");
    AddTrade(b, "s1", "a1", "sell", "2025-03-03", "ABC", 100, "4200");  // 1,000 lost
    AddTrade(b, "b2", "a1", "buy", "2025-03-10", "ABC", 100, "4200");   // bought back within 30 days
    auto put = b.Put("dafgift", "g1",
                     Json{{"date", "2025-06-02"}, {"type", "stock"}, {"account", "a1"}, {"symbol", "ABC"},
                          {"qty", c.qty}, {"lot", c.lot}, {"fmv", c.qty == 100 ? "6000" : "3000"}});
    ASSERT_TRUE(put.has_value()) << c.name << ": " << put.error().message();
    EXPECT_EQ(DAFSums(b.book(), 2025), std::make_pair(0.0, c.deduction)) << c.name;
    EXPECT_EQ(DAFStockAtCost(b.book(), 2025), c.at_cost) << c.name;
    const Json s = DAFSummary(b.book(), 2025, "2025-06-15");
    EXPECT_EQ(s["gifts"][0]["long_term"], c.long_term) << c.name;
    EXPECT_EQ(s["gifts"][0]["gain_avoided"], c.deduction - c.qty * 52) << c.name;
  }

  // Shares held a year or less go at the lower of basis and value, under
  // the 50 % limit.
  TestBook b;
  AddAccount(b, "a1");
  AddTrade(b, "b1", "a1", "buy", "2025-01-02", "ABC", 10, "400");
  ASSERT_TRUE(b.Put("dafgift", "g1",
                    Json{{"date", "2025-06-02"}, {"type", "stock"}, {"account", "a1"}, {"symbol", "ABC"},
                         {"qty", 10}, {"fmv", "600"}})
                  .has_value());
  EXPECT_EQ(DAFSums(b.book(), 2025), std::make_pair(0.0, 400.0));
  EXPECT_EQ(DAFStockAtCost(b.book(), 2025), 400);
}

TEST(DAFSummary, SumsTheYearAndEstimatesTheBalanceOverAllYears) {
  TestBook b;
  auto gift = [&](std::string id, std::string date, Json body) {
    body["date"] = date;
    auto r = b.Put("dafgift", id, body);
    ASSERT_TRUE(r.has_value()) << id << ": " << r.error().message();
  };
  auto stock = [](std::string acquired, std::string cost, std::string fmv) {
    return Json{{"type", "stock"}, {"symbol", "ABC"}, {"qty", 1}, {"acquired", acquired}, {"cost", cost},
                {"fmv", fmv}};
  };
  gift("g1", "2023-05-01", Json{{"type", "cash"}, {"amount", "500"}});
  gift("g2", "2024-12-31", Json{{"type", "cash"}, {"amount", "250"}});
  gift("g3", "2024-03-01", stock("2022-01-01", "400", "1000"));  // long term: gain of 600 avoided
  gift("g4", "2024-02-01", stock("2024-01-01", "800", "1000"));  // short term: cost
  gift("g5", "2024-04-01", stock("2020-01-01", "1200", "1000"));  // long term at a loss: no gain avoided
  gift("g6", "2025-01-01", stock("2020-01-01", "100", "300"));
  for (auto [id, date, amount] : {std::tuple{"r1", "2024-06-01", "300"}, std::tuple{"r2", "2023-01-01", "100"},
                                  std::tuple{"r3", "2025-02-01", "50"}, std::tuple{"r4", "2024-01-15", "20"}})
    ASSERT_TRUE(b.Put("dafgrant", id, Json{{"date", date}, {"charity", "Food bank"}, {"amount", amount}}).has_value());

  Json s = DAFSummary(b.book(), 2024, "2025-06-15");
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"balance_estimate", "candidates", "cash_deduction", "gain_avoided",
                                            "gifts", "grants", "grants_year", "lots", "note", "stock_deduction",
                                            "year"}));
  EXPECT_EQ(s["year"], 2024);
  EXPECT_EQ(s["cash_deduction"], 250);
  EXPECT_EQ(s["stock_deduction"], 2800);
  EXPECT_EQ(s["gain_avoided"], 600);
  EXPECT_EQ(s["grants_year"], 320);
  // Every year's gifts (500 + 250 + 1000 + 1000 + 1000 + 300) less every
  // year's grants (300 + 100 + 50 + 20).
  EXPECT_EQ(s["balance_estimate"], 3580);
  std::vector<std::string> gifts;
  for (const auto& g : s["gifts"]) gifts.push_back(g["id"]);
  EXPECT_EQ(gifts, (std::vector<std::string>{"g4", "g3", "g5", "g2"}));
  EXPECT_EQ(s["gifts"][1]["deduction"], 1000);
  EXPECT_EQ(s["gifts"][1]["long_term"], true);
  EXPECT_EQ(s["gifts"][1]["gain_avoided"], 600);
  EXPECT_EQ(s["gifts"][0]["deduction"], 800);
  EXPECT_EQ(s["gifts"][2]["gain_avoided"], 0);
  std::vector<std::string> row_keys;
  for (const auto& [k, v] : s["gifts"][0].items()) row_keys.push_back(k);
  EXPECT_EQ(row_keys,
            (std::vector<std::string>{"id", "date", "type", "amount", "account", "symbol", "qty", "lot", "fmv", "cost",
                                      "acquired", "daf", "note", "deduction", "long_term", "gain_avoided"}));
  ASSERT_EQ(s["grants"].size(), 2u);
  EXPECT_EQ(s["grants"][0]["id"], "r4");
  EXPECT_EQ(s["grants"][1]["id"], "r1");
  EXPECT_EQ(DAFSums(b.book(), 2024), std::make_pair(250.0, 2800.0));
  EXPECT_EQ(DAFSums(b.book(), 2023), std::make_pair(500.0, 0.0));
  EXPECT_EQ(DAFSums(b.book(), 2022), std::make_pair(0.0, 0.0));

  // A year without gifts or grants still answers, with empty lists.
  auto calc = b.Calc("daf", "2019");
  ASSERT_TRUE(calc.has_value());
  EXPECT_EQ(Enc((*calc)["gifts"]), "[]");
  EXPECT_EQ(Enc((*calc)["grants"]), "[]");
  EXPECT_EQ(Enc((*calc)["candidates"]), "[]");
  EXPECT_EQ((*calc)["balance_estimate"], 3580);
  EXPECT_EQ((*calc)["grants_year"], 0);
}

TEST(DAFSummary, CandidatesPutLongTermGainsFirst) {
  TestBook b;
  AddAccount(b, "a1");
  struct Lot {
    std::string symbol, date, amount;
    double price;
  };
  // As of 2025-06-15.
  const std::vector<Lot> lots = {
      {"AAA", "2023-01-01", "1000", 110},  // long term, +10 %
      {"BBB", "2025-03-01", "1000", 150},  // short term, +50 %
      {"CCC", "2022-01-01", "1000", 80},   // long term at a loss
      {"DDD", "2022-01-01", "1000", 130},  // long term, +30 %
      {"EEE", "2022-01-01", "1000", 0},    // price 0
      {"FFF", "2022-01-01", "1000", -1},   // no price record
      {"GGG", "2022-01-01", "0", 10},      // cost 0
  };
  for (const auto& l : lots) {
    AddTrade(b, "b" + l.symbol, "a1", "buy", l.date, l.symbol, 10, l.amount);
    if (l.price >= 0) AddPrice(b, l.symbol, l.price);
  }
  Json s = DAFSummary(b.book(), 2025, "2025-06-15");
  std::vector<std::string> order;
  for (const auto& c : s["candidates"]) order.push_back(c["symbol"]);
  EXPECT_EQ(order, (std::vector<std::string>{"DDD", "AAA", "BBB", "CCC"}));
  const Json& aaa = s["candidates"][1];
  EXPECT_EQ(aaa["gain_pct"], 10);
  EXPECT_EQ(aaa["advice"]["en"], "Good to donate: deduct full value and skip capital gains tax");
  EXPECT_EQ(s["candidates"][2]["gain_pct"], 50);
  EXPECT_EQ(s["candidates"][2]["advice"]["en"], "Held under a year: only cost is deductible — wait until it's long-term");
  EXPECT_EQ(s["candidates"][3]["gain_pct"], -20);
  EXPECT_EQ(s["candidates"][3]["advice"]["en"], "At a loss: sell to harvest the loss, then donate cash");
  std::vector<std::string> keys;
  for (const auto& [k, v] : aaa.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"account", "account_name", "symbol", "lot", "acquired", "qty", "cost",
                                            "price", "value", "unrealized_gain", "long_term", "gain_pct", "advice"}));

  // Giving the shares from the account takes them out of the candidates.
  ASSERT_TRUE(b.Put("dafgift", "g1",
                    Json{{"date", "2025-05-01"}, {"type", "stock"}, {"symbol", "DDD"}, {"qty", 10}, {"fmv", "1300"},
                         {"lot", "bDDD"}})
                  .has_value());
  Json after = DAFSummary(b.book(), 2025, "2025-06-15");
  ASSERT_EQ(after["candidates"].size(), 3u);
  EXPECT_EQ(after["candidates"][0]["symbol"], "AAA");
  ASSERT_EQ(after["gifts"].size(), 1u);
  EXPECT_EQ(after["gifts"][0]["cost"], "1000.00");
  EXPECT_EQ(after["gifts"][0]["deduction"], 1300);
  EXPECT_EQ(after["gain_avoided"], 300);
}

// What a gift may name and what is worth giving are the lots still held,
// with the shares left in them after sales and earlier gifts, as the
// holdings table shows them: never a sold lot with its bought shares.
TEST(DAFSummary, OffersOpenLotsWithTheSharesLeft) {
  TestBook b;
  AddAccount(b, "a1");
  AddTrade(b, "A", "a1", "buy", "2022-01-03", "ABC", 10, "300");
  AddTrade(b, "B", "a1", "buy", "2023-02-01", "ABC", 10, "710");
  AddTrade(b, "S", "a1", "sell", "2024-06-03", "ABC", 12, "1260");  // all of A, 2 of B
  AddPrice(b, "ABC", 105);
  ASSERT_TRUE(b.Put("dafgift", "g1",
                    Json{{"date", "2025-01-15"}, {"type", "stock"}, {"symbol", "ABC"}, {"qty", 3}, {"fmv", "315"},
                         {"lot", "B"}})
                  .has_value());
  auto r = b.Calc("daf", "2025");
  ASSERT_TRUE(r.has_value());
  const Json& s = *r;
  ASSERT_EQ(s["lots"].size(), 1u);
  EXPECT_EQ(s["lots"][0]["lot"], "B");
  EXPECT_EQ(s["lots"][0]["qty"], 5);
  EXPECT_EQ(s["lots"][0]["cost"], 355);
  EXPECT_EQ(s["lots"][0]["acquired"], "2023-02-01");
  ASSERT_EQ(s["candidates"].size(), 1u);
  EXPECT_EQ(s["candidates"][0]["lot"], "B");
  EXPECT_EQ(s["candidates"][0]["qty"], 5);
  EXPECT_EQ(s["candidates"][0]["value"], 525);
  // The gift from lot B: its cost, not sold lot A's.
  EXPECT_EQ(s["gifts"][0]["cost"], "213.00");
  EXPECT_EQ(s["gain_avoided"], 102);
}

}  // namespace
}  // namespace qv::assets
