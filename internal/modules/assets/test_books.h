// A book for the module's tests, changed the way the server changes it
// (test_module_book.h). Events are appended as a replayed log appends them,
// so every one of them must apply.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/assets/assets.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/test_module_book.h"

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

class TestBook : public modules::testing::ModuleBook {
 public:
  // A book of the type and country with its template chart; account ids
  // are "id" + code. An empty id is the ledger helpers' usual one.
  // Calculations and actions run at mid-2025.
  explicit TestBook(std::string type = "personal", std::string country = "US", std::string id = "",
                    std::string name = "Test")
      : ModuleBook(Reg(),
                   modules::testing::ChartBook{.name = std::move(name),
                                               .type = std::move(type),
                                               .country = country,
                                               .currency = country == "US"   ? "USD"
                                                           : country == "TW" ? "TWD"
                                                                             : "CAD"}
                       .Build(id),
                   {.now = base::Time::from_unix(1'750'000'000),
                    .opens_itself = true,
                    .appends = modules::testing::Appends::AsLogged}) {}

  // Appends one event as the server does; a failure fails the test.
  void Apply(std::string_view type, const Json& data) { Event(type, data); }

  // A record write through the kind's validator; the stored value.
  base::Result<Json> PutRaw(std::string_view kind, std::string_view id, std::string_view body) {
    return ModuleBook::Put(kind, id, body);
  }
  base::Result<Json> Put(std::string_view kind, std::string_view id, const Json& body) {
    return PutRaw(kind, id, ledger::testing::enc(body));
  }
  // A calculation with the year as its query ("" for none).
  base::Result<Json> Calc(std::string_view name, std::string year = "") {
    modules::Query q;
    if (!year.empty()) q["year"] = {year};
    return ModuleBook::Calc(name, q);
  }
  // An action; its operations are applied in order. The result.
  base::Result<Json> Act(std::string_view name, std::string_view body = "{}") {
    auto out = TRY(RunAction(name, body));
    last_ops_ = out.ops;
    for (const auto& op : out.ops) Apply(op.type, op.data);
    return out.result ? *out.result : Json{{"ok", true}};
  }
  const std::vector<modules::Op>& LastOps() const { return last_ops_; }
  // The classes elected out of bonus depreciation for a year ("5", "7",
  // "15"): what a test of MACRS alone starts from for property placed in
  // service after January 19, 2025, which takes bonus otherwise.
  void ElectOut(int year, std::initializer_list<const char*> classes) {
    for (const char* c : classes) {
      auto r = Act("bonus_class", ledger::testing::enc(Json{{"year", year}, {"class", c}, {"out", true}}));
      if (!r) ADD_FAILURE() << "bonus_class " << c << ": " << r.error().message();
    }
  }

  // An entry debiting one account and crediting another (by code), the
  // debit line carrying the class. Its id.
  std::string Post(std::string date, std::string dr, std::string cr, std::int64_t cents, std::string cls = "") {
    std::string id = "e" + std::to_string(last_seq() + 1);
    auto d = ledger::testing::dr(book().AccountByCode(dr)->id, cents);
    d.class_ = std::move(cls);
    Apply("entry.posted", Json(ledger::testing::entry(id, std::move(date),
                                                      {d, ledger::testing::cr(book().AccountByCode(cr)->id, cents)})));
    return id;
  }
  void DeleteEntry(std::string_view id) { Apply("entry.deleted", Json(ledger::EntryDeleted{std::string(id)})); }
  // Activates or deactivates an account by code.
  void SetActive(std::string_view code, bool active) {
    ledger::Account a = *book().AccountByCode(code);
    a.active = active;
    Apply("account.updated", Json(a));
  }
  void AddRentalChart() { ASSERT_TRUE(Act("rentals_setup").has_value()); }

 private:
  std::vector<modules::Op> last_ops_;
};

// The tax, business and property modules registered as the program does,
// their hook elements appended for this scope only.
struct Program {
  tax::testing::ScopedProviders tax_scope;
  biz::testing::ScopedCLineProviders c_scope;
  modules::Registry reg;
  Program() {
    tax::Register(reg);
    biz::Register(reg);
    assets::Register(reg);
  }
  Json Calc(const modules::Ctx& ctx, std::string_view name, int year) const {
    const modules::Calc* c = reg.GetCalc(name, ctx.book.info().type);
    EXPECT_NE(c, nullptr) << name;
    if (!c) return Json();
    modules::Query q;
    q["year"] = {std::to_string(year)};
    auto r = c->run(ctx, q);
    EXPECT_TRUE(r.has_value()) << name;
    return r ? *r : Json();
  }
};

}  // namespace qv::assets::testing
