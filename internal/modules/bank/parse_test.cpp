#include "internal/modules/bank/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/bank/test_fixture.h"

using namespace qv::modules::bank;
using qv::modules::bank::testing::fixture;

namespace {

Rows rowsOf(std::string_view csv) {
  auto r = readCSV(csv, ',');
  EXPECT_TRUE(r) << csv;
  return r ? *r : Rows{};
}

}  // namespace

TEST(Norm, KeepsOnlyAsciiLettersLowerCased) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Amount (USD)", "amountusd"},
      {"Posting Date", "postingdate"},
      {"Transaction ID", "transactionid"},
      {"Trans. Date", "transdate"},
      {"Café 金额 2", "caf"},
      {"\xE2\x84\xAA" "ey", "key"},  // the Kelvin sign lower-cases to k
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(norm(c.in), c.want) << c.in;
}

TEST(ParseDate, ReadsMonthFirstLayoutsAndSerialDays) {
  struct {
    const char* in;
    const char* want;  // nullptr: not a date
  } cases[] = {
      {"2024-03-05T14:22:05Z", "2024-03-05"},
      {"2024-03-05 14:22:05", "2024-03-05"},
      {"03/05/2024 10:30", "2024-03-05"},
      {"45356.75", "2024-03-05"},
      {"45356", "2024-03-05"},
      {"4.5356e4", "2024-03-05"},
      {"20240305", "2024-03-05"},
      {"12/31/2100", "2100-12-31"},
      {"3/5/2024", "2024-03-05"},
      {"03/05/24", "2024-03-05"},
      {"3/6/24", "2024-03-06"},
      {"12/31/68", "2068-12-31"},
      {"2024/03/05", "2024-03-05"},
      {"2024/3/5", "2024-03-05"},
      {"03-05-2024", "2024-03-05"},
      {"3-5-2024", "2024-03-05"},
      {"05-Mar-2024", "2024-03-05"},
      {"5-MAR-2024", "2024-03-05"},
      {"Mar 5, 2024", "2024-03-05"},
      {"march 5, 2024", "2024-03-05"},
      {"05 Mar 2024", "2024-03-05"},
      {"2025.03.05", "2025-03-05"},           // year first with dots
      {"2025年3月5日", "2025-03-05"},         // Chinese
      {"2025年03月05日 10:30", "2025-03-05"},
      {"2025年3月5", "2025-03-05"},
      {"114/03/05", "2025-03-05"},            // Taiwan: year 114 of the Republic
      {"114-3-5", "2025-03-05"},
      {"114.03.05", "2025-03-05"},
      {"114年3月5日", "2025-03-05"},
      {"2024-02-29", "2024-02-29"},
      {"1990-01-01", "1990-01-01"},
      {" 2024-03-05\t", "2024-03-05"},
      {"\xE3\x80\x80" "2024-03-05", "2024-03-05"},  // U+3000 is white space
      {"Mar 5, 2024 10:30", nullptr},               // cut at its first space
      {"25/12/2024", nullptr},                      // slash dates are month first
      {"2/30/2024", nullptr},
      {"2023-02-29", nullptr},
      {"1/2/85", nullptr},  // 1985
      {"12/31/1989", nullptr},
      {"01/01/2101", nullptr},
      {"30000", nullptr},
      {"80000", nullptr},
      {"-45356", nullptr},
      {"\xEF\xBB\xBF" "2024-03-05", nullptr},  // U+FEFF is not white space
      {"2024-3-5", nullptr},
      {"Mar 5 2024", nullptr},
      {"114/02/30", nullptr},
      {"114/03-05", nullptr},      // one separator throughout
      {"078/03/05", nullptr},      // 1989
      {"2025年13月1日", nullptr},
      {"2025年3月5日号", nullptr},
      {"NaN", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto [date, ok] = ParseDate(c.in);
    EXPECT_EQ(ok, c.want != nullptr) << c.in;
    EXPECT_EQ(date, c.want ? c.want : "") << c.in;
  }
}

// Numeric dates: the user's pick, else a real date of the file with a day
// above 12, else the book's country.
TEST(DateVote, ThePickThenTheFileThenTheCountry) {
  struct {
    const char* name;
    std::vector<std::string> cells;
    DateReading reading;
    bool day_first;
    const char* order;
    const char* by;
  } cases[] = {
      {"a day above 12", {"05/03/2025", "13/03/2025"}, {"", false}, true, "dmy", "file"},
      {"a month above 12 is no month", {"05/03/2025", "03/13/2025"}, {"", true}, false, "mdy", "file"},
      {"dots and dashes count", {"13.03.25", "05-03-2025"}, {"", false}, true, "dmy", "file"},
      {"a day that is no date proves nothing", {"31/02/2025", "05/03/2025"}, {"", false}, false, "mdy", "default"},
      {"both orders proven is neither", {"13/03/2025", "03/13/2025"}, {"", true}, true, "dmy", "default"},
      {"the pick wins", {"13/03/2025"}, {"mdy", true}, false, "mdy", "choice"},
      {"no numeric date", {"2025-03-05", "Mar 5, 2025", "114/03/05"}, {"", true}, true, "", ""},
  };
  for (const auto& c : cases) {
    DateVote vote;
    for (const auto& cell : c.cells) vote.See(cell);
    NumericDateOrder o = vote.Decide(c.reading);
    EXPECT_EQ(o.DayFirst, c.day_first) << c.name;
    EXPECT_EQ(o.Order, c.order) << c.name;
    EXPECT_EQ(o.By, c.by) << c.name;
  }
  EXPECT_EQ(ReadDate("05.03.2025", true).first, "2025-03-05");
  EXPECT_EQ(ReadDate("05/03/25 10:30", false).first, "2025-05-03");
  EXPECT_EQ(ReadDate("13/03/2025", false).second, false);
  EXPECT_EQ(ReadDate("114/03/05", true).first, "2025-03-05") << "not numeric in this sense";
}

TEST(ParseAmount, ReadsStatementCells) {
  struct {
    const char* in;
    std::int64_t cents;
    bool ok;
  } cases[] = {
      {"$1,234.56", 123456, true},
      {"(45.00)", -4500, true},
      {"45.00 DR", -4500, true},
      {"45.00cr", 4500, true},
      {"(45.00) DR", 4500, true},
      {"-$5", -500, true},
      {"$-5", -500, true},
      {"+5", 500, true},
      {"5 USD", 500, true},
      {"\xEF\xBF\xA5" "12.50", 1250, true},  // ￥
      {"\xC2\xA5" "12.50", 1250, true},      // ¥
      {"12.50元", 1250, true},
      {"1\xC2\xA0" "000", 100000, true},  // no-break space
      {"1.005", 100, true},              // double precision, then truncation
      {"1e3", 100000, true},
      {".5", 50, true},
      {"5.", 500, true},
      {"1000000000000", 100000000000000, true},
      {"CR", 0, true},
      {"", 0, true},
      {"   ", 0, true},
      {"-", 0, true},
      // a decimal comma
      {"12,34", 1234, true},
      {"1.234,56", 123456, true},
      {"-12,5", -1250, true},
      {"1 234,56", 123456, true},
      {"-2 259,99", -225999, true},
      {"1\xE2\x80\xAF" "234,56", 123456, true},  // a narrow no-break space between thousands
      {"1,234", 123400, true},
      {"1,234.56", 123456, true},
      {"1,234,567", 123456700, true},
      // as banks and typeset statements print them
      {"1,650.00-", -165000, true},
      {"5-", -500, true},
      {"\xE2\x88\x92" "132.88", -13288, true},  // U+2212 minus
      {"\xE2\x80\x93" "7.00", -700, true},      // en dash
      {"\xEF\xBC\x8D" "7.00", -700, true},      // full-width hyphen-minus
      {"\xE2\x82\xAC" "5", 500, true},          // €
      {"\xC2\xA3" "3.20", 320, true},            // £
      {"EUR 12,50", 1250, true},
      {"NT$1,200", 120000, true},
      {"-US$45.00", -4500, true},
      {"\xE2\x82\xAC" "1.234,56-", -123456, true},
      // not amounts
      {"usd 5", 0, false},
      {"5--", 0, false},
      {"2000000000000", 0, false},
      {"NaN", 0, false},
      {"inf", 0, false},
      {"0x1p4", 0, false},
      {"--5", 0, false},
      {"+-5", 0, false},
      {"1e999", 0, false},
      {"1.2.3", 0, false},
      {".", 0, false},
      {"(", 0, false},
      {"1e", 0, false},
  };
  for (const auto& c : cases) {
    auto [cents, ok] = ParseAmount(c.in);
    EXPECT_EQ(ok, c.ok) << c.in;
    EXPECT_EQ(cents, c.cents) << c.in;
  }
}

TEST(ReadRows, DelimiterFollowsTheFirstLine) {
  struct {
    const char* data;
    std::vector<std::string> first;
  } cases[] = {
      {"Date;Amount;Memo\n1;2;3\n", {"Date", "Amount", "Memo"}},
      {"a,b;c,d;e\n", {"a", "b;c", "d;e"}},  // a tie goes to the comma
      {"Date\tAmount\tMemo\n", {"Date", "Amount", "Memo"}},
      {"a\tb,c\n", {"a\tb", "c"}},        // tab against comma: a tie
      {"a;b\tc\td\n", {"a", "b\tc\td"}},  // semicolons are counted before tabs
      {"a;b\nc,d,e,f\n", {"a", "b"}},     // only the first line votes
      {"x\ty\ry,z,w\r", {"x", "y"}},      // a lone CR ends the first line too
  };
  for (const auto& c : cases) {
    auto rows = ReadRows(c.data, "export.csv");
    ASSERT_TRUE(rows && !rows->empty()) << c.data;
    EXPECT_EQ((*rows)[0], c.first) << c.data;
  }
}

TEST(ReadRows, DropsTheByteOrderMarkAndReadsLatin1) {
  auto bom = ReadRows("\xEF\xBB\xBF" "Café,x\n", "a.csv");
  ASSERT_TRUE(bom);
  EXPECT_EQ((*bom)[0], (std::vector<std::string>{"Café", "x"}));

  auto latin = ReadRows("Caf\xE9", "a.csv");
  ASSERT_TRUE(latin);
  EXPECT_EQ((*latin)[0], std::vector<std::string>{"Café"});

  auto file = ReadRows(fixture("latin1.csv"), "latin1.csv");
  ASSERT_TRUE(file && file->size() == 2);
  EXPECT_EQ((*file)[1][1], "Café Central");
}

// Text is read in the encoding it is in: UTF-16 by its byte-order mark or
// its zero bytes, and what is in a double-byte encoding the page did not
// convert is refused rather than read as Latin-1 (never stored as the wrong
// characters).
TEST(ReadRows, ReadsUtf16AndRefusesDoubleByteText) {
  struct {
    const char* name;
    std::string data;
    std::vector<std::string> first;  // empty: refused with err.file_encoding
  } cases[] = {
      {"UTF-16 little-endian with its mark", std::string("\xFF\xFE" "D\0a\0t\0e\0\t\0\x3F\x6C\n\0", 16),
       {"Date", "氿"}},
      {"UTF-16 big-endian with its mark", std::string("\xFE\xFF\0D\0a\0t\0e\0,\x6C\x3F\0\n", 16), {"Date", "氿"}},
      {"UTF-16 without a mark", std::string("D\0a\0,\0b\0", 8), {"Da", "b"}},
      {"a pair of surrogates is one character", std::string("\xFF\xFE" "=\xD8\0\xDE", 6), {"\xF0\x9F\x98\x80"}},
      {"Latin-1 accents stand alone", "Date,M\xFCller GmbH,Fran\xE7ois,\xC9mile\n", {"Date", "Müller GmbH", "François", "Émile"}},
      {"GBK", "\xD5\xC5\x86\xB4,\xC0\xEE\xDA\x53\n", {}},
      {"GB18030 with four-byte characters", "\xD5\xC5\x81\x30\x81\x30,\xB2\xE2\n", {}},
  };
  for (const auto& c : cases) {
    auto rows = ReadRows(c.data, "a.csv");
    if (c.first.empty()) {
      ASSERT_FALSE(rows) << c.name;
      EXPECT_TRUE(IsEncoding(rows.error())) << c.name;
      continue;
    }
    ASSERT_TRUE(rows) << c.name << ": " << rows.error().message();
    ASSERT_FALSE(rows->empty()) << c.name;
    EXPECT_EQ((*rows)[0], c.first) << c.name;
  }
}

TEST(ReadRows, QuotesAreLenient) {
  using R = Rows;
  struct {
    const char* name;
    const char* in;
    R want;
  } cases[] = {
      {"quoted delimiter", "a,\"b,c\",d", {{"a", "b,c", "d"}}},
      {"doubled quote", "a,\"say \"\"hi\"\"\",b", {{"a", "say \"hi\"", "b"}}},
      {"quote inside an unquoted field", "a,b\"c,d", {{"a", "b\"c", "d"}}},
      {"bare quote inside a quoted field", "\"ab\"c\",d\n", {{"ab\"c", "d"}}},
      {"leading space keeps the quote as text", " \"a\",b", {{" \"a\"", "b"}}},
      {"CRLF inside quotes folds", "\"multi\r\nline\",x\r\n", {{"multi\nline", "x"}}},
      {"lone CR inside quotes stays", "\"x\ry\",z", {{"x\ry", "z"}}},
      {"empty lines skipped", "a,b\n\n\r\n\rc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"any field count", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
      {"lone CR ends a line", "a\rb\r\rc", {{"a"}, {"b"}, {"c"}}},
      {"unclosed quote runs to the end", "a,\"unclosed\nmore,x", {{"a", "unclosed\nmore,x"}}},
      {"trailing delimiter", "a,\n,", {{"a", ""}, {"", ""}}},
      {"quoted field at the end", "\"a\"", {{"a"}}},
      {"empty input", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rowsOf(c.in), c.want) << c.name;
}

TEST(ReadRows, OldMacExportReadsLineByLine) {
  auto rows = ReadRows(fixture("mac_cr.csv"), "mac_cr.csv");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[1], (std::vector<std::string>{"03/05/2024", "ACME", "-12.50"}));
}

TEST(ReadRows, RefusesFilesPastTheCellCaps) {
  // One row: 16,384 cells pass, one more does not.
  EXPECT_TRUE(ReadRows(std::string(kMaxRowCells - 1, ','), "a.csv"));
  auto wide = ReadRows(std::string(kMaxRowCells, ','), "a.csv");
  ASSERT_FALSE(wide);
  EXPECT_TRUE(IsUnreadable(wide.error()));

  // A file of commas: each row of two cells counts three, 10,000,002 in all.
  // Past the cap after more rows than one import takes, the file is too
  // long rather than unreadable: the user is told to split it.
  std::string lines;
  for (std::size_t i = 0; i <= kMaxFileCells / 3; ++i) lines += ",\n";
  auto many = ReadRows(lines, "a.csv");
  ASSERT_FALSE(many);
  EXPECT_TRUE(IsTooManyRows(many.error()));
  EXPECT_EQ(many.error().find_validation()->args(), nlohmann::ordered_json::array({100000}));

  // Past it within a few hundred wide rows: unreadable.
  std::string wide_rows;
  const std::string row = std::string(kMaxRowCells - 1, ',') + "\n";
  while (wide_rows.size() <= kMaxFileCells + row.size()) wide_rows += row;
  auto cells = ReadRows(wide_rows, "a.csv");
  ASSERT_FALSE(cells);
  EXPECT_TRUE(IsUnreadable(cells.error()));
}

// ---- bank CSV -------------------------------------------------------------------------

TEST(ParseCSV, FindsTheHeaderBelowAPreamble) {
  auto rows = ReadRows(fixture("bank_preamble.csv"), "bank_preamble.csv");
  ASSERT_TRUE(rows);
  auto st = ParseCSV(*rows, false);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Format, "csv");
  ASSERT_EQ(st->Txns.size(), 3u);  // the 0.00 interest line is skipped
  EXPECT_EQ(st->Txns[0].Date, "2024-03-04");
  EXPECT_EQ(st->Txns[0].Amt, -450);
  EXPECT_EQ(st->Txns[1].Amt, 125000);
  EXPECT_EQ(st->Txns[2].Desc, "RENT, MARCH");
  EXPECT_EQ(st->Opening, 100000);
  EXPECT_EQ(st->Closing, 134550);
}

TEST(ParseCSV, HeaderOnlyWithinTheFirstFortyRows) {
  for (int above : {39, 40}) {
    Rows rows(static_cast<size_t>(above), std::vector<std::string>{"bank preamble"});
    rows.push_back({"Date", "Amount", "Description", "Ref"});
    rows.push_back({"03/05/2024", "-12.50", "ACME", "R1"});
    auto st = ParseCSV(rows, false);
    ASSERT_TRUE(st) << above;
    ASSERT_EQ(st->Txns.size(), 1u) << above;
    EXPECT_EQ(st->Txns[0].Amt, -1250);
    // Headerless rows take the last cell as the description.
    EXPECT_EQ(st->Txns[0].Desc, above == 39 ? "ACME" : "R1") << above;
  }
}

TEST(ParseCSV, ReadsHeaderlessRows) {
  auto st = ParseCSV(rowsOf("03/05/2024,-12.50,ACME\n3/6/24,8.00\n2024-03-07,5.00,ISO\n03/08/2024,0,ZERO\nx"), false);
  ASSERT_TRUE(st);
  ASSERT_EQ(st->Txns.size(), 2u);
  EXPECT_EQ(st->Txns[0].Date, "2024-03-05");
  EXPECT_EQ(st->Txns[0].Amt, -1250);
  EXPECT_EQ(st->Txns[0].Desc, "ACME");
  EXPECT_EQ(st->Txns[1].Date, "2024-03-06");
  EXPECT_EQ(st->Txns[1].Amt, 800);
  EXPECT_EQ(st->Txns[1].Desc, "");
  EXPECT_FALSE(st->Opening || st->Closing);
}

TEST(ParseCSV, FindsColumnsBySynonymThenSubstring) {
  auto posted = ParseCSV(rowsOf("Date Posted,Description,Amount\n03/05/2024,ACME,-1.00\n"), false);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->Txns.at(0).Date, "2024-03-05");
  EXPECT_EQ(posted->Txns.at(0).Desc, "ACME");

  // The synonym list order decides, not the column order.
  auto both = ParseCSV(rowsOf("Posting Date,Transaction Date,Details,Amount\n03/06/2024,03/05/2024,X,1\n"), false);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->Txns.at(0).Date, "2024-03-05");

  // The leftmost of two equal keys.
  auto twice = ParseCSV(rowsOf("Date,Amount,Amount\n03/05/2024,1,2\n"), false);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->Txns.at(0).Amt, 100);
}

