#include "internal/pdf/pdf.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/platform.h"
#include "internal/pdf/test_fonts.h"
#include "internal/pdf/test_pdf.h"

namespace qv::pdf {
namespace {

using testing::inflate;
using testing::parse;
using testing::Parsed;
using testing::save;
using testing::TestFont;
using testing::tool;
using testing::words;

constexpr const char* kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr const char* kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// 中 → glyph 1 (one em), 文 → glyph 2, a composite of glyph 1; metrics as
// wqy-microhei's (2048 units, ascender 1917, descender −483).
ttFont cjkTestFont() {
  TestFont t;
  t.upem = 2048;
  t.ascent = 1917;
  t.descent = -483;
  t.glyphs = {std::string(), testing::simpleGlyph(1), testing::compositeGlyph({1})};
  t.metrics = {{1024, 0}, {2048, 10}, {2000, 20}};
  t.cmaps = {{3, 1, testing::format4({{U'中', 1}, {U'文', 2}})}};
  auto f = parseTTF(t.build(), "cjk-test");
  EXPECT_TRUE(f);
  return std::move(*f);
}

TEST(PdfWriter, PagelessDocumentGetsOneBlankPage) {
  Doc doc = New("T", nullptr);
  std::string pdf = doc.Bytes();
  ASSERT_EQ(pdf.substr(0, 15), std::string("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"));
  EXPECT_TRUE(pdf.ends_with("\n%%EOF\n"));
  ASSERT_EQ(doc.Pages.size(), 1u);

  Parsed p = parse(pdf);
  EXPECT_EQ(p.size, 12u);
  EXPECT_EQ(p.xref[0], "0000000000 65535 f \n");
  EXPECT_EQ(p.xref[7], "0000000000 65535 f \n");
  EXPECT_EQ(p.xref[8], "0000000000 65535 f \n");
  EXPECT_EQ(p.body[1], "<< /Type /Catalog /Pages 2 0 R >>");
  EXPECT_EQ(p.body[2], "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  EXPECT_EQ(p.body[9], "<< /Title (T) /Producer (Qvdesk Ledgers) >>");
  EXPECT_EQ(p.body[10],
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 "
            "R >> /XObject <<  >> >> /Contents 11 0 R >>");
  EXPECT_EQ(p.body[11], "<< /Filter /FlateDecode /Length " + std::to_string(p.stream[11].size()) + " >>");
  EXPECT_EQ(inflate(p.stream[11]), "");
  EXPECT_EQ(p.body[3], "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  EXPECT_EQ(p.body[4], "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  EXPECT_EQ(p.body[5],
            "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UTF16-H /DescendantFonts [6 0 R] >>");
  EXPECT_EQ(p.body[6],
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) "
            "/Ordering (GB1) /Supplement 4 >> /FontDescriptor << /Type /FontDescriptor /FontName /STSong-Light /Flags 6 "
            "/FontBBox [-25 -254 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >> /DW "
            "1000 /W [1 95 500 814 939 500 7712 7716 500] >>");
  EXPECT_EQ(p.trailer.substr(0, 51), "trailer\n<< /Size 12 /Root 1 0 R /Info 9 0 R >>\nstar");
  EXPECT_EQ(doc.Bytes(), pdf) << "writing again adds nothing";

  base::TempDir dir;
  TOOL_OR_SKIP(check, "qpdf", {"--check", save(dir, "blank.pdf", pdf)});
  EXPECT_EQ(check->exit_code, 0) << check->out << check->err;
}

TEST(PdfWriter, DrawingOperationsWriteTheirTemplates) {
  struct Case {
    const char* name;
    std::function<void(Page&)> draw;
    std::string want;
  };
  const Case cases[] = {
      {"Latin text", [](Page& p) { p.Text(false, "Hi (x)", 54, 100, 10); },
       "BT 0.000 g /F1 10.00 Tf 1 0 0 1 54.00 692.00 Tm (Hi \\(x\\)) Tj ET\n"},
      {"bold grey text rounds as printf", [](Page& p) { p.TextColor(true, "a\\b", 0.125, 791.875, 8, 0.0005); },
       "BT 0.001 g /F2 8.00 Tf 1 0 0 1 0.12 0.12 Tm (a\\\\b) Tj ET\n"},
      {"runs continue where the last ended", [](Page& p) { p.Text(false, "a中\tb", 10, 20, 10); },
       "BT 0.000 g /F1 10.00 Tf 1 0 0 1 10.00 772.00 Tm (a) Tj ET\n"
       "BT 0.000 g /F3 10.00 Tf 1 0 0 1 15.56 772.00 Tm <4E2D> Tj ET\n"
       "BT 0.000 g /F1 10.00 Tf 1 0 0 1 25.56 772.00 Tm ( b) Tj ET\n"},
      {"right-aligned text ends at x", [](Page& p) { p.TextRight(false, "W", 100, 50, 12); },
       "BT 0.000 g /F1 12.00 Tf 1 0 0 1 88.67 742.00 Tm (W) Tj ET\n"},
      {"empty text", [](Page& p) { p.Text(false, "", 1, 1, 10); }, ""},
      {"control characters only", [](Page& p) { p.Text(false, "\x01\r\n", 1, 1, 10); }, ""},
      {"line", [](Page& p) { p.Line(10, 20, 30, 40, 0.5, 0.8); }, "0.800 G 0.50 w 10.00 772.00 m 30.00 752.00 l S\n"},
      {"rectangle", [](Page& p) { p.Rect(54, 100, 200, 20, 0.95); }, "0.950 g 54.00 672.00 200.00 20.00 re f\n"},
      {"box", [](Page& p) { p.Box(54, 100, 200, 20, 1, 0); }, "0.000 G 1.00 w 54.00 672.00 200.00 20.00 re S\n"},
  };
  for (const Case& c : cases) {
    Doc doc = New("t", nullptr);
    Page& page = doc.AddPage();
    c.draw(page);
    EXPECT_EQ(page.buf, c.want) << c.name;
    EXPECT_EQ(inflate(parse(doc.Bytes()).stream[11]), c.want) << c.name;
  }
}

TEST(PdfWriter, NumbersAreWrittenAsPrintfWritesThem) {
  // Ties of the binary value go to even, a negative value that rounds to
  // zero keeps its sign, values beyond the fast way still come out right.
  const double values[] = {0,      -0.0,    0.125,  0.135,    2.675,  0.005, -0.001, -0.0051, 1.0049999,
                           612.5,  -12.345, 1e-7,   123456.785, 9.995, 1e14 + 0.5, 3e15,  -4.5e17, 0.0625};
  auto printf_fixed = [](double v, int decimals) {
    char b[128];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return std::string(b);
  };
  for (double v : values) {
    Doc doc = New("n", nullptr);
    Page& pg = doc.AddPage();
    pg.Line(v, 0, 0, 0, v, v);
    EXPECT_EQ(pg.buf, printf_fixed(v, 3) + " G " + printf_fixed(v, 2) + " w " + printf_fixed(v, 2) +
                          " 792.00 m 0.00 792.00 l S\n")
        << v;
  }
}

TEST(PdfWriter, CjkTextEmbedsTheSubset) {
  ttFont font = cjkTestFont();
  Doc doc = New("字", &font);
  Page& page = doc.AddPage();
  page.Text(false, "文 中x", 54, 100, 10);
  EXPECT_EQ(page.buf,
            "BT 0.000 g /F3 10.00 Tf 1 0 0 1 54.00 692.00 Tm <0001> Tj ET\n"
            "BT 0.000 g /F1 10.00 Tf 1 0 0 1 63.76 692.00 Tm ( ) Tj ET\n"
            "BT 0.000 g /F3 10.00 Tf 1 0 0 1 66.54 692.00 Tm <0002> Tj ET\n"
            "BT 0.000 g /F1 10.00 Tf 1 0 0 1 76.54 692.00 Tm (x) Tj ET\n");
  Parsed p = parse(doc.Bytes());
  ASSERT_EQ(p.size, 14u) << "font program 12, ToUnicode 13";
  EXPECT_EQ(p.body[5],
            "<< /Type /Font /Subtype /Type0 /BaseFont /QVDESK+CJK /Encoding /Identity-H /DescendantFonts [6 0 R] "
            "/ToUnicode 13 0 R >>");
  EXPECT_EQ(p.body[6],
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /QVDESK+CJK /CIDSystemInfo << /Registry (Adobe) /Ordering "
            "(Identity) /Supplement 0 >> /FontDescriptor << /Type /FontDescriptor /FontName /QVDESK+CJK /Flags 4 "
            "/FontBBox [-200 -235 1200 936] /ItalicAngle 0 /Ascent 936 /Descent -235 /CapHeight 936 /StemV 80 "
            "/FontFile2 12 0 R >> /CIDToGIDMap /Identity /DW 1000 /W [0 [500] 1 [976] 2 [1000] ] >>");
  std::string program = inflate(p.stream[12]);
  EXPECT_EQ(p.body[12], "<< /Filter /FlateDecode /Length1 " + std::to_string(program.size()) + " /Length " +
                            std::to_string(p.stream[12].size()) + " >>");
  EXPECT_EQ(program, doc.cjk->subset());
  EXPECT_EQ(inflate(p.stream[13]), doc.cjk->toUnicode());
  EXPECT_EQ(p.body[9], "<< /Title <FEFF5B57> /Producer (Qvdesk Ledgers) >>");
}

TEST(PdfWriter, FontWithoutDrawnGlyphsFallsBackToSTSong) {
  ttFont font = cjkTestFont();
  const std::string song = "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UTF16-H "
                           "/DescendantFonts [13 0 R] >>";
  struct Case {
    const char* name;
    std::string text;
    std::string content;
    std::size_t size;
  };
  const Case cases[] = {
      {"Latin only", "Paid", "BT 0.000 g /F1 10.00 Tf 1 0 0 1 0.00 782.00 Tm (Paid) Tj ET\n", 12},
      // Kept as text in a font of its own (F3 is chosen only when the file
      // is written): a reader shows it with its STSong-Light.
      {"only characters the font lacks", "付", "BT 0.000 g /F4 10.00 Tf 1 0 0 1 0.00 782.00 Tm <4ED8> Tj ET\n", 14},
  };
  for (const Case& c : cases) {
    Doc doc = New("t", &font);
    doc.AddPage().Text(false, c.text, 0, 10, 10);
    EXPECT_EQ(doc.Pages[0]->buf, c.content) << c.name;
    Parsed p = parse(doc.Bytes());
    EXPECT_EQ(p.size, c.size) << c.name << ": no font streams";
    EXPECT_NE(p.body[6].find("/BaseFont /STSong-Light"), std::string::npos) << c.name;
    EXPECT_NE(p.body[6].find("/W [1 95 500 814 939 500 7712 7716 500]"), std::string::npos) << c.name;
    if (c.size == 14) {
      EXPECT_NE(p.body[10].find("/Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 12 0 R >>"), std::string::npos) << p.body[10];
      EXPECT_EQ(p.body[12], song);
      EXPECT_EQ(p.body[13], p.body[6]);
    } else {
      EXPECT_NE(p.body[10].find("/Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R >>"), std::string::npos) << p.body[10];
    }
  }
}

// A font that maps the given characters to glyphs 1, 2, … with the given
// advances (1000 units per em).
ttFont fallbackTestFont(const std::vector<std::pair<char32_t, int>>& chars, const char* name) {
  TestFont t;
  std::map<char32_t, std::uint16_t> map;
  t.metrics = {{500, 0}};
  for (auto [c, advance] : chars) {
    t.glyphs.push_back(testing::simpleGlyph(static_cast<int>(t.glyphs.size())));
    t.metrics.push_back({advance, 0});
    map[c] = static_cast<std::uint16_t>(t.glyphs.size() - 1);
  }
  t.cmaps = {{3, 1, testing::format4(map)}};
  auto f = parseTTF(t.build(), name);
  EXPECT_TRUE(f);
  return std::move(*f);
}

TEST(PdfWriter, CharactersTheFontLacksComeFromItsFallbacks) {
  ttFont font = cjkTestFont();
  std::vector<ttFont> rest;
  rest.push_back(fallbackTestFont({{U'·', 600}, {U'é', 700}}, "first"));
  rest.push_back(fallbackTestFont({{U'·', 900}, {U'¥', 800}}, "second"));
  Fallbacks fallbacks(std::move(rest));
  font.fallbacks = &fallbacks;

  // 中 and 文 from the font, · and é from the first fallback (which has ·
  // before the second), ¥ from the second, 付 from none.
  const std::string text = "中·é¥付文";
  Doc doc = New("t", &font);
  Page& page = doc.AddPage();
  page.Text(false, text, 54, 100, 10);
  EXPECT_EQ(page.buf,
            "BT 0.000 g /F3 10.00 Tf 1 0 0 1 54.00 692.00 Tm <0001> Tj ET\n"
            "BT 0.000 g /F4 10.00 Tf 1 0 0 1 64.00 692.00 Tm <00010002> Tj ET\n"
            "BT 0.000 g /F5 10.00 Tf 1 0 0 1 77.00 692.00 Tm <0001> Tj ET\n"
            "BT 0.000 g /F6 10.00 Tf 1 0 0 1 85.00 692.00 Tm <4ED8> Tj ET\n"
            "BT 0.000 g /F3 10.00 Tf 1 0 0 1 95.00 692.00 Tm <0002> Tj ET\n");
  EXPECT_DOUBLE_EQ(Width(text, false, 10, &font), 50.76) << "measured in the fonts that draw it";

  // Pages 10-11, the font's program and ToUnicode 12-13, then F4 14-17
  // (font, descendant, program, ToUnicode), F5 18-21, F6 22-23.
  Parsed p = parse(doc.Bytes());
  ASSERT_EQ(p.size, 24u);
  EXPECT_NE(p.body[10].find("/Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 14 0 R /F5 18 0 R /F6 22 0 R >>"),
            std::string::npos)
      << p.body[10];
  EXPECT_NE(p.body[6].find("/FontFile2 12 0 R"), std::string::npos);
  EXPECT_EQ(p.body[14],
            "<< /Type /Font /Subtype /Type0 /BaseFont /QVDFAA+Fallback /Encoding /Identity-H /DescendantFonts [15 0 "
            "R] /ToUnicode 17 0 R >>");
  EXPECT_EQ(p.body[15],
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /QVDFAA+Fallback /CIDSystemInfo << /Registry (Adobe) "
            "/Ordering (Identity) /Supplement 0 >> /FontDescriptor << /Type /FontDescriptor /FontName "
            "/QVDFAA+Fallback /Flags 4 /FontBBox [-200 -200 1200 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
            "/CapHeight 800 /StemV 80 /FontFile2 16 0 R >> /CIDToGIDMap /Identity /DW 1000 /W [0 [500] 1 [600] 2 "
            "[700] ] >>");
  EXPECT_EQ(inflate(p.stream[16]), doc.more[0]->subset());
  EXPECT_NE(inflate(p.stream[17]).find("2 beginbfchar\n<0001> <00B7>\n<0002> <00E9>\nendbfchar"), std::string::npos);
  EXPECT_NE(p.body[18].find("/BaseFont /QVDFAB+Fallback"), std::string::npos) << p.body[18];
  EXPECT_NE(inflate(p.stream[21]).find("1 beginbfchar\n<0001> <00A5>\nendbfchar"), std::string::npos);
  EXPECT_EQ(p.body[22], "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UTF16-H "
                        "/DescendantFonts [23 0 R] >>");
  EXPECT_NE(p.body[23].find("/CIDFontType0 /BaseFont /STSong-Light"), std::string::npos);

  base::TempDir dir;
  std::string path = save(dir, "fallbacks.pdf", doc.Bytes());
  TOOL_OR_SKIP(check, "qpdf", {"--check", path});
  EXPECT_EQ(check->exit_code, 0) << check->out << check->err;
  TOOL_OR_SKIP(plain, "pdftotext", {"-enc", "UTF-8", path, "-"});
  EXPECT_EQ(words(plain->out), text);
}

// Adds an image the way the image import does: a stream dictionary and data.
const Image& addGreyPixel(Doc& doc) {
  auto img = std::make_unique<Image>();
  img->n = static_cast<int>(doc.images.size()) + 1;
  img->W = img->H = 1;
  img->dict = "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8";
  img->data = "\x80";
  doc.images.push_back(std::move(img));
  return *doc.images.back();
}

TEST(PdfWriter, ObjectNumbersAndImageResources) {
  ttFont font = cjkTestFont();
  Doc doc = New("t", &font);
  for (int i = 0; i < 10; ++i) addGreyPixel(doc);
  Page& first = doc.AddPage();
  doc.AddPage();
  first.Image(*doc.images[1], 10, 20, 30, 40);
  first.Image(*doc.images[9], 0, 0, 5, 5);
  first.Image(*doc.images[1], 50, 20, 30, 40);
  first.Text(false, "中", 0, 50, 10);
  Doc other = New("other", nullptr);
  first.Image(addGreyPixel(other), 0, 0, 1, 1);  // another document's image draws nothing
  doc.Outline("One", 0, 0);
  doc.Outline("Two", 1, 0);
  doc.Attach("a.txt", "text/plain", "hello");

  EXPECT_TRUE(first.buf.starts_with("q 30.000 0 0 40.000 10.00 732.00 cm /Im2 Do Q\n")) << first.buf;
  EXPECT_EQ(first.imgs.size(), 2u) << "an image drawn twice is listed once";
  Parsed p = parse(doc.Bytes());
  // Pages 10-13, images 14-23, font program 24, ToUnicode 25, bookmarks
  // 26-27, attachment 28-29.
  ASSERT_EQ(p.size, 30u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(doc.images[static_cast<std::size_t>(i)]->obj, 14 + i);
    EXPECT_EQ(p.stream[14 + i], "\x80") << "every image is written, drawn or not";
  }
  EXPECT_NE(p.body[10].find("/XObject << /Im10 23 0 R /Im2 15 0 R >>"), std::string::npos) << p.body[10];
  EXPECT_NE(p.body[12].find("/XObject <<  >>"), std::string::npos);
  EXPECT_NE(p.body[24].find("/Length1"), std::string::npos);
  EXPECT_NE(p.body[25].find("/Filter /FlateDecode"), std::string::npos);
  EXPECT_EQ(p.body[26].substr(0, 16), "<< /Title (One) ");
  EXPECT_EQ(p.body[28], "<< /Type /EmbeddedFile /Subtype /text#2Fplain /Params << /Size 5 >> /Length 5 >>");
  EXPECT_EQ(p.stream[28], "hello");
  EXPECT_EQ(p.body[29], "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 28 0 R >> /Desc (a.txt) >>");

  base::TempDir dir;
  TOOL_OR_SKIP(check, "qpdf", {"--check", save(dir, "numbers.pdf", doc.Bytes())});
  EXPECT_EQ(check->exit_code, 0) << check->out << check->err;
}

TEST(PdfWriter, LinksToPagesThatExist) {
  Doc doc = New("t", nullptr);
  Page& first = doc.AddPage();
  Page& second = doc.AddPage();
  first.Link(54, 100, 200, 12, 1);
  first.Link(54, 120, 200, 12, 5);  // page 5 of 2
  second.Link(54, 100, 200, 12, -1);
  EXPECT_DOUBLE_EQ(first.links[0].y, 680);
  Parsed p = parse(doc.Bytes());
  EXPECT_NE(p.body[10].find(" /Contents 11 0 R /Annots [<< /Type /Annot /Subtype /Link /Rect [54.00 680.00 254.00 "
                            "692.00] /Border [0 0 0] /Dest [12 0 R /XYZ null null null] >>] >>"),
            std::string::npos)
      << p.body[10];
  EXPECT_EQ(p.body[10].find("/Annots [<<", p.body[10].find("/Annots") + 1), std::string::npos) << "one annotation";
  EXPECT_TRUE(p.body[12].ends_with("/Contents 13 0 R >>")) << p.body[12];
}

TEST(PdfWriter, BookmarksFormATwoLevelTree) {
  Doc doc = New("t", nullptr);
  doc.AddPage();
  doc.AddPage();
  doc.Outline("Kid first", 0, 1);  // no top-level bookmark yet: becomes one
  doc.Outline("Top", 1, 0);
  doc.Outline("Child A", -1, 1);
  doc.Outline("Child B", 9, 2);
  Parsed p = parse(doc.Bytes());
  EXPECT_EQ(p.body[1], "<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R /PageMode /UseOutlines >>");
  EXPECT_EQ(p.body[7], "<< /Type /Outlines /First 14 0 R /Last 15 0 R /Count 2 >>");
  EXPECT_EQ(p.body[14], "<< /Title (Kid first) /Parent 7 0 R /Dest [10 0 R /XYZ null null null] /Next 15 0 R >>");
  EXPECT_EQ(p.body[15],
            "<< /Title (Top) /Parent 7 0 R /Dest [12 0 R /XYZ null null null] /Prev 14 0 R /First 16 0 R /Last 17 0 R "
            "/Count -2 >>");
  EXPECT_EQ(p.body[16], "<< /Title (Child A) /Parent 15 0 R /Dest [10 0 R /XYZ null null null] /Next 17 0 R >>");
  EXPECT_EQ(p.body[17], "<< /Title (Child B) /Parent 15 0 R /Dest [12 0 R /XYZ null null null] /Prev 16 0 R >>");
  EXPECT_EQ(p.xref[8], "0000000000 65535 f \n");

  base::TempDir dir;
  TOOL_OR_SKIP(json, "qpdf", {"--json", "--json-key=outlines", save(dir, "marks.pdf", doc.Bytes())});
  auto tree = nlohmann::json::parse(json->out)["outlines"];
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0]["title"], "Kid first");
  EXPECT_EQ(tree[1]["title"], "Top");
  ASSERT_EQ(tree[1]["kids"].size(), 2u);
  EXPECT_EQ(tree[1]["kids"][1]["title"], "Child B");
  EXPECT_EQ(tree[1]["kids"][1]["destpageposfrom1"], 2);
}

TEST(PdfWriter, AttachmentsKeepTheirNamesAndBytes) {
  std::string receipt = "%PDF-1.7 pretend\n";
  for (int i = 0; i < 256; ++i) receipt.push_back(static_cast<char>(i));
  struct Case {
    const char* name;
    bool marks;
    std::string catalog;
  };
  const Case cases[] = {
      {"attachments only", false, "<< /Type /Catalog /Pages 2 0 R /Names 8 0 R /PageMode /UseAttachments >>"},
      {"with bookmarks", true,
       "<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R /PageMode /UseOutlines /Names 8 0 R >>"},
  };
  for (const Case& c : cases) {
    Doc doc = New("t", nullptr);
    if (c.marks) doc.Outline("Contents", 0, 0);
    doc.Attach("收据.pdf", "application/pdf", receipt);
    doc.Attach("b (1).txt", "text/plain", "b");
    std::string pdf = doc.Bytes();
    Parsed p = parse(pdf);
    EXPECT_EQ(p.body[1], c.catalog) << c.name;
    int stream = c.marks ? 13 : 12;
    EXPECT_EQ(p.body[stream], "<< /Type /EmbeddedFile /Subtype /application#2Fpdf /Params << /Size 273 >> /Length 273 >>");
    EXPECT_EQ(p.stream[stream], receipt);
    EXPECT_EQ(p.body[stream + 1], "<< /Type /Filespec /F (__.pdf) /UF <FEFF6536636E002E007000640066> /EF << /F " +
                                      std::to_string(stream) + " 0 R >> /Desc <FEFF6536636E002E007000640066> >>");
    EXPECT_EQ(p.body[8], "<< /EmbeddedFiles << /Names [(b \\(1\\).txt) " + std::to_string(stream + 3) +
                             " 0 R <FEFF6536636E002E007000640066> " + std::to_string(stream + 1) + " 0 R] >> >>")
        << "keys in byte order, so readers that search them find both";

    base::TempDir dir;
    std::string path = save(dir, "attached.pdf", pdf);
    TOOL_OR_SKIP(check, "qpdf", {"--check", path});
    EXPECT_EQ(check->exit_code, 0) << c.name << check->out << check->err;
    auto back = tool("qpdf", {"--show-attachment=收据.pdf", path});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->exit_code, 0) << back->err;
    EXPECT_EQ(back->out, receipt) << c.name << ": saved back byte for byte";
    auto other = tool("qpdf", {"--show-attachment=b (1).txt", path});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->out, "b") << c.name;
  }
}

