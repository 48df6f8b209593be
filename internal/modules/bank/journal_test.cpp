#include "internal/modules/bank/journal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/modules/bank/test_book.h"
#include "internal/modules/bank/test_fixture.h"
#include "internal/modules/bank/test_workbook.h"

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
      {"Date,JournalNumber,LineNumber,AccountCode,Description,Debit,Credit,TaxType", "template"},  // Xero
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
  EXPECT_EQ(p.Problems, (std::vector<std::string>{R"(row 4: err.journal_amount ["abc"])",
                                                  R"(row 10: err.journal_date ["2026-02-30"])",
                                                  R"(row 12: err.journal_date [""])"}));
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
                            "2026-01-04,C,third,4000,,1.00,,\n"                 // 8: goes with C
                            "2026-01-04,A,again,1000,3.00,,,\n"));              // A again: a new entry
  EXPECT_EQ(p.Layout, "template");
  EXPECT_EQ(p.Problems, std::vector<std::string>{R"(row 7: err.journal_date ["not a date"])"});
  std::vector<std::string> refs;
  for (const auto& e : p.Entries) refs.push_back(e.Ref);
  EXPECT_EQ(refs, (std::vector<std::string>{"A", "B", "row5", "row6", "A"}));
  const jEntry& a = p.Entries[0];
  EXPECT_EQ(a.Date, "2026-01-02");
  EXPECT_EQ(a.Memo, "first");
  EXPECT_EQ(a.Payee, "Acme");
  ASSERT_EQ(a.Lines.size(), 2u);
  EXPECT_EQ(a.Lines[1].Memo, "line two");
  EXPECT_EQ(p.Entries[4].Row, 9);
}

TEST(ParseJournal, TransactionListGivesTwoLinesPerRow) {
  auto p = ParseJournal(ReadRows(fixture("journal_transactions.csv"), "list.csv").value());
  EXPECT_EQ(p.Layout, "transactions");
  EXPECT_EQ(p.Problems, std::vector<std::string>{R"(row 6: err.journal_date ["03/40/2026"])"});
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

TEST(ParseJournal, NumericDatesFollowTheUserTheFileOrTheDefault) {
  struct Row {
    std::string name, dates, choice;
    bool day_first_default;
    std::string want_first, order, by;
  };
  const std::vector<Row> rows = {
      {"all ambiguous, month first by default", "05/01/2025|05/12/2025", "", false, "2025-05-01", "mdy", "default"},
      {"all ambiguous, day first by default", "05/01/2025|05/12/2025", "", true, "2025-01-05", "dmy", "default"},
      {"a day above 12 proves day first", "05/01/2025|13/01/2025", "", false, "2025-01-05", "dmy", "file"},
      {"a day above 12 proves month first", "05/01/2025|01/13/2025", "", true, "2025-05-01", "mdy", "file"},
      {"the user's choice wins over the default", "05/01/2025|05/12/2025", "mdy", true, "2025-05-01", "mdy", "choice"},
      {"dots and two-digit years", "5.1.25|5.2.25", "dmy", false, "2025-01-05", "dmy", "choice"},
      {"a time after the date", "05/01/2025 10:30|13/01/2025", "", false, "2025-01-05", "dmy", "file"},
      {"ISO dates are not numeric in this sense", "2025-05-01|2025-05-12", "dmy", true, "2025-05-01", "", ""},
  };
  for (const auto& r : rows) {
    std::string file = "Date,Account,Debit,Credit\n";
    for (const auto& d : base::text::split(r.dates, '|')) file += std::string(d) + ",6110,1.00,\n,1000,,1.00\n";
    auto p = ParseJournal(CSV(file), JournalOptions{nullptr, r.choice, r.day_first_default});
    ASSERT_EQ(p.Entries.size(), 2u) << r.name;
    EXPECT_EQ(p.Entries[0].Date, r.want_first) << r.name;
    EXPECT_EQ(p.DateOrder, r.order) << r.name;
    EXPECT_EQ(p.DateOrderBy, r.by) << r.name;
    EXPECT_TRUE(p.Problems.empty()) << r.name;
  }
  // The user's choice wins over the file: a date that order cannot read is
  // the row's problem.
  auto p = ParseJournal(CSV("Date,Account,Debit,Credit\n01/13/2025,6110,1.00,\n,1000,,1.00\n"),
                        JournalOptions{nullptr, "dmy", false});
  EXPECT_EQ(p.Problems, std::vector<std::string>{R"(row 2: err.journal_date ["01/13/2025"])"});
}

TEST(ParseJournal, RowsAreTheFilesLinesAndOneBadDateBlamesNoOtherRow) {
  const std::string file =
      "date,entry_no,account_code,debit,credit\n"  // 1
      "\n"                                          // 2
      "2025-01-02,A,6110,10.00,\n"                  // 3
      "2025-01-02,A,1000,,10.00\n"                  // 4
      "\n"                                          // 5
      "\r\n"                                        // 6
      "2025-01-03,B,6110,100.00,\n"                 // 7
      "2025-01-03,B,1000,,\"100.01\n\"\n"           // 8, a quoted cell over two lines
      "2025-02-30,C,6110,5.00,\n"                   // 10: the date does not read
      "2025-02-30,C,1000,,5.00\n"                   // 11: goes with it, no problem of its own
      "2025-02-30,,6110,5.00,\n"                    // 12: no number: an entry of its own
      "2025-03-01,D,6110,7.00,\n"                   // 13
      "2025-03-01,D,1000,,7.00\n";                  // 14
  std::vector<std::size_t> lines;
  auto rows = ReadRows(file, "j.csv", &lines);
  ASSERT_TRUE(rows);
  auto p = ParseJournal(*rows, JournalOptions{&lines, "", false});
  EXPECT_EQ(p.Problems, (std::vector<std::string>{R"(row 10: err.journal_date ["2025-02-30"])",
                                                  R"(row 12: err.journal_date ["2025-02-30"])"}));
  std::vector<std::pair<std::string, int>> got;
  for (const auto& e : p.Entries) got.emplace_back(e.Ref, e.Row);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"A", 3}, {"B", 7}, {"D", 13}}));
  // Without the lines a row is its place among the rows.
  EXPECT_EQ(ParseJournal(*rows).Entries[1].Row, 4);
}