TEST(ParseCSV, DebitAndCreditColumns) {
  auto rows = ReadRows(fixture("card_debit_credit.csv"), "card_debit_credit.csv");
  ASSERT_TRUE(rows);
  auto st = ParseCSV(*rows, true);
  ASSERT_TRUE(st);
  ASSERT_EQ(st->Txns.size(), 3u);  // both cells empty: skipped
  EXPECT_EQ(st->Txns[0].Amt, -2500);
  EXPECT_EQ(st->Txns[0].Desc, "GROCERY MART GROCERY MART 0042");
  EXPECT_EQ(st->Txns[1].Amt, 50000);
  EXPECT_EQ(st->Txns[1].Desc, "ONLINE PAYMENT THANK YOU");
  EXPECT_EQ(st->Txns[2].Amt, -1200);  // debit '-12.00' is money out as well
  EXPECT_EQ(st->Txns[2].Desc, "BOOK STORE");  // memo already in the description
  // A card in debit and credit mode is never flipped and has no balances.
  EXPECT_TRUE(st->Card);
  EXPECT_FALSE(st->Flipped);
  EXPECT_FALSE(st->Opening || st->Closing);
}

TEST(ParseCSV, DebitIsMoneyOutWithOrWithoutASign) {
  struct {
    const char* debit;
    const char* credit;
    std::int64_t amt;  // 0: the row is skipped
  } cases[] = {
      {"25.00", "", -2500}, {"-25.00", "", -2500}, {"0.00", "10.00", 1000}, {"", "-10.00", 1000},
      {"5.00", "7.00", 200}, {"", "", 0}, {"abc", "1.00", 0},
  };
  for (const auto& c : cases) {
    Rows rows{{"Trans. Date", "Payee", "Debit", "Credit"}, {"03/05/2024", "X", c.debit, c.credit},
              {"03/06/2024", "Y", "1.00", ""}};
    auto st = ParseCSV(rows, false);
    ASSERT_TRUE(st);
    ASSERT_EQ(st->Txns.size(), c.amt ? 2u : 1u) << c.debit << "|" << c.credit;
    if (c.amt) {
      EXPECT_EQ(st->Txns[0].Amt, c.amt) << c.debit << "|" << c.credit;
    }
  }
}

