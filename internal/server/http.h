// Plain request and reply values that every handler sees. They carry no
// trace of the HTTP library: the adapter (httpd.cpp) fills a Request from
// the wire and sends the Response back, and tests build both by hand.
//
// Thread-compatible: one request and its reply belong to one task.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/file.h"

namespace qv::server {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Takes one piece of a request body as it arrives; its error stops the
// reading.
using BodySink = std::function<base::Status(std::string_view piece)>;

// Body caps of the write gate.
inline constexpr size_t kJsonBodyCap = size_t(1) << 20;          // 1 MiB
inline constexpr size_t kUploadBodyCap = size_t(50) << 20;       // 50 MiB
inline constexpr size_t kMigrateBodyCap = size_t(500) << 20;     // 500 MiB

struct Request {
  std::string method;  // upper case, as sent: "GET", "POST", ...
  std::string path;    // percent-decoded, without the query
  Headers headers;     // in arrival order; names compared without case
  std::multimap<std::string, std::string> query;
  std::map<std::string, std::string> params;  // path values of the route ("id", ...)

  // Reads at most `cap` bytes of the body once. More bytes than the cap, a
  // broken connection or a read past the time limit fail. Set by the adapter
  // (or by set_body in tests); unset means an empty body.
  std::function<base::Result<std::string>(size_t cap)> read_body;
  // Reads the body once, a piece at a time as it arrives, each piece handed
  // to the sink before the next is read, so a large upload is never held
  // whole: at most `cap` bytes in all. Fails as read_body does, or with the
  // sink's error (the rest of the body is then left unread). Set by the
  // adapter; unset, body_to falls back on read_body.
  std::function<base::Status(size_t cap, const BodySink& sink)> stream_body;
  // The cap the front sets for this request; the default suits JSON bodies.
  size_t body_cap = kJsonBodyCap;

  // The first header of that name, or "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The values of every cookie of that name, in the order sent (a server on
  // another port of the host may have set more of one name: none is to be
  // taken for the only one).
  std::vector<std::string> cookies(std::string_view name) const;
  // The path value of the route (empty when the route has none by that name).
  std::string param(std::string_view name) const;
  // The first query value of that name, or "" when absent.
  std::string query_value(std::string_view name) const;

  // The body, read on first use and kept. Fails when longer than body_cap or
  // when the read fails; the failure is also kept.
  base::Result<std::string> body() const;

  // Overwrites and drops the kept body (it may carry a password).
  void wipe_body() const;

  // The body handed over without a kept copy, for bodies too large to hold
  // twice (uploads, migration files). Read failures as body(); body()
  // gives an empty body afterwards.
  base::Result<std::string> take_body() const;

  // The body, at most body_cap bytes, handed to the sink in pieces as it
  // arrives (stream_body), or else as read_body or an earlier body() read
  // it, in pieces of 64 KiB. Fails as body() does, or with the sink's
  // error; once called, body() gives an empty body.
  base::Status body_to(const BodySink& sink) const;

  // For tests: a body that is already in memory.
  void set_body(std::string data);

 private:
  mutable std::optional<base::Result<std::string>> body_;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // A body too large to hold in memory (a download made on disk): sent
  // from this file, its whole content, in place of `body`.
  std::shared_ptr<const base::ScratchFile> file;

  // What the body is as sent: `body`, or the whole content of `file`.
  base::Result<std::string> content() const;

  // Replaces every header of that name.
  void set_header(std::string_view name, std::string value);
  // Adds one more header of that name (Set-Cookie).
  void add_header(std::string_view name, std::string value);
  // The first header of that name, or "".
  std::string header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<std::string> header_values(std::string_view name) const;
};

// A route's handler.
using Handler = std::function<void(const Request&, Response&)>;
// The handler of the whole process: it may fill in the request (path values).
using RootHandler = std::function<void(Request&, Response&)>;

// Case-insensitive ASCII comparison of header names.
bool header_name_equal(std::string_view a, std::string_view b);

}  // namespace qv::server
