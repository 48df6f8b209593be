#include "internal/pdf/flow.h"

#include <cmath>

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/pdf/test_images.h"
#include "internal/pdf/test_pdf.h"

namespace qv::pdf {
namespace {

using testing::render;
using testing::save;
using testing::tool;

// One text object of a content stream: where it starts (y from the top of
// the page, as the flow counts) and what it says.
struct Drawn {
  double x = 0, y = 0;
  std::string text;
};

// The text objects of a page with no CJK font: literal strings unescaped,
// hexadecimal ones read as UTF-16. A run that starts where the previous
// one ended on the same baseline (one drawn text in several fonts) is
// joined to it.
std::vector<Drawn> drawn(const Page& page) {
  std::vector<Drawn> out;
  double endX = -1, lastY = -1;
  for (const std::string& line : base::text::split(page.buf, '\n')) {
    std::size_t tm = line.find(" Tm ");
    if (!line.starts_with("BT ") || tm == std::string::npos) continue;
    std::size_t sp = line.rfind(' ', tm - 1), sp2 = line.rfind(' ', sp - 1);
    double x = std::stod(line.substr(sp2 + 1, sp - sp2 - 1)), y = page.H - std::stod(line.substr(sp + 1, tm - sp - 1));
    std::size_t tf = line.find(" Tf ");
    double size = std::stod(line.substr(line.rfind(' ', tf - 1) + 1));
    bool bold = line.find("/F2 ") != std::string::npos;
    std::string s = line.substr(tm + 4, line.rfind(" Tj") - tm - 4), text;
    if (s.starts_with("(")) {
      for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        text.push_back(s[i]);
      }
    } else {
      for (std::size_t i = 1; i + 4 < s.size(); i += 4)
        base::text::append_rune(text, static_cast<char32_t>(std::stoul(s.substr(i, 4), nullptr, 16)));
    }
    if (!out.empty() && std::abs(y - lastY) < 1e-6 && std::abs(x - endX) < 0.011) out.back().text += text;
    else out.push_back({x, y, text});
    lastY = y;
    endX = x + Width(text, bold, size, nullptr);
  }
  return out;
}

std::size_t count(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The audit package's settings: Top 72, Bottom 732, a callback returning
// `start` that counts its calls.
struct Fixture {
  Doc doc = New("t", nullptr);
  Flow flow = NewFlow(doc);
  int calls = 0;
  explicit Fixture(double start = 72) {
    flow.Top = 72;
    flow.Bottom = 732;
    flow.OnPage = [this, start](Page& p) {
      ++calls;
      EXPECT_EQ(&p, doc.Pages.back().get()) << "the callback gets the new page";
      return start;
    };
  }
};

const std::vector<Column> kDetail = {
    {"Date", 1.2, false, false}, {"Payee", 3, false, true}, {"Account", 2, false, false}, {"Amount", 1.3, true, false}};

TEST(Flow, StartsWithoutAPageAndItsColumnAt54) {
  Doc doc = New("t", nullptr);
  Flow f = NewFlow(doc);
  EXPECT_EQ(f.Doc, &doc);
  EXPECT_EQ(f.Page, nullptr);
  EXPECT_EQ(f.Y, 0);
  EXPECT_EQ(f.Left, 54);
  EXPECT_EQ(f.Right, 558);
  EXPECT_EQ(f.Width(), 504);
  EXPECT_FALSE(f.OnPage);
  EXPECT_TRUE(doc.Pages.empty());
  f.Space(10);
  EXPECT_EQ(f.Y, 10);
  EXPECT_TRUE(doc.Pages.empty()) << "Space never makes a page";
}

TEST(Flow, EmptyTableDrawsOnlyItsHeaderBand) {
  Fixture fx;
  fx.flow.Table(kDetail, {}, nullptr, 9);
  ASSERT_EQ(fx.doc.Pages.size(), 1u) << "the table made its page";
  EXPECT_EQ(fx.calls, 1);
  EXPECT_NEAR(fx.flow.Y, 93.7, 1e-9);  // 72 + 11.7 + 4 + 6
  const Page& page = *fx.doc.Pages[0];
  EXPECT_TRUE(page.buf.starts_with("0.880 g 54.00 704.30 504.00 15.70 re f\n")) << page.buf;
  EXPECT_EQ(count(page.buf, " re f"), 1u);
  EXPECT_EQ(count(page.buf, " l S"), 0u) << "no row, no rule";
  auto texts = drawn(page);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_NEAR(texts[0].x, 57, 1e-9);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_NEAR(texts[j].y, 83.7, 0.006);
    EXPECT_EQ(texts[j].text, kDetail[j].Title);
  }
  EXPECT_NEAR(texts[3].x + Width("Amount", true, 9, nullptr), 555, 0.011) << "right-aligned";
  EXPECT_NE(page.buf.find("/F2 9.00 Tf"), std::string::npos) << "header text is bold";
  EXPECT_EQ(page.buf.find("/F1 "), std::string::npos);
}

TEST(Flow, LongTableRepeatsItsHeaderOnEveryPage) {
  Fixture fx;
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 120; ++i)
    rows.push_back({"2024-03-" + std::to_string(10 + i % 20), "Payee" + std::to_string(i), "Office supplies",
                    std::to_string(i) + ".00"});
  fx.flow.Table(kDetail, rows, [](int i) { return i % 10 == 9; }, 9);

