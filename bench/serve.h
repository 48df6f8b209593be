// A request handed to the program's handler in this process, the way the
// HTTP adapter hands it over, for figures without the network between.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/modules/modules.h"
#include "internal/server/app.h"

namespace qv::bench {

struct Call {
  std::string method, path, body;
  std::multimap<std::string, std::string> query = {};
  std::vector<std::pair<std::string, std::string>> headers = {};  // beyond the usual ones
  const char* content_type = "application/json";
  // A body handed over in pieces as it arrives (an upload), in place of `body`.
  std::function<base::Status(size_t cap, const server::BodySink& sink)> stream = nullptr;
};

// The secret of each session a reply started, by its token: sent beside the
// cookie, as the page does.
inline std::map<std::string, std::string>& Secrets() {
  static std::map<std::string, std::string> m;
  return m;
}

// The reply; a session token it sets replaces `cookie`.
inline server::Response Serve(const server::RootHandler& handler, std::string& cookie, Call c) {
  server::Request req;
  req.method = std::move(c.method);
  req.path = std::move(c.path);
  req.query = std::move(c.query);
  req.headers = {{"Host", "127.0.0.1:8740"}, {"X-Qv", "1"}, {"Content-Type", c.content_type}};
  if (!cookie.empty()) {
    req.headers.emplace_back("Cookie", "qv_s=" + cookie);
    req.headers.emplace_back("X-Qv-Secret", Secrets()[cookie]);
  }
  for (auto& h : c.headers) req.headers.push_back(std::move(h));
  // The body handed over once, as the HTTP adapter does.
  req.read_body = [data = std::move(c.body)](size_t cap) mutable -> base::Result<std::string> {
    if (data.size() > cap) return base::fail(base::Code::Io, "too large");
    return std::move(data);
  };
  if (c.stream) req.stream_body = std::move(c.stream);
  server::Response res;
  handler(req, res);
  for (const auto& v : res.header_values("Set-Cookie"))
    if (v.rfind("qv_s=", 0) == 0) {
      cookie = v.substr(5, v.find(';') - 5);
      auto j = base::json::parse(res.body);
      if (j && j->is_object() && (*j)["secret"].is_string()) Secrets()[cookie] = (*j)["secret"];
    }
  return res;
}

// An installation over a fresh data directory, driven through its request
// handler as the page drives it.
struct Installation {
  base::TempDir dir;
  std::unique_ptr<server::App> app;
  server::RootHandler handler;
  std::string cookie;

  explicit Installation(const char* dir_prefix) : dir(dir_prefix) {}
  // The App over the directory as it stands, with these modules.
  void Open(modules::Registry modules = {}) {
    auto a = server::App::New(dir.path(), "0.6.0", server::FileTree{}, std::move(modules));
    if (!a) throw std::runtime_error(a.error().message());
    app = std::move(*a);
    handler = app->Handler();
  }
  server::Response Call(bench::Call c) { return Serve(handler, cookie, std::move(c)); }
  // The reply's JSON; an exception for a failure.
  base::Json Ask(bench::Call c) {
    const std::string what = c.method + " " + c.path;
    server::Response res = Call(std::move(c));
    if (res.status != 200)
      throw std::runtime_error(fmt::format("{}: {} {}", what, res.status, res.body.substr(0, 300)));
    return base::Json::parse(res.body);
  }
  // Signed in at route ("/api/unlock", "/api/setup") with the password.
  void SignIn(const char* route, std::string_view password) {
    Ask({"POST", route, base::Json{{"password", password}}.dump()});
  }
};

}  // namespace qv::bench