TEST(ParseCSV, MemoJoinsTheDescriptionOnce) {
  struct {
    const char* csv;
    const char* desc;
  } cases[] = {
      {"Date,Description,Memo,Amount\n03/05/2024,ACME,ACME STORE 12,1\n", "ACME ACME STORE 12"},
      {"Date,Description,Memo,Amount\n03/05/2024,ACME STORE,ACME,1\n", "ACME STORE"},
      {"Date,Description,Memo,Amount\n03/05/2024,,NOTE,1\n", "NOTE"},
      {"Date,Memo,Amount\n03/05/2024,ONLY MEMO,1\n", "ONLY MEMO"},
  };
  for (const auto& c : cases) {
    auto st = ParseCSV(rowsOf(c.csv), false);
    ASSERT_TRUE(st) << c.csv;
    EXPECT_EQ(st->Txns.at(0).Desc, c.desc) << c.csv;
  }
}

TEST(ParseCSV, CardSignsFollowThePaymentLines) {
  struct Line {
    const char* desc;
    const char* amt;
  };
  struct {
    const char* name;
    bool card;
    std::vector<Line> lines;
    bool flipped;
  } cases[] = {
      {"purchases positive, payment negative", true,
       {{"A", "10"}, {"B", "20"}, {"C", "30"}, {"D", "40"}, {"PAYMENT - THANK YOU", "-100"}}, true},
      {"no payment line, exactly half positive", true, {{"A", "10"}, {"B", "20"}, {"C", "-5"}, {"D", "-5"}}, false},
      {"no payment line, most positive", true, {{"A", "10"}, {"B", "20"}, {"C", "30"}, {"D", "-5"}}, true},
      {"payment already positive", true, {{"A", "-10"}, {"AUTOPAY", "50"}}, false},
      {"还款 shown negative", true, {{"A", "10"}, {"信用卡还款", "-50"}}, true},
      {"not a card", false, {{"A", "10"}, {"B", "20"}, {"PAYMENT", "-100"}}, false},
  };
  for (const auto& c : cases) {
    Rows rows{{"Date", "Description", "Amount"}};
    for (const auto& l : c.lines) rows.push_back({"03/05/2024", l.desc, l.amt});
    auto st = ParseCSV(rows, c.card);
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(st->Flipped, c.flipped) << c.name;
    auto [first, ok] = ParseAmount(c.lines[0].amt);
    EXPECT_EQ(st->Txns[0].Amt, c.flipped ? -first : first) << c.name;
  }
}

