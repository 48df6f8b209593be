#include "internal/pdf/subset.h"

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/pdf/test_fonts.h"

#ifdef QV_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

namespace qv::pdf {
namespace {

using testing::be16;
using testing::TestFont;

ttFont mustParse(const TestFont& t) {
  auto f = parseTTF(t.build(), "test");
  EXPECT_TRUE(f) << f.error().message();
  if (!f) return {};
  return std::move(*f);
}

// The table directory of a font file, read back for checking. Keeps the
// file, which its table views point into.
struct Directory {
  std::shared_ptr<const std::string> file;
  std::uint16_t numTables = 0, searchRange = 0, entrySelector = 0, rangeShift = 0;
  std::vector<std::string> tags;
  std::map<std::string, std::string_view> tables;
  std::map<std::string, std::uint32_t> sums;
  std::map<std::string, std::uint32_t> offsets;
};
Directory readDirectory(std::string bytes) {
  Directory d;
  d.file = std::make_shared<const std::string>(std::move(bytes));
  std::string_view font = *d.file;
  d.numTables = be::u16(font, 4);
  d.searchRange = be::u16(font, 6);
  d.entrySelector = be::u16(font, 8);
  d.rangeShift = be::u16(font, 10);
  for (std::size_t i = 0; i < d.numTables; ++i) {
    std::size_t at = 12 + 16 * i;
    std::string tag(font.substr(at, 4));
    d.tags.push_back(tag);
    d.sums[tag] = be::u32(font, at + 4);
    d.offsets[tag] = be::u32(font, at + 8);
    d.tables[tag] = font.substr(be::u32(font, at + 8), be::u32(font, at + 12));
  }
  return d;
}
std::uint32_t checksum(std::string_view t) {
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < t.size(); i += 4) {
    std::string w(t.substr(i, 4));
    w.resize(4, '\0');
    s += be::u32(w, 0);
  }
  return s;
}

TEST(FontUse, StartsWithGlyphZeroOnly) {
  ttFont f = mustParse(testing::latinFont(2));
  fontUse u = newFontUse(f);
  EXPECT_EQ(u.glist, std::vector<std::uint16_t>{0});
  EXPECT_EQ(u.gmap.at(0), 0);
  EXPECT_TRUE(u.cid.empty());
  EXPECT_TRUE(u.order.empty());
}

TEST(FontUse, EncodesEachCharacterOnce) {
  ttFont f = mustParse(testing::latinFont(3));
  fontUse u = newFontUse(f);
  EXPECT_EQ(u.encode("CAC"), "000100020001");
  EXPECT_EQ(u.encode("Z\xff" "A"), "000000000002") << "missing characters and invalid bytes are code 0";
  EXPECT_EQ(u.glist, (std::vector<std::uint16_t>{0, 3, 1}));
  EXPECT_EQ(u.order, (std::vector<char32_t>{U'C', U'A', U'Z', 0xFFFD}));
  std::string cmap = u.toUnicode();
  EXPECT_NE(cmap.find("2 beginbfchar\n<0001> <0043>\n<0002> <0041>\nendbfchar\n"), std::string::npos) << cmap;
}

TEST(FontUse, CompositeBringsItsComponentsInWalkOrder) {
  // Font glyphs: 1-3 simple; 4 = [3, 5]; 5 = [1, 2]; 6 = [6] (itself);
  // 7 = [200] (a glyph the font does not have).
  TestFont t;
  t.glyphs = {std::string(), testing::simpleGlyph(1), testing::simpleGlyph(2), testing::simpleGlyph(3),
              testing::compositeGlyph({3, 5}), testing::compositeGlyph({1, 2}), testing::compositeGlyph({6}),
              testing::compositeGlyph({200})};
  t.cmaps = {{3, 1, testing::format4({{U'A', 4}, {U'B', 6}, {U'C', 7}, {U'D', 2}})}};
  ttFont f = mustParse(t);
  fontUse u = newFontUse(f);
  EXPECT_EQ(u.encode("A"), "0001");
  EXPECT_EQ(u.glist, (std::vector<std::uint16_t>{0, 4, 3, 5, 1, 2}));
  EXPECT_EQ(u.encode("DBC"), "000500060007") << "glyph 2 came with the composite";
  EXPECT_EQ(u.glist, (std::vector<std::uint16_t>{0, 4, 3, 5, 1, 2, 6, 7}));
  for (auto [g, n] : u.gmap) EXPECT_EQ(u.glist[n], g);

  Directory d = readDirectory(u.subset());
  std::string_view glyf = d.tables["glyf"], loca = d.tables["loca"];
  auto subsetGlyph = [&](int i) { return glyf.substr(be::u32(loca, 4 * i), be::u32(loca, 4 * i + 4) - be::u32(loca, 4 * i)); };
  EXPECT_EQ(components(subsetGlyph(1)).glyphs, (std::vector<std::uint16_t>{2, 3}));
  EXPECT_EQ(components(subsetGlyph(3)).glyphs, (std::vector<std::uint16_t>{4, 5}));
  EXPECT_EQ(components(subsetGlyph(6)).glyphs, (std::vector<std::uint16_t>{6})) << "self reference renumbered";
  EXPECT_EQ(components(subsetGlyph(7)).glyphs, (std::vector<std::uint16_t>{0})) << "missing component becomes .notdef";
  EXPECT_EQ(subsetGlyph(2).substr(0, testing::simpleGlyph(3).size()), testing::simpleGlyph(3));
}

TEST(FontUse, CompositeNotdefKeepsItsParts) {
  // A .notdef built from glyph 2 must not leave a reference to a glyph the
  // subset lacks (it would be renumbered to itself).
  TestFont t;
  t.glyphs = {testing::compositeGlyph({2}), testing::simpleGlyph(1), testing::simpleGlyph(2)};
  t.cmaps = {{3, 1, testing::format4({{U'A', 1}})}};
  ttFont f = mustParse(t);
  fontUse u = newFontUse(f);
  EXPECT_EQ(u.glist, (std::vector<std::uint16_t>{0, 2}));
  EXPECT_FALSE(u.drewGlyphs()) << "nothing drawn yet: the fallback font serves";
  EXPECT_EQ(u.encode("A"), "0002");
  EXPECT_TRUE(u.drewGlyphs());
  Directory d = readDirectory(u.subset());
  std::string_view loca = d.tables["loca"];
  EXPECT_EQ(components(d.tables["glyf"].substr(0, be::u32(loca, 4))).glyphs, std::vector<std::uint16_t>{1});
}

TEST(FontUse, DeepCompositeChainIsWalkedWithoutRecursion) {
  // Glyph i is a composite of glyph i + 1: a chain deep enough to overflow
  // the call stack of a recursive walk.
  constexpr int kDepth = 60000;
  TestFont t;
  t.glyphs.reserve(kDepth + 2);
  for (int i = 1; i <= kDepth; ++i) t.glyphs.push_back(testing::compositeGlyph({static_cast<std::uint16_t>(i + 1)}, 0));
  t.glyphs.push_back(testing::simpleGlyph(1));
  t.cmaps = {{3, 1, testing::format4({{U'A', 1}})}};
  ttFont f = mustParse(t);
  fontUse u = newFontUse(f);
  EXPECT_EQ(u.encode("A"), "0001");
  ASSERT_EQ(u.glist.size(), static_cast<std::size_t>(kDepth + 2));
  EXPECT_EQ(u.glist.back(), kDepth + 1);
}

TEST(FontSubset, GlyphZeroAndTwoGlyphs) {
  TestFont t = testing::latinFont(3);
  t.metrics = {{500, 0}, {610, 11}, {720, 22}, {830, 33}};
  t.replace = {{"cvt ", "\x01\x02\x03"}, {"fpgm", "fpgm-code"}, {"prep", "prep"}};
  t.replace["name"] = "dropped";
  ttFont f = mustParse(t);
  fontUse u = newFontUse(f);
  ASSERT_EQ(u.encode("AC"), "00010002");
  std::string font = u.subset();
  Directory d = readDirectory(font);

  EXPECT_EQ(d.tags, (std::vector<std::string>{"cvt ", "fpgm", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "prep"}));
  EXPECT_EQ(d.numTables, 9);
  EXPECT_EQ(d.searchRange, 128);
  EXPECT_EQ(d.entrySelector, 3);
  EXPECT_EQ(d.rangeShift, 16);
  std::uint32_t expectOffset = 12 + 16 * 9;
  for (const auto& tag : d.tags) {
    EXPECT_EQ(d.sums[tag], checksum(d.tables[tag])) << tag;
    EXPECT_EQ(d.offsets[tag], expectOffset) << tag;
    expectOffset += static_cast<std::uint32_t>((d.tables[tag].size() + 3) / 4 * 4);
  }
  EXPECT_EQ(font.size(), expectOffset);
  EXPECT_EQ(d.tables["cvt "], "\x01\x02\x03");
  EXPECT_EQ(d.tables["prep"], "prep");

  EXPECT_EQ(be::u16(d.tables["maxp"], 4), 3);
  EXPECT_EQ(be::u16(d.tables["hhea"], 34), 3);
  EXPECT_EQ(be::u16(d.tables["head"], 50), 1);
  EXPECT_EQ(be::u32(d.tables["head"], 8), 0u);
  std::string_view loca = d.tables["loca"];
  ASSERT_EQ(loca.size(), 16u) << "four long entries";
  EXPECT_EQ(be::u32(loca, 0), 0u);
  EXPECT_EQ(be::u32(loca, 4), 0u) << ".notdef has no outline here";
  EXPECT_EQ(be::u32(loca, 12), d.tables["glyf"].size());
  std::string_view glyf = d.tables["glyf"];
  EXPECT_EQ(glyf.substr(be::u32(loca, 4), be::u32(loca, 8) - be::u32(loca, 4)), f.glyph(1));
  EXPECT_EQ(glyf.substr(be::u32(loca, 8), be::u32(loca, 12) - be::u32(loca, 8)), f.glyph(3));
  EXPECT_EQ(d.tables["hmtx"], be16(500) + be16(0) + be16(610) + be16(11) + be16(830) + be16(33));
  EXPECT_EQ(u.widths(), "0 [500] 1 [610] 2 [830] ");

  t.replace.clear();
  ttFont plain = mustParse(t);
  fontUse p = newFontUse(plain);
  Directory six = readDirectory(p.subset());
  EXPECT_EQ(six.numTables, 6);
  EXPECT_EQ(six.searchRange, 64);
  EXPECT_EQ(six.entrySelector, 2);
  EXPECT_EQ(six.rangeShift, 32);
}

TEST(FontSubset, MetricsPastTheLongMetricsAndShortTables) {
  TestFont t = testing::latinFont(3);
  t.upem = 2048;
  t.nhm = 1;
  t.metrics = {{1024, 0}, {0, 11}, {0, -22}, {0, 33}};
  ttFont f = mustParse(t);
  fontUse u = newFontUse(f);
  u.encode("B");
  EXPECT_EQ(readDirectory(u.subset()).tables["hmtx"], be16(1024) + be16(0) + be16(1024) + be16(-22));
  EXPECT_EQ(u.widths(), "0 [500] 1 [500] ");

  t.replace["hmtx"] = be16(1024) + be16(0);  // no bearings after the long metric
  ttFont cut = mustParse(t);
  fontUse c = newFontUse(cut);
  c.encode("B");
  EXPECT_EQ(readDirectory(c.subset()).tables["hmtx"], be16(1024) + be16(0) + be16(1024) + be16(0));
}

TEST(FontUse, ToUnicodeInBlocksOfAHundred) {
  TestFont t;
  t.glyphs.resize(160);
  t.cmaps = {{3, 10, testing::format12({{0x4E00, 0x4E00 + 149, 1}, {0x20000, 0x20000, 155}})}};
  ttFont f = mustParse(t);

  fontUse two = newFontUse(f);
  two.encode("\U00020000丁\U00020000");
  EXPECT_EQ(two.toUnicode(),
            "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
            "endcodespacerange\n2 beginbfchar\n<0001> <D840DC00>\n<0002> <4E01>\nendbfchar\n"
            "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");

  fontUse many = newFontUse(f);
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 150; ++c) base::text::append_rune(text, c);
  many.encode(text);
  many.encode(text);
  std::string cmap = many.toUnicode();
  EXPECT_NE(cmap.find("100 beginbfchar\n<0001> <4E00>\n"), std::string::npos);
  EXPECT_NE(cmap.find("endbfchar\n50 beginbfchar\n<0065> <4E64>\n"), std::string::npos);
  std::size_t blocks = 0;
  for (std::size_t at = cmap.find("beginbfchar"); at != std::string::npos; at = cmap.find("beginbfchar", at + 1)) ++blocks;
  EXPECT_EQ(blocks, 2u);
}

