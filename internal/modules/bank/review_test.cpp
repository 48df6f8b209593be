#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/ledger/report.h"
#include "internal/modules/bank/test_book.h"

namespace qv::modules::bank {
namespace {

using base::Json;
using testing::cr;
using testing::dr;
using testing::TestBook;
using testing::Txn;

// An open receipt as the receipt module stores it.
scan::Receipt Receipt(std::string id, std::string date, std::int64_t total, std::string account = "",
                      std::string uploaded = "2024-03-10") {
  scan::Receipt r;
  r.ID = std::move(id);
  r.Blob = std::string(64, 'a');
  r.Uploaded = std::move(uploaded);
  r.Status = "review";
  r.OCRText = "read text";
  r.Vendor = "Shop";
  r.Date = std::move(date);
  r.Total = total;
  r.DocType = "receipt";
  r.Account = std::move(account);
  return r;
}

Json RuleRec(std::string id, std::string keyword, std::string account) {
  return Json{{"id", id},          {"keyword", keyword}, {"mode", "any"}, {"account", account},
              {"pay_account", ""}, {"priority", 100},    {"hits", 0}};
}

// The suggestions for every transaction record of the book.
Suggestions All(const TestBook& b) { return Suggest(b.book(), ledger::RecAll<BankTxn>(b.book(), "banktxn")); }

std::string MatchOf(const Suggestions& s, const std::string& id) {
  auto it = s.find(id);
  return it != s.end() && it->second.Match ? it->second.Match->ID : "";
}
std::string ReceiptOf(const Suggestions& s, const std::string& id) {
  auto it = s.find(id);
  return it != s.end() && it->second.Receipt ? it->second.Receipt->ID : "";
}

TEST(Days, WholeDaysOrTheBadMark) {
  struct Row {
    std::string a, b;
    int want;
  };
  const std::vector<Row> rows = {
      {"2024-03-10", "2024-03-10", 0},  {"2024-03-10", "2024-03-05", 5}, {"2024-03-05", "2024-03-10", 5},
      {"2024-02-28", "2024-03-01", 2},  {"2023-12-31", "2024-01-01", 1}, {"2024-02-30", "2024-03-01", 9999},
      {"2024-03-01", "2024-3-1", 9999}, {"", "2024-03-01", 9999},        {"2000-01-01", "2030-01-01", 10958},
  };
  for (const auto& r : rows) EXPECT_EQ(days(r.a, r.b), r.want) << r.a << " " << r.b;
}

TEST(RuleKeyword, CutsTheTailAndTrims) {
  struct Row {
    std::string payee, desc, want;
  };
  const std::vector<Row> rows = {
      {"STARBUCKS #1234, SEATTLE", "ignored", "STARBUCKS"},
      {"", "AMAZON MKTPLACE PMTS", "AMAZON MKTPLACE PMTS"},
      {"", "SQ *BLUE BOTTLE 0421 OAKLAND", "SQ *BLUE BOTTLE"},
      {"", "** ACME, INC - ", "ACME  INC"},
      {"", "7-ELEVEN 33012", "7-ELEVEN"},  // only a run of three or more starts the tail
      {"", "#123 MAIN ST", ""},
      {"", "COSTCO WHSE ***", "COSTCO WHSE"},
      {"", "A VERY LONG MERCHANT NAME THAT GOES ON AND ON FOREVER", "A VERY LONG MERCHANT NAME THAT GOES ON A"},
      {"", "中文商户名称很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长", "中文商户名称很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长"},
      {"", "  padded  ", "padded"},
  };
  for (const auto& r : rows) {
    BankTxn t;
    t.Payee = r.payee;
    t.Desc = r.desc;
    EXPECT_EQ(ruleKeyword(t), r.want) << r.payee << r.desc;
  }
}

TEST(Suggest, EarlierTransactionsTakeTheEntryFirst) {
  TestBook b;
  b.Post("e4", "2024-03-04", {dr("id6200", 5000), cr("id1000", 5000)});
  b.Put(Txn("t5", "id1000", "2024-03-05", -5000)).Put(Txn("t3", "id1000", "2024-03-03", -5000));
  Suggestions s = All(b);
  EXPECT_EQ(MatchOf(s, "t3"), "e4");
  EXPECT_EQ(s.at("t3").Match->Days, 1);
  EXPECT_EQ(s.at("t3").Match->Amt, 5000);
  EXPECT_EQ(MatchOf(s, "t5"), "");
}

TEST(Suggest, NearestEntryWithinFiveDays) {
  struct Row {
    std::vector<std::string> entry_dates;  // posted in this order
    std::string want;                      // entry posted on that date, or ""
  };
  const std::vector<Row> rows = {
      {{"2024-03-05"}, "2024-03-05"},
      {{"2024-03-04"}, ""},
      {{"2024-03-15"}, "2024-03-15"},
      {{"2024-03-16"}, ""},
      {{"2024-03-12", "2024-03-08"}, "2024-03-08"},  // equally near: the earlier date
      {{"2024-03-07", "2024-03-12", "2024-03-11"}, "2024-03-11"},
      {{"2024-02-29", "2024-03-10"}, "2024-03-10"},
  };
  for (const auto& r : rows) {
    TestBook b;
    for (const auto& d : r.entry_dates) b.Post("e" + d, d, {dr("id6200", 5000), cr("id1000", 5000)});
    b.Put(Txn("t", "id1000", "2024-03-10", -5000));
    std::string want = r.want.empty() ? "" : "e" + r.want;
    EXPECT_EQ(MatchOf(All(b), "t"), want) << r.entry_dates.front();
  }
}

TEST(Suggest, TheLineMustCarryTheAmountOnTheAccount) {
  TestBook b;
  b.Post("other", "2024-03-10", {dr("id6200", 5000), cr("id1010", 5000)})   // another account
      .Post("side", "2024-03-10", {dr("id1000", 5000), cr("id6200", 5000)})  // money in, not out
      .Post("part", "2024-03-10", {dr("id6200", 6000), cr("id1000", 5000), cr("id1010", 1000)})
      .Post("zero", "2024-03-10", {dr("id6200", 1), cr("id1000", 1)});
  b.Put(Txn("out", "id1000", "2024-03-10", -5000))
      .Put(Txn("in", "id1000", "2024-03-10", 5000))
      .Put(Txn("nil", "id1000", "2024-03-10", 0))
      .Put(Txn("bad", "id1000", "2024-02-30", -1));
  Suggestions s = All(b);
  EXPECT_EQ(MatchOf(s, "out"), "part");
  EXPECT_EQ(s.at("out").Match->Amt, 6000);
  EXPECT_FALSE(s.at("out").Match->Days);
  EXPECT_EQ(MatchOf(s, "in"), "side");
  EXPECT_EQ(MatchOf(s, "nil"), "");
  EXPECT_EQ(MatchOf(s, "bad"), "");  // not a real date: nothing is near it
}

TEST(Suggest, ClaimedEntriesStayWithTheirAccount) {
  TestBook b;
  b.Post("xfer", "2024-03-10", {dr("id1010", 5000), cr("id1000", 5000)});
  BankTxn posted = Txn("p", "id1000", "2024-03-10", -5000, "TO SAVINGS", "posted");
  posted.Entry = "xfer";
  BankTxn excluded = Txn("x", "id1010", "2024-03-10", 5000, "", "excluded");
  excluded.Entry = "xfer";  // only posted and matched ones claim
  b.Put(posted).Put(excluded);
  b.Put(Txn("again", "id1000", "2024-03-10", -5000)).Put(Txn("savings", "id1010", "2024-03-10", 5000));
  Suggestions s = All(b);
  EXPECT_EQ(MatchOf(s, "again"), "");
  EXPECT_EQ(MatchOf(s, "savings"), "xfer");
  EXPECT_FALSE(s.contains("p"));
  EXPECT_FALSE(s.contains("x"));
  EXPECT_EQ(s.size(), 2u);

  auto claims = entryClaimed(b.book());
  EXPECT_EQ(claims.size(), 1u);
  EXPECT_TRUE(claims.at("id1000").contains("xfer"));
}

TEST(Suggest, ReceiptsForMoneyOutWithoutAnEntry) {
  TestBook b;
  b.Raw("receipt", "r7", Json(Receipt("r7", "2024-03-03", 1500, "id6800")))
      .Raw("receipt", "r8", Json(Receipt("r8", "", 2500, "", "2024-03-02")))  // the upload date stands in
      .Raw("receipt", "rin", Json(Receipt("rin", "2024-03-10", 900)))
      .Raw("receipt", "rm", Json(Receipt("rm", "2024-03-10", 700)))
      .Post("e", "2024-03-10", {dr("id6200", 700), cr("id1000", 700)});
  scan::Receipt posted = Receipt("rp", "2024-03-10", 300);
  posted.Status = "posted";
  b.Raw("receipt", "rp", Json(posted));
  b.Put(Txn("t7", "id1000", "2024-03-10", -1500))
      .Put(Txn("t8", "id1000", "2024-03-10", -2500))
      .Put(Txn("dep", "id1000", "2024-03-10", 900))
      .Put(Txn("matched", "id1000", "2024-03-10", -700))
      .Put(Txn("done", "id1000", "2024-03-10", -300));
  Suggestions s = All(b);
  EXPECT_EQ(ReceiptOf(s, "t7"), "r7");
  EXPECT_EQ(s.at("t7").Receipt->OCRText, "");
  EXPECT_EQ(s.at("t7").Category, "id6800");
  EXPECT_EQ(s.at("t7").Source, "receipt");
  EXPECT_EQ(ReceiptOf(s, "t8"), "");
  EXPECT_EQ(ReceiptOf(s, "dep"), "");
  EXPECT_EQ(MatchOf(s, "matched"), "e");
  EXPECT_EQ(ReceiptOf(s, "matched"), "");
  EXPECT_EQ(ReceiptOf(s, "done"), "");

  // A receipt whose date was not read: paid in the weeks before its upload.
  TestBook u;
  u.Raw("receipt", "undated", Json(Receipt("undated", "", 4398, "", "2024-03-10")))
      .Raw("receipt", "undated2", Json(Receipt("undated2", "", 5100, "", "2024-03-10")));
  u.Put(Txn("two-weeks", "id1000", "2024-02-25", -4398)).Put(Txn("ten-weeks", "id1000", "2023-12-31", -5100));
  Suggestions us = All(u);
  EXPECT_EQ(ReceiptOf(us, "two-weeks"), "undated");
  EXPECT_EQ(ReceiptOf(us, "ten-weeks"), "");
}

TEST(Suggest, EqualReceiptsGoNewestFirstThenToTheNext) {
  TestBook b;
  b.Raw("receipt", "older", Json(Receipt("older", "2024-03-08", 1500)))
      .Raw("receipt", "newer", Json(Receipt("newer", "2024-03-09", 1500)));
  b.Put(Txn("a", "id1000", "2024-03-10", -1500)).Put(Txn("b", "id2000", "2024-03-11", -1500));
  b.Put(Txn("c", "id1000", "2024-03-12", -1500));
  Suggestions s = All(b);
  EXPECT_EQ(ReceiptOf(s, "a"), "newer");
  EXPECT_EQ(ReceiptOf(s, "b"), "older");
  EXPECT_EQ(ReceiptOf(s, "c"), "");
}

TEST(Suggest, CategoryByFirstSourceThatApplies) {
  TestBook b;
  b.Account("1130", "asset", "Square balance")
      .Raw("catrule", "r1", RuleRec("r1", "starbucks", "id6200"))
      .Raw("catrule", "r2", RuleRec("r2", "square", "id6800"))
      .Post("h1", "2024-01-05", {dr("id6100", 100), cr("id1000", 100)}, "Costco")
      .Post("h2", "2024-01-06", {dr("id1000", 100), cr("id4100", 100)}, "ACME PAYROLL");
  BankTxn manual = Txn("manual", "id1000", "2024-03-10", -100, "STARBUCKS 1234");
  manual.Source = "manual";
  manual.Category = "id6990";
  BankTxn chosen = Txn("chosen", "id1000", "2024-03-10", -100, "STARBUCKS 1234");
  chosen.Category = "id6990";  // chosen by a guess, not the user: suggest again
  BankTxn prepared = Txn("prepared", "id1000", "2024-03-10", 100, "SQUARE DEPOSIT");
  prepared.Lines = {Line{"id1000", 100, 0, ""}, Line{"id1130", 0, 100, ""}};
  BankTxn costco = Txn("costco", "id2000", "2024-03-10", -100, "COSTCO WHSE #123");
  costco.Payee = "Costco";
  BankTxn pay = Txn("pay", "id1000", "2024-03-10", 100, "DIRECT DEP");
  pay.Payee = "acme payroll";
  b.Put(manual).Put(chosen).Put(prepared).Put(costco).Put(pay);
  b.Put(Txn("sq", "id1000", "2024-03-10", 100, "SQUARE INC DEPOSIT"));
  Suggestions s = All(b);
  struct Row {
    std::string id, category, source;
  };
  const std::vector<Row> rows = {
      {"manual", "id6990", "manual"}, {"chosen", "id6200", "rule"},     {"prepared", "", ""},
      {"costco", "id6100", "history"}, {"pay", "id4100", "history"}, {"sq", "id6800", "rule"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(s.at(r.id).Category, r.category) << r.id;
    EXPECT_EQ(s.at(r.id).Source, r.source) << r.id;
  }
}

TEST(Suggest, TransfersWhenNothingElseApplies) {
  struct Row {
    std::string what, account, desc, kind, want;
    std::int64_t cents = -100;
  };
  const std::vector<Row> rows = {
      {"card paid from the bank", "id2000", "ONLINE PAYMENT THANK YOU", "bank", "id1000"},
      {"the same on a bank account", "id1000", "ONLINE PAYMENT THANK YOU", "bank", ""},
      {"processor payout", "id1000", "SQ *DEPOSIT 1234", "bank", "id1130"},
      {"paypal payout", "id1000", "PAYPAL TRANSFER 998", "bank", "id1140"},
      {"no stripe account", "id1000", "STRIPE PAYOUT", "bank", ""},
      {"the only card: row five", "id2000", "AUTOPAY PAYMENT", "bank", "id1000"},
      {"bank pays the card", "id1000", "Payment to Chase card ending 1234", "bank", "id2000"},
      {"wallet to bank", "id1140", "General Withdrawal", "paypal", "id1000"},
      {"wallet marked as bank", "id1140", "General Withdrawal", "bank", ""},
      {"nothing", "id1000", "GROCERY OUTLET", "bank", ""},
      // Autopay alone is no card payment: a phone bill is paid so too.
      {"a phone bill by autopay", "id1000", "VERIZON WIRELESS AUTOPAY 240310", "bank", ""},
      {"an issuer's payment names the card", "id1000", "AMEX EPAYMENT ACH PMT", "bank", "id2000"},
      // What the card's own statement shows is paired with its line (below),
      // not guessed from the words.
      {"autopay the card's own statement shows", "id1000", "CHASE AUTOPAY", "bank", "", -25000},
      {"the card's line five days off", "id1000", "AUTOPAY", "bank", "", -40000},
      {"the card's line six days off", "id1000", "AUTOPAY", "bank", "", -30000},
      {"money into the bank pays no card", "id1000", "AUTOPAY", "bank", "", 25000},
  };
  TestBook b;
  b.Account("1130", "asset", "Square balance").Account("1140", "asset", "Wallet", "PayPal 余额");
  // Lines of the card's own statement: payments received.
  b.Put(Txn("c1", "id2000", "2024-03-12", 25000, "PAYMENT THANK YOU"))
      .Put(Txn("c2", "id2000", "2024-03-16", 30000, "PAYMENT THANK YOU"))
      .Put(Txn("c3", "id2000", "2024-03-05", 40000, "PAYMENT THANK YOU"));
  for (const auto& r : rows) {
    BankTxn t = Txn("t", r.account, "2024-03-10", r.cents, r.desc);
    t.Kind = r.kind;
    EXPECT_EQ(transferGuess(b.book(), t), r.want) << r.what;
  }
  // The card's payment lines pair with the bank's lines of their amounts
  // within five days: those are suggested as payments to the card.
  b.Put(Txn("p1", "id1000", "2024-03-10", -25000, "CHASE AUTOPAY"))
      .Put(Txn("p2", "id1000", "2024-03-10", -40000, "AUTOPAY"))
      .Put(Txn("p3", "id1000", "2024-03-10", -30000, "AUTOPAY"));
  Suggestions paired = All(b);
  EXPECT_EQ(paired.at("p1").Category, "id2000");
  EXPECT_EQ(paired.at("p1").Source, "transfer");
  EXPECT_EQ(paired.at("p1").Pair->ID, "c1");
  EXPECT_EQ(paired.at("p2").Category, "id2000");
  EXPECT_EQ(paired.at("p3").Category, "");  // the card's line six days off
  EXPECT_FALSE(paired.at("p3").Pair);
  // Inactive accounts are passed over: 1002 stands in for 1000.
  b.Account("1002", "asset", "Second checking").SetActive("id1000", false);
  BankTxn t = Txn("t", "id2000", "2024-03-10", 100, "ONLINE PAYMENT");
  EXPECT_EQ(transferGuess(b.book(), t), "id1002");
  b.Put(t);
  EXPECT_EQ(All(b).at("t").Source, "transfer");
}

TEST(ScanClassify, UncategorizedAccountsAreNoAnswer) {
  TestBook b("sole_prop");
  ledger::Account parked = ledger::testing::acct("id6999", "6999", "expense", "Uncategorized expense");
  parked.note = "uncategorized";
  b.Event("account.added", Json(parked));
  b.Raw("catrule", "r1", RuleRec("r1", "mystery", b.Acct("6999").id))
      .Raw("catrule", "r2", RuleRec("r2", "office", b.Acct("6190").id));
  EXPECT_EQ(scanClassify(b.book(), "Mystery shop", "", "receipt").Account, "");
  EXPECT_EQ(scanClassify(b.book(), "Mystery shop", "", "receipt").Source, "");
  auto office = scanClassify(b.book(), "Office Depot", "paper", "receipt");
  EXPECT_EQ(office.Account, b.Acct("6190").id);
  EXPECT_EQ(office.Source, "rule");
  EXPECT_EQ(office.Rule, "r2");
  // The suggestions themselves keep the uncategorized account.
  b.Put(Txn("t", b.Acct("1000").id, "2024-03-10", -100, "MYSTERY SHOP"));
  EXPECT_EQ(All(b).at("t").Category, b.Acct("6999").id);
}

// ---- the same answers as a plain scan of the whole journal ----------------------------

// The pairs of the pairing rule, line against line: opposite amounts on two
// accounts at most 5 days apart, one of them new and one read as a
// transfer, neither a line in the books whose entry a line of another
// account claims; nearest first, then the earlier written. Each line's
// partner, by id.
std::map<std::string, std::string> PlainPairs(const ledger::Book& book, const std::vector<BankTxn>& txns) {
  std::vector<const BankTxn*> sides;
  for (const BankTxn& t : txns) {
    if (t.Amount == 0 || days(t.Date, t.Date) != 0) continue;
    const bool reviewed = (t.Status == "posted" || t.Status == "matched") && book.FindEntry(t.Entry);
    if (t.Status != "new" && !reviewed) continue;
    bool settled = false;
    for (const BankTxn& o : txns)
      settled = settled || (t.Status != "new" && (o.Status == "posted" || o.Status == "matched") &&
                            o.Entry == t.Entry && o.Account != t.Account);
    if (!settled) sides.push_back(&t);
  }
  struct Edge {
    int apart;
    size_t first, a, b;
  };
  std::vector<Edge> edges;
  for (size_t a = 0; a < sides.size(); ++a)
    for (size_t b = 0; b < sides.size(); ++b) {
      const BankTxn &x = *sides[a], &y = *sides[b];
      if (x.Amount <= 0 || y.Amount != -x.Amount || x.Account == y.Account) continue;
      if (x.Status != "new" && y.Status != "new") continue;
      if (days(x.Date, y.Date) > 5 || (!readsAsTransfer(book, x, y.Account) && !readsAsTransfer(book, y, x.Account)))
        continue;
      edges.push_back({days(x.Date, y.Date), std::min(a, b), a, b});
    }
  std::ranges::sort(edges, [](const Edge& p, const Edge& q) {
    return std::tuple(p.apart, p.first, p.a, p.b) < std::tuple(q.apart, q.first, q.a, q.b);
  });
  std::map<std::string, std::string> out;
  for (const Edge& e : edges) {
    const std::string &x = sides[e.a]->ID, &y = sides[e.b]->ID;
    if (out.contains(x) || out.contains(y)) continue;
    out[x] = y;
    out[y] = x;
  }
  return out;
}

// A line books the transaction's amount on its account.
bool BooksTxn(const ledger::Entry& e, const BankTxn& t) {
  for (const auto& l : e.lines)
    if (l.account == t.Account && ((t.Amount > 0 && l.debit == t.Amount) || (t.Amount < 0 && l.credit == -t.Amount)))
      return true;
  return false;
}

// The suggestions by the rule, entry by entry and receipt by receipt. The
// pairs are checked against the rule's; what the fast answer says of the
// other line's entry (whether it books this line, or may be moved to it)
// is taken from it.
Suggestions PlainScan(const ledger::Book& book, std::vector<BankTxn> txns, const Suggestions& fast) {
  Suggestions out;
  const auto pairs = PlainPairs(book, txns);
  for (const BankTxn& t : txns) {
    if (t.Status != "new") continue;
    auto p = pairs.find(t.ID);
    const Suggestion& f = fast.at(t.ID);
    EXPECT_EQ(p == pairs.end() ? "" : p->second, f.Pair ? f.Pair->ID : "") << t.ID;
  }
  std::map<std::string, const ledger::Entry*> fixed;
  for (const auto& [id, s] : fast)
    if (s.Pair && !s.Pair->Entry.empty() && (s.Pair->Booked.empty() || s.Pair->Repoint))
      fixed[id] = book.FindEntry(s.Pair->Entry);
  auto claimed = entryClaimed(book);
  std::vector<scan::Receipt> receipts;
  for (auto& r : scan::List(book, 0, "open"))
    if (r.Total > 0) receipts.push_back(r);
  auto entries = ledger::SortedEntries(book, "", "", "", "");
  std::stable_sort(txns.begin(), txns.end(), [](const BankTxn& a, const BankTxn& b) { return a.Date < b.Date; });
  std::set<std::string> entry_used, receipt_used;
  for (const auto& [id, e] : fixed) entry_used.insert(e->id);
  std::map<std::string, std::pair<const ledger::Entry*, int>> found;
  for (const BankTxn& t : txns) {
    if (t.Status != "new") continue;
    Suggestion s;
    int best = 99;
    const ledger::Entry* chosen = nullptr;
    if (fixed.contains(t.ID)) {
      chosen = fixed.at(t.ID);
      best = days(chosen->date, t.Date);
    }
    for (const ledger::Entry* e : fixed.contains(t.ID) ? std::vector<const ledger::Entry*>{} : entries) {
      int d = days(e->date, t.Date);
      if (d > 5 || d >= best || entry_used.contains(e->id) ||
          (claimed.contains(t.Account) && claimed.at(t.Account).contains(e->id)))
        continue;
      bool fits = false;
      for (const auto& l : e->lines)
        if (l.account == t.Account &&
            ((t.Amount > 0 && l.debit == t.Amount) || (t.Amount < 0 && l.credit == -t.Amount)))
          fits = true;
      if (!fits) continue;
      chosen = e;
      best = d;
    }
    if (chosen) {
      entry_used.insert(chosen->id);
      found[t.ID] = {chosen, best};
    } else if (t.Amount < 0) {
      for (const auto& r : receipts) {
        // A dated receipt within a week; an undated one from 60 days before
        // its upload to a week after.
        const bool near = !r.Date.empty()
                              ? days(r.Date, t.Date) < 8
                              : days(r.Uploaded, t.Date) < 9999 &&
                                    (t.Date <= r.Uploaded ? days(r.Uploaded, t.Date) <= scan::kUndatedDays
                                                          : days(r.Uploaded, t.Date) < 8);
        if (receipt_used.contains(r.ID) || r.Total != -t.Amount || !near) continue;
        receipt_used.insert(r.ID);
        s.Receipt = r;
        break;
      }
    }
    auto c = scan::Classify(book, t.Payee.empty() ? t.Desc : t.Payee, t.Desc, "", t.Amount <= 0 ? "receipt" : "invoice");
    s.Pair = fast.at(t.ID).Pair;
    if (t.Source == "manual" && !t.Category.empty()) {
      s.Category = t.Category, s.Source = "manual";
    } else if (s.Pair) {
      if (s.Pair->Booked.empty() && t.Lines.empty()) s.Category = s.Pair->Account, s.Source = "transfer";
    } else if (!t.Lines.empty()) {
    } else if (!c.Account.empty()) {
      s.Category = c.Account, s.Source = c.Source;
    } else if (s.Receipt && !s.Receipt->Account.empty()) {
      s.Category = s.Receipt->Account, s.Source = "receipt";
    } else if (auto g = transferGuess(book, t); !g.empty()) {
      s.Category = g, s.Source = "transfer";
    }
    out[t.ID] = s;
  }
  // Two new halves of a pair share an entry that books both.
  for (const BankTxn& t : txns) {
    if (t.Status != "new" || found.contains(t.ID) || !out.at(t.ID).Pair) continue;
    auto other = found.find(out.at(t.ID).Pair->ID);
    if (other == found.end() || !BooksTxn(*other->second.first, t) ||
        (claimed.contains(t.Account) && claimed.at(t.Account).contains(other->second.first->id)))
      continue;
    found[t.ID] = {other->second.first, days(other->second.first->date, t.Date)};
    out.at(t.ID).Receipt.reset();
  }
  for (const auto& [id, m] : found) {
    const ledger::Entry* e = m.first;
    out.at(id).Match = scan::EntryRow{e->id, e->date, e->payee, e->memo, e->Amount(), m.second};
  }
  return out;
}

TEST(Suggest, SameAsAPlainScanOnARandomBook) {
  std::mt19937 rng(20);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> money = {"id1000", "id1010", "id2000"};
  const std::vector<std::string> other = {"id6100", "id6200", "id6800", "id4100"};
  const std::vector<std::int64_t> amounts = {500, 1200, 2500, 4000, 9999};
  const std::vector<std::string> descs = {"SHELL OIL 1234", "PAYMENT THANK YOU", "COSTCO", "SQ *DEPOSIT", "RENT",
                                          "AUTOPAY"};
  auto date = [&](int spread) { return base::add_days("2024-03-01", pick(spread)); };

  TestBook b;
  b.Account("1130", "asset", "Square balance").Raw("catrule", "r", RuleRec("r", "rent", "id6800"));
  std::vector<std::string> entry_ids;
  for (int n = 0; n < 600; ++n) {
    std::string id = fmt::format("e{:03}", n);
    std::int64_t amount = amounts[pick(amounts.size())];
    std::string m = money[pick(money.size())], o = other[pick(other.size())];
    if (pick(2)) std::swap(m, o);
    b.Post(id, n % 50 == 7 ? "2024-02-29" : date(60), {dr(m, amount), cr(o, amount)}, pick(3) ? "" : "Costco");
    entry_ids.push_back(id);
  }
  for (int n = 0; n < 60; ++n) {
    scan::Receipt r = Receipt(fmt::format("r{:02}", n), pick(5) ? date(60) : "", amounts[pick(amounts.size())],
                              pick(2) ? "id6800" : "", date(60));
    if (n % 9 == 0) r.Status = "posted";
    b.Raw("receipt", r.ID, Json(r));
  }
  const std::vector<std::string> statuses = {"new", "new", "new", "posted", "matched", "excluded"};
  for (int n = 0; n < 400; ++n) {
    std::int64_t amount = amounts[pick(amounts.size())] * (pick(3) ? -1 : 1);
    BankTxn t = Txn(fmt::format("t{:03}", n), money[pick(money.size())], n % 40 == 3 ? "2024-02-30" : date(60),
                    amount, descs[pick(descs.size())], statuses[pick(statuses.size())]);
    if (t.Status == "posted" || t.Status == "matched") t.Entry = entry_ids[pick(entry_ids.size())];
    if (n % 13 == 0) t.Source = "manual", t.Category = "id6990";
    if (n % 17 == 0) t.Lines = {Line{t.Account, 1, 0, ""}, Line{"id6800", 0, 1, ""}};
    b.Put(t);
  }

  auto txns = ledger::RecAll<BankTxn>(b.book(), "banktxn");
  Suggestions fast = Suggest(b.book(), txns);
  Suggestions plain = PlainScan(b.book(), txns, fast);
  ASSERT_EQ(fast.size(), plain.size());
  int matches = 0, receipts = 0, pairs = 0, moves = 0;
  for (const auto& [id, want] : plain) {
    ASSERT_TRUE(fast.contains(id)) << id;
    EXPECT_EQ(Json(fast.at(id)), Json(want)) << id;
    matches += want.Match.has_value();
    receipts += want.Receipt.has_value();
    pairs += want.Pair.has_value();
    moves += want.Pair && want.Pair->Status != "new";
  }
  // The book is dense enough to exercise both searches and the pairing.
  EXPECT_GT(matches, 50);
  EXPECT_GT(receipts, 5);
  EXPECT_GT(pairs, 20);
  EXPECT_GT(moves, 5);

  // Asked for a few transactions, from the book's views, each gets the
  // same suggestion as in the call over every transaction; the others get
  // none.
  for (size_t from = 0; from < txns.size(); from += 37) {
    std::span<const BankTxn> some(txns.data() + from, std::min<size_t>(5, txns.size() - from));
    Suggestions few = SuggestFor(b.book(), some);
    size_t fresh = 0;
    for (const BankTxn& t : some) {
      if (t.Status != "new") continue;
      ++fresh;
      ASSERT_TRUE(few.contains(t.ID)) << t.ID;
      EXPECT_EQ(Json(few.at(t.ID)), Json(plain.at(t.ID))) << t.ID;
    }
    EXPECT_EQ(few.size(), fresh);
  }
}

// The suggestions kept from one call for the next follow every change to
// the book: after each change, each page of new transactions gets from
// SuggestFor what the search with nothing kept gives, and what the search
// over every transaction gives.
TEST(Suggest, KeptSearchFollowsEveryChange) {
  std::mt19937 rng(64);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> money = {"id1000", "id1010"};
  const std::vector<std::int64_t> amounts = {500, 1200, 2500};
  auto date = [&](int spread) { return base::add_days("2024-03-01", pick(spread)); };

  TestBook b;
  for (int n = 0; n < 120; ++n) {
    std::int64_t amount = amounts[pick(amounts.size())];
    b.Put(Txn(fmt::format("t{:03}", n), money[pick(money.size())], date(30), -amount, "COSTCO", "new"));
  }
  auto check = [&](const char* after) {
    auto txns = ledger::RecAll<BankTxn>(b.book(), "banktxn");
    const Suggestions plain = Suggest(b.book(), txns);
    for (size_t from = 0; from < txns.size(); from += 25) {
      std::span<const BankTxn> page(txns.data() + from, std::min<size_t>(25, txns.size() - from));
      // Twice: the second call reads what the first kept.
      for (int round = 0; round < 2; ++round) {
        const Suggestions kept = SuggestFor(b.book(), page);
        const Suggestions made = SuggestForUncached(b.book(), page);
        ASSERT_EQ(kept.size(), made.size()) << after;
        for (const auto& [id, s] : made) {
          ASSERT_TRUE(kept.contains(id)) << after << " " << id;
          EXPECT_EQ(Json(kept.at(id)), Json(s)) << after << " " << id;
          EXPECT_EQ(Json(s), Json(plain.at(id))) << after << " " << id;
        }
      }
    }
  };
  check("start");
  int matched = 0;
  for (int step = 0; step < 12; ++step) {
    const std::string m = money[pick(money.size())];
    const std::int64_t amount = amounts[pick(amounts.size())];
    switch (step % 4) {
      case 0:  // an entry some may take
        b.Post(fmt::format("e{:02}", step), date(30), {dr("id6100", amount), cr(m, amount)});
        break;
      case 1: {  // a transaction reviewed: its entry is claimed
        auto txns = ledger::RecAll<BankTxn>(b.book(), "banktxn");
        BankTxn t = txns[static_cast<size_t>(pick(static_cast<int>(txns.size())))];
        t.Status = "matched";
        t.Entry = fmt::format("e{:02}", step - 1);
        b.Put(t);
        break;
      }
      case 2:  // a receipt
        b.Raw("receipt", fmt::format("r{:02}", step), Json(Receipt(fmt::format("r{:02}", step), date(30), amount, "", date(30))));
        break;
      default:  // a new transaction
        b.Put(Txn(fmt::format("u{:02}", step), m, date(30), -amount, "COSTCO", "new"));
    }
    check(fmt::format("step {}", step).c_str());
    for (const auto& [id, s] : Suggest(b.book(), ledger::RecAll<BankTxn>(b.book(), "banktxn")))
      matched += s.Match.has_value() + s.Receipt.has_value();
  }
  // The changes reached the suggestions.
  EXPECT_GT(matched, 10);
}

// What the state kept for the book answers, against a state made afresh
// and the plain scan over every transaction: the suggestions of every page
// of transactions, and the review list (the new ones, and all) with the
// number of every status, and which new rows may repeat a reviewed line of
// another statement (the number of those added to `repeated`).
void ExpectKeptAsPlain(TestBook& b, const std::string& after, int* repeated = nullptr) {
  const auto txns = ledger::RecAll<BankTxn>(b.book(), "banktxn");
  const Suggestions plain = Suggest(b.book(), txns);
  for (size_t from = 0; from < txns.size(); from += 20) {
    std::span<const BankTxn> page(txns.data() + from, std::min<size_t>(20, txns.size() - from));
    const Suggestions kept = SuggestFor(b.book(), page);
    const Suggestions fresh = SuggestForUncached(b.book(), page);
    ASSERT_EQ(kept.size(), fresh.size()) << after;
    for (const auto& [id, s] : fresh) {
      ASSERT_TRUE(kept.contains(id)) << after << " " << id;
      ASSERT_EQ(Json(kept.at(id)), Json(s)) << after << " " << id;
      ASSERT_EQ(Json(s), Json(plain.at(id))) << after << " " << id;
    }
  }
  std::map<std::string, int> counts;
  for (const BankTxn& t : txns) ++counts[t.Status];
  auto repeats = [&txns](const BankTxn& t) {
    return std::ranges::any_of(txns, [&t](const BankTxn& u) {
      return (u.Status == "posted" || u.Status == "matched") && !u.Entry.empty() && u.Account == t.Account &&
             u.Date == t.Date && u.Amount == t.Amount && u.Statement != t.Statement;
    });
  };
  for (const bool only_new : {true, false}) {
    std::vector<const BankTxn*> rows;
    for (const BankTxn& t : txns)
      if (!only_new || t.Status == "new") rows.push_back(&t);
    std::ranges::sort(rows, [](const BankTxn* x, const BankTxn* y) {
      return x->Date != y->Date ? x->Date > y->Date : x->ID < y->ID;
    });
    const Json list = only_new ? b.Calc("bank_list", {{"status", {"new"}}}) : b.Calc("bank_list");
    ASSERT_EQ(list["txns"].size(), rows.size()) << after;
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(list["txns"][i]["id"], rows[i]->ID) << after << " row " << i;
      if (!only_new) {
        ASSERT_EQ(list["txns"][i]["status"], rows[i]->Status) << after << " row " << i;
      }
      if (rows[i]->Status != "new") continue;
      ASSERT_EQ(list["txns"][i]["possible_duplicate"], repeats(*rows[i])) << after << " row " << i;
      if (repeated && only_new) *repeated += repeats(*rows[i]);
      const Json want = Json(plain.at(rows[i]->ID));
      for (const char* key : {"match", "receipt", "sug_category", "sug_source"})
        ASSERT_EQ(list["txns"][i][key], want[key]) << after << " row " << i << " " << key;
    }
    ASSERT_EQ(list["counts"], Json(counts)) << after;
  }
}

// The review state kept for a book is brought forward from the events
// applied since it was made. After each kind of change, in turn and
// repeated, what it answers must be what a state made afresh answers and
// what the plain scan over every transaction answers: the suggestions of
// every page, and the review list's new rows and counts.
TEST(Suggest, KeptStateFollowsEveryKindOfChange) {
  std::mt19937 rng(641);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> money = {"id1000", "id1010"};
  const std::vector<std::int64_t> amounts = {500, 1200, 2500};
  auto date = [&](int spread) { return base::add_days("2024-03-01", pick(spread)); };

  TestBook b;
  int made = 0;
  std::string unread;  // a transaction put in a form that does not read
  auto new_txn = [&] {
    std::int64_t amount = amounts[pick(amounts.size())] * (pick(4) ? -1 : 1);
    std::string id = unread.empty() ? fmt::format("t{:03}", made++) : std::exchange(unread, "");
    BankTxn t = Txn(id, money[pick(money.size())], date(30), amount, pick(2) ? "COSTCO" : "SHELL OIL", "new");
    t.Statement = pick(2) ? "s1" : "s2";  // two statements may read the same line
    b.Put(t);
  };
  for (int n = 0; n < 80; ++n) new_txn();
  std::vector<std::string> entries;
  int posted = 0;
  auto post = [&](std::string payee) {
    std::string id = fmt::format("e{:03}", posted++);
    std::int64_t amount = amounts[pick(amounts.size())];
    std::string m = money[pick(money.size())];
    if (pick(2)) b.Post(id, date(30), {dr("id6100", amount), cr(m, amount)}, payee);
    else b.Post(id, date(30), {dr(m, amount), cr("id4100", amount)}, payee);
    entries.push_back(id);
  };
  for (int n = 0; n < 20; ++n) post(pick(2) ? "Costco" : "");
  auto some_txn = [&](std::string_view status) -> std::optional<BankTxn> {
    std::vector<BankTxn> of;
    for (auto& t : ledger::RecAll<BankTxn>(b.book(), "banktxn"))
      if (status.empty() || t.Status == status) of.push_back(std::move(t));
    if (of.empty()) return std::nullopt;
    return of[static_cast<size_t>(pick(static_cast<int>(of.size())))];
  };

  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"an entry with a payee", [&] { post("Costco"); }},
      {"an entry without one", [&] { post(""); }},
      {"an entry moved to another account and amount",
       [&] {
         std::string id = entries[static_cast<size_t>(pick(static_cast<int>(entries.size())))];
         if (!b.book().FindEntry(id)) return;
         std::int64_t amount = amounts[pick(amounts.size())];
         auto e = ledger::testing::entry(id, date(30), {dr("id6100", amount), cr(money[pick(2)], amount)});
         e.payee = pick(2) ? "Costco" : "";
         b.Event("entry.updated", Json(e));
       }},
      {"an entry deleted",
       [&] {
         std::string id = entries[static_cast<size_t>(pick(static_cast<int>(entries.size())))];
         if (b.book().FindEntry(id)) b.Event("entry.deleted", Json{{"id", id}});
       }},
      {"a transaction matched to an entry",
       [&] {
         auto t = some_txn("new");
         if (!t || entries.empty()) return;
         t->Status = "matched";
         t->Entry = entries[static_cast<size_t>(pick(static_cast<int>(entries.size())))];
         b.Put(*t);
       }},
      {"a transaction made new again",
       [&] {
         auto t = some_txn("matched");
         if (!t) return;
         t->Status = "new";
         t->Entry.clear();
         b.Put(*t);
       }},
      {"a transaction excluded",
       [&] {
         if (auto t = some_txn("new")) {
           t->Status = "excluded";
           b.Put(*t);
         }
       }},
      {"a transaction moved to another date and amount",
       [&] {
         if (auto t = some_txn("new")) {
           t->Date = date(30);
           t->Amount = -t->Amount;
           b.Put(*t);
         }
       }},
      {"a transaction deleted",
       [&] {
         if (auto t = some_txn("")) b.Event("rec.del", Json(ledger::RecDel{"banktxn", t->ID}));
       }},
      {"a transaction that does not read, then does",
       [&] {
         unread = fmt::format("t{:03}", made++);
         b.Raw("banktxn", unread, Json{{"id", unread}, {"amount", "lots"}});
       }},
      {"a new transaction", [&] { new_txn(); }},
      {"a reviewed line read again from another statement",
       [&] {
         auto t = some_txn("matched");
         if (!t) return;
         BankTxn again = Txn(fmt::format("t{:03}", made++), t->Account, t->Date, t->Amount.cents, "COSTCO", "new");
         again.Statement = t->Statement == "s1" ? "s2" : "s1";
         b.Put(again);
       }},
      {"a receipt", [&] {
         std::string id = fmt::format("r{:03}", pick(1000));
         scan::Receipt r = Receipt(id, date(30), amounts[pick(amounts.size())], pick(2) ? "id6800" : "", date(30));
         if (pick(3) == 0) r.Status = "posted";
         b.Raw("receipt", id, Json(r));
       }},
      {"a category rule", [&] { b.Raw("catrule", "rule", RuleRec("rule", pick(2) ? "shell" : "nothing", "id6800")); }},
      {"an account added", [&] { b.Account(fmt::format("{}", 6700 + pick(90)), "expense", "Extra"); }},
      {"an audit event", [&] { b.Event("audit", Json{{"action", "export"}, {"detail", "x"}}); }},
      {"a page posted in bulk",
       [&] {
         std::vector<std::string> ids;
         for (auto& t : ledger::RecAll<BankTxn>(b.book(), "banktxn"))
           if (t.Status == "new" && ids.size() < 6) ids.push_back(t.ID);
         ASSERT_TRUE(b.Act("bank_bulk", Json{{"ids", ids}, {"uncategorized", true}}).has_value());
       }},
  };

