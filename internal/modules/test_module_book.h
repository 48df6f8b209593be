// The machinery of the module tests: a book made from the template chart of
// its type and country, then driven as the server drives a module. Record
// writes run the kind's validator and append one "rec.put"; deletes run the
// kind's may-delete check first; actions append their operations in order,
// stopping at the first that does not apply, so last_seq() shows what was
// written; calculations read the book at the test's fixed time. Each
// module's test header builds its registry and its book on top of this and
// keeps its own shortcuts. Not thread-safe; one test at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/ledger/errors.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/modules.h"
#include "internal/modules/util.h"

namespace qv::modules::testing {

using base::Json;

// The currency a new book of the country keeps.
inline std::string Currency(std::string_view country) {
  if (country == "CA") return "CAD";
  if (country == "CN") return "CNY";
  if (country == "TW") return "TWD";
  return "USD";
}

// A new book with the template chart of its type and country; account ids
// are "id" followed by the code.
struct ChartBook {
  std::string name = "Test";
  std::string type = "personal";
  std::string country = "US";
  std::string currency = "USD";
  base::Time created = base::Time::from_unix(1'700'000'000);
  // Template fields the accounts carry besides code, type and names.
  bool tax_lines = true;
  bool parents = true;
  bool notes = false;

  // The "book.created" event of the book.
  ledger::BookCreated Event() const {
    ledger::BookCreated b;
    b.info.name = name;
    b.info.type = type;
    b.info.country = country;
    b.info.currency = currency;
    b.info.created = created;
    for (const auto& d : charts::For(type, country)) {
      ledger::Account a = ledger::testing::acct("id" + d.code, d.code, d.type, d.en);
      a.zh = d.zh;
      if (tax_lines) a.tax_line = d.tax_line;
      if (parents) a.parent = d.parent;
      if (notes) a.note = d.note;
      b.accounts.push_back(std::move(a));
    }
    return b;
  }

  // The book after that one event, under the id ("" for the ledger
  // helpers' usual one).
  ledger::Book Build(std::string_view id = "") const {
    ledger::testing::Events ev;
    ev.add("book.created", Json(Event()));
    return id.empty() ? ledger::testing::replay(ev) : ledger::testing::replay(ev, id);
  }
};

// GET calc/<name>?<query> on the context's book: the reply, or not-found
// when the book's type is not served, or the calculation's refusal.
inline base::Result<Json> TryCalc(const Registry& reg, std::string_view name, const Ctx& ctx, const Query& q = {}) {
  const modules::Calc* c = reg.GetCalc(name, ctx.book.info().type);
  if (!c) return std::unexpected(base::Error::not_found(std::string(name)));
  return c->run(ctx, q);
}

// The same for a reply that must come: anything else fails the test and
// gives null.
inline Json MustCalc(const Registry& reg, std::string_view name, const Ctx& ctx, const Query& q = {}) {
  const modules::Calc* c = reg.GetCalc(name, ctx.book.info().type);
  if (!c) {
    ADD_FAILURE() << name << " is not served for " << ctx.book.info().type;
    return Json();
  }
  auto out = c->run(ctx, q);
  if (!out) {
    ADD_FAILURE() << name << ": " << out.error().message();
    return Json();
  }
  return *out;
}

// How a book appends the events the test and the module ask for.
enum class Appends {
  Checked,   // as the server appends a new event: Book::CanApply first
  AsLogged,  // as a replayed log: no CanApply; a failure fails the test
};

// How a ModuleBook serves its module: what the request context holds
// besides the book, and how events are appended.
struct Serves {
  base::Time now;             // the request's current time
  bool opens_itself = false;  // the open books list the book itself
  bool blobs = false;         // attachments stored with Blob are readable
  Appends appends = Appends::Checked;
};

class ModuleBook {
 public:
  // Drives `reg`'s kinds, calculations and actions on the book. The
  // registry must outlive this.
  ModuleBook(const Registry& reg, ledger::Book book, const Serves& serves)
      : now(serves.now),
        reg_(&reg),
        book_(std::move(book)),
        opens_itself_(serves.opens_itself),
        blobs_served_(serves.blobs),
        appends_(serves.appends) {}

  // The request time the module sees.
  base::Time now;

  const ledger::Book& book() const { return book_; }
  const std::string& id() const { return book_.info().id; }
  std::int64_t last_seq() const { return book_.last_seq(); }

  // Another book open beside this one (it must outlive its use here).
  ModuleBook& Open(const ModuleBook& other) {
    others_[other.id()] = &other.book();
    return *this;
  }
  // An attachment of the book.
  ModuleBook& Blob(std::string id, std::string bytes) {
    blobs_[std::move(id)] = std::move(bytes);
    return *this;
  }

  // Appends one event; a failure to apply fails the test.
  void Event(std::string_view type, const Json& data) {
    auto ok = Append(type, data);
    if (!ok && appends_ == Appends::Checked) ADD_FAILURE() << type << ": " << ok.error().message();
  }

  // PUT rec/<kind>/<id>: the stored value, or the validator's refusal.
  base::Result<Json> Put(std::string_view kind, std::string_view id, std::string_view body) {
    const Kind* k = reg_->GetKind(kind, book_.info().type);
    if (!k) return std::unexpected(base::Error::not_found(std::string(kind)));
    auto v = k->validate(Ctx(), id, body);
    if (!v) return v;
    auto op = PutJson(kind, id, *v);
    if (!op) return std::unexpected(op.error());
    TRY(Append(op->type, op->data));
    return *v;
  }
  // A write that must succeed; its stored value.
  Json MustPut(std::string_view kind, std::string_view id, std::string_view body) {
    auto v = Put(kind, id, body);
    if (!v) ADD_FAILURE() << kind << "/" << id << ": " << v.error().message();
    return v ? *v : Json();
  }

