// Books for the outlook module's tests, driven as the server drives a
// module (test_module_book.h): members and profiles are written through the
// tax module's validators, settings through the business module's;
// calculations read the book at a fixed time, or at the time a test gives;
// actions read the attachments a test stores.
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
#include "internal/modules/outlook/outlook.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/test_module_book.h"

namespace qv::outlook::testing {

using base::Json;
using modules::testing::Currency;
using modules::testing::KeyOf;

inline const modules::Registry& Reg() {
  static const modules::Registry r = [] {
    modules::Registry out;
    tax::Register(out);
    biz::Register(out);
    Register(out);
    return out;
  }();
  return r;
}

// 2025-06-15 in UTC, mid-year in every zone.
inline const base::Time kNow = base::Time::from_unix(1'750'000'000);
inline int ThisYear() { return kNow.local().year(); }

class TestBook : public modules::testing::ModuleBook {
 public:
  // A book named "Home" of that type and country with the chart it is
  // created with; account ids are "id" followed by the code.
  explicit TestBook(std::string country = "US", std::string type = "personal",
                    std::string id = "0123456789abcdef0123456789abcdef")
      : ModuleBook(Reg(),
                   modules::testing::ChartBook{.name = "Home",
                                               .type = std::move(type),
                                               .country = country,
                                               .currency = Currency(country)}
                       .Build(id),
                   {.now = kNow, .opens_itself = true, .blobs = true}) {}

  TestBook& Open(const TestBook& other) {
    ModuleBook::Open(other);
    return *this;
  }
  TestBook& Blob(std::string id, std::string bytes) {
    ModuleBook::Blob(std::move(id), std::move(bytes));
    return *this;
  }

  // An entry of `cents` debiting one account and crediting another (codes).
  TestBook& Post(std::string_view debit_code, std::string_view credit_code, std::int64_t cents,
                 std::string date = "2025-01-10") {
    auto e = ledger::testing::entry(
        "e" + std::to_string(last_seq() + 1), std::move(date),
        {ledger::testing::dr("id" + std::string(debit_code), cents),
         ledger::testing::cr("id" + std::string(credit_code), cents)});
    auto ok = Append("entry.posted", Json(e));
    if (!ok) ADD_FAILURE() << "entry: " << ok.error().message();
    return *this;
  }

  // A further account of the chart, id "id" followed by the code.
  TestBook& AddAccount(std::string code, std::string type, std::string en, std::string zh = "") {
    ledger::Account a = ledger::testing::acct("id" + code, code, std::move(type), std::move(en));
    a.zh = std::move(zh);
    auto ok = Append("account.added", Json(a));
    if (!ok) ADD_FAILURE() << "account: " << ok.error().message();
    return *this;
  }

  // A write that must succeed.
  TestBook& MustPut(std::string_view kind, std::string_view id, std::string_view body) {
    ModuleBook::MustPut(kind, id, body);
    return *this;
  }

  // GET calc/<name>?<query>; a refusal fails the test.
  Json Calc(std::string_view name, const modules::Query& q = {}) const { return MustCalc(name, q); }

  modules::Ctx Ctx(base::Time at = kNow) const { return CtxAt(at); }
};

}  // namespace qv::outlook::testing
