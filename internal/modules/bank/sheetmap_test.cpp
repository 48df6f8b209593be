#include "internal/modules/bank/sheetmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/bank/test_book.h"

namespace qv::modules::bank {
namespace {

using base::Json;
using testing::KeyOf;
using testing::TestBook;

Rows CSV(std::string_view text) { return readCSV(text, ',').value(); }

Query Q(std::string blob, std::string filename = "sheet.csv") {
  return Query{{"blob", {std::move(blob)}}, {"filename", {std::move(filename)}}};
}

SheetMap MapOf(const Json& j) {
  SheetMap m;
  EXPECT_TRUE(Decode(base::json::encode(j).value(), m)) << j.dump();
  return m;
}

// Applies what an import with this mapping would store.
void Store(TestBook& b, const std::vector<Op>& ops) {
  for (const Op& op : ops) b.Event(op.type, op.data);
}

// ---- guesses ------------------------------------------------------------------------

TEST(SheetGuess, HeaderIsTheFirstRowOfWordsOnly) {
  struct Row {
    std::string name, sheet;
    int want;
  };
  const std::vector<Row> rows = {
      {"title above", "My spending\nDate,Item,Amount\n2024-03-05,Tea,3.50\n", 1},
      {"a year is an amount", "Date,2024\n2024-03-05,3.50\n", -1},
      {"a date among words", "Paid,Shop,2024-03-05\n", -1},
      {"empty cells do not count", " , Date ,,Amount, \n", 0},
      {"eleventh row", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nDate,Amount\n", 10},
      {"twelfth row", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nDate,Amount\n", -1},
  };
  for (const auto& r : rows) EXPECT_EQ(guessHeader(CSV(r.sheet)), r.want) << r.name;
}

TEST(SheetGuess, ColumnsByWordsInTheirHeaders) {
  struct Row {
    std::vector<std::string> cells;
    int date, payee, amount, out, in, memo, category;
  };
  const std::vector<Row> rows = {
      {{"日期", "摘要", "支出", "收入", "备注"}, 0, 1, -1, 2, 3, 4, -1},
      {{"Date", "Description", "Amount"}, 0, 1, 2, -1, -1, -1, -1},
      {{" DATE ", "Category", "Total", "Merchant", "Note"}, 0, 3, 2, -1, -1, 4, 1},
      {{"Date", "Amount", "Running Balance"}, 0, -1, -1, -1, 2, -1, -1},  // "in" inside "running"
      {{"Payout date", "Payout"}, 0, -1, -1, 1, -1, -1, -1},            // one role per cell, first fit
      {{"Date", "Debit", "Credit", "Debit"}, 0, -1, -1, 1, 2, -1, -1},   // a role takes the first cell
      {{"交易時間", "商店", "類別"}, 0, 1, -1, -1, -1, -1, 2},
  };
  for (const auto& r : rows) {
    SheetMap m = guessColumns(r.cells);
    const std::string at = r.cells[0] + "…";
    EXPECT_EQ(m.Date, r.date) << at;
    EXPECT_EQ(m.Payee, r.payee) << at;
    EXPECT_EQ(m.Amount, r.amount) << at;
    EXPECT_EQ(m.Out, r.out) << at;
    EXPECT_EQ(m.In, r.in) << at;
    EXPECT_EQ(m.Memo, r.memo) << at;
    EXPECT_EQ(m.Category, r.category) << at;
    EXPECT_EQ(m.HeaderRow, 0);
    EXPECT_EQ(m.Sign, "in_positive");
    EXPECT_EQ(m.DateOrder, "auto");
  }
}

TEST(SheetGuess, SignatureIgnoresSpacingCaseAndPunctuation) {
  const std::string sig = headerSig({"Date", "Item", "Amount"});
  EXPECT_EQ(sig, "f8540f7801c56c3b");  // SHA-1 of "date|item|amount", first 8 bytes
  EXPECT_EQ(headerSig({" DATE:", "item", "Amount ($)"}), sig);
  EXPECT_NE(headerSig({"Date", "Item", "Amount", ""}), sig) << "another column";
  EXPECT_NE(headerSig({"Date", "Amount", "Item"}), sig);
  EXPECT_EQ(headerSig({"日期", "摘要", "支出"}), "c99e07962a7eafcf");
}

TEST(SheetDates, DayFirstOnlyWhenAsked) {
  struct Row {
    std::string text, order, want;
  };
  const std::vector<Row> rows = {
      {"05.03.2024", "dmy", "2024-03-05"}, {"5/3/24", "dmy", "2024-03-05"},   {"05-03-2024", "dmy", "2024-03-05"},
      {"2024-03-05", "dmy", "2024-03-05"}, {"31/02/2024", "dmy", ""},         {"31/12/2024", "dmy", "2024-12-31"},
      {"05/03/2024", "auto", "2024-05-03"}, {"05.03.2024", "auto", ""},       {"05/03/2024", "mdy", "2024-05-03"},
      {"05/03/2024", "", "2024-05-03"},    {"", "dmy", ""},                   {"5/3", "dmy", ""},
  };
  for (const auto& r : rows) {
    auto [date, ok] = mappedDate(r.text, r.order);
    EXPECT_EQ(ok, !r.want.empty()) << r.text << " " << r.order;
    EXPECT_EQ(date, r.want) << r.text << " " << r.order;
  }
}

// ---- the mapping's check and the mapped reader ----------------------------------------

TEST(SheetCheck, ColumnsRolesAndTexts) {
  auto base = [] {
    SheetMap m;
    m.Date = 0;
    m.Amount = 1;
    return m;
  };
  struct Row {
    std::string name;
    void (*change)(SheetMap&);
    std::string want;
  };
  const std::vector<Row> rows = {
      {"valid", [](SheetMap&) {}, "ok"},
      {"last column", [](SheetMap& m) { m.Category = 6; }, "ok"},
      {"no header row", [](SheetMap& m) { m.HeaderRow = -1; }, "ok"},
      {"header row past the end", [](SheetMap& m) { m.HeaderRow = 999; }, "ok"},
      {"empty sign and order", [](SheetMap& m) { m.Sign = m.DateOrder = ""; }, "ok"},
      {"money out alone", [](SheetMap& m) { m.Amount = -1, m.Out = 2; }, "ok"},
      {"date beyond the widest row", [](SheetMap& m) { m.Date = 7; }, "err.sheet_columns"},
      {"memo below -1", [](SheetMap& m) { m.Memo = -2; }, "err.sheet_columns"},
      {"header row below -1", [](SheetMap& m) { m.HeaderRow = -2; }, "err.sheet_columns"},
      {"no date", [](SheetMap& m) { m.Date = -1; }, "err.sheet_need_date_amount"},
      {"no amount", [](SheetMap& m) { m.Amount = -1; }, "err.sheet_need_date_amount"},
      {"columns before roles", [](SheetMap& m) { m.Date = -1, m.In = 9; }, "err.sheet_columns"},
      {"sign", [](SheetMap& m) { m.Sign = "positive"; }, "err.bad_request"},
      {"date order", [](SheetMap& m) { m.DateOrder = "ymd"; }, "err.bad_request"},
  };
  for (const auto& r : rows) {
    SheetMap m = base();
    r.change(m);
    EXPECT_EQ(KeyOf(m.check(7)), r.want) << r.name;
  }
}

TEST(ParseMapped, MoneyOutAndInColumns) {
  SheetMap m;
  m.Date = 0, m.Payee = 1, m.Out = 2, m.In = 3, m.Memo = 4, m.Category = 5;
  auto got = ParseMapped(CSV("Date,Payee,Out,In,Memo,Category\n"
                             "2024-03-01,Shop,12.00,,paper,Supplies\n"
                             "2024-03-02,Shop,-12.00,,,\n"
                             "2024-03-03,Swap,5.00,5.00,,\n"      // nets to nothing: skipped
                             "2024-03-04,Pay,,100.00,salary,Wages\n"
                             "not a date,Shop,1.00,,,\n"          // skipped
                             "2024-03-05,,,,,\n"                  // no amount: skipped
                             "2024-03-06,,abc,2.00,,\n"           // out does not read: in alone
                             "2024-03-07\n"),                     // a short row: every cell empty
                         m);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Statement.Format, "sheet");
  const auto& t = got->Statement.Txns;
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].Amt, -1200);
  EXPECT_EQ(t[0].Desc, "Shop paper");
  EXPECT_EQ(t[0].Payee, "Shop");
  EXPECT_EQ(t[1].Amt, -1200);
  EXPECT_EQ(t[2].Amt, 10000);
  EXPECT_EQ(t[2].Desc, "Pay salary");
  EXPECT_EQ(t[3].Date, "2024-03-06");
  EXPECT_EQ(t[3].Amt, 200);
  EXPECT_EQ(t[3].Desc, "\u2014");
  EXPECT_EQ(got->Categories, (std::vector<std::string>{"Supplies", "", "Wages", ""}));
}

TEST(ParseMapped, OneAmountColumnWithItsSign) {
  struct Row {
    std::string sign, cell;
    std::int64_t want;  // 0: skipped
  };
  const std::vector<Row> rows = {
      {"in_positive", "12.00", 1200}, {"in_positive", "-12.00", -1200}, {"", "-3.00", -300},
      {"out_positive", "12.00", -1200}, {"out_positive", "-3.00", 300}, {"out_positive", "0.00", 0},
      {"in_positive", "twelve", 0},
  };
  for (const auto& r : rows) {
    SheetMap m;
    m.HeaderRow = -1, m.Date = 0, m.Amount = 1, m.Sign = r.sign;
    auto got = ParseMapped(CSV("05/03/2024," + r.cell + "\n"), m);
    if (r.want == 0) {
      EXPECT_EQ(KeyOf(got), "err.statement_unreadable") << r.sign << " " << r.cell;
      continue;
    }
    ASSERT_TRUE(got) << r.sign << " " << r.cell;
    ASSERT_EQ(got->Statement.Txns.size(), 1u) << "no header row: every row is read";
    EXPECT_EQ(got->Statement.Txns[0].Amt, r.want) << r.sign << " " << r.cell;
    EXPECT_EQ(got->Statement.Txns[0].Date, "2024-05-03");
    EXPECT_EQ(got->Statement.Txns[0].Desc, "\u2014");
  }
}

TEST(ParseMapped, DayFirstSheetAndRefusedMappings) {
  const Rows rows = CSV("Spending 2024\nDate,Item,Amount\n05.03.2024,Tea,3.50\n31/02/2024,Bad,1.00\n");
  SheetMap m;
  m.HeaderRow = 1, m.Date = 0, m.Payee = 1, m.Amount = 2, m.DateOrder = "dmy";
  auto got = ParseMapped(rows, m);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->Statement.Txns.size(), 1u);
  EXPECT_EQ(got->Statement.Txns[0].Date, "2024-03-05");
  EXPECT_EQ(got->Statement.Txns[0].Desc, "Tea");

