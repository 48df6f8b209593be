#include "internal/modules/bank/journal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/bank/test_book.h"
#include "internal/modules/bank/test_fixture.h"

namespace qv::modules::bank {
namespace {

using base::Json;
using testing::fixture;
using testing::KeyOf;
using testing::TestBook;

Rows CSV(std::string_view text) { return readCSV(text, ',').value(); }

Json Import(const std::string& blob, bool commit, std::string filename = "journal.csv") {
  return Json{{"blob", blob}, {"filename", filename}, {"commit", commit}};
}

// A US sole proprietor's book with the accounts the fixtures name.
TestBook SoleProp() {
  TestBook b("sole_prop");
  b.Account("6145", "expense", "Meals", "餐费");
  return b;
}

std::vector<const ledger::Entry*> EntriesOf(const ledger::Book& book, std::string_view batch) {
  std::vector<const ledger::Entry*> out;
  for (const ledger::Entry* e : book.entry_list())
    if (e->batch == batch) out.push_back(e);
  std::ranges::sort(out, [](auto* a, auto* b) { return a->date < b->date; });
  return out;
}

// ---- header keys and layouts --------------------------------------------------------

TEST(JournalKeys, KeepOnlyLettersAndDigitsOfAnyScript) {
  struct Row {
    std::string in, want;
  };
  const std::vector<Row> rows = {
      {"Transaction Date", "transactiondate"},
      {"transaction_date", "transactiondate"},
      {"TRANSACTION-DATE", "transactiondate"},
      {"  Memo/Description ", "memodescription"},
      {"交易 日期", "交易日期"},
      {"Ｄｅｂｉｔ１２", "ｄｅｂｉｔ１２"},   // full-width letters lower-cased, full-width digits kept
      {"Çategory", "çategory"},
      {"No. ٣", "no٣"},                        // Arabic-Indic digit is a decimal digit
      {"m²·Ⅻ", "m"},                           // superscripts and Roman numerals are not decimal digits
      {"acc\xff" "ount", "account"},           // a broken byte is dropped
      {"", ""},
      {"— / —", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(hkey(r.in), r.want) << r.in;
}

TEST(ParseJournal, LayoutFollowsTheHeader) {
  struct Row {
    std::string header, layout;
  };
  const std::vector<Row> rows = {
      {"Date,Account,Category,Amount", "transactions"},
      {"Date,Entry No,Account Code,Debit,Credit", "template"},
      {"date,entry_no,memo,account_code,debit,credit,description,payee", "template"},
      {"Date,Transaction Type,Num,Name,Memo/Description,Account,Debit,Credit", "journal"},
      {"日期,凭证号,摘要,科目代码,借方,贷方", "template"},
      {"Date,Category,Account,Amount,Debit,Credit,Entry ID", "template"},  // a debit column: not a plain list
      {"Date,Category,Account,Amount,Debit,Credit,Num", "journal"},
      {"Date,Description,Amount", "unknown"},
      {"Date,Account,Debit", "unknown"},
  };
  for (const auto& r : rows) {
    auto p = ParseJournal(CSV(r.header + "\n"));
    EXPECT_EQ(p.Layout, r.layout) << r.header;
    if (r.layout == "unknown") {
      EXPECT_EQ(p.Problems, std::vector<std::string>{"no_header"}) << r.header;
    }
  }
}

TEST(ParseJournal, HeaderIsLookedForInTheFirstFortyRows) {
  auto file = [](int titles) {
    std::string s;
    for (int i = 0; i < titles; ++i) s += fmt::format("Report line {}\n", i + 1);
    return s + "Date,Account,Debit,Credit\n2026-01-02,1000,5.00,\n,4000,,5.00\n";
  };
  auto found = ParseJournal(CSV(file(39)));
  EXPECT_EQ(found.Layout, "journal");
  ASSERT_EQ(found.Entries.size(), 1u);
  EXPECT_EQ(found.Entries[0].Row, 41);
  EXPECT_EQ(ParseJournal(CSV(file(40))).Layout, "unknown");
}

TEST(ParseJournal, NegativeAmountsCountOnTheOtherSide) {
  struct Row {
    std::string debit, credit;
    std::int64_t want_debit, want_credit;
  };
  const std::vector<Row> rows = {
      {"-25.00", "", 0, 2500},    {"", "-25.00", 2500, 0},    {"-10.00", "-30.00", 2000, 0},
      {"-30.00", "-10.00", 0, 2000}, {"10.00", "-5.00", 1500, 0}, {"10.00", "5.00", 1000, 500},
      {"(7.00)", "", 0, 700},     {"12.00", "", 1200, 0},
  };
  for (const auto& r : rows) {
    auto p = ParseJournal(CSV("Date,Account,Debit,Credit\n2026-01-02,1000," + r.debit + "," + r.credit + "\n"));
    ASSERT_EQ(p.Entries.size(), 1u) << r.debit << " / " << r.credit;
    ASSERT_EQ(p.Entries[0].Lines.size(), 1u);
    EXPECT_EQ(p.Entries[0].Lines[0].Debit, r.want_debit) << r.debit << " / " << r.credit;
    EXPECT_EQ(p.Entries[0].Lines[0].Credit, r.want_credit) << r.debit << " / " << r.credit;
  }
}

TEST(ParseJournal, JournalReportGroupsContinuationRowsAndSkipsTotals) {
  auto p = ParseJournal(ReadRows(fixture("journal_report.csv"), "journal.csv").value());
  EXPECT_EQ(p.Layout, "journal");
  EXPECT_TRUE(p.Problems.empty());
  ASSERT_EQ(p.Entries.size(), 3u);
  const jEntry& first = p.Entries[0];
  EXPECT_EQ(first.Row, 5);  // the empty line after the title is not a row
  EXPECT_EQ(first.Date, "2026-03-02");
  EXPECT_EQ(first.Ref, "Expense 1001");
  EXPECT_EQ(first.Memo, "Client lunch");
  EXPECT_EQ(first.Payee, "Corner Cafe");
  ASSERT_EQ(first.Lines.size(), 2u);  // the report's own sum row has no account
  EXPECT_EQ(first.Lines[0].Ref, "Expenses:Meals");
  EXPECT_EQ(first.Lines[0].Debit, 4850);
  EXPECT_EQ(first.Lines[1].Ref, "Business checking");
  EXPECT_EQ(first.Lines[1].Credit, 4850);
  EXPECT_EQ(p.Entries[1].Ref, "Deposit");
  EXPECT_EQ(p.Entries[1].Lines[0].Debit, 120000);
  EXPECT_EQ(p.Entries[2].Ref, "Journal Entry JE-3");
  EXPECT_EQ(p.Entries[2].Lines[1].Ref, "1000 Business checking");
}

TEST(ParseJournal, RowProblemsAndDroppedRows) {
  auto p = ParseJournal(CSV("Date,Transaction Type,Account,Debit,Credit,Line Memo\n"
                            ",,Cash,5.00,,before any entry\n"          // 2: no entry open: dropped
                            "2026-01-02,Check,6110,5.00,,paper\n"      // 3
                            ",,1000,,abc,\n"                           // 4: bad credit: problem, entry stays open
                            ",,1000,,5.00,\n"                          // 5
                            ",,6110,0,0,\n"                            // 6: no amount: dropped
                            "   ,  ,  ,  ,  ,  \n"                     // 7: blank
                            "合计,,,10.00,10.00,\n"                    // 8: total
                            ",,,10.00,10.00,\n"                       // 9: a sum without account: dropped
                            "2026-02-30,Check,6110,9.00,,\n"           // 10: bad date: problem, nothing open
                            ",,1000,,9.00,\n"                          // 11: dropped
                            ",Deposit,1000,3.00,,\n"                   // 12: type without date: problem
                            "2026-01-09,Check,6110,1.00,,\n"));        // 13: an entry of one line
  EXPECT_EQ(p.Problems, (std::vector<std::string>{"row 4", "row 10", "row 12"}));
  ASSERT_EQ(p.Entries.size(), 2u);
  ASSERT_EQ(p.Entries[0].Lines.size(), 2u);
  EXPECT_EQ(p.Entries[0].Row, 3);
  EXPECT_EQ(p.Entries[0].Lines[0].Memo, "paper");
  EXPECT_EQ(p.Entries[0].Lines[1].Credit, 500);
  EXPECT_EQ(p.Entries[1].Row, 13);
}

TEST(ParseJournal, TemplateEntriesFollowTheirNumbers) {
  auto p = ParseJournal(CSV("date,entry_no,memo,account_code,debit,credit,description,payee\n"
                            "2026-01-02,A,first,1000,5.00,,line one,Acme\n"
                            "2026-01-09,A,ignored,4000,,5.00,line two,Other\n"  // same number: its own cells unread
                            "2026-01-03,B,second,1000,1.00,,,\n"
                            "2026-01-03,,loose,1000,2.00,,,\n"                  // 5: no number: its own entry
                            "2026-01-03,,loose,4000,,2.00,,\n"                  // 6: and this one too
                            "not a date,C,third,1000,1.00,,,\n"                 // 7
                            "2026-01-04,C,third,4000,,1.00,,\n"                 // 8: C opens here
                            "2026-01-04,A,again,1000,3.00,,,\n"));              // A again: a new entry
  EXPECT_EQ(p.Layout, "template");
  EXPECT_EQ(p.Problems, std::vector<std::string>{"row 7"});
  std::vector<std::string> refs;
  for (const auto& e : p.Entries) refs.push_back(e.Ref);
  EXPECT_EQ(refs, (std::vector<std::string>{"A", "B", "row5", "row6", "C", "A"}));
  const jEntry& a = p.Entries[0];
  EXPECT_EQ(a.Date, "2026-01-02");
  EXPECT_EQ(a.Memo, "first");
  EXPECT_EQ(a.Payee, "Acme");
  ASSERT_EQ(a.Lines.size(), 2u);
  EXPECT_EQ(a.Lines[1].Memo, "line two");
  EXPECT_EQ(p.Entries[4].Row, 8);
}

TEST(ParseJournal, TransactionListGivesTwoLinesPerRow) {
  auto p = ParseJournal(ReadRows(fixture("journal_transactions.csv"), "list.csv").value());
  EXPECT_EQ(p.Layout, "transactions");
  EXPECT_EQ(p.Problems, std::vector<std::string>{"row 6"});
  ASSERT_EQ(p.Entries.size(), 2u);
  const jEntry& spent = p.Entries[0];
  EXPECT_EQ(spent.Row, 2);
  EXPECT_EQ(spent.Ref, "");
  EXPECT_EQ(spent.Memo, "Paper");
  EXPECT_EQ(spent.Payee, "Office Depot");
  ASSERT_EQ(spent.Lines.size(), 2u);
  EXPECT_EQ(spent.Lines[0].Ref, "Supplies");
  EXPECT_EQ(spent.Lines[0].Debit, 3520);
  EXPECT_EQ(spent.Lines[1].Ref, "Business checking");
  EXPECT_EQ(spent.Lines[1].Credit, 3520);
  const jEntry& got = p.Entries[1];
  EXPECT_EQ(got.Lines[0].Ref, "Business checking");
  EXPECT_EQ(got.Lines[0].Debit, 90000);
  EXPECT_EQ(got.Lines[1].Ref, "Gross receipts");
}

// ---- accounts ------------------------------------------------------------------------

TEST(JournalResolver, CodeAliasNameThenLastPart) {
  TestBook b = SoleProp();
  b.Account("6300", "expense", "Old stuff").SetActive("id6300", false);
  b.Account("6310", "expense", "Shared name").Account("6320", "expense", "Shared name");
  b.Raw("acctalias", "a1", Json{{"id", "a1"}, {"name", "Zoom Subscriptions"}, {"account", "id6180"}});
  b.Raw("acctalias", "a2", Json{{"id", "a2"}, {"name", "zoom-subscriptions"}, {"account", "id6170"}});  // later wins
  b.Raw("acctalias", "a3", Json{{"id", "a3"}, {"name", "Retired"}, {"account", "id6300"}});
  b.Raw("acctalias", "a4", Json{{"id", "a4"}, {"name", "Supplies"}, {"account", "id6080"}});  // before names
  const Resolver resolve = resolver(b.book());
  struct Row {
    std::string text, want;
  };
  const std::vector<Row> rows = {
      {"6100", "id6100"},
      {" 6100 ", "id6100"},
      {"6300", ""},  // inactive
      {"ZOOM SUBSCRIPTIONS", "id6170"},
      {"Retired", ""},  // alias to an inactive account
      {"Supplies", "id6080"},
      {"Business meals (50% deductible)", "id6140"},
      {"商务餐（50% 可扣）", "id6140"},
      {"6140 Business meals (50% deductible)", "id6140"},
      {"6140 商务餐（50% 可扣）", "id6140"},
      {"Old stuff", ""},
      {"Shared name", "id6310"},  // the first account in chart order
      {"Expenses:Meals", "id6145"},
      {"Expenses:Travel:Meals", "id6145"},
      {"Meals:Nowhere", ""},
      {"Expenses:6100", ""},  // the part after ":" goes by name only
      {"Nothing like it", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(resolve(r.text), r.want) << r.text;
}

// ---- import -----------------------------------------------------------------------------

TEST(JournalImport, TemplatePreviewCommitAgainAndUndo) {
  TestBook b = SoleProp();
  std::string blob = b.Upload(fixture("journal_template.csv"));

  auto preview = b.Act("journal_import", Import(blob, false, "qvdesk-import-template.csv"));
  ASSERT_TRUE(preview) << preview.error().message();
  const std::int64_t before = b.last_seq();
  EXPECT_EQ(*preview, Json::parse(R"({
    "duplicates": 0, "errors": [], "format": "template", "found": 2, "imported": false, "ok": true,
    "preview": [
      {"row": 2, "date": "2025-12-31", "ref": "OB-1", "memo": "期初余额 Opening balances", "payee": "",
       "lines": ["1000  Dr 45,000.00", "2500  Cr 15,000.00", "3000  Cr 30,000.00"], "duplicate": false},
      {"row": 5, "date": "2026-03-05", "ref": "J-101", "memo": "Client invoice paid", "payee": "Acme Co",
       "lines": ["1000  Dr 2,500.00", "4000  Cr 2,500.00"], "duplicate": false}],
    "ready": 2, "total": "47,500.00", "unmatched": [], "years": ["2025", "2026"]})"));
  EXPECT_EQ(b.last_seq(), before) << "a preview writes nothing";

  auto done = b.Act("journal_import", Import(blob, true, "qvdesk-import-template.csv"));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ((*done)["imported"], true);
  const std::string batch = (*done)["batch"];
  EXPECT_EQ(done->begin().key(), "batch") << "keys in ascending order";
  auto entries = EntriesOf(b.book(), batch);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto* e : entries) EXPECT_EQ(e->source, "import");
  EXPECT_EQ(entries[0]->memo, "期初余额 Opening balances");
  EXPECT_EQ(entries[0]->lines[0].memo, "Business checking account");
  EXPECT_EQ(entries[1]->memo, "Client invoice paid");
  EXPECT_EQ(entries[1]->payee, "Acme Co");
  EXPECT_EQ(entries[1]->lines[0].account, "id1000");
  EXPECT_EQ(entries[1]->lines[1].account, "id4000");
  EXPECT_EQ(Json::parse(*b.book().RecRaw("importbatch", batch)),
            (Json{{"id", batch}, {"filename", "qvdesk-import-template.csv"}, {"format", "template"}, {"entries", 2},
                  {"date", b.ctx().now.local().date()}}));

  auto again = b.Act("journal_import", Import(blob, false));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["duplicates"], 2);
  EXPECT_EQ((*again)["ready"], 0);
  EXPECT_EQ((*again)["ok"], false);
  EXPECT_EQ((*again)["total"], "0.00");
  EXPECT_EQ((*again)["years"], Json::array());
  EXPECT_EQ((*again)["preview"][0]["duplicate"], true);
  EXPECT_EQ(KeyOf(b.Act("journal_import", Import(blob, true))), "err.journal_not_ready");
  EXPECT_EQ(EntriesOf(b.book(), batch).size(), 2u);

  b.Close(2025);
  auto closed = b.Act("journal_undo", Json{{"batch", batch}});
  EXPECT_EQ(KeyOf(closed), "err.year_closed");
  EXPECT_EQ(closed.error().find_validation()->args(), Json::array({2025}));
  EXPECT_EQ(EntriesOf(b.book(), batch).size(), 2u) << "nothing deleted";
  b.Event("year.reopened", Json{{"year", 2025}});

  auto undone = b.Act("journal_undo", Json{{"batch", batch}});
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(*undone, (Json{{"deleted", 2}}));
  EXPECT_TRUE(EntriesOf(b.book(), batch).empty());
  EXPECT_EQ(b.book().RecRaw("importbatch", batch), nullptr);
  EXPECT_EQ(KeyOf(b.Act("journal_undo", Json{{"batch", batch}})), "err.not_found");
  EXPECT_TRUE(b.Act("journal_undo", Json{{"batch", batch}}).error().find_validation()) << "a 400, not a 404";

  auto fresh = b.Act("journal_import", Import(blob, false));
  EXPECT_EQ((*fresh)["ready"], 2) << "undone entries are no longer duplicates";
}

TEST(JournalImport, JournalReportResolvesAndFindsItselfAgain) {
  TestBook b = SoleProp();
  std::string blob = b.Upload(fixture("journal_report.csv"));
  auto done = b.Act("journal_import", Import(blob, true));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ((*done)["format"], "journal");
  EXPECT_EQ((*done)["found"], 3);
  EXPECT_EQ((*done)["total"], "1,498.50");
  auto entries = EntriesOf(b.book(), (*done)["batch"].get<std::string>());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]->memo, "Expense 1001 \u00B7 Client lunch");
  EXPECT_EQ(entries[0]->payee, "Corner Cafe");
  EXPECT_EQ(entries[0]->lines[0].account, "id6145") << "Expenses:Meals";
  EXPECT_EQ(entries[1]->memo, "Deposit \u00B7 Invoice 77");
  EXPECT_EQ(entries[2]->memo, "Journal Entry JE-3 \u00B7 Owner draw");
  EXPECT_EQ(entries[2]->lines[0].account, "id3200");

  auto again = b.Act("journal_import", Import(blob, false));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["duplicates"], 3);
  EXPECT_EQ((*again)["ready"], 0);
  EXPECT_EQ((*again)["ok"], false);
}

TEST(JournalImport, EntryMemoJoinsReferenceAndMemo) {
  TestBook b = SoleProp();
  struct Row {
    std::string type_num, memo, want;
  };
  const std::vector<Row> rows = {
      {"Check,12", "Paper", "Check 12 \u00B7 Paper"},
      {",", "Paper", "Paper"},
      {"Check,", "", "Check"},
      {",", "\u00B7 dotted \u00B7", "dotted"},
      {",", "", ""},
  };
  for (const auto& r : rows) {
    std::string blob = b.Upload("Date,Type,Num,Memo,Account,Debit,Credit\n2026-01-05," + r.type_num + "," + r.memo +
                                ",6110,4.00,\n,,,,1000,,4.00\n");
    auto done = b.Act("journal_import", Import(blob, true));
    ASSERT_TRUE(done) << r.memo << ": " << done.error().message();
    auto entries = EntriesOf(b.book(), (*done)["batch"].get<std::string>());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->memo, r.want) << r.type_num << " / " << r.memo;
  }
}

