// The payload reader behind replay, checked through the events it decodes.
#include "internal/ledger/scan.h"

#include <gtest/gtest.h>

#include "internal/ledger/test_helpers.h"

namespace qv::ledger {
namespace {

using namespace testing;

TEST(PayloadReader, AcceptsExactlyJson) {
  struct Case {
    const char* data;
    bool ok;
  } cases[] = {
      {R"({"kind":"k","id":"a","data":{"x":[1,-2.5e-3,0,true,false,null,"s",{}]}})", true},
      {" \n\t{\"kind\":\"k\",\"id\":\"a\",\"data\":[]} \r\n", true},
      {R"({"kind":"k","id":"a","data":01})", false},
      {R"({"kind":"k","id":"a","data":1.})", false},
      {R"({"kind":"k","id":"a","data":-})", false},
      {R"({"kind":"k","id":"a","data":.5})", false},
      {R"({"kind":"k","id":"a","data":1e})", false},
      {R"({"kind":"k","id":"a","data":tru})", false},
      {R"({"kind":"k","id":"a","data":"x"} extra)", false},
      {R"({"kind":"k","id":"a","data":[1,]})", false},
      {R"({"kind":"k","id":"a",})", false},
      {R"({"kind":"k" "id":"a"})", false},
      {"{\"kind\":\"k\",\"id\":\"a\",\"data\":\"tab\there\"}", false},  // raw control character
      {R"({"kind":"k","id":"a","data":"\x"})", false},
      {R"({"kind":"k","id":"a","data":"\u12G4"})", false},
      {R"({"kind":"k","id":"a","data":"open)", false},
      {R"({"kind":"k","id":"a","data":{"a":1)", false},
      {R"({"kind":"k","id":"a","data":{1:2}})", false},
      {R"([])", false},
  };
  Book b = replay(started());
  for (const auto& c : cases) EXPECT_EQ(b.CanApply("rec.put", c.data).has_value(), c.ok) << c.data;

  std::string deep = R"({"kind":"k","id":"a","data":)" + std::string(2000, '[') + std::string(2000, ']') + "}";
  EXPECT_FALSE(b.CanApply("rec.put", deep).has_value());
}

TEST(PayloadReader, DecodesStrings) {
  struct Case {
    std::string json;  // a JSON string literal
    std::string text;
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00e9\u4e2d")", "é中"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\ud83d")", "\uFFFD"},         // lone high surrogate
      {R"("\ude00x")", "\uFFFDx"},       // lone low surrogate
      {"\"bad\xff\"", "bad\uFFFD"},      // invalid UTF-8 byte
      {"\"中文\"", "中文"},
  };
  for (const auto& c : cases) {
    Book b = replay(started());
    std::string data = R"({"name":)" + c.json + "}";
    ASSERT_TRUE(b.Apply(2, "book.renamed", at(2), data).has_value()) << c.json;
    EXPECT_EQ(b.info().name, c.text) << c.json;
  }
}

// Strings are searched for their special bytes many bytes at a time: put
// each kind of special byte at every offset of a long string, so that it
// falls in every position of a block and in the tail after the blocks.
TEST(PayloadReader, SpecialBytesAnywhereInLongStrings) {
  struct Kind {
    std::string json;  // as written in the payload
    std::string text;  // as decoded; empty: the payload fails
  } kinds[] = {
      {"\\\"", "\""}, {"\\\\", "\\"}, {"\\u0041", "A"}, {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"}, {"\x01", ""}, {"\x7F", "\x7F"},
  };
  for (const Kind& k : kinds)
    for (size_t before = 0; before < 40; ++before)
      for (size_t after : {0, 1, 7, 8, 15, 16, 17, 33}) {
        std::string pad_a(before, 'a'), pad_b(after, 'b');
        std::string data = "{\"name\":\"" + pad_a + k.json + pad_b + "\"}";
        Book b = replay(started());
        auto r = b.Apply(2, "book.renamed", at(2), data);
        ASSERT_EQ(r.has_value(), !k.text.empty()) << data;
        if (r) {
          ASSERT_EQ(b.info().name, pad_a + k.text + pad_b) << data;
        }
      }
}

TEST(PayloadReader, IntegersAndKeys) {
  struct Case {
    const char* debit;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {"9223372036854775807", true, INT64_MAX}, {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},        {"12.0", false, 0},
      {"1e2", false, 0},                        {"\"12\"", false, 0},
      {"-0", true, 0},                          {"null", true, 0},  // a fresh line keeps 0
      {"999999999999999999", true, 999999999999999999}, {"-999999999999999999", true, -999999999999999999},
      {"1000000000000000000", true, 1000000000000000000}, {"0123", false, 0},
      {"-", false, 0},                          {"1E5", false, 0},
      {"0.5", false, 0},                        {"-01", false, 0},
      {"99999999999999999999", false, 0},       {"7 ", true, 7},
  };
  for (const auto& c : cases) {
    Book b = replay(started());
    std::string data = std::string(R"({"id":"e","lines":[{"debit":7},{"debit":)") + c.debit + "}]}";
    auto r = b.Apply(2, "entry.posted", at(2), data);
    ASSERT_EQ(r.has_value(), c.ok) << c.debit;
    if (c.ok) {
      EXPECT_EQ(b.FindEntry("e")->lines[1].debit, c.value) << c.debit;
    }
  }
  // Times are read in place unless escaped; both read alike.
  Book t = replay(started());
  for (const char* created : {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05\\u005a", "2024-01-02T03:04:05.5+08:00"})
    EXPECT_TRUE(t.CanApply("entry.posted", std::string(R"({"id":"e","created":")") + created + "\"}").has_value())
        << created;
  for (const char* created : {"2024-01-02", "2024-13-02T03:04:05Z", "2024-01-02T03:04:05\\u0059"}) {
    auto r = t.CanApply("entry.posted", std::string(R"({"id":"e","created":")") + created + "\"}");
    ASSERT_FALSE(r.has_value()) << created;
    EXPECT_NE(r.error().message().find("json: \"created\""), std::string::npos) << r.error().message();
  }

  // Escaped member names match like plain ones; the last duplicate wins.
  Book b = replay(started());
  ASSERT_TRUE(b.Apply(2, "book.renamed", at(2), R"({"n\u0061me":"first","NAME":"second"})").has_value());
  EXPECT_EQ(b.info().name, "second");
}

}  // namespace
}  // namespace qv::ledger
