#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/scan/test_book.h"

namespace qv::scan {
namespace {

using base::Json;
using testing::cr;
using testing::dr;
using testing::Hex;
using testing::TestBook;

// A receipt record as the actions store it.
Json Rec(std::string id, std::string vendor, std::string date, std::string total, Json more = Json::object()) {
  Json j{{"id", id},           {"blob", Hex('a')},  {"uploaded", "2024-03-10"},
         {"status", "review"}, {"ocr_text", "OCR"}, {"vendor", vendor},
         {"date", date},       {"total", total},    {"doc_type", "receipt"}};
  for (const auto& [k, v] : more.items()) j[k] = v;
  return j;
}

Json RuleRec(std::string id, std::string keyword, int priority, std::string account = "id6200",
             std::string mode = "any", std::string pay = "") {
  return Json{{"id", id},           {"keyword", keyword},   {"mode", mode}, {"account", account},
              {"pay_account", pay}, {"priority", priority}, {"hits", 0}};
}

std::vector<std::string> IDs(const std::vector<Receipt>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.ID);
  return out;
}

std::string RuleOf(const ledger::Book& b, std::string vendor, std::string text) {
  auto r = MatchRule(b, vendor, text);
  return r ? r->ID : "";
}

TEST(ScanRules, KeywordHits) {
  struct Row {
    std::string keyword, mode, text;
    bool want;
  };
  const std::vector<Row> rows = {
      {"uber, eats", "all", "uber eats order", true},
      {"uber, eats", "all", "uber ride", false},
      {"uber, eats", "any", "uber ride", true},
      {"uber, eats", "", "eats", true},
      {"Coffee", "any", "starbucks coffee", true},
      {"coffee", "any", "café", false},
      {"shell", "any", "shellfish bar", true},  // no word boundaries
      {" , ", "all", "anything", false},
      {"whole foods", "any", "whole  foods", false},
  };
  for (const auto& row : rows) {
    Rule r;
    r.Keyword = row.keyword;
    r.Mode = row.mode;
    EXPECT_EQ(ruleHits(row.text, r), row.want) << row.keyword << " / " << row.text;
  }
}

TEST(ScanRules, TheVendorNameComesBeforePriority) {
  TestBook b;
  b.Raw("catrule", "A", RuleRec("A", "coffee", 100)).Raw("catrule", "B", RuleRec("B", "starbucks", 50));
  EXPECT_EQ(RuleOf(b.book(), "Starbucks", "Grande coffee"), "B");
  EXPECT_EQ(RuleOf(b.book(), "Joe's", "COFFEE and cake"), "A");
  EXPECT_EQ(RuleOf(b.book(), "Coffee Starbucks", ""), "B");  // both hit the vendor: priority decides
  EXPECT_EQ(RuleOf(b.book(), "", "starbucks"), "B");
  EXPECT_EQ(RuleOf(b.book(), "Tea house", "green tea"), "");
  EXPECT_EQ(RuleOf(b.book(), " ", " "), "");
}

TEST(ScanRules, EqualPrioritiesPreferMoreKeywordsThenLongerTextThenStoredFirst) {
  TestBook b;
  b.Raw("catrule", "short", RuleRec("short", "uber", 10))
      .Raw("catrule", "long", RuleRec("long", "uber ride", 10))
      .Raw("catrule", "many", RuleRec("many", "uber,x", 10))
      .Raw("catrule", "late", RuleRec("late", "uber", 5))
      .Raw("catrule", "twin", RuleRec("twin", "uber", 5));
  EXPECT_EQ(RuleOf(b.book(), "uber ride", ""), "late");  // the smaller number
  TestBook c;
  c.Raw("catrule", "short", RuleRec("short", "uber", 10))
      .Raw("catrule", "long", RuleRec("long", "uber ride", 10))
      .Raw("catrule", "many", RuleRec("many", "uber,x", 10));
  EXPECT_EQ(RuleOf(c.book(), "uber ride", ""), "many");
  TestBook d;
  d.Raw("catrule", "short", RuleRec("short", "uber", 10)).Raw("catrule", "long", RuleRec("long", "uber ride", 10));
  EXPECT_EQ(RuleOf(d.book(), "uber ride", ""), "long");
  TestBook e;
  e.Raw("catrule", "z", RuleRec("z", "uber", 10)).Raw("catrule", "a", RuleRec("a", "UBER", 10));
  EXPECT_EQ(RuleOf(e.book(), "uber ride", ""), "z");  // stored first, whatever its id
}

TEST(ScanRules, ARuleOfADeactivatedAccountIsPassedOver) {
  TestBook b;
  b.Raw("catrule", "dead", RuleRec("dead", "shell", 1, "id6300"))
      .Raw("catrule", "live", RuleRec("live", "shell", 2, "id6200", "any", "id2000"))
      .Raw("catrule", "pay", RuleRec("pay", "mobil", 1, "id6300", "any", "id2000"))
      .Raw("catrule", "none", RuleRec("none", "bp", 1, ""))
      .Deactivate("id6300")
      .Deactivate("id2000");
  EXPECT_EQ(RuleOf(b.book(), "Shell", ""), "live");
  EXPECT_EQ(RuleOf(b.book(), "Mobil", ""), "");
  // A rule without account proposes only its payment account; one whose
  // payment account was deactivated still applies.
  Classification c = Classify(b.book(), "Shell", "", "", "receipt");
  EXPECT_EQ(c.Account, "id6200");
  EXPECT_EQ(c.PayAccount, "id2000");
  EXPECT_EQ(c.Source, "rule");
  EXPECT_EQ(c.Rule, "live");
  c = Classify(b.book(), "BP", "", "", "receipt");
  EXPECT_EQ((std::vector<std::string>{c.Account, c.Source, c.Rule}), (std::vector<std::string>{"", "rule", "none"}));
}

// Posted receipts of a vendor booked to these (account, payment account)
// pairs.
TestBook History(std::vector<std::pair<std::string, std::string>> booked, std::string vendor = "Shell") {
  TestBook b;
  int i = 0;
  for (const auto& [account, pay] : booked) {
    std::string id = "h" + std::to_string(++i);
    b.Raw("receipt", id,
          Rec(id, vendor, "2024-01-0" + std::to_string(i), "10",
              Json{{"status", "posted"}, {"account", account}, {"pay_account", pay}}));
  }
  return b;
}

TEST(ScanClassify, HistoryVotes) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> booked;
    std::string vendor;
    std::string account, pay;
  };
  const std::vector<Row> rows = {
      {"three to one", {{"id6300", ""}, {"id6200", ""}, {"id6300", ""}, {"id6300", ""}}, "Shell", "id6300", ""},
      {"two to two", {{"id6300", ""}, {"id6200", ""}, {"id6200", ""}, {"id6300", ""}}, "Shell", "id6200", ""},
      {"case and spaces", {{"id6300", "id2000"}}, "  SHELL ", "id6300", "id2000"},
      {"same account, two payers", {{"id6300", "id2000"}, {"id6300", "id1000"}}, "shell", "id6300", "id1000"},
      {"another vendor", {{"id6300", ""}}, "Shell Oil", "", ""},
      {"no vendor", {{"id6300", ""}}, "", "", ""},
  };
  for (const auto& row : rows) {
    TestBook b = History(row.booked);
    Classification c = Classify(b.book(), row.vendor, "", "", "receipt");
    EXPECT_EQ(c.Account, row.account) << row.name;
    EXPECT_EQ(c.PayAccount, row.pay) << row.name;
    EXPECT_EQ(c.Source, row.account.empty() ? "" : "history") << row.name;
    EXPECT_EQ(c.Rule, "") << row.name;
  }
}

