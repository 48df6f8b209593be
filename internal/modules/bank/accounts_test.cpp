#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/modules/bank/test_book.h"

namespace qv::modules::bank {
namespace {

using base::Json;
using testing::cr;
using testing::dr;
using testing::KeyOf;
using testing::TestBook;
using testing::Txn;

Json Add(std::string kind, std::string name, std::string last4 = "", std::string opening = "0",
         std::string date = "") {
  return Json{{"kind", kind}, {"name", name}, {"last4", last4}, {"opening", opening}, {"date", date}};
}

Json Manage(std::string id, std::string op, std::string name = "") {
  return Json{{"id", id}, {"op", op}, {"name", name}};
}

Statement Stmt(std::string id, std::string account, std::string end, std::optional<Money> closing = std::nullopt) {
  Statement s;
  s.ID = std::move(id);
  s.Account = std::move(account);
  s.Filename = "stmt.csv";
  s.Format = "csv";
  s.Start = end.empty() ? "" : end.substr(0, 8) + "01";
  s.End = std::move(end);
  s.Closing = closing;
  s.Imported = "2024-03-10";
  return s;
}

std::vector<std::string> Field(const Json& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& row : list) out.push_back(row[key].get<std::string>());
  return out;
}

TEST(BankRecords, RefuseTheRecordRoutes) {
  TestBook b;
  b.Put(Txn("t1", "id1000", "2024-03-01", -500));
  for (std::string kind : {"statement", "banktxn"}) {
    const Kind* k = testing::Reg().GetKind(kind, "nonprofit");
    ASSERT_NE(k, nullptr) << kind;
    EXPECT_EQ(KeyOf(k->validate(b.ctx(), "t1", R"({"id":"t1"})")), "err.bad_request") << kind;
    EXPECT_EQ(KeyOf(k->can_delete(b.ctx(), "t1")), "err.bad_request") << kind;
    EXPECT_FALSE(k->redact) << kind;
  }
}

TEST(BankRecords, KeepTheirFieldsAndOrder) {
  BankTxn t = Txn("t1", "id1000", "2024-03-01", -1234, "SQ *DAY");
  t.Kind = "square_day";
  t.Lines = {Line{"id1000", 1234, 0, "net"}, Line{"id4000", 0, 1234, ""}};
  Json j(t);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "statement", "account", "date", "description", "payee", "amount",
                                            "fee", "fit", "kind", "lines", "status", "category", "source", "class",
                                            "entry"}));
  EXPECT_EQ(j["amount"], "-12.34");
  EXPECT_EQ(j["lines"], Json::parse(R"([{"account":"id1000","debit":"12.34","memo":"net"},
                                        {"account":"id4000","credit":"12.34"}])"));
  t.Lines.clear();
  EXPECT_FALSE(Json(t).contains("lines"));

  Statement s = Stmt("s1", "id1000", "2024-02-29");
  EXPECT_EQ(Json(s)["opening"], Json());
  EXPECT_EQ(Json(s)["closing"], Json());
  s.Closing = Money(-5);
  Statement back;
  ASSERT_TRUE(ledger::ReadRecord(Json(s), back, false));
  EXPECT_EQ(back.Closing, std::optional<Money>(-5));
  EXPECT_FALSE(back.Opening.has_value());
}

TEST(MoneyAccounts, WhichAccountsCount) {
  auto acct = [](std::string code, std::string type, std::string en, std::string zh = "") {
    ledger::Account a;
    a.code = std::move(code);
    a.type = std::move(type);
    a.en = std::move(en);
    a.zh = std::move(zh);
    return a;
  };
  struct Row {
    ledger::Account a;
    bool want;
  };
  const std::vector<Row> rows = {
      {acct("1000", "asset", "Checking"), true},
      {acct("1099.9", "asset", "Odd"), true},
      {acct("1100", "asset", "Brokerage"), false},
      {acct("10", "asset", "Short code sorts before 1000"), false},
      {acct("1300", "asset", "PayPal Shop"), true},
      {acct("1310", "asset", "SQUARE balance"), true},
      {acct("1320", "asset", "Stripe balance"), false},
      {acct("2000", "liability", "Credit card"), true},
      {acct("2010", "liability", "Visa CARD"), true},
      {acct("2020", "liability", "Visa", "信用卡"), true},
      {acct("2100", "liability", "Mortgage"), false},
      {acct("1005", "expense", "Bank fees"), false},
      {acct("3000", "equity", "PayPal equity"), false},
  };
  for (const auto& r : rows) EXPECT_EQ(isMoneyType(r.a), r.want) << r.a.code << " " << r.a.en;
  // Cards and payment networks: what the processor reports on Form 1099-K.
  const std::vector<Row> network = {
      {acct("1000", "asset", "Checking"), false},           {acct("1001", "asset", "PayPal Business"), true},
      {acct("1320", "asset", "Stripe balance"), true},      {acct("1330", "asset", "Venmo"), true},
      {acct("1050", "asset", "Cash"), false},               {acct("2001", "liability", "Amex ••1005 card"), true},
      {acct("2020", "liability", "Visa", "信用卡"), true},  {acct("2100", "liability", "Accounts payable"), false},
  };
  for (const auto& r : network) EXPECT_EQ(PaysThroughNetwork(r.a), r.want) << r.a.code << " " << r.a.en;
}