  m.Memo = 3;  // the widest row has three cells
  EXPECT_EQ(KeyOf(ParseMapped(rows, m)), "err.sheet_columns");
  m.Memo = -1, m.DateOrder = "auto";
  EXPECT_EQ(KeyOf(ParseMapped(rows, m)), "err.statement_unreadable") << "no row gives a transaction";
}

// ---- preview, storing and records ------------------------------------------------------

TEST(SheetPreview, GuessesThenRemembersTheImportsMapping) {
  TestBook b;
  const std::string sheet = "My spending\nDate,Item,Amount\n2024-03-05,Tea,3.50\n2024-03-06,Bus,2.00\n";
  const std::string blob = b.Upload(sheet);
  auto first = b.TryCalc("sheet_preview", Q(blob));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)["saved"], false);
  EXPECT_EQ((*first)["total_rows"], 4);
  EXPECT_EQ((*first)["columns"], 3);
  EXPECT_EQ((*first)["rows"][0], Json::array({"My spending"}));
  EXPECT_EQ((*first)["mapping"], Json::parse(R"({"id":"","sig":"","name":"","header_row":1,"date":0,"payee":-1,
      "amount":2,"sign":"in_positive","out":-1,"in":-1,"memo":-1,"category":-1,"date_order":"auto"})"));

  // The user names the payee column and imports.
  SheetMap chosen = MapOf((*first)["mapping"]);
  chosen.Payee = 1;
  chosen.DateOrder = "dmy";
  const Rows rows = ReadRows(sheet, "sheet.csv").value();
  auto ops = saveSheetMap(b.book(), rows, "  spending\x01March.csv ", chosen);
  ASSERT_TRUE(ops) << ops.error().message();
  ASSERT_EQ(ops->size(), 1u);
  Store(b, *ops);

  // The same header words, written otherwise: the stored mapping.
  const std::string again = b.Upload("My spending\n date , ITEM, amount\n2024-04-01,Tea,3.50\n");
  auto second = b.TryCalc("sheet_preview", Q(again));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)["saved"], true);
  const SheetMap stored = MapOf((*second)["mapping"]);
  EXPECT_FALSE(stored.ID.empty());
  EXPECT_EQ(stored.Sig, headerSig({"Date", "Item", "Amount"}));
  EXPECT_EQ(stored.Name, "spendingMarch.csv") << "cleaned as free text";
  EXPECT_EQ(stored.HeaderRow, 1);
  EXPECT_EQ(stored.Payee, 1);
  EXPECT_EQ(stored.DateOrder, "dmy");

  // One row lower is another sheet: guessed afresh.
  auto lower = b.TryCalc("sheet_preview", Q(b.Upload("My spending\n\"\",\"\"\nDate,Item,Amount\n2024-04-01,Tea,3.50\n")));
  ASSERT_TRUE(lower) << lower.error().message();
  EXPECT_EQ((*lower)["saved"], false);
  EXPECT_EQ((*lower)["mapping"]["header_row"], 2);
  EXPECT_EQ((*lower)["mapping"]["payee"], -1);

  // Storing the same header again replaces the record, whatever id it came with.
  chosen.ID = "some-other-id";
  chosen.Memo = 1;
  auto replace = saveSheetMap(b.book(), rows, "b.csv", chosen);
  ASSERT_TRUE(replace);
  ASSERT_EQ(replace->size(), 1u);
  EXPECT_EQ((*replace)[0].data["id"], stored.ID);
  Store(b, *replace);
  EXPECT_EQ(ledger::RecAll<SheetMap>(b.book(), "sheetmap").size(), 1u);
  EXPECT_EQ(ledger::RecAll<SheetMap>(b.book(), "sheetmap")[0].Memo, 1);
}