TEST(ParseJournal, ReportTitlesTotalsAndFooterArePassedOver) {
  auto p = ParseJournal(ReadRows(fixture("journal_qbo_report.csv"), "report.csv").value());
  EXPECT_EQ(p.Layout, "journal");
  EXPECT_TRUE(p.Problems.empty()) << p.Problems.front();
  ASSERT_EQ(p.Entries.size(), 2u);
  EXPECT_EQ(p.Entries[1].Ref, "Journal Entry JE-5");
  ASSERT_EQ(p.Entries[1].Lines.size(), 2u);
  EXPECT_EQ(p.Entries[1].Lines[0].Memo, "Owner draw") << "each row's memo is its line's";
  EXPECT_EQ(p.Entries[1].Lines[1].Memo, "Draw paid");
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
  EXPECT_EQ(entries[0]->memo, "OB-1 \u00B7 期初余额 Opening balances") << "the entry number is kept";
  EXPECT_EQ(entries[0]->lines[0].memo, "Business checking account");
  EXPECT_EQ(entries[1]->memo, "J-101 \u00B7 Client invoice paid");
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

// This app's own CSV export: the entry id is the reference and never part
// of the memo; the apostrophe of its formula guard comes off (and only
// there); a line break in any file's text is a space.
TEST(ParseJournal, TheAppsOwnExportReadsBackItsTexts) {
  const std::string own =
      "date,entry_id,payee,memo,account_code,account_zh,account_en,debit,credit,line_memo\n"
      "2025-01-01,b36cc271aa,'-Refund desk,'=SUM(A1),1000,支票账户,Checking,5.00,,'+note\n"
      "2025-01-01,b36cc271aa,'-Refund desk,'=SUM(A1),4000,销售,Sales,,5.00,''quoted\n"
      "2025-01-02,c47dd382bb,it's,\"two\nlines\",1000,支票账户,Checking,1.00,,\"a\r\nb\"\n"
      "2025-01-02,c47dd382bb,it's,\"two\nlines\",4000,销售,Sales,,1.00,\n";
  auto p = ParseJournal(CSV(own));
  EXPECT_TRUE(p.Own);
  ASSERT_EQ(p.Entries.size(), 2u);
  EXPECT_EQ(p.Entries[0].Ref, "b36cc271aa");
  EXPECT_EQ(p.Entries[0].Payee, "-Refund desk");
  EXPECT_EQ(p.Entries[0].Memo, "=SUM(A1)");
  EXPECT_EQ(p.Entries[0].Lines[0].Memo, "+note");
  EXPECT_EQ(p.Entries[0].Lines[1].Memo, "'quoted");
  EXPECT_EQ(p.Entries[1].Payee, "it's");
  EXPECT_EQ(p.Entries[1].Memo, "two lines");
  EXPECT_EQ(p.Entries[1].Lines[0].Memo, "a b");

  // Another program's file keeps its apostrophes.
  auto other = ParseJournal(CSV("date,entry_no,memo,account_code,debit,credit,description,payee\n"
                                "2025-01-01,J1,'=x,1000,5.00,,\"one\ntwo\",'Bob\n"
                                "2025-01-01,J1,'=x,4000,,5.00,,'Bob\n"));
  EXPECT_FALSE(other.Own);
  ASSERT_EQ(other.Entries.size(), 1u);
  EXPECT_EQ(other.Entries[0].Memo, "'=x");
  EXPECT_EQ(other.Entries[0].Payee, "'Bob");
  EXPECT_EQ(other.Entries[0].Lines[0].Memo, "one two");
}

TEST(ParseJournal, TheAppsOwnJsonExport) {
  const std::string file = R"({"accounts":[{"id":"a1","code":"1000","zh":"支票账户","en":"Checking"},
    {"id":"a2","code":"4000","zh":"","en":"Sales"}],
    "entries":[{"id":"e1","date":"2025-01-01","memo":"=x","payee":"P","lines":[
      {"account":"a1","debit":500,"memo":"m","class":"Fund A"},{"account":"a2","credit":500}]},
      {"id":"e2","date":"2025-13-01","lines":[]},
      {"id":"e3","date":"2025-01-02","lines":[{"account":"a1","debit":-5},{"account":"a2","credit":5}]}],
    "exported":"2026-01-01T00:00:00Z","format":"qvdesk-export/v1","info":{}})";
  auto p = ParseExportJSON("\xEF\xBB\xBF" + file);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Layout, "export");
  ASSERT_EQ(p->Entries.size(), 1u);
  const jEntry& e = p->Entries[0];
  EXPECT_EQ(e.Ref, "e1");
  EXPECT_EQ(e.Memo, "=x");
  ASSERT_EQ(e.Lines.size(), 2u);
  EXPECT_EQ(e.Lines[0].Ref, "1000");
  EXPECT_EQ(e.Lines[0].Name, "支票账户");
  EXPECT_EQ(e.Lines[0].Debit, 500);
  EXPECT_EQ(e.Lines[0].Class, "Fund A");
  EXPECT_EQ(e.Lines[1].Name, "Sales");
  EXPECT_EQ(e.Lines[1].Credit, 500);
  EXPECT_EQ(p->Problems, (std::vector<std::string>{"row 2: err.journal_date [\"2025-13-01\"]",
                                                   "row 3: err.journal_amount [\"e3\"]"}));
  EXPECT_FALSE(ParseExportJSON(R"({"format":"other"})").has_value());
  EXPECT_FALSE(ParseExportJSON("date,account,debit,credit\n").has_value());
  EXPECT_FALSE(ParseExportJSON("{not json").has_value());
}

