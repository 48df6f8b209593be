// Self-employment tax (Schedule SE) and the two plan comparisons over a
// business's net profit: SEP-IRA against solo 401(k), and sole
// proprietorship against an S-corporation election.
#include <algorithm>
#include <cmath>
#include <string>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/schedc_internal.h"
#include "internal/modules/tax/tax.h"
#include "internal/taxdata/taxdata.h"

namespace qv::biz {

using base::Json;
using detail::r0;
using detail::r2;

namespace {

constexpr double kSEMinimum = 400;          // no SE tax on less
constexpr double kNetEarningsShare = 0.9235;  // Schedule SE line 4a
constexpr double kGrowth = 0.104;           // yearly growth assumed for contributions
constexpr double kSingleStandard = 16100;   // the owner's standard deduction assumed
constexpr int kDefaultAge = 45;
constexpr int kRetireAge = 65;
constexpr double kDefaultSalaryShare = 0.4;
constexpr double kDefaultExtraCosts = 2000;
constexpr double kWorthAbove = 2000;

// The marginal rate of the household whose tax profile links the book, at
// its taxable income as the refund estimate works it out; none when no
// household links it.
std::optional<double> householdMarginal(const modules::Ctx& c, int year) {
  for (const auto& [id, home] : c.books) {
    if (!home || home == &c.book || home->info().type != "personal") continue;
    const tax::Profile p = tax::GetProfile(*home, year);
    if (std::none_of(p.links.begin(), p.links.end(), [&](const tax::Link& l) { return l.book == c.book.info().id; }))
      continue;
    if (auto h = tax::HouseholdTaxableOf(modules::Ctx{*home, c.books, c.now, nullptr, nullptr, c.memo}, year))
      return tax::Marginal(h->filing_status, year, h->taxable);
  }
  return std::nullopt;
}

}  // namespace

void to_json(Json& j, const RetireOption& o) {
  j = Json{{"plan", o.plan},           {"employee", o.employee},   {"employer", o.employer},
           {"total", o.total},         {"tax_saved", o.tax_saved}, {"future_value", o.future_value},
           {"note", o.note}};
}

void to_json(Json& j, const SCorp& s) {
  j = Json{{"net", s.net},
           {"salary", s.salary},
           {"se_tax_now", s.se_tax_now},
           {"payroll_tax", s.payroll_tax},
           {"extra_costs", s.extra_costs},
           {"savings", s.savings},
           {"worth_considering", s.worth_considering},
           {"notes", s.notes}};
}

SEResult SETax(int year, double net) { return SETax(year, net, 0); }

SEResult SETax(int year, double net, double ss_wages) {
  // 1. Schedule SE line 4c: nothing when the net earnings (line 4a, 92.35 %
  // of the profit, in cents) are less than $400 (nor for a value that is not
  // a number).
  const double base = kNetEarningsShare * net;
  if (!(r2(base) >= kSEMinimum)) return {};
  const taxdata::Payroll pay = taxdata::Pay(year).value;
  // 2-3. Social security up to what W-2 wages left of the wage base
  // (Schedule SE lines 7-10), Medicare on all; employer and employee halves
  // alike. The additional Medicare tax is Form 8959's, not this one's.
  const double room = std::max(0.0, pay.SSBase - std::max(0.0, ss_wages));
  const double se = 2 * pay.SSRate * std::min(base, room) + 2 * pay.Medicare * base;
  // 4. The deductible half comes from the unrounded tax.
  return {r2(se), r2(se / 2)};
}

PlanRoom PlanLimits(int year, int age, double earnings) {
  const taxdata::Payroll pay = taxdata::Pay(year).value;
  const taxdata::Limits lim = taxdata::Lim(year).value;
  earnings = std::max(0.0, earnings);
  // 1. The 20 % employer limit on net earnings (Pub 560 rate table, 25 %
  // plan rate).
  const double twenty = 0.2 * earnings;
  PlanRoom room;
  // 2. SEP: employer only, up to the annual additions limit.
  room.sep = std::min(twenty, pay.K415);
  // 3. Catch-up: the higher one at 60 to 63.
  const double catchup = age >= 60 && age <= 63 ? lim.K4016063 : age >= 50 ? lim.K401Catch : 0;
  // 4. Solo 401(k) by Pub 560's deduction worksheet for the self-employed:
  // the deferral first (step 9, never more than the earnings); the employer
  // part the smallest of 20 % of the earnings, the annual additions limit
  // less the deferral and half of what the deferral leaves of the earnings
  // (steps 10-13, which keep all additions within the owner's compensation,
  // IRC 415(c)); the catch-up only out of what is left (steps 14-18).
  const double base = std::min(lim.K401, earnings);
  room.employer = std::max(0.0, std::min({twenty, pay.K415 - base, (earnings - base) / 2}));
  room.deferral = base + std::min(catchup, std::max(0.0, earnings - room.employer - base));
  return room;
}

OwnerDeductions OwnerLimits(int year, const Settings& s, double earnings, double half) {
  // 1. Net earnings from self-employment: the profit less the half SE tax.
  const double net = std::max(0.0, earnings - half);
  // 2. The contribution within its plan's room (Pub 560); a catch-up by the
  // age reached at the year end.
  int age = kDefaultAge;
  if (s.owner_dob.size() >= 4)
    if (auto born = base::atoi(std::string_view(s.owner_dob).substr(0, 4)); born && *born <= year)
      age = static_cast<int>(year - *born);
  const PlanRoom room = PlanLimits(year, age, net);
  // The figures of that year: a contribution or premiums of another year
  // are that year's deduction.
  const OwnerYear figures = s.Year(year);
  OwnerDeductions out;
  out.retire =
      r2(std::min(modules::Dollars(figures.retire_contrib), s.retire_plan == "solo401k" ? room.solo() : room.sep));
  // 3. Form 7206 line 4 (and 11): the insurance within what the
  // contribution leaves of the net earnings.
  out.health = r2(std::min(modules::Dollars(figures.se_health), std::max(0.0, net - out.retire)));
  return out;
}

bool OwnedBySpouse(const ledger::Book& business, const std::optional<tax::Derived>& household) {
  if (!household || !household->spouse) return false;
  auto norm = [](std::string_view s) { return base::text::lower(base::text::trim_space(s)); };
  const std::string owner = norm(GetSettings(business).owner);
  return !owner.empty() && owner == norm(household->spouse->name);
}

std::vector<RetireOption> RetireCompare(double net, int age, int year, double rate, int years) {
  // 1-5. Net earnings from self-employment and what each plan takes of them.
  const PlanRoom room = PlanLimits(year, age, net - SETax(year, net).half);
  const double sep = room.sep;
  const double deferral = room.deferral;
  const double solo = room.solo();
  // 6. The same contribution at every year end, growing until retirement.
  const double grown = std::pow(1 + kGrowth, years) - 1;

  RetireOption s;
  s.plan = "sep";
  s.employer = r2(sep);
  s.total = r2(sep);
  s.tax_saved = r0(sep * rate);
  s.future_value = r0(grown * sep / kGrowth);
  s.note = {"只有雇主供款（净自雇收入的 20%），开户简单，报税截止日（含延期）前存入都算",
            "Employer contribution only (20% of net SE earnings); simple to open; fund by the filing deadline incl. "
            "extensions"};

  RetireOption k;
  k.plan = "solo401k";
  k.employee = r2(deferral);
  k.employer = r2(solo - deferral);
  k.total = r2(solo);
  k.tax_saved = r0(solo * rate);
  k.future_value = r0(grown * solo / kGrowth);
  k.note = {"员工供款 + 雇主供款，收入不高时能存得多很多；要在年底前开户，资产超过 $250,000 每年报 5500-EZ",
            "Employee + employer contributions — much more at moderate income; open by year end; file 5500-EZ once "
            "assets exceed $250,000"};
  return {s, k};
}

SCorp SCorpCompare(int year, double net, double salary, double extra) {
  const taxdata::Payroll pay = taxdata::Pay(year).value;
  // 1. SE tax as a sole proprietor.
  const double se = SETax(year, net).tax;
  // 2. Both halves of FICA on the salary, and FUTA.
  const double payroll = 2 * pay.SSRate * std::min(salary, pay.SSBase) + 2 * pay.Medicare * salary +
                         pay.FUTA * std::min(salary, pay.FUTABase);
  // 3-4.
  SCorp s;
  s.net = r2(net);
  s.salary = r2(salary);
  s.se_tax_now = se;
  s.payroll_tax = r2(payroll);
  s.extra_costs = r2(extra);
  s.savings = r2(se - payroll - extra);
  s.worth_considering = s.savings > kWorthAbove;
  s.notes = {
      {"工资要“合理”（同行业同岗位水平），太低会被 IRS 调整", "Salary must be reasonable for the role; too low invites IRS adjustment"},
      {"S 公司要另报 1120-S、做工资单、可能有州的额外税费（例如纽约市对 S 公司征税）",
       "An S corp files Form 1120-S, runs payroll, and may owe extra state / city taxes (e.g. NYC taxes S corps)"},
      {"QBI 扣除、退休供款基数也会变化；请和会计师确认后再选择",
       "QBI and retirement-contribution bases change too; confirm with a CPA before electing"},
  };
  return s;
}

namespace detail {

base::Result<Json> RetireCompareCalc(const modules::Ctx& c, const modules::Query& q) {
  // 1.
  const int year = modules::Year(q, c.now);
  const SchedC sc = ScheduleC(c, c.book, year);
  // 2. The owner's age (the household's member when the settings have no
  // birth date); a birth year after the year asked reads as none.
  const std::string dob = OwnerBirthDate(c, c.book, year);
  int age = kDefaultAge;
  if (dob.size() >= 4) {
    auto born = base::atoi(std::string_view(dob).substr(0, 4));
    if (born && *born <= year) age = static_cast<int>(year - *born);
  }
  // 3-4. The marginal rate of the household that links the book, else at
  // the profit less half the SE tax and a single filer's standard
  // deduction, unless the query gives one.
  const double taxable = std::max(0.0, sc.net_profit - sc.se_tax_half - kSingleStandard);
  double marginal = householdMarginal(c, year).value_or(tax::Marginal("single", year, taxable));
  if (auto m = QueryNumber(q, "marginal"); m && *m > 0 && *m < 60) marginal = *m / 100;
  // 5-6.
  const int years = std::max(1, kRetireAge - age);
  return Json{{"net", sc.net_profit},
              {"age", age},
              {"marginal", marginal},
              {"years", years},
              {"options", RetireCompare(sc.net_profit, age, year, marginal, years)}};
}

base::Result<Json> SCorpCompareCalc(const modules::Ctx& c, const modules::Query& q) {
  const int year = modules::Year(q, c.now);
  const SchedC sc = ScheduleC(c, c.book, year);
  double salary = r0(kDefaultSalaryShare * std::max(0.0, sc.net_profit));
  if (auto s = QueryNumber(q, "salary"); s && *s >= 0) salary = *s;
  double extra = kDefaultExtraCosts;
  if (auto e = QueryNumber(q, "extra"); e && *e >= 0) extra = *e;
  return Json(SCorpCompare(year, sc.net_profit, salary, extra));
}

}  // namespace detail
}  // namespace qv::biz
