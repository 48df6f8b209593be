#include "internal/pdf/text.h"

#include <gtest/gtest.h>

#include "internal/pdf/font.h"
#include "internal/pdf/test_fonts.h"

namespace qv::pdf {
namespace {

using testing::TestFont;

// Maps 中 (advance 900) and é (advance 600) at 1000 units per em.
ttFont smallCJKFont() {
  TestFont f;
  f.glyphs.push_back(testing::simpleGlyph(1));
  f.glyphs.push_back(testing::simpleGlyph(2));
  f.metrics = {{500, 0}, {900, 0}, {600, 0}};
  f.cmaps.push_back({3, 1, testing::format4({{U'中', 1}, {U'é', 2}})});
  auto font = parseTTF(f.build(), "small");
  EXPECT_TRUE(font) << font.error().message();
  return std::move(*font);
}

TEST(TextWidth, MeasuresEachCharacterByItsTable) {
  const ttFont font = smallCJKFont();
  struct Case {
    const char* name;
    std::string text;
    bool bold;
    double size;
    const ttFont* font;
    double want;
  };
  const Case cases[] = {
      {"empty", "", false, 10, nullptr, 0},
      {"space", " ", false, 10, nullptr, 2.78},
      {"bold space", " ", true, 10, nullptr, 2.78},
      {"W", "W", false, 12, nullptr, 11.328},
      {"bold W", "W", true, 12, nullptr, 11.328},
      {"exclamation", "!", false, 10, nullptr, 2.78},
      {"bold exclamation", "!", true, 10, nullptr, 3.33},
      {"apostrophe", "'", false, 10, nullptr, 1.91},
      {"bold apostrophe", "'", true, 10, nullptr, 2.38},
      {"grave", "`", true, 10, nullptr, 3.33},
      {"at", "@", false, 10, nullptr, 10.15},
      {"bold at", "@", true, 10, nullptr, 9.75},
      {"i and m", "im", false, 10, nullptr, 10.55},
      {"bold i and m", "im", true, 10, nullptr, 11.67},
      {"digits", "0123456789", true, 10, nullptr, 55.6},
      {"tilde", "~", false, 10, nullptr, 5.84},
      {"Han without font", "中", false, 10, nullptr, 10},
      {"ideographic space", "\u3000", false, 10, nullptr, 10},
      {"Hangul syllable", "한", false, 10, nullptr, 10},
      // Without a font, as STSong-Light draws them: one em, half an em for
      // the few that its encoding maps to narrow glyphs.
      {"accented letter", "é", false, 10, nullptr, 10},
      {"middle dot", "·", false, 10, nullptr, 10},
      {"en dash", "–", false, 10, nullptr, 10},
      {"narrow in STSong-Light", "\u00A0\u00A9\u2002\u2122", false, 10, nullptr, 20},
      {"control character is measured", "\x01", false, 10, nullptr, 5},
      {"invalid byte is one replacement", "\xff", false, 10, nullptr, 10},
      {"Han from the font", "中", false, 10, &font, 9},
      {"accent from the font", "é", false, 10, &font, 6},
      {"Han the font lacks", "文", false, 10, &font, 10},
      {"mixed", "a中b", false, 10, nullptr, 21.12},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Width(c.text, c.bold, c.size, c.font), c.want) << c.name;
}

TEST(TextRuns, SplitsLatinFromOtherText) {
  struct Case {
    const char* text;
    std::vector<pdf::Run> want;
  };
  const Case cases[] = {
      {"a\tb中文x", {{'L', "a b"}, {'C', "中文"}, {'L', "x"}}},
      {"", {}},
      {"\r\n", {}},
      {"é·x", {{'C', "é·"}, {'L', "x"}}},
      {"\x7f z", {{'L', "\x7f z"}}},
      {"a\xff", {{'L', "a"}, {'C', "\uFFFD"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(runs(c.text), c.want) << c.text;
}

TEST(TextWrap, BreaksAfterSpacesAndBetweenWideCharacters) {
  // At size 10 without a font: "x" is 5 points, "a" 5.56, a space 2.78, a
  // Han character 10.
  struct Case {
    const char* name;
    std::string text;
    double max;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"empty text", "", 100, {""}},
      {"spaces only", "    ", 100, {""}},
      {"two line feeds", "a\n\nb", 100, {"a", "", "b"}},
      {"ending line feed", "a\n", 100, {"a", ""}},
      {"long word", std::string(40, 'x'), 50, {std::string(10, 'x'), std::string(10, 'x'), std::string(10, 'x'), std::string(10, 'x')}},
      {"two words fit at the end", "aa bb", 26, {"aa bb"}},
      {"trailing space moves the word", "aa bb ", 26, {"aa", "bb"}},
      {"leading spaces stay", "  aa bb", 100, {"  aa bb"}},
      {"Chinese fills each line", "付款收据付款收据", 30, {"付款收", "据付款", "收据"}},
      {"wide punctuation may begin a line", "一二，", 20, {"一二", "，"}},
      {"wide character wider than the line", "中", 5, {"中"}},
      {"characters wider than the line", "abc", 1, {"a", "b", "c"}},
      {"word breaks at the character that no longer fits", "ab xxxxxxxxxxxx", 30, {"ab", "xxxxxx", "xxxxxx"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Wrap(c.text, false, c.max, 10, nullptr), c.want) << c.name;
}

TEST(TextClip, CutsWithThreeFullStops) {
  // "..." is 8.34 points at size 10, "x" 5.
  struct Case {
    const char* name;
    std::string text;
    double max;
    std::string want;
  };
  const Case cases[] = {
      {"fits", "xxxx", 20, "xxxx"},
      {"longest prefix that fits with the dots", "xxxxxxxxxx", 25, "xxx..."},
      {"nothing fits", "xxxx", 5, "..."},
      {"wide characters", "付款收据", 30, "付款..."},
      {"invalid bytes are kept when it fits", "a\xff", 100, "a\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clip(c.text, false, c.max, 10, nullptr), c.want) << c.name;
}

TEST(TextEscape, LiteralAndHexadecimalForms) {
  EXPECT_EQ(escLatin("a\\b(c)"), "a\\\\b\\(c\\)");
  EXPECT_EQ(escLatin("plain"), "plain");
  EXPECT_EQ(hexUTF16("A中\U0001F600"), "00414E2DD83DDE00");
  EXPECT_EQ(hexUTF16("\xff"), "FFFD");
}

}  // namespace
}  // namespace qv::pdf
