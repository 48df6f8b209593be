#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/file.h"
#include "internal/platform/platform.h"
#include "internal/modules/tax/test_book.h"
#include "internal/ocr/ocr.h"
#include "internal/ocr/test_images.h"
#include "internal/ocr/test_text.h"


namespace qv::tax {
namespace {

using base::Json;
using testing::KeyOf;
using testing::TestBook;

const std::string kBlob(64, 'b');

std::string doc(std::string form, std::string status, std::string blob = "", std::string mime = "") {
  Json fields = form == "other" ? Json{{"amount", "5"}} : Json::object();
  return Json{{"year", 2025}, {"form", form}, {"status", status}, {"issuer", "Old issuer"},
              {"blob", blob}, {"mime", mime}, {"fields", fields}}
      .dump();
}

std::string extract(std::string id, std::string ai_text = "") { return Json{{"id", id}, {"ai_text", ai_text}}.dump(); }

TEST(TaxDocExtract, PastedReplyReplacesFormAndBoxesAndAsksForConfirmation) {
  TestBook b;
  b.MustPut("taxdoc", "d1", doc("other", "confirmed"));
  auto r = b.Act(
      "taxdoc_extract",
      extract("d1",
              R"(Sure: {"form":" 1099-INT ","issuer":"First Bank","fields":{"box1":"12,345.67","BOX2":1500}} ok)"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ((*r)["engine"], "gemini_web");
  const Json& d = (*r)["doc"];
  EXPECT_EQ(d["form"], "1099-int");
  EXPECT_EQ(d["fields"], (Json{{"box1", "12345.67"}, {"box2", "1500.00"}}));
  EXPECT_EQ(d["status"], "draft");
  EXPECT_EQ(d["issuer"], "First Bank");
  EXPECT_EQ(d["year"], 2025);  // the reply gave none
  EXPECT_EQ(b.Rec("taxdoc", "d1"), d);
}

TEST(TaxDocExtract, ReplyYearAndIssuerReplaceOnlyWhenUsable) {
  struct Row {
    std::string reply;
    int year;
    std::string issuer;
  };
  const std::vector<Row> rows = {
      {R"({"form":"w2","year":"2024","issuer":"Acme"})", 2024, "Acme"},
      {R"({"form":"w2","year":2024.0})", 2024, "Old issuer"},
      {R"({"form":"w2","year":1999,"issuer":"  "})", 2025, "Old issuer"},
      {R"({"form":"w2","year":2101})", 2025, "Old issuer"},
  };
  for (const auto& row : rows) {
    TestBook b;
    b.MustPut("taxdoc", "d", doc("other", "draft"));
    auto r = b.Act("taxdoc_extract", extract("d", row.reply));
    ASSERT_TRUE(r.has_value()) << row.reply;
    EXPECT_EQ((*r)["doc"]["year"], row.year) << row.reply;
    EXPECT_EQ((*r)["doc"]["issuer"], row.issuer) << row.reply;
    EXPECT_EQ((*r)["doc"]["fields"], Json::object()) << row.reply;
  }
}

TEST(TaxDocExtract, RefusalsLeaveTheDocumentUntouched) {
  struct Row {
    std::string name, doc, body, key;
    bool not_found = false;
  };
  const std::vector<Row> rows = {
      {"unknown id", doc("other", "draft"), extract("nope"), "", true},
      {"no attachment", doc("other", "confirmed"), extract("d", "   "), "err.ocr_image_only"},
      {"a text file", doc("other", "draft", kBlob, "text/plain"), extract("d"), "err.ocr_image_only"},
      {"no type", doc("other", "draft", kBlob, ""), extract("d"), "err.ocr_image_only"},
      {"reply naming W-2", doc("other", "draft"), extract("d", R"({"form":"W-2"})"), "err.ai_parse"},
      {"two objects", doc("other", "draft"), extract("d", R"({"form":"w2"} or {"form":"1098"})"), "err.ai_parse"},
      {"prose only", doc("other", "draft"), extract("d", "I cannot read this image."), "err.ai_parse"},
      {"unknown body member", doc("other", "draft"), R"({"id":"d","engine":"x"})", "err.bad_request"},
      {"not an object", doc("other", "draft"), R"("d")", "err.bad_request"},
  };
  for (const auto& row : rows) {
    TestBook b;
    b.MustPut("taxdoc", "d", row.doc);
    Json before = b.Rec("taxdoc", "d");
    auto r = b.Act("taxdoc_extract", row.body);
    ASSERT_FALSE(r.has_value()) << row.name;
    if (row.not_found) {
      EXPECT_TRUE(r.error().is(base::Code::NotFound)) << row.name << ": " << r.error().message();
    } else {
      EXPECT_EQ(KeyOf(r.error()), row.key) << row.name;
    }
    EXPECT_EQ(b.last_seq(), 2) << row.name;
    EXPECT_EQ(b.Rec("taxdoc", "d"), before) << row.name;
  }
}

TEST(TaxDocExtract, AttachmentAndRecognitionFailures) {
  // The attachment reader's refusal passes unchanged.
  TestBook b;
  b.MustPut("taxdoc", "d", doc("other", "draft", kBlob, "image/png"));
  auto r = b.Act("taxdoc_extract", extract("d"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(base::Code::NotFound));

  // Without the engine, recognition is unavailable.
  b.Blob(kBlob, ocr::test::png(8, 8, ocr::test::grey([](int, int) { return 255; })));
  ocr::testing::set_search(ocr::testing::SearchList{"/nonexistent-dir", {}});
  r = b.Act("taxdoc_extract", extract("d"));
  ocr::testing::set_search(std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(KeyOf(r.error()), "err.ocr_unavailable");
  EXPECT_EQ(b.last_seq(), 2);
}

using FakeEngine = ocr::test::FakeEngine;

// A recognition that fails says how: not installed, run out of time, or
// failed; a HEIC photo that nothing here converts says that.
TEST_F(FakeEngine, EachFailureSaysWhatHappened) {
  struct Row {
    std::string name, script, mime, key;
  };
  const std::vector<Row> rows = {
      {"timed out", "sleep 30", "image/png", "err.ocr_timeout"},
      {"failed", "cat > /dev/null; exit 1", "image/png", "err.ocr_failed"},
      {"a HEIC photo without a converter", "", "image/heic", "err.heic_unsupported"},
  };
  for (const auto& row : rows) {
    std::string script = "#!/bin/sh\nif [ \"$1\" = --list-langs ]; then echo eng; exit 0; fi\n" + row.script + "\n";
    ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "tesseract"), script, 0755));
    ocr::testing::set_limits(std::chrono::seconds(10), std::chrono::milliseconds(500));
    const char* path = std::getenv("PATH");
    const std::string old = path ? path : "";
    // No converter on the search path.
    if (row.mime == "image/heic") ::setenv("PATH", dir_.path().c_str(), 1);
    TestBook b;
    b.Blob(kBlob, row.mime == "image/heic" ? std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) : "\x89PNG not really");
    b.MustPut("taxdoc", "d", doc("w2", "draft", kBlob, row.mime));
    auto r = b.Act("taxdoc_extract", extract("d"));
    ::setenv("PATH", old.c_str(), 1);
    ocr::testing::reset_limits();
    ASSERT_FALSE(r.has_value()) << row.name;
    EXPECT_EQ(KeyOf(r.error()), row.key) << row.name << ": " << r.error().message();
    EXPECT_EQ(b.last_seq(), 2) << row.name;
  }
}

TEST_F(FakeEngine, DetectedFormReplacesOnlyOtherAndBoxesAreReadAfresh) {
  struct Row {
    std::string name, form, text, want_form;
    Json want_fields;
  };
  const std::string int_text = "Form 1099-INT\nInterest income 45.67\nWages, tips, other comp 10.00\n";
  const std::vector<Row> rows = {
      {"other becomes the form named", "other", int_text, "1099-int", Json{{"box1", "45.67"}}},
      {"a set form stays", "w2", int_text, "w2", Json{{"box1", "10.00"}}},
      {"nothing named stays other, without amounts", "other", "Thank you 12.00\n", "other", Json::object()},
      {"no text", "1098-e", "", "1098-e", Json::object()},
  };
  for (const auto& row : rows) {
    Prints(row.text);
    TestBook b;
    b.Blob(kBlob, "\x89PNG not really");
    b.MustPut("taxdoc", "d", doc(row.form, "confirmed", kBlob, "image/png"));
    auto r = b.Act("taxdoc_extract", extract("d"));
    ASSERT_TRUE(r.has_value()) << row.name << ": " << r.error().message();
    EXPECT_EQ((*r)["engine"], "local") << row.name;
    const Json& d = (*r)["doc"];
    EXPECT_EQ(d["form"], row.want_form) << row.name;
    EXPECT_EQ(d["fields"], row.want_fields) << row.name;
    EXPECT_EQ(d["status"], "draft") << row.name;
    EXPECT_EQ(d.value("ocr_text", ""), row.text) << row.name;
    EXPECT_EQ(b.Rec("taxdoc", "d"), d) << row.name;
  }
}

TEST_F(FakeEngine, RecognitionRunsOutsideTheBookAndRefusesADocumentChangedMeanwhile) {
  Prints("Form W-2\nWages, tips, other comp 10.00\n");
  for (bool change : {false, true}) {
    SCOPED_TRACE(change ? "changed meanwhile" : "unchanged");
    TestBook b;
    b.Blob(kBlob, "\x89PNG not really");
    b.MustPut("taxdoc", "d", doc("w2", "confirmed", kBlob, "image/png"));
    modules::Ctx c = b.Ctx();
    int outside = 0;
    c.outside = [&](const std::function<void()>& work) {
      ++outside;
      if (change) b.MustPut("taxdoc", "d", doc("1099-int", "confirmed", kBlob, "image/png"));
      work();
    };
    auto r = testing::Reg().GetAction("taxdoc_extract", "personal")->run(c, extract("d"));
    EXPECT_EQ(outside, 1);
    if (change) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().is(base::Code::Conflict)) << r.error().message();
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->ops.size(), 1u);
    }
  }
}