TEST(MoneyAccountAdd, NamesAndCodes) {
  struct Row {
    Json body;
    std::string code, zh, en, kind;
  };
  const std::vector<Row> rows = {
      {Add("card", "Chase Sapphire Card"), "2001", "Chase Sapphire Card", "Chase Sapphire Card", "card"},
      {Add("card", "Chase"), "2002", "信用卡 Chase", "Chase card", "card"},
      {Add("card", "Chase", "4821"), "2003", "信用卡 Chase \u2022\u20224821", "Chase \u2022\u20224821 card", "card"},
      {Add("paypal", "Shop"), "1001", "PayPal Shop", "PayPal Shop", "bank"},
      {Add("paypal", "PayPal business"), "1002", "PayPal business", "PayPal business", "bank"},
      {Add("bank", "  Chase\tSavings \n", "1234"), "1003", "Chase\tSavings \u2022\u20221234",
       "Chase\tSavings \u2022\u20221234", "bank"},
  };
  TestBook b;
  for (const auto& r : rows) {
    auto res = b.Act("money_account_add", r.body);
    ASSERT_TRUE(res.has_value()) << r.body << ": " << res.error().message();
    const ledger::Account& a = b.Acct(r.code);
    EXPECT_EQ(*res, (Json{{"code", r.code}, {"id", a.id}})) << r.body;
    EXPECT_EQ(a.zh, r.zh) << r.body;
    EXPECT_EQ(a.en, r.en) << r.body;
    EXPECT_TRUE(a.active);
    EXPECT_EQ(a.tax_line, "");
    EXPECT_EQ(a.id.size(), 32u);
    EXPECT_TRUE(isMoneyType(a)) << r.body;
  }
  // One event each: no opening amount, no entry.
  EXPECT_EQ(b.last_seq(), 1 + static_cast<std::int64_t>(rows.size()));
  Json listed = b.Calc("bank_accounts")["accounts"];
  for (const auto& r : rows) {
    auto it = std::ranges::find_if(listed, [&](const Json& m) { return m["code"] == r.code; });
    ASSERT_NE(it, listed.end()) << r.code;
    EXPECT_EQ((*it)["kind"], r.kind) << r.code;
  }
}

// A Chinese wallet added on the statement page is the chart's wallet account (1020 Alipay, 1030
// WeChat Pay in the household chart; 1012 in the business chart), switched on again when it was
// off; a chart without one gets a new money account.
TEST(MoneyAccountAdd, ChineseWalletsUseTheChartsWalletAccount) {
  TestBook b;
  b.Account("1020", "asset", "Alipay balance / Yu'E Bao", "支付宝余额 / 余额宝");
  b.Account("1030", "asset", "WeChat balance / LingQianTong", "微信零钱 / 零钱通").SetActive("id1030", false);
  const std::int64_t before = b.last_seq();
  auto ali = b.Act("money_account_add", Add("alipay", ""));
  ASSERT_TRUE(ali.has_value()) << ali.error().message();
  EXPECT_EQ(*ali, (Json{{"code", "1020"}, {"id", "id1020"}, {"existing", true}}));
  EXPECT_EQ(b.last_seq(), before) << "nothing to write";
  auto we = b.Act("money_account_add", Add("wechat", "", "", "88.00", "2024-01-01"));
  ASSERT_TRUE(we.has_value()) << we.error().message();
  EXPECT_EQ((*we)["code"], "1030");
  EXPECT_TRUE(b.Acct("1030").active);
  ASSERT_EQ(b.book().entries().size(), 1u);
  const ledger::Entry& e = b.book().entries().begin()->second;
  EXPECT_EQ(e.lines[0].account, "id1030");
  EXPECT_EQ(e.lines[0].debit, 8800);

  TestBook us;
  auto made = us.Act("money_account_add", Add("alipay", ""));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ((*made)["code"], "1001");
  EXPECT_EQ(us.Acct("1001").zh, "支付宝");
  EXPECT_EQ(us.Acct("1001").en, "Alipay");
  EXPECT_TRUE(isMoneyType(us.Acct("1001")));
}

// A mainland business book's chart has one account for wallet money (1012):
// it is Alipay's, and WeChat Pay gets an account of its own, found again
// when it is added again. Each wallet's statements reconcile apart.
TEST(MoneyAccountAdd, WalletsOfAMainlandBusinessBookAreAccountsOfTheirOwn) {
  TestBook b("sole_prop", "CN");
  ASSERT_EQ(b.Acct("1012").type, "asset");
  auto ali = b.Act("money_account_add", Add("alipay", ""));
  ASSERT_TRUE(ali.has_value()) << ali.error().message();
  EXPECT_EQ((*ali)["code"], "1012");
  EXPECT_EQ((*ali)["existing"], true);

  auto we = b.Act("money_account_add", Add("wechat", "", "", "300.00", "2025-01-01"));
  ASSERT_TRUE(we.has_value()) << we.error().message();
  const std::string code = (*we)["code"];
  EXPECT_NE(code, "1012");
  EXPECT_FALSE(we->contains("existing"));
  const ledger::Account& wallet = b.Acct(code);
  // Named in each language, not in both at once.
  EXPECT_EQ(wallet.zh, "微信支付");
  EXPECT_EQ(wallet.en, "WeChat Pay");
  EXPECT_EQ(wallet.type, "asset");
  EXPECT_TRUE(isMoneyType(wallet));
  ASSERT_EQ(b.book().entries().size(), 1u);
  EXPECT_EQ(b.book().entries().begin()->second.lines[0].account, wallet.id) << "the opening balance is its own";

  auto again = b.Act("money_account_add", Add("wechat", ""));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ((*again)["id"], wallet.id);
  EXPECT_EQ((*again)["existing"], true);
  // A second WeChat Pay account by a name of its own (another phone).
  auto named = b.Act("money_account_add", Add("wechat", "微信 店铺"));
  ASSERT_TRUE(named.has_value()) << named.error().message();
  EXPECT_NE((*named)["id"], wallet.id);

  auto list = b.Calc("bank_accounts");
  std::vector<std::string> codes = Field(list["accounts"], "code");
  EXPECT_NE(std::ranges::find(codes, "1012"), codes.end());
  EXPECT_NE(std::ranges::find(codes, code), codes.end());
}

// A WeChat Pay account an earlier release added under both names at once is
// still the wallet's account.
TEST(MoneyAccountAdd, AWalletNamedByAnEarlierReleaseIsFoundAgain) {
  TestBook b("sole_prop", "CN");
  b.Account("1003", "asset", "微信支付 WeChat Pay", "微信支付 WeChat Pay");
  ASSERT_TRUE(isMoneyType(b.Acct("1003")));
  auto we = b.Act("money_account_add", Add("wechat", ""));
  ASSERT_TRUE(we.has_value()) << we.error().message();
  EXPECT_EQ((*we)["code"], "1003");
  EXPECT_EQ((*we)["existing"], true);
}