TEST(SheetPreview, RowsWithoutAHeaderStartFromNothing) {
  TestBook b;
  auto got = b.TryCalc("sheet_preview", Q(b.Upload("2024-03-05,Tea,3.50\n2024-03-06,Bus,2.00,extra\n")));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)["saved"], false);
  EXPECT_EQ((*got)["columns"], 4);
  EXPECT_EQ((*got)["mapping"]["header_row"], -1);
  EXPECT_EQ((*got)["mapping"]["date"], -1);
}

TEST(SheetPreview, ShowsThirtyRows) {
  TestBook b;
  std::string sheet = "Date,Amount\n";
  for (int i = 1; i <= 40; ++i) sheet += "2024-03-05," + std::to_string(i) + ".00\n";
  auto got = b.TryCalc("sheet_preview", Q(b.Upload(sheet)));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["rows"].size(), 30u);
  EXPECT_EQ((*got)["total_rows"], 41);
}

TEST(SheetPreview, Refusals) {
  TestBook b;
  const std::string csv = b.Upload("Date,Amount\n");
  struct Row {
    std::string name;
    Query q;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"no blob", Query{{"filename", {"a.csv"}}}, "err.bad_request"},
      {"empty blob", Q(""), "err.bad_request"},
      {"not a workbook", Q(b.Upload("plain text"), "a.xlsx"), "err.statement_unreadable"},
      {"no rows", Q(b.Upload("\n\n")), "err.statement_unreadable"},
  };
  for (const auto& r : rows) EXPECT_EQ(KeyOf(b.TryCalc("sheet_preview", r.q)), r.want) << r.name;
  for (std::string id : {std::string(64, 'b'), std::string("../x"), csv + "0"}) {
    auto r = b.TryCalc("sheet_preview", Q(id));
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().is(base::Code::NotFound)) << id << ": " << r.error().message();
  }
  b.Damage(csv);
  auto damaged = b.TryCalc("sheet_preview", Q(csv));
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().is(base::Code::Tampered)) << damaged.error().message();
}

