#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "internal/modules/scan/test_book.h"
#include "internal/ocr/ocr.h"

namespace qv::scan {
namespace {

using base::Json;
using testing::Hex;
using testing::KeyOf;
using testing::Reg;
using testing::TestBook;

// The upload as the client sends it.
Json Upload(char blob, std::string sha = "") {
  Json j{{"blob", Hex(blob)}, {"mime", "image/jpeg"}, {"size", 2048},    {"filename", "a.jpg"},
         {"vendor", "Acme"},  {"date", "2024-03-05"}, {"total", "12.34"}};
  if (!sha.empty()) j["sha"] = sha;
  return j;
}

Json With(Json j, const Json& change) {
  for (const auto& [k, v] : change.items()) j[k] = v;
  return j;
}

TEST(ScanRegistry, TheThreeKindsServeEveryBookType) {
  for (std::string type : {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"})
    for (auto kind : {"receipt", "catrule", "scansettings"}) EXPECT_NE(Reg().GetKind(kind, type), nullptr) << kind;
  EXPECT_NE(Reg().GetKind("receipt", "personal")->can_delete, nullptr);
  EXPECT_NE(Reg().GetKind("scansettings", "personal")->redact, nullptr);
}

TEST(ScanPackage, ReachesTheTextRecognitionClient) {
  // The receipt readers run the local recognition program through ocr.h;
  // without the program both calls refuse.
  ocr::testing::set_search(ocr::testing::SearchList{"/nonexistent", {}});
  EXPECT_FALSE(ocr::Available());
  auto text = ocr::Text("not an image");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "tesseract not installed");
  ocr::testing::set_search(std::nullopt);
}

TEST(ScanReceipt, ANewUploadGetsTheServerFields) {
  TestBook b;
  Json body = With(Upload('a', Hex('5')), {{"id", "x"},
                                           {"status", "posted"},
                                           {"engine", "ai"},
                                           {"ocr_text", "text"},
                                           {"error", "e"},
                                           {"check", "c"},
                                           {"entry", "e1"},
                                           {"attach", "a1"},
                                           {"source", "rule"},
                                           {"uploaded", "1999-01-01"},
                                           {"mime", " image/jpeg\n"},
                                           {"vendor", "  Acme \t"},
                                           {"account", "id6200"}});
  auto r = b.Put("receipt", "r1", body);
  ASSERT_TRUE(r.has_value()) << KeyOf(r);
  EXPECT_EQ(*r, (Json{{"id", "r1"},           {"blob", Hex('a')},      {"mime", "image/jpeg"},
                      {"size", 2048},         {"filename", "a.jpg"},   {"uploaded", "2024-03-10"},
                      {"status", "new"},      {"engine", ""},          {"ocr_text", ""},
                      {"error", ""},          {"check", ""},           {"vendor", "Acme"},
                      {"date", "2024-03-05"}, {"total", "12.34"},      {"tax", "0.00"},
                      {"invoice_no", ""},     {"doc_type", "receipt"}, {"account", "id6200"},
                      {"pay_account", ""},    {"source", ""},          {"memo", ""},
                      {"entry", ""},          {"attach", ""},          {"sha", Hex('5')}}));
  // Without a digest the key is left out.
  auto plain = b.Put("receipt", "r2", Upload('b'));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->contains("sha"));
}

TEST(ScanReceipt, TheUploadDateIsTheLocalDate) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "XST-8", 1);  // eight hours ahead of UTC
  tzset();
  TestBook b;
  b.now = base::Time::from_unix(1'710'100'000);  // 2024-03-10 19:46 UTC, the 11th eight hours ahead
  auto r = b.Put("receipt", "r1", Upload('a'));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->at("uploaded"), "2024-03-11");
}

