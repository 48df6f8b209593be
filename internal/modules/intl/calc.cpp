#include "internal/modules/intl/calc.h"

#include <fmt/format.h>

#include "internal/base/num.h"
#include "internal/ledger/report.h"
#include "internal/modules/intl/intl.h"

namespace qv::intl {

void to_json(base::Json& j, const Line& l) {
  j = base::Json{{"key", l.key}, {"label", l.label}, {"amount", l.amount}};
  if (l.note) j["note"] = *l.note;
}

namespace detail {

base::Result<Totals> Totals::Of(const ledger::Book& book, int year) {
  return Of(book, fmt::format("{:04d}-01-01", year), fmt::format("{:04d}-12-31", year));
}

base::Result<Totals> Totals::Of(const ledger::Book& book, std::string_view from, std::string_view to) {
  auto cents = TRY(ledger::TaxLineTotals(book, from, to));
  Totals t;
  for (const auto& [code, c] : cents) t.by_code_.emplace(code, static_cast<double>(c) / 100);
  return t;
}

double Totals::A(std::string_view code) const {
  auto it = by_code_.find(code);
  return it == by_code_.end() ? 0 : it->second;
}

double Round(double v) { return base::round_cents(v) + 0.0; }

double BracketTax(double n, const std::array<double, 4>& thresholds, const std::array<double, 5>& rates) {
  double tax = 0;
  double prev = 0;
  for (size_t i = 0; i < thresholds.size(); ++i) {
    if (n <= thresholds[i]) return tax + (n - prev) * rates[i] / 100;
    tax += (thresholds[i] - prev) * rates[i] / 100;
    prev = thresholds[i];
  }
  return tax + (n - prev) * rates.back() / 100;
}

bool ForeignCurrency(const ledger::Book& book, std::string_view currency) { return book.info().currency != currency; }

}  // namespace detail
}  // namespace qv::intl