TEST(JournalImport, TransactionListAndItsRowProblems) {
  TestBook b = SoleProp();
  auto r = b.Act("journal_import", Import(b.Upload(fixture("journal_transactions.csv")), false));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["format"], "transactions");
  EXPECT_EQ((*r)["found"], 2);
  EXPECT_EQ((*r)["ready"], 2);
  EXPECT_EQ((*r)["errors"], Json::array({"row 6"}));
  EXPECT_EQ((*r)["ok"], false) << "a row that did not read keeps the file from import";
  EXPECT_EQ((*r)["preview"][0]["lines"], Json::array({"Supplies  Dr 35.20", "Business checking  Cr 35.20"}));
}

TEST(JournalImport, UnmatchedNamesWaitForAnAlias) {
  TestBook b = SoleProp();
  std::string blob = b.Upload(
      "Date,Num,Account,Debit,Credit\n"
      "2026-02-01,1,Zoom Subscriptions,15.00,\n,,Business checking,,15.00\n"
      "2026-03-01,2,Zoom Subscriptions,15.00,\n,,Business checking,,15.00\n"
      "2026-03-02,3,Bank Charges,2.00,\n,,Business checking,,2.00\n");
  auto r = b.Act("journal_import", Import(blob, false));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["unmatched"], Json::parse(R"([{"lines":1,"name":"Bank Charges"},
                                                 {"lines":2,"name":"Zoom Subscriptions"}])"));
  EXPECT_EQ((*r)["ready"], 0);
  EXPECT_EQ((*r)["duplicates"], 0);
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_EQ(KeyOf(b.Act("journal_import", Import(blob, true))), "err.journal_not_ready");

  // The mapping is remembered as an alias record.
  auto refused = b.PutRec("acctalias", "x", Json{{"name", "Zoom Subscriptions"}, {"account", "id6300"}});
  EXPECT_EQ(KeyOf(refused), "err.bad_request") << "no such account";
  b.Account("6300", "expense", "Old").SetActive("id6300", false);
  EXPECT_EQ(KeyOf(b.PutRec("acctalias", "x", Json{{"name", "Zoom Subscriptions"}, {"account", "id6300"}})),
            "err.bad_request")
      << "an inactive account";
  EXPECT_EQ(KeyOf(b.PutRec("acctalias", "x", Json{{"name", " \t "}, {"account", "id6180"}})), "err.bad_request");
  EXPECT_EQ(KeyOf(b.PutRec("acctalias", "x", Json{{"name", "Zoom"}, {"account", "id6180"}, {"extra", 1}})),
            "err.bad_request");
  auto stored = b.PutRec("acctalias", "a1", Json{{"id", "other"}, {"name", "  Zoom Subscriptions "}, {"account", "id6180"}});
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*stored, (Json{{"id", "a1"}, {"name", "Zoom Subscriptions"}, {"account", "id6180"}}));
  ASSERT_TRUE(b.PutRec("acctalias", "a2", Json{{"name", "Bank Charges"}, {"account", "id6190"}}));

  auto now = b.Act("journal_import", Import(blob, false));
  EXPECT_EQ((*now)["unmatched"], Json::array());
  EXPECT_EQ((*now)["ready"], 3);
  EXPECT_EQ((*now)["ok"], true);
}

