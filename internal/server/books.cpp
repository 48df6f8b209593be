// Book endpoints and the two steps every book-scoped handler shares: the
// book lookup and append-and-apply.
#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/ledger/format.h"
#include "internal/ledger/rules.h"
#include "internal/modules/bank/bank.h"
#include "internal/server/app.h"
#include "internal/server/reply.h"

namespace qv::server {
namespace {

using base::Json;
using base::json::Fields;

using Cleanse = base::CleanseOnExit;

}  // namespace

bookRef App::book(const Request& req, Response& res) {
  std::lock_guard lock(mu);
  // The gate passed, but a lock may have come since: the request then ends
  // as the gate would have ended it.
  if (!validSession(req)) {
    writeErr(res, 401, "locked");
    return nullptr;
  }
  auto it = books.find(req.param("id"));
  if (it == books.end()) {
    writeErr(res, 404, "err.not_found");
    return nullptr;
  }
  return it->second;
}

std::vector<bookRef> App::openBooks() const {
  std::lock_guard lock(mu);
  std::vector<bookRef> out;
  out.reserve(books.size());
  for (const auto& [id, b] : books) out.push_back(b);
  return out;
}

bool App::stillOpen(const bookState& b, Response& res) {
  switch (b.gone.load()) {
    case bookState::Gone::No: return true;
    case bookState::Gone::Locked: writeErr(res, 401, "locked"); return false;
    case bookState::Gone::Deleted: writeErr(res, 404, "err.not_found"); return false;
  }
  return false;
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
  // What an earlier release would drop or misread is marked before it is
  // written: that release then refuses the books instead.
  if (auto marked = markFormat(b, ledger::FormatNeeded(type, *text)); !marked) {
    fail(res, marked.error());
    return false;
  }
  // Sealed and flushed without the book held: readers go on meanwhile.
  auto ev = st->Append(id, b.key.span(), type, data);
  if (!ev) {
    fail(res, ev.error());
    return false;
  }
  // The log numbers the event from its own head: a book that counted
  // otherwise missed an event of its log, and one that cannot take the
  // event no longer matches it. Either way it is read again from the log.
  if (ev->seq != b.book.last_seq() + 1) {
    readAgain(res, id, b,
              base::Error::internal(fmt::format("book {}: the log wrote event {}, the book counted {}", id, ev->seq,
                                                b.book.last_seq() + 1)));
    return false;
  }
  std::unique_lock changing(b.rw);
  if (auto ok = b.book.Apply(*ev); !ok) {
    changing.unlock();
    readAgain(res, id, b, ok.error());
    return false;
  }
  relink(b);
  return true;
}

void App::readAgain(Response& res, std::string_view id, bookState& b, const base::Error& cause) {
  fail(res, cause);
  auto loaded = st->Load(id, b.key.span());
  auto book = loaded ? ledger::Replay(std::string(id), *loaded) : std::unexpected(loaded.error());
  if (book) {
    std::unique_lock changing(b.rw);
    b.book = std::move(*book);
    relink(b);
    // What was kept of the old object points into entries freed just now.
    // It is keyed to the book's stamp, which the new object never had, so
    // none of it would be used again; let go of it at once all the same.
    forgetKept(b);
    return;
  }
  // Not left open beside its log: the next unlock reads it anew.
  base::log_line(fmt::format("book {}: cannot read its log again: {}", id, book.error().message()));
  std::unique_lock changing(b.rw);
  b.gone = bookState::Gone::Deleted;
  std::lock_guard lock(mu);
  if (auto it = books.find(id); it != books.end() && it->second.get() == &b) books.erase(it);
}

void App::forgetKept(const bookState& b) {
  modules::bank::ForgetKeptStates(b.book);
  std::lock_guard lock(mu);
  std::erase_if(plans, [&](const cachedPlan& c) {
    bookRef of = c.book.lock();
    return !of || of.get() == &b;
  });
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
  // Counted towards the unlock lock-out and refused during it, as unlocking
  // is: a page that got hold of a session must not guess the password
  // through it. One check at a time with the unlock and the key-file
  // changes, so that many asked at once meet the lock-out as soon as it
  // begins. The key is derived without the state lock.
  std::lock_guard auth(authMu);
  std::optional<vault::File> file;
  {
    std::lock_guard lock(mu);
    if (!vf) {
      writeErr(res, 401, "locked");
      return false;
    }
    if (throttled()) {
      writeThrottled(res);
      return false;
    }
    file = vf;
  }
  auto key = file->UnlockPassword(password);
  if (!key) {
    {
      std::lock_guard lock(mu);
      recordFailure();
    }
    fail(res, key.error());
    return false;
  }
  vault::Wipe(*key);
  return true;
}

void App::listBooks(const Request&, Response& res) {
  struct row {
    base::Time created;
    Json json;
  };
  std::vector<row> open;
  for (const bookRef& b : openBooks()) {
    std::shared_lock read(b->rw);
    Json j = b->book.info();
    j["entries"] = b->book.entries().size();
    open.push_back({b->book.info().created, std::move(j)});
  }
  std::ranges::stable_sort(open, {}, &row::created);
  Json list = Json::array();
  for (auto& r : open) list.push_back(std::move(r.json));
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

  // A new book joins the open books of this unlock, or none.
  std::lock_guard set(setMu);
  std::shared_ptr<const base::SecureBytes> master;
  {
    std::lock_guard lock(mu);
    if (validSession(req)) master = mdk;
  }
  if (!master) return writeErr(res, 401, "locked");
  auto nb = st->CreateBook(master->span());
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
  bookRef state = openState(id, std::move(nb->key), std::move(*rebuilt));
  {
    std::lock_guard lock(mu);
    // Locked meanwhile: the book is on disk and opens at the next unlock.
    if (!validSession(req)) return writeErr(res, 401, "locked");
    books.insert_or_assign(id, std::move(state));
  }
  writeJSON(res, 200, info);
}

void App::getBook(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  std::shared_lock read(b->rw);
  Json accounts = Json::array();
  for (const auto& a : b->book.accounts()) accounts.push_back(accountOut(a));
  Json closed = Json::array();
  for (const auto& [year, is_closed] : b->book.closed())  // ascending: a std::map
    if (is_closed) closed.push_back(year);
  writeJSON(res, 200, Json{{"accounts", std::move(accounts)}, {"closed_years", std::move(closed)}, {"info", b->book.info()}});
}

void App::renameBook(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  std::string name;
  if (auto r = readJSON(req, [&](Fields& f) { f("name", name); }); !r) return fail(res, r.error());
  auto renamed = ledger::RenameBook(name);
  if (!renamed) return fail(res, renamed.error());
  writeHold hold(*b);
  if (!stillOpen(*b, res)) return;
  if (!apply(res, b->id, *b, "book.renamed", *renamed)) return;
  writeJSON(res, 200, b->book.info());
}

void App::deleteBook(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  std::string password, confirm;
  Cleanse wipe{password};
  bool ack = false;
  if (auto r = readJSON(req, [&](Fields& f) { f("password", password)("confirm", confirm)("retention_ack", ack); }); !r)
    return fail(res, r.error());
  // The name and the retention date are checked before the password (a
  // slip there costs no attempt) and again once the book is held.
  auto refused = [&](const bookState& held) {
    if (base::text::trim_space(confirm) != held.book.info().name) {
      writeErr(res, 400, "err.confirm_name");
      return true;
    }
    std::string until = RetentionUntil(held.book);
    if (!ack && !until.empty() && Now().local().date() < until) {
      writeErr(res, 409, "err.retention", Json::array({until}));
      return true;
    }
    return false;
  };
  {
    std::shared_lock read(b->rw);
    if (refused(*b)) return;
  }
  if (!recheckPassword(password, res)) return;
  std::lock_guard set(setMu);
  writeHold hold(*b);
  if (!stillOpen(*b, res) || refused(*b)) return;
  // Readers of its files finish first; those after it find it gone.
  std::unique_lock removing(b->rw);
  if (auto d = st->DeleteBook(b->id); !d) return fail(res, d.error());
  b->gone = bookState::Gone::Deleted;
  {
    std::lock_guard lock(mu);
    if (auto it = books.find(b->id); it != books.end() && it->second == b) books.erase(it);
  }
  writeJSON(res, 200, Json{{"ok", true}});
}

}  // namespace qv::server
