// Helpers of the Schedule C, plan and member tests on top of TestBook:
// calculations with a query, entries with a payee, accounts with a tax line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/biz/test_book.h"

namespace qv::biz::testing {

inline modules::Ctx CtxOf(const ledger::Book& b) {
  return modules::Ctx{b, {}, base::Time::from_unix(1'750'000'000), nullptr};
}

// GET calc/<name>?<query> on the book; the reply, or the refusal.
inline base::Result<Json> TryCalc(const TestBook& b, std::string_view name, modules::Query q = {}) {
  const modules::Calc* c = Reg().GetCalc(name, b.book().info().type);
  if (!c) return std::unexpected(base::Error::not_found(std::string(name)));
  return c->run(CtxOf(b.book()), q);
}

// The same for a reply that must come.
inline Json CalcQ(const TestBook& b, std::string_view name, modules::Query q = {}) {
  auto r = TryCalc(b, name, std::move(q));
  if (!r) {
    ADD_FAILURE() << name << ": " << r.error().message();
    return Json();
  }
  return *r;
}

inline modules::Query Year(int y) { return {{"year", {std::to_string(y)}}}; }

// An entry of `cents` debiting one account and crediting another (ids),
// with a payee.
inline void PostPaid(TestBook& b, std::string_view debit_id, std::string_view credit_id, std::int64_t cents,
                     std::string date, std::string payee) {
  auto e = ledger::testing::entry("e" + std::to_string(b.last_seq() + 1), std::move(date),
                                  {ledger::testing::dr(std::string(debit_id), cents),
                                   ledger::testing::cr(std::string(credit_id), cents)});
  e.payee = std::move(payee);
  b.Event("entry.posted", Json(e));
}

// An active account with a tax line and a note; its id is "id" + code.
inline void AddAccount(TestBook& b, std::string code, std::string type, std::string tax_line,
                       std::string note = "") {
  ledger::Account a = ledger::testing::acct("id" + code, code, type, "Own " + code);
  a.tax_line = std::move(tax_line);
  a.note = std::move(note);
  b.Event("account.added", Json(a));
}

// A stored record written as the server writes any record, without the
// kind's validator (a record another version may have left).
inline void RawPut(TestBook& b, std::string kind, std::string id, Json data) {
  b.Event("rec.put", Json{{"kind", std::move(kind)}, {"id", std::move(id)}, {"data", std::move(data)}});
}

}  // namespace qv::biz::testing