  // 644.3 points under the header hold 43 rows of 14.7.
  ASSERT_EQ(fx.doc.Pages.size(), 3u);
  EXPECT_EQ(fx.calls, 3);
  EXPECT_NEAR(fx.flow.Y, 72 + 15.7 + 34 * 14.7 + 6, 1e-9);
  std::size_t bands = 0, boldBands = 0, rules = 0;
  for (const auto& p : fx.doc.Pages) {
    bands += count(p->buf, "0.880 g");
    boldBands += count(p->buf, "0.950 g");
    rules += count(p->buf, "0.800 G 0.30 w");
  }
  EXPECT_EQ(bands, 3u);
  EXPECT_EQ(boldBands, 12u);
  EXPECT_EQ(rules, 120u);

  base::TempDir dir;
  std::string path = save(dir, "table.pdf", fx.doc.Bytes());
  int next = 0;
  for (int page = 1; page <= 3; ++page) {
    TOOL_OR_SKIP(text, "pdftotext", {"-f", std::to_string(page), "-l", std::to_string(page), "-layout", path, "-"});
    std::vector<std::string> lines;
    for (const std::string& l : base::text::split(text->out, '\n'))
      if (!testing::words(l).empty()) lines.push_back(testing::words(l));
    ASSERT_FALSE(lines.empty()) << "page " << page;
    EXPECT_EQ(lines[0], "Date Payee Account Amount") << "page " << page;
    for (std::size_t i = 1; i < lines.size(); ++i, ++next)
      EXPECT_NE(lines[i].find("Payee" + std::to_string(next) + " "), std::string::npos)
          << "page " << page << ": " << lines[i];
  }
  EXPECT_EQ(next, 120) << "every row once, in order";
}

TEST(Flow, HeadingStartsANewPageUnless68PointsRemain) {
  struct Case {
    double room;
    std::size_t pages;
  } cases[] = {{67.9, 2}, {68, 1}, {200, 1}};
  for (const Case& c : cases) {
    Fixture fx;
    fx.flow.NewPage();
    fx.flow.Y = 732 - c.room;
    const double start = fx.doc.Pages.size() == c.pages ? fx.flow.Y : 72;
    fx.flow.Heading("Statements", 14);
    ASSERT_EQ(fx.doc.Pages.size(), c.pages) << c.room;
    auto texts = drawn(*fx.doc.Pages.back());
    ASSERT_EQ(texts.size(), 1u) << c.room;
    EXPECT_NEAR(texts[0].y, start + 8.4 + 18.9 - 4.2, 0.006) << c.room;
    EXPECT_NEAR(fx.flow.Y, start + 8.4 + 18.9 + 4.2, 1e-9) << c.room;
    EXPECT_NE(fx.doc.Pages.back()->buf.find("/F2 14.00 Tf"), std::string::npos);
  }
}