TEST(PdfStrings, LiteralUnlessBeyondPrintableASCII) {
  struct Case {
    std::string text, string, ascii;
  };
  const Case cases[] = {
      {"Plain (x) \\", "(Plain \\(x\\) \\\\)", "Plain (x) \\"},
      {"收据", "<FEFF6536636E>", "__"},
      {"del\x7f", "(del\x7f)", "del_"},
      {"tab\t", "<FEFF0074006100620009>", "tab_"},
      {"\U0001F600", "<FEFFD83DDE00>", "_"},
      {"", "()", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pdfString(c.text), c.string) << c.text;
    EXPECT_EQ(asciiName(c.text), c.ascii) << c.text;
  }
}

// ---- read back by poppler ----------------------------------------------------------

TEST(PdfReaders, ChineseTextThroughTheEmbeddedSubset) {
  auto bytes = base::read_file(kWqy);
  if (!bytes) GTEST_SKIP() << kWqy << " is not installed";
  auto font = parseTTF(std::move(*bytes), kWqy);
  ASSERT_TRUE(font);
  const std::string text = "付款收据 · Payment";
  Doc doc = New("付款收据 Payment Receipt", &*font);
  Page& page = doc.AddPage();
  page.Text(false, text, 54, 100, 20);
  std::string pdf = doc.Bytes();
  EXPECT_NE(parse(pdf).body[6].find("/FontBBox [-200 -235 1200 936]"), std::string::npos);

  base::TempDir dir;
  std::string path = save(dir, "receipt.pdf", pdf);
  TOOL_OR_SKIP(check, "qpdf", {"--check", path});
  EXPECT_EQ(check->exit_code, 0) << check->out << check->err;
  TOOL_OR_SKIP(fonts, "pdffonts", {path});
  EXPECT_NE(words(fonts->out).find("QVDESK+CJK CID TrueType Identity-H yes yes yes"), std::string::npos) << fonts->out;
  TOOL_OR_SKIP(plain, "pdftotext", {"-enc", "UTF-8", path, "-"});
  EXPECT_EQ(words(plain->out), text);

  // Every character but the space leaves ink inside its own box.
  TOOL_OR_SKIP(render, "pdftoppm", {"-gray", "-r", "72", "-f", "1", "-l", "1", path, base::join_path(dir.path(), "page")});
  auto pgm = base::read_file(base::join_path(dir.path(), "page-1.pgm"));
  ASSERT_TRUE(pgm);
  // Binary PGM: "P5", width, height, 255, each followed by one white-space byte.
  std::istringstream header(*pgm);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  header >> magic >> w >> h >> maxval;
  ASSERT_EQ(magic, "P5");
  ASSERT_EQ(maxval, 255);
  const std::string_view pixels = std::string_view(*pgm).substr(static_cast<std::size_t>(header.tellg()) + 1);
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  double x = 54;
  for (const pdf::Run& r : runs(text)) {
    for (std::size_t i = 0; i < r.text.size();) {
      auto [c, n] = base::text::decode_rune(r.text, i);
      std::string ch = r.text.substr(i, n);
      i += n;
      double cw = Width(ch, false, 20, &*font);
      if (c != U' ') {
        int dark = 0;
        for (int py = 100 - 20; py < 100 + 5; ++py)
          for (int px = static_cast<int>(x); px < static_cast<int>(x + cw) && px < w; ++px)
            if (static_cast<unsigned char>(pixels[static_cast<std::size_t>(py * w + px)]) < 128) ++dark;
        EXPECT_GT(dark, 0) << "no ink for " << ch;
      }
      x += cw;
    }
  }
}

