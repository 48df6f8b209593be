// Attachment upload and download. The server keeps no record of a file's
// type: the caller stores it in its own record and names it when reading.
#include <array>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/text.h"
#include "internal/server/app.h"
#include "internal/server/blobrefs.h"
#include "internal/server/reply.h"
#include "internal/server/sniff.h"

namespace qv::server {
namespace {

using base::Json;

constexpr std::array<std::string_view, 12> kAllowedMIME = {
    "image/jpeg",
    "image/png",
    "image/webp",
    "image/heic",
    "image/heif",
    "image/gif",
    "application/pdf",
    "text/plain",
    "text/csv",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/octet-stream",
};

bool allowedMIME(std::string_view m) {
  for (auto a : kAllowedMIME)
    if (a == m) return true;
  return false;
}

}  // namespace

void App::putBlob(const Request& req, Response& res) {
  std::string id = req.param("id");
  bookRef b = book(req, res);
  if (!b) return;
  std::string mime = base::text::lower(base::text::trim_space(req.header("X-Mime")));
  if (!allowedMIME(mime)) return writeErr(res, 400, "err.bad_file_type");
  auto body = req.take_body();
  if (!body || body->empty()) return writeErr(res, 400, "err.file_too_large");
  if (!sniffOK(mime, *body)) return writeErr(res, 400, "err.bad_file_type");
  // The book itself is not changed; held shared so that it is not deleted
  // under the new file.
  std::shared_lock read(b->rw);
  if (!stillOpen(*b, res)) return;
  auto blob = st->PutBlob(id, b->key.span(), base::as_bytes(*body));
  if (!blob) return fail(res, blob.error());
  writeJSON(res, 200, Json{{"blob", *blob}, {"mime", mime}, {"size", body->size()}});
}

void App::getBlob(const Request& req, Response& res) {
  std::string id = req.param("id");
  bookRef b = book(req, res);
  if (!b) return;
  std::string bid = req.param("bid");
  std::shared_lock read(b->rw);
  if (b->gone == bookState::Gone::Deleted) return writeErr(res, 404, "err.not_found");
  auto data = st->GetBlob(id, b->key.span(), bid);
  if (!data) {
    // A file that no longer opens, or one the book's records point at that
    // is gone, is damage to the book, not an unknown id.
    const base::Error& err = data.error();
    if (err.is(base::Code::Tampered)) return fail(res, err.wrap(fmt::format("book {} attachment {}", id, bid)));
    if (err.is(base::Code::NotFound)) {
      if (AttachmentRefs(b->book).contains(bid))
        return fail(res, base::Error(base::Code::Tampered, fmt::format("book {} attachment {} is missing", id, bid)));
      return writeErr(res, 404, "err.not_found");
    }
    if (!store::ValidBookID(id) || !store::ValidBlobID(bid)) return writeErr(res, 404, "err.not_found");
    return fail(res, err.wrap(fmt::format("book {} attachment {}", id, bid)));
  }
  std::string mime = req.query_value("mime");
  if (!allowedMIME(mime)) mime = "application/octet-stream";
  bool pdf = mime == "application/pdf";
  bool inline_ = pdf || base::text::has_prefix(mime, "image/");
  // The file is the page's content, never its script: framed only by the
  // client itself, and everything but a PDF viewer sandboxed.
  res.status = 200;
  res.set_header("Content-Type", mime);
  res.set_header("X-Frame-Options", "SAMEORIGIN");
  res.set_header("Content-Security-Policy",
                 pdf ? "default-src 'none'; frame-ancestors 'self'"
                     : "default-src 'none'; img-src 'self'; frame-ancestors 'self'; sandbox");
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Disposition", inline_ ? "inline" : "attachment; filename=\"file\"");
  res.body.assign(base::as_chars(*data));
}

}  // namespace qv::server
