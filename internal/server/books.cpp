// Book endpoints and the two steps every book-scoped handler shares: the
// book lookup and append-and-apply.
#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/server/app.h"
#include "internal/server/reply.h"

namespace qv::server {

bookState* App::book(const Request& req, Response& res) {
  auto it = books.find(req.param("id"));
  if (it == books.end()) {
    writeErr(res, 404, "err.not_found");
    return nullptr;
  }
  return &it->second;
}

bool App::apply(Response& res, std::string_view id, bookState& b, std::string_view type, const base::Json& data) {
  auto text = base::json::encode(data);
  if (!text) {
    fail(res, text.error());
    return false;
  }
  // Checked before the append: a refused event must never reach the log,
  // where it would stop the book's replay at the next unlock. The refusal is
  // our own fault, never the request's, so it is answered as internal
  // (a fresh error: a wrapped validation key would read as a 400).
  if (auto ok = b.book.CanApply(type, *text); !ok) {
    fail(res, base::Error::internal(fmt::format("event {} would not apply: {}", type, ok.error().message())));
    return false;
  }
  auto ev = st->Append(id, b.key.span(), type, data);
  if (!ev) {
    fail(res, ev.error());
    return false;
  }
  if (auto ok = b.book.Apply(*ev); !ok) {
    fail(res, ok.error());
    return false;
  }
  return true;
}

}  // namespace qv::server
