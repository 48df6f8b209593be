// A nonprofit book for the module's tests, driven as the server drives a
// module (test_module_book.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/np/np.h"
#include "internal/modules/test_module_book.h"

namespace qv::np::testing {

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

// A line with its fund (the line's class) and, optionally, its functional
// category.
inline ledger::Line cls(ledger::Line l, std::string fund, std::string func = "") {
  l.class_ = std::move(fund);
  l.func = std::move(func);
  return l;
}

class TestBook : public modules::testing::ModuleBook {
 public:
  // A US book of that type named "Hope Fund" with its starting chart
  // (accounts without parents); account ids are "id" followed by the code.
  // The request time the module sees is 2026-06-15 12:00 UTC unless moved.
  explicit TestBook(std::string type = "nonprofit")
      : ModuleBook(Reg(),
                   modules::testing::ChartBook{.name = "Hope Fund", .type = std::move(type), .parents = false}.Build(),
                   {.now = base::Time::from_unix(1'781'524'800)}) {}

  const ledger::Account* Acct(std::string_view code) const { return book().AccountByCode(code); }
};

}  // namespace qv::np::testing