TEST(PdfReaders, FallbackFontsStillCarryTheText) {
  auto bytes = base::read_file(kWqy);
  std::optional<ttFont> wqy;
  if (bytes) wqy = std::move(*parseTTF(std::move(*bytes), kWqy));
  base::TempDir dir;

  if (wqy) {
    Doc latin = New("t", &*wqy);
    latin.AddPage().Text(false, "Payment only", 54, 100, 12);
    std::string path = save(dir, "latin.pdf", latin.Bytes());
    TOOL_OR_SKIP(fonts, "pdffonts", {path});
    EXPECT_NE(fonts->out.find("STSong-Light"), std::string::npos) << fonts->out;
    EXPECT_EQ(fonts->out.find("QVDESK"), std::string::npos) << fonts->out;
  }

  Doc none = New("t", nullptr);
  none.AddPage().Text(false, "付款收据 Payment", 54, 100, 12);
  EXPECT_NE(none.Pages[0]->buf.find("<4ED86B3E6536636E>"), std::string::npos);
  std::string path = save(dir, "none.pdf", none.Bytes());
  TOOL_OR_SKIP(check, "qpdf", {"--check", path});
  EXPECT_EQ(check->exit_code, 0) << check->out << check->err;
  TOOL_OR_SKIP(plain, "pdftotext", {"-enc", "UTF-8", path, "-"});
  EXPECT_EQ(words(plain->out), "付款收据 Payment");
}

