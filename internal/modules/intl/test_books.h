// Books for the calculator tests: a template chart of a type and country
// (test_module_book.h), entries posted by tax line, profile records, and the
// module's registry.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/intl/intl.h"
#include "internal/modules/modules.h"
#include "internal/modules/test_module_book.h"

namespace qv::intl::testing {

using base::Json;

// A book built from its events; entries move money between the first asset
// account of the chart and the first account carrying a tax line.
class TestBook {
 public:
  TestBook(std::string type, std::string country, std::string currency = "") {
    ledger::BookCreated b =
        modules::testing::ChartBook{.type = std::move(type),
                                    .country = country,
                                    .currency = currency.empty() ? modules::testing::Currency(country) : currency}
            .Event();
    for (const auto& a : b.accounts)
      if (cash_.empty() && a.type == "asset") cash_ = a.id;
    accounts_ = b.accounts;
    ev_.add("book.created", Json(b));
  }

  // An account of its own on a tax line (code must be new to the chart),
  // under a parent's code when one is given.
  TestBook& Account(std::string code, std::string type, std::string zh, std::string en, std::string tax_line,
                    std::string parent = "") {
    ledger::Account a = ledger::testing::acct("id" + code, code, type, en);
    a.zh = std::move(zh);
    a.tax_line = std::move(tax_line);
    a.parent = std::move(parent);
    accounts_.push_back(a);
    ev_.add("account.added", Json(a));
    return *this;
  }

  // Activity of `cents` on the account with that tax line (or that code),
  // on its normal side: credited for income, debited otherwise.
  TestBook& Post(std::string_view line_or_code, std::int64_t cents, std::string date = "2025-06-30") {
    const ledger::Account* acct = Find(line_or_code);
    if (!acct) return *this;
    if (acct->type == "income") return Add(cash_, acct->id, cents, std::move(date));
    return Add(acct->id, cash_, cents, std::move(date));
  }

  // An entry debiting one account and crediting another (each found by tax
  // line or code).
  TestBook& Move(std::string_view debit, std::string_view credit, std::int64_t cents, std::string date = "2025-06-30") {
    const ledger::Account* dr = Find(debit);
    const ledger::Account* cr = Find(credit);
    if (!dr || !cr) return *this;
    return Add(dr->id, cr->id, cents, std::move(date));
  }

  // A record written as it stands (no validation).
  TestBook& Rec(std::string kind, std::string id, Json data) {
    ev_.add("rec.put", Json(ledger::RecPut{std::move(kind), std::move(id), std::move(data)}));
    return *this;
  }

  ledger::Book Build() const { return ledger::testing::replay(ev_); }

 private:
  const ledger::Account* Find(std::string_view line_or_code) const {
    for (const auto& a : accounts_)
      if (a.tax_line == line_or_code || a.code == line_or_code) return &a;
    ADD_FAILURE() << "no account for " << line_or_code;
    return nullptr;
  }

  TestBook& Add(const std::string& debit_id, const std::string& credit_id, std::int64_t cents, std::string date) {
    std::string id = "e" + std::to_string(ev_.next_seq());
    auto e = ledger::testing::entry(id, std::move(date),
                                    {ledger::testing::dr(debit_id, cents), ledger::testing::cr(credit_id, cents)});
    ev_.add("entry.posted", Json(e));
    return *this;
  }

  ledger::testing::Events ev_;
  std::vector<ledger::Account> accounts_;
  std::string cash_;
};

inline const modules::Registry& Reg() {
  static const modules::Registry r = [] {
    modules::Registry out;
    Register(out);
    return out;
  }();
  return r;
}

inline modules::Ctx CtxOf(const ledger::Book& b) {
  return modules::Ctx{b, {}, base::Time::from_unix(1'750'000'000), nullptr};  // mid-2025
}

// The registered calculation run on the book for the year (empty: no year).
inline Json Calc(std::string_view name, const ledger::Book& b, std::string year = "") {
  modules::Query q;
  if (!year.empty()) q["year"] = {year};
  return modules::testing::MustCalc(Reg(), name, CtxOf(b), q);
}

// The amount of the line with that key in a list of lines (NaN when absent).
inline double LineAmount(const Json& lines, std::string_view key) {
  for (const auto& l : lines)
    if (l.at("key") == key) return l.at("amount").get<double>();
  ADD_FAILURE() << "no line " << key;
  return std::numeric_limits<double>::quiet_NaN();
}

// The English texts of a result's warnings, in order.
inline std::vector<std::string> WarningsEn(const Json& r) {
  std::vector<std::string> out;
  for (const auto& w : r.at("warnings")) out.push_back(w.at("en").get<std::string>());
  return out;
}

}  // namespace qv::intl::testing