TEST(ParseCSV, BalancesAgreeOldestOrNewestFirst) {
  struct Row {
    std::string what, csv;
    std::int64_t opening, closing;
  };
  const std::vector<Row> rows = {
      {"oldest first", "Date,Amount,Balance\n03/05/2024,-100.00,900.00\n03/06/2024,100.00,\"1,000.00\"\n", 100000,
       100000},
      {"newest first", "Date,Amount,Balance\n03/06/2024,100.00,\"1,000.00\"\n03/05/2024,-100.00,900.00\n", 100000,
       100000},
      // One day: the running balances tell the order.
      {"one day, newest first", "Date,Amount,Balance\n06/30/2026,-20.00,70.00\n06/30/2026,-10.00,90.00\n", 10000, 7000},
      {"one day, oldest first", "Date,Amount,Balance\n06/30/2026,-10.00,90.00\n06/30/2026,-20.00,70.00\n", 10000, 7000},
      {"one day, one balance", "Date,Amount,Balance\n06/30/2026,-10.00,90.00\n06/30/2026,-20.00,\n", 10000, 9000},
  };
  for (const auto& row : rows) {
    auto st = ParseCSV(rowsOf(row.csv), false);
    ASSERT_TRUE(st) << row.what;
    EXPECT_EQ(st->Opening, row.opening) << row.what;
    EXPECT_EQ(st->Closing, row.closing) << row.what;
    auto card = ParseCSV(rowsOf(row.csv), true);
    ASSERT_TRUE(card) << row.what;
    EXPECT_FALSE(card->Opening || card->Closing) << row.what;
  }
}