  // DELETE rec/<kind>/<id>: the may-delete check first.
  base::Status Del(std::string_view kind, std::string_view id) {
    const Kind* k = reg_->GetKind(kind, book_.info().type);
    if (!k) return std::unexpected(base::Error::not_found(std::string(kind)));
    if (k->can_delete) TRY(k->can_delete(Ctx(), id));
    if (k->on_delete) {
      const std::vector<Op> before = TRY(k->on_delete(Ctx(), id));
      for (const Op& op : before) TRY(Append(op.type, Payload(op)));
    }
    auto op = modules::Del(kind, id);
    return Append(op.type, op.data);
  }

  // What the action answers, its operations not applied.
  base::Result<ActionResult> RunAction(std::string_view name, std::string_view body) {
    const Action* a = reg_->GetAction(name, book_.info().type);
    if (!a) return std::unexpected(base::Error::not_found(std::string(name)));
    return a->run(Ctx(), body);
  }
  // The action's operations, not applied.
  base::Result<std::vector<Op>> Ops(std::string_view name, std::string_view body) {
    auto out = TRY(RunAction(name, body));
    return std::move(out.ops);
  }
  // POST act/<name>: the action's result (or the server's default reply)
  // after its operations are applied, or its refusal. As the server keeps
  // an action whole, every operation is checked against the book as the
  // ones before it leave it before any is applied.
  base::Result<Json> Act(std::string_view name, std::string_view body) {
    auto out = TRY(RunAction(name, body));
    if (appends_ == Appends::Checked) {
      std::vector<store::Event> events;
      for (const auto& op : out.ops) {
        const std::int64_t seq = book_.last_seq() + 1 + static_cast<std::int64_t>(events.size());
        events.push_back({seq, op.type, ledger::testing::at(seq), base::json::encode(Payload(op)).value()});
      }
      ledger::PreparedEvents checked;
      TRY(book_.Prepare(events, {}, checked));
    }
    for (const auto& op : out.ops) TRY(Append(op.type, Payload(op)));
    return out.result ? *out.result : Json{{"events", out.ops.size()}, {"ok", true}};
  }
  Json MustAct(std::string_view name, std::string_view body) {
    auto v = Act(name, body);
    if (!v) ADD_FAILURE() << name << ": " << v.error().message();
    return v ? *v : Json();
  }

  // GET calc/<name>?query.
  base::Result<Json> Calc(std::string_view name, const Query& q = {}) const {
    return TryCalc(*reg_, name, Ctx(), q);
  }
  Json MustCalc(std::string_view name, const Query& q = {}) const {
    return modules::testing::MustCalc(*reg_, name, Ctx(), q);
  }

  // The stored record, parsed (null when absent).
  Json Rec(std::string_view kind, std::string_view id) const {
    const std::string* raw = book_.RecRaw(kind, id);
    return raw ? base::json::parse(*raw).value() : Json();
  }

  modules::Ctx Ctx() const { return CtxAt(now); }
  // The request context at another time.
  modules::Ctx CtxAt(base::Time at) const {
    modules::Ctx c{book_, {}, at, nullptr};
    if (opens_itself_) c.books.emplace(id(), &book_);
    for (const auto& [bid, b] : others_) c.books.emplace(bid, b);
    if (blobs_served_) {
      c.blob = [blobs = &blobs_](std::string_view bid) -> base::Result<base::Bytes> {
        auto it = blobs->find(std::string(bid));
        if (it == blobs->end()) return std::unexpected(ledger::ErrNotFound());
        return base::Bytes(it->second.begin(), it->second.end());
      };
    } else if (blob_reader_) {
      c.blob = blob_reader_;
    }
    return c;
  }

 protected:
  const Registry& reg() const { return *reg_; }

  // Appends one event the way the book appends (see Appends).
  // An operation's payload as the server writes it: the text an op
  // carries in place of a document (PutText), else its document.
  static Json Payload(const Op& op) { return op.record ? base::json::parse(op.text).value() : op.data; }
  base::Status Append(std::string_view type, const Json& data) {
    if (appends_ == Appends::Checked) TRY(book_.CanApply(type, base::json::encode(data).value()));
    auto ok = AppendLogged(type, data);
    if (!ok && appends_ == Appends::AsLogged) [&] { FAIL() << type << ": " << ok.error().message(); }();
    return ok;
  }
  // Appends one event as a replayed log does, without the checks a new
  // event passes.
  base::Status AppendLogged(std::string_view type, const Json& data) {
    std::int64_t seq = book_.last_seq() + 1;
    return book_.Apply(seq, type, ledger::testing::at(seq), base::json::encode(data).value());
  }

  // Attachments read by a reader of the test's own (when those stored with
  // Blob are not served); it must stay valid while the book is moved.
  void ReadBlobsWith(std::function<base::Result<base::Bytes>(std::string_view)> reader) {
    blob_reader_ = std::move(reader);
  }

 private:
  const Registry* reg_;
  ledger::Book book_;
  bool opens_itself_;
  bool blobs_served_;
  Appends appends_;
  std::map<std::string, const ledger::Book*> others_;
  std::map<std::string, std::string> blobs_;
  std::function<base::Result<base::Bytes>(std::string_view)> blob_reader_;
};

// The validation key of a refusal ("" when it is none).
inline std::string KeyOf(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v ? v->key() : "";
}

}  // namespace qv::modules::testing