TEST(MoneyAccountAdd, CodeRangesRunOut) {
  TestBook b;
  for (int n = 1001; n <= 1049; ++n) b.Account(std::to_string(n), n % 2 ? "asset" : "expense", "Taken");
  b.SetActive("id1017", false);  // inactive codes are taken too
  ASSERT_EQ(b.book().AccountByCode("1050")->en, "Cash");
  const std::int64_t before = b.last_seq();
  EXPECT_EQ(KeyOf(b.Act("money_account_add", Add("bank", "More"))), "err.too_many");
  EXPECT_EQ(KeyOf(b.Act("money_account_add", Add("paypal", "More"))), "err.too_many");
  EXPECT_EQ(b.last_seq(), before);
  EXPECT_EQ(b.Act("money_account_add", Add("card", "Amex")).value()["code"], "2001");
}

TEST(MoneyAccountAdd, OpeningBalanceAgainstTheLowestActiveEquity) {
  TestBook b;
  b.Account("3100", "equity", "Owner").Account("3900", "equity", "Other").SetActive("id3000", false);
  auto r = b.Act("money_account_add", Add("bank", "Chase", "", "-500.00", "2024-01-01"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const std::string id = (*r)["id"];
  ASSERT_EQ(b.book().entries().size(), 1u);
  const ledger::Entry& e = b.book().entries().begin()->second;
  EXPECT_EQ(e.date, "2024-01-01");
  EXPECT_EQ(e.memo, "期初余额 Opening balance Chase");
  EXPECT_EQ(e.source, "opening");
  EXPECT_EQ(e.payee, "");
  ASSERT_EQ(e.lines.size(), 2u);
  // An overdraft is owed to the bank: the account is credited.
  EXPECT_EQ(e.lines[0].account, "id3100");
  EXPECT_EQ(e.lines[0].debit, 50000);
  EXPECT_EQ(e.lines[0].memo, "");
  EXPECT_EQ(e.lines[1].account, id);
  EXPECT_EQ(e.lines[1].credit, 50000);

  // A card's opening amount is owed: the equity account is debited.
  auto card = b.Act("money_account_add", Add("card", "Visa", "4821", "120", "2024-01-01"));
  ASSERT_TRUE(card.has_value()) << card.error().message();
  const ledger::Entry* ce = nullptr;
  for (const auto& [eid, en] : b.book().entries())
    if (en.memo.ends_with("4821")) ce = &en;
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->memo, "期初余额 Opening balance Visa \u2022\u20224821");
  EXPECT_EQ(ce->lines[0].account, "id3100");
  EXPECT_EQ(ce->lines[0].debit, 12000);
  EXPECT_EQ(ce->lines[1].account.str(), (*card)["id"]);
  EXPECT_EQ(ce->lines[1].credit, 12000);

  Json listed = b.Calc("bank_accounts")["accounts"];
  auto row = [&](const Json& id) {
    return *std::ranges::find_if(listed, [&](const Json& m) { return m["id"] == id; });
  };
  EXPECT_EQ(row((*r)["id"])["balance"], "-500.00");
  EXPECT_EQ(row((*card)["id"])["balance"], "120.00");
}

TEST(MoneyAccountAdd, OpeningBalanceKeepsItsSign) {
  struct Row {
    std::string kind, opening, balance;
    std::int64_t equity_net;  // debit minus credit on the equity account
  };
  const std::vector<Row> rows = {
      {"bank", "15000.00", "15000.00", -1500000},
      {"bank", "-200.00", "-200.00", 20000},  // an overdraft
      {"card", "50.00", "50.00", 5000},
      {"card", "-50.00", "-50.00", -5000},  // a credit in the owner's favour
      {"paypal", "-0.01", "-0.01", 1},
  };
  for (const auto& row : rows) {
    const std::string what = row.kind + " " + row.opening;
    TestBook b;
    auto r = b.Act("money_account_add", Add(row.kind, "Acct", "", row.opening, "2024-01-01"));
    ASSERT_TRUE(r.has_value()) << what << ": " << r.error().message();
    Json listed = b.Calc("bank_accounts")["accounts"];
    auto it = std::ranges::find_if(listed, [&](const Json& m) { return m["id"] == (*r)["id"]; });
    ASSERT_NE(it, listed.end()) << what;
    EXPECT_EQ((*it)["balance"], row.balance) << what;
    ASSERT_EQ(b.book().entries().size(), 1u) << what;
    std::int64_t equity = 0;
    for (const auto& l : b.book().entries().begin()->second.lines)
      if (l.account == "id3000") equity += l.debit - l.credit;
    EXPECT_EQ(equity, row.equity_net) << what;
  }
}

TEST(MoneyAccountAdd, ZeroOpeningNeedsNoDateNorEquity) {
  TestBook b;
  b.SetActive("id3000", false);
  const std::int64_t before = b.last_seq();
  auto r = b.Act("money_account_add", Add("bank", "Chase", "", "0.00", "not a date"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(b.last_seq(), before + 1);
  EXPECT_TRUE(b.book().entries().empty());
}

TEST(MoneyAccountAdd, RefusalsWriteNothing) {
  struct Row {
    std::string what;
    Json body;
    std::string key;
  };
  const std::vector<Row> rows = {
      {"empty name", Add("bank", " \n\t "), "err.name_required"},
      {"short last4", Add("bank", "Chase", "123"), "err.tin4"},
      {"letters in last4", Add("bank", "Chase", "12a4"), "err.tin4"},
      {"full-width digits", Add("bank", "Chase", "１２３４"), "err.tin4"},
      {"cash kind", Add("cash", "Wallet"), "err.bad_request"},
      {"kind in capitals", Add("Bank", "Wallet"), "err.bad_request"},
      {"unknown key", Json{{"kind", "bank"}, {"name", "X"}, {"color", "red"}}, "err.bad_request"},
      {"bad amount", Add("bank", "Chase", "", "12.345"), "err.bad_request"},
      {"no date", Add("bank", "Chase", "", "10"), "err.bad_date"},
      {"not a day", Add("bank", "Chase", "", "10", "2023-02-29"), "err.bad_date"},
      {"closed year", Add("bank", "Chase", "", "10", "2022-12-31"), "err.year_closed"},
      {"closed year, card", Add("card", "Chase", "", "10", "2022-01-01"), "err.year_closed"},
  };
  TestBook b;
  b.Close(2022);
  const std::int64_t before = b.last_seq();
  const size_t accounts = b.book().accounts().size();
  for (const auto& r : rows) EXPECT_EQ(KeyOf(b.Act("money_account_add", r.body)), r.key) << r.what;
  EXPECT_EQ(b.last_seq(), before);
  EXPECT_EQ(b.book().accounts().size(), accounts);

  auto closed = b.Act("money_account_add", Add("bank", "Chase", "", "10", "2022-12-31"));
  EXPECT_EQ(closed.error().find_validation()->args(), Json::array({2022}));

  TestBook none;
  none.SetActive("id3000", false);
  EXPECT_EQ(KeyOf(none.Act("money_account_add", Add("bank", "Chase", "", "10", "2024-01-01"))), "err.no_equity");
}

TEST(MoneyAccountManage, Renames) {
  TestBook b;
  b.Account("1120", "asset", "PayPal Shop", "PayPal Shop")
      .Account("1130", "asset", "Square balance")
      .Account("2010", "liability", "Chase card", "信用卡 Chase");
  struct Row {
    std::string code, name, zh, en;
  };
  const std::vector<Row> rows = {
      {"1010", "Savings", "Savings", "Savings"},
      {"1120", "Online sales", "PayPal Online sales", "PayPal Online sales"},
      {"1120", "Square sales", "Square sales", "Square sales"},  // the new name keeps it a money account
      {"1130", "Market", "Square Market", "Square Market"},
      {"2010", "Visa", "信用卡 Visa", "Visa card"},
      {"2010", "Amex Card", "Amex Card", "Amex Card"},
      {"2010", "我的信用卡", "我的信用卡", "我的信用卡"},
  };
  for (const auto& r : rows) {
    const std::string id = b.Acct(r.code).id;
    auto res = b.Act("money_account_manage", Manage(id, "rename", r.name));
    ASSERT_TRUE(res.has_value()) << r.name << ": " << res.error().message();
    EXPECT_EQ(b.Acct(r.code).zh, r.zh) << r.name;
    EXPECT_EQ(b.Acct(r.code).en, r.en) << r.name;
    EXPECT_EQ((*res)["en"], r.en);
    EXPECT_EQ((*res)["code"], r.code);
  }
  EXPECT_EQ(KeyOf(b.Act("money_account_manage", Manage("id1010", "rename", "  "))), "err.name_required");
}

TEST(MoneyAccountManage, DeleteDeactivateAndRefusals) {
  TestBook b;
  b.Account("1030", "asset", "Imported").Account("1040", "asset", "Stated").Account("1045", "asset", "Spare");
  b.Put(Txn("t1", "id1030", "2024-03-01", -100, "x", "excluded"));
  b.Put(Stmt("s9", "id1040", "2024-02-29"));
  b.Post("e1", "2024-01-05", {dr("id1010", 2500), cr("id3000", 2500)});
  const std::int64_t before = b.last_seq();

  struct Row {
    std::string what;
    Json body;
    std::string key;
  };
  const std::vector<Row> rows = {
      {"transactions name it", Manage("id1030", "delete"), "err.account_has_imports"},
      {"a statement names it", Manage("id1040", "delete"), "err.account_has_imports"},
      {"entries use it", Manage("id1010", "delete"), "err.account_used"},
      {"it has a balance", Manage("id1010", "deactivate"), "err.account_has_balance"},
      {"unknown op", Manage("id1045", "merge"), "err.bad_request"},
      {"not a money account", Manage("id3000", "rename", "X"), "err.not_found"},
      {"no such account", Manage("nope", "delete"), "err.not_found"},
      {"unknown key", Json{{"id", "id1045"}, {"op", "delete"}, {"force", true}}, "err.bad_request"},
  };
  for (const auto& r : rows) EXPECT_EQ(KeyOf(b.Act("money_account_manage", r.body)), r.key) << r.what;
  EXPECT_EQ(b.last_seq(), before);

  // An account with imports can still be hidden once it holds nothing.
  auto off = b.Act("money_account_manage", Manage("id1030", "deactivate"));
  ASSERT_TRUE(off.has_value()) << off.error().message();
  EXPECT_EQ((*off)["active"], false);
  Json listed = b.Calc("bank_accounts");
  EXPECT_EQ(Field(listed["inactive"], "code"), std::vector<std::string>{"1030"});
  auto on = b.Act("money_account_manage", Manage("id1030", "activate"));
  EXPECT_EQ((*on)["active"], true);
  EXPECT_TRUE(b.Acct("1030").active);

  auto gone = b.Act("money_account_manage", Manage("id1045", "delete"));
  ASSERT_TRUE(gone.has_value()) << gone.error().message();
  EXPECT_EQ(*gone, (Json{{"deleted", "id1045"}}));
  EXPECT_EQ(b.book().Account("id1045"), nullptr);
}

TEST(BankAccounts, ListsBalancesPendingAndLastStatements) {
  TestBook b;
  b.Post("e1", "2024-01-05", {dr("id1000", 100000), cr("id3000", 100000)})
      .Post("e2", "2024-01-06", {dr("id6200", 2500), cr("id2000", 2500)})
      .Put(Txn("t1", "id1000", "2024-02-01", -100))
      .Put(Txn("t2", "id1000", "2024-02-02", -200))
      .Put(Txn("t3", "id1000", "2024-02-03", -300, "", "excluded"))
      .Put(Stmt("s1", "id1000", "2024-01-31"))
      .Put(Stmt("s2", "id1000", "2024-02-29"))
      .Put(Stmt("s3", "id2000", "2023-12-31"))
      .SetActive("id1010", false);
  Json r = b.Calc("bank_accounts");
  EXPECT_EQ(Field(r["accounts"], "code"), (std::vector<std::string>{"1000", "1050", "2000"}));
  EXPECT_EQ(r["accounts"][0], (Json{{"id", "id1000"},
                                    {"code", "1000"},
                                    {"zh", "支票账户"},
                                    {"en", "Checking"},
                                    {"kind", "bank"},
                                    {"balance", "1000.00"},
                                    {"pending", 2},
                                    {"last_statement", "2024-02-29"}}));
  EXPECT_EQ(r["accounts"][2]["kind"], "card");
  EXPECT_EQ(r["accounts"][2]["balance"], "25.00");
  EXPECT_EQ(r["accounts"][2]["last_statement"], "2023-12-31");
  EXPECT_EQ(r["accounts"][1]["pending"], 0);
  EXPECT_EQ(r["inactive"].size(), 1u);
  EXPECT_EQ(r["inactive"][0]["code"], "1010");

  TestBook empty("nonprofit");
  for (const auto& a : empty.book().accounts())
    if (isMoneyType(a)) empty.SetActive(a.id, false);
  Json none = empty.Calc("bank_accounts");
  EXPECT_EQ(none["accounts"], Json::array());
}

TEST(StatementPrompt, EightLinesOf659Bytes) {
  const std::string p(StatementPrompt);
  EXPECT_EQ(p.size(), 659u);
  EXPECT_EQ(std::ranges::count(p, '\n'), 7);
  EXPECT_NE(p.back(), '\n');
  for (std::string_view word : {"bank, credit card or payment processor statement", "every transaction",
                                "\"account_type\"", "\"credit_card\"", "\"period_start\"", "\"period_end\"",
                                "\"opening_balance\"", "\"closing_balance\"", "\"transactions\"", "\"date\"",
                                "\"description\"", "\"amount\"", "NEGATIVE", "POSITIVE", "amount owed",
                                "summary or subtotal"})
    EXPECT_NE(p.find(word), std::string::npos) << word;
  // The five points come in this order.
  EXPECT_LT(p.find("every transaction"), p.find("\"account_type\""));
  EXPECT_LT(p.find("\"amount\""), p.find("NEGATIVE"));
  EXPECT_LT(p.find("POSITIVE"), p.find("amount owed"));
  EXPECT_LT(p.find("amount owed"), p.find("subtotal"));
  TestBook b;
  EXPECT_EQ(b.Calc("bank_accounts")["prompt"], p);
}

TEST(BankList, LatestThousandWithCountsOfAll) {
  TestBook b;
  // 1,500 new transactions over 1,500 days, written in no date order.
  for (int n = 0; n < 1500; ++n) {
    int day = (n * 7) % 1500;
    std::string date = base::add_days("2020-01-01", day);
    b.Put(Txn(fmt::format("t{:04}", n), "id1000", date, -(100 + n)));
  }
  b.Put(Txn("p1", "id1010", "2030-01-01", 100, "", "posted"));
  Json r = b.Calc("bank_list", {{"account", {"id1000", "id1010"}}});
  ASSERT_EQ(r["txns"].size(), 1000u);
  EXPECT_EQ(r["counts"], (Json{{"new", 1500}}));
  EXPECT_EQ(r["txns"][0]["date"], base::add_days("2020-01-01", 1499));
  EXPECT_EQ(r["txns"][999]["date"], base::add_days("2020-01-01", 500));
  for (size_t i = 1; i < 1000; ++i) ASSERT_GE(r["txns"][i - 1]["date"], r["txns"][i]["date"]);

  Json all = b.Calc("bank_list");
  EXPECT_EQ(all["counts"], (Json{{"new", 1500}, {"posted", 1}}));
  EXPECT_EQ(all["txns"][0]["id"], "p1");
}

TEST(BankList, FiltersAndRows) {
  TestBook b;
  b.Post("e1", "2024-03-02", {dr("id6200", 4200), cr("id1000", 4200)}, "Shell");
  BankTxn posted = Txn("b", "id1000", "2024-03-02", -4200, "SHELL", "posted");
  posted.Entry = "e1";
  posted.Statement = "s2";
  b.Put(Txn("c", "id1000", "2024-03-02", -4200, "SHELL OIL"))
      .Put(posted)
      .Put(Txn("a", "id1000", "2024-03-02", 999, "DEPOSIT", "excluded"))
      .Put(Txn("d", "id2000", "2024-03-01", -100, "CAFE"));
  struct Row {
    Query q;
    std::vector<std::string> ids;
    Json counts;
  };
  const std::vector<Row> rows = {
      {{}, {"a", "b", "c", "d"}, {{"excluded", 1}, {"new", 2}, {"posted", 1}}},
      {{{"status", {"new"}}}, {"c", "d"}, {{"excluded", 1}, {"new", 2}, {"posted", 1}}},
      {{{"account", {"id1000"}}}, {"a", "b", "c"}, {{"excluded", 1}, {"new", 1}, {"posted", 1}}},
      {{{"statement", {"s2"}}, {"status", {""}}}, {"b"}, {{"posted", 1}}},
      {{{"account", {"id1050"}}}, {}, Json::object()},
  };
  for (const auto& r : rows) {
    Json got = b.Calc("bank_list", r.q);
    EXPECT_EQ(Field(got["txns"], "id"), r.ids) << Json(r.q);
    EXPECT_EQ(got["counts"], r.counts) << Json(r.q);
  }
  Json got = b.Calc("bank_list");
  // Same date: by id. A row is the record's fields, then the suggestion.
  const Json& c = got["txns"][2];
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "statement", "account", "date", "description", "payee", "amount",
                                            "fee", "fit", "kind", "status", "category", "source", "class", "entry",
                                            "match", "receipt", "sug_category", "sug_source",
                                            "possible_duplicate"}));
  // The entry that the posted one claimed is not offered again on its account.
  EXPECT_EQ(c["match"], Json());
  for (int i : {0, 1}) {
    EXPECT_EQ(got["txns"][i]["match"], Json());
    EXPECT_EQ(got["txns"][i]["receipt"], Json());
    EXPECT_EQ(got["txns"][i]["sug_category"], "");
    EXPECT_EQ(got["txns"][i]["sug_source"], "");
  }
  EXPECT_EQ(got["txns"][1]["entry"], "e1");
}

