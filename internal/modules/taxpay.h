// Income tax the household pays the IRS or a state's revenue department out
// of its books: the words that name a tax authority in a payee, description
// or memo, the chart accounts kept for the owner's estimated tax payments,
// and the payments booked on them with the tax year each counts for.
//
// The business, bank and planning modules all read these, so they live here
// once. Stateless: the patterns are compiled on first use and only read
// afterwards; every function is thread-safe and only reads the book.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ledger/book.h"

namespace qv::modules {

enum class TaxAuthority { kNone, kFederal, kState };

// Which authority a text names: a state's revenue department or a state's
// estimated-tax form (IL-1040-ES, IT-2105, 540-ES, ...) first, then the IRS
// ("IRS", "USATAXPYMT", "1040-ES", "Internal Revenue"). EFTPS alone names
// none: employers deposit payroll taxes through it.
TaxAuthority TaxAuthorityOf(std::string_view text);

// The chart codes of the owner's estimated tax accounts: 3210 (federal) and
// 3220 (state) under owner draws in sole proprietor and single-member LLC
// books; 5610 and 5630 in personal books; "" for every other book type (a
// partnership's book holds several owners' money).
std::string_view EstTaxCode(std::string_view book_type, bool federal);
// The book's account of that code (active or not), or nullptr when its
// chart lacks it (books made before it, until the chart upgrade adds it).
const ledger::Account* EstTaxAccount(const ledger::Book& book, bool federal);

// The tax year a payment dated `date` counts for: the year before for a
// payment dated in January up to that year's fourth-instalment due date
// (January 15, moved past a weekend or holiday), else the date's own year;
// a year named in the memo text ("1040-ES 2026") that is the date's year or
// the one before it decides instead. 0 for a date that does not read.
int EstimateYear(std::string_view date, std::string_view memo);

// One payment booked on an estimated-tax account.
struct EstPayment {
  std::string book;       // the book's id
  std::string book_name;
  std::string entry;      // the entry's id
  std::string date;
  std::int64_t cents = 0;  // the account's debits less credits in the entry
  bool federal = true;
  int year = 0;            // the tax year it counts for
};

// The payments booked on the book's estimated-tax accounts that count for
// `year` (EstimateYear of the entry's date and memos), in date order, the
// federal one first on a day.
std::vector<EstPayment> BookedEstimates(const ledger::Book& book, int year);

// A payment to a tax authority booked elsewhere: an entry whose payee, memo
// or line memo names the IRS or a state (TaxAuthorityOf, the payee's word
// first) with a debit on an expense or equity account other than the
// estimated-tax accounts.
struct AuthorityPayment {
  std::string entry;
  std::string date;
  std::string payee;
  const ledger::Account* account = nullptr;
  std::int64_t cents = 0;  // the line's debit less credit
  TaxAuthority authority = TaxAuthority::kNone;
};
// Those dated from `from` to `to` (both included), in date order; with
// `on`, only the lines on the accounts it accepts (of those above), so that
// only their entries' texts are read.
std::vector<AuthorityPayment> AuthorityPayments(const ledger::Book& book, std::string_view from, std::string_view to,
                                                const std::function<bool(const ledger::Account&)>& on = nullptr);

}  // namespace qv::modules