TEST(ScanClassify, HistoryCountsOnlyPostedReceiptsAndEntryLinesOfTheWantedType) {
  TestBook b;
  b.Raw("receipt", "r1", Rec("r1", "Acme", "2024-01-01", "5", Json{{"account", "id6800"}}))    // not posted
      .Raw("receipt", "r2", Rec("r2", "Acme", "2024-01-01", "5", Json{{"status", "posted"}}))  // no account
      .Spend("e1", "2024-02-01", 100, "ACME")
      .Spend("e2", "2024-02-02", 100, "acme", "id6300")
      .Spend("e3", "2024-02-03", 100, "acme", "id6300")
      .Post("e4", "2024-02-04", "Acme", {dr("id1000", 900), cr("id4190", 900)})
      .Post("e5", "2024-02-05", "Acme", {dr("id1000", 900), cr("id4190", 900)})
      .Post("e6", "2024-02-06", "Acme", {dr("id1000", 900), cr("id4190", 900)});
  Classification c = Classify(b.book(), "Acme", "", "", "receipt");
  EXPECT_EQ(c.Account, "id6300");
  EXPECT_EQ(c.Source, "history");
  c = Classify(b.book(), "Acme", "", "", "invoice");
  EXPECT_EQ(c.Account, "id4190");
  // The winner must still be active: no fallback to the runner-up.
  b.Deactivate("id4190");
  c = Classify(b.book(), "Acme", "", "", "invoice");
  EXPECT_EQ(c.Account, "");
  EXPECT_EQ(c.Source, "");
}

