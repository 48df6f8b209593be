#include <zip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/modules/bank/parse.h"
#include "internal/modules/bank/test_fixture.h"
#include "internal/modules/bank/test_workbook.h"

using namespace qv::modules::bank;
using qv::modules::bank::testing::fixture;
using qv::modules::bank::testing::makeZip;
using qv::modules::bank::testing::xlsx;

namespace {

// Rewrites the uncompressed size that the local and central headers of the
// archive's only member declare.
void declareSize(std::string& zip, std::uint32_t size) {
  auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  put(zip.find("PK\x03\x04") + 22);
  put(zip.find("PK\x01\x02") + 24);
}

// Peak resident memory in KiB since the last reset (Linux).
long peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

}  // namespace

TEST(ColIndex, ReadsCapitalLettersBeforeDigits) {
  struct {
    const char* ref;
    int want;
  } cases[] = {
      {"A1", 0},  {"Z3", 25}, {"AA7", 26}, {"GS9", 200}, {"GT1", -1}, {"c2", -1},  {"A", -1},
      {"12", -1}, {"", -1},   {"A1B", -1}, {"$A$1", -1}, {"ZZZZZZZZZZZZZZZZZZZZZZZZ1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(colIndex(c.ref), c.want) << c.ref;
}

TEST(ReadXLSX, ReadsCellsByReference) {
  const std::string shared =
      R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<si><t>Date</t></si>)"
      R"(<si><r><rPr><b/></rPr><t>Rich</t></r><r><t xml:space="preserve"> text</t></r></si>)"
      R"(<si><t>Plain</t><rPh sb="0" eb="1"><t>ignored</t></rPh></si>)"
      R"(<si><t xml:space="preserve"> </t></si></sst>)";
  const std::string sheet =
      R"(<?xml version="1.0"?><x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
      R"(<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c><x:c r="C1" t="s"><x:v>1</x:v></x:c></x:row>)"
      R"(<x:row r="2"><x:c r="c2"><x:v>lower</x:v></x:c><x:c r="GT2"><x:v>far</x:v></x:c><x:c r="B2"><x:v>-12.5</x:v></x:c></x:row>)"
      R"(<x:row r="3"><x:c r="A3" t="s"><x:v>-1</x:v></x:c><x:c r="B3" t="s"><x:v>9</x:v></x:c>)"
      R"(<x:c r="C3" t="inlineStr"><x:is><x:t>inline</x:t></x:is></x:c>)"
      R"(<x:c r="D3" t="inlineStr"><x:is><x:r><x:t>in</x:t></x:r><x:r><x:t>run</x:t></x:r></x:is></x:c>)"
      R"(<x:c r="E3" t="s"><x:v>2</x:v></x:c><x:c r="F3" t="s"><x:v>3</x:v></x:c><x:c r="G3"><x:f>1+1</x:f><x:v>2</x:v></x:c></x:row>)"
      R"(<x:row r="9"/>)"
      R"(<x:row><x:c r="B5"><x:v>first</x:v></x:c><x:c r="B5"><x:v>second</x:v></x:c><x:c><x:v>noref</x:v></x:c></x:row>)"
      R"(<x:row><x:c r="GS1"><x:v>edge</x:v></x:c></x:row>)"
      R"(</x:sheetData></x:worksheet>)";
  std::vector<std::size_t> lines;
  auto rows = readXLSX(xlsx(sheet, shared), &lines);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 6u);
  // The sheet's row numbers, as a spreadsheet shows them; a row without one
  // is the next.
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 2, 3, 9, 10, 11}));
  using V = std::vector<std::string>;
  EXPECT_EQ((*rows)[0], (V{"Date", "", "Rich text"}));
  EXPECT_EQ((*rows)[1], (V{"", "-12.5"}));  // 'c2' and 'GT2' dropped
  EXPECT_EQ((*rows)[2], (V{"-1", "9", "inline", "inrun", "Plain", " ", "2"}));
  EXPECT_EQ((*rows)[3], V{});  // rows 4-8 are not in the sheet; an empty row stays
  EXPECT_EQ((*rows)[4], (V{"", "second"}));
  ASSERT_EQ((*rows)[5].size(), 201u);
  EXPECT_EQ((*rows)[5][200], "edge");
}

