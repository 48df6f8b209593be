#include "internal/server/router.h"

#include <gtest/gtest.h>

namespace qv::server {
namespace {

Handler Named(std::string name) {
  return [name](const Request& req, Response& res) {
    res.body = name;
    for (const auto& [k, v] : req.params) res.body += " " + k + "=" + v;
  };
}

// Strings are moved in: g++ 12 at -O3 falsely warns that a literal
// assigned into a fresh member string reads uninitialized bytes.
Request MakeRequest(std::string method, std::string path) {
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  return req;
}

Router Sample() {
  Router r;
  r.Add("GET", "/api/books/{id}", Named("get"));
  r.Add("PATCH", "/api/books/{id}", Named("rename"));
  r.Add("PATCH", "/api/books/{id}/accounts/{aid}", Named("update"));
  r.Add("POST", "/api/books/{id}/accounts/upgrade", Named("upgrade"));
  r.Add("GET", "/api/status", Named("status"));
  r.Fallback(Named("static"));
  return r;
}

TEST(Router, PicksMostSpecificRouteAndFillsPathValues) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
    const char* allow;
  } cases[] = {
      {"GET", "/api/books/abc", 200, "get id=abc", ""},
      {"HEAD", "/api/books/abc", 200, "get id=abc", ""},
      {"PATCH", "/api/books/abc", 200, "rename id=abc", ""},
      {"POST", "/api/books/b1/accounts/upgrade", 200, "upgrade id=b1", ""},
      {"PATCH", "/api/books/b1/accounts/upgrade", 200, "update aid=upgrade id=b1", ""},
      {"POST", "/api/books/b1/accounts/a1", 405, "Method Not Allowed\n", "GET, HEAD, PATCH"},
      {"DELETE", "/api/status", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"POST", "/nowhere", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"GET", "/api/books/", 200, "static", ""},  // an empty segment is no id
      {"GET", "/api/nothing", 200, "static", ""},
  };
  Router r = Sample();
  for (const auto& c : cases) {
    Request req = MakeRequest(c.method, c.path);
    Response res;
    r.Dispatch(req, res);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(res.header("Allow"), c.allow) << c.method << " " << c.path;
  }
}

TEST(Router, WithoutFallbackUnknownPathIs404) {
  Router r;
  r.Add("GET", "/a", Named("a"));
  Request req = MakeRequest("GET", "/b");
  Response res;
  r.Dispatch(req, res);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found\n");
}

}  // namespace
}  // namespace qv::server
