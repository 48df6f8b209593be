// The state estimate of the projection: one state's income tax on the
// year's income (New York by its table, another state by its typical rate),
// and in a year with a move each state's part of the year on its own income
// against its own withholding (New York by IT-203's income percentage).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "internal/base/time.h"
#include "internal/modules/outlook/outlook.h"
#include "internal/taxdata/nytax.h"

namespace qv::outlook {

using base::Json;
using modules::Bi;

void to_json(Json& j, const Projection::StatePart& s) {
  j = Json{{"state", s.state},       {"from", s.from},         {"to", s.to},
           {"days", s.days},         {"wages", s.wages},       {"income", s.income},
           {"tax", s.tax},           {"withheld", s.withheld}, {"refund", s.refund},
           {"estimated", s.estimated}, {"note", s.note}};
}

std::optional<double> StateIncomeTax(std::string_view st, const Projection& p, int year, double income,
                                     double deduction, int dependents, const tax::TipChange& change) {
  const bool mine = !change.state.empty() && change.state == st;
  const double less = mine ? std::max(0.0, change.state_deduction) : 0;
  double tax = 0;
  if (st == "NY") {
    const taxdata::NYPay ny = taxdata::NY(year).value;
    const double taxable = std::max(0.0, taxdata::NYTaxable(ny, p.filing_status, income, dependents) - less);
    tax = taxdata::NYStateTax(ny, p.filing_status, income, taxable);
  } else {
    taxdata::StateRateResult r = taxdata::StateRate(st);
    if (!r.Found) return std::nullopt;
    tax = r.Rate * std::max(0.0, income - deduction - less) / 100;
  }
  if (mine) tax -= std::min(std::max(0.0, change.state_credit), std::max(0.0, tax));
  return std::max(0.0, tax);
}

void partYearStates(Projection& p, const tax::Move& move, int year, double s, double h, const Plan& plan,
                    int dependents, double f, const std::map<std::string, tax::W2Wages::StateTotal>& rows,
                    const tax::TipChange& change) {
  // Estimated tax booked for the state goes to the state of the year's end,
  // as a typed figure does.
  const double booked = StateEstimates(p, plan);
  const std::optional<base::Ymd> moved = base::parse_date(move.date);
  if (!moved || moved->y != year) {
    stateTax(p, move.to, year, s + booked, h, plan, dependents, change);
    return;
  }
  const std::int64_t first = base::date_days({year, 1, 1});
  const int yearDays = static_cast<int>(base::date_days({year + 1, 1, 1}) - first);
  const int before = static_cast<int>(base::date_days(*moved) - first);
  if (before <= 0) {
    // Moved on the first day: the whole year in the new state.
    stateTax(p, move.to, year, s + booked, h, plan, dependents, change);
    return;
  }
  for (const auto& [st, from, to, days] :
       {std::tuple{move.from, base::format_date(year, 1, 1), base::add_days(move.date, -1), before},
        std::tuple{move.to, move.date, base::format_date(year, 12, 31), yearDays - before}}) {
    Projection::StatePart part;
    part.state = st;
    part.from = from;
    part.to = to;
    part.days = days;
    p.state_parts.push_back(std::move(part));
  }
  // The year's income without the Treasury interest, which no state taxes.
  const double treasury = std::max(0.0, p.treasury_interest);
  const double total = p.agi - treasury;
  // Each state's W-2 wages (box 16), no more than the wages in all; what
  // the rows do not place, and every other income, by the days.
  double known = 0, rowTax = 0;
  for (const auto& part : p.state_parts)
    if (auto it = rows.find(part.state); it != rows.end()) known += std::max(0.0, it->second.wages);
  for (const auto& [st, t] : rows) rowTax += std::max(0.0, t.tax);
  const double scale = known > f && known > 0 ? std::max(0.0, f) / known : 1;
  double wagesPlaced = 0;
  for (auto& part : p.state_parts) {
    auto it = rows.find(part.state);
    part.wages = it == rows.end() ? 0 : std::max(0.0, it->second.wages) * scale;
    part.withheld = it == rows.end() ? 0 : std::max(0.0, it->second.tax);
    wagesPlaced += part.wages;
  }
  // Withholding the rows do not name (a job's, box 19's local tax) by the
  // days too; the state estimated payments to the new state.
  const double restWithheld = std::max(0.0, s - rowTax);
  const double restIncome = total - wagesPlaced;
  std::string notes_zh, notes_en;
  for (auto& part : p.state_parts) {
    const double share = static_cast<double>(part.days) / yearDays;
    part.income = part.wages + restIncome * share;
    part.withheld += restWithheld * share;
    if (&part == &p.state_parts.back()) part.withheld += modules::Dollars(plan.est_state) + booked;
    part.wages = std::round(part.wages);
    part.withheld = std::round(part.withheld);
    const std::string& st = part.state;
    if (taxdata::NoIncomeTax(st)) {
      part.note = {st + " 没有州个人所得税", st + " has no state income tax"};
    } else if (st == "NY") {
      // IT-203: the tax on the whole year's income as a resident, times the
      // income percentage (New York's part over the federal amount, to
      // four decimals).
      const double full = StateIncomeTax(st, p, year, total, p.deduction, dependents, change).value_or(0);
      const double pct = total > 0 ? std::round(std::clamp(part.income / total, 0.0, 1.0) * 10000) / 10000 : 0;
      part.tax = std::round(full * pct);
      part.note = {fmt::format("纽约按 IT-203：全年收入的税 {} × 收入比例 {:.4f}", usd(full), pct),
                   fmt::format("NY by IT-203: the tax on the whole year's income, {}, times the income percentage {:.4f}",
                               usd(full), pct)};
    } else if (auto tax = StateIncomeTax(st, p, year, part.income, p.deduction * share, dependents, change)) {
      part.tax = std::round(*tax);
      part.note = {st + " 按大致税率估算这部分收入的税，扣除按天数分摊", st + " tax from a typical rate on this part's income, "
                                                                                 "the deduction shared by the days"};
    } else {
      part.estimated = false;
      part.note = {st + " 这部分年度的州税这里估算不了，已扣的 " + usd(part.withheld) + " 不算作退税",
                   st + "'s part of the year cannot be estimated here; its " + usd(part.withheld) +
                       " withheld is not shown as a refund"};
    }
    part.income = std::round(part.income);
    if (part.estimated) part.refund = part.withheld - part.tax;
    p.state_tax += part.tax;
    p.state_withheld += part.withheld;
    p.state_refund += part.refund;
    notes_zh += "；" + part.note.zh;
    notes_en += "; " + part.note.en;
  }
  p.state_note = {move.from + " → " + move.to + "（" + move.date + " 搬家）：两个州都要报部分年度居民税表；每个州按那段时间的收入（W-2 的州工资，其他收入按天数）和那个州的预扣估算" + notes_zh + "。",
                  "Moved from " + move.from + " to " + move.to + " on " + move.date +
                      ": part-year resident returns are needed for both states; each is estimated on the income of "
                      "its part of the year (W-2 state wages, other income by days) against its own withholding" +
                      notes_en + "."};
  // A W-2 row of a state lived in neither before nor after the move: a
  // nonresident return, which is not estimated (nor its withholding counted).
  for (const auto& [st, t] : rows) {
    if (st == move.from || st == move.to || (t.wages <= 0 && t.tax <= 0)) continue;
    p.state_note.zh += st + " 的 W-2 工资 " + usd(t.wages) + "（已扣 " + usd(t.tax) + "）可能要报非居民税表，没有估算。";
    p.state_note.en += " The W-2 wages of " + st + ", " + usd(t.wages) + " (" + usd(t.tax) +
                       " withheld), may need a nonresident return there; not estimated.";
  }
  if (treasury > 0) {
    p.state_note.zh += "美国国债利息 " + usd(treasury) + " 州不征税，没有算进州税。";
    p.state_note.en += " U.S. Treasury interest of " + usd(treasury) + " is not taxed by the states and is left out.";
  }
  p.state_range = 50 * std::round((h * p.state_tax + 100 * static_cast<double>(p.state_parts.size())) / 50);
}

}  // namespace qv::outlook