TEST(ReadXLSX, WithoutSharedStringsKeepsTheIndices) {
  auto rows = readXLSX(xlsx(R"(<worksheet><sheetData><row><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>)"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at(0), std::vector<std::string>{"0"});
}

TEST(ReadXLSX, RefusesWhatIsNotAWorkbook) {
  const std::string good = R"(<worksheet><sheetData/></worksheet>)";
  struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"not an archive", "Date,Amount\n"},
      {"no first sheet", makeZip({{"xl/worksheets/sheet2.xml", good}})},
      {"sheet is not XML", xlsx("<worksheet><sheetData>")},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    auto rows = ReadRows(c.data, "book.xlsx");
    ASSERT_FALSE(rows) << c.name;
    EXPECT_TRUE(IsUnreadable(rows.error())) << c.name;
  }
}

// The sheet's XML is read as a conforming parser reads it, without building
// a tree of it: entities, CDATA, comments, declarations and line ends; and
// anything malformed, also after the top-level element, is unreadable.
TEST(ReadXLSX, ReadsTheXmlAsAParserDoes) {
  auto one = [](const std::string& cells) {
    return "<worksheet><sheetData><row>" + cells + "</row></sheetData></worksheet>";
  };
  auto nest = [](int levels) {
    std::string o;
    for (int i = 0; i < levels; ++i) o += "<a>";
    for (int i = 0; i < levels; ++i) o += "</a>";
    return o;
  };
  auto utf16le = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  struct {
    const char* name;
    std::string sheet;
    std::optional<std::vector<std::string>> row;  // the first row; nullopt: unreadable
  } cases[] = {
      {"entities", one(R"(<c r="A1"><v>a&amp;b &lt;&gt;&quot;&apos; &#233;&#x4E2D; &bogus; &#xZZ;</v></c>)"),
       std::vector<std::string>{"a&b <>\"' \u00e9\u4e2d &bogus; &#xZZ;"}},
      {"CDATA and comments", one(R"(<c r="A1"><v>1<!-- not text -->2<![CDATA[<3>&amp;]]></v></c>)"),
       std::vector<std::string>{"12<3>&amp;"}},
      {"declarations", "<?xml version=\"1.0\"?>\n<!DOCTYPE worksheet [<!ENTITY e \"x\">]>\n<?pi here?>" +
                           one(R"(<c r='A1'><v>1</v></c>)"),
       std::vector<std::string>{"1"}},
      {"line ends", one("<c r=\"A1\"><v>a\r\nb\rc</v></c>"), std::vector<std::string>{"a\nb\nc"}},
      {"white space alone", one(R"(<c r="A1"><v> </v></c><c r="B1"><v> <x/> </v></c>)"),
       std::vector<std::string>{" ", ""}},
      {"empty and self-closed", one(R"(<c r="A1"/><c r="B1"><v/></c><c r="C1" ><v >3</v ></c>)"),
       std::vector<std::string>{"", "", "3"}},
      {"first v only, f ignored", one(R"(<c r="A1"><f>1+1</f><v>2</v><v>3</v></c>)"), std::vector<std::string>{"2"}},
      {"attributes by their written name", one(R"(<c x:r="A1"><v>1</v></c><c r="B1" x:t="s"><v>0</v></c>)"),
       std::vector<std::string>{"", "0"}},
      {"UTF-16", utf16le(one(R"(<c r="A1"><v>utf16</v></c>)")), std::vector<std::string>{"utf16"}},
      {"byte-order mark", "\xEF\xBB\xBF" + one(R"(<c r="A1"><v>1</v></c>)"), std::vector<std::string>{"1"}},
      {"closed out of turn", "<worksheet><sheetData><row></sheetData></row></worksheet>", std::nullopt},
      {"unfinished tag", one(R"(<c r="A1"><v>1</v></c)"), std::nullopt},
      {"unquoted attribute", one(R"(<c r=A1><v>1</v></c>)"), std::nullopt},
      {"bad name", one(R"(<c r="A1"><&v>1</&v></c>)"), std::nullopt},
      {"garbage after the end", one(R"(<c r="A1"><v>1</v></c>)") + "<open>", std::nullopt},
      {"a stray end tag after the end", one(R"(<c r="A1"><v>1</v></c>)") + "</worksheet>", std::nullopt},
      {"a NUL byte", one(std::string("<c r=\"A1\"><v>1\0</v></c>", 23)), std::nullopt},
      {"unclosed CDATA", one(R"(<c r="A1"><v><![CDATA[1</v></c>)"), std::nullopt},
      {"unclosed comment", one(R"(<c r="A1"><v><!-- 1</v></c>)"), std::nullopt},
      {"nested a little", one(R"(<c r="A1"><v>1)" + nest(20) + "</v></c>"), std::vector<std::string>{"1"}},
      {"nested past any workbook", one(R"(<c r="A1"><v>1)" + nest(300) + "</v></c>"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto rows = readXLSX(xlsx(c.sheet));
    if (!c.row) {
      ASSERT_FALSE(rows) << c.name;
      EXPECT_TRUE(IsUnreadable(rows.error())) << c.name;
      continue;
    }
    ASSERT_TRUE(rows) << c.name;
    ASSERT_FALSE(rows->empty()) << c.name;
    EXPECT_EQ(rows->front(), *c.row) << c.name;
  }
  // A shared-string table that does not read is an empty table.
  auto rows = readXLSX(xlsx(one(R"(<c r="A1" t="s"><v>0</v></c>)"), "<sst><si><t>x</t></si>"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front(), std::vector<std::string>{"0"});
}

// The text of all cells is bounded as the rows hold it: a shared string
// counts at each cell that refers to it.
TEST(ReadXLSX, CellTextIsBoundedInTotal) {
  const std::string shared = "<sst><si><t>" + std::string(kMaxCellText / 5, 'x') + "</t></si></sst>";
  auto sheet = [](int cells) {
    std::string s = "<worksheet><sheetData>";
    for (int r = 1; r <= cells; ++r) s += "<row><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
    return s + "</sheetData></worksheet>";
  };
  auto at_bound = readXLSX(xlsx(sheet(5), shared));
  ASSERT_TRUE(at_bound);
  EXPECT_EQ(at_bound->size(), 5u);
  auto past = readXLSX(xlsx(sheet(6), shared));
  ASSERT_FALSE(past);
  EXPECT_TRUE(IsUnreadable(past.error()));
}

TEST(ReadXLSX, FirstMemberOfADuplicatedNameIsRead) {
  std::string zip = makeZip({{"xl/worksheets/sheet1.xml", R"(<worksheet><sheetData><row><c r="A1"><v>one</v></c></row></sheetData></worksheet>)"},
                             {"xl/worksheets/sheetX.xml", R"(<worksheet><sheetData><row><c r="A1"><v>two</v></c></row></sheetData></worksheet>)"}});
  for (size_t at = zip.find("sheetX.xml"); at != std::string::npos; at = zip.find("sheetX.xml", at)) zip[at + 5] = '1';
  auto rows = readXLSX(zip);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at(0), std::vector<std::string>{"one"});
}

TEST(ReadRows, ZipBytesAreAWorkbookWhateverTheName) {
  auto rows = ReadRows(fixture("statement.xlsx"), "export.csv");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0], (std::vector<std::string>{"Date", "Description", "Amount", "Balance"}));
  EXPECT_EQ((*rows)[1][1], "COFFEE HOUSE");
  EXPECT_EQ((*rows)[2][1], "PAYROLL");  // phonetic runs are not text
  auto st = ParseFile(fixture("statement.xlsx"), "statement.xlsx", false);
  ASSERT_TRUE(st);
  ASSERT_EQ(st->Txns.size(), 3u);
  EXPECT_EQ(st->Txns[0].Date, "2024-03-05");  // a serial day
  EXPECT_EQ(st->Txns[2].Desc, "RENT MARCH");
  EXPECT_EQ(st->Txns[2].Amt, -90000);
}