// ---- the real engine ----------------------------------------------------------------------


TEST(TaxDocExtract, RecognisesAWageStatementPhoto) {
  if (!ocr::Available()) GTEST_SKIP() << "tesseract is not installed (Debian: tesseract-ocr)";
  std::string img = ocr::test::textPNG({"Form W-2 Wage and Tax Statement", "Wages, tips, other comp 52,310.00"});
  if (img.empty()) GTEST_SKIP() << "font missing (Debian: fonts-dejavu-core)";

  TestBook b;
  b.Blob(kBlob, img);
  b.MustPut("taxdoc", "other", doc("other", "confirmed", kBlob, "image/png"));

  auto r = b.Act("taxdoc_extract", extract("other"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ((*r)["engine"], "local");
  const Json& d = (*r)["doc"];
  EXPECT_EQ(d["form"], "w2");
  EXPECT_EQ(d["fields"], (Json{{"box1", "52310.00"}})) << d["ocr_text"];
  EXPECT_EQ(d["status"], "draft");
  EXPECT_NE(d["ocr_text"].get<std::string>().find("52,310.00"), std::string::npos) << d["ocr_text"];
  EXPECT_EQ(b.Rec("taxdoc", "other"), d);
}

TEST(TaxDocExtract, ReadsEachW2BoxFromItsCaptionsColumn) {
  if (!ocr::Available()) GTEST_SKIP() << "tesseract is not installed (Debian: tesseract-ocr)";
  // Laid out as the real form: box 2 beside box 1, box 17 beside box 16,
  // each amount under its caption.
  std::string img = ocr::test::w2PNG();
  if (img.empty()) GTEST_SKIP() << "font missing (Debian: fonts-dejavu-core)";

  for (std::string form : {"w2", "other"}) {
    TestBook b;
    b.Blob(kBlob, img);
    b.MustPut("taxdoc", "d", doc(form, "draft", kBlob, "image/png"));
    auto r = b.Act("taxdoc_extract", extract("d"));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const Json& d = (*r)["doc"];
    EXPECT_EQ(d["form"], "w2") << form;
    EXPECT_EQ(d["fields"], (Json{{"box1", "78000.00"}, {"box17", "4250.00"}, {"box19", "1100.00"}, {"box2", "9500.00"}}))
        << form << "\n" << d["ocr_text"].get<std::string>();
    EXPECT_NE(d["ocr_text"].get<std::string>().find("Federal income tax withheld"), std::string::npos) << form;
  }
}

// A W-2 as a payroll service sends it, laid out as the real form: box 2
// beside box 1, boxes 16 to 20 in one row, each amount under its caption.
std::string W2PDF() {
  return ocr::test::placed_pdf({
      {36, 760, "a Employee's social security number"}, {36, 748, "XXX-XX-4321"},
      {36, 730, "b Employer identification number"},   {300, 730, "1 Wages, tips, other compensation"},
      {456, 730, "2 Federal income tax withheld"},       {36, 718, "12-3456789"},
      {310, 718, "78,000.00"},                           {466, 718, "9,500.00"},
      {36, 700, "c Employer's name, address, and ZIP code"}, {300, 700, "3 Social security wages"},
      {456, 700, "4 Social security tax withheld"},      {36, 688, "Harbor Street Bakery LLC"},
      {310, 688, "80,000.00"},                           {466, 688, "4,960.00"},
      {300, 640, "9"},                                   {456, 640, "10 Dependent care benefits"},
      {36, 200, "15 State"},                             {150, 200, "16 State wages"},
      {240, 200, "17 State income tax"},                 {330, 200, "18 Local wages"},
      {410, 200, "19 Local income tax"},                 {500, 200, "20 Locality name"},
      {36, 188, "NY"},                                   {152, 188, "78,000.00"},
      {242, 188, "4,250.00"},                            {332, 188, "78,000.00"},
      {412, 188, "1,100.00"},                            {502, 188, "NYC"},
      {36, 100, "Form W-2 Wage and Tax Statement 2025"},
  });
}

// A tax form's PDF holds its text: it is read on this computer, each W-2
// box from its caption's column, as a photo of the form is.
TEST(TaxDocExtract, ReadsAPDFByItsOwnText) {
  ocr::testing::set_search(std::nullopt);
  if (!ocr::PDFTextAvailable()) GTEST_SKIP() << "pdftotext is not installed (Debian: poppler-utils)";
  const std::string nec = ocr::test::placed_pdf({
      {36, 740, "PAYER'S name, street address, city"},  {330, 740, "1 Nonemployee compensation"},
      {36, 728, "Summit Design Studio LLC"},            {340, 728, "$ 12,500.00"},
      {330, 700, "2 Payer made direct sales totaling $5,000"}, {330, 670, "4 Federal income tax withheld"},
      {36, 650, "RECIPIENT'S TIN XXX-XX-1234"},         {36, 100, "Form 1099-NEC Nonemployee Compensation"},
  });
  struct Row {
    std::string name, form, pdf, mime, want_form;
    Json fields;
  } rows[] = {
      {"a W-2 of a form not yet named", "other", W2PDF(), "application/pdf", "w2",
       Json{{"box1", "78000.00"}, {"box17", "4250.00"}, {"box19", "1100.00"}, {"box2", "9500.00"}}},
      {"a W-2", "w2", W2PDF(), "application/pdf", "w2",
       Json{{"box1", "78000.00"}, {"box17", "4250.00"}, {"box19", "1100.00"}, {"box2", "9500.00"}}},
      {"a PDF sent without its type", "other", W2PDF(), "application/octet-stream", "", Json()},
      {"a 1099-NEC", "other", nec, "application/pdf", "1099-nec", Json{{"box1", "12500.00"}}},
  };
  for (const auto& row : rows) {
    TestBook b;
    b.Blob(kBlob, row.pdf);
    b.MustPut("taxdoc", "d", doc(row.form, "confirmed", kBlob, row.mime));
    auto r = b.Act("taxdoc_extract", extract("d"));
    if (row.want_form.empty()) {
      ASSERT_FALSE(r.has_value()) << row.name;
      EXPECT_EQ(KeyOf(r.error()), "err.ocr_image_only") << row.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << row.name << ": " << r.error().message();
    EXPECT_EQ((*r)["engine"], "local") << row.name;
    EXPECT_EQ((*r)["unsure"], Json::array()) << row.name << ": the PDF's own text is sure";
    const Json& d = (*r)["doc"];
    EXPECT_EQ(d["form"], row.want_form) << row.name;
    EXPECT_EQ(d["fields"], row.fields) << row.name << "\n" << d["ocr_text"].get<std::string>();
    EXPECT_EQ(d["status"], "draft") << row.name;
  }

  // A scanned PDF holds no text, and without a PDF reader nothing is read:
  // said as such, nothing written.
  for (bool reader : {true, false}) {
    TestBook b;
    b.Blob(kBlob, reader ? ocr::test::pdf_of("") : W2PDF());
    b.MustPut("taxdoc", "d", doc("w2", "confirmed", kBlob, "application/pdf"));
    if (!reader) ocr::testing::set_search(ocr::testing::SearchList{"/nonexistent-dir", {}});
    auto r = b.Act("taxdoc_extract", extract("d"));
    ocr::testing::set_search(std::nullopt);
    ASSERT_FALSE(r.has_value()) << reader;
    EXPECT_EQ(KeyOf(r.error()), "err.taxdoc_pdf_unreadable") << reader;
    EXPECT_EQ(b.last_seq(), 2) << reader;
  }
}

// A W-2 as phones hand it over, prepared as the receipts page prepares a
// photo: stored sideways with the camera's orientation 6 (a portrait shot),
// as an iPhone's HEIC, and wider than 4096 pixels. Every one reads every box,
// and the clear amounts need no second look.
TEST(TaxDocExtract, ReadsPhotosAsPhonesTakeThem) {
  if (!ocr::Available()) GTEST_SKIP() << "tesseract is not installed (Debian: tesseract-ocr)";
  const std::string upright = ocr::test::w2PNG("2998.11");
  if (upright.empty()) GTEST_SKIP() << "font missing (Debian: fonts-dejavu-core)";
  const auto w2 = ocr::test::decode(upright);

  // Turned a quarter anticlockwise as stored; orientation 6 turns it back.
  const std::string sideways = ocr::test::with_orientation(
      ocr::test::grey_jpeg(w2.h, w2.w, [&](int x, int y) { return w2.at(w2.w - 1 - y, x); }), 6);
  // Past 4096 pixels wide: the form on a wide white ground.
  const std::string wide = ocr::test::grey_jpeg(4600, w2.h, [&](int x, int y) { return x < w2.w ? w2.at(x, y) : 255; });
  struct Row {
    std::string name, mime, bytes;
  };
  std::vector<Row> rows = {{"portrait photo, EXIF orientation 6", "image/jpeg", sideways},
                           {"wider than 4096 pixels", "image/jpeg", wide}};
  if (!platform::find_program("heif-enc").empty() && !platform::find_program("heif-convert").empty()) {
    base::TempDir dir("qvtaxheic");
    const std::string in = base::join_path(dir.path(), "w2.png"), out = base::join_path(dir.path(), "w2.heic");
    ASSERT_TRUE(base::write_file_atomic(in, upright));
    platform::RunOptions enc;
    enc.argv = {platform::find_program("heif-enc"), "-q", "90", "-o", out, in};
    auto ran = platform::run_program(enc);
    ASSERT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : ran.error().message());
    rows.push_back({"HEIC photo", "image/heic", base::read_file(out).value()});
  }
  for (const auto& row : rows) {
    TestBook b;
    b.Blob(kBlob, row.bytes);
    b.MustPut("taxdoc", "d", doc("w2", "draft", kBlob, row.mime));
    auto r = b.Act("taxdoc_extract", extract("d"));
    ASSERT_TRUE(r.has_value()) << row.name << ": " << r.error().message();
    const Json& d = (*r)["doc"];
    EXPECT_EQ(d["fields"], (Json{{"box1", "78000.00"}, {"box17", "2998.11"}, {"box19", "1100.00"}, {"box2", "9500.00"}}))
        << row.name << "\n" << d["ocr_text"].get<std::string>();
    EXPECT_EQ((*r)["unsure"], Json::array()) << row.name;
  }
}

}  // namespace
}  // namespace qv::tax