// Whichever of the listed fonts a machine has, every character of a text
// reaches the file's text: Droid Sans Fallback has Chinese but no Latin
// letters or punctuation, wqy-microhei has both.
TEST(PdfReaders, EveryCharacterWhicheverFontsAreInstalled) {
  const std::string text = "付款收据 Zelle · 4412 – Café ¥1,250 中帳";
  struct Case {
    const char* name;
    std::vector<std::string_view> paths;  // searched in this order, the others are the fallbacks
    std::string font;                     // the font chosen first
    std::string dot;                      // the font that draws "·" ("": STSong-Light)
  };
  const Case cases[] = {
      {"Droid Sans Fallback alone", {kDroid}, kDroid, ""},
      {"wqy-microhei alone", {kWqy}, kWqy, kWqy},
      {"both, Droid first", {kDroid, kWqy}, kDroid, kWqy},
      {"both, wqy-microhei first", {kWqy, kDroid}, kWqy, kWqy},
      {"Droid with DejaVu Sans behind it", {kDroid, kDejaVu}, kDroid, kDejaVu},
      {"none of them", {}, "", ""},
  };
  base::TempDir dir;
  int ran = 0;
  for (const Case& c : cases) {
    bool installed = true;
    for (auto p : c.paths) installed = installed && base::exists(std::string(p));
    if (!installed) {
      std::printf("skipped \"%s\": a font file is not installed\n", c.name);
      continue;
    }
    FontChoice chosen = chooseFonts(nullptr, c.paths, c.paths);
    EXPECT_EQ(chosen.font ? chosen.font->name : "", c.font) << c.name;
    const ttFont* dot = chosen.font ? chosen.font->fontFor(U'·') : nullptr;
    EXPECT_EQ(dot ? dot->name : "", c.dot) << c.name;
    Doc doc = New("t", chosen.font.get());
    doc.AddPage().Text(false, text, 54, 100, 12);
    std::string path = save(dir, "fonts.pdf", doc.Bytes());
    TOOL_OR_SKIP(check, "qpdf", {"--check", path});
    EXPECT_EQ(check->exit_code, 0) << c.name << check->out << check->err;
    TOOL_OR_SKIP(plain, "pdftotext", {"-enc", "UTF-8", path, "-"});
    EXPECT_EQ(words(plain->out), text) << c.name;
    if (chosen.font) ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "neither " << kDroid << " nor " << kWqy << " is installed";
}

}  // namespace
}  // namespace qv::pdf
