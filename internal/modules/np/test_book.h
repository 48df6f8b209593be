// A nonprofit book for the module's tests, driven as the server drives a
// module: record writes run the kind's validator and append one "rec.put",
// deletes run the may-delete check, actions append their operations in
// order and stop at the first that does not apply. last_seq() counts the
// events, so a test sees what was written.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/modules.h"
#include "internal/modules/np/np.h"

namespace qv::np::testing {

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
  // A US book of that type named "Hope Fund" with its starting chart;
  // account ids are "id" followed by the code.
  explicit TestBook(std::string type = "nonprofit") {
    ledger::BookCreated b;
    b.info.name = "Hope Fund";
    b.info.type = std::move(type);
    b.info.country = "US";
    b.info.currency = "USD";
    b.info.created = base::Time::from_unix(1'700'000'000);
    for (const auto& d : charts::For(b.info.type, b.info.country)) {
      ledger::Account a = ledger::testing::acct("id" + d.code, d.code, d.type, d.en);
      a.zh = d.zh;
      a.tax_line = d.tax_line;
      b.accounts.push_back(a);
    }
    ledger::testing::Events ev;
    ev.add("book.created", Json(b));
    book_ = ledger::testing::replay(ev);
  }

  const ledger::Book& book() const { return book_; }
  std::int64_t last_seq() const { return book_.last_seq(); }
  // The request time the module sees (2026-06-15 12:00 UTC unless moved).
  base::Time now = base::Time::from_unix(1'781'524'800);

  const ledger::Account* Acct(std::string_view code) const { return book_.AccountByCode(code); }

  // Appends one event; a failure to apply fails the test.
  void Event(std::string_view type, const Json& data) {
    auto ok = Apply(type, data);
    if (!ok) ADD_FAILURE() << type << ": " << ok.error().message();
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
  // A record write that must pass; its stored value.
  Json MustPut(std::string_view kind, std::string_view id, std::string_view body) {
    auto v = Put(kind, id, body);
    if (!v) ADD_FAILURE() << kind << "/" << id << ": " << v.error().message();
    return v ? *v : Json();
  }

  // DELETE rec/<kind>/<id>: the may-delete check first.
  base::Status Del(std::string_view kind, std::string_view id) {
    const modules::Kind* k = Reg().GetKind(kind, book_.info().type);
    if (!k) return std::unexpected(base::Error::not_found(std::string(kind)));
    if (k->can_delete) TRY(k->can_delete(Ctx(), id));
    auto op = modules::Del(kind, id);
    return Apply(op.type, op.data);
  }

  // The action's operations, not applied.
  base::Result<std::vector<modules::Op>> Ops(std::string_view name, std::string_view body) {
    const modules::Action* a = Reg().GetAction(name, book_.info().type);
    if (!a) return std::unexpected(base::Error::not_found(std::string(name)));
    auto out = a->run(Ctx(), body);
    if (!out) return std::unexpected(out.error());
    return out->ops;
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
  Json MustAct(std::string_view name, std::string_view body) {
    auto v = Act(name, body);
    if (!v) ADD_FAILURE() << name << ": " << v.error().message();
    return v ? *v : Json();
  }

  // GET calc/<name>?query.
  base::Result<Json> Calc(std::string_view name, modules::Query q = {}) {
    const modules::Calc* c = Reg().GetCalc(name, book_.info().type);
    if (!c) return std::unexpected(base::Error::not_found(std::string(name)));
    return c->run(Ctx(), q);
  }
  Json MustCalc(std::string_view name, modules::Query q = {}) {
    auto v = Calc(name, std::move(q));
    if (!v) ADD_FAILURE() << name << ": " << v.error().message();
    return v ? *v : Json();
  }

  // The stored record, parsed (null when absent).
  Json Rec(std::string_view kind, std::string_view id) const {
    const std::string* raw = book_.RecRaw(kind, id);
    return raw ? base::json::parse(*raw).value() : Json();
  }

  modules::Ctx Ctx() const { return modules::Ctx{book_, {}, now, nullptr}; }

 private:
  base::Status Apply(std::string_view type, const Json& data) {
    std::string text = base::json::encode(data).value();
    TRY(book_.CanApply(type, text));
    return book_.Apply(last_seq() + 1, type, ledger::testing::at(last_seq() + 1), text);
  }

  ledger::Book book_;
};

// The validation key of a refusal ("" when it is none).
inline std::string KeyOf(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v ? v->key() : "";
}

}  // namespace qv::np::testing
