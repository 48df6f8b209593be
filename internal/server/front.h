// The front every request passes before routing: security headers, the
// host check, no-store on API replies, and the write gate with its body
// caps. Stateless; safe from any thread.
#pragma once

#include <string_view>

#include "internal/server/http.h"

namespace qv::server {

// The fixed request header that every state-changing API request carries
// (the web client sends it on every request other than GET).
inline constexpr std::string_view kGuardHeader = "X-Qv";
inline constexpr std::string_view kGuardValue = "1";
// The session's secret, which the owner's page sends with every API
// request beside the cookie (a cookie alone opens nothing: browsers send it
// to every port of the host).
inline constexpr std::string_view kSecretHeader = "X-Qv-Secret";
// Set by the page's own background check of the lock: such a status
// request is not activity for the idle lock.
inline constexpr std::string_view kPollHeader = "X-Qv-Poll";

// The six headers set on every reply.
const Headers& SecurityHeaders();

// True when the Host header's host part is "127.0.0.1", "localhost" or
// "::1" (a bracketed "[::1]:port" splits to "::1").
bool allowedHost(std::string_view host);

// A POST whose path ends with "/blobs", or is "/api/convert/heic" or
// "/api/migrate/import": these take application/octet-stream bodies.
bool isUploadRoute(const Request& req);

// Sets the security headers, refuses foreign hosts (403 "forbidden host"),
// marks API replies no-store, and admits API writes only with a JSON (or, on
// an upload route, binary) content type, the guard header and an Origin that
// is absent or names the Host (else 403 "err.csrf"); then caps the body and
// calls next.
void secure(Request& req, Response& res, const RootHandler& next);

}  // namespace qv::server
