#include "internal/server/front.h"

#include <gtest/gtest.h>

#include "internal/server/test_util.h"

namespace qv::server {
namespace {

using testing::MakeRequest;

void ExpectSecurityHeaders(const Response& res, const std::string& what) {
  for (const auto& [k, v] : SecurityHeaders()) EXPECT_EQ(res.header(k), v) << what << ": " << k;
  EXPECT_NE(res.header("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
}

// Runs the front with a stand-in router that records what it saw.
struct FrontRun {
  Response res;
  bool reached = false;
  size_t cap = 0;
};
FrontRun RunFront(Request& req) {
  FrontRun r;
  secure(req, r.res, [&](Request& q, Response& w) {
    r.reached = true;
    r.cap = q.body_cap;
    w.status = 200;
  });
  return r;
}

TEST(Front, RefusesForeignHostsWithPlainText) {
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:8740", true}, {"127.0.0.1", true},        {"localhost:8741", true},
      {"localhost", true},      {"[::1]:8740", true},       {"::1", true},
      {"evil.example", false},  {"evil.example:8740", false}, {"[::1]", false},
      {"", false},              {"localhost.evil:80", false}, {"127.0.0.1:80:90", false},
  };
  for (const auto& c : cases) {
    Request req = MakeRequest("GET", "/api/status");
    req.headers[0].second = c.host;
    auto r = RunFront(req);
    EXPECT_EQ(r.reached, c.ok) << c.host;
    ExpectSecurityHeaders(r.res, c.host);
    if (!c.ok) {
      EXPECT_EQ(r.res.status, 403) << c.host;
      EXPECT_EQ(r.res.body, "forbidden host\n");
      EXPECT_EQ(r.res.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.res.header("Cache-Control"), "");
    }
  }
}

TEST(Front, WriteGateWantsJsonGuardHeaderAndOwnOrigin) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    const char* type;
    bool guard;
    const char* origin;
    bool ok;
    size_t cap;
  } cases[] = {
      {"json", "POST", "/api/lock", "application/json; charset=utf-8", true, "", true, kJsonBodyCap},
      {"plain text", "POST", "/api/lock", "text/plain", true, "", false, 0},
      {"no guard", "POST", "/api/lock", "application/json", false, "", false, 0},
      {"same origin", "POST", "/api/unlock", "application/json", true, "http://127.0.0.1:8740", true, kJsonBodyCap},
      {"https origin", "POST", "/api/unlock", "application/json", true, "https://127.0.0.1:8740", true, kJsonBodyCap},
      {"other port", "POST", "/api/unlock", "application/json", true, "http://127.0.0.1:9999", false, 0},
      {"foreign origin", "POST", "/api/unlock", "application/json", true, "http://evil.example", false, 0},
      {"upload binary", "POST", "/api/books/b/blobs", "application/octet-stream", true, "", true, kUploadBodyCap},
      {"heic binary", "POST", "/api/convert/heic", "application/octet-stream", true, "", true, kUploadBodyCap},
      {"migrate binary", "POST", "/api/migrate/import", "application/octet-stream", true, "", true, kMigrateBodyCap},
      {"upload json", "POST", "/api/books/b/blobs", "application/json", true, "", true, kUploadBodyCap},
      {"record binary", "PUT", "/api/books/b/rec/k/r", "application/octet-stream", true, "", false, 0},
      {"binary with parameters", "POST", "/api/convert/heic", "application/octet-stream; x=1", true, "", false, 0},
      {"delete", "DELETE", "/api/status", "application/json", true, "", true, kJsonBodyCap},
      {"head skips gate", "HEAD", "/api/status", "", false, "", true, kJsonBodyCap},
      {"non-api write", "POST", "/x", "text/plain", false, "", true, kJsonBodyCap},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers.emplace_back("Host", "127.0.0.1:8740");
    if (*c.type) req.headers.emplace_back("Content-Type", c.type);
    if (c.guard) req.headers.emplace_back("X-Qv", "1");
    if (*c.origin) req.headers.emplace_back("Origin", c.origin);
    auto r = RunFront(req);
    EXPECT_EQ(r.reached, c.ok) << c.name;
    ExpectSecurityHeaders(r.res, c.name);
    bool api = std::string(c.path).rfind("/api/", 0) == 0;
    EXPECT_EQ(r.res.header("Cache-Control"), api ? "no-store" : "") << c.name;
    if (c.ok) {
      EXPECT_EQ(r.cap, c.cap) << c.name;
    } else {
      EXPECT_EQ(r.res.status, 403) << c.name;
      EXPECT_EQ(r.res.body, "{\"error\":\"err.csrf\"}\n") << c.name;
    }
  }
}

const EmbeddedFile kFiles[] = {
    {"static/index.html", "<!doctype html><title>q</title>"},
    {"static/app.js", "export const x = 1;\n"},
    {"static/style.css", "body{}"},
    {"static/logo.svg", "<svg/>"},
    {"other/secret.txt", "no"},
};

class FrontApp : public testing::AppFixture {
 protected:
  void SetUp() override {
    files_ = FileTree(kFiles).Sub("static").value();
    Open();
  }
};

TEST_F(FrontApp, ServesTheClientAndRoutesWithPlainTextAnswers) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* type;
    const char* body;  // nullptr: not checked
  } cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "<!doctype html><title>q</title>"},
      {"GET", "/app.js", 200, "text/javascript; charset=utf-8", "export const x = 1;\n"},
      {"HEAD", "/app.js", 200, "text/javascript; charset=utf-8", nullptr},
      {"GET", "/style.css", 200, "text/css; charset=utf-8", "body{}"},
      {"GET", "/logo.svg", 200, "image/svg+xml", "<svg/>"},
      {"GET", "/index.html", 301, "", ""},
      {"GET", "/secret.txt", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/api/nothing", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"DELETE", "/api/status", 405, "text/plain; charset=utf-8", "Method Not Allowed\n"},
      {"HEAD", "/api/status", 200, "application/json; charset=utf-8", nullptr},
  };
  for (const auto& c : cases) {
    auto r = Call(c.method, c.path);
    std::string what = std::string(c.method) + " " + c.path;
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.res.header("Content-Type"), c.type) << what;
    if (c.body) {
      EXPECT_EQ(r.res.body, c.body) << what;
    }
    ExpectSecurityHeaders(r.res, what);
    bool api = std::string(c.path).rfind("/api/", 0) == 0;
    EXPECT_EQ(r.res.header("Cache-Control"), api ? "no-store" : "") << what;
  }
  EXPECT_EQ(Call("GET", "/index.html").res.header("Location"), "./");
  EXPECT_EQ(Call("DELETE", "/api/status").res.header("Allow"), "GET, HEAD");
}

TEST_F(FrontApp, GatedRouteWithoutSessionIsLockedAndNotStored) {
  auto r = Call("POST", "/api/password", R"({"current":"a","new":"b"})");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.res.body, "{\"error\":\"locked\"}\n");
  EXPECT_EQ(r.res.header("Cache-Control"), "no-store");
}

TEST_F(FrontApp, JsonBodyOverOneMebibyteIsBadRequest) {
  std::string body = R"({"password":")" + std::string(kJsonBodyCap, 'a') + "\"}";
  auto r = Call("POST", "/api/unlock", body);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "err.bad_request");
}

TEST(FileTree, SubOfMissingDirectoryFails) {
  auto t = FileTree(kFiles).Sub("nothing");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "open nothing: file does not exist");
}

}  // namespace
}  // namespace qv::server
