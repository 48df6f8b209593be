#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "internal/base/file.h"
#include "internal/base/json.h"

using namespace qv::base;
namespace js = qv::base::json;

TEST(JsonWrite, FloatsPrintShortestWithoutWholeFraction) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{12.0, "12"},     {12.5, "12.5"},        {1e21, "1e+21"}, {1e-7, "1e-7"},
               {0.000001, "0.000001"}, {-0.5, "-0.5"}, {0.1 + 0.2, "0.30000000000000004"},
               {123456789.0, "123456789"}, {1.5e-10, "1.5e-10"}, {1e20, "100000000000000000000"}};
  for (const auto& c : cases) EXPECT_EQ(js::format_float(c.v).value(), c.want) << c.v;
  EXPECT_FALSE(js::encode(Json{{"x", std::nan("")}}));
  EXPECT_FALSE(js::encode(Json::array({std::numeric_limits<double>::infinity()})));
}

TEST(JsonWrite, KeepsDeclaredOrderAndReplacesInvalidUtf8) {
  Json j;
  j["zeta"] = 1;
  j["alpha"] = Json::array();
  j["mid"] = nullptr;
  j["s"] = std::string("a\xff\"b\n\x01");
  EXPECT_EQ(js::encode(j).value(), "{\"zeta\":1,\"alpha\":[],\"mid\":null,\"s\":\"a\xEF\xBF\xBD\\\"b\\n\\u0001\"}");
  EXPECT_EQ(js::encode(js::sorted(j)).value().substr(0, 10), "{\"alpha\":[");
  EXPECT_EQ(js::encode_indent(Json{{"a", 1}, {"b", Json::array({1, 2})}}).value(),
            "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}");
}

struct Req {
  std::string name;
  std::int64_t year = 0;
  int count = 5;
  bool flag = false;
  std::vector<std::string> tags;
  std::optional<double> rate;
};

static Status decode(std::string_view body, Req& r) {
  return js::decode_strict(body, [&](js::Fields& f) {
    f("name", r.name)("year", r.year)("count", r.count)("flag", r.flag)("tags", r.tags)("rate", r.rate);
  });
}

TEST(JsonStrict, ReadsKnownMembersAndRefusesTheRest) {
  Req r;
  ASSERT_TRUE(decode(R"({"Name":"x","year":2024,"tags":["a","b"],"rate":1.5})", r));
  EXPECT_EQ(r.name, "x");
  EXPECT_EQ(r.year, 2024);
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.rate.value(), 1.5);

  Req keep;
  keep.count = 9;
  ASSERT_TRUE(decode(R"({"count":null})", keep));
  EXPECT_EQ(keep.count, 9) << "null leaves the field";
  ASSERT_TRUE(decode("null", keep));
  ASSERT_TRUE(decode(R"({"name":"first"} {"name":"second"} garbage)", keep));
  EXPECT_EQ(keep.name, "first") << "only the first value is read";

  const char* bad[] = {
      R"({"unknown":1})", R"({"year":2023.5})", R"({"year":1e3})", R"({"year":"2024"})",
      R"({"year":99999999999999999999})", R"({"count":3000000000})", R"({"flag":1})", R"({"tags":"a"})",
      R"([1])", "", "   ", R"({"name":)",
  };
  for (const char* b : bad) {
    Req x;
    auto st = decode(b, x);
    ASSERT_FALSE(st) << b;
    EXPECT_EQ(st.error().key(), "err.bad_request") << b;
  }
}

TEST(JsonStrict, ExactNameWinsOverCaseInsensitiveMatch) {
  std::string lower, upper;
  ASSERT_TRUE(js::decode_strict(R"({"name":"l","NAME":"u"})",
                                [&](js::Fields& f) { f("name", lower)("NAME", upper); }));
  EXPECT_EQ(lower, "l");
  EXPECT_EQ(upper, "u");
}

TEST(JsonLenient, IgnoresUnknownMembers) {
  std::string name;
  ASSERT_TRUE(js::decode_lenient(R"({"name":"a","extra":[1,2]})", [&](js::Fields& f) { f("name", name); }));
  EXPECT_EQ(name, "a");
  EXPECT_FALSE(js::decode_lenient(R"({"name":"a"} x)", [&](js::Fields& f) { f("name", name); }));
}

TEST(JsonStrict, InvalidUtf8InBodyReadsAsReplacement) {
  std::string name;
  ASSERT_TRUE(js::decode_strict("{\"name\":\"a\xff\"}", [&](js::Fields& f) { f("name", name); }));
  EXPECT_EQ(name, "a\xEF\xBF\xBD");
}

// The public JSON parsing suite: every y_ file reads, every n_ file is
// refused by the whole-text reader, and no i_ file crashes either reader.
TEST(JsonSuite, ParsingCases) {
  std::filesystem::path dir = std::filesystem::path(QV_SHARED_TESTDATA) / "JSONTestSuite" / "test_parsing";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "JSONTestSuite not present";
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename();
    auto body = read_file(e.path()).value();
    auto whole = js::parse(body);
    auto first = js::parse_first(body);
    if (name.starts_with("y_")) {
      EXPECT_TRUE(whole) << name;
      EXPECT_TRUE(first) << name;
    } else if (name.starts_with("n_")) {
      // Invalid UTF-8 inside strings is replaced, not refused, and nesting
      // beyond what the reader allows is an implementation limit.
      EXPECT_FALSE(whole) << name;
    }
    ++seen;
  }
  EXPECT_GT(seen, 300);
}

// Nesting is bounded before anything walks a value: 512 levels read, one
// more is refused by both readers, and brackets inside strings do not count.
TEST(JsonRead, NestingBeyondTheLimitIsRefused) {
  auto nested = [](size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"at the limit", nested(js::kMaxDepth), true},
      {"one past it", nested(js::kMaxDepth + 1), false},
      {"far past it", "{\"password\":" + nested(200000) + "}", false},
      {"brackets in a string", "[\"" + std::string(10000, '[') + "\\\"\"]", true},
      {"objects count too", std::string(600, '{') + std::string(600, '}'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(js::parse(c.text).has_value(), c.ok) << c.name;
    EXPECT_EQ(js::parse_first(c.text).has_value(), c.ok) << c.name;
    EXPECT_EQ(js::too_deep(c.text), !c.ok) << c.name;
  }
}