TEST(ScanReceipt, TheSameFileIsRefusedTwice) {
  TestBook b;
  ASSERT_TRUE(b.Put("receipt", "r1", Upload('1', Hex('5'))).has_value());
  // The same digest: the client converted the same photo to another file.
  auto again = b.Put("receipt", "r2", Upload('2', Hex('5')));
  ASSERT_EQ(KeyOf(again), "err.receipt_duplicate");
  EXPECT_EQ(again.error().find_validation()->args(), (Json{"2024-03-05", "Acme a.jpg"}));
  // The same blob without digests; the undated original names its upload date.
  ASSERT_TRUE(b.Put("receipt", "r3", With(Upload('3'), {{"date", ""}, {"vendor", ""}})).has_value());
  auto same = b.Put("receipt", "r4", Upload('3', Hex('6')));
  ASSERT_EQ(KeyOf(same), "err.receipt_duplicate");
  EXPECT_EQ(same.error().find_validation()->args(), (Json{"2024-03-10", "a.jpg"}));
  EXPECT_EQ(b.book().RecIDs("receipt"), (std::vector<std::string>{"r1", "r3"}));
}

TEST(ScanReceipt, AnEditChangesNoServerField) {
  TestBook b;
  b.Spend("e1", "2024-03-05", 1234);
  ASSERT_TRUE(b.Put("receipt", "r1", Upload('a', Hex('5'))).has_value());
  // The reading and the posting fill the server's fields, as actions do.
  Json stored = *base::json::parse(*b.book().RecRaw("receipt", "r1"));
  stored = With(stored, {{"engine", "local"}, {"ocr_text", "ACME 12.34"}, {"account", "id6200"}, {"source", "rule"}});
  b.Raw("receipt", "r1", stored);

  Json edit = With(stored, {{"blob", Hex('b')},
                            {"sha", Hex('c')},
                            {"mime", "text/plain"},
                            {"size", 1},
                            {"filename", "b.jpg"},
                            {"uploaded", "2020-01-01"},
                            {"status", "posted"},
                            {"engine", "ai"},
                            {"ocr_text", "other"},
                            {"error", "x"},
                            {"check", "y"},
                            {"entry", "e1"},
                            {"attach", "a9"},
                            {"vendor", "Acme Inc"},
                            {"memo", "lunch"}});
  auto r = b.Put("receipt", "r1", edit);
  ASSERT_TRUE(r.has_value()) << KeyOf(r);
  Json want = With(stored, {{"status", "review"}, {"vendor", "Acme Inc"}, {"memo", "lunch"}});
  EXPECT_EQ(*r, want);

  // Another account is the user's choice: the source goes.
  r = b.Put("receipt", "r1", With(*r, {{"account", "id6300"}, {"source", "rule"}}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->at("source"), "");
  EXPECT_EQ(r->at("status"), "review");
}

TEST(ScanReceipt, RefusesBadValues) {
  TestBook b;
  b.Deactivate("id6700");
  struct Row {
    Json change;
    std::string want;
  };
  const std::vector<Row> rows = {
      {Json{{"total", "-1"}}, "err.bad_request"},
      {Json{{"tax", -0.01}}, "err.bad_request"},
      {Json{{"total", "12.345"}}, "err.bad_request"},
      {Json{{"doc_type", "memo"}}, "err.bad_request"},
      {Json{{"doc_type", "Bill"}}, "err.bad_request"},
      {Json{{"account", "id6700"}}, "err.bad_request"},
      {Json{{"pay_account", "id6700"}}, "err.bad_request"},
      {Json{{"account", "nope"}}, "err.bad_request"},
      {Json{{"blob", std::string(63, 'a')}}, "err.bad_request"},
      {Json{{"blob", "A" + std::string(63, 'a')}}, "err.bad_request"},
      {Json{{"sha", std::string(64, 'G')}}, "err.bad_request"},
      {Json{{"colour", "red"}}, "err.bad_request"},
      {Json{{"date", "2024-13-01"}}, "err.bad_date"},
      {Json{{"date", "2024-02-30"}}, "err.bad_date"},
      {Json{{"date", ""}}, "ok"},
      {Json{{"doc_type", ""}}, "ok"},
      {Json{{"doc_type", "invoice"}, {"account", "id4100"}, {"pay_account", "id1000"}}, "ok"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    // A blob of its own for each row, so no row is a duplicate.
    Json body = With(Upload('a'), {{"blob", fmt::format("{:064x}", i)}});
    auto r = b.Put("receipt", "r" + std::to_string(i), With(body, rows[i].change));
    EXPECT_EQ(KeyOf(r), rows[i].want) << rows[i].change.dump();
  }
  // An edit is checked the same way.
  ASSERT_TRUE(b.Put("receipt", "e", Upload('e')).has_value());
  EXPECT_EQ(KeyOf(b.Put("receipt", "e", With(Upload('e'), {{"account", "id6700"}}))), "err.bad_request");
  EXPECT_EQ(KeyOf(b.Put("receipt", "e", With(Upload('e'), {{"date", "2024-13-01"}}))), "err.bad_date");
}

TEST(ScanReceipt, DeletesUnlessItsEntryExists) {
  TestBook b;
  b.Spend("e1", "2024-03-05", 1234);
  ASSERT_TRUE(b.Put("receipt", "r1", Upload('a')).has_value());
  b.Raw("receipt", "r1",
        With(*base::json::parse(*b.book().RecRaw("receipt", "r1")),
             {{"status", "posted"}, {"entry", "e1"}, {"attach", "a1"}}));
  EXPECT_EQ(KeyOf(b.Del("receipt", "r1")), "err.receipt_posted");
  b.DropEntry("e1");
  EXPECT_EQ(KeyOf(b.Del("receipt", "r1")), "ok");
  EXPECT_EQ(KeyOf(b.Del("receipt", "never")), "ok");
}

TEST(ScanRule, Keywords) {
  struct Row {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      {"Starbucks", {"starbucks"}},
      {" Uber , EATS;lyft ", {"uber", "eats", "lyft"}},
      {"星巴克、咖啡，茶；水", {"星巴克", "咖啡", "茶", "水"}},
      {"whole foods market", {"whole foods market"}},
      {"ÄPFEL,Ωmega", {"äpfel", "ωmega"}},
      {" , ;、 ", {}},
      {"", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(splitKW(row.text), row.want) << row.text;
}

TEST(ScanRule, StoresDefaultsAndRefusesBadValues) {
  TestBook b;
  b.Deactivate("id6700");
  auto r = b.Put("catrule", "k1", Json{{"keyword", " Uber, Eats\n"}, {"account", "id6300"}});
  ASSERT_TRUE(r.has_value()) << KeyOf(r);
  EXPECT_EQ(*r, (Json{{"id", "k1"},
                      {"keyword", "Uber, Eats"},
                      {"mode", "any"},
                      {"account", "id6300"},
                      {"pay_account", ""},
                      {"priority", 100},
                      {"hits", 0}}));
  struct Row {
    Json body;
    std::string want;
  };
  const std::vector<Row> rows = {
      {Json{{"keyword", "a"}, {"mode", "some"}}, "err.bad_request"},
      {Json{{"keyword", "a"}, {"hits", -1}}, "err.bad_request"},
      {Json{{"keyword", "a"}, {"priority", 1001}}, "err.bad_request"},
      {Json{{"keyword", "a"}, {"priority", -5}}, "err.bad_request"},
      {Json{{"keyword", "a"}, {"priority", 1.5}}, "err.bad_request"},
      {Json{{"keyword", "a"}, {"account", "id6700"}}, "err.bad_request"},
      {Json{{"keyword", "a"}, {"pay_account", "nope"}}, "err.bad_request"},
      {Json{{"keyword", "a"}, {"extra", 1}}, "err.bad_request"},
      {Json{{"keyword", " ,；、 "}}, "err.keyword_required"},
      {Json{{"keyword", ""}}, "err.keyword_required"},
      {Json{{"keyword", "a"}, {"priority", 1000}, {"mode", "all"}, {"hits", 7}}, "ok"},
      {Json{{"keyword", "a"}, {"priority", 1}}, "ok"},
  };
  for (const auto& row : rows) EXPECT_EQ(KeyOf(b.Put("catrule", "k", row.body)), row.want) << row.body.dump();
}

TEST(ScanSettings, TheKeyStaysOnTheServer) {
  TestBook b;
  Json first{{"engine", "both"}, {"provider", "gemini"}, {"model", " gemini-pro "}, {"key", " secret-key-1 "}};
  auto r = b.Put("scansettings", "main", first);
  ASSERT_TRUE(r.has_value()) << KeyOf(r);
  EXPECT_EQ(*r, (Json{{"engine", "both"}, {"has_key", true}, {"model", "gemini-pro"}, {"provider", "gemini"}}));
  EXPECT_EQ(GetSettings(b.book()).Key, "secret-key-1");

  // An empty key keeps the stored one; clear_key removes it.
  r = b.Put("scansettings", "main", Json{{"engine", "local"}, {"provider", "anthropic"}, {"key", ""}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->at("has_key"), true);
  EXPECT_EQ(GetSettings(b.book()).Key, "secret-key-1");
  EXPECT_EQ(GetSettings(b.book()).Engine, "local");
  r = b.Put("scansettings", "main", Json{{"engine", "local"}, {"key", ""}, {"clear_key", true}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->at("has_key"), false);
  EXPECT_EQ(GetSettings(b.book()).Key, "");
  EXPECT_EQ(r->dump().find("key\":\""), std::string::npos);
}

TEST(ScanSettings, RefusesBadValues) {
  TestBook b;
  struct Row {
    std::string id;
    Json body;
  };
  const std::vector<Row> rows = {
      {"other", Json{{"engine", "auto"}}},
      {"new", Json{{"engine", "auto"}}},
      {"main", Json{{"engine", ""}}},
      {"main", Json::object()},
      {"main", Json{{"engine", "fast"}}},
      {"main", Json{{"engine", "auto"}, {"provider", "openai"}}},
      {"main", Json{{"engine", "auto"}, {"has_key", true}}},
      {"main", Json{{"engine", "auto"}, {"clear_key", "yes"}}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(KeyOf(b.Put("scansettings", row.id, row.body)), "err.bad_request") << row.id << row.body.dump();
  EXPECT_EQ(b.book().RecIDs("scansettings").size(), 0u);
}

TEST(ScanSettings, ReadBack) {
  struct Row {
    std::string stored;  // "" = no record
    std::string engine;  // of GetSettings
    std::string shown;   // what the client gets
  };
  const std::vector<Row> rows = {
      {"", "auto", ""},
      {R"({"engine":"fast","provider":"gemini","model":"m","key":"k"})", "auto",
       R"({"engine":"auto","has_key":true,"model":"m","provider":"gemini"})"},
      {R"({"engine":"both"})", "both", R"({"engine":"both","has_key":false,"model":"","provider":""})"},
      {R"({"engine":5,"key":"k"})", "auto", "{}"},
  };
  for (const auto& row : rows) {
    TestBook b;
    if (!row.stored.empty()) b.Raw("scansettings", "main", *base::json::parse(row.stored));
    Settings s = GetSettings(b.book());
    EXPECT_EQ(s.Engine, row.engine) << row.stored;
    if (row.stored.empty()) continue;
    EXPECT_EQ(Reg().GetKind("scansettings", "personal")->Out(*b.book().RecRaw("scansettings", "main")), row.shown);
  }
  // A record that does not read lends none of its fields.
  TestBook b;
  b.Raw("scansettings", "main", Json{{"engine", "local"}, {"provider", 3}});
  EXPECT_EQ(GetSettings(b.book()).Engine, "auto");
  EXPECT_EQ(RedactSettings("not json"), "{}");
}

}  // namespace
}  // namespace qv::scan
