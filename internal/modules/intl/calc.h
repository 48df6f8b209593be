// Pieces the three countries' calculators share: tax-line totals in currency
// units, rounding to cents, the progressive bracket walk and band lookup.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/ledger/book.h"

namespace qv::intl::detail {

// Tax-line totals over a date range, cents / 100.
class Totals {
 public:
  // January 1 to December 31 of the year.
  static base::Result<Totals> Of(const ledger::Book& book, int year);
  // from..to, both "YYYY-MM-DD" and inclusive.
  static base::Result<Totals> Of(const ledger::Book& book, std::string_view from, std::string_view to);
  // The total of a code; 0 when the code had no activity.
  double A(std::string_view code) const;
  // Every code with activity, ascending as text.
  const std::map<std::string, double, std::less<>>& all() const { return by_code_; }

 private:
  std::map<std::string, double, std::less<>> by_code_;
};

// Half away from zero to cents; never a negative zero, which JSON would
// print as "-0".
double Round(double v);

// Progressive tax of n: each bracket's slice at its rate, the last rate above
// the last threshold. Rates in percent; each slice is (part × rate) / 100.
double BracketTax(double n, const std::array<double, 4>& thresholds, const std::array<double, 5>& rates);

// The first band of a progressive table whose bound is at least the amount.
template <class Band, size_t N>
const Band& BandOf(const std::array<Band, N>& table, double amount) {
  for (const auto& b : table)
    if (b.upto >= amount) return b;
  return table.back();  // only a NaN gets here
}

// True when the book's currency differs from the country's.
bool ForeignCurrency(const ledger::Book& book, std::string_view currency);

}  // namespace qv::intl::detail