TEST(ZipMember, NeverInflatesPastWhatIsDeclaredOrAllowed) {
  const std::string data(3000, 'x');
  std::string truthful = makeZip({{"m", data}});
  EXPECT_EQ(zipMember(truthful, "m", 3000).value(), data);
  EXPECT_FALSE(zipMember(truthful, "m", 2999));  // declared above the limit
  EXPECT_FALSE(zipMember(truthful, "other", 3000));

  std::string lying = truthful;
  declareSize(lying, 1000);
  EXPECT_FALSE(zipMember(lying, "m", 3000));  // holds more than it declares
}

TEST(ReadXLSX, RefusesAMemberBeyondFiftyMiB) {
  std::string truthful, lying;
  {
    std::string zeros(60u << 20, '\0');
    truthful = xlsx(zeros);
  }
  lying = truthful;
  declareSize(lying, 1024);
  for (const std::string* zip : {&truthful, &lying}) {
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak from here
    long before = peakKiB();
    auto rows = readXLSX(*zip);
    ASSERT_FALSE(rows);
    EXPECT_TRUE(IsUnreadable(rows.error()));
    EXPECT_LT(peakKiB() - before, 50L << 10) << "inflated past the limit";
  }
}

// ---- choosing the reader -----------------------------------------------------------------

