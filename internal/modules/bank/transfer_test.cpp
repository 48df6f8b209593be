// Money moved between two of the book's own accounts, seen on both
// statements, is one entry however it is reviewed: accept all, accept all
// pressed twice, each row's button in either order, or one statement
// reviewed a week before the other.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/ledger/report.h"
#include "internal/modules/bank/test_book.h"
#include "internal/modules/bank/test_fixture.h"

namespace qv::modules::bank {
namespace {

using base::Json;
using testing::cr;
using testing::dr;
using testing::KeyOf;
using testing::TestBook;
using testing::Txn;

// A statement line: the statement id names the account's statement (its
// period is March unless the case says otherwise).
struct L {
  std::string id, account, date;
  std::int64_t cents;
  std::string desc;
  std::string kind = "bank";
  int stage = 0;  // imported after the lines of the stages before were reviewed
};

enum class Path { Bulk, BulkTwice, OneByOne, Suggestion };

struct Case {
  std::string name;
  std::vector<L> lines = {};
  Path path = Path::Bulk;
  std::vector<std::string> order = {};            // the rows in this order; else as the review list shows them
  std::map<std::string, std::string> picks = {};  // txn id -> account picked by the user before the review
  std::map<std::string, std::int64_t> balances = {};  // account id -> balance after (a card's amount owed)
  int entries = -1;                               // entries the review wrote (source "bank")
  std::set<std::string> parked = {};              // txns posted to an uncategorized account
  std::set<std::string> no_guess = {};            // txns that get no transfer suggestion
  bool reconciled = true;                         // every statement
};

constexpr std::int64_t kChecking = 500'000, kSavings = 1'000'000, kCard = 80'000;

// The personal book of every case: checking 1000, savings 1010, card 2000
// owing 800.00, and the accounts some cases add on the bank page.
void Open(TestBook& b) {
  b.Account("1001", "asset", "Second checking")
      .Account("2001", "liability", "Amex card")
      .Account("1020", "asset", "PayPal")
      .Account("1030", "asset", "Square balance");
  b.Post("open-chk", "2024-01-01", {dr("id1000", kChecking), cr("id3000", kChecking)})
      .Post("open-sav", "2024-01-01", {dr("id1010", kSavings), cr("id3000", kSavings)})
      .Post("open-card", "2024-01-01", {dr("id3000", kCard), cr("id2000", kCard)})
      .Post("open-amex", "2024-01-01", {dr("id3000", 30'000), cr("id2001", 30'000)})
      .Post("open-pp", "2024-01-01", {dr("id1020", 50'000), cr("id3000", 50'000)})
      .Post("open-sq", "2024-01-01", {dr("id1030", 7'680), cr("id3000", 7'680)});
}

std::int64_t Opening(const std::string& account) {
  static const std::map<std::string, std::int64_t> opening = {
      {"id1000", kChecking}, {"id1010", kSavings}, {"id2000", kCard}, {"id2001", 30'000},
      {"id1020", 50'000},    {"id1030", 7'680},    {"id1001", 0}};
  return opening.at(account);
}
bool IsCard(const std::string& account) { return account.starts_with("id20"); }

// The statement of an account holding the case's lines of one month, its
// closing balance what the bank would print.
std::string StatementOf(const std::string& account, const std::string& month) { return account + "-" + month; }

void Import(TestBook& b, const Case& c, int stage) {
  std::map<std::string, std::vector<const L*>> by_statement;
  for (const L& l : c.lines) by_statement[StatementOf(l.account, l.date.substr(0, 7))].push_back(&l);
  for (const auto& [sid, lines] : by_statement) {
    if (lines.front()->stage != stage) continue;
    const std::string account = lines.front()->account, month = lines.front()->date.substr(0, 7);
    Statement s;
    s.ID = sid;
    s.Account = account;
    s.Start = month + "-01";
    s.End = month + (month == "2024-02" ? "-29" : month == "2024-04" ? "-30" : "-31");
    std::int64_t closing = Opening(account);
    for (const L& l : c.lines)
      if (l.account == account && l.date <= s.End) closing += IsCard(account) ? -l.cents : l.cents;
    s.Closing = closing;
    s.Imported = s.End;
    b.Put(s);
    for (const L* l : lines) {
      BankTxn t = Txn(l->id, account, l->date, l->cents, l->desc);
      t.Statement = sid;
      t.Kind = l->kind;
      if (l->kind == "square_deposit") t.Lines = {Line{"id1000", -l->cents, 0, ""}, Line{account, 0, -l->cents, ""}};
      b.Put(t);
    }
  }
}

// The new rows as the review list shows them (latest date first).
std::vector<Json> Rows(TestBook& b) {
  std::vector<Json> out;
  Json list = b.Calc("bank_list", {{"status", {"new"}}});
  for (const Json& t : list["txns"]) out.push_back(t);
  return out;
}

void Review(TestBook& b, const Case& c, int stage) {
  std::vector<std::string> ids;
  for (const std::string& id : c.order)
    if (getTxn(b.book(), id, true)) ids.push_back(id);
  if (c.order.empty())
    for (const Json& t : Rows(b)) ids.push_back(t["id"].get<std::string>());
  for (const auto& [id, account] : c.picks) {
    if (!getTxn(b.book(), id, true)) continue;
    ASSERT_EQ(KeyOf(b.Act("bank_update", Json{{"id", id}, {"category", account}, {"payee", ""}, {"class", ""}})), "ok");
  }
  switch (c.path) {
    case Path::Suggestion:
    case Path::Bulk:
    case Path::BulkTwice:
      for (int n = 0; n < (c.path == Path::BulkTwice ? 2 : 1); ++n)
      {
        auto r = b.Act("bank_bulk", Json{{"ids", ids}, {"uncategorized", true}});
        ASSERT_EQ(KeyOf(r), "ok") << stage;
      }
      break;
    case Path::OneByOne:
      // Each row's own button, as the page shows it at that moment: Match
      // when it offers an entry, else Post with the category it shows
      // (remember ticked); a row without either is left.
      for (const std::string& id : ids) {
        for (const Json& t : Rows(b)) {
          if (t["id"] != id) continue;
          if (!t["match"].is_null()) {
            EXPECT_EQ(KeyOf(b.Act("bank_match", Json{{"id", id}, {"entry", ""}})), "ok") << id;
          } else if (!t["sug_category"].get<std::string>().empty() || !t["lines"].is_null()) {
            EXPECT_EQ(KeyOf(b.Act("bank_post", Json{{"id", id},
                                                      {"category", t["sug_category"]},
                                                      {"class", ""},
                                                      {"remember", true},
                                                      {"link_receipt", false},
                                                      {"uncategorized", false}})),
                      "ok")
                << id;
          }
        }
      }
      break;
  }
}

// A card's balance is what is owed.
std::int64_t Balance(const TestBook& b, const std::string& account) {
  return ledger::Balance(b.book(), account, "", "").value();
}

// The account an entry gave the other side of a transaction.
std::string OtherSide(const TestBook& b, const std::string& txn) {
  const BankTxn t = getTxn(b.book(), txn, false).value();
  const ledger::Entry* e = b.book().FindEntry(t.Entry);
  if (!e) return "";
  for (const ledger::Line& l : e->lines)
    if (l.account != t.Account) return l.account.str();
  return "";
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {.name = "card paid from savings, both say online payment",
       .lines = {{"card", "id2000", "2024-03-10", 50'000, "ONLINE PAYMENT THANK YOU"},
                 {"sav", "id1010", "2024-03-12", -50'000, "ONLINE PAYMENT THANK YOU"}},
       .balances = {{"id1000", kChecking}, {"id1010", kSavings - 50'000}, {"id2000", kCard - 50'000}},
       .entries = 1},
      {.name = "card paid from checking",
       .lines = {{"chk", "id1000", "2024-03-15", -50'000, "Payment to Chase card ending in 1234 03/15"},
                 {"card", "id2000", "2024-03-16", 50'000, "Payment Thank You-Mobile"}},
       .balances = {{"id1000", kChecking - 50'000}, {"id2000", kCard - 50'000}},
       .entries = 1},
      {.name = "card paid from checking, checking's row first",
       .lines = {{"chk", "id1000", "2024-03-15", -50'000, "Payment to Chase card ending in 1234 03/15"},
                 {"card", "id2000", "2024-03-16", 50'000, "Payment Thank You-Mobile"}},
       .path = Path::OneByOne,
       .order = {"chk", "card"},
       .balances = {{"id1000", kChecking - 50'000}, {"id2000", kCard - 50'000}},
       .entries = 1},
      {.name = "card paid from checking, the card's row first",
       .lines = {{"chk", "id1000", "2024-03-15", -50'000, "Payment to Chase card ending in 1234 03/15"},
                 {"card", "id2000", "2024-03-16", 50'000, "Payment Thank You-Mobile"}},
       .path = Path::OneByOne,
       .order = {"card", "chk"},
       .balances = {{"id1000", kChecking - 50'000}, {"id2000", kCard - 50'000}},
       .entries = 1},
      {.name = "card paid the same day, other words",
       .lines = {{"chk", "id1000", "2024-03-15", -50'000, "PAYMENT TO CARD 1234"},
                 {"card", "id2000", "2024-03-15", 50'000, "ONLINE PAYMENT, THANK YOU"}},
       .balances = {{"id1000", kChecking - 50'000}, {"id2000", kCard - 50'000}},
       .entries = 1},
      {.name = "the card's row first when savings paid it",
       .lines = {{"card", "id2000", "2024-03-10", 50'000, "PAYMENT THANK YOU"},
                 {"sav", "id1010", "2024-03-09", -50'000, "ONLINE PAYMENT"}},
       .path = Path::OneByOne,
       .order = {"card", "sav"},
       .balances = {{"id1000", kChecking}, {"id1010", kSavings - 50'000}, {"id2000", kCard - 50'000}},
       .entries = 1},
      {.name = "the card's row first when a checking account added later paid it",
       .lines = {{"card", "id2000", "2024-03-10", 50'000, "PAYMENT THANK YOU"},
                 {"chk2", "id1001", "2024-03-09", -50'000, "ONLINE PAYMENT"}},
       .path = Path::OneByOne,
       .order = {"card", "chk2"},
       .balances = {{"id1000", kChecking}, {"id1001", -50'000}, {"id2000", kCard - 50'000}},
       .entries = 1},
      {.name = "the card statement a week before the savings statement",
       .lines = {{"card", "id2000", "2024-03-10", 50'000, "PAYMENT THANK YOU"},
                 {"sav", "id1010", "2024-03-09", -50'000, "ONLINE PAYMENT", "bank", 1}},
       .path = Path::OneByOne,
       .balances = {{"id1000", kChecking}, {"id1010", kSavings - 50'000}, {"id2000", kCard - 50'000}},
       .entries = 1},
      {.name = "the card statement a week before, accept all",
       .lines = {{"card", "id2000", "2024-03-10", 50'000, "PAYMENT THANK YOU"},
                 {"sav", "id1010", "2024-03-09", -50'000, "ONLINE PAYMENT", "bank", 1}},
       .balances = {{"id1000", kChecking}, {"id1010", kSavings - 50'000}, {"id2000", kCard - 50'000}},
       .entries = 1},
      {.name = "a second card",
       .lines = {{"chk", "id1000", "2024-03-15", -30'000, "AMEX EPAYMENT ACH PMT"},
                 {"amex", "id2001", "2024-03-16", 30'000, "ONLINE PAYMENT - THANK YOU"}},
       .balances = {{"id1000", kChecking - 30'000}, {"id2000", kCard}, {"id2001", 0}},
       .entries = 1},
      {.name = "a card paid twice in a week from two accounts",
       .lines = {{"chk", "id1000", "2024-03-05", -50'000, "Payment to Chase card ending in 1234"},
                 {"sav", "id1010", "2024-03-08", -50'000, "Payment to Chase card ending in 1234"},
                 {"card1", "id2000", "2024-03-06", 50'000, "PAYMENT THANK YOU"},
                 {"card2", "id2000", "2024-03-09", 50'000, "PAYMENT THANK YOU"}},
       .balances = {{"id1000", kChecking - 50'000}, {"id1010", kSavings - 50'000}, {"id2000", kCard - 100'000}},
       .entries = 2},
      {.name = "PayPal to checking",
       .lines = {{"pp", "id1020", "2024-03-10", -20'000, "General Withdrawal", "paypal"},
                 {"chk", "id1000", "2024-03-11", 20'000, "PAYPAL TRANSFER 998877"}},
       .balances = {{"id1000", kChecking + 20'000}, {"id1020", 30'000}},
       .entries = 1},
      {.name = "PayPal to savings",
       .lines = {{"pp", "id1020", "2024-03-10", -20'000, "General Withdrawal", "paypal"},
                 {"sav", "id1010", "2024-03-11", 20'000, "PAYPAL TRANSFER 998877"}},
       .balances = {{"id1000", kChecking}, {"id1010", kSavings + 20'000}, {"id1020", 30'000}},
       .entries = 1},
      {.name = "a Square deposit, the export's row first",
       .lines = {{"dep", "id1030", "2024-03-05", -7'680, "Square 转入银行 transfer to bank #D1", "square_deposit"},
                 {"chk", "id1000", "2024-03-06", 7'680, "SQUARE INC DEPOSIT"}},
       .order = {"dep", "chk"},
       .balances = {{"id1000", kChecking + 7'680}, {"id1030", 0}},
       .entries = 1},
      {.name = "a Square deposit into a bank account added later",
       .lines = {{"dep", "id1030", "2024-03-05", -7'680, "Square 转入银行 transfer to bank #D1", "square_deposit"},
                 {"chk2", "id1001", "2024-03-06", 7'680, "SQUARE INC DEPOSIT"}},
       .order = {"dep", "chk2"},
       .balances = {{"id1000", kChecking}, {"id1001", 7'680}, {"id1030", 0}},
       .entries = 1},
      {.name = "checking to savings, accept all pressed twice",
       .lines = {{"chk", "id1000", "2024-03-10", -100'000, "ONLINE TRANSFER TO SAV ...4321"},
                 {"sav", "id1010", "2024-03-10", 100'000, "ONLINE TRANSFER FROM CHK ...1234"}},
       .path = Path::BulkTwice,
       .balances = {{"id1000", kChecking - 100'000}, {"id1010", kSavings + 100'000}},
       .entries = 1},
      {.name = "checking to savings in other words",
       .lines = {{"chk", "id1000", "2024-03-10", -100'000, "Withdrawal to 360 Performance Savings"},
                 {"sav", "id1010", "2024-03-10", 100'000, "Deposit from 360 Checking"}},
       .path = Path::BulkTwice,
       .balances = {{"id1000", kChecking - 100'000}, {"id1010", kSavings + 100'000}},
       .entries = 1},
      {.name = "the savings half a month later, after the checking half was parked",
       .lines = {{"chk", "id1000", "2024-03-31", -100'000, "ONLINE TRANSFER TO SAV ...4321"},
                 {"sav", "id1010", "2024-04-01", 100'000, "ONLINE TRANSFER FROM CHK ...1234", "bank", 1}},
       .balances = {{"id1000", kChecking - 100'000}, {"id1010", kSavings + 100'000}},
       .entries = 1},
      {.name = "the user picks each other's account on both rows",
       .lines = {{"chk", "id1000", "2024-03-05", -100'000, "CHECK 1042"},
                 {"sav", "id1010", "2024-03-05", 100'000, "DEPOSIT"}},
       .picks = {{"chk", "id1010"}, {"sav", "id1000"}},
       .balances = {{"id1000", kChecking - 100'000}, {"id1010", kSavings + 100'000}},
       .entries = 1},
      {.name = "checking's March line, the card's April line, worked from the top",
       .lines = {{"chk", "id1000", "2024-03-29", -50'000, "Payment to Chase card ending in 1234"},
                 {"card", "id2000", "2024-04-01", 50'000, "PAYMENT THANK YOU"}},
       .path = Path::OneByOne,
       .balances = {{"id1000", kChecking - 50'000}, {"id2000", kCard - 50'000}},
       .entries = 1},
      {.name = "pay day beside a transfer from savings",
       .lines = {{"sav", "id1010", "2024-03-03", -200'000, "TRANSFER TO CHECKING"},
                 {"pay", "id1000", "2024-03-01", 200'000, "ACME CORP PAYROLL PPD", "bank", 1},
                 {"chk", "id1000", "2024-03-03", 200'000, "TRANSFER FROM SAVINGS", "bank", 1}},
       .picks = {{"sav", "id1000"}},
       .balances = {{"id1000", kChecking + 400'000}, {"id1010", kSavings - 200'000}},
       .entries = 2,
       .parked = {"pay"}},
      {.name = "rent by Zelle and a phone bill beside card lines",
       .lines = {{"zelle", "id1000", "2024-03-10", -50'000, "ZELLE PAYMENT TO JOHN SMITH"},
                 {"sav", "id1010", "2024-03-11", -50'000, "Payment to Chase card ending in 1234"},
                 {"card", "id2000", "2024-03-11", 50'000, "PAYMENT THANK YOU"},
                 {"phone", "id1000", "2024-03-12", -9'500, "VERIZON WIRELESS PAYMENT"},
                 {"refund", "id2000", "2024-03-12", 9'500, "AMAZON MKTPLACE REFUND"}},
       .path = Path::Suggestion,
       .balances = {{"id1010", kSavings - 50'000}, {"id2000", kCard - 50'000}},
       .parked = {"zelle"},
       .no_guess = {"zelle", "phone", "refund"},
       .reconciled = false},  // the phone bill and the refund wait for a category
      {.name = "two equal lunches on one day",
       .lines = {{"l1", "id1000", "2024-03-10", -5'000, "CORNER CAFE"},
                 {"l2", "id1000", "2024-03-10", -5'000, "CORNER CAFE"},
                 {"pay", "id1000", "2024-03-15", 300'000, "ACME CORP PAYROLL PPD"}},
       .balances = {{"id1000", kChecking - 10'000 + 300'000}},
       .entries = 3,
       .parked = {"l1", "l2", "pay"}},
  };
  return cases;
}

TEST(Transfers, OneMovementIsOneEntry) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TestBook b;
    Open(b);
    const int stages = std::ranges::any_of(c.lines, [](const L& l) { return l.stage == 1; }) ? 2 : 1;
    for (int stage = 0; stage < stages; ++stage) {
      Import(b, c, stage);
      if (stage == 0 && c.path == Path::Suggestion) {
        for (const Json& t : Rows(b)) {
          if (!c.no_guess.contains(t["id"].get<std::string>())) continue;
          EXPECT_NE(t["sug_source"], "transfer") << t["id"] << " " << t["sug_category"];
        }
      }
      Review(b, c, stage);
    }
    for (const auto& [account, want] : c.balances) EXPECT_EQ(Balance(b, account), want) << account;
    int entries = 0;
    for (const ledger::Entry* e : b.book().entry_list()) entries += e->source.view() == "bank";
    if (c.entries >= 0) {
      EXPECT_EQ(entries, c.entries);
    }
    // Nothing parked but what the case parks.
    for (const L& l : c.lines) {
      const std::string other = OtherSide(b, l.id);
      const ledger::Account* a = other.empty() ? nullptr : b.book().Account(other);
      EXPECT_EQ(a && a->note == "uncategorized", c.parked.contains(l.id)) << l.id << " -> " << other;
    }
    // A transfer's account is never remembered for its words.
    for (const auto& r : ledger::RecAll<scan::Rule>(b.book(), "catrule")) {
      const ledger::Account* a = b.book().Account(r.Account);
      EXPECT_FALSE(a && isMoneyType(*a)) << r.Keyword;
    }
    for (const Json& s : b.Calc("bank_statements")) {
      if (!c.reconciled) break;
      EXPECT_EQ(s["reconcile"]["reconciled"], true) << s["statement"]["id"] << " " << s["reconcile"].dump();
    }
  }
}

// Undo of the posted half of a card payment takes the matched half back to
// review with it.
TEST(Transfers, UndoKeepsAPairWhole) {
  TestBook b;
  Open(b);
  Case c{.name = "undo",
         .lines = {{"chk", "id1000", "2024-03-15", -50'000, "Payment to Chase card ending in 1234"},
                   {"card", "id2000", "2024-03-16", 50'000, "PAYMENT THANK YOU"}},
         .order = {"chk", "card"}};
  Import(b, c, 0);
  Review(b, c, 0);
  const BankTxn chk = getTxn(b.book(), "chk", false).value(), card = getTxn(b.book(), "card", false).value();
  ASSERT_EQ(chk.Status, "posted");
  ASSERT_EQ(card.Status, "matched");
  ASSERT_EQ(card.Entry, chk.Entry);
  ASSERT_EQ(KeyOf(b.Act("bank_undo", Json{{"id", "chk"}})), "ok");
  EXPECT_EQ(getTxn(b.book(), "chk", false)->Status, "new");
  EXPECT_EQ(getTxn(b.book(), "card", false)->Status, "new");
  EXPECT_EQ(getTxn(b.book(), "card", false)->Entry, "");
  EXPECT_EQ(b.book().FindEntry(chk.Entry), nullptr);
  // Reviewed again, it is one entry again.
  Review(b, c, 0);
  EXPECT_EQ(Balance(b, "id2000"), kCard - 50'000);
  EXPECT_EQ(Balance(b, "id1000"), kChecking - 50'000);
}

// The other half in the books on another account: the row says where, and
// accept all leaves it.
TEST(Transfers, OtherHalfBookedElsewhereIsShownNotPostedAgain) {
  TestBook b;
  Open(b);
  Case c{.name = "picked",
         .lines = {{"card", "id2000", "2024-03-10", 50'000, "PAYMENT THANK YOU"},
                   {"sav", "id1010", "2024-03-09", -50'000, "ONLINE PAYMENT", "bank", 1}},
         .picks = {{"card", "id1000"}}};
  Import(b, c, 0);
  Review(b, c, 0);  // the user's own pick: 1000
  Import(b, c, 1);
  const std::vector<Json> rows = Rows(b);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["pair"]["id"], "card");
  EXPECT_EQ(rows[0]["pair"]["booked"], "id1000");
  EXPECT_EQ(rows[0]["pair"]["repoint"], false);
  EXPECT_EQ(rows[0]["sug_category"], "");
  EXPECT_TRUE(rows[0]["match"].is_null());
  Review(b, c, 1);
  EXPECT_EQ(getTxn(b.book(), "sav", false)->Status, "new");
  EXPECT_EQ(Balance(b, "id1010"), kSavings);
}

// A statement whose outstanding entry doubles one of its own lines is not
// reconciled; a line whose entry carries the other statement's later date
// counts at its own.
TEST(Transfers, ReconciliationFlagsDoublesAndCountsLinesAtTheirDates) {
  TestBook b;
  Open(b);
  Case c{.name = "doubles", .lines = {{"card", "id2000", "2024-03-10", 50'000, "ONLINE PAYMENT THANK YOU"}}};
  Import(b, c, 0);
  ASSERT_EQ(KeyOf(b.Act("bank_post", Json{{"id", "card"}, {"category", "id1000"}})), "ok");
  b.Post("again", "2024-03-12", {dr("id2000", 50'000), cr("id1010", 50'000)});
  Json r = b.Calc("bank_statements")[0]["reconcile"];
  EXPECT_EQ(r["reconciled"], false) << r.dump();
  EXPECT_EQ(r["outstanding"][0]["doubles"], true) << r.dump();

  TestBook b2;
  Open(b2);
  BankTxn chk = Txn("chk", "id1000", "2024-03-29", -50'000, "Payment to Chase card ending in 1234");
  chk.Statement = "chk-03";
  Statement s;
  s.ID = "chk-03";
  s.Account = "id1000";
  s.Start = "2024-03-01";
  s.End = "2024-03-31";
  s.Closing = kChecking - 50'000;
  b2.Put(s).Put(chk);
  b2.Post("card-pay", "2024-04-01", {dr("id2000", 50'000), cr("id1000", 50'000)});
  ASSERT_EQ(KeyOf(b2.Act("bank_match", Json{{"id", "chk"}, {"entry", "card-pay"}})), "ok");
  r = b2.Calc("bank_statements")[0]["reconcile"];
  EXPECT_EQ(r["reconciled"], true) << r.dump();
  EXPECT_EQ(r["booked_after_end"], "-500.00") << r.dump();
}

// A withdrawal from the Alipay balance to the bank (a row the wallet counts
// as neither income nor spending) and the bank's deposit of it are the two
// halves of one transfer, paired by the review's one rule and booked once.
TEST(Transfers, AWalletsWithdrawalPairsWithTheBanksDeposit) {
  TestBook b("sole_prop", "CN");
  b.Post("open", "2025-01-01", {dr("id1002", 1'000'000), dr("id1012", 20'000), cr("id3001", 1'020'000)});
  auto import = [&b](const std::string& account, const std::string& file) {
    Json body{{"account", account}, {"blob", b.Upload(testing::fixture(file))}, {"filename", file}, {"dry_run", false}};
    auto got = b.Act("bank_import", body);
    ASSERT_TRUE(got) << file << ": " << got.error().message();
  };
  import("id1012", "alipay_withdrawal.csv");
  import("id1002", "cn_bank.csv");

  std::map<std::string, Json> by_desc;
  for (const Json& t : Rows(b)) by_desc[t["description"].get<std::string>()] = t;
  const Json& out = by_desc.at("转账红包 · 提现-实时提现");
  const Json& in = by_desc.at("支付宝提现");
  EXPECT_EQ(out["amount"], "-500.00");
  EXPECT_EQ(out["pair"]["id"], in["id"]);
  EXPECT_EQ(in["pair"]["id"], out["id"]);
  EXPECT_EQ(out["sug_category"], "id1002");
  EXPECT_EQ(out["sug_source"], "transfer");
  EXPECT_EQ(in["sug_category"], "id1012");

  std::vector<std::string> ids{out["id"], in["id"]};
  ASSERT_EQ(KeyOf(b.Act("bank_bulk", Json{{"ids", ids}, {"uncategorized", false}})), "ok");
  const BankTxn w = getTxn(b.book(), out["id"].get<std::string>(), false).value();
  const BankTxn d = getTxn(b.book(), in["id"].get<std::string>(), false).value();
  EXPECT_NE(w.Status, "new");
  EXPECT_EQ(w.Entry, d.Entry) << "one entry for both halves";
  EXPECT_EQ(Balance(b, "id1012"), 20'000 - 50'000);
  EXPECT_EQ(Balance(b, "id1002"), 1'000'000 + 50'000);
}

// Accept all over transfer pairs whose third would take the book's debits
// past their limit: the pairs before it are posted, every row from there on
// is listed with its error, and no pair is split. The run is answered, not
// refused, so what it posted is what it says.
TEST(Transfers, AcceptAllKeepsToTheBooksAmountLimitAndSplitsNoPair) {
  TestBook b;
  Open(b);
  const std::int64_t room = 25'000;
  b.Post("big", "2024-01-02", {dr("id1000", b.book().DebitRoom() - room), cr("id3000", b.book().DebitRoom() - room)});
  Case c{.name = "five pairs"};
  for (int n = 0; n < 5; ++n) {
    const std::string date = "2024-03-1" + std::to_string(n), i = std::to_string(n + 1);
    const std::int64_t cents = 10'000 + 100 * n;
    c.lines.push_back({"chk" + i, "id1000", date, -cents, "ONLINE TRANSFER TO SAV ...4321"});
    c.lines.push_back({"sav" + i, "id1010", date, cents, "ONLINE TRANSFER FROM CHK ...1234"});
  }
  Import(b, c, 0);
  std::vector<std::string> ids;
  for (const L& l : c.lines) ids.push_back(l.id);
  auto r = b.Act("bank_bulk", Json{{"ids", ids}, {"uncategorized", true}});
  ASSERT_EQ(KeyOf(r), "ok");
  EXPECT_EQ((*r)["posted"], 2);
  EXPECT_EQ((*r)["matched"], 2);
  EXPECT_EQ((*r)["uncategorized"], 0);
  ASSERT_EQ((*r)["errors"].size(), 6u) << r->dump();
  for (const Json& e : (*r)["errors"]) EXPECT_NE(e.get<std::string>().find("err.bad_amount"), std::string::npos) << e;
  for (int n = 1; n <= 5; ++n) {
    const std::string i = std::to_string(n);
    const BankTxn chk = getTxn(b.book(), "chk" + i, false).value(), sav = getTxn(b.book(), "sav" + i, false).value();
    EXPECT_EQ(chk.Status, n <= 2 ? "posted" : "new") << n;
    EXPECT_EQ(sav.Status, n <= 2 ? "matched" : "new") << n;
    EXPECT_EQ(chk.Entry, sav.Entry) << n;
  }
  EXPECT_EQ(b.book().DebitRoom(), room - 10'000 - 10'100);
}

}  // namespace
}  // namespace qv::modules::bank
