#include "internal/server/router.h"

#include <algorithm>
#include <set>

#include "internal/server/reply.h"

namespace qv::server {
namespace {

std::vector<std::string_view> split_path(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    out.push_back(p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool is_wild(std::string_view s) { return s.size() > 2 && s.front() == '{' && s.back() == '}'; }

}  // namespace

void Router::Add(std::string method, std::string pattern, Handler h) {
  Route r{std::move(method), {}, std::move(h)};
  for (auto s : split_path(pattern)) r.segs.emplace_back(s);
  routes_.push_back(std::move(r));
}

void Router::Fallback(Handler get) { fallback_ = std::move(get); }

bool Router::match(const Route& r, const std::vector<std::string_view>& segs, Request* req) {
  if (r.segs.size() != segs.size()) return false;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (is_wild(r.segs[i])) {
      if (segs[i].empty()) return false;
    } else if (r.segs[i] != segs[i]) {
      return false;
    }
  }
  if (req) {
    for (size_t i = 0; i < segs.size(); ++i)
      if (is_wild(r.segs[i])) req->params[r.segs[i].substr(1, r.segs[i].size() - 2)] = std::string(segs[i]);
  }
  return true;
}

bool Router::more_specific(const Route& a, const Route& b) {
  for (size_t i = 0; i < a.segs.size() && i < b.segs.size(); ++i) {
    bool wa = is_wild(a.segs[i]), wb = is_wild(b.segs[i]);
    if (wa != wb) return !wa;
  }
  return false;
}

void Router::Dispatch(Request& req, Response& res) const {
  auto segs = split_path(req.path);
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  const Route* best = nullptr;
  std::set<std::string> allowed;
  for (const auto& r : routes_) {
    if (!match(r, segs, nullptr)) continue;
    allowed.insert(r.method);
    if (r.method == method && (!best || more_specific(r, *best))) best = &r;
  }
  if (best) {
    match(*best, segs, &req);
    best->handler(req, res);
    return;
  }
  if (fallback_) {
    if (method == "GET") {
      fallback_(req, res);
      return;
    }
    allowed.insert("GET");
  }
  if (allowed.empty()) {
    writeText(res, 404, "404 page not found");
    return;
  }
  if (allowed.count("GET")) allowed.insert("HEAD");
  std::string allow;
  for (const auto& m : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
  res.set_header("Allow", allow);
  writeText(res, 405, "Method Not Allowed");
}

}  // namespace qv::server