// A statement line posted or matched to an entry.
BankTxn Cleared(std::string id, std::string account, std::string date, std::int64_t cents, std::string entry,
                std::string statement = "s1") {
  BankTxn t = Txn(std::move(id), std::move(account), std::move(date), cents, "", "posted");
  t.Entry = std::move(entry);
  t.Statement = std::move(statement);
  return t;
}

TEST(Reconcile, AgainstTheBooksUpToTheEnd) {
  TestBook b;
  // Every entry cleared by a statement line: nothing outstanding.
  b.Post("e1", "2024-01-10", {dr("id1000", 50000), cr("id3000", 50000)})
      .Post("e2", "2024-02-10", {dr("id6200", 10000), cr("id1000", 10000)})
      .Post("e3", "2024-01-15", {dr("id6200", 2000), cr("id2000", 2000)})
      .Put(Cleared("t0", "id1000", "2024-01-10", 50000, "e1"))
      .Put(Cleared("t1", "id1000", "2024-02-10", -10000, "e2"))
      .Put(Cleared("t3", "id2000", "2024-01-15", -2000, "e3"))
      .Put(Txn("t2", "id1000", "2024-02-11", -700));
  struct Row {
    std::string what;
    Statement s;
    Json want;
  };
  Statement pending = Stmt("s1", "id1000", "2024-02-29", Money(40000));
  Statement other = Stmt("s2", "id1000", "2024-01-31", Money(50000));
  const std::vector<Row> rows = {
      {"no closing balance", Stmt("s1", "id1000", "2024-01-31"), {{"pending", 1}, {"book_balance", "500.00"}}},
      {"pending keeps it open", pending,
       {{"pending", 1}, {"book_balance", "400.00"}, {"difference", "0.00"}, {"reconciled", false}}},
      {"reconciled", other, {{"pending", 0}, {"book_balance", "500.00"}, {"difference", "0.00"}, {"reconciled", true}}},
      {"difference", Stmt("s3", "id1000", "2024-01-31", Money(49000)),
       {{"pending", 0}, {"book_balance", "500.00"}, {"difference", "-10.00"}, {"reconciled", false}}},
      {"no end: all dates", Stmt("s4", "id1000", "", Money(40000)),
       {{"pending", 0}, {"book_balance", "400.00"}, {"difference", "0.00"}, {"reconciled", true}}},
      {"card owed positive", Stmt("s5", "id2000", "2024-01-31", Money(2000)),
       {{"pending", 0}, {"book_balance", "20.00"}, {"difference", "0.00"}, {"reconciled", true}}},
  };
  for (const auto& r : rows) {
    auto got = reconcile(b.book(), r.s);
    ASSERT_TRUE(got.has_value()) << r.what;
    EXPECT_EQ(Json(*got), r.want) << r.what;
  }

  b.Put(Stmt("old", "id1000", "2023-12-31")).Put(pending).Put(Stmt("mid", "id1000", "2024-01-31"));
  Json list = b.Calc("bank_statements");
  std::vector<std::string> ids;
  for (const auto& row : list) ids.push_back(row["statement"]["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "mid", "old"}));
  EXPECT_EQ(list[0]["reconcile"], (Json{{"pending", 1}, {"book_balance", "400.00"}, {"difference", "0.00"},
                                        {"reconciled", false}}));
  EXPECT_EQ(list[2]["reconcile"], (Json{{"pending", 0}, {"book_balance", "0.00"}}));
  EXPECT_EQ(TestBook().Calc("bank_statements"), Json::array());
}

// June: opening 4,000.00 (an opening balance the program wrote, and a
// deposit in May before the statements begin), 1,503.85 in and 300.00
// out cleared by the June statement, check 102 for 300.00 written on
// 06-25 and not on it. Closing 5,203.85; books 4,903.85.
TEST(Reconcile, OutstandingItemsBridgeTheStatementToTheBooks) {
  struct Row {
    std::string what;
    std::vector<std::pair<std::string, std::vector<ledger::Line>>> more;  // entries added: date, lines
    std::int64_t closing;
    Json want;
  };
  const Json check102 = Json::array(
      {Json{{"entry", "c102"}, {"date", "2026-06-25"}, {"payee", "Check 102"}, {"memo", ""}, {"amount", "-300.00"}}});
  const std::vector<Row> rows = {
      {"a check not yet cleared", {}, 520385,
       {{"pending", 0}, {"book_balance", "4903.85"}, {"outstanding", check102}, {"outstanding_total", "-300.00"},
        {"difference", "0.00"}, {"reconciled", true}}},
      {"the closing balance still off", {}, 520000,
       {{"pending", 0}, {"book_balance", "4903.85"}, {"outstanding", check102}, {"outstanding_total", "-300.00"},
        {"difference", "-3.85"}, {"reconciled", false}}},
      {"a deposit in transit nets the check to zero",
       {{"2026-06-30", {dr("id1000", 30000), cr("id4000", 30000)}}},
       520385,
       {{"pending", 0},
        {"book_balance", "5203.85"},
        {"outstanding", Json::array({check102[0], Json{{"entry", "x0"}, {"date", "2026-06-30"}, {"payee", ""},
                                                       {"memo", ""}, {"amount", "300.00"}}})},
        {"outstanding_total", "0.00"},
        {"difference", "0.00"},
        {"reconciled", true}}},
      {"after the statement's end: not yet in the books at its end",
       {{"2026-07-01", {dr("id6200", 5000), cr("id1000", 5000)}}},
       520385,
       {{"pending", 0}, {"book_balance", "4903.85"}, {"outstanding", check102}, {"outstanding_total", "-300.00"},
        {"difference", "0.00"}, {"reconciled", true}}},
  };
  for (const auto& row : rows) {
    TestBook b;
    ledger::Entry opening = ledger::testing::entry("o", "2026-05-01", {dr("id1000", 350000), cr("id3000", 350000)});
    opening.source = "opening";
    b.Event("entry.posted", Json(opening));
    b.Post("may", "2026-05-20", {dr("id1000", 50000), cr("id4000", 50000)})
        .Post("in", "2026-06-05", {dr("id1000", 150385), cr("id4000", 150385)})
        .Post("out", "2026-06-12", {dr("id6200", 30000), cr("id1000", 30000)})
        .Post("c102", "2026-06-25", {dr("id6200", 30000), cr("id1000", 30000)}, "Check 102")
        // Cleared in July: outstanding at June's end all the same.
        .Put(Cleared("j1", "id1000", "2026-07-02", -30000, "c102", "july"))
        .Put(Cleared("t1", "id1000", "2026-06-05", 150385, "in", "june"))
        .Put(Cleared("t2", "id1000", "2026-06-12", -30000, "out", "june"));
    for (size_t i = 0; i < row.more.size(); ++i)
      b.Post("x" + std::to_string(i), row.more[i].first, row.more[i].second);
    Statement june = Stmt("june", "id1000", "2026-06-30", Money(row.closing));
    june.Opening = Money(400000);
    b.Put(june).Put(Stmt("july", "id1000", "2026-07-31"));
    auto got = reconcile(b.book(), june);
    ASSERT_TRUE(got.has_value()) << row.what;
    EXPECT_EQ(Json(*got), row.want) << row.what;
    Json listed = b.Calc("bank_statements");
    ASSERT_EQ(listed.size(), 2u) << row.what;
    EXPECT_EQ(listed[1]["reconcile"], row.want) << row.what;
  }
}

// The opening balance of an account the chart or the set-up made: set,
// changed in place, and taken out again; a statement that was off by it
// then reconciles.
TEST(MoneyAccountManage, SetsTheOpeningBalanceOfAnAccountItHas) {
  TestBook b;
  auto opening = [&](std::string id, std::string amount, std::string date) {
    return b.Act("money_account_manage",
                 Json{{"id", id}, {"op", "opening"}, {"name", ""}, {"opening", amount}, {"date", date}});
  };
  b.Post("dep", "2024-01-10", {dr("id1000", 20000), cr("id4000", 20000)})
      .Put(Cleared("t1", "id1000", "2024-01-10", 20000, "dep", "jan"));
  Statement jan = Stmt("jan", "id1000", "2024-01-31", Money(1020000));
  b.Put(jan);
  auto diff = [&] { return b.Calc("bank_statements")[0]["reconcile"]["difference"]; };
  EXPECT_EQ(diff(), "10000.00");

  auto set = opening("id1000", "10000", "2023-12-31");
  ASSERT_TRUE(set.has_value()) << set.error().message();
  const std::string entry = (*set)["entry"];
  const ledger::Entry* e = b.book().FindEntry(entry);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->source, "opening");
  EXPECT_EQ(e->memo, "期初余额 Opening balance Checking");
  EXPECT_EQ(e->lines[0].account, "id1000");
  EXPECT_EQ(e->lines[0].debit, 1000000);
  EXPECT_EQ(e->lines[1].account, "id3000");
  EXPECT_EQ(diff(), "0.00");
  EXPECT_EQ(b.Calc("bank_statements")[0]["reconcile"]["reconciled"], true);

  // Set again: the same entry, its date kept when none is given.
  auto changed = opening("id1000", "9000.50", "");
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  EXPECT_EQ((*changed)["entry"], entry);
  EXPECT_EQ(b.book().entries().size(), 2u);
  EXPECT_EQ(b.book().FindEntry(entry)->date, "2023-12-31");
  EXPECT_EQ(b.book().FindEntry(entry)->lines[0].debit, 900050);

  // A card's is owed; 0 takes an opening balance out, and sets none where there is none.
  auto card = opening("id2000", "250", "2023-12-31");
  ASSERT_TRUE(card.has_value()) << card.error().message();
  const ledger::Entry* ce = b.book().FindEntry((*card)["entry"].get<std::string>());
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->lines[1].account, "id2000");
  EXPECT_EQ(ce->lines[1].credit, 25000);
  EXPECT_EQ(*opening("id1000", "0", ""), (Json{{"entry", ""}}));
  EXPECT_EQ(b.book().FindEntry(entry), nullptr);
  const std::int64_t before = b.last_seq();
  EXPECT_EQ(*opening("id1000", "0", ""), (Json{{"entry", ""}}));
  EXPECT_EQ(b.last_seq(), before);

  EXPECT_EQ(KeyOf(opening("id1000", "10", "")), "err.bad_date");
  EXPECT_EQ(KeyOf(opening("id3000", "10", "2024-01-01")), "err.not_found");
  EXPECT_EQ(b.last_seq(), before);
}

