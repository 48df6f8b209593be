// A request handed to the program's handler in this process, the way the
// HTTP adapter hands it over, for figures without the network between.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace qv::bench