TEST(ScanClassify, TheModelsCodeWhenNothingElseAnswers) {
  TestBook b;
  b.Deactivate("id6700");
  struct Row {
    std::string code, doc_type, want;
  };
  const std::vector<Row> rows = {
      {"6200", "receipt", "id6200"}, {"6200", "bill", "id6200"},    {"6200", "invoice", ""},
      // A money account (or receivables) would book the amount where no
      // report shows it: never proposed.
      {"4100", "invoice", "id4100"}, {"1100", "invoice", ""},       {"1000", "receipt", ""},
      {"4100", "receipt", ""},       {"2000", "receipt", ""},       {"6700", "receipt", ""},
      {"9999", "receipt", ""},       {"", "receipt", ""},
  };
  for (const auto& row : rows) {
    Classification c = Classify(b.book(), "Nobody", "text", row.code, row.doc_type);
    EXPECT_EQ(c.Account, row.want) << row.code << " " << row.doc_type;
    EXPECT_EQ(c.Source, row.want.empty() ? "" : "ai") << row.code;
    EXPECT_EQ(c.PayAccount, "");
  }
}

TEST(ScanClassify, OneClassifierAnswersLikeFreshOnes) {
  TestBook b = History({{"id6300", ""}, {"id6300", ""}});
  b.Raw("catrule", "k", RuleRec("k", "coffee", 10)).Spend("e1", "2024-01-01", 100, "Market", "id6100");
  Classifier c(b.book());
  for (auto [vendor, text] : std::vector<std::pair<std::string, std::string>>{
           {"Shell", ""}, {"Market", ""}, {"Joe's", "coffee"}, {"x", "y"}, {"Shell", "coffee"}}) {
    Classification once = c.Classify(vendor, text, "", "receipt");
    Classification fresh = Classify(b.book(), vendor, text, "", "receipt");
    EXPECT_EQ(once.Account, fresh.Account) << vendor;
    EXPECT_EQ(once.Source, fresh.Source) << vendor;
  }
  EXPECT_EQ(c.Classify("Shell", "coffee", "", "receipt").Source, "rule");
}

TEST(ScanDefaultPay, ByDocumentAndBookType) {
  struct Row {
    std::string book_type, doc_type, want;
  };
  const std::vector<Row> rows = {
      {"personal", "receipt", "id1000"},  {"personal", "bill", "id1000"},     {"personal", "invoice", "id1000"},
      {"sole_prop", "bill", "id2100"},    {"smllc", "bill", "id2100"},        {"mmllc", "invoice", "id1100"},
      {"nonprofit", "bill", "id2000"},    {"nonprofit", "invoice", "id1100"}, {"nonprofit", "receipt", "id1000"},
      {"sole_prop", "receipt", "id1000"},
  };
  for (const auto& row : rows) {
    TestBook b(row.book_type);
    EXPECT_EQ(DefaultPay(b.book(), row.doc_type), row.want) << row.book_type << " " << row.doc_type;
  }
  TestBook b;
  b.Deactivate("id1000");
  EXPECT_EQ(DefaultPay(b.book(), "receipt"), "");
}

