// Book endpoints and the two steps every book-scoped handler shares: the
// book lookup and append-and-apply.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/ledger/rules.h"
#include "internal/server/app.h"
#include "internal/server/reply.h"

namespace qv::server {
namespace {

using base::Json;
using base::json::Fields;

using Cleanse = base::CleanseOnExit;

}  // namespace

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
    // Except an entry past the book's amount limit: each entry of an action
    // may pass on its own while together they would not.
    if (ok.error().key() == "err.bad_amount") {
      fail(res, ok.error());
      return false;
    }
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

std::string RetentionUntil(const ledger::Book& book) {
  std::string_view latest;
  for (const auto& [id, e] : book.entries())
    if (e.date > latest) latest = e.date;
  if (latest.empty()) return "";
  // Dates are checked when posted, so the year is there; a book written by
  // something else still gets a date rather than none.
  int year = ledger::YearOf(latest).value_or(0);
  bool long_lived = !book.RecIDs("fixedasset").empty() || !book.RecIDs("employee").empty();
  return fmt::format("{}-04-15", year + (long_lived ? 8 : 4));
}

bool App::recheckPassword(const std::string& password, Response& res) {
  // Counted towards the unlock lock-out, but not refused during it, as the
  // password change.
  auto key = vf->UnlockPassword(password);
  if (!key) {
    recordFailure();
    fail(res, key.error());
    return false;
  }
  vault::Wipe(*key);
  return true;
}

void App::listBooks(const Request&, Response& res) {
  std::vector<const bookState*> open;
  open.reserve(books.size());
  for (const auto& [id, b] : books) open.push_back(&b);
  std::ranges::stable_sort(open, {}, [](const bookState* b) { return b->book.info().created; });
  Json list = Json::array();
  for (const bookState* b : open) {
    Json row = b->book.info();
    row["entries"] = b->book.entries().size();
    list.push_back(std::move(row));
  }
  writeJSON(res, 200, list);
}

void App::createBook(const Request& req, Response& res) {
  std::string name, type, country, currency;
  if (auto r = readJSON(req, [&](Fields& f) { f("name", name)("type", type)("country", country)("currency", currency); });
      !r)
    return fail(res, r.error());
  auto created = ledger::NewBook(name, type, country, currency, Now());
  if (!created) return fail(res, created.error());
  Json payload = *created;
  auto text = base::json::encode(payload);
  if (!text) return fail(res, text.error());
  if (auto ok = ledger::Book().CanApply("book.created", *text); !ok)
    return fail(res, base::Error::internal("book.created would not apply: " + ok.error().message()));

  auto nb = st->CreateBook(mdk->span());
  if (!nb) return fail(res, nb.error());
  // From here on a failure removes the new book again: a book that cannot
  // be opened must not linger on disk, to be refused at the next unlock.
  auto undo = [&](const base::Error& err) {
    if (auto d = st->DeleteBook(nb->id); !d) base::logf("create book: could not remove {}: {}", nb->id, d.error().message());
    vault::Wipe(nb->key);
    fail(res, err);
  };
  if (auto ev = st->Append(nb->id, nb->key.span(), "book.created", payload); !ev) return undo(ev.error());
  auto events = st->Load(nb->id, nb->key.span());
  if (!events) return undo(events.error());
  auto rebuilt = ledger::Replay(nb->id, *events);
  if (!rebuilt) return undo(base::Error::internal(fmt::format("book {}: {}", nb->id, rebuilt.error().message())));
  Json info = rebuilt->info();
  std::string id = nb->id;
  books.insert_or_assign(id, bookState{std::move(nb->key), std::move(*rebuilt)});
  writeJSON(res, 200, info);
}

void App::getBook(const Request& req, Response& res) {
  bookState* b = book(req, res);
  if (!b) return;
  Json accounts = Json::array();
  for (const auto& a : b->book.accounts()) accounts.push_back(a);
  Json closed = Json::array();
  for (const auto& [year, is_closed] : b->book.closed())  // ascending: a std::map
    if (is_closed) closed.push_back(year);
  writeJSON(res, 200, Json{{"accounts", std::move(accounts)}, {"closed_years", std::move(closed)}, {"info", b->book.info()}});
}

void App::renameBook(const Request& req, Response& res) {
  bookState* b = book(req, res);
  if (!b) return;
  std::string name;
  if (auto r = readJSON(req, [&](Fields& f) { f("name", name); }); !r) return fail(res, r.error());
  auto renamed = ledger::RenameBook(name);
  if (!renamed) return fail(res, renamed.error());
  if (!apply(res, req.param("id"), *b, "book.renamed", *renamed)) return;
  writeJSON(res, 200, b->book.info());
}

void App::deleteBook(const Request& req, Response& res) {
  std::string id = req.param("id");
  bookState* b = book(req, res);
  if (!b) return;
  std::string password, confirm;
  Cleanse wipe{password};
  bool ack = false;
  if (auto r = readJSON(req, [&](Fields& f) { f("password", password)("confirm", confirm)("retention_ack", ack); }); !r)
    return fail(res, r.error());
  if (base::text::trim_space(confirm) != b->book.info().name) return writeErr(res, 400, "err.confirm_name");
  std::string until = RetentionUntil(b->book);
  if (!ack && !until.empty() && Now().local().date() < until) return writeErr(res, 409, "err.retention", Json::array({until}));
  if (!recheckPassword(password, res)) return;
  if (auto d = st->DeleteBook(id); !d) return fail(res, d.error());
  vault::Wipe(b->key);
  books.erase(id);
  writeJSON(res, 200, Json{{"ok", true}});
}

}  // namespace qv::server