TEST(ImportStatuses, LeaveOutCashDrawers) {
  TestBook b;
  b.Account("1020", "asset", "Cash App")
      .Account("1030", "asset", "Petty cash")
      .Account("1040", "asset", "Wallet", "零用金")
      .Account("1041", "asset", "Drawer", "现金抽屉")
      .Account("1060", "asset", "CASH APP business", "钱包")
      .Post("e1", "2024-01-02", {dr("id1020", 100), cr("id3000", 100)})
      .Put(Stmt("s1", "id1020", "2024-01-31"))
      .SetActive("id1010", false);
  std::vector<ImportStatus> got = ImportStatuses(b.book());
  std::vector<std::string> codes;
  for (const auto& s : got) codes.push_back(b.book().Account(s.ID)->code);
  // By Chinese name in byte order: "" (Cash App), 信用卡, 支票账户, 钱包.
  EXPECT_EQ(codes, (std::vector<std::string>{"1020", "2000", "1000", "1060"}));
  EXPECT_EQ(Json(got[0]), (Json{{"id", "id1020"}, {"zh", ""}, {"en", "Cash App"}, {"last", "2024-01-31"},
                               {"used", true}}));
  EXPECT_FALSE(got[1].Used);
  EXPECT_EQ(got[1].Last, "");
}