TEST(JournalImport, RefusedEntriesAreReportedAndShownPastThePreviewLimit) {
  TestBook b = SoleProp();
  std::string file = "date,entry_no,account_code,debit,credit\n";
  for (int n = 1; n <= 100; ++n) {
    std::string credit = n == 75 ? "9.00" : "10.00";  // the 75th does not balance
    file += fmt::format("2026-01-{:02},E{},6110,10.00,\n2026-01-{:02},E{},1000,,{}\n", n % 28 + 1, n, n % 28 + 1, n,
                        credit);
  }
  auto r = b.Act("journal_import", Import(b.Upload(file), false));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["found"], 100);
  EXPECT_EQ((*r)["ready"], 99);
  EXPECT_EQ((*r)["duplicates"], 0) << "same date, amount and memo, but other entry numbers";
  ASSERT_EQ((*r)["preview"].size(), 31u);
  EXPECT_EQ((*r)["preview"][29]["ref"], "E30");
  EXPECT_EQ((*r)["preview"][30]["ref"], "E75");
  EXPECT_EQ((*r)["preview"][30]["row"], 150);
  EXPECT_EQ((*r)["preview"][30]["error"], "err.unbalanced");
  EXPECT_FALSE((*r)["preview"][29].contains("error"));
  EXPECT_EQ((*r)["errors"], Json::array({"row 150: err.unbalanced"}));
  EXPECT_EQ((*r)["ok"], false);
}

