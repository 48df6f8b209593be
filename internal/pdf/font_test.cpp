#include "internal/pdf/font.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/pdf/pdf.h"
#include "internal/pdf/test_fonts.h"
#include "internal/pdf/test_pdf.h"

#ifdef QV_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#endif

namespace qv::pdf {
namespace {

using testing::be16;
using testing::be32;
using testing::TestFont;

constexpr const char* kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

ttFont mustParse(const std::string& bytes) {
  auto f = parseTTF(bytes, "test");
  EXPECT_TRUE(f) << f.error().message();
  if (!f) return {};
  return std::move(*f);
}

// Patches a table record's length in a built font (records start at 12).
std::string withTableLength(std::string font, std::string_view tag, std::uint32_t len) {
  for (std::size_t at = 12; at + 16 <= font.size(); at += 16)
    if (font.compare(at, 4, tag) == 0) {
      be::put32(font, at + 12, len);
      break;
    }
  return font;
}

TEST(FontParse, RefusesFontsItCannotUse) {
  auto base = [] { return testing::latinFont(2); };
  auto with = [&](auto change) {
    TestFont f = base();
    change(f);
    return f.build();
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"shorter than an offset table", std::string("\0\1\0\0abcdefg", 11)},
      {"CFF outlines", with([](TestFont& f) { f.version = "OTTO"; })},
      {"unknown version", with([](TestFont& f) { f.version = "wOFF"; })},
      {"collection header cut short", std::string("ttcf") + be32(0x00010000) + be32(1)},
      {"collection pointing past its end", std::string("ttcf") + be32(0x00010000) + be32(1) + be32(4000)},
      {"table outside the file", withTableLength(base().build(), "glyf", 0x7FFFFFFF)},
      {"no glyf table", with([](TestFont& f) { f.drop.insert("glyf"); })},
      {"no cmap table", with([](TestFont& f) { f.drop.insert("cmap"); })},
      {"head shorter than 54 bytes", with([](TestFont& f) { f.replace["head"] = f.tables()["head"].substr(0, 53); })},
      {"hhea shorter than 36 bytes", with([](TestFont& f) { f.replace["hhea"] = f.tables()["hhea"].substr(0, 35); })},
      {"maxp shorter than 6 bytes", with([](TestFont& f) { f.replace["maxp"] = f.tables()["maxp"].substr(0, 5); })},
      {"unitsPerEm 0", with([](TestFont& f) { f.upem = 0; })},
      {"numberOfHMetrics 0", with([](TestFont& f) { f.nhm = 0; })},
      {"hmtx shorter than its long metrics", with([](TestFont& f) { f.nhm = 10; })},
      {"only a Macintosh character map", with([](TestFont& f) { f.cmaps[0].platform = 1; f.cmaps[0].encoding = 0; })},
      {"only a symbol character map", with([](TestFont& f) { f.cmaps[0].encoding = 0; })},
      {"no character map records", with([](TestFont& f) { f.cmaps.clear(); })},
      {"unsupported subtable format", with([](TestFont& f) { f.cmaps[0].subtable = be16(6) + std::string(20, '\0'); })},
      {"format 12 shorter than its header",
       with([](TestFont& f) { f.cmaps[0].subtable = testing::format12({}).substr(0, 12); })},
      {"format 4 shorter than its segments",
       with([](TestFont& f) { f.cmaps[0].subtable = f.cmaps[0].subtable.substr(0, 20); })},
      {"subtable offset past the table", with([](TestFont& f) {
         f.replace["cmap"] = be16(0) + be16(1) + be16(3) + be16(1) + be32(9999);
       })},
  };
  for (const Case& c : cases) {
    auto f = parseTTF(c.bytes, c.name);
    ASSERT_FALSE(f) << c.name;
    EXPECT_EQ(f.error().message(), "unsupported font") << c.name;
  }
}

TEST(FontParse, ReadsTheFontsNumbers) {
  TestFont t = testing::latinFont(3);
  t.upem = 2048;
  t.ascent = 1917;
  t.descent = -483;
  t.longLoca = false;
  ttFont f = mustParse(t.build());
  EXPECT_EQ(f.upem, 2048);
  EXPECT_EQ(f.numGlyphs, 4);
  EXPECT_EQ(f.nhm, 4);
  EXPECT_FALSE(f.longLoca);
  EXPECT_EQ(f.ascent, 1917);
  EXPECT_EQ(f.descent, -483);
  EXPECT_EQ(f.cmap.get(U'C'), 3);
  EXPECT_EQ(f.cmap.size(), 3u);

  t.version = "true";
  EXPECT_TRUE(parseTTF(t.build(), "true tag"));
}

TEST(FontParse, UsesTheFirstFontOfACollection) {
  TestFont first = testing::latinFont(2);
  TestFont second = testing::latinFont(5);
  second.upem = 2048;
  ttFont f = mustParse(first.collection(second));
  EXPECT_EQ(f.upem, 1000);
  EXPECT_EQ(f.numGlyphs, 3);
  EXPECT_EQ(f.cmap.get(U'B'), 2);
  EXPECT_EQ(f.cmap.get(U'E'), 0);
}

TEST(FontCmap, PrefersFormat12InAnyRecordOrder) {
  const std::string f4 = testing::format4({{U'A', 1}});
  const std::string f4b = testing::format4({{U'A', 3}});
  const std::string f12 = testing::format12({{U'A', U'A', 2}});
  struct Case {
    const char* name;
    std::vector<testing::CmapRecord> records;
    std::uint16_t want;
  };
  const Case cases[] = {
      {"format 12 listed first", {{3, 10, f12}, {3, 1, f4}}, 2},
      {"format 12 listed last", {{3, 1, f4}, {3, 10, f12}}, 2},
      {"format 12 under platform 0", {{3, 1, f4}, {0, 4, f12}}, 2},
      {"format 4 alone", {{0, 3, f4}}, 1},
      {"the last format 4 wins", {{3, 1, f4}, {0, 3, f4b}}, 3},
      {"Macintosh records are passed over", {{3, 1, f4}, {1, 0, f12}}, 1},
  };
  for (const Case& c : cases) {
    TestFont t = testing::latinFont(3);
    t.cmaps = c.records;
    ttFont f = mustParse(t.build());
    EXPECT_EQ(f.cmap.get(U'A'), c.want) << c.name;
  }
}

TEST(FontCmap, Format4FollowsRangeOffsetsWithinTheSubtable) {
  // Three segments: 'A'…'C' through the glyph array [5, 0, 7] with idDelta 1;
  // 'P'…'Q' whose range offset points past the subtable; U+FFFE…U+FFFF by
  // idDelta 3 (U+FFFF is never mapped).
  std::string body = be16(6) + be16(0) + be16(0) + be16(0);   // segCountX2 and search fields
  body += be16(0x43) + be16(0x51) + be16(0xFFFF) + be16(0);    // end codes, pad
  body += be16(0x41) + be16(0x50) + be16(0xFFFE);               // start codes
  body += be16(1) + be16(0) + be16(3);                          // idDelta
  body += be16(6) + be16(0x1000) + be16(0);                     // idRangeOffset
  body += be16(5) + be16(0) + be16(7);                          // glyph array
  std::string sub = be16(4) + be16(static_cast<int>(body.size()) + 6) + be16(0) + body;
  TestFont t;
  t.glyphs.resize(10);
  t.cmaps = {{3, 1, sub}};
  ttFont f = mustParse(t.build());
  EXPECT_EQ(f.cmap.get(U'A'), 6);
  EXPECT_EQ(f.cmap.get(U'B'), 0);
  EXPECT_EQ(f.cmap.get(U'C'), 8);
  EXPECT_EQ(f.cmap.get(U'P'), 0);
  EXPECT_EQ(f.cmap.get(0xFFFE), 1);
  EXPECT_EQ(f.cmap.get(0xFFFF), 0);
  EXPECT_EQ(f.cmap.size(), 3u);
}

TEST(FontCmap, Format12GroupsWithinLimits) {
  std::string sub = testing::format12({
      {0x41, 0x42, 3},                  // A, B
      {0x20000, 0x20000 + 0x30001, 1},  // wider than any real group: skipped
      {0x60, 0x5F, 1},                  // end before start: skipped
      {0x10FFFE, 0x110005, 5},          // stops at the end of Unicode
      {0x43, 0x43, 70000},              // glyph beyond 16 bits: not stored
      {0x44, 0x44, 500},                // glyph the font does not have
      {0x30000, 0x60000, 1},            // the widest group read
  });
  be::put32(sub, 12, 9);  // two more groups claimed than present
  TestFont t;
  t.glyphs.resize(10);
  t.cmaps = {{3, 10, sub}};
  ttFont f = mustParse(t.build());
  struct Want {
    char32_t c;
    std::uint16_t g;
  };
  for (Want w : {Want{0x41, 3}, {0x42, 4}, {0x20000, 0}, {0x5F, 0}, {0x60, 0}, {0x10FFFE, 5}, {0x10FFFF, 6},
                 {0x43, 0}, {0x44, 0}, {0x30000, 1}, {0x30008, 9}, {0x30009, 0}})
    EXPECT_EQ(f.cmap.get(w.c), w.g) << std::hex << static_cast<std::uint32_t>(w.c);
  EXPECT_EQ(f.cmap.size(), 2u + 2u + 9u);
}

TEST(FontGlyphs, OutlinesStayInsideTheirTables) {
  TestFont t = testing::latinFont(3);
  ttFont f = mustParse(t.build());
  EXPECT_TRUE(f.glyph(0).empty());
  EXPECT_EQ(f.glyph(2).substr(0, testing::simpleGlyph(2).size()), testing::simpleGlyph(2));
  EXPECT_EQ(f.glyph(2).size() % 4, 0u);
  EXPECT_TRUE(f.glyph(4).empty()) << "loca holds no entry after the last glyph";
  EXPECT_TRUE(f.glyph(70000).empty());

  t.longLoca = false;
  ttFont shortLoca = mustParse(t.build());
  EXPECT_EQ(shortLoca.glyph(3), f.glyph(3));
  EXPECT_TRUE(shortLoca.glyph(4).empty());

  // glyf cut in the middle of glyph 2: glyph 1 survives, 2 and 3 are empty.
  t.replace["glyf"] = t.tables()["glyf"].substr(0, 40);
  ttFont cut = mustParse(t.build());
  EXPECT_FALSE(cut.glyph(1).empty());
  EXPECT_TRUE(cut.glyph(2).empty());
  EXPECT_TRUE(cut.glyph(3).empty());
}

TEST(FontGlyphs, AdvancesAndBearingsPastTheLongMetrics) {
  TestFont t = testing::latinFont(3);
  t.nhm = 2;
  t.metrics = {{500, 0}, {610, 11}, {720, 22}, {830, 33}};
  ttFont f = mustParse(t.build());
  EXPECT_EQ(f.advance(1), 610);
  EXPECT_EQ(f.advance(3), 610) << "glyphs past the long metrics share the last advance";
  EXPECT_EQ(f.advance(60000), 610);
  EXPECT_EQ(f.bearing(1), 11);
  EXPECT_EQ(f.bearing(3), 33);
  EXPECT_EQ(f.bearing(9), 0) << "no bearing stored: read as 0";

  t.replace["hmtx"] = t.tables()["hmtx"].substr(0, 8);  // long metrics only
  ttFont cut = mustParse(t.build());
  EXPECT_EQ(cut.bearing(2), 0);
  EXPECT_EQ(cut.advance(2), 610);
}

TEST(FontComponents, ReadsRecordsThatLieInsideTheGlyph) {
  const std::string head = be16(-1) + std::string(8, '\0');
  struct Case {
    const char* name;
    std::string glyph;
    std::vector<std::uint16_t> glyphs;
    std::vector<std::size_t> at;
  };
  const Case cases[] = {
      {"simple glyph", testing::simpleGlyph(1), {}, {}},
      {"shorter than a glyph header", be16(-1) + "abc", {}, {}},
      {"first record cut short", head + be16(0x0001), {}, {}},
      {"word arguments", testing::compositeGlyph({3, 4}, 0x0001), {3, 4}, {12, 20}},
      {"byte arguments and one scale", testing::compositeGlyph({3, 4}, 0x0008), {3, 4}, {12, 20}},
      {"x and y scales", testing::compositeGlyph({3, 4}, 0x0041), {3, 4}, {12, 24}},
      {"two by two transform", testing::compositeGlyph({3, 4}, 0x0080), {3, 4}, {12, 26}},
      {"arguments pass the end", head + be16(0x0021) + be16(3) + be16(0), {3}, {12}},
      {"more promised, nothing left", head + be16(0x0021) + be16(3) + be16(0) + be16(0), {3}, {12}},
      {"second record cut after its glyph number", testing::compositeGlyph({3, 4}, 0x0001).substr(0, 22), {3, 4}, {12, 20}},
  };
  for (const Case& c : cases) {
    Components got = components(c.glyph);
    EXPECT_EQ(got.glyphs, c.glyphs) << c.name;
    EXPECT_EQ(got.at, c.at) << c.name;
  }
}

TEST(FontUnits, ThousandthsTruncateTowardZero) {
  struct Case {
    long long value;
    int upem;
    long long want;
  };
  for (Case c : {Case{-483, 2048, -235}, {1917, 2048, 936}, {2048, 2048, 1000}, {1, 3, 333}, {-1, 3, -333}, {-1, 3000, 0}, {65535, 16, 4095937}})
    EXPECT_EQ(f1000(c.value, c.upem), c.want) << c.value << "/" << c.upem;
}

// ---- finding the font ----------------------------------------------------------

TestFont coverageFont(bool both) {
  TestFont t;
  t.glyphs = {std::string(), testing::simpleGlyph(1), testing::simpleGlyph(2)};
  std::map<char32_t, std::uint16_t> map = {{U'中', 1}};
  if (both) map[U'帳'] = 2;
  t.cmaps = {{3, 1, testing::format4(map)}};
  return t;
}

TEST(FontSearch, FirstListedFontWithChineseCoverage) {
  base::TempDir dir;
  auto put = [&](const char* name, const std::string& bytes) {
    std::string path = base::join_path(dir.path(), name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string missing = base::join_path(dir.path(), "missing.ttf");
  const std::string broken = put("broken.ttf", "not a font at all");
  const std::string latin = put("latin.ttf", testing::latinFont(2).build());
  const std::string half = put("half.ttf", coverageFont(false).build());
  const std::string cjk = put("cjk.ttf", coverageFont(true).build());
  const std::string cjk2 = put("cjk2.ttc", coverageFont(true).collection(testing::latinFont(1)));
  const std::vector<std::string_view> list = {missing, broken, latin, half, cjk, cjk2};
  const std::vector<std::string_view> noCoverage = {missing, broken, latin, half};
  struct Case {
    const char* name;
    const char* env;
    const std::vector<std::string_view>* paths;
    std::string want;  // "" for none
  };
  const Case cases[] = {
      {"unset", nullptr, &list, cjk},
      {"empty", "", &list, cjk},
      {"named font is taken without a coverage test", latin.c_str(), &list, latin},
      {"named file missing", missing.c_str(), &list, cjk},
      {"named file broken", broken.c_str(), &list, cjk},
      {"nothing covers Chinese", nullptr, &noCoverage, ""},
      {"named font when nothing else qualifies", half.c_str(), &noCoverage, half},
  };
  for (const Case& c : cases) {
    auto f = searchCJK(c.env, *c.paths);
    EXPECT_EQ(f ? f->name : "", c.want) << c.name;
  }
}

TEST(FontSearch, ListKeepsItsOrder) {
  auto paths = cjkFontPaths();
  ASSERT_EQ(paths.size(), 11u);
  EXPECT_EQ(paths[0], "/System/Library/Fonts/Supplemental/Arial Unicode.ttf");
  EXPECT_EQ(paths[4], "C:\\Windows\\Fonts\\msyh.ttc");
  EXPECT_EQ(paths[8], "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf");
  EXPECT_EQ(paths[9], kWqy);
  EXPECT_EQ(paths[10], "/usr/share/fonts/truetype/arphic/uming.ttc");

  auto more = cjkFallbackPaths();
  ASSERT_EQ(more.size(), 12u);
  EXPECT_TRUE(std::equal(paths.begin(), paths.end(), more.begin()));
  EXPECT_EQ(more[11], kDejaVu) << "the Latin font comes last";
}

TEST(FontSearch, TheOtherFontsAreFallbacksInListOrder) {
  base::TempDir dir;
  auto put = [&](const char* name, const std::string& bytes) {
    std::string path = base::join_path(dir.path(), name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string missing = base::join_path(dir.path(), "missing.ttf");
  const std::string broken = put("broken.ttf", "not a font at all");
  const std::string latin = put("latin.ttf", testing::latinFont(2).build());  // A, B
  const std::string half = put("half.ttf", coverageFont(false).build());      // 中
  const std::string cjk = put("cjk.ttf", coverageFont(true).build());         // 中, 帳
  const std::vector<std::string_view> list = {missing, broken, latin, half, cjk};
  struct Case {
    const char* name;
    const char* env;
    std::string font;
    std::vector<std::string> rest;  // the fallbacks' names, "" for an unusable file
    std::vector<std::pair<char32_t, std::string>> drawnBy;  // "" for none
  };
  const Case cases[] = {
      {"searched", nullptr, cjk, {"", "", latin, half},
       {{U'中', cjk}, {U'帳', cjk}, {U'A', latin}, {U'Z', ""}}},
      {"named", latin.c_str(), latin, {"", "", half, cjk},
       {{U'A', latin}, {U'中', half}, {U'帳', cjk}, {U'Z', ""}}},
  };
  for (const Case& c : cases) {
    FontChoice chosen = chooseFonts(c.env, list, list);
    ASSERT_TRUE(chosen.font) << c.name;
    EXPECT_EQ(chosen.font->name, c.font) << c.name;
    ASSERT_EQ(chosen.font->fallbacks, chosen.rest.get()) << c.name;
    ASSERT_EQ(chosen.rest->size(), c.rest.size()) << c.name;
    for (std::size_t i = 0; i < c.rest.size(); ++i) {
      const ttFont* f = chosen.rest->at(i);
      EXPECT_EQ(f ? f->name : "", c.rest[i]) << c.name << " " << i;
    }
    for (const auto& [ch, want] : c.drawnBy) {
      const ttFont* by = chosen.font->fontFor(ch);
      EXPECT_EQ(by ? by->name : "", want) << c.name << " U+" << std::hex << static_cast<std::uint32_t>(ch);
    }
  }
  const std::vector<std::string_view> none = {missing, latin};
  FontChoice nothing = chooseFonts(nullptr, none, none);
  EXPECT_FALSE(nothing.font);
  EXPECT_FALSE(nothing.rest);
}

TEST(FontSearch, FallbackFilesAreReadWhenFirstNeeded) {
  base::TempDir dir;
  const std::string later = base::join_path(dir.path(), "later.ttf");
  const std::string never = base::join_path(dir.path(), "never.ttf");
  const std::vector<std::string> paths = {later, never};
  Fallbacks rest(paths);
  ttFont font = mustParse(coverageFont(true).build());
  font.fallbacks = &rest;
  EXPECT_EQ(font.fontFor(U'中'), &font) << "a character the font has asks no fallback";

  // Written after the list was made: the file is read on first use.
  std::ofstream(later, std::ios::binary) << testing::latinFont(2).build();
  const ttFont* a = font.fontFor(U'A');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, later);
  EXPECT_EQ(font.fontFor(U'Z'), nullptr) << "an unusable file has no characters";

  // Then kept: changing the files changes nothing.
  std::ofstream(later, std::ios::binary | std::ios::trunc) << "gone";
  std::ofstream(never, std::ios::binary) << testing::latinFont(26).build();
  EXPECT_EQ(font.fontFor(U'A'), a);
  EXPECT_EQ(font.fontFor(U'Z'), nullptr);
}

// loadCJK remembers its first answer for the life of the process, so each
// of these runs in a process of its own with its own environment (ctest
// entries pdf_test.font_search.*); in the ordinary run they step aside.
bool searchScenario(const char* name) {
  const char* s = std::getenv("QV_TEST_FONT_SEARCH");
  return s && std::string_view(s) == name;
}

// The process's font draws what it has; the rest comes from the other
// listed fonts, else from STSong-Light: a document keeps every character.
void expectWholeText(const ttFont& f) {
  const std::string text = "付款 Zelle · 4412 – Café ¥1,250";
  for (char32_t c : base::text::runes(text)) {
    if (c < 128) continue;
    const ttFont* by = f.fontFor(c);
    if (f.cmap.get(c) != 0) {
      EXPECT_EQ(by, &f);
    } else if (by) {
      EXPECT_NE(by->cmap.get(c), 0);
      auto more = cjkFallbackPaths();
      EXPECT_NE(std::find(more.begin(), more.end(), by->name), more.end()) << by->name;
    }
  }
  Doc doc = New("whole");
  ASSERT_EQ(doc.font(), &f);
  doc.AddPage().Text(false, text, 54, 100, 12);
  base::TempDir dir;
  std::string path = testing::save(dir, "whole.pdf", doc.Bytes());
  TOOL_OR_SKIP(plain, "pdftotext", {"-enc", "UTF-8", path, "-"});
  EXPECT_EQ(testing::words(plain->out), text) << f.name;
}

TEST(FontSearchProcess, NamedFontIsUsed) {
  if (!searchScenario("named")) GTEST_SKIP() << "runs as pdf_test.font_search.named and .droid";
  const char* named = std::getenv("QV_PDF_FONT");
  if (!base::exists(named)) GTEST_SKIP() << named << " is not installed";
  std::vector<std::thread> callers;
  std::vector<const ttFont*> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) callers.emplace_back([&, i] { seen[i] = loadCJK(); });
  for (auto& t : callers) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const ttFont* f : seen) EXPECT_EQ(f, seen[0]) << "one font for every first caller";
  EXPECT_EQ(seen[0]->name, named);

  expectWholeText(*seen[0]);
}

TEST(FontSearchProcess, UnusableNamedFileFallsBackToTheList) {
  if (!searchScenario("fallback")) GTEST_SKIP() << "runs as pdf_test.font_search.missing and .broken";
  const ttFont* f = loadCJK();
  bool anyListed = false;
  for (auto p : cjkFontPaths()) anyListed = anyListed || base::exists(std::string(p));
  if (!anyListed) {
    EXPECT_EQ(f, nullptr);
    EXPECT_FALSE(New("none").cjk);
    return;
  }
  ASSERT_NE(f, nullptr);
  bool listed = false;
  for (auto p : cjkFontPaths()) listed = listed || p == f->name;
  EXPECT_TRUE(listed) << f->name;
  EXPECT_NE(f->cmap.get(U'中'), 0);
  EXPECT_NE(f->cmap.get(U'帳'), 0);
  EXPECT_EQ(New("x").font(), f);
  expectWholeText(*f);
}

// ---- FreeType as the reference reader -----------------------------------------

#ifdef QV_HAVE_FREETYPE
struct FreeType {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  explicit FreeType(const char* path) {
    if (FT_Init_FreeType(&lib) == 0 && FT_New_Face(lib, path, 0, &face) != 0) face = nullptr;
  }
  ~FreeType() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};
#endif

TEST(FontOracle, CharacterMapAndAdvancesAgreeWithFreeType) {
#ifndef QV_HAVE_FREETYPE
  GTEST_SKIP() << "built without FreeType";
#else
  int checked = 0;
  for (const char* path : {kWqy, kDejaVu}) {
    auto bytes = base::read_file(path);
    if (!bytes) continue;
    ttFont f = mustParse(*bytes);
    FreeType ft(path);
    ASSERT_NE(ft.face, nullptr) << path;
    f.cmap.each([&](char32_t c, std::uint16_t g) {
      ASSERT_EQ(FT_Get_Char_Index(ft.face, c), g) << path << " U+" << std::hex << static_cast<std::uint32_t>(c);
      FT_Fixed adv = 0;
      ASSERT_EQ(FT_Get_Advance(ft.face, g, FT_LOAD_NO_SCALE, &adv), 0);
      ASSERT_EQ(adv, f.advance(g)) << path << " glyph " << g;
      ++checked;
    });
    // And nothing FreeType maps is missing from ours.
    std::size_t theirs = 0;
    FT_UInt g = 0;
    for (FT_ULong c = FT_Get_First_Char(ft.face, &g); g != 0; c = FT_Get_Next_Char(ft.face, c, &g)) ++theirs;
    EXPECT_EQ(theirs, f.cmap.size()) << path;
  }
  if (checked == 0) GTEST_SKIP() << "neither " << kWqy << " nor " << kDejaVu << " is installed";
  std::printf("compared %d code points with FreeType\n", checked);
#endif
}

}  // namespace
}  // namespace qv::pdf