// The view the book keeps of a transaction reads a record exactly when the
// record's own reader does, with the same fields.
TEST(TxnView, ReadsWhatTheRecordReaderReads) {
  const std::string whole = Json(Txn("t1", "id1000", "2024-03-05", -1234, "SHELL", "posted")).dump();
  const std::string cases[] = {
      whole,
      "null",
      "{}",
      R"({"Status":"new","ACCOUNT":"a","Date":"2024-01-02","amount":"12.5","extra":{"x":[1,{"y":null}]}})",
      R"({"amount":12,"fee":-3,"status":null,"entry":"e1","fit":"f","statement":"s"})",
      R"({"amount":12.345,"fee":"1,234.50"})",
      R"({"amount":18446744073709551615})",
      R"({"amount":"twelve"})",
      R"({"amount":true})",
      R"({"fee":[]})",
      R"({"status":5})",
      R"({"payee":{"a":1}})",
      R"({"lines":[{"account":"a","debit":"1.00","Memo":"m","other":[1]},null,{"credit":2}]})",
      R"({"lines":[{"debit":"x"}]})",
      R"({"lines":[{"memo":7}]})",
      R"({"lines":["a"]})",
      R"({"lines":{"account":"a"}})",
      R"({"lines":null,"kind":"bank"})",
      R"([1,2])",
      R"("text")",
      R"({"amount":"1.00"} trailing)",
      R"({"amount":)",
  };
  for (const std::string& text : cases) {
    BankTxn t;
    auto j = base::json::parse(text);
    bool reads = j && ledger::ReadRecord(*j, t, false).has_value();
    auto v = ReadTxnViewOf(text);
    ASSERT_EQ(v.has_value(), reads) << text;
    if (!v) continue;
    EXPECT_EQ(v->Statement, t.Statement) << text;
    EXPECT_EQ(v->Account, t.Account) << text;
    EXPECT_EQ(v->Date, t.Date) << text;
    EXPECT_EQ(v->Status, t.Status) << text;
    EXPECT_EQ(v->Entry, t.Entry) << text;
    EXPECT_EQ(v->Fit, t.Fit) << text;
    EXPECT_EQ(v->Amount, t.Amount) << text;
  }
}