TEST(ScanList, YearStatusAndOrder) {
  TestBook b;
  b.Spend("e1", "2024-02-01", 100).Spend("gone", "2024-02-02", 100);
  b.Raw("receipt", "a", Rec("a", "A", "2024-02-01", "1", Json{{"status", "new"}}))
      .Raw("receipt", "b", Rec("b", "B", "", "1", Json{{"uploaded", "2024-05-01"}}))  // undated, uploaded 2024
      .Raw("receipt", "c", Rec("c", "C", "2023-12-31", "1", Json{{"uploaded", "2024-01-02"}}))
      .Raw("receipt", "d", Rec("d", "D", "2024-02-01", "1", Json{{"status", "posted"}, {"entry", "e1"}}))
      .Raw("receipt", "e",
           Rec("e", "E", "2024-02-01", "1", Json{{"status", "posted"}, {"entry", "gone"}, {"attach", "x"}}))
      .Raw("receipt", "f", Rec("f", "F", "", "1", Json{{"uploaded", "2023-05-01"}}))
      .DropEntry("gone");
  // Date and upload date read as one text: the undated "b" sorts by its
  // upload date alone.
  EXPECT_EQ(IDs(List(b.book(), 0, "")), (std::vector<std::string>{"b", "e", "d", "a", "c", "f"}));
  EXPECT_EQ(IDs(List(b.book(), 2024, "")), (std::vector<std::string>{"b", "e", "d", "a"}));
  EXPECT_EQ(IDs(List(b.book(), 2023, "")), (std::vector<std::string>{"c", "f"}));
  EXPECT_EQ(IDs(List(b.book(), 2024, "open")), (std::vector<std::string>{"b", "e", "a"}));
  EXPECT_EQ(IDs(List(b.book(), 0, "posted")), (std::vector<std::string>{"d"}));
  EXPECT_EQ(IDs(List(b.book(), 0, "new")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(IDs(List(b.book(), 2030, "")), (std::vector<std::string>{}));

  auto all = List(b.book(), 0, "");
  for (const auto& r : all) EXPECT_EQ(r.OCRText, "") << r.ID;
  // The posted receipt whose entry was deleted shows as open again.
  EXPECT_EQ(all[1].Status, "review");
  EXPECT_EQ(all[1].Entry, "");
  EXPECT_EQ(all[1].Attach, "");
  EXPECT_EQ(all[2].Entry, "e1");
  // The stored record keeps what it had.
  Receipt stored;
  ASSERT_TRUE(b.book().Rec("receipt", "e", stored));
  EXPECT_EQ(stored.Status, "posted");
}

TEST(ScanSimilar, SameTotalAndDateWithCompatibleVendorsOrInvoiceNumbers) {
  TestBook b;
  b.Raw("receipt", "me", Rec("me", "Acme Store", "2024-03-05", "20", Json{{"invoice_no", "INV-1"}}))
      .Raw("receipt", "part", Rec("part", " ACME ", "2024-03-05", "20"))
      .Raw("receipt", "blank", Rec("blank", "", "2024-03-05", "20"))
      .Raw("receipt", "other", Rec("other", "Bolt", "2024-03-05", "20"))
      .Raw("receipt", "inv", Rec("inv", "Bolt", "2024-03-05", "20", Json{{"invoice_no", "INV-1"}}))
      .Raw("receipt", "day", Rec("day", "Acme", "2024-03-06", "20"))
      .Raw("receipt", "amt", Rec("amt", "Acme", "2024-03-05", "21"));
  Receipt me;
  ASSERT_TRUE(b.book().Rec("receipt", "me", me));
  auto sim = Similar(b.book(), me);
  EXPECT_EQ(IDs(sim), (std::vector<std::string>{"part", "blank", "inv"}));
  EXPECT_EQ(sim[0].OCRText, "");
  me.Date = "";
  EXPECT_TRUE(Similar(b.book(), me).empty());
  me.Date = "2024-03-05";
  me.Total = 0;
  EXPECT_TRUE(Similar(b.book(), me).empty());
}

Receipt Of(std::string date, std::int64_t total, std::string uploaded = "2024-03-10") {
  Receipt r;
  r.ID = "r";
  r.Date = std::move(date);
  r.Uploaded = std::move(uploaded);
  r.Total = total;
  return r;
}

std::vector<std::pair<std::string, int>> Rows(const std::vector<EntryRow>& rows) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& r : rows) out.push_back({r.ID, r.Days});
  return out;
}