TEST(Flow, CellsWrapToThreeLinesOrClipToOne) {
  const std::vector<Column> cols = {{"Memo", 1, false, true}, {"Note", 1, false, false}, {"Amount", 1, true, false}};
  const double room = 168 - 6;
  const std::string full =
      "expense report for the quarterly planning offsite with the whole team, their guests, the caterer, the "
      "hired bus from the station and back, the hall with its chairs and tables, and the sound system";
  ASSERT_GE(Wrap(full, false, room, 9, nullptr).size(), 5u);
  struct Case {
    const char* name;
    std::vector<std::string> row;
    std::vector<std::string> memo;  // lines of the first column
    std::string note;               // the second column
    int lines;                      // row height in lines
  } cases[] = {
      {"five full lines: the third is cut", {full, "", "1.00"},
       {Wrap(full, false, room, 9, nullptr)[0], Wrap(full, false, room, 9, nullptr)[1],
        Clip(Wrap(full, false, room, 9, nullptr)[2] + " …", false, room, 9, nullptr)},
       "", 3},
      {"five short lines: the third keeps its ellipsis", {"one\ntwo\nthree\nfour\nfive"}, {"one", "two", "three …"}, "",
       3},
      {"a long note is cut to one line", {"x", std::string(80, 'n')}, {"x"}, Clip(std::string(80, 'n'), false, room, 9, nullptr),
       1},
      {"a short row leaves the rest empty", {"two\nlines"}, {"two", "lines"}, "", 2},
      {"a row of empty cells is one line high", {}, {}, "", 1},
  };
  for (const Case& c : cases) {
    Fixture fx;
    fx.flow.Table(cols, {c.row}, nullptr, 9);
    EXPECT_NEAR(fx.flow.Y, 72 + 15.7 + c.lines * 11.7 + 3 + 6, 1e-9) << c.name;
    std::vector<std::string> memo;
    std::string note;
    for (const Drawn& d : drawn(*fx.doc.Pages[0])) {
      if (d.y < 88) continue;  // the header
      if (std::abs(d.x - 57) < 1e-6) memo.push_back(d.text);
      else if (std::abs(d.x - 225) < 1e-6) note = d.text;
    }
    EXPECT_EQ(memo, c.memo) << c.name;
    EXPECT_EQ(note, c.note) << c.name;
  }
  // The cut third line of the first case ends either way a reader can see.
  const std::string third = Clip(Wrap(full, false, room, 9, nullptr)[2] + " …", false, room, 9, nullptr);
  EXPECT_TRUE(third.ends_with("...") || third.ends_with(" …")) << third;
}

TEST(Flow, NewPagesStartAtTopOrWhereTheCallbackSays) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "Receipts are kept for every deduction claimed. ";
  struct Case {
    const char* name;
    bool callback;
    double start;
  } cases[] = {{"no callback", false, 72}, {"callback", true, 100}};
  for (const Case& c : cases) {
    Fixture fx(c.start);
    if (!c.callback) fx.flow.OnPage = nullptr;
    fx.flow.NewPage();
    fx.flow.Y = 700;
    fx.flow.Para(text, 10, false, 0.2);
    ASSERT_EQ(fx.doc.Pages.size(), 2u) << c.name;
    EXPECT_EQ(fx.calls, c.callback ? 2 : 0) << c.name;
    auto first = drawn(*fx.doc.Pages[0]), second = drawn(*fx.doc.Pages[1]);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_LE(first.back().y + 3, 732 + 1e-9) << c.name << ": no line passes Bottom";
    EXPECT_NEAR(second[0].y, c.start + 13.5 - 3, 0.006) << c.name;
    EXPECT_EQ(first.size() + second.size(), Wrap(text, false, 504, 10, nullptr).size()) << c.name;
    EXPECT_NE(fx.doc.Pages[1]->buf.find("BT 0.200 g /F1 10.00 Tf"), std::string::npos);
  }
}