TEST(JournalImport, SameEntryTwiceInOneFileAndClosedYears) {
  TestBook b = SoleProp();
  b.Close(2024);
  std::string blob = b.Upload("Date,Memo,Account,Debit,Credit\n"
                              "2026-01-05,Lunch,6145,12.00,\n,,1000,,12.00\n"
                              "2026-01-05,lunch!,6145,12.00,\n,,1000,,12.00\n"  // same key: memo by header key
                              "2024-06-01,Old,6145,1.00,\n,,1000,,1.00\n");
  auto r = b.Act("journal_import", Import(blob, false));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["ready"], 1);
  EXPECT_EQ((*r)["duplicates"], 1);
  EXPECT_EQ((*r)["preview"][1]["duplicate"], true);
  EXPECT_EQ((*r)["preview"][2]["error"], "err.year_closed");
  EXPECT_EQ((*r)["errors"], Json::array({"row 6: err.year_closed"}));
}

TEST(JournalImport, BookEntriesCountAsDuplicatesByDateAmountMemoAndPayee) {
  TestBook b = SoleProp();
  auto e = ledger::testing::entry("old", "2026-01-05", {testing::dr("id6145", 1200), testing::cr("id1000", 1200)});
  e.memo = "Team lunch";
  e.payee = "Cafe";
  b.Event("entry.posted", Json(e));
  struct Row {
    std::string line;
    bool dup;
  };
  const std::vector<Row> rows = {
      {"2026-01-05,TEAM  lunch,Cafe,12.00", true},
      {"2026-01-05,Team lunch,Cafe,12.01", false},
      {"2026-01-06,Team lunch,Cafe,12.00", false},
      {"2026-01-05,Team lunch,,12.00", false},
      {"2026-01-05,Team lunchCafe,,12.00", true},  // memo and payee are keyed as one text
  };
  for (const auto& row : rows) {
    std::string blob = b.Upload("Date,Memo,Payee,Debit,Credit,Account\n" + row.line + ",,6145\n,,,,12.00,1000\n");
    auto r = b.Act("journal_import", Import(blob, false));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["duplicates"] == 1, row.dup) << row.line;
  }
}