// Text longer than the book keeps is named in the preview, also past its
// first rows, and counted; a memo within the limit is kept whole.
TEST(JournalImport, TextsPastTheLimitAreNamedNotCutSilently) {
  TestBook b = SoleProp();
  const std::string within(297, 'w'), over(301, 'o');
  std::string file = "Date,Type,Num,Memo,Account,Debit,Credit,Line memo\n";
  for (int i = 0; i < 31; ++i)
    file += "2026-01-05,,," + within.substr(2) + fmt::format("{:02d}", i) + ",6110,4.00,,\n,,,,1000,,4.00,\n";
  file += "2026-01-06,Check,12," + within + ",6110,4.00,,\n,,,,1000,,4.00,\n";  // the reference joined: 306
  file += "2026-01-07,,," + over + ",6110,4.00,,\n,,,,1000,,4.00,\n";
  auto r = b.Act("journal_import", Import(b.Upload(file), false));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["ok"], true);
  EXPECT_EQ((*r)["cut"], 2);
  const Json& rows = (*r)["preview"];
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_FALSE(rows[0].contains("cut"));
  EXPECT_EQ(rows[30]["cut"], Json::array({"memo"}));
  EXPECT_EQ(rows[31]["cut"], Json::array({"memo"}));
  // Without a line memo column each line's memo is the row's: the book
  // keeps 200 characters of it.
  std::string lines = "Date,Type,Num,Memo,Account,Debit,Credit\n2026-02-05,,," + within + ",6110,4.00,\n,,,,1000,,4.00\n";
  auto line_cut = b.Act("journal_import", Import(b.Upload(lines), false));
  ASSERT_TRUE(line_cut);
  EXPECT_EQ((*line_cut)["preview"][0]["cut"], Json::array({"line_memo"}));
  auto done = b.Act("journal_import", Import(b.Upload(file), true));
  ASSERT_TRUE(done);
  auto entries = EntriesOf(b.book(), (*done)["batch"].get<std::string>());
  ASSERT_EQ(entries.size(), 33u);
  size_t whole = 0;
  for (const ledger::Entry* e : entries) whole += e->memo.size() == 297;
  EXPECT_EQ(whole, 31u);
}

