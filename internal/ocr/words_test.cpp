// The word table of the recognition program: reading it, the text it
// makes, and asking the program for it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "internal/base/file.h"
#include "internal/ocr/ocr.h"

namespace qv::ocr {
namespace {

const std::string kHeader =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

TEST(ParseTSV, TakesTheWordsOfTheTableAndNothingElse) {
  const std::string tsv = kHeader +
                          "1\t1\t0\t0\t0\t0\t0\t0\t2400\t1480\t-1\t\n"
                          "4\t1\t1\t1\t1\t0\t1212\t161\t883\t18\t-1\t\n"
                          "5\t1\t1\t1\t1\t1\t1212\t161\t8\t14\t96.1\t1\n"
                          "5\t1\t1\t1\t1\t2\t1229\t161\t66\t18\t95.5\tWages,\n"
                          "5\t1\t1\t1\t1\t3\t1300\t161\t40\t18\t95.5\t \n"
                          "5\t1\t1\t1\t2\t1\t1226\t204\t119\t19\t91.0\t78000.00\r\n"
                          "5\t1\t1\t1\tx\t1\t1226\t204\t119\t19\t91.0\tbroken\n"
                          "5\t1\t2\t1\t1\t1\t50\t900\t60\t30\t88.0\tForm\n";
  auto words = ParseTSV(tsv);
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 4u);
  EXPECT_EQ((*words)[1].text, "Wages,");
  EXPECT_EQ((*words)[1].left, 1229);
  EXPECT_EQ((*words)[1].top, 161);
  EXPECT_EQ((*words)[1].width, 66);
  EXPECT_EQ((*words)[1].height, 18);
  EXPECT_EQ((*words)[2].text, "78000.00");
  EXPECT_EQ((*words)[2].line, 2);
  EXPECT_EQ((*words)[2].conf, 91.0);
  EXPECT_EQ((*words)[0].conf, 96.1);
  EXPECT_EQ((*words)[3].block, 2);
  EXPECT_EQ(WordsText(*words), "1 Wages,\n78000.00\n\nForm\n");

  EXPECT_FALSE(ParseTSV("TOTAL 12.50\n"));
  EXPECT_FALSE(ParseTSV(""));
  EXPECT_EQ(WordsText({}), "");
}

// A stand-in program that prints a word table when asked for one and plain
// text otherwise.
class FakeTableEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    testing::set_search(testing::SearchList{dir_.path(), {}});
    testing::reset_langs();
  }
  void TearDown() override {
    testing::set_search(std::nullopt);
    testing::reset_langs();
  }
  void install(const std::string& table) {
    ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "table.tsv"), table));
    std::string d = dir_.path();
    std::string script = "#!/bin/sh\nif [ \"$1\" = --list-langs ]; then echo eng; exit 0; fi\n"
                         "printf '%s\\n' \"$@\" > '" + d + "/argv'\ncat > /dev/null\n"
                         "for a in \"$@\"; do last=$a; done\n"
                         "if [ \"$last\" = tsv ]; then cat '" + d + "/table.tsv'; else echo 'plain text'; fi\n";
    ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "tesseract"), script, 0755));
  }
  std::string argv() {
    std::ifstream in(base::join_path(dir_.path(), "argv"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  base::TempDir dir_{"qvocr"};
};

TEST_F(FakeTableEngine, WordsAsksForTheTableAndKeepsPlainOutputAsText) {
  install(kHeader + "5\t1\t1\t1\t1\t1\t10\t20\t30\t40\t90\tTOTAL\n5\t1\t1\t1\t1\t2\t50\t20\t30\t40\t90\t12.50\n");
  auto page = Words("not an image");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(argv(), "stdin\nstdout\n--psm\n6\n-l\neng\ntsv\n");
  ASSERT_EQ(page->words.size(), 2u);
  EXPECT_EQ(page->words[1].left, 50);
  EXPECT_EQ(page->text, "TOTAL 12.50\n");

  // A program that prints no table: its output is the text, without words.
  install("TOTAL 12.50\n");
  page = Words("not an image");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->words.empty());
  EXPECT_EQ(page->text, "TOTAL 12.50\n");
}

}  // namespace
}  // namespace qv::ocr