TEST(JournalImport, Refusals) {
  TestBook b = SoleProp();
  std::string titles;
  for (int i = 0; i < 40; ++i) titles += "title\n";
  std::string late = b.Upload(titles + "Date,Account,Debit,Credit\n2026-01-02,1000,5.00,\n");
  std::string workbook = b.Upload("not a zip at all");
  std::string good = b.Upload(fixture("journal_template.csv"));
  struct Row {
    std::string name;
    std::string body;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"no blob", R"({"filename":"a.csv","commit":false})", "err.bad_request"},
      {"unknown member", R"({"blob":")" + good + R"(","commit":false,"dry":true})", "err.bad_request"},
      {"not an object", R"([1])", "err.bad_request"},
      {"header on row 41", R"({"blob":")" + late + R"(","filename":"a.csv"})", "err.journal_format"},
      {"unreadable workbook", R"({"blob":")" + workbook + R"(","filename":"a.xlsx"})", "err.unreadable_file"},
  };
  for (const auto& r : rows) {
    const Action* a = testing::Reg().GetAction("journal_import", "sole_prop");
    EXPECT_EQ(KeyOf(a->run(b.ctx(), r.body)), r.want) << r.name;
  }
}

TEST(JournalImport, MissingMalformedAndDamagedFiles) {
  TestBook b = SoleProp();
  std::string blob = b.Upload("Date,Account,Debit,Credit\n");
  for (std::string id : {std::string(64, 'a'), std::string("../../vault"), std::string(64, 'A'), blob + "0"}) {
    auto r = b.Act("journal_import", Import(id, false));
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().is(base::Code::NotFound)) << id << ": " << r.error().message();
    EXPECT_EQ(r.error().find_validation(), nullptr) << id;
    EXPECT_EQ(r.error().message().find('/'), std::string::npos) << "no path in " << r.error().message();
  }
  b.Damage(blob);
  auto r = b.Act("journal_import", Import(blob, false));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::Code::Tampered)) << r.error().message();
}

TEST(JournalRecords, BatchesAreReadOnlyAndAliasesDeletable) {
  TestBook b = SoleProp();
  auto done = b.Act("journal_import", Import(b.Upload(fixture("journal_template.csv")), true));
  ASSERT_TRUE(done);
  const std::string batch = (*done)["batch"];
  EXPECT_EQ(KeyOf(b.PutRec("importbatch", batch, Json{{"entries", 0}})), "err.read_only");
  EXPECT_EQ(KeyOf(b.PutRec("importbatch", "new", Json::object())), "err.read_only");
  EXPECT_EQ(KeyOf(b.DelRec("importbatch", batch)), "err.read_only");
  ASSERT_TRUE(b.PutRec("acctalias", "a1", Json{{"name", "Zoom"}, {"account", "id6180"}}));
  EXPECT_TRUE(b.DelRec("acctalias", "a1"));
  ASSERT_TRUE(b.Act("journal_undo", Json{{"batch", batch}}));
  EXPECT_EQ(KeyOf(b.Act("journal_undo", Json{{"batch", batch}, {"more", 1}})), "err.bad_request");
}

}  // namespace
}  // namespace qv::modules::bank