TEST(JournalImport, TransactionListAndItsRowProblems) {
  TestBook b = SoleProp();
  auto r = b.Act("journal_import", Import(b.Upload(fixture("journal_transactions.csv")), false));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["format"], "transactions");
  EXPECT_EQ((*r)["found"], 2);
  EXPECT_EQ((*r)["ready"], 2);
  EXPECT_EQ((*r)["errors"], Json::array({R"(row 6: err.journal_date ["03/40/2026"])"}));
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
  EXPECT_EQ((*r)["errors"], Json::array({R"(row 150: err.journal_unbalanced ["10.00","9.00"])"}));
  EXPECT_EQ((*r)["ok"], false);
}

// The preview refuses what the commit would: entries that pass each on its
// own but together would take the book's debits past their limit. The
// entries up to the limit are ready, the first past it is refused, and the
// commit writes nothing.
TEST(JournalImport, ThePreviewKeepsToTheBooksAmountLimitAsTheCommitWould) {
  TestBook b = SoleProp();
  const std::int64_t big = b.book().DebitRoom() - 2500;  // room for 25.00 more
  b.Post("big", "2025-01-02", {testing::dr("id1000", big), testing::cr("id3000", big)});
  const std::string blob = b.Upload("date,entry_no,account_code,debit,credit\n"
                                    "2026-01-02,E1,6110,10.00,\n2026-01-02,E1,1000,,10.00\n"
                                    "2026-01-03,E2,6110,15.00,\n2026-01-03,E2,1000,,15.00\n"
                                    "2026-01-04,E3,6110,0.01,\n2026-01-04,E3,1000,,0.01\n");
  auto r = b.Act("journal_import", Import(blob, false));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["found"], 3);
  EXPECT_EQ((*r)["ready"], 2);
  EXPECT_EQ((*r)["total"], "25.00");
  EXPECT_EQ((*r)["preview"][2]["error"], "err.bad_amount");
  EXPECT_EQ((*r)["errors"], Json::array({"row 6: err.bad_amount"}));
  EXPECT_EQ((*r)["ok"], false);
  const std::int64_t before = b.last_seq();
  EXPECT_EQ(testing::KeyOf(b.Act("journal_import", Import(blob, true))), "err.journal_not_ready");
  EXPECT_EQ(b.last_seq(), before);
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
  EXPECT_EQ((*r)["errors"], Json::array({"row 6: err.year_closed [2024]"}));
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