#ifdef QV_HAVE_FREETYPE
struct Outline {
  std::vector<std::pair<long, long>> points;
  std::vector<short> contours;
  long advance = 0;
  bool operator==(const Outline&) const = default;
};
Outline load(FT_Face face, unsigned glyph) {
  Outline o;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) {
    o.advance = -1;
    return o;
  }
  const FT_Outline& out = face->glyph->outline;
  for (int i = 0; i < out.n_points; ++i) o.points.emplace_back(out.points[i].x, out.points[i].y);
  o.contours.assign(out.contours, out.contours + out.n_contours);
  o.advance = face->glyph->advance.x;
  return o;
}
#endif

TEST(FontSubsetOracle, FreeTypeReadsTheSubsetsGlyphsAsTheFonts) {
#ifndef QV_HAVE_FREETYPE
  GTEST_SKIP() << "built without FreeType";
#else
  struct Case {
    const char* path;
    const char* text;
    bool composites;
  };
  const Case cases[] = {
      {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "付款收据 · Payment 金额 Amount 本人确认已收到上述款项", false},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "éÅçǅĳŉǄ àâäèêëîïôöùûüÿ Ω", true},
  };
  int fonts = 0;
  for (const Case& c : cases) {
    auto bytes = base::read_file(c.path);
    if (!bytes) continue;
    ++fonts;
    auto parsed = parseTTF(*bytes, c.path);
    ASSERT_TRUE(parsed);
    fontUse u = newFontUse(*parsed);
    u.encode(c.text);
    std::string sub = u.subset();

    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face font, subset;
    ASSERT_EQ(FT_New_Face(lib, c.path, 0, &font), 0);
    ASSERT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(sub.data()), static_cast<FT_Long>(sub.size()), 0, &subset), 0)
        << c.path;
    EXPECT_EQ(static_cast<std::size_t>(subset->num_glyphs), u.glist.size()) << c.path;
    int composites = 0;
    for (std::size_t i = 0; i < u.glist.size(); ++i) {
      if (!components(parsed->glyph(u.glist[i])).glyphs.empty()) ++composites;
      Outline want = load(font, u.glist[i]), got = load(subset, static_cast<unsigned>(i));
      EXPECT_EQ(got, want) << c.path << ": subset glyph " << i << " = font glyph " << u.glist[i];
    }
    if (c.composites) {
      EXPECT_GT(composites, 3) << c.path << ": the text should reach composite glyphs";
    }
    FT_Done_Face(subset);
    FT_Done_Face(font);
    FT_Done_FreeType(lib);
  }
  if (fonts == 0) GTEST_SKIP() << "no system font installed to compare with";
#endif
}

}  // namespace
}  // namespace qv::pdf