  int repeated = 0;
  auto check = [&](const std::string& after) { ExpectKeptAsPlain(b, after, &repeated); };
  check("start");
  int suggested = 0, categories = 0;
  for (int round = 0; round < 3; ++round)
    for (const Change& c : changes) {
      c.apply();
      if (::testing::Test::HasFatalFailure()) return;
      // Asked after each change, and again after two changes in a row.
      if (pick(4) != 0) check(fmt::format("{} (round {})", c.name, round));
      if (::testing::Test::HasFatalFailure()) return;
      for (const auto& [id, s] : Suggest(b.book(), ledger::RecAll<BankTxn>(b.book(), "banktxn"))) {
        suggested += s.Match.has_value() + s.Receipt.has_value();
        categories += s.Source == "history" || s.Source == "rule";
      }
    }
  check("end");
  // The changes reached the suggestions, and the repeats.
  EXPECT_GT(suggested, 50);
  EXPECT_GT(categories, 50);
  EXPECT_GT(repeated, 5);
}

// The kept state tells transactions apart by their whole ids and orders
// them by their whole dates: here every id has the same first and last
// eight bytes (what a quick hash of an id and the list's first comparison
// read), many share a date, and dates of more than sixteen bytes sit beside
// shorter ones that begin alike. Most of the transactions then go, which
// leaves the state's copy of their ids mostly unused, so it writes them
// anew; the rest change, and new ones take the places of those gone.
TEST(Suggest, KeptStateTellsApartIdsThatShareTheirEnds) {
  std::mt19937 rng(77);
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::vector<std::string> money = {"id1000", "id1010"};
  const std::vector<std::int64_t> amounts = {500, 1200, 2500};
  const std::vector<std::string> dates = {"2024-03-01", "2024-03-02", "2024-03-01 late in the day", "2024-03-01 early",
                                          "2024-03-01 early!"};
  auto id = [](int n) { return fmt::format("banktxn-{:06}-sametail", n); };

  TestBook b;
  for (int n = 0; n < 6; ++n) {
    const std::int64_t amount = amounts[static_cast<size_t>(n) % amounts.size()];
    b.Post(fmt::format("e{}", n), n % 2 ? "2024-03-02" : "2024-03-01",
           {dr("id6100", amount), cr(money[static_cast<size_t>(n) % money.size()], amount)});
  }
  auto put = [&](int n, std::string status) {
    BankTxn t = Txn(id(n), money[pick(money.size())], dates[pick(dates.size())], -amounts[pick(amounts.size())],
                    pick(2) ? "COSTCO" : "SHELL OIL", status);
    if (status == "matched") t.Entry = fmt::format("e{}", pick(6));
    b.Put(t);
  };
  const std::vector<std::string> statuses = {"new", "new", "new", "matched", "excluded"};
  int made = 0;
  for (; made < 300; ++made) put(made, statuses[pick(statuses.size())]);
  ExpectKeptAsPlain(b, "start");
  if (HasFatalFailure()) return;

  // Two of every three go, asked about now and then.
  for (int n = 0; n < 300; ++n) {
    if (n % 3 == 0) continue;
    b.Event("rec.del", Json(ledger::RecDel{"banktxn", id(n)}));
    if (n % 40 == 1) ExpectKeptAsPlain(b, fmt::format("{} gone", id(n)));
    if (HasFatalFailure()) return;
  }
  ExpectKeptAsPlain(b, "after the deletions");
  if (HasFatalFailure()) return;

  // Those left change, and new ones come.
  for (int n = 0; n < 300; n += 3) {
    put(n, statuses[pick(statuses.size())]);
    if (n % 30 == 0) ExpectKeptAsPlain(b, fmt::format("{} changed", id(n)));
    if (HasFatalFailure()) return;
  }
  for (int k = 0; k < 60; ++k, ++made) put(made, "new");
  ExpectKeptAsPlain(b, "end");
}