// Each entry of a batch as "date memo [payee]: code Dr/Cr amount (line memo); …".
std::vector<std::string> Booked(const ledger::Book& book, std::string_view batch) {
  std::vector<std::string> out;
  for (const ledger::Entry* e : book.entry_list()) {
    if (e->batch != batch) continue;
    std::string s = fmt::format("{} {} [{}]:", e->date.str(), e->memo.str(), e->payee.str());
    for (const auto& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      s += fmt::format(" {} {} {}", a ? a->code : l.account.str(),
                       l.debit ? "Dr" : "Cr", ledger::FormatAmount(l.debit ? l.debit : l.credit));
      if (!l.memo.empty()) s += " (" + l.memo.str() + ")";
      s += ";";
    }
    out.push_back(std::move(s));
  }
  std::ranges::sort(out);
  return out;
}

// The debit total a report prints on its "TOTAL" row, as FormatAmount writes it.
std::string SourceTotal(const std::string& file) {
  const Rows rows = ReadRows(file, "f.csv").value();
  for (const auto& row : rows)
    if (!row.empty() && row[0] == "TOTAL")
      for (const auto& c : row)
        if (auto [v, ok] = ParseAmount(c); ok && v != 0) return ledger::FormatAmount(v);
  return "";
}

TEST(JournalImport, FilesOfOtherPrograms) {
  struct Case {
    std::string name, file, country, date_order;
    std::string format;
    int found, ready, duplicates;
    std::string total;  // also the file's own TOTAL row where it has one
    std::string order, order_by;
    Json errors;
    std::vector<std::string> booked;  // sorted; only when the preview is ready
  };
  const std::vector<Case> cases = {
      {"QuickBooks-style year: BOM, CRLF, quotes, (45.00), sub-accounts, two equal fees",
       "journal_qb_year.csv", "US", "", "template", 6, 6, 0, "1,434.56", "mdy", "file", Json::array(),
       {"2025-01-15 JE-0001 · Invoice 12, \"rush\" [Acme Co]: 1000 Dr 1,234.56 (Invoice 12, \"rush\"); 4000 Cr "
        "1,234.56 (Invoice 12, \"rush\");",
        "2025-02-03 JE-0050 · 办公用品 Paper [史泰博 Staples]: 6110 Dr 45.00 (办公用品 Paper); 1000 Cr 45.00 (办公用品 "
        "Paper);",
        "2025-02-10 JE-0060 · Paper returned [史泰博 Staples]: 1000 Cr 45.00 (Paper returned); 6110 Dr 45.00 (Paper "
        "returned);",
        "2025-03-30 JE-0101 · Wire fee [First Bank]: 6190 Dr 15.00 (Wire fee); 1000 Cr 15.00 (Wire fee);",
        "2025-03-30 JE-0102 · Wire fee [First Bank]: 6190 Dr 15.00 (Wire fee); 1000 Cr 15.00 (Wire fee);",
        "2025-04-02 JE-9 · Team lunch [Corner Cafe]: 6140 Dr 60.00 (Team lunch); 3200 Dr 20.00 (Owner's share); 1000 "
        "Cr 80.00 (Paid from checking);"}},
      {"Mint: the type column gives the direction", "journal_mint.csv", "US", "", "transactions", 3, 3, 0, "934.99",
       "mdy", "default", Json::array(),
       {"2025-03-04 Office Depot []: 6110 Dr 29.99; 1000 Cr 29.99;",
        "2025-03-05 Acme Co []: 1000 Dr 900.00; 4000 Cr 900.00;",
        "2025-03-07 Office Depot []: 1000 Dr 5.00; 6110 Cr 5.00;"}},
      {"day-first dates in a Canadian book", "journal_dayfirst.csv", "CA", "", "journal", 12, 12, 0, "18,000.00",
       "dmy", "default", Json::array(), {}},
      {"the same file in a US book reads month first", "journal_dayfirst.csv", "US", "", "journal", 12, 12, 0,
       "18,000.00", "mdy", "default", Json::array(), {}},
      {"the user says day first", "journal_dayfirst.csv", "US", "dmy", "journal", 12, 12, 0, "18,000.00", "dmy",
       "choice", Json::array(), {}},
      {"Xero journal: rows sharing a journal number", "journal_xero.csv", "US", "", "template", 3, 3, 0, "1,020.00",
       "", "", Json::array(),
       {"2025-02-01 101 · Printer paper []: 6080 Dr 120.00 (Printer paper); 1000 Cr 120.00 (Printer paper);",
        "2025-02-03 102 · Invoice INV-7 []: 1000 Dr 800.00 (Invoice INV-7); 4000 Cr 800.00 (Invoice INV-7);",
        "2025-02-05 103 · Phone bill []: 6170 Dr 55.10 (Phone bill); 6180 Dr 44.90 (Design tool); 2000 Cr 100.00 "
        "(Card statement);"}},
      {"a journal report that dates every line: entries by reference, else by balance", "journal_dated.csv", "US", "",
       "journal", 4, 4, 0, "1,425.00", "", "", Json::array(),
       {"2025-03-05 Manual Journal · Bank fee []: 6190 Dr 15.00 (Bank fee); 1000 Cr 15.00 (Bank fee);",
        "2025-03-05 Manual Journal · Owner drawings []: 3200 Dr 250.00 (Owner drawings); 1000 Cr 250.00 (Owner "
        "drawings);",
        "2025-03-05 Receive Money INV-0001 · Invoice paid []: 1000 Dr 1,100.00 (Invoice paid); 4000 Cr 1,100.00 "
        "(Invoice paid);",
        "2025-03-07 Spend Money EXP-7 · Printer paper []: 6110 Dr 40.00 (Printer paper); 6110 Dr 20.00 (Printer "
        "ink); 1000 Cr 60.00 (Printer paper and ink);"}},
      {"Excel's Unicode Text: UTF-16 with its mark, tabs", "journal_utf16.txt", "US", "", "journal", 1, 1, 0, "45.00",
       "", "", Json::array(),
       {"2025-03-05 Spend Money EXP-8 · 办公用品 []: 6110 Dr 45.00 (办公用品); 1000 Cr 45.00 (办公用品);"}},
      {"QuickBooks Online report: titles, totals and footer", "journal_qbo_report.csv", "US", "", "journal", 2, 2, 0,
       "298.50", "mdy", "default", Json::array(),
       {"2025-01-05 Expense 1001 · Client lunch [Corner Cafe]: 6140 Dr 48.50 (Client lunch); 1000 Cr 48.50;",
        "2025-02-01 Journal Entry JE-5 · Owner draw []: 3200 Dr 250.00 (Owner draw); 1000 Cr 250.00 (Draw paid);"}},
  };
  for (const auto& c : cases) {
    TestBook b("sole_prop", c.country);
    const std::string file = fixture(c.file);
    Json body = Import(b.Upload(file), false, c.file);
    if (!c.date_order.empty()) body["date_order"] = c.date_order;
    auto r = b.Act("journal_import", body);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ((*r)["format"], c.format) << c.name;
    EXPECT_EQ((*r)["found"], c.found) << c.name;
    EXPECT_EQ((*r)["ready"], c.ready) << c.name;
    EXPECT_EQ((*r)["duplicates"], c.duplicates) << c.name;
    EXPECT_EQ((*r)["total"], c.total) << c.name;
    if (std::string source = SourceTotal(file); !source.empty()) {
      EXPECT_EQ(source, c.total) << c.name;
    }
    EXPECT_EQ(r->value("date_order", ""), c.order) << c.name;
    EXPECT_EQ(r->value("date_order_by", ""), c.order_by) << c.name;
    EXPECT_EQ((*r)["errors"], c.errors) << c.name;
    EXPECT_EQ((*r)["unmatched"], Json::array()) << c.name;
    if (c.booked.empty()) continue;
    body["commit"] = true;
    auto done = b.Act("journal_import", body);
    ASSERT_TRUE(done) << c.name << ": " << done.error().message();
    const std::string batch = (*done)["batch"];
    EXPECT_EQ(Booked(b.book(), batch), c.booked) << c.name;
    // The same file again adds nothing.
    body["commit"] = false;
    auto again = b.Act("journal_import", body);
    EXPECT_EQ((*again)["duplicates"], c.ready) << c.name;
    EXPECT_EQ((*again)["ready"], 0) << c.name;
  }
}

