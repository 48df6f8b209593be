// The wealth plan resolved into assumptions, and its projection at fixed
// returns: balances year by year, milestones, the age the money runs out,
// and the value at retirement with a 4 % withdrawal of it.
#include <algorithm>
#include <cmath>

#include "internal/base/num.h"
#include "internal/ledger/report.h"
#include "internal/modules/assets/assets.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/wealth/internal.h"
#include "internal/modules/wealth/wealth.h"

namespace qv::wealth {

using base::Json;

namespace {

// Home, vehicles, rental property, rental improvements and accumulated
// depreciation: wealth, but none that a plan can spend.
bool illiquid(std::string_view code) { return modules::OneOf(code, "1500", "1510", "1560", "1580", "1590"); }

// The year of birth in a "YYYY-MM-DD" date, or 0 when its first four
// characters are not a year.
int birthYear(std::string_view dob) {
  if (dob.size() < 4) return 0;
  std::string_view y = dob.substr(0, 4);
  if (!std::ranges::all_of(y, [](char ch) { return ch >= '0' && ch <= '9'; })) return 0;
  return static_cast<int>(base::atoi(y).value_or(0));
}

}  // namespace

// ---- inputs from the books -------------------------------------------------------------

base::Result<double> liquidAssets(const ledger::Book& book) {
  auto sheet = TRY(ledger::BalanceSheet(book, ""));
  std::int64_t sum = 0;
  for (const auto& r : sheet.assets)
    if (!illiquid(r.code)) sum = TRY(base::add_cents(sum, r.amount));
  return sum < 0 ? 0 : modules::Dollars(sum);
}

base::Result<StockHoldings> stockHoldings(const ledger::Book& book, std::string_view day) {
  std::int64_t value = 0, cost = 0;
  for (const assets::Holding& h : assets::Compute(book, day).holdings) {
    if (!(h.price > 0)) continue;
    value = TRY(base::add_cents(value, modules::Cents(h.value)));
    cost = TRY(base::add_cents(cost, modules::Cents(h.cost)));
  }
  std::int64_t brokerage = 0;
  if (value != 0) {
    auto sheet = TRY(ledger::BalanceSheet(book, ""));
    for (const auto& r : sheet.assets) {
      const ledger::Account* a = book.AccountByCode(r.code);
      if (r.code == "1100" || (a && a->parent == "1100")) brokerage = TRY(base::add_cents(brokerage, r.amount));
    }
  }
  const std::int64_t carried = std::min(std::max<std::int64_t>(brokerage, 0), std::max<std::int64_t>(cost, 0));
  return StockHoldings{modules::Dollars(value), modules::Dollars(carried)};
}

double autoContrib(const modules::Ctx& c, int year) {
  double sum = 0;
  if (auto h = tax::Household(c.book, year)) {
    for (const auto* m : {h->me ? &*h->me : nullptr, h->spouse ? &*h->spouse : nullptr}) {
      if (!m) continue;
      tax::YearData y = m->Y(year);
      sum += modules::Dollars(y.k401) + modules::Dollars(y.ira_trad) + modules::Dollars(y.ira_roth) +
             modules::Dollars(y.hsa);
    }
  }
  // The owner's plan contribution of each linked business, whole: it is
  // the owner's own saving whatever share of the profit the return takes.
  for (const auto& l : tax::GetProfile(c.book, year).links) {
    auto it = c.books.find(l.book);
    if (it != c.books.end() && it->second)
      sum += modules::Dollars(biz::GetSettings(*it->second).Year(year).retire_contrib);
  }
  return round2(sum);
}

base::Result<std::pair<Plan, Assumptions>> GetPlan(const modules::Ctx& c) {
  Plan p;
  if (!c.book.Rec("wealthplan", "main", p)) p = Plan{};
  const ledger::Info& info = c.book.info();
  Market m = MarketFor(info.country, p.market);

  Assumptions a;
  a.year = c.now.local().year();
  a.birth_year = p.birth_year;
  a.retire_age = p.retire_age;
  a.end_age = p.end_age;
  a.ss_age = p.ss_age;
  a.alloc = p.alloc;
  a.rule_base = p.rule_base;
  a.stock_pct = p.stock_pct;
  a.sims = p.sims;
  a.spend = modules::Dollars(p.spend);
  a.ss = modules::Dollars(p.ss);
  a.target = modules::Dollars(p.target);
  a.return_ = m.CAGR;
  a.bond = m.CashRate;
  a.inflation = m.Inflation;
  a.vol_mult = m.VolMult;
  a.market = m.Key;
  a.currency = info.currency;
  a.scale = m.Scale;

  if (a.birth_year == 0) {
    auto h = tax::Household(c.book, a.year);
    if (h && h->me) a.birth_year = birthYear(h->me->dob);
  }
  if (a.birth_year == 0) {
    a.birth_year = a.year - 40;
    a.need_birth_year = true;
  }
  a.age = a.year - a.birth_year;

  if (a.retire_age == 0) a.retire_age = 65;
  if (a.end_age == 0) a.end_age = 95;
  if (a.end_age <= a.age) a.end_age = a.age + 1;
  if (a.ss_age == 0) a.ss_age = m.PensionAge;
  if (a.alloc.empty()) a.alloc = "rule";
  if (a.rule_base == 0) a.rule_base = 120;
  if (a.target == 0) a.target = 1'000'000 * a.scale;
  if (a.sims == 0) a.sims = 5000;

  if (p.return_) a.return_ = *p.return_;
  if (p.bond) a.bond = *p.bond;
  if (p.inflation) a.inflation = *p.inflation;
  if (p.vol_mult) a.vol_mult = *p.vol_mult;
  a.contrib_growth = p.contrib_growth ? *p.contrib_growth : a.inflation;

  // The books' liquid assets with the Stocks page's lots at their prices
  // in place of what the books' brokerage account carries of them.
  const StockHoldings stocks = TRY(stockHoldings(c.book, c.now.local().date()));
  a.start_stocks = round2(stocks.value);
  a.start_auto = round2(std::max(0.0, TRY(liquidAssets(c.book)) - stocks.carried + stocks.value));
  a.start = p.start ? modules::Dollars(*p.start) : a.start_auto;
  a.contrib_auto = autoContrib(c, a.year);
  a.contrib = p.contrib ? modules::Dollars(*p.contrib) : a.contrib_auto;
  a.volatility = round2(m.SD * a.vol_mult);
  return std::pair{std::move(p), std::move(a)};
}

// ---- the yearly model ------------------------------------------------------------------

double Assumptions::StockWeight(int at) const {
  if (alloc == "fixed") return stock_pct / 100;
  return std::clamp((rule_base - at) / 100.0, 0.0, 1.0);
}

std::pair<double, double> Assumptions::flows(int i) const {
  if (age + i < retire_age) return {contrib * std::pow(1 + contrib_growth / 100, i), 0};
  double f = std::pow(1 + inflation / 100, i);
  double out = spend * f;
  if (age + i >= ss_age) out -= ss * f;
  return {0, std::max(out, 0.0)};
}

std::vector<double> milestones(const Assumptions& a) {
  double s = a.scale == 0 ? 1 : a.scale;
  std::vector<double> out = {100'000 * s, 250'000 * s, 500'000 * s, 1'000'000 * s};
  if (a.target > 0 && std::ranges::find(out, a.target) == out.end()) out.push_back(a.target);
  for (double big : {2'000'000 * s, 5'000'000 * s, 10'000'000 * s}) {
    if (big > a.target) {
      out.push_back(big);
      break;
    }
  }
  return out;
}

Projection Deterministic(const Assumptions& a) {
  Projection out;
  for (double amount : milestones(a)) {
    Milestone ms{amount, -1, 0};
    if (amount <= a.start) ms = {amount, a.age, a.year};
    out.milestones.push_back(ms);
  }
  double balance = a.start;
  double at_retire = 0;
  for (int i = 0; a.age + i <= a.end_age; ++i) {
    double w = a.StockWeight(a.age + i);
    double r = (1 - w) * a.bond + w * a.return_;
    auto [in, draw] = a.flows(i);
    // Savings and withdrawals earn nothing in their own year.
    double grown = balance * (1 + r / 100) + in - draw;
    if (grown < 0) {
      if (out.broke_age < 0) out.broke_age = a.age + i;
      balance = 0;
    } else {
      balance = grown;
    }
    double real = balance / std::pow(1 + a.inflation / 100, i + 1);
    if (a.retire_age == a.age + i + 1 || (a.age >= a.retire_age && i == 0)) at_retire = real;
    for (auto& ms : out.milestones) {
      if (ms.age < 0 && ms.amount <= real) {
        ms.age = a.age + i + 1;
        ms.year = a.year + i + 1;
      }
    }
    out.rows.push_back(Row{a.year + i, a.age + i, round2(w * 100), round2(r), round2(in), round2(draw),
                           round2(balance), round2(real)});
  }
  out.at_retire_real = round2(at_retire);
  out.safe_spend = round2(at_retire * 0.04);
  return out;
}

// ---- JSON ----------------------------------------------------------------------------------

void to_json(Json& j, const Assumptions& a) {
  j = Json{{"birth_year", a.birth_year},
           {"age", a.age},
           {"year", a.year},
           {"retire_age", a.retire_age},
           {"end_age", a.end_age},
           {"start", a.start},
           {"start_auto", a.start_auto},
           {"start_stocks", a.start_stocks},
           {"contrib", a.contrib},
           {"contrib_auto", a.contrib_auto},
           {"contrib_growth", a.contrib_growth},
           {"spend", a.spend},
           {"ss", a.ss},
           {"ss_age", a.ss_age},
           {"target", a.target},
           {"alloc", a.alloc},
           {"rule_base", a.rule_base},
           {"stock_pct", a.stock_pct},
           {"return", a.return_},
           {"bond", a.bond},
           {"inflation", a.inflation},
           {"vol_mult", a.vol_mult},
           {"volatility", a.volatility},
           {"sims", a.sims},
           {"need_birth_year", a.need_birth_year},
           {"market", a.market},
           {"currency", a.currency},
           {"scale", a.scale}};
}

void to_json(Json& j, const Row& r) {
  j = Json{{"year", r.year},       {"age", r.age},         {"stock_pct", r.stock_pct}, {"return", r.return_},
           {"contrib", r.contrib}, {"withdraw", r.withdraw}, {"end", r.end},           {"end_real", r.end_real}};
}

void to_json(Json& j, const Milestone& m) { j = Json{{"amount", m.amount}, {"age", m.age}, {"year", m.year}}; }

void to_json(Json& j, const Projection& p) {
  j = Json{{"rows", p.rows},
           {"milestones", p.milestones},
           {"broke_age", p.broke_age},
           {"at_retire_real", p.at_retire_real},
           {"safe_spend", p.safe_spend}};
}

// ---- calculations ------------------------------------------------------------------------------

namespace detail {

base::Result<Json> PlanCalc(const modules::Ctx& c, const modules::Query&) {
  auto [plan, a] = TRY(GetPlan(c));
  Json out = Deterministic(a);
  Market m = marketByKey(a.market);
  out["plan"] = plan;
  out["assumptions"] = a;
  out["history"] = Json{{"first_year", m.FirstYear}, {"years", m.Years},         {"stock_cagr", m.CAGR},
                        {"stock_mean", m.Mean},      {"stock_sd", m.SD},         {"tbill_cagr", m.CashRate},
                        {"index", m.Index},          {"cash_name", m.CashName}, {"pension_label", m.PensionLbl},
                        {"note", m.Note},            {"source", m.Source}};
  out["markets"] = Markets(c.book.info().country);
  return out;
}

base::Result<Json> SimCalc(const modules::Ctx& c, const modules::Query&) {
  auto [plan, a] = TRY(GetPlan(c));
  return Json(MonteCarlo(kSeed, a));
}

}  // namespace detail
}  // namespace qv::wealth
