// A business book for the module's tests, driven as the server drives a
// module (test_module_book.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/test_module_book.h"

namespace qv::biz::testing {

using base::Json;
using modules::testing::KeyOf;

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

class TestBook : public modules::testing::ModuleBook {
 public:
  // A book named "Shop" of that type and country with the chart it is
  // created with, kept in dollars; account ids are "id" followed by the
  // code. Calculations run at 2025-06-15.
  explicit TestBook(std::string type = "sole_prop", std::string country = "US")
      : ModuleBook(Reg(),
                   modules::testing::ChartBook{.name = "Shop", .type = std::move(type), .country = std::move(country)}
                       .Build(),
                   {.now = base::Time::from_unix(1'750'000'000)}) {}

  const ledger::Account& Acct(std::string_view code) const {
    const ledger::Account* a = book().AccountByCode(code);
    if (!a) ADD_FAILURE() << "no account " << code;
    static const ledger::Account none;
    return a ? *a : none;
  }

  // Applies one event as a replayed log does, without the checks a new
  // event passes: a log written before the book's debit limit may hold more.
  void LoggedEvent(std::string_view type, const Json& data) {
    auto ok = AppendLogged(type, data);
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

  // GET calc/<name>; a refusal fails the test.
  Json Calc(std::string_view name) { return MustCalc(name); }
};

}  // namespace qv::biz::testing
