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
  // Escaped member names match like plain ones; the last duplicate wins.
  Book b = replay(started());
  ASSERT_TRUE(b.Apply(2, "book.renamed", at(2), R"({"n\u0061me":"first","NAME":"second"})").has_value());
  EXPECT_EQ(b.info().name, "second");
}

}  // namespace
}  // namespace qv::ledger