TEST(ParseFile, ChoosesTheReader) {
  const std::string ofx = fixture("bank.ofx");
  const std::string csvText = "Date,Description,Amount\n03/05/2024,ACME,-1.00\n";
  struct {
    const char* name;
    std::string data;
    std::string filename;
    const char* format;  // nullptr: the reader fails
  } cases[] = {
      {"OFX by its name whatever it holds", csvText, "bank.QFX", nullptr},
      {"OFX header in a text file", ofx, "bank.txt", "ofx"},
      {"XML OFX in a text file", "  <?xml version=\"1.0\"?>\n<OFX><STMTTRN><TRNAMT>1<DTPOSTED>20240305</STMTTRN></OFX>", "x.txt", "ofx"},
      {"XML without an OFX element", "<?xml version=\"1.0\"?>\n" + csvText, "x.csv", "csv"},
      {"OFX header without an OFX element", "OFXHEADER:100\n" + csvText, "x.csv", "csv"},
      {"OFX header past the first 400 bytes", std::string(400, ' ') + "OFXHEADER:100\n<OFX>\n" + csvText, "x.csv",
       "csv"},
      {"bank CSV", fixture("bank_preamble.csv"), "bank.csv", "csv"},
      {"workbook", fixture("statement.xlsx"), "s.xlsx", "csv"},
      {"WeChat Pay", fixture("wechat.csv"), "wechat.csv", "wechat"},
      {"Alipay", fixture("alipay.csv"), "alipay.csv", "alipay"},
      {"Square", fixture("square.csv"), "square.csv", "square"},
      {"PayPal", fixture("paypal.csv"), "paypal.csv", "paypal"},
      {"Square under a title line", "Transactions report\n" + fixture("square.csv"), "square.csv", nullptr},
  };
  for (const auto& c : cases) {
    auto st = ParseFile(c.data, c.filename, false);
    if (c.format == nullptr) {
      ASSERT_FALSE(st) << c.name;
      EXPECT_TRUE(IsUnreadable(st.error())) << c.name;
    } else {
      ASSERT_TRUE(st) << c.name;
      EXPECT_EQ(st->Format, c.format) << c.name;
    }
  }
}