TEST(Flow, RowsAreNeverSplit) {
  const std::vector<Column> cols = {{"Memo", 1, false, true}};
  struct Case {
    const char* name;
    double size;
    double startY;  // cursor before the row
    std::size_t pages;
    double endY;
  } cases[] = {
      // 3 lines at 40: 159 points; 120 remain: the row moves whole, under a
      // new header.
      {"row taller than what is left", 40, 612, 2, 72 + 56 + 159 + 6},
      // 3 lines at 200: 783 points, more than a page holds: drawn on its
      // own page, past Bottom.
      {"row taller than a page", 200, 72, 2, 72 + 264 + 783 + 6},
  };
  for (const Case& c : cases) {
    Fixture fx;
    fx.flow.NewPage();
    fx.flow.Y = c.startY;
    fx.flow.Table(cols, {{"a\nb\nc"}}, nullptr, c.size);
    ASSERT_EQ(fx.doc.Pages.size(), c.pages) << c.name;
    EXPECT_NEAR(fx.flow.Y, c.endY, 1e-9) << c.name;
    const Page& last = *fx.doc.Pages.back();
    EXPECT_EQ(count(last.buf, "0.880 g"), 1u) << c.name << ": the header came along";
    auto texts = drawn(last);
    ASSERT_EQ(texts.size(), 4u) << c.name << ": header and all three lines";
    EXPECT_EQ(texts[3].text, "c");
  }
}

TEST(Flow, ColumnsWithoutWeightShareTheWidth) {
  Fixture fx;
  const std::vector<Column> cols = {{"A", 0}, {"B", 0}, {"C", 0}};
  fx.flow.Table(cols, {{"1", "2", "3"}}, nullptr, 9);
  const std::string& buf = fx.doc.Pages[0]->buf;
  EXPECT_EQ(buf.find("nan"), std::string::npos);
  // A third of 504 each: cells at 57, 225 and 393.
  for (const char* at : {"1 0 0 1 57.00 ", "1 0 0 1 225.00 ", "1 0 0 1 393.00 "})
    EXPECT_EQ(count(buf, at), 2u) << at << ": header and cell";
}

TEST(FlowPicture, HeaderBandAndFramedImageWhereTheyBelong) {
  Fixture fx;
  fx.flow.Table(kDetail, {{"2024-03-01", "Staples 办公用品", "Office", "12.00"}}, nullptr, 9);
  auto img = fx.doc.AddImage(testing::png(40, 20, [](int, int) { return testing::kRed; }));
  ASSERT_TRUE(img);
  const double x = 100, y = fx.flow.Y + 10, w = 80, h = 40;
  fx.flow.Page->Image(**img, x, y, w, h);
  fx.flow.Page->Box(x - 4, y - 4, w + 8, h + 8, 1, 0);

  base::TempDir dir;
  auto r = render(dir, save(dir, "picture.pdf", fx.doc.Bytes()), 1, true);
  if (!r) GTEST_SKIP() << "pdftoppm is not installed";
  // The band covers rows 72 to 87.7 and columns 54 to 558; its top rows
  // hold no text.
  for (int px = 55; px < 558; px += 7)
    for (int py : {73, 75}) EXPECT_NEAR(r->at(px, py), 224, 3) << px << "," << py;
  for (int py : {70, 89}) EXPECT_EQ(r->at(300, py), 255) << "outside the band at row " << py;
  for (int px : {51, 561}) EXPECT_EQ(r->at(px, 74), 255) << "outside the band at column " << px;
  // The image (red: grey 76) fills its place; the frame is dark; beyond
  // the frame the paper is white.
  for (int px = 102; px < 178; px += 5)
    for (int py = static_cast<int>(y) + 2; py < static_cast<int>(y + h) - 2; py += 5)
      EXPECT_NEAR(r->at(px, py), 76, 12) << px << "," << py;
  EXPECT_LT(r->at(static_cast<int>(x - 4), static_cast<int>(y + 20)), 80) << "left edge of the frame";
  EXPECT_LT(r->at(static_cast<int>(x + 40), static_cast<int>(y - 4)), 80) << "top edge of the frame";
  EXPECT_EQ(r->at(static_cast<int>(x - 8), static_cast<int>(y + 20)), 255);
  EXPECT_EQ(r->at(static_cast<int>(x + w + 8), static_cast<int>(y + 20)), 255);
  EXPECT_EQ(r->at(static_cast<int>(x + 40), static_cast<int>(y + h + 8)), 255);
}

}  // namespace
}  // namespace qv::pdf