TEST(ParseCSV, NamesTheRowsItCannotRead) {
  struct Row {
    std::string what, csv;
    size_t found;
    std::vector<size_t> skipped;
  };
  const std::vector<Row> rows = {
      {"a bad date and a bad amount",
       "Date,Description,Amount\n06/01/2026,A,-1.00\n13/45/2026,B,-2.00\n06/03/2026,C,abc\n06/04/2026,D,4.00\n", 2,
       {3, 4}},
      {"a zero amount and an empty row are no loss", "Date,Description,Amount\n06/01/2026,A,0.00\n,,\n06/02/2026,B,1\n",
       1, {}},
      {"below a preamble, numbered as the file's rows",
       "Bank of X\nDate,Description,Debit,Credit\n06/01/2026,A,1.00,\n06/02/2026,B,x,\n", 1, {4}},
      {"without a header, a row that starts like a date",
       "06/01/2026,-1.00,A\n13/45/2026,-2.00,B\nnot a row\n06/03/2026,abc,C\n", 1, {2, 4}},
  };
  for (const auto& row : rows) {
    auto st = ParseCSV(rowsOf(row.csv), false);
    ASSERT_TRUE(st) << row.what;
    EXPECT_EQ(st->Txns.size(), row.found) << row.what;
    EXPECT_EQ(st->Skipped, row.skipped) << row.what;
  }
}

