// The readers of pay stubs and returns, and the action "outlook_read" with
// a stand-in recognition program and with the real one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/file.h"
#include "internal/modules/outlook/outlook.h"
#include "internal/modules/outlook/test_book.h"
#include "internal/ocr/ocr.h"
#include "internal/ocr/test_images.h"
#include "internal/ocr/test_text.h"


namespace qv::outlook {
namespace {

using base::Json;
using testing::KeyOf;
using testing::TestBook;

const std::string kBlob(64, 'b');

std::string body(std::string blob, std::string mime, std::string form) {
  return Json{{"blob", blob}, {"mime", mime}, {"form", form}}.dump();
}

TEST(Amounts, TakeSeparatedOrTwoDecimalNumbersOnly) {
  struct Row {
    std::string line;
    std::vector<double> want;
  } rows[] = {
      {"Gross Pay 2,500.00 31,250.00", {2500, 31250}},
      {"11 Adjusted gross income 85,000.00", {85000}},
      {"Gross 2500", {}},
      {"Tax year 2025 line 24", {}},
      {"$ 1,234 and $99.50", {1234, 99.5}},
      {"1234567.891", {1234567.89}},
      {"12.5", {}},
      // Too many digits for a double: no amount rather than an infinite one.
      {std::string(400, '9') + ".00 7.00", {7}},
  };
  for (const auto& r : rows) EXPECT_EQ(amounts(r.line), r.want) << r.line;
}

TEST(ParsePaystub, ReadsTheLargerAmountOfTheFirstFittingLine) {
  struct Row {
    std::string name, text;
    double gross, fed, state;
  } rows[] = {
      {"net pay is never gross", "Net Pay 1,900.00\nGross Pay 2,500.00 31,250.00", 31250, 0, 0},
      {"medicare is skipped for fed", "Fed tax Medicare 50.00\nFederal Income Tax 250.00 3,000.00", 0, 3000, 0},
      {"disability is skipped for state", "NY State Disability 1.20 31.20\nNY State Income Tax 100.00 1,200.00", 0, 0,
       1200},
      {"a label alone takes the next line", "Gross Pay\n2,500.00 31,250.00", 31250, 0, 0},
      {"a bare whole number is no amount", "Gross 2500\n2,400.00 28,800.00", 28800, 0, 0},
      {"a candidate without amounts anywhere is passed", "Gross\nHours 40\nTotal gross 900.00", 900, 0, 0},
      {"nothing matches", "Hello world\nThank you 12.00", 0, 0, 0},
  };
  for (const auto& r : rows) {
    auto f = ParsePaystub(r.text);
    EXPECT_EQ(f["gross"], r.gross) << r.name;
    EXPECT_EQ(f["fed"], r.fed) << r.name;
    EXPECT_EQ(f["state"], r.state) << r.name;
    EXPECT_EQ(f.size(), 3u) << r.name;
  }
}

TEST(Parse1040, ReadsTheLastAmountAndSkipsExcludedLines) {
  const std::string text =
      "Modified adjusted gross income 90,000.00\n"
      "11 Adjusted gross income 85,000.00\n"
      "Total tax withheld 8,000.00\n"
      "24 This is your total tax 9,876.00\n"
      "33 These are your total payments 10,000.00\n"
      "35a Amount of line 34 you want refunded to you 124.00\n";
  auto f = Parse1040(text);
  EXPECT_EQ(f, (std::map<std::string, double>{
                   {"agi", 85000}, {"tax", 9876}, {"payments", 10000}, {"refund", 124}, {"owed", 0}}));
  auto none = Parse1040("Form 1040 2024\nnothing here");
  for (const auto& [k, v] : none) EXPECT_EQ(v, 0) << k;
  EXPECT_EQ(none.size(), 5u);
}

TEST(OutlookRead, RefusalsStoreNothing) {
  struct Row {
    std::string name, body, key;
  } rows[] = {
      {"a 1099", body("x", "image/png", "1099"), "err.bad_request"},
      {"no blob", body("", "image/png", "paystub"), "err.bad_request"},
      {"an unknown member", R"({"blob":"x","mime":"image/png","form":"w2","year":2025})", "err.bad_request"},
      {"not JSON", "{", "err.bad_request"},
      {"a PDF", body(kBlob, "application/pdf", "paystub"), "err.ocr_image_only"},
      {"a HEIC photo", body(kBlob, "image/heic", "w2"), "err.ocr_image_only"},
      {"a HEIF photo", body(kBlob, "IMAGE/HEIF", "1040"), "err.ocr_image_only"},
      {"no type", body(kBlob, "", "1040"), "err.ocr_image_only"},
  };
  for (const auto& r : rows) {
    TestBook b;
    b.Blob(kBlob, ocr::test::png(8, 8, ocr::test::grey([](int, int) { return 255; })));
    auto out = b.Act("outlook_read", r.body);
    ASSERT_FALSE(out.has_value()) << r.name;
    EXPECT_EQ(KeyOf(out.error()), r.key) << r.name;
    EXPECT_EQ(b.last_seq(), 1) << r.name;
  }
}

TEST(OutlookRead, AttachmentAndEngineFailures) {
  TestBook b;
  // The attachment reader's refusal passes unchanged.
  auto out = b.Act("outlook_read", body(kBlob, "image/png", "paystub"));
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().is(base::Code::NotFound));