// Money paid to the IRS or a state's revenue department is the owner's
// estimated tax, never a Schedule C line, whatever the history says: a
// 1040-ES payment booked on Taxes & licenses once and a state one booked as
// plain owner draws are not suggested again. A rule off Schedule C stands.
TEST(Suggest, TaxPaymentsGoToTheEstimatedTaxAccount) {
  TestBook b("sole_prop");
  ledger::Account taxes = b.Acct("6120");
  taxes.tax_line = "C:23";
  b.Event("account.updated", Json(taxes));
  b.Post("h1", "2024-01-16", {dr("id6120", 350000), cr("id1000", 350000)}, "IRS USATAXPYMT")
      .Post("h2", "2024-01-16", {dr("id3200", 80000), cr("id1000", 80000)}, "IL DEPT OF REVENUE")
      .Raw("catrule", "r1", RuleRec("r1", "sales tax", "id2300"));
  BankTxn irs = Txn("irs", "id1000", "2024-03-10", -350000, "IRS USATAXPYMT 2701");
  irs.Payee = "IRS USATAXPYMT";
  BankTxn il = Txn("il", "id1000", "2024-03-10", -80000, "IL DEPT OF REVENUE EDI");
  BankTxn sales = Txn("sales", "id1000", "2024-03-10", -15000, "IL DEPT OF REVENUE SALES TAX");
  BankTxn refund = Txn("refund", "id1000", "2024-03-10", 20000, "IRS TREAS 310 TAX REF");
  b.Put(irs).Put(il).Put(sales).Put(refund);
  Suggestions s = All(b);
  struct Row {
    std::string id, category, source;
  };
  const std::vector<Row> rows = {
      {"irs", "id3210", "tax"}, {"il", "id3220", "tax"}, {"sales", "id2300", "rule"}, {"refund", "", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(s.at(r.id).Category, r.category) << r.id;
    EXPECT_EQ(s.at(r.id).Source, r.source) << r.id;
  }

  // An employer deposits payroll taxes with them: no estimated tax account
  // is offered, and no Schedule C line either.
  TestBook employer("sole_prop");
  employer.Event("account.updated", Json(taxes));
  employer.Raw("employee", "e1", Json{{"name", "Eve"}});
  employer.Post("h1", "2024-01-16", {dr("id6120", 350000), cr("id1000", 350000)}, "IRS USATAXPYMT");
  employer.Put(irs);
  EXPECT_EQ(All(employer).at("irs").Category, "");

  // A household book's go to its own accounts; a book made before the
  // accounts is offered no Schedule C line in their place.
  TestBook home;
  home.Put(Txn("irs", "id1000", "2024-03-10", -100000, "IRS USATAXPYMT"));
  EXPECT_EQ(All(home).at("irs").Category, "id5610");
  TestBook old("sole_prop");
  old.Event("account.updated", Json(taxes));
  old.Event("account.deleted", Json{{"id", "id3210"}});
  old.Post("h1", "2024-01-16", {dr("id6120", 350000), cr("id1000", 350000)}, "IRS USATAXPYMT");
  old.Put(irs);
  EXPECT_EQ(All(old).at("irs").Category, "");
  // A partnership's state payment may be its own tax: left as it is.
  TestBook llc("mmllc");
  llc.Post("h1", "2024-01-16", {dr("id6120", 80000), cr("id1000", 80000)}, "IL DEPT OF REVENUE");
  il.Payee = "IL DEPT OF REVENUE";
  llc.Put(il);
  EXPECT_EQ(All(llc).at("il").Category, "id6120");
}

}  // namespace
}  // namespace qv::modules::bank
