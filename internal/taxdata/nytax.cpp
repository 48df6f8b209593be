#include "internal/taxdata/nytax.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "internal/base/num.h"

namespace qv::taxdata {
namespace {

double Whole(double x) { return base::round_half_away(x); }

// The worksheets round the AGI fraction to four decimals.
double Fraction(double part, double whole) { return base::round_half_away(part / whole * 10000) / 10000; }

std::size_t RateCount(const NYSchedule& s) { return s.rates ? s.rates->size() : 0; }

double Lower(const NYSchedule& s, std::size_t k) { return k == 0 ? 0 : (*s.tops)[k - 1]; }

// The bracket holding an amount: the first whose top it does not exceed;
// past the listed tops, the last rate.
std::size_t BracketOf(const NYSchedule& s, double x) {
  const std::size_t n = RateCount(s);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (k >= s.tops->size() || x <= (*s.tops)[k]) return k;
  }
  return n - 1;
}

// The exact tax on the amount below bracket k.
double ExactBelow(const NYSchedule& s, std::size_t k) {
  double tax = 0;
  for (std::size_t j = 0; j < k; ++j) tax += (*s.rates)[j] * (Lower(s, j + 1) - Lower(s, j));
  return tax;
}

// What the whole taxable income at bracket k's rate exceeds the schedule by
// at the bracket's lower limit: the benefit the supplemental tax takes back
// once a taxpayer's income reaches that bracket.
double Recaptured(const NYSchedule& s, std::size_t k) {
  // To cents first: a benefit of exactly half a dollar (332.50 married,
  // 2026) must not come out as 332.4999... and round down.
  return Whole(base::round_cents((*s.rates)[k] * Lower(s, k) - ExactBelow(s, k)));
}

// The tax table: the rate-schedule tax of the middle of the income's row,
// in whole dollars. Rows are $50 wide but for the first ones ($0–13, $13–25,
// $25–50).
double TableTax(const NYSchedule& s, double taxable) {
  double mid;
  if (taxable < 13) {
    mid = 6.5;
  } else if (taxable < 25) {
    mid = 19;
  } else if (taxable < 50) {
    mid = 37.5;
  } else {
    mid = std::floor(taxable / 50) * 50 + 25;
  }
  return Whole(NYRateScheduleTax(s, mid));
}

}  // namespace

NYSchedule NYScheduleOf(const NYPay& t, std::string_view status) {
  if (status == "mfj" || status == "qss") return {&t.Married, &t.Rates, t.StdMarried};
  if (status == "hoh" && !t.Hoh.empty()) return {&t.Hoh, &t.Rates, t.StdHoh > 0 ? t.StdHoh : t.StdSingle};
  return {&t.Single, &t.Rates, t.StdSingle};
}

double NYTaxable(const NYPay& t, std::string_view status, double nyagi, int dependents) {
  const double exemptions = std::max(0, dependents) * t.DependentExemption;
  return std::max(0.0, nyagi - NYScheduleOf(t, status).standard - exemptions);
}

double NYRateScheduleTax(const NYSchedule& s, double taxable) {
  if (!(taxable > 0) || RateCount(s) == 0) return 0;
  const std::size_t k = BracketOf(s, taxable);
  return Whole(ExactBelow(s, k)) + (*s.rates)[k] * (taxable - Lower(s, k));
}

namespace {

// Line 39 above the recapture threshold, from `schedule`, the bracket tax
// of the taxable income (the rate schedule's, or the exact one withholding
// works from).
double WithRecapture(const NYPay& t, const NYSchedule& s, double nyagi, double taxable, double schedule) {
  const std::size_t n = RateCount(s);
  const double from = t.RecaptureAGI, span = t.RecaptureSpan;
  // Above the top bracket's limit every dollar is taxed at the top rate.
  if (!s.tops->empty() && n > s.tops->size() && nyagi > s.tops->back()) return s.rates->back() * taxable;
  // The first worksheet's bracket: the one holding incomes just above the
  // threshold. Below and in it, the benefit of every lower rate is taken
  // back in proportion to the AGI above the threshold.
  std::size_t first = BracketOf(s, from);
  if (first + 1 < n && first < s.tops->size() && from >= (*s.tops)[first]) ++first;
  const std::size_t k = BracketOf(s, taxable);
  if (k <= first) {
    const double flat = (*s.rates)[first] * taxable;
    if (nyagi >= from + span) return flat;
    return schedule + (flat - schedule) * Fraction(nyagi - from, span);
  }
  // Higher brackets: what the lower ones took back in full, plus this
  // bracket's own increment over the AGI above its lower limit.
  const double base = Recaptured(s, k - 1);
  const double increment = Recaptured(s, k) - base;
  const double over = std::clamp(nyagi - Lower(s, k), 0.0, span);
  return schedule + base + increment * Fraction(over, span);
}

bool Recaptures(const NYPay& t, double nyagi) {
  return t.RecaptureAGI > 0 && t.RecaptureSpan > 0 && nyagi > t.RecaptureAGI;
}

}  // namespace

double NYStateTax(const NYPay& t, std::string_view status, double nyagi, double taxable) {
  const NYSchedule s = NYScheduleOf(t, status);
  if (!(taxable > 0) || RateCount(s) == 0) return 0;
  if (!Recaptures(t, nyagi)) {
    // Line 39 of a New York AGI up to the threshold: the table, then the schedule.
    return taxable < t.TableBelow ? TableTax(s, taxable) : NYRateScheduleTax(s, taxable);
  }
  return WithRecapture(t, s, nyagi, taxable, NYRateScheduleTax(s, taxable));
}

double NYSupplementalTax(const NYPay& t, std::string_view status, double nyagi, double taxable) {
  const NYSchedule s = NYScheduleOf(t, status);
  if (!(taxable > 0) || RateCount(s) == 0 || !Recaptures(t, nyagi)) return 0;
  const std::size_t k = BracketOf(s, taxable);
  const double exact = ExactBelow(s, k) + (*s.rates)[k] * (taxable - Lower(s, k));
  return WithRecapture(t, s, nyagi, taxable, exact) - exact;
}

}  // namespace qv::taxdata
