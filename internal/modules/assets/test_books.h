// A book for the module's tests, changed the way the server changes it:
// record writes through the kind's validator, deletes through its check,
// actions whose operations are then applied in order.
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
#include "internal/modules/assets/assets.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"

namespace qv::assets::testing {

using base::Json;

inline const modules::Registry& Reg() {
  static const modules::Registry r = [] {
    modules::Registry out;
    // Register's elements of the business and tax hook lists stay out of
    // them: the hook tests append them in a scope of their own.
    tax::testing::ScopedProviders tax_hooks;
    biz::testing::ScopedCLineProviders c_hooks;
    Register(out);
    return out;
  }();
  return r;
}

// The message key of a failure ("" when it carries none).
template <class T>
std::string KeyOf(const std::expected<T, base::Error>& r) {
  if (r) return "";
  const base::Error* v = r.error().find_validation();
  return v ? v->key() : "(" + r.error().message() + ")";
}

class TestBook {
 public:
  // A book of the type and country with its template chart; account ids
  // are "id" + code. An empty id is the ledger helpers' usual one.
  explicit TestBook(std::string type = "personal", std::string country = "US", std::string id = "",
                    std::string name = "Test") {
    ledger::BookCreated b;
    b.info.id = std::move(id);
    b.info.name = std::move(name);
    b.info.type = std::move(type);
    b.info.country = std::move(country);
    b.info.currency = b.info.country == "US" ? "USD" : b.info.country == "TW" ? "TWD" : "CAD";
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
    book_ = b.info.id.empty() ? ledger::testing::replay(ev) : ledger::testing::replay(ev, b.info.id);
    seq_ = 2;
  }

  const ledger::Book& book() const { return book_; }
  modules::Ctx Ctx() const { return modules::Ctx{book_, {{book_.info().id, &book_}}, now_, nullptr}; }

  // Appends one event as the server does; a failure fails the test.
  void Apply(std::string_view type, const Json& data) {
    auto st = book_.Apply(seq_, type, ledger::testing::at(seq_), ledger::testing::enc(data));
    ++seq_;
    ASSERT_TRUE(st.has_value()) << type << ": " << st.error().message();
  }

  // A record write through the kind's validator; the stored value.
  base::Result<Json> PutRaw(std::string_view kind, std::string_view id, std::string_view body) {
    const modules::Kind* k = Reg().GetKind(kind, book_.info().type);
    if (!k) return std::unexpected(base::Error::not_found("kind"));
    Json value = TRY(k->validate(Ctx(), id, body));
    Apply("rec.put", Json(ledger::RecPut{std::string(kind), std::string(id), value}));
    return value;
  }
  base::Result<Json> Put(std::string_view kind, std::string_view id, const Json& body) {
    return PutRaw(kind, id, ledger::testing::enc(body));
  }
  // A delete through the kind's check.
  base::Status Del(std::string_view kind, std::string_view id) {
    const modules::Kind* k = Reg().GetKind(kind, book_.info().type);
    if (!k) return std::unexpected(base::Error::not_found("kind"));
    if (k->can_delete) TRY(k->can_delete(Ctx(), id));
    Apply("rec.del", Json(ledger::RecDel{std::string(kind), std::string(id)}));
    return {};
  }
  // A calculation with the year as its query ("" for none).
  base::Result<Json> Calc(std::string_view name, std::string year = "") {
    const modules::Calc* c = Reg().GetCalc(name, book_.info().type);
    if (!c) return std::unexpected(base::Error::not_found("calc"));
    modules::Query q;
    if (!year.empty()) q["year"] = {year};
    return c->run(Ctx(), q);
  }
  // An action; its operations are applied in order. The result.
  base::Result<Json> Act(std::string_view name, std::string_view body = "{}") {
    const modules::Action* a = Reg().GetAction(name, book_.info().type);
    if (!a) return std::unexpected(base::Error::not_found("action"));
    auto out = TRY(a->run(Ctx(), body));
    last_ops_ = out.ops;
    for (const auto& op : out.ops) Apply(op.type, op.data);
    return out.result ? *out.result : Json{{"ok", true}};
  }
  const std::vector<modules::Op>& LastOps() const { return last_ops_; }

  // An entry debiting one account and crediting another (by code), the
  // debit line carrying the class. Its id.
  std::string Post(std::string date, std::string dr, std::string cr, std::int64_t cents, std::string cls = "") {
    std::string id = "e" + std::to_string(seq_);
    auto d = ledger::testing::dr(book_.AccountByCode(dr)->id, cents);
    d.class_ = std::move(cls);
    Apply("entry.posted", Json(ledger::testing::entry(id, std::move(date),
                                                      {d, ledger::testing::cr(book_.AccountByCode(cr)->id, cents)})));
    return id;
  }
  void DeleteEntry(std::string_view id) { Apply("entry.deleted", Json(ledger::EntryDeleted{std::string(id)})); }
  // Activates or deactivates an account by code.
  void SetActive(std::string_view code, bool active) {
    ledger::Account a = *book_.AccountByCode(code);
    a.active = active;
    Apply("account.updated", Json(a));
  }
  void AddRentalChart() { ASSERT_TRUE(Act("rentals_setup").has_value()); }

 private:
  ledger::Book book_;
  std::int64_t seq_ = 1;
  base::Time now_ = base::Time::from_unix(1'750'000'000);  // mid-2025
  std::vector<modules::Op> last_ops_;
};

}  // namespace qv::assets::testing
