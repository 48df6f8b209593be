// Reading W-2 boxes from positioned words, without the recognition program.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "internal/modules/tax/tax.h"

namespace qv::tax {
namespace {

// Words of one printed line: each word's text and left edge; 12 pixels per
// letter, every word 20 pixels high.
std::vector<ocr::Word> Line(int line, int top, std::vector<std::pair<std::string, int>> words) {
  std::vector<ocr::Word> out;
  for (auto& [text, left] : words)
    out.push_back(ocr::Word{text, left, top, 12 * static_cast<int>(text.size()), 20, 1, 1, line});
  return out;
}

std::vector<ocr::Word> Join(std::vector<std::vector<ocr::Word>> lines) {
  std::vector<ocr::Word> out;
  for (auto& l : lines) out.insert(out.end(), l.begin(), l.end());
  return out;
}

using Boxes = std::map<std::string, std::optional<modules::Money>>;

TEST(ReadW2Columns, TakesTheAmountUnderEachCaptionNotTheFirstOfTheLine) {
  auto words = Join({
      Line(1, 100, {{"1", 1200}, {"Wages,", 1220}, {"tips,", 1300}, {"other", 1370}, {"compensation", 1440},
                    {"2", 1800}, {"Federal", 1820}, {"income", 1910}, {"tax", 1990}, {"withheld", 2040}}),
      Line(2, 140, {{"12-3456789", 60}, {"78,000.00", 1224}, {"9,500.00", 1824}}),
      Line(3, 300, {{"15", 40}, {"State", 70}, {"16", 700}, {"State", 730}, {"wages,", 800}, {"tips,", 880},
                    {"etc.", 950}, {"17", 1060}, {"State", 1090}, {"income", 1160}, {"tax", 1240}, {"18", 1400},
                    {"Local", 1430}, {"wages,", 1500}, {"19", 1760}, {"Local", 1790}, {"income", 1860},
                    {"tax", 1940}, {"20", 2100}, {"Locality", 2130}}),
      Line(4, 340, {{"NY", 60}, {"78000.00", 724}, {"4250.00", 1084}, {"78000.00", 1424}, {"1100.00", 1784}}),
  });
  EXPECT_EQ(ReadW2Columns(words),
            (Boxes{{"box1", modules::Money(7'800'000)},
                   {"box17", modules::Money(425'000)},
                   {"box19", modules::Money(110'000)},
                   {"box2", modules::Money(950'000)}}));

  // The same captions read as lines of text give box 2 the wages and box 17
  // the state wages.
  std::map<std::string, modules::Money> text = ParseLocal("w2", ocr::WordsText(words));
  EXPECT_EQ(text["box2"], modules::Money(7'800'000));
  EXPECT_EQ(text["box17"], modules::Money(7'800'000));
}

TEST(ReadW2Columns, AnEmptyBoxStaysEmptyAndAnAmountBesideItsCaptionCounts) {
  // Box 2 left blank: the amount further down its column is box 4's.
  auto words = Join({
      Line(1, 100, {{"1", 1200}, {"Wages,", 1220}, {"tips,", 1300}, {"other", 1370}, {"compensation", 1440},
                    {"2", 1800}, {"Federal", 1820}, {"income", 1910}, {"tax", 1990}, {"withheld", 2040}}),
      Line(2, 140, {{"52,310.00", 1224}}),
      Line(3, 210, {{"3", 1200}, {"Social", 1220}, {"security", 1300}, {"wages", 1400}, {"4", 1800}, {"Social", 1820},
                    {"security", 1900}, {"tax", 2000}, {"withheld", 2050}}),
      Line(4, 250, {{"52,310.00", 1224}, {"3,243.22", 1824}}),
  });
  ocr::Page page{words, ocr::WordsText(words)};
  EXPECT_EQ(ReadW2Columns(words), (Boxes{{"box1", modules::Money(5'231'000)}, {"box2", std::nullopt}}));
  EXPECT_EQ(ParsePage("w2", page), (std::map<std::string, modules::Money>{{"box1", modules::Money(5'231'000)}}));

  // A caption with its amount on its own line, as a plain statement prints it.
  auto plain = Line(1, 100, {{"Wages,", 40}, {"tips,", 120}, {"other", 190}, {"comp", 260}, {"52,310.00", 330}});
  EXPECT_EQ(ReadW2Columns(plain), (Boxes{{"box1", modules::Money(5'231'000)}}));
}

TEST(ParsePage, OtherFormsAndPagesWithoutPositionsReadTheText) {
  ocr::Page text_only{{}, "Wages, tips, other comp 2 Federal income tax withheld\n78,000.00 9,500.00\n"};
  auto w2 = ParsePage("w2", text_only);
  EXPECT_EQ(w2["box1"], modules::Money(7'800'000));
  EXPECT_EQ(w2["box2"], modules::Money(7'800'000)) << "without positions the text reader is all there is";

  auto words = Line(1, 100, {{"Interest", 40}, {"income", 160}, {"45.67", 260}});
  auto interest = ParsePage("1099-int", ocr::Page{words, ocr::WordsText(words)});
  EXPECT_EQ(interest, (std::map<std::string, modules::Money>{{"box1", modules::Money(4'567)}}));
}

// A box is never silently wrong: one read from a word the program was not
// sure of, or from a word with stray marks around its amount, is named for
// a second look; clear ones are not.
TEST(ReadPage, NamesTheBoxesToCheck) {
  auto line = [](int n, int top, std::vector<std::tuple<std::string, int, double>> words) {
    std::vector<ocr::Word> out;
    for (auto& [text, left, conf] : words)
      out.push_back(ocr::Word{text, left, top, 12 * static_cast<int>(text.size()), 20, 1, 1, n, conf});
    return out;
  };
  auto words = Join({
      line(1, 100, {{"1", 1200, 96}, {"Wages,", 1220, 96}, {"tips,", 1300, 96}, {"other", 1370, 96},
                    {"compensation", 1440, 96}, {"2", 1800, 96}, {"Federal", 1820, 96}, {"income", 1910, 96},
                    {"tax", 1990, 96}, {"withheld", 2040, 96}}),
      line(2, 140, {{"78,000.00", 1224, 93}, {"9,500.00", 1824, 61}}),
      line(3, 300, {{"17", 1060, 95}, {"State", 1090, 95}, {"income", 1160, 95}, {"tax", 1240, 95}}),
      line(4, 340, {{"2998.11.", 1084, 96}}),
  });
  PageReading r = ReadPage("w2", ocr::Page{words, ocr::WordsText(words)});
  EXPECT_EQ(r.fields, (std::map<std::string, modules::Money>{{"box1", modules::Money(7'800'000)},
                                                             {"box17", modules::Money(299'811)},
                                                             {"box2", modules::Money(950'000)}}));
  EXPECT_EQ(r.unsure, (std::set<std::string>{"box17", "box2"}));

  // Read without positions there is nothing to weigh.
  PageReading plain = ReadPage("w2", ocr::Page{{}, "Wages, tips, other comp 52,310.00\n"});
  EXPECT_EQ(plain.fields.size(), 1u);
  EXPECT_TRUE(plain.unsure.empty());
}

}  // namespace
}  // namespace qv::tax