// Statements of other countries and programs read as the file says: one
// small file per layout, and what each of its lines must become.
TEST(ParseFile, ReadsEachLayoutAsTheFileSays) {
  auto utf16 = [](std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char ch : ascii) out += std::string{ch, '\0'};
    return out;
  };
  const std::string ambiguous = "Date,Description,Amount\n05/03/2025,Coffee,-4.50\n01/12/2025,Rent,-1500.00\n";
  struct Line {
    std::string date;
    std::int64_t amt;
    std::string desc, payee;
  };
  struct Case {
    std::string name, data, filename;
    DateReading dates;
    std::string format;  // "" when the file is refused
    std::vector<Line> lines;
    std::string order = "", by = "";
    std::optional<std::int64_t> opening = std::nullopt, closing = std::nullopt;
    std::string currency = "";
    std::string refusal = "";
  };
  const std::vector<Case> cases = {
      {"day-first Canadian chequing: a day above 13 proves the order in a US book too", fixture("ca_dayfirst.csv"),
       "chequing.csv", {}, "csv",
       {{"2025-03-05", -450, "COFFEE HOUSE", ""}, {"2025-03-13", 200000, "PAYROLL DEPOSIT", ""},
        {"2025-12-01", -150000, "RENT DECEMBER", ""}},
       "dmy", "file", 100000, 149550},
      {"the same file saved as UTF-16", utf16(fixture("ca_dayfirst.csv")), "chequing.txt", {}, "csv",
       {{"2025-03-05", -450, "COFFEE HOUSE", ""}, {"2025-03-13", 200000, "PAYROLL DEPOSIT", ""},
        {"2025-12-01", -150000, "RENT DECEMBER", ""}},
       "dmy", "file", 100000, 149550},
      {"nothing proves the order: the book's country reads day first", ambiguous, "a.csv", {"", true}, "csv",
       {{"2025-03-05", -450, "Coffee", ""}, {"2025-12-01", -150000, "Rent", ""}}, "dmy", "default"},
      {"nothing proves the order: a US book reads month first", ambiguous, "a.csv", {"", false}, "csv",
       {{"2025-05-03", -450, "Coffee", ""}, {"2025-01-12", -150000, "Rent", ""}}, "mdy", "default"},
      {"the user's pick", ambiguous, "a.csv", {"mdy", true}, "csv",
       {{"2025-05-03", -450, "Coffee", ""}, {"2025-01-12", -150000, "Rent", ""}}, "mdy", "choice"},
      {"RBC: the amount under CAD$, two descriptions, month first proven in a Canadian book", fixture("rbc.csv"),
       "rbc.csv", {"", true}, "csv",
       {{"2025-03-05", 200000, "Payroll Deposit ACME DESIGN", ""},
        {"2025-03-13", -450, "Interac purchase COFFEE HOUSE", ""},
        {"2025-03-14", -25000, "Cheque", ""}},
       "mdy", "file", std::nullopt, std::nullopt, "CAD"},
      {"French Canadian: semicolons, a space between thousands, a decimal comma", fixture("fr_ca.csv"), "releve.csv",
       {"", true}, "csv",
       {{"2025-03-05", -225999, "Loyer mars", ""}, {"2025-03-15", 310000, "Dépôt salaire", ""}}, "", "", 400000,
       484001},
      {"mainland bank: Chinese titles, money in and out apart, 年月日 dates", fixture("cn_bank.csv"), "icbc.csv",
       {"", true}, "csv",
       {{"2025-03-05", 50000, "支付宝提现", "支付宝（中国）网络技术有限公司"},
        {"2025-03-06", -120000, "货款 三月货款", "张喆"},
        {"2025-03-07", 800000, "代发工资", "某某公司"}},
       "", "", 1000000, 1730000},
      {"Taiwanese bank: Traditional titles, dates of the Republic era", fixture("tw_bank.csv"), "tw.csv", {"", true},
       "csv", {{"2025-03-05", 4500000, "薪資轉入", ""}, {"2025-03-07", -1200000, "信用卡費 三月", ""}}, "", "",
       10000000, 13300000},
      {"Alipay: a withdrawal to the bank is a line of the wallet", fixture("alipay_withdrawal.csv"), "alipay.csv", {},
       "alipay",
       {{"2025-03-03", 80000, "转账红包 · 货款", "李赟"}, {"2025-03-04", -50000, "转账红包 · 提现-实时提现", "中国工商银行"}}},
      {"an Alipay export in GBK (张喆, 李赟 are outside GB2312) is refused, never read as Latin-1",
       fixture("alipay_gbk.csv"), "alipay.csv", {}, "", {}, "", "", std::nullopt, std::nullopt, "",
       "err.file_encoding"},
  };
  for (const auto& c : cases) {
    auto st = ParseFile(c.data, c.filename, false, c.dates);
    if (c.format.empty()) {
      ASSERT_FALSE(st) << c.name;
      const auto* v = st.error().find_validation();
      EXPECT_EQ(v ? v->key() : st.error().message(), c.refusal) << c.name;
      continue;
    }
    ASSERT_TRUE(st) << c.name << ": " << st.error().message();
    EXPECT_EQ(st->Format, c.format) << c.name;
    ASSERT_EQ(st->Txns.size(), c.lines.size()) << c.name;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(st->Txns[i].Date, c.lines[i].date) << c.name << " line " << i;
      EXPECT_EQ(st->Txns[i].Amt, c.lines[i].amt) << c.name << " line " << i;
      EXPECT_EQ(st->Txns[i].Desc, c.lines[i].desc) << c.name << " line " << i;
      EXPECT_EQ(st->Txns[i].Payee, c.lines[i].payee) << c.name << " line " << i;
    }
    EXPECT_EQ(st->DateOrder, c.order) << c.name;
    EXPECT_EQ(st->DateOrderBy, c.by) << c.name;
    EXPECT_EQ(st->Opening, c.opening) << c.name;
    EXPECT_EQ(st->Closing, c.closing) << c.name;
    EXPECT_EQ(st->Currency, c.currency) << c.name;
    EXPECT_TRUE(st->Skipped.empty()) << c.name << ": no row is dropped";
  }
}

