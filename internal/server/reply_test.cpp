#include "internal/server/reply.h"

#include <cerrno>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "internal/base/json.h"
#include "internal/server/test_util.h"

namespace qv::server {
namespace {

using base::Json;
using testing::LogCapture;

struct Decoded {
  std::string name;
};

base::Status Decode(const std::string& body, Decoded& d) {
  Request req;
  req.set_body(body);
  return readJSON(req, [&](base::json::Fields& f) { f("name", d.name); });
}

TEST(ReadJSON, AcceptsOneObjectWithBlanksOrAStrayCloser) {
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {"{}", true},
      {"{}  \n", true},
      {"{}}", true},
      {"{}]", true},
      {R"({"name":"a"})", true},
      {R"({"NAME":"a"})", true},
      {"null", true},
      {"", false},
      {"   ", false},
      {"{}{}", false},
      {"{} x", false},
      {R"({"name":"a","other":1})", false},
      {"[]", false},
      {R"({"name":5})", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    Decoded d;
    auto st = Decode(c.body, d);
    EXPECT_EQ(st.has_value(), c.ok) << "body: " << c.body;
    if (!st) {
      EXPECT_EQ(st.error().key(), "err.bad_request") << c.body;
    }
  }
}

TEST(ReadJSON, DeepNestingIsBadRequest) {
  Decoded d;
  auto r = Decode("{\"name\":" + std::string(200000, '[') + std::string(200000, ']') + "}", d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key(), "err.bad_request");
}

TEST(WipeJSON, WalksAnyDepthWithoutRecursion) {
  Json root = Json::array();
  Json* at = &root;
  for (int i = 0; i < 200000; ++i) at = &at->emplace_back(Json::array());
  *at = "secret";
  wipeJSON(root);
  Json* v = &root;
  while (v->is_array() && !v->empty()) v = &v->front();
  EXPECT_EQ(v->get<std::string>(), "");
}

TEST(ReadJSON, BodyOverItsCapIsBadRequest) {
  Request req;
  req.set_body(R"({"name":")" + std::string(100, 'x') + "\"}");
  req.body_cap = 50;
  Decoded d;
  auto st = readJSON(req, [&](base::json::Fields& f) { f("name", d.name); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().key(), "err.bad_request");
}

TEST(ReadJSON, WipesTheKeptBody) {
  Request req;
  req.set_body(R"({"name":"secret password"})");
  Decoded d;
  ASSERT_TRUE(readJSON(req, [&](base::json::Fields& f) { f("name", d.name); }));
  EXPECT_EQ(d.name, "secret password");
  EXPECT_EQ(req.body().value(), "");
}

TEST(WriteJSON, EscapesMarkupAndEndsWithNewline) {
  Response res;
  writeJSON(res, 201, Json{{"a", "<b>&"}});
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.body, "{\"a\":\"\\u003cb\\u003e\\u0026\"}\n");
}

TEST(WriteJSON, UnencodableValueIsInternalErrorNotEmpty200) {
  LogCapture log;
  Response res;
  writeJSON(res, 200, Json{{"x", std::numeric_limits<double>::quiet_NaN()}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "{\"error\":\"err.internal\"}\n");
  EXPECT_TRUE(log.has("internal error: "));
}

TEST(WriteErr, LeavesOutEmptyArgs) {
  Response a, b;
  writeErr(a, 404, "err.not_found");
  writeErr(b, 400, "err.weak_password", Json::array({10}));
  EXPECT_EQ(a.body, "{\"error\":\"err.not_found\"}\n");
  EXPECT_EQ(b.body, "{\"error\":\"err.weak_password\",\"args\":[10]}\n");
}

TEST(Fail, MapsErrorsToStatusKeyAndLogLine) {
  base::Error tampered(base::Code::Tampered, "book log failed integrity check");
  struct Case {
    const char* name;
    base::Error err;
    int status;
    const char* body;
    const char* log;  // "" when nothing is logged
  } cases[] = {
      {"validation", base::Error::validation("err.bad_date", Json::array({"x"})), 400,
       "{\"error\":\"err.bad_date\",\"args\":[\"x\"]}\n", ""},
      {"wrapped validation", base::Error::validation("err.unbalanced").wrap("post"), 400,
       "{\"error\":\"err.unbalanced\"}\n", ""},
      {"not found", base::Error::not_found("account"), 404, "{\"error\":\"err.not_found\"}\n", ""},
      {"wrong secret", base::Error(base::Code::WrongSecret, "wrong"), 401, "{\"error\":\"err.wrong_secret\"}\n", ""},
      {"weak password", base::Error(base::Code::WeakPassword, "short"), 400,
       "{\"error\":\"err.weak_password\",\"args\":[10]}\n", ""},
      {"tampered", tampered.wrap("record 3"), 500, "{\"error\":\"err.tampered\"}\n",
       "integrity error: record 3: book log failed integrity check"},
      {"disk full", base::Error::sys(ENOSPC, "write log.jsonl").wrap("append"), 507,
       "{\"error\":\"err.not_saved\"}\n", "not saved: append: write log.jsonl: No space left on device"},
      {"read-only disk", base::Error::sys(EROFS, "create settings.json"), 507, "{\"error\":\"err.not_saved\"}\n",
       "not saved: create settings.json: Read-only file system"},
      {"other system error", base::Error::sys(EIO, "write log.jsonl"), 500, "{\"error\":\"err.internal\"}\n",
       "internal error: write log.jsonl: Input/output error"},
      {"other", base::Error::other("disk on fire"), 500, "{\"error\":\"err.internal\"}\n",
       "internal error: disk on fire"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    Response res;
    fail(res, c.err);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, c.body) << c.name;
    if (*c.log) {
      EXPECT_TRUE(log.has(c.log)) << c.name;
    } else {
      EXPECT_TRUE(log.lines().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace qv::server
