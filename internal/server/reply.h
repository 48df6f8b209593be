// The reply and request functions every handler uses, and the one mapping
// from base::Error to an HTTP status and error body. Stateless; safe from
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/server/http.h"

namespace qv::server {

// The error body: {"error": key, "args": [...]} with "args" left out when
// empty.
struct apiErr {
  std::string Error;
  base::Json Args = base::Json::array();
  base::Json ToJson() const;
};

// Encodes v first, then sets the JSON content type, the status and the body
// (the encoding plus one newline). "<", ">" and "&" are written as \u
// escapes. A value that cannot be encoded is answered with 500
// "err.internal" and logged, never with a half-written reply.
void writeJSON(Response& res, int status, const base::Json& v);
// writeJSON of an apiErr.
void writeErr(Response& res, int status, std::string_view key, base::Json args = base::Json::array());
// A plain-text reply (the host refusal and the router's own answers).
void writeText(Response& res, int status, std::string_view text);

// The reply for a failure, tested in this order (a wrapped cause counts):
//   validation error        400 its key and args
//   Code::NotFound          404 "err.not_found"
//   Code::WrongSecret       401 "err.wrong_secret"
//   Code::Conflict          409 "err.conflict" (a record changed by another
//                           request while this one waited outside)
//   Code::WeakPassword      400 "err.weak_password" [10]
//   Code::Tampered          500 "err.tampered"   logged "integrity error: <message>"
//   Code::Unwritable        507 "err.not_saved"  logged "not saved: <message>"
//                           (the disk is full or read-only: nothing was stored)
//   anything else           500 "err.internal"   logged "internal error: <message>"
// A 500 reply never carries the failure's text.
void fail(Response& res, const base::Error& err);

// The request body as one JSON value. After the value only blanks, or a
// stray "]" or "}", may follow. Every failure (empty or over-cap body,
// syntax, a second value) is "err.bad_request".
base::Result<base::Json> readJSONValue(const Request& req);

// The stamp of a stored thing as a page reads it: 16 hex digits of a keyed
// hash of its stored text, so any change of the thing changes it. A save that carries
// the stamp its page read is refused when the thing has changed since
// (another window saved over it); a save without one is taken as before.
std::string stampOf(std::string_view stored);
// Whether a save that sent `sent` (empty: none sent) may go over the thing
// now stored as `stored` (nullptr: no longer there).
bool stampHolds(std::string_view sent, const std::string* stored);

// Overwrites every string inside a JSON value (bodies carry passwords).
void wipeJSON(base::Json& j);

// Strict reading of a request body into the fields bound by
// bind(base::json::Fields&): members the fields do not declare are refused.
// Every failure is "err.bad_request"; answer it with fail(). The body and
// its parsed copy are wiped afterwards: read it once.
template <class Bind>
base::Status readJSON(const Request& req, Bind&& bind) {
  auto j = readJSONValue(req);
  req.wipe_body();
  if (!j) return base::fail(j.error());
  auto st = base::json::read_object(*j, std::forward<Bind>(bind), true);
  wipeJSON(*j);
  return st;
}

}  // namespace qv::server
