// Method-and-pattern routing with named path segments ("/api/books/{id}").
// A GET route answers HEAD too. Among the routes that match a request the
// most specific wins: at the first segment where two patterns differ, a
// literal beats a "{name}". A path that matches only under other methods is
// answered 405 "Method Not Allowed" with an Allow header; no match at all
// goes to the fallback.
//
// Built once before serving, then only read: Dispatch is safe from any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/server/http.h"

namespace qv::server {

class Router {
 public:
  // Patterns are absolute paths; a segment "{name}" takes any non-empty
  // segment and hands it to the handler as req.params[name].
  void Add(std::string method, std::string pattern, Handler h);
  // Every path not matched under any method; the fallback serves GET and
  // HEAD only, so it makes other methods 405 with "GET, HEAD" allowed.
  void Fallback(Handler get);

  void Dispatch(Request& req, Response& res) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segs;
    Handler handler;
  };
  static bool match(const Route& r, const std::vector<std::string_view>& segs, Request* req);
  static bool more_specific(const Route& a, const Route& b);

  std::vector<Route> routes_;
  Handler fallback_;
};

}  // namespace qv::server