TEST(TxnText, IsWrittenFromTheStructAsTheDocumentIsWrittenWithTheReadersView) {
  std::vector<BankTxn> cases;
  cases.push_back(Txn("t1", "id1000", "2024-03-05", -1234, "POS PURCHASE ACME", "new"));
  cases.push_back(Txn("t2", "id1000", "2024-03-06", 0, "", "posted"));
  BankTxn escapes = Txn("t3", "id1000", "2024-03-07", 5, "say \"hi\" \\ tab\t nl\n cr\r \x01 \x1f nul", "matched");
  escapes.Desc.push_back('\0');
  escapes.Payee = "Caf\xC3\xA9 \xE2\x80\xA8 \xE2\x80\xA9 \xF0\x9F\x98\x80 bad \xFF\xC3";
  escapes.Entry = "e\"1";
  escapes.Category = "x/y";
  cases.push_back(escapes);
  BankTxn extremes = Txn("t4", "id1000", "2024-03-08", INT64_MIN, "min", "excluded");
  extremes.Fee = INT64_MAX;
  cases.push_back(extremes);
  BankTxn lines = Txn("t5", "id1000", "2024-03-09", -2500, "split", "weird");
  lines.Kind = "paypal";
  lines.Fee = -75;
  lines.Lines = {Line{"a1", 2500, 0, ""}, Line{"a2", 0, 75, "fee \"memo\""}, Line{"a3", 0, 0, "zero"}};
  lines.Source = "manual";
  lines.Class = "c";
  cases.push_back(lines);
  BankTxn unicode_fields = Txn("t6", "id\xC3\xA9", "2024-03-10", 1, "", "new");
  unicode_fields.Fit = "fit\xFF";
  cases.push_back(unicode_fields);
  for (const BankTxn& t : cases) {
    SCOPED_TRACE(t.ID);
    const std::string document = base::json::encode(Json(t)).value();
    EXPECT_EQ(EncodeTxn(t), document);
    auto read = ReadTxnViewOf(document);
    auto made = TxnViewOf(t);
    if (made) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(made->state, read->state);
      EXPECT_EQ(made->Amount, read->Amount);
      EXPECT_EQ(made->Statement, read->Statement);
      EXPECT_EQ(made->Account, read->Account);
      EXPECT_EQ(made->Date, read->Date);
      EXPECT_EQ(made->Status, read->Status);
      EXPECT_EQ(made->Entry, read->Entry);
      EXPECT_EQ(made->Fit, read->Fit);
    }
    // The op: the bytes Put writes, and the view the book's reader makes.
    Op op = PutTxn(t);
    Op put = Put("banktxn", t.ID, t).value();
    EXPECT_EQ(op.type, put.type);
    EXPECT_EQ(op.text, put.text);
    ASSERT_TRUE(op.record);
    EXPECT_EQ(op.text.substr(op.record->data_at, op.record->data_size), document);
    EXPECT_EQ(op.record->kind, "banktxn");
    EXPECT_EQ(op.record->id, t.ID);
    const auto* view = static_cast<const TxnView*>(op.record->view.get());
    ASSERT_EQ(view != nullptr, read.has_value());
    if (view) {
      EXPECT_EQ(view->state, read->state);
      EXPECT_EQ(view->Amount, read->Amount);
      EXPECT_EQ(view->Status, read->Status);
      EXPECT_EQ(view->Fit, read->Fit);
      EXPECT_EQ(view->Account, read->Account);
    }
  }
  EXPECT_FALSE(TxnViewOf(cases[5]).has_value()) << "fields the writer may mend are read from the text";
}

}  // namespace
}  // namespace qv::modules::bank
