// Books for the to-do module's tests, driven as the server drives a module
// (test_module_book.h); records of other modules are stored as those
// modules would store them, calculations read the book at a fixed time or
// at the time a test gives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/ledger/errors.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"
#include "internal/modules/outlook/outlook.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/test_module_book.h"
#include "internal/modules/todo/todo.h"

namespace qv::todo::testing {

using base::Json;
using modules::testing::Currency;
using modules::testing::KeyOf;

inline const modules::Registry& Reg() {
  static const modules::Registry r = [] {
    modules::Registry out;
    tax::Register(out);
    biz::Register(out);
    outlook::Register(out);
    Register(out);
    return out;
  }();
  return r;
}

// 2025-06-15 in UTC, mid-year in every zone.
inline const base::Time kNow = base::Time::from_unix(1'750'000'000);

// One entry to post: `cents` debiting one account and crediting another
// (codes), with the texts the duplicate rules look at.
struct Posting {
  Posting(std::string id, std::string date, std::int64_t cents, std::string debit = "6000",
          std::string credit = "1000", std::string payee = "", std::string source = "")
      : id(std::move(id)), date(std::move(date)), cents(cents), debit(std::move(debit)), credit(std::move(credit)),
        payee(std::move(payee)), source(std::move(source)) {}
  std::string id;
  std::string date;
  std::int64_t cents = 0;
  std::string debit;
  std::string credit;
  std::string payee;
  std::string source;
};

class TestBook : public modules::testing::ModuleBook {
 public:
  // A book named "Home" of that type and country with the chart it is
  // created with (tax lines, parents and notes); account ids are "id"
  // followed by the code.
  explicit TestBook(std::string country = "US", std::string type = "personal")
      : ModuleBook(Reg(),
                   modules::testing::ChartBook{.name = "Home",
                                               .type = std::move(type),
                                               .country = country,
                                               .currency = Currency(country),
                                               .notes = true}
                       .Build(),
                   {.now = kNow, .opens_itself = true}) {}

  TestBook& Post(const Posting& p) {
    auto e = ledger::testing::entry(p.id, p.date,
                                    {ledger::testing::dr("id" + p.debit, p.cents),
                                     ledger::testing::cr("id" + p.credit, p.cents)});
    e.payee = p.payee;
    e.source = p.source;
    Must(Append("entry.posted", Json(e)), "entry " + p.id);
    return *this;
  }
  // A further account, id "id" followed by the code.
  TestBook& AddAccount(std::string code, std::string type, std::string en, std::string note = "") {
    ledger::Account a = ledger::testing::acct("id" + code, code, std::move(type), std::move(en));
    a.note = std::move(note);
    Must(Append("account.added", Json(a)), "account " + a.code);
    return *this;
  }
  TestBook& DeleteEntry(std::string id) {
    Must(Append("entry.deleted", Json(ledger::EntryDeleted{std::move(id)})), "delete");
    return *this;
  }
  TestBook& CloseYear(int year) {
    Must(Append("year.closed", Json(ledger::YearChange{year})), "close");
    return *this;
  }
  // A record stored as its own module stores it, without our validators.
  TestBook& Raw(std::string kind, std::string id, Json data) {
    Must(Append("rec.put", Json(ledger::RecPut{std::move(kind), std::move(id), std::move(data)})), "record");
    return *this;
  }

  // GET calc/<name> at a time; a refusal fails the test.
  Json Calc(std::string_view name, const modules::Query& q = {}, base::Time at = kNow) const {
    return modules::testing::MustCalc(Reg(), name, CtxAt(at), q);
  }
  modules::Ctx Ctx(base::Time at = kNow) const { return CtxAt(at); }

 private:
  static void Must(const base::Status& s, const std::string& what) {
    if (!s) ADD_FAILURE() << what << ": " << s.error().message();
  }
};

inline bool NotFound(const base::Error& e) { return e.is(base::Code::NotFound); }

}  // namespace qv::todo::testing