TEST(ParseCSV, DecimalCommasOfASemicolonExport) {
  auto rows = ReadRows(fixture("eu_semicolon.csv"), "eu_semicolon.csv");
  ASSERT_TRUE(rows);
  auto st = ParseCSV(*rows, false);
  ASSERT_TRUE(st);
  ASSERT_EQ(st->Txns.size(), 2u);
  EXPECT_EQ(st->Txns[0].Amt, -1234);
  EXPECT_EQ(st->Txns[1].Amt, 123456);
  EXPECT_EQ(st->Opening, 200000);
  EXPECT_EQ(st->Closing, 322222);
}

TEST(ParseCSV, RefusesWhatHoldsNoTransaction) {
  for (const char* csv : {"", "Date,Description,Credit Card\n03/05/2024,x,1\n",  // no amount or debit column
                          "Posted,Description,Amount\nyesterday,x,1\n",          // no date reads
                          "Date,Amount\n03/05/2024,0.00\n03/06/2024,abc\n", "hello,world\n"}) {
    auto st = ParseCSV(rowsOf(csv), false);
    ASSERT_FALSE(st) << csv;
    EXPECT_TRUE(IsUnreadable(st.error())) << csv;
  }
}

// ---- OFX --------------------------------------------------------------------------------

TEST(OfxTag, ReadsSgmlAndXmlValues) {
  struct {
    const char* text;
    const char* tag;
    const char* want;
  } cases[] = {
      {"<NAME>ACME\r\n<MEMO>x", "NAME", "ACME"},
      {"<NAME>ACME</NAME>", "NAME", "ACME"},
      {"<name>\n   ACME  \n</name>", "NAME", "ACME"},
      {"<NAME>AT&amp;T &lt;1&gt;</NAME>", "NAME", "AT&T <1>"},
      {"<NAME><![CDATA[A & B <C>]]></NAME>", "NAME", "A & B <C>"},
      {"<NAME></NAME>", "NAME", ""},
      {"<NAMES>x</NAMES>", "NAME", ""},
      {"<MEMO>x", "NAME", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ofxTag(c.text, c.tag), c.want) << c.text;
}

TEST(ParseOFX, ReadsTheSgmlForm) {
  auto st = ParseOFX(fixture("bank.ofx"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Format, "ofx");
  EXPECT_FALSE(st->Card);
  ASSERT_EQ(st->Txns.size(), 2u);  // the third has no DTPOSTED: left out
  const Txn& t = st->Txns[0];
  EXPECT_EQ(t.Amt, -1234);
  EXPECT_EQ(t.Desc, "ACME POS 1234");
  EXPECT_EQ(t.Payee, "ACME");
  EXPECT_EQ(t.Date, "2024-03-05");
  EXPECT_EQ(t.Fit, "9001");
  EXPECT_EQ(st->Txns[1].Payee, "AT&T REFUND");
  EXPECT_EQ(st->Txns[1].Amt, 150000);
  EXPECT_EQ(st->Closing, 250000);  // the ledger balance, not the available one
  EXPECT_FALSE(st->Opening);
  EXPECT_EQ(st->Start, "2024-03-01");
  EXPECT_EQ(st->End, "2024-03-31");
}

TEST(ParseOFX, ReadsTheXmlFormOfACard) {
  auto st = ParseOFX(fixture("card.qfx"));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Card);
  ASSERT_EQ(st->Txns.size(), 2u);
  EXPECT_EQ(st->Txns[0].Amt, -1234);
  EXPECT_EQ(st->Txns[0].Desc, "ACME POS 1234");
  EXPECT_EQ(st->Txns[0].Date, "2024-03-05");
  EXPECT_EQ(st->Txns[0].Fit, "9001");
  EXPECT_EQ(st->Txns[1].Payee, "PAYMENT <THANK YOU>");  // CDATA
  EXPECT_EQ(st->Txns[1].Amt, 20000);
  EXPECT_EQ(st->Closing, 123456);  // owed on the card: positive
  EXPECT_EQ(st->Start, "2024-03-01");
}

TEST(ParseOFX, PiecesWithoutAReadableAmountOrDate) {
  auto st = ParseOFX(
      "<OFX><STMTTRN><TRNAMT>abc<DTPOSTED>20240305<NAME>BAD</STMTTRN><STMTTRN><DTPOSTED>20240305<NAME>NONE</STMTTRN>"
      "<STMTTRN><TRNAMT>5<NAME>UNDATED</STMTTRN><STMTTRN><TRNAMT>5<DTPOSTED>2024<NAME>SHORT</STMTTRN>"
      "<STMTTRN><TRNAMT>5<DTPOSTED>20241305<NAME>MONTH 13</STMTTRN>"
      "<STMTTRN><TRNAMT>0.00<DTPOSTED>20240305<NAME>ZERO</STMTTRN>"
      "<STMTTRN><TRNAMT>-1<DTPOSTED>20240306120000[-5:EST]<NAME>LAST</BANKTRANLIST>"
      "<NAME>AFTER</OFX>");
  ASSERT_TRUE(st);
  ASSERT_EQ(st->Txns.size(), 2u);
  EXPECT_EQ(st->Txns[0].Payee, "ZERO");  // an amount of 0 is still a transaction
  EXPECT_EQ(st->Txns[1].Payee, "LAST");  // cut at the end of the list
  EXPECT_EQ(st->Txns[1].Date, "2024-03-06");
  for (const char* bad : {"", "<OFX></OFX>", "<STMTTRN><TRNAMT>x<DTPOSTED>20240305</STMTTRN>",
                          "<STMTTRN><TRNAMT>1</STMTTRN><STMTTRN><TRNAMT>2<DTPOSTED>n/a</STMTTRN>"}) {
    auto r = ParseOFX(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(IsUnreadable(r.error()));
  }
}

TEST(ParseOFX, ClosingBalanceIsTheFirstReadableAfterTheLedgerBalance) {
  struct {
    const char* tail;
    std::optional<std::int64_t> closing;
  } cases[] = {
      {"<BALAMT>1.00<LEDGERBAL><BALAMT>2500.00", 250000},
      {"<ledgerbal>\n<balamt>\n 7,5</balamt>", 750},
      {"<LEDGERBAL><BALAMT>n/a<BALAMT>3.00", 300},
      {"<LEDGERBAL><DTASOF>20240331", std::nullopt},
      {"<BALAMT>5.00", std::nullopt},
  };
  for (const auto& c : cases) {
    auto st = ParseOFX(std::string("<STMTTRN><TRNAMT>1<DTPOSTED>20240305</STMTTRN>") + c.tail);
    ASSERT_TRUE(st) << c.tail;
    EXPECT_EQ(st->Closing, c.closing) << c.tail;
  }
}