TEST(JournalImport, DayFirstDatesLandOnTheFifthOfEachMonth) {
  TestBook ca("sole_prop", "CA");
  auto r = ca.Act("journal_import", Import(ca.Upload(fixture("journal_dayfirst.csv")), false));
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> dates;
  for (const auto& row : (*r)["preview"]) dates.push_back(row["date"]);
  ASSERT_EQ(dates.size(), 12u);
  EXPECT_EQ(dates.front(), "2025-01-05");
  EXPECT_EQ(dates[4], "2025-05-05");
  EXPECT_EQ(dates.back(), "2025-12-05");
  EXPECT_EQ(KeyOf(ca.Act("journal_import", Json{{"blob", ca.Upload("x")}, {"filename", "a.csv"}, {"commit", false},
                                                 {"date_order", "ymd"}})),
            "err.bad_request");
}

TEST(JournalImport, MessagesNameTheFilesLinesAndTheFigures) {
  TestBook b = SoleProp();
  std::string blob = b.Upload(
      "date,entry_no,account_code,debit,credit\n"
      "\n\n"
      "2026-01-02,A,6110,10.00,\n2026-01-02,A,1000,,10.00\n"
      "\n"
      "2026-01-03,B,6110,100.00,\n2026-01-03,B,1000,,100.01\n"  // lines 7 and 8
      "2026-01-04,C,6110,5.00,\n"                                 // a single line
      "13/45/2026,D,6110,1.00,\n13/45/2026,D,1000,,1.00\n");      // lines 10 and 11
  auto r = b.Act("journal_import", Import(blob, false));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["errors"], Json::array({R"(row 10: err.journal_date ["13/45/2026"])",
                                         R"(row 7: err.journal_unbalanced ["100.00","100.01"])",
                                         "row 9: err.two_lines"}));
  EXPECT_EQ((*r)["ready"], 1);
  EXPECT_EQ((*r)["preview"][1]["row"], 7);
  EXPECT_EQ((*r)["preview"][1]["error"], "err.unbalanced");
  EXPECT_EQ(KeyOf(b.Act("journal_import", Import(blob, true))), "err.journal_not_ready") << "nothing written";

  // A workbook leaves its empty rows out of the sheet: the numbers are the
  // sheet's own, as the spreadsheet shows them.
  auto row = [](int n, std::vector<std::string> cells) {
    std::string out = fmt::format(R"(<row r="{}">)", n);
    for (size_t i = 0; i < cells.size(); ++i)
      if (!cells[i].empty())
        out += fmt::format(R"(<c r="{}{}" t="inlineStr"><is><t>{}</t></is></c>)", char('A' + i), n, cells[i]);
    return out + "</row>";
  };
  const std::string sheet = "<worksheet><sheetData>" + row(1, {"date", "entry_no", "account_code", "debit", "credit"}) +
                            row(4, {"2026-01-02", "A", "6110", "10.00", ""}) +
                            row(5, {"2026-01-02", "A", "1000", "", "10.00"}) +
                            row(7, {"2026-01-03", "B", "6110", "100.00", ""}) +
                            row(8, {"2026-01-03", "B", "1000", "", "100.01"}) + "</sheetData></worksheet>";
  auto w = b.Act("journal_import", Import(b.Upload(testing::xlsx(sheet)), false, "journal.xlsx"));
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ((*w)["errors"], Json::array({R"(row 7: err.journal_unbalanced ["100.00","100.01"])"}));
  EXPECT_EQ((*w)["preview"][0]["row"], 4);
}