TEST(ScanMatches, SameAmountWithinSevenDays) {
  TestBook b;
  b.Spend("plus7", "2024-03-12", 1234)
      .Spend("plus8", "2024-03-13", 1234)
      .Spend("minus7", "2024-02-27", 1234)
      .Spend("minus8", "2024-02-26", 1234)
      .Spend("same", "2024-03-05", 1234)
      .Spend("b-same", "2024-03-05", 1234)
      .Spend("other", "2024-03-05", 1235)
      .Post("split", "2024-03-06", "", {dr("id6200", 1234), dr("id6300", 100), cr("id1000", 1334)})
      .Spend("attached", "2024-03-05", 1234)
      .Link("att1", "attached");
  auto rows = Matches(b.book(), Of("2024-03-05", 1234));
  EXPECT_EQ(Rows(rows), (std::vector<std::pair<std::string, int>>{
                            {"b-same", 0}, {"same", 0}, {"split", 1}, {"minus7", 7}, {"plus7", 7}}));
  EXPECT_EQ(rows[2].Amt, 1334);
  // A receipt whose date was not read was paid some time before its
  // upload: the same amount from 60 days before to 7 after, newest first,
  // days counted from the upload.
  b.Spend("upload+8", "2024-03-27", 1234).Spend("upload-60", "2024-01-19", 1234).Spend("upload-61", "2024-01-18", 1234);
  EXPECT_EQ(Rows(Matches(b.book(), Of("", 1234, "2024-03-19"))),
            (std::vector<std::pair<std::string, int>>{{"plus8", 6},
                                                      {"plus7", 7},
                                                      {"split", 13},
                                                      {"b-same", 14},
                                                      {"same", 14},
                                                      {"minus7", 21},
                                                      {"minus8", 22},
                                                      {"upload-60", 60}}));
  EXPECT_TRUE(Matches(b.book(), Of("2024-03-05", 0)).empty());
  EXPECT_TRUE(Matches(b.book(), Of("", 1234, "")).empty());
  EXPECT_TRUE(Matches(b.book(), Of("2024-3-5", 1234)).empty());

  Json j = rows[0];
  EXPECT_EQ(j, (Json{{"id", "b-same"}, {"date", "2024-03-05"}, {"payee", ""}, {"memo", ""}, {"amount", "12.34"}}));
  EXPECT_EQ(Json(rows[3]).at("days_apart"), 7);
}

TEST(ScanLinkable, OnePairPerReceiptAndEntry) {
  TestBook b;
  b.Spend("e1", "2024-03-06", 1234, "Shop")
      .Spend("e2", "2024-04-01", 500)
      .Spend("e3", "2024-04-02", 500)
      .Spend("e4", "2024-05-01", 700);
  b.Raw("receipt", "first", Rec("first", "A", "2024-03-05", "12.34"))
      .Raw("receipt", "second", Rec("second", "B", "2024-03-05", "12.34"))
      .Raw("receipt", "five", Rec("five", "C", "2024-04-01", "5", Json{{"status", "new"}}))
      .Raw("receipt", "posted", Rec("posted", "D", "2024-05-01", "7", Json{{"status", "posted"}}))
      .Raw("receipt", "linked", Rec("linked", "E", "2024-05-01", "7", Json{{"entry", "x"}}))
      .Raw("receipt", "zero", Rec("zero", "F", "2024-05-01", "0"));
  auto pairs = Linkable(b.book(), b.now);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].Receipt.ID, "five");  // latest entry first
  EXPECT_EQ(pairs[0].Entry.ID, "e2");
  EXPECT_EQ(pairs[0].Others, 1);
  EXPECT_EQ(pairs[1].Receipt.ID, "first");
  EXPECT_EQ(pairs[1].Entry.ID, "e1");
  EXPECT_EQ(pairs[1].Entry.Days, 1);
  EXPECT_EQ(pairs[1].Others, 0);
  EXPECT_EQ(pairs[1].Receipt.OCRText, "");
  Json j = pairs[1];
  EXPECT_EQ(j.at("entry").at("payee"), "Shop");
  EXPECT_EQ(j.at("others"), 0);
  EXPECT_EQ(j.at("receipt").at("ocr_text"), "");

  b.Link("a1", "e1");
  pairs = Linkable(b.book(), b.now);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].Receipt.ID, "five");
}