TEST(SheetMaps, NothingStoredWithoutAHeaderRow) {
  TestBook b;
  const Rows rows = CSV("2024-03-05,3.50\n");
  SheetMap m;
  m.Date = 0, m.Amount = 1;
  for (int header : {-1, 1, 5}) {
    m.HeaderRow = header;
    auto ops = saveSheetMap(b.book(), rows, "a.csv", m);
    ASSERT_TRUE(ops) << header;
    EXPECT_TRUE(ops->empty()) << header;
  }
}

TEST(SheetMaps, IdOfTheMappingOrANewOne) {
  TestBook b;
  const Rows rows = CSV("Date,Amount\n2024-03-05,3.50\n");
  SheetMap m;
  m.Date = 0, m.Amount = 1, m.ID = "mine";
  EXPECT_EQ((*saveSheetMap(b.book(), rows, "a.csv", m))[0].data["id"], "mine");
  m.ID = "../not an id";
  const std::string fresh = (*saveSheetMap(b.book(), rows, "a.csv", m))[0].data["id"];
  EXPECT_NE(fresh, m.ID);
  EXPECT_FALSE(fresh.empty());
}

TEST(SheetMaps, RecordRouteDeletesButNeverWrites) {
  TestBook b;
  SheetMap m;
  m.Date = 0, m.Amount = 1;
  Store(b, saveSheetMap(b.book(), CSV("Date,Amount\n"), "a.csv", m).value());
  const std::string id = ledger::RecAll<SheetMap>(b.book(), "sheetmap").at(0).ID;
  EXPECT_EQ(KeyOf(b.PutRec("sheetmap", id, Json(m))), "err.bad_request");
  EXPECT_EQ(KeyOf(b.PutRec("sheetmap", "x", Json(m))), "err.bad_request");
  EXPECT_TRUE(b.DelRec("sheetmap", id));
  EXPECT_TRUE(ledger::RecAll<SheetMap>(b.book(), "sheetmap").empty());
}

TEST(SheetMaps, CategoryTextToAnAccount) {
  TestBook b("sole_prop");
  b.Raw("acctalias", "a1", Json{{"id", "a1"}, {"name", "Coffee"}, {"account", "id6145"}});
  b.Account("6145", "expense", "Meals");
  const auto match = matchCategory(b.book(), "id1000");
  struct Row {
    std::string text, want;
  };
  const std::vector<Row> rows = {
      {"6100", "id6100"},
      {" Supplies ", "id6110"},
      {"Expenses:Meals", "id6145"},
      {"coffee", "id6145"},
      {"1000", ""},  // the statement's own account
      {"Nothing like it", ""},
      {"   ", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(match(r.text), r.want) << r.text;
  EXPECT_EQ(matchCategory(b.book())("1000"), "id1000") << "without an own account";
}

}  // namespace
}  // namespace qv::modules::bank
