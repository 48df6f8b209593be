#include "internal/server/front.h"

#include "internal/base/text.h"
#include "internal/server/reply.h"

namespace qv::server {

using base::text::has_prefix;
using base::text::has_suffix;

const Headers& SecurityHeaders() {
  static const Headers kHeaders{
      {"Content-Security-Policy",
       "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self'; "
       "frame-ancestors 'none'; base-uri 'none'; form-action 'self'; object-src 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  };
  return kHeaders;
}

namespace {

// The host part of "host:port", "[v6]:port"; the whole text when it does
// not split that way (no port, or a bare IPv6 address).
std::string_view host_part(std::string_view hp) {
  if (!hp.empty() && hp.front() == '[') {
    auto close = hp.find(']');
    if (close == std::string_view::npos || close + 1 >= hp.size() || hp[close + 1] != ':') return hp;
    if (hp.find(':', close + 2) != std::string_view::npos) return hp;
    return hp.substr(1, close - 1);
  }
  auto colon = hp.find(':');
  if (colon == std::string_view::npos || hp.find(':', colon + 1) != std::string_view::npos) return hp;
  if (hp.find('[') != std::string_view::npos || hp.find(']') != std::string_view::npos) return hp;
  return hp.substr(0, colon);
}

bool origin_ok(const Request& req) {
  std::string origin = req.header("Origin");
  if (origin.empty()) return true;
  std::string_view o = origin;
  if (has_prefix(o, "http://")) o.remove_prefix(7);
  if (has_prefix(o, "https://")) o.remove_prefix(8);
  return o == req.header("Host");
}

}  // namespace

bool allowedHost(std::string_view host) {
  std::string_view h = host_part(host);
  return h == "127.0.0.1" || h == "localhost" || h == "::1";
}

bool isUploadRoute(const Request& req) {
  return req.method == "POST" &&
         (has_suffix(req.path, "/blobs") || req.path == "/api/convert/heic" || req.path == "/api/migrate/import");
}

void secure(Request& req, Response& res, const RootHandler& next) {
  for (const auto& [k, v] : SecurityHeaders()) res.set_header(k, v);
  if (!allowedHost(req.header("Host"))) {
    writeText(res, 403, "forbidden host");
    return;
  }
  if (has_prefix(req.path, "/api/")) {
    res.set_header("Cache-Control", "no-store");
    if (req.method != "GET" && req.method != "HEAD") {
      bool upload = isUploadRoute(req);
      std::string ct = req.header("Content-Type");
      bool type_ok = has_prefix(ct, "application/json") || (upload && ct == "application/octet-stream");
      if (!type_ok || req.header(kGuardHeader) != kGuardValue || !origin_ok(req)) {
        writeErr(res, 403, "err.csrf");
        return;
      }
      req.body_cap = !upload                               ? kJsonBodyCap
                     : req.path == "/api/migrate/import" ? kMigrateBodyCap
                                                           : kUploadBodyCap;
    }
  }
  next(req, res);
}

}  // namespace qv::server