  b.Blob(kBlob, ocr::test::png(8, 8, ocr::test::grey([](int, int) { return 255; })));
  ocr::testing::set_search(ocr::testing::SearchList{"/nonexistent-dir", {}});
  out = b.Act("outlook_read", body(kBlob, "image/png", "paystub"));
  ocr::testing::set_search(std::nullopt);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(KeyOf(out.error()), "err.ocr_unavailable");
  EXPECT_EQ(b.last_seq(), 1);
}

using FakeEngine = ocr::test::FakeEngine;

TEST_F(FakeEngine, EachFormGivesItsFieldsInKeyOrder) {
  struct Row {
    std::string form, text;
    Json want;
  } rows[] = {
      {"paystub", "Gross Pay 2,500.00 31,250.00\nFederal Income Tax 250.00 3,000.00\n",
       Json{{"fed", 3000}, {"gross", 31250}, {"state", 0}}},
      {"1040", "11 Adjusted gross income 85,000.00\n37 Amount you owe 1,500.00\n",
       Json{{"agi", 85000}, {"owed", 1500}, {"payments", 0}, {"refund", 0}, {"tax", 0}}},
      {"w2", "Form W-2 Wage and Tax Statement\nWages, tips, other comp 52,310.00\n",
       Json{{"fed", 0}, {"gross", 52310}, {"state", 0}}},
      {"paystub", "", Json{{"fed", 0}, {"gross", 0}, {"state", 0}}},
  };
  for (const auto& r : rows) {
    Prints(r.text);
    TestBook b;
    b.Blob(kBlob, "\x89PNG not really");
    auto out = b.Act("outlook_read", body(kBlob, "image/jpeg", r.form));
    ASSERT_TRUE(out.has_value()) << r.form << ": " << out.error().message();
    EXPECT_EQ(*out, Json({{"fields", r.want}})) << out->dump();
    EXPECT_EQ(b.last_seq(), 1) << r.form;
  }
}

// ---- the real engine ----------------------------------------------------------------------


TEST(OutlookRead, RecognisesAPayStubPhoto) {
  if (!ocr::Available()) GTEST_SKIP() << "tesseract is not installed (Debian: tesseract-ocr)";
  std::string img = ocr::test::textPNG({"Earnings Statement", "Gross Pay 2,500.00 31,250.00"});
  if (img.empty()) GTEST_SKIP() << "font missing (Debian: fonts-dejavu-core)";

  TestBook b;
  b.Blob(kBlob, img);
  auto out = b.Act("outlook_read", body(kBlob, "image/png", "paystub"));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, Json({{"fields", {{"fed", 0}, {"gross", 31250}, {"state", 0}}}})) << out->dump();
  EXPECT_EQ(b.last_seq(), 1);
}

TEST(OutlookRead, ReadsAW2LaidOutAsTheRealForm) {
  if (!ocr::Available()) GTEST_SKIP() << "tesseract is not installed (Debian: tesseract-ocr)";
  // Box 2 beside box 1 and box 17 beside box 16: each figure is the one
  // under its own caption.
  std::string img = ocr::test::w2PNG();
  if (img.empty()) GTEST_SKIP() << "font missing (Debian: fonts-dejavu-core)";

  TestBook b;
  b.Blob(kBlob, img);
  auto out = b.Act("outlook_read", body(kBlob, "image/png", "w2"));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, Json({{"fields", {{"fed", 9500}, {"gross", 78000}, {"state", 4250}}}})) << out->dump();
}

}  // namespace
}  // namespace qv::outlook