TEST(ScanReconcile, TheReceiptCheckOfAYear) {
  TestBook b;
  b.Spend("december", "2024-12-01", 8000)  // posted first, listed last
      .Spend("missing", "2024-02-01", 8000)
      .Spend("covered", "2024-02-02", 8000)
      .Spend("card", "2024-02-03", 9000, "", "id6200", "id2000")
      .Spend("depreciation", "2024-02-04", 8000, "", "id6200", "id1510")
      .Spend("small", "2024-02-05", 7499)
      .Spend("exact", "2024-02-06", 7500)
      .Post("income", "2024-02-07", "", {dr("id1000", 9000), cr("id4100", 9000)})
      .Post("card payment", "2024-02-08", "", {dr("id2000", 9000), cr("id1000", 9000)})
      .Spend("last year", "2023-12-31", 8000)
      .Spend("next year", "2025-01-01", 8000)
      .Link("a1", "covered")
      .Raw("receipt", "ok", Rec("ok", "Fine", "2024-02-02", "80", Json{{"status", "posted"}, {"entry", "covered"}}))
      .Raw("receipt", "off", Rec("off", "Off", "2024-02-03", "85", Json{{"status", "posted"}, {"entry", "card"}}))
      .Raw("receipt", "old", Rec("old", "Old", "2023-12-31", "1", Json{{"status", "posted"}, {"entry", "last year"}}))
      .Raw("receipt", "open", Rec("open", "Open", "2024-03-01", "3"));
  Json r = Reconcile(b.book(), 2024, 7500);  // as the client gets it
  EXPECT_EQ(r.at("year"), 2024);
  EXPECT_EQ(r.at("threshold"), "75.00");
  EXPECT_EQ(r.at("total"), 5);
  EXPECT_EQ(r.at("covered"), 1);
  std::vector<std::string> missing;
  for (const auto& m : r.at("missing")) missing.push_back(m.at("id").get<std::string>());
  EXPECT_EQ(missing, (std::vector<std::string>{"missing", "card", "exact", "december"}));
  EXPECT_FALSE(r.at("missing")[0].contains("days_apart"));
  EXPECT_EQ(r.at("mismatched"), (Json::array({Json{{"receipt", "off"},
                                                   {"vendor", "Off"},
                                                   {"receipt_total", "85.00"},
                                                   {"entry", "card"},
                                                   {"entry_amount", "90.00"},
                                                   {"date", "2024-02-03"}}})));
  ASSERT_EQ(r.at("pending").size(), 1u);
  EXPECT_EQ(r.at("pending")[0].at("id"), "open");
  EXPECT_EQ(r.at("pending")[0].at("ocr_text"), "");

  // Paying off the card moves money but buys nothing: never a paid
  // expense, even with no threshold at all.
  EXPECT_EQ(Reconcile(b.book(), 2024, 0).Total, 6);

  // A year without anything gives empty lists, not nulls.
  EXPECT_EQ(base::json::encode(Json(Reconcile(b.book(), 2019, 7500))).value(),
            R"({"covered":0,"mismatched":[],"missing":[],"pending":[],"threshold":"75.00","total":0,"year":2019})");
}

TEST(ScanReconcile, APayRunIsNoPurchaseAndNeedsNoReceipt) {
  TestBook b;
  b.Spend("bought", "2024-03-01", 8000);
  auto run = ledger::testing::entry("payrun", "2024-03-15", {dr("id6200", 200000), cr("id1000", 200000)});
  run.source = "payroll";
  b.Event("entry.posted", Json(run));
  const auto check = Reconcile(b.book(), 2024, 7500);
  EXPECT_EQ(check.Total, 1);
  ASSERT_EQ(check.Missing.size(), 1u);
  EXPECT_EQ(check.Missing[0].ID, "bought");
}

}  // namespace
}  // namespace qv::scan
