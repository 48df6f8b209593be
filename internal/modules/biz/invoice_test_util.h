// Helpers of the invoice, vendor and limit tests: calculations run with a
// query and a clock of the test's choosing, and entries with a payee.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/biz/test_book.h"

namespace qv::biz::testing {

// 2025-06-15T18:13:20Z, the clock TestBook's own calls use.
inline base::Time DefaultNow() { return base::Time::from_unix(1'750'000'000); }

// GET calc/<name>?<query> at `now`.
inline Json RunCalc(const TestBook& b, std::string_view name, modules::Query q = {},
                    base::Time now = DefaultNow()) {
  const modules::Calc* c = Reg().GetCalc(name, b.book().info().type);
  if (!c) {
    ADD_FAILURE() << name << " is not served for " << b.book().info().type;
    return Json();
  }
  auto out = c->run(modules::Ctx{b.book(), {}, now, nullptr}, q);
  if (!out) {
    ADD_FAILURE() << name << ": " << out.error().message();
    return Json();
  }
  return *out;
}

inline modules::Query YearQuery(int year) { return {{"year", {std::to_string(year)}}}; }

// Posts an entry with a payee; its id is returned.
inline std::string PostEntry(TestBook& b, std::string date, std::string payee, std::vector<ledger::Line> lines,
                             std::string memo = "") {
  std::string id = "e" + std::to_string(b.last_seq() + 1);
  ledger::Entry e = ledger::testing::entry(id, std::move(date), std::move(lines));
  e.payee = std::move(payee);
  e.memo = std::move(memo);
  b.Event("entry.posted", Json(e));
  return id;
}

// Adds an account with a parent or a note; its id is "id" + code.
inline void AddChildAccount(TestBook& b, std::string code, std::string type, std::string parent = "",
                            std::string note = "") {
  ledger::Account a = ledger::testing::acct("id" + code, code, type, "Own " + code);
  a.parent = std::move(parent);
  a.note = std::move(note);
  b.Event("account.added", Json(a));
}

}  // namespace qv::biz::testing