// The mapping of a file's accounts shows, beside a code the book does not
// know, the name the file gives it; a name the book knows resolves.
TEST(JournalImport, UnmatchedCodesComeWithTheFilesNames) {
  TestBook b = SoleProp();
  const std::string file =
      "Date,Source,Reference,Description,Account Code,Account,Debit,Credit\n"
      "05 Mar 2025,Receive Money,INV-1,Invoice paid,090,Business Bank Account,300.00,\n"
      "05 Mar 2025,Receive Money,INV-1,Invoice paid,200,Gross receipts,,300.00\n"
      "06 Mar 2025,Spend Money,,Paper,6110,Office Supplies,20.00,\n"
      "06 Mar 2025,Spend Money,,Paper,090,Business Bank Account,,20.00\n";
  const std::string blob = b.Upload(file);
  auto r = b.Act("journal_import", Import(blob, false));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["found"], 2);
  EXPECT_EQ((*r)["unmatched"],
            Json::parse(R"([{"account_name":"Business Bank Account","lines":2,"name":"090"}])"));
  EXPECT_EQ((*r)["preview"][0]["lines"],
            Json::parse(R"(["090 Business Bank Account  Dr 300.00","200 Gross receipts  Cr 300.00"])"));
  ASSERT_TRUE(b.PutRec("acctalias", "new", Json{{"name", "090"}, {"account", "id1000"}}));
  r = b.Act("journal_import", Import(blob, false));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["ok"], true);
  EXPECT_EQ((*r)["ready"], 2);
}

