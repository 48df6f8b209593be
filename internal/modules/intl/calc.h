// Pieces the three countries' calculators share: the year's tax-line totals
// in currency units, rounding to cents and the progressive bracket walk.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/ledger/book.h"

namespace qv::intl::detail {

// The year's tax-line totals (January 1 to December 31), cents / 100.
class Totals {
 public:
  static base::Result<Totals> Of(const ledger::Book& book, int year);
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

// True when the book's currency differs from the country's.
bool ForeignCurrency(const ledger::Book& book, std::string_view currency);

}  // namespace qv::intl::detail
