// Books for the tax module's tests, driven as the server drives a module:
// record writes run the kind's validator and append one "rec.put", actions
// append their operations in order. Other TestBooks can be opened beside a
// book (the request's open books), and attachments are served from memory.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/ledger/errors.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"

namespace qv::tax::testing {

using base::Json;

inline const modules::Registry& Reg() {
  static const modules::Registry r = [] {
    modules::Registry out;
    Register(out);
    return out;
  }();
  return r;
}

class TestBook {
 public:
  // A US book of that type with the chart it is created with; account ids
  // are "id" followed by the code.
  explicit TestBook(std::string type = "personal", std::string id = "0123456789abcdef0123456789abcdef",
                    std::string name = "Home") {
    ledger::BookCreated b;
    b.info.name = std::move(name);
    b.info.type = std::move(type);
    b.info.country = "US";
    b.info.currency = "USD";
    b.info.created = base::Time::from_unix(1'700'000'000);
    for (const auto& d : charts::For(b.info.type, b.info.country)) {
      ledger::Account a = ledger::testing::acct("id" + d.code, d.code, d.type, d.en);
      a.zh = d.zh;
      a.tax_line = d.tax_line;
      a.parent = d.parent;
      b.accounts.push_back(a);
    }
    ledger::testing::Events ev;
    ev.add("book.created", Json(b));
    book_ = ledger::testing::replay(ev, id);
  }

  const ledger::Book& book() const { return book_; }
  const std::string& id() const { return book_.info().id; }
  std::int64_t last_seq() const { return book_.last_seq(); }

  // Another book open beside this one (it must outlive its use here).
  TestBook& Open(const TestBook& other) {
    others_[other.id()] = &other.book();
    return *this;
  }
  // An attachment of this book.
  TestBook& Blob(std::string id, std::string bytes) {
    blobs_[std::move(id)] = std::move(bytes);
    return *this;
  }

  // Appends one event; a failure to apply fails the test.
  void Event(std::string_view type, const Json& data) {
    auto ok = Apply(type, data);
    if (!ok) ADD_FAILURE() << type << ": " << ok.error().message();
  }

  // An entry of `cents` debiting one account and crediting another (ids).
  TestBook& Post(std::string_view debit_id, std::string_view credit_id, std::int64_t cents, std::string date) {
    auto e = ledger::testing::entry(
        "e" + std::to_string(last_seq() + 1), std::move(date),
        {ledger::testing::dr(std::string(debit_id), cents), ledger::testing::cr(std::string(credit_id), cents)});
    Event("entry.posted", Json(e));
    return *this;
  }

  // PUT rec/<kind>/<id>: the stored value, or the validator's refusal.
  base::Result<Json> Put(std::string_view kind, std::string_view id, std::string_view body) {
    const modules::Kind* k = Reg().GetKind(kind, book_.info().type);
    if (!k) return std::unexpected(base::Error::not_found(std::string(kind)));
    auto v = k->validate(Ctx(), id, body);
    if (!v) return v;
    auto op = modules::PutJson(kind, id, *v);
    if (!op) return std::unexpected(op.error());
    TRY(Apply(op->type, op->data));
    return *v;
  }
  // A write that must succeed.
  void MustPut(std::string_view kind, std::string_view id, std::string_view body) {
    auto r = Put(kind, id, body);
    if (!r) ADD_FAILURE() << kind << "/" << id << ": " << r.error().message();
  }

  // POST act/<name>: the action's result after its operations are applied.
  base::Result<Json> Act(std::string_view name, std::string_view body) {
    const modules::Action* a = Reg().GetAction(name, book_.info().type);
    if (!a) return std::unexpected(base::Error::not_found(std::string(name)));
    auto out = a->run(Ctx(), body);
    if (!out) return std::unexpected(out.error());
    for (const auto& op : out->ops) TRY(Apply(op.type, op.data));
    return out->result ? *out->result : Json{{"events", out->ops.size()}, {"ok", true}};
  }

  // GET calc/<name>?<query>.
  Json Calc(std::string_view name, modules::Query q = {}) {
    const modules::Calc* c = Reg().GetCalc(name, book_.info().type);
    if (!c) {
      ADD_FAILURE() << name << " is not served for " << book_.info().type;
      return Json();
    }
    auto out = c->run(Ctx(), q);
    if (!out) {
      ADD_FAILURE() << name << ": " << out.error().message();
      return Json();
    }
    return *out;
  }

  // The stored record, parsed (null when absent).
  Json Rec(std::string_view kind, std::string_view id) const {
    const std::string* raw = book_.RecRaw(kind, id);
    return raw ? base::json::parse(*raw).value() : Json();
  }

  modules::Ctx Ctx() const {
    modules::Ctx c{book_, {}, base::Time::from_unix(1'750'000'000), nullptr};
    c.books.emplace(id(), &book_);
    for (const auto& [bid, b] : others_) c.books.emplace(bid, b);
    auto blobs = &blobs_;
    c.blob = [blobs](std::string_view id) -> base::Result<base::Bytes> {
      auto it = blobs->find(std::string(id));
      if (it == blobs->end()) return std::unexpected(ledger::ErrNotFound());
      return base::Bytes(it->second.begin(), it->second.end());
    };
    return c;
  }

 private:
  base::Status Apply(std::string_view type, const Json& data) {
    std::string text = base::json::encode(data).value();
    TRY(book_.CanApply(type, text));
    return book_.Apply(last_seq() + 1, type, ledger::testing::at(last_seq() + 1), text);
  }

  ledger::Book book_;
  std::map<std::string, const ledger::Book*> others_;
  std::map<std::string, std::string> blobs_;
};

// The validation key of a refusal ("" when it is none).
inline std::string KeyOf(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v ? v->key() : "";
}

// The validation arguments of a refusal (null when it is none).
inline Json ArgsOf(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v ? v->args() : Json();
}

}  // namespace qv::tax::testing