// A workbook's cell may hold a megabyte: a message quotes its start. Rows
// carry the numbers the sheet gives them, past 2^31 as well, and are shown
// as those numbers.
TEST(JournalImport, MessagesQuoteAShortStartAndRowsKeepTheirNumbers) {
  TestBook b = SoleProp();
  const std::string huge = "2025-13-01" + std::string(1'000'000, 'x');
  std::string sheet = R"(<worksheet><sheetData><row r="1">)"
                      R"(<c r="A1" t="inlineStr"><is><t>date</t></is></c><c r="B1" t="inlineStr"><is><t>entry_no</t></is></c>)"
                      R"(<c r="C1" t="inlineStr"><is><t>account_code</t></is></c><c r="D1" t="inlineStr"><is><t>debit</t></is></c>)"
                      R"(<c r="E1" t="inlineStr"><is><t>credit</t></is></c></row>)";
  for (int r = 2; r <= 51; ++r)
    sheet += fmt::format(R"(<row r="{0}"><c r="A{0}" t="s"><v>0</v></c><c r="B{0}"><v>{0}</v></c>)"
                         R"(<c r="C{0}" t="inlineStr"><is><t>6110</t></is></c><c r="D{0}"><v>1</v></c></row>)",
                         r);
  const std::int64_t far = 4'294'967'298;  // 2^32 + 2: an int would make it 2
  for (std::int64_t r : {far, far + 1})
    sheet += fmt::format(R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>2025-03-05</t></is></c>)"
                         R"(<c r="B{0}" t="inlineStr"><is><t>Z</t></is></c><c r="C{0}" t="inlineStr"><is><t>{1}</t></is></c>)"
                         R"(<c r="{2}{0}"><v>{3}</v></c></row>)",
                         r, r == far ? "6110" : "1000", r == far ? 'D' : 'E', r == far ? "10" : "9");
  sheet += "</sheetData></worksheet>";
  const std::string shared = "<sst><si><t>" + huge + "</t></si></sst>";
  auto r = b.Act("journal_import", Import(b.Upload(testing::xlsx(sheet, shared)), false, "j.xlsx"));
  ASSERT_TRUE(r) << r.error().message();
  const Json& errors = (*r)["errors"];
  ASSERT_EQ(errors.size(), 51u);
  EXPECT_EQ(errors[0], R"(row 2: err.journal_date ["2025-13-01xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…"])");
  EXPECT_EQ(errors[50], R"(row 4294967298: err.journal_unbalanced ["10.00","9.00"])");
  EXPECT_LT(r->dump().size(), 20'000u) << "the reply quotes no cell whole";
  const Json& rows = (*r)["preview"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["row"], far);
  EXPECT_TRUE(rows[0]["row"].is_number_integer());
}

TEST(JournalImport, TemplateEntriesImportedWithoutTheirNumberAreStillFound) {
  TestBook b = SoleProp();
  // An entry imported when the template's entry numbers were not kept.
  auto e = ledger::testing::entry("old", "2026-03-05", {testing::dr("id1000", 250000), testing::cr("id4000", 250000)});
  e.memo = "Client invoice paid";
  e.payee = "Acme Co";
  b.Event("entry.posted", Json(e));
  auto r = b.Act("journal_import", Import(b.Upload(fixture("journal_template.csv")), false));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["duplicates"], 1);
  EXPECT_EQ((*r)["ready"], 1);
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
