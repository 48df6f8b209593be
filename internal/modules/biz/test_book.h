// A business book for the module's tests, driven as the server drives a
// module: record writes run the kind's validator and append one "rec.put",
// actions append their operations in order, stopping at the first that does
// not apply. last_seq() counts the events, so a test sees what was written.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"

namespace qv::biz::testing {

using base::Json;

inline const modules::Registry& Reg() {
  static const modules::Registry r = [] {
    modules::Registry out;
    // Register's elements of the tax hook lists stay out of them: the hook
    // tests append them in a scope of their own.
    tax::testing::ScopedProviders hooks;
    Register(out);
    return out;
  }();
  return r;
}

class TestBook {
 public:
  // A book of that type and country with the chart it is created with;
  // account ids are "id" followed by the code.
  explicit TestBook(std::string type = "sole_prop", std::string country = "US") {
    ledger::BookCreated b;
    b.info.name = "Shop";
    b.info.type = std::move(type);
    b.info.country = std::move(country);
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
    book_ = ledger::testing::replay(ev);
  }

  const ledger::Book& book() const { return book_; }
  std::int64_t last_seq() const { return book_.last_seq(); }
  const ledger::Account& Acct(std::string_view code) const {
    const ledger::Account* a = book_.AccountByCode(code);
    if (!a) ADD_FAILURE() << "no account " << code;
    static const ledger::Account none;
    return a ? *a : none;
  }

  // Appends one event; a failure to apply fails the test.
  void Event(std::string_view type, const Json& data) {
    auto ok = Apply(type, data);
    if (!ok) ADD_FAILURE() << type << ": " << ok.error().message();
  }

  // Applies one event as a replayed log does, without the checks a new
  // event passes: a log written before the book's debit limit may hold more.
  void LoggedEvent(std::string_view type, const Json& data) {
    std::string text = base::json::encode(data).value();
    auto ok = book_.Apply(last_seq() + 1, type, ledger::testing::at(last_seq() + 1), text);
    if (!ok) ADD_FAILURE() << type << ": " << ok.error().message();
  }

  // An account of the test's own, active; its id is "id" + code.
  TestBook& Account(std::string code, std::string type, std::string industry = "") {
    ledger::Account a = ledger::testing::acct("id" + code, code, type, "Own " + code);
    a.industry = std::move(industry);
    Event("account.added", Json(a));
    return *this;
  }

  // An entry of `cents` debiting one account and crediting another.
  TestBook& Post(std::string_view debit_id, std::string_view credit_id, std::int64_t cents,
                 std::string date = "2025-03-01") {
    auto e = ledger::testing::entry("e" + std::to_string(last_seq() + 1), std::move(date),
                                    {ledger::testing::dr(std::string(debit_id), cents),
                                     ledger::testing::cr(std::string(credit_id), cents)});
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

  // DELETE rec/<kind>/<id> of a stored record: the may-delete check first.
  base::Status Del(std::string_view kind, std::string_view id) {
    const modules::Kind* k = Reg().GetKind(kind, book_.info().type);
    if (!k) return std::unexpected(base::Error::not_found(std::string(kind)));
    if (k->can_delete) TRY(k->can_delete(Ctx(), id));
    auto op = modules::Del(kind, id);
    return Apply(op.type, op.data);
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

  // GET calc/<name>.
  Json Calc(std::string_view name) {
    const modules::Calc* c = Reg().GetCalc(name, book_.info().type);
    if (!c) {
      ADD_FAILURE() << name << " is not served for " << book_.info().type;
      return Json();
    }
    auto out = c->run(Ctx(), {});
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

 private:
  modules::Ctx Ctx() const { return modules::Ctx{book_, {}, base::Time::from_unix(1'750'000'000), nullptr}; }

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

}  // namespace qv::biz::testing