TEST(ParseFile, CardAccountMarksAnOfxWithoutCardTags) {
  auto st = ParseFile(fixture("bank.ofx"), "bank.ofx", true);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Card);
  EXPECT_EQ(st->Closing, 250000);  // keeps the sign the file gave it
}

// ---- Square and PayPal --------------------------------------------------------------------

TEST(ParseSquare, SumsDaysAndDeposits) {
  auto rows = ReadRows(fixture("square.csv"), "square.csv");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(isSquare(*rows));
  auto st = ParseSquare(*rows);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Format, "square");
  EXPECT_TRUE(st->Txns.empty());
  ASSERT_TRUE(st->SquareSums);
  const auto& days = st->SquareSums->Days;
  ASSERT_EQ(days.size(), 2u);
  const SquareDay& d5 = days.at("2024-03-05");
  EXPECT_EQ(d5.Count, 2);
  EXPECT_EQ(d5.NetSales, 1500);
  EXPECT_EQ(d5.Tax, 120);
  EXPECT_EQ(d5.Tip, 200);
  EXPECT_EQ(d5.Collected, 1820);
  EXPECT_EQ(d5.Cash, 540);
  EXPECT_EQ(d5.Fees, -45);
  EXPECT_EQ(d5.NetTotal, 1775);
  EXPECT_EQ(days.at("2024-03-06").Count, 1);
  EXPECT_EQ(days.at("2024-03-06").NetSales, 1800);
  const auto& deps = st->SquareSums->Deposits;
  ASSERT_EQ(deps.size(), 1u);
  const SquareDeposit& dep = deps.at("D100");
  EXPECT_EQ(dep.Date, "2024-03-06");
  EXPECT_EQ(dep.Count, 2);
  EXPECT_EQ(dep.Amt, 1235);  // net totals less the cash, which is not paid out
}

TEST(ParseSquare, RefusesSumsPastTheRangeOfCents) {
  Rows rows{{"Date", "Gross Sales", "Net Total", "Fees"}};
  for (int i = 0; i < 100000; ++i) rows.push_back({"2024-03-05", "", "999999999999", ""});
  auto st = ParseSquare(rows);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsUnreadable(st.error()));
  EXPECT_FALSE(ParseSquare(Rows{{"Date", "Gross Sales", "Net Total", "Fees"}, {"soon", "1", "1", "0"}}));
}

TEST(ParsePayPal, ReadsCompletedDollarRows) {
  auto rows = ReadRows(fixture("paypal.csv"), "paypal.csv");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(isPayPal(*rows));
  auto st = ParsePayPal(*rows);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Format, "paypal");
  ASSERT_EQ(st->Txns.size(), 2u);  // EUR, pending and the 0/0 row are skipped
  const Txn& a = st->Txns[0];      // sorted by date
  EXPECT_EQ(a.Date, "2024-03-04");
  EXPECT_EQ(a.Amt, -1030);
  EXPECT_EQ(a.Fee, -30);
  EXPECT_EQ(a.Desc, "Express Checkout Payment Office Depot");
  EXPECT_EQ(a.Payee, "Office Depot");
  const Txn& b = st->Txns[1];
  EXPECT_EQ(b.Amt, 9680);
  EXPECT_EQ(b.Fee, -320);
  EXPECT_EQ(b.Desc, "Website Payment Jane Buyer \xC2\xB7 Blue Mug");
  EXPECT_EQ(b.Fit, "1AB23456CD7890123");
  EXPECT_EQ(st->Closing, 10000);  // the last balance in file order, though dated earlier
}

TEST(ParsePayPal, RecognisedByItsFirstRow) {
  struct {
    Rows rows;
    bool paypal;
  } cases[] = {
      {{{"Date", "Gross", "Fee", "Net", "Status"}}, true},
      {{{"Date", "Gross", "Fee", "Net", "Transaction ID"}}, true},
      {{{"Date", "Gross", "Fee", "Net"}}, false},
      {{{"PayPal activity"}, {"Date", "Gross", "Fee", "Net", "Status"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPayPal(c.rows), c.paypal);
  EXPECT_FALSE(ParsePayPal(Rows{{"Date", "Gross", "Fee", "Net", "Status"}, {"03/05/2024", "1", "0", "0", "Pending"}}));
}
