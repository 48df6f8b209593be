// Books for the tax module's tests, driven as the server drives a module
// (test_module_book.h). Other TestBooks can be opened beside a book (the
// request's open books), and attachments are served from memory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/test_module_book.h"

namespace qv::tax::testing {

using base::Json;
using modules::testing::KeyOf;

inline const modules::Registry& Reg() {
  static const modules::Registry r = [] {
    modules::Registry out;
    Register(out);
    return out;
  }();
  return r;
}

class TestBook : public modules::testing::ModuleBook {
 public:
  // A US book of that type with the chart it is created with; account ids
  // are "id" followed by the code. Calculations run at 2025-06-15.
  explicit TestBook(std::string type = "personal", std::string id = "0123456789abcdef0123456789abcdef",
                    std::string name = "Home")
      : ModuleBook(Reg(), modules::testing::ChartBook{.name = std::move(name), .type = std::move(type)}.Build(id),
                   {.now = base::Time::from_unix(1'750'000'000), .opens_itself = true, .blobs = true}) {}

  TestBook& Open(const TestBook& other) {
    ModuleBook::Open(other);
    return *this;
  }
  TestBook& Blob(std::string id, std::string bytes) {
    ModuleBook::Blob(std::move(id), std::move(bytes));
    return *this;
  }

  // An entry of `cents` debiting one account and crediting another (ids).
  TestBook& Post(std::string_view debit_id, std::string_view credit_id, std::int64_t cents, std::string date) {
    auto e = ledger::testing::entry(
        "e" + std::to_string(last_seq() + 1), std::move(date),
        {ledger::testing::dr(std::string(debit_id), cents), ledger::testing::cr(std::string(credit_id), cents)});
    Event("entry.posted", Json(e));
    return *this;
  }

  // A write that must succeed.
  void MustPut(std::string_view kind, std::string_view id, std::string_view body) {
    ModuleBook::MustPut(kind, id, body);
  }

  // GET calc/<name>?<query>; a refusal fails the test.
  Json Calc(std::string_view name, modules::Query q = {}) { return MustCalc(name, q); }
};

// The validation arguments of a refusal (null when it is none).
inline Json ArgsOf(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v ? v->args() : Json();
}

}  // namespace qv::tax::testing
