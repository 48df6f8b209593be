// Federal tax by the year's brackets (Form 1040 line 16: the Tax Table
// below $100,000, the tax rate schedules above), the marginal rate, the tax
// a deduction saves, and the small pieces the tax-saving tips are built from.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "internal/base/num.h"
#include "internal/ledger/amount.h"
#include "internal/modules/tax/internal.h"
#include "internal/modules/tax/tax.h"
#include "internal/taxdata/taxdata.h"

namespace qv::tax {

using base::Json;

namespace {

// The bracket tables have no "qss" row: a surviving spouse is taxed as "mfj".
std::string bracketStatus(std::string_view status) { return status == "qss" ? "mfj" : std::string(status); }

struct Schedule {
  std::vector<double> limits;  // upper limits, lowest first; one fewer than rates
  std::vector<double> rates;
};

Schedule schedule(std::string_view status, int year) {
  auto b = taxdata::FedBrackets(year);
  Schedule s;
  if (auto it = b.brackets.find(bracketStatus(status)); it != b.brackets.end()) s.limits = std::move(it->second);
  s.rates = std::move(b.rates);
  return s;
}

}  // namespace

namespace {

// Tax rate schedules: each bracket's rate on the part of the income in it.
double scheduleSum(const Schedule& s, double taxable) {
  double lower = 0, sum = 0;
  for (size_t i = 0; i < s.rates.size(); ++i) {
    double upper = i < s.limits.size() ? s.limits[i] : std::numeric_limits<double>::infinity();
    if (taxable > lower) sum += (std::min(taxable, upper) - lower) * s.rates[i];
    lower = upper;
  }
  return sum;
}

// The Tax Table's row holding an income under $100,000: its lower end and
// width ($50 rows from $3,000, $25 rows from $25, and the rows 0-5, 5-15
// and 15-25 below).
std::pair<double, double> tableRow(double taxable) {
  if (taxable < 5) return {0, 5};
  if (taxable < 15) return {5, 10};
  if (taxable < 25) return {15, 10};
  if (taxable < 3000) return {25 + std::floor((taxable - 25) / 25) * 25, 25};
  return {std::floor(taxable / 50) * 50, 50};
}

}  // namespace

double FedTaxSchedule(std::string_view status, int year, double taxable) {
  return detail::roundCents(scheduleSum(schedule(status, year), taxable));
}

double FedTax(std::string_view status, int year, double taxable) {
  if (!(taxable > 0)) return 0;
  if (taxable >= 100000) return FedTaxSchedule(status, year, taxable);
  // The Tax Table prints the tax of each row's midpoint in whole dollars.
  auto [low, width] = tableRow(taxable);
  return detail::roundDollars(scheduleSum(schedule(status, year), low + width / 2));
}

double Marginal(std::string_view status, int year, double taxable) {
  Schedule s = schedule(status, year);
  if (s.rates.empty()) return 0;
  for (size_t i = 0; i < s.limits.size() && i < s.rates.size(); ++i)
    if (s.limits[i] >= taxable) return s.rates[i];
  return s.rates.back();
}

double FedSaving(std::string_view status, int year, double taxable, double amount) {
  return detail::roundDollars(FedTax(status, year, taxable) - FedTax(status, year, std::max(0.0, taxable - amount)));
}

void to_json(Json& j, const Tip& t) {
  j = Json{{"key", t.key},       {"category", t.category},     {"title", t.title},
           {"detail", t.detail}, {"fed_saving", t.fed_saving}, {"state_saving", t.state_saving},
           {"saving", t.saving}};
  if (!t.deadline.empty()) j["deadline"] = t.deadline;
  if (!t.action.empty()) j["action"] = t.action;
  if (!t.who.empty()) j["who"] = t.who;
  j["state_rate_estimated"] = t.state_rate_estimated;
}

namespace detail {

StateRateOf stateRate(const Member* m, int year) {
  if (!m) return {0, true};
  if (auto own = m->Y(year).state_rate) return {*own, false};
  if (m->state.empty() || taxdata::NoIncomeTax(m->state)) return {0, false};
  // A state missing from the table gets a middling 5 %.
  auto t = taxdata::StateRate(m->state);
  return {t.Found ? t.Rate : 5, true};
}

std::string usd(double dollars) {
  std::string s = ledger::FormatAmount(modules::Cents(roundDollars(dollars)));
  return "$" + s.substr(0, s.size() - 3);
}

std::string stTxt(bool zh, double rate) {
  if (rate == 0) return "";
  return zh ? fmt::format(" + 州税约 {:.1f}%", rate) : fmt::format(" + about {:.1f}% state", rate);
}

Tip mk(std::string key, std::string category, std::string title_zh, std::string title_en, bool estimated, double fed,
       double state, std::string detail_zh, std::string detail_en, std::string deadline, std::string action,
       std::string who) {
  Tip t;
  t.key = std::move(key);
  t.category = std::move(category);
  t.title = {std::move(title_zh), std::move(title_en)};
  t.detail = {std::move(detail_zh), std::move(detail_en)};
  t.fed_saving = roundDollars(fed);
  t.state_saving = roundDollars(state);
  t.saving = t.fed_saving + t.state_saving;
  t.priority = t.saving;
  t.deadline = std::move(deadline);
  t.action = std::move(action);
  t.who = std::move(who);
  t.state_rate_estimated = estimated;
  return t;
}

}  // namespace detail
}  // namespace qv::tax
