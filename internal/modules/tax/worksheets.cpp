// The pieces of the federal return that the deduction worksheet and the
// current-year projection both compute: the IRA deduction limit of a
// workplace-plan participant (Pub 590-A), Schedule 1-A, the Qualified
// Dividends and Capital Gain Tax Worksheet, the QBI deduction (Forms 8995
// and 8995-A), the additional Medicare tax (Form 8959), the net investment
// income tax (Form 8960) and the household's W-2 wages. Dollars throughout.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "internal/base/text.h"
#include "internal/modules/tax/internal.h"
#include "internal/modules/tax/tax.h"
#include "internal/taxdata/taxdata.h"

namespace qv::tax {

using base::Json;
using detail::byStatus;
using detail::roundCents;

namespace {


}  // namespace

// ---- IRA deduction (Pub 590-A worksheet 1-2) --------------------------------------------------

IRAResult IRADeduction(std::string_view status, int year, double magi, const IRAInput& in) {
  IRAResult out;
  const taxdata::Limits lim = taxdata::Lim(year).value;
  const bool joint = status == "mfj" || status == "qss";
  bool cut = false;
  // Pub 590-A: at most the year's limit and the taxable compensation; on a
  // joint return the spouses' together, less the other's contributions.
  auto most = [&](const IRAPerson& p) { return lim.IRA + (p.age50 ? lim.IRACatch : 0); };
  auto allowed = [&](const IRAPerson& p, const IRAPerson& other) {
    const double c = std::min(std::max(0.0, p.contributions), most(p));
    const auto& own = &p == &in.self ? in.self_compensation : in.spouse_compensation;
    const auto& theirs = &p == &in.self ? in.spouse_compensation : in.self_compensation;
    if (!own) return c;
    double comp = std::max(0.0, *own);
    if (status == "mfj")
      comp = std::max(0.0, *own + theirs.value_or(0) - std::min(std::max(0.0, other.contributions), most(other)));
    return std::min(c, comp);
  };
  auto one = [&](const IRAPerson& person, const IRAPerson& other) -> double {
    // Without members nobody is known to be covered: the amount as it is.
    if (!in.known) return person.contributions;
    IRAPerson p = person;
    p.contributions = allowed(person, other);
    // Which phase-out range applies, if any (Pub 590-A tables 1-2 and 1-3).
    std::string key;
    if (status == "mfs") {
      if (p.covered || other.covered) key = "mfs";
    } else if (joint) {
      if (p.covered) key = "mfj";
      else if (other.covered && status == "mfj") key = "mfj_spouse";
    } else if (p.covered) {
      key = std::string(status);
    }
    if (key.empty()) return p.contributions;
    auto it = lim.IRAPO.find(key);
    if (it == lim.IRAPO.end() && key == "hoh") it = lim.IRAPO.find("single");
    if (it == lim.IRAPO.end()) return p.contributions;
    const double c = std::max(0.0, p.contributions);
    const auto [start, end] = it->second;
    if (magi <= start) return c;
    if (magi >= end || end <= start) {
      cut = cut || c > 0;
      return 0;
    }
    // Lines 1-4: the limit shrinks in step with the range; the result is
    // raised to the next multiple of $10 and, above 0, is at least $200.
    double limit = (end - magi) * most(p) / (end - start);
    limit = std::ceil(limit / 10 - 1e-9) * 10;
    if (limit > 0 && limit < 200) limit = 200;
    cut = cut || limit < c;
    return std::min(c, limit);
  };
  out.self = roundCents(one(in.self, in.spouse));
  out.spouse = roundCents(one(in.spouse, in.self));
  out.total = roundCents(out.self + out.spouse);
  out.limited = cut;
  return out;
}

// ---- Social Security benefits, student loan interest, HSA -------------------------------------

double TaxableBenefits(std::string_view status, int year, double benefits, double income) {
  if (!(benefits > 0)) return 0;
  const taxdata::Worksheets w = taxdata::Sheets(year).value;
  const double base = byStatus(w.SSBase, status);
  const double l2 = 0.5 * benefits;
  const double l9 = l2 + income - base;
  if (l9 <= 0) return 0;
  const double l10 = std::max(0.0, byStatus(w.SSAdjustedBase, status) - base);
  const double l11 = std::max(0.0, l9 - l10);
  const double l14 = std::min(l2, std::min(l9, l10) / 2);
  return roundCents(std::min(l14 + 0.85 * l11, 0.85 * benefits));
}

double StudentLoanDeduction(std::string_view status, int year, double paid, double magi) {
  if (status == "mfs") return 0;
  double amount = std::clamp(paid, 0.0, 2500.0);
  const taxdata::Worksheets w = taxdata::Sheets(year).value;
  auto it = w.StudentLoanPO.find(std::string(status));
  if (it == w.StudentLoanPO.end()) it = w.StudentLoanPO.find("single");
  if (it != w.StudentLoanPO.end() && magi > it->second[0]) {
    const auto [start, end] = it->second;
    const double ratio = end > start ? std::min(1.0, std::round((magi - start) / (end - start) * 1000) / 1000) : 1;
    amount -= amount * ratio;
  }
  return roundCents(amount);
}

std::optional<double> HSALimit(const std::optional<Derived>& household, int year) {
  if (!household) return std::nullopt;
  const taxdata::Limits lim = taxdata::Lim(year).value;
  bool family = false;
  std::vector<const Member*> covered;
  for (const auto* m : {&household->me, &household->spouse}) {
    if (!*m) continue;
    if ((*m)->flags.hdhp == "family") family = true;
    if (!(*m)->flags.hdhp.empty() || (*m)->Y(year).hsa.cents > 0) covered.push_back(&**m);
  }
  if (covered.empty() && household->me) covered.push_back(&*household->me);
  double limit = family ? lim.HSAFamily : lim.HSASelf * static_cast<double>(covered.size());
  for (const Member* m : covered)
    if (m->Age(year) >= 55) limit += lim.HSACatch;
  return limit;
}

// ---- Schedule 1-A ------------------------------------------------------------------------------

S1AResult Schedule1A(std::string_view status, int year, double magi, const S1AInput& in) {
  S1AResult out;
  if (year < 2025 || year > 2028) return out;
  const bool joint = status == "mfj";  // "qss" takes the single figures here
  const bool mfs = status == "mfs";
  const double threshold = joint ? 300000 : 150000;
  // Part II line 13 and Part III line 21: $100 off per started $1,000.
  double tips = phase(std::min(in.tips, 25000.0), magi, threshold, 100);
  double overtime = phase(std::min(in.overtime, joint ? 25000.0 : 12500.0), magi, threshold, 100);
  // Part IV line 30: $200 off per started $1,000.
  double car = phase(std::min(in.car_loan_interest, 10000.0), magi, joint ? 200000 : 100000, 200);
  // Part V lines 35-37: each senior's $6,000 less 6 % of the income above
  // the threshold, floored at zero per person.
  std::optional<double> senior;
  int n = int(in.taxpayer_65) + (joint ? int(in.spouse_65) : 0);
  if (n > 0) senior = n * std::max(0.0, 6000 - 0.06 * std::max(0.0, magi - (joint ? 150000 : 75000)));
  if (mfs) {
    // Tips, overtime and the senior deduction need a joint return.
    double none = 0;
    std::pair<const char*, double*> needJoint[] = {
        {"tips", &tips}, {"overtime", &overtime}, {"senior", senior ? &*senior : &none}};
    for (auto [key, v] : needJoint) {
      if (*v > 0)
        out.warnings.push_back({fmt::format("已婚要合并申报才能用这项扣除（{}）", key),
                                fmt::format("Married couples must file jointly for this deduction ({})", key)});
      *v = 0;
    }
    senior = 0;
  }
  out.values["tips"] = tips;
  out.values["overtime"] = overtime;
  out.values["car_loan_interest"] = car;
  if (senior) out.values["senior"] = *senior;
  out.total = roundCents(tips + overtime + car + senior.value_or(0));
  return out;
}

// ---- Qualified Dividends and Capital Gain Tax Worksheet ---------------------------------------

void to_json(Json& j, const CapGainSheet& c) {
  j = Json{{"taxable", c.taxable},         {"qualified_dividends", c.qualified_dividends},
           {"net_capital_gain", c.net_capital_gain}, {"ordinary", c.ordinary},
           {"at0", c.at0},                 {"at15", c.at15},
           {"at20", c.at20},               {"tax15", c.tax15},
           {"tax20", c.tax20},             {"ordinary_tax", c.ordinary_tax},
           {"regular_tax", c.regular_tax}, {"tax", c.tax}};
  if (c.schedule_d) {
    j["worksheet"] = "schedule_d";
    j["unrecaptured_1250"] = c.unrecaptured_1250;
    j["at25"] = c.at25;
    j["tax25"] = c.tax25;
  }
}

CapGainSheet CapGainTax(std::string_view status, int year, double taxable, double qualified_dividends,
                        double net_capital_gain) {
  const taxdata::Worksheets w = taxdata::Sheets(year).value;
  CapGainSheet c;
  const double l1 = std::max(0.0, taxable);
  const double l2 = std::max(0.0, qualified_dividends);
  const double l3 = std::max(0.0, net_capital_gain);
  const double l4 = l2 + l3;
  const double l5 = std::max(0.0, l1 - l4);
  const double l7 = std::min(l1, byStatus(w.CGZero, status));
  const double l8 = std::min(l5, l7);
  const double l9 = l7 - l8;
  const double l10 = std::min(l1, l4);
  const double l12 = l10 - l9;
  const double l14 = std::min(l1, byStatus(w.CGFifteen, status));
  const double l16 = std::max(0.0, l14 - (l5 + l9));
  const double l17 = std::min(l12, l16);
  const double l18 = l17 * 0.15;
  const double l20 = l10 - (l9 + l17);
  const double l21 = l20 * 0.20;
  // Lines 22 and 24 use the Tax Table below $100,000, as the return does.
  const double l22 = FedTax(status, year, l5);
  const double l24 = FedTax(status, year, l1);
  c.taxable = roundCents(l1);
  c.qualified_dividends = roundCents(l2);
  c.net_capital_gain = roundCents(l3);
  c.ordinary = roundCents(l5);
  c.at0 = roundCents(l9);
  c.at15 = roundCents(l17);
  c.at20 = roundCents(l20);
  c.tax15 = roundCents(l18);
  c.tax20 = roundCents(l21);
  c.ordinary_tax = l22;
  c.regular_tax = l24;
  c.tax = roundCents(std::min(l18 + l21 + l22, l24));
  return c;
}

CapGainSheet ScheduleDTax(std::string_view status, int year, double taxable, double qualified_dividends,
                          double net_capital_gain, double unrecaptured_1250) {
  const taxdata::Worksheets w = taxdata::Sheets(year).value;
  const taxdata::FedBracketsResult b = taxdata::FedBrackets(year);
  // Line 19's figure: the top of the 24 % bracket ("qss" takes the joint
  // one, as the rates do).
  auto it = b.brackets.find(status == "qss" ? "mfj" : std::string(status));
  if (it == b.brackets.end()) it = b.brackets.find("single");
  const double top24 = it != b.brackets.end() && it->second.size() > 3 ? it->second[3] : 0;
  CapGainSheet c;
  // Lines 1-14: no Form 4952 election (lines 3-5 are 0) and no 28 % rate
  // gain (Schedule D line 18 is 0).
  const double l1 = std::max(0.0, taxable);
  const double l2 = std::max(0.0, qualified_dividends);
  const double l6 = l2;
  const double l7 = std::max(0.0, net_capital_gain);
  const double l9 = l7;
  const double l10 = l6 + l9;
  const double l11 = std::max(0.0, unrecaptured_1250);
  const double l12 = std::min(l9, l11);
  const double l13 = l10 - l12;
  const double l14 = std::max(0.0, l1 - l13);
  // Lines 15-22: the 0 % layer and what the ordinary rates take (line 21:
  // the ordinary income, or up to the top of the 24 % bracket the
  // unrecaptured gain as well).
  const double l16 = std::min(l1, byStatus(w.CGZero, status));
  const double l17 = std::min(l14, l16);
  const double l18 = std::max(0.0, l1 - l10);
  const double l20 = std::min(l14, std::min(l1, top24));
  const double l21 = std::max(l18, l20);
  const double l22 = l16 - l17;
  double l30 = 0, l31 = 0, l33 = 0, l34 = 0, l39 = 0, l40 = 0;
  if (l1 != l16) {
    // Lines 23-32: the 15 % layer.
    const double l23 = std::min(l1, l13);
    const double l24 = l22;
    const double l25 = std::max(0.0, l23 - l24);
    const double l27 = std::min(l1, byStatus(w.CGFifteen, status));
    const double l28 = l21 + l22;
    const double l29 = std::max(0.0, l27 - l28);
    l30 = std::min(l25, l29);
    l31 = l30 * 0.15;
    const double l32 = l24 + l30;
    if (l1 != l32) {
      // Lines 33-34: the 20 % layer; 35-40: the unrecaptured gain that
      // line 21 left, at 25 %.
      l33 = l23 - l32;
      l34 = l33 * 0.20;
      if (l11 > 0) {
        const double l35 = std::min(l9, l11);
        const double l38 = std::max(0.0, (l10 + l21) - l1);
        l39 = std::max(0.0, l35 - l38);
        l40 = l39 * 0.25;
      }
    }
  }
  // Lines 44-47: the ordinary tax on line 21 (the Tax Table below
  // $100,000, as the return does), the sum, and the smaller of it and the
  // tax without the worksheet.
  const double l44 = FedTax(status, year, l21);
  const double l46 = FedTax(status, year, l1);
  c.schedule_d = true;
  c.taxable = roundCents(l1);
  c.qualified_dividends = roundCents(l2);
  c.net_capital_gain = roundCents(l7);
  c.unrecaptured_1250 = roundCents(l11);
  c.ordinary = roundCents(l21);
  c.at0 = roundCents(l22);
  c.at15 = roundCents(l30);
  c.tax15 = roundCents(l31);
  c.at20 = roundCents(l33);
  c.tax20 = roundCents(l34);
  c.at25 = roundCents(l39);
  c.tax25 = roundCents(l40);
  c.ordinary_tax = l44;
  c.regular_tax = l46;
  c.tax = roundCents(std::min(l31 + l34 + l40 + l44, l46));
  return c;
}

CapGainSheet CapitalGainTax(std::string_view status, int year, double taxable, double qualified_dividends,
                            double net_capital_gain, double unrecaptured_1250) {
  if (unrecaptured_1250 > 0 && net_capital_gain > 0)
    return ScheduleDTax(status, year, taxable, qualified_dividends, net_capital_gain, unrecaptured_1250);
  return CapGainTax(status, year, taxable, qualified_dividends, net_capital_gain);
}

// ---- QBI deduction ---------------------------------------------------------------------------------

QBIResult QBIDeduction(std::string_view status, int year, double taxable_before, double net_capital_gain,
                       const std::vector<QBIBusiness>& businesses, double reit_dividends) {
  const taxdata::Worksheets w = taxdata::Sheets(year).value;
  const double threshold = byStatus(w.QBIThreshold, status);
  const double range = byStatus(w.QBIRange, status);
  QBIResult out;
  // Form 8995-A Schedule C: a business's loss is shared among the
  // businesses with positive QBI in proportion to it; a net loss leaves
  // nothing (Form 8995 line 4). Below the threshold this is Form 8995's
  // plain total.
  double gains = 0, losses = 0;
  for (const QBIBusiness& b : businesses) (b.component > 0 ? gains : losses) += b.component;
  const double kept = gains > 0 ? std::max(0.0, gains + losses) / gains : 0;
  double components = 0, qbi = 0;
  for (const QBIBusiness& b : businesses) {
    if (!(b.component > 0)) continue;
    const double c = b.component * kept;
    qbi += c / 0.2;
    // Form 8995-A: 50 % of W-2 wages is the limit (no qualified property).
    const double wageLimit = 0.5 * std::max(0.0, b.w2_wages);
    if (taxable_before <= threshold || c <= wageLimit) {
      components += c;
    } else if (range > 0 && taxable_before < threshold + range) {
      // Part III: the excess over the wage limit goes in step with the
      // share of the phase-in range passed.
      components += c - (c - wageLimit) * (taxable_before - threshold) / range;
    } else {
      components += wageLimit;
    }
  }
  out.components = roundCents(components);
  // Lines 6-9: 20 % of the qualified REIT dividends, beside the businesses'
  // component (line 10).
  out.reit = roundCents(0.2 * std::max(0.0, reit_dividends));
  out.income_limit = roundCents(0.2 * std::max(0.0, taxable_before - std::max(0.0, net_capital_gain)));
  double deduction = std::min(components + out.reit, out.income_limit);
  // IRC 199A(i): from 2026 at least the minimum for enough active QBI.
  if (w.QBIMin > 0 && qbi >= w.QBIMinIncome && qbi > 0 && taxable_before > 0)
    deduction = std::max(deduction, w.QBIMin);
  out.deduction = roundCents(deduction);
  return out;
}

// ---- Forms 8959 and 8960 ---------------------------------------------------------------------------

Form8959 AddlMedicare(std::string_view status, int year, const std::vector<double>& wages_by_employer,
                      double se_income) {
  const taxdata::Payroll pay = taxdata::Pay(year).value;
  const taxdata::Worksheets w = taxdata::Sheets(year).value;
  const double threshold = byStatus(w.AddlMedicareThreshold, status);
  double wages = 0, withheld = 0;
  for (double v : wages_by_employer) {
    wages += std::max(0.0, v);
    // An employer withholds on what it pays above $200,000 (IRC 3102(f)).
    withheld += pay.AddlMedicare * std::max(0.0, v - pay.AddlThreshold);
  }
  // Part I lines 1-7; Part II lines 8-13.
  const double onWages = pay.AddlMedicare * std::max(0.0, wages - threshold);
  const double room = std::max(0.0, threshold - wages);
  const double onSE = pay.AddlMedicare * std::max(0.0, std::max(0.0, se_income) - room);
  return {roundCents(onWages + onSE), roundCents(withheld)};
}

double NIIT(std::string_view status, int year, double investment_income, double magi) {
  const taxdata::Worksheets w = taxdata::Sheets(year).value;
  const double over = std::max(0.0, magi - byStatus(w.NIITThreshold, status));
  return roundCents(w.NIITRate * std::min(std::max(0.0, investment_income), over));
}

// ---- the household's W-2 wages ---------------------------------------------------------------------

W2Wages MemberWages(const ledger::Book& book, int year) {
  W2Wages out;
  std::optional<Derived> hh = Household(book, year);
  auto norm = [](std::string_view s) { return base::text::lower(base::text::trim_space(s)); };
  const std::string spouse = hh && hh->spouse ? norm(hh->spouse->name) : "";
  bool any = false;
  for (const auto& d : detail::ReturnDocs(book, year)) {
    if (d.form != "w2") continue;
    auto box = d.fields.find("box1");
    const double wages = box == d.fields.end() ? 0 : modules::Dollars(box->second);
    auto fed = d.fields.find("box2");
    const double withheld = fed == d.fields.end() ? 0 : modules::Dollars(fed->second);
    any = true;
    const bool ofSpouse = !spouse.empty() && norm(d.person) == spouse;
    if (auto w = d.fields.find("box12_w"); w != d.fields.end()) {
      std::optional<double>& hsa = ofSpouse ? out.spouse_hsa : out.self_hsa;
      hsa = hsa.value_or(0) + modules::Dollars(w->second);
    }
    (ofSpouse ? out.spouse : out.self) += wages;
    (ofSpouse ? out.spouse_withheld : out.self_withheld) += withheld;
    for (const StateRow& r : d.states) {
      W2Wages::StateTotal& t = (ofSpouse ? out.spouse_states : out.self_states)[r.state];
      t.wages += modules::Dollars(r.wages);
      t.tax += modules::Dollars(r.tax);
    }
    (ofSpouse ? out.spouse_employers : out.self_employers).push_back(wages);
    out.by_employer.push_back(wages);
  }
  out.documents = any;
  if (any) return out;
  if (auto totals = ledgerTotals(book, year)) {
    if (auto it = totals->find("1040:1a"); it != totals->end() && it->second != 0) {
      out.self = it->second;
      out.by_employer.push_back(it->second);
      out.self_employers.push_back(it->second);
    }
    // Documents replace the books' line of the same target.
    if (auto it = totals->find("1040:25"); it != totals->end() && !DocTotals(book, year).contains("1040:25"))
      out.self_withheld = it->second;
  }
  return out;
}

// ---- HSA contributions (Form 8889 lines 2 and 9) ---------------------------------------------

std::vector<HSAPerson> HSAOf(const ledger::Book& book, int year, const std::optional<Derived>& household,
                             const W2Wages& w2) {
  std::vector<HSAPerson> out;
  if (!household) {
    // Without members the W-2s alone tell what went through payroll.
    const double box12w = w2.self_hsa.value_or(0) + w2.spouse_hsa.value_or(0);
    if (w2.self_hsa || w2.spouse_hsa) out.push_back({"", std::max(0.0, box12w), std::max(0.0, box12w), 0, "w2"});
    return out;
  }
  const std::array<bool, 2> jobs = detail::JobsTyped(book, year);
  for (int who : {0, 1}) {
    const std::optional<Member>& m = who == 0 ? household->me : household->spouse;
    if (!m) continue;
    const YearData y = m->Y(year);
    HSAPerson p;
    p.name = m->name;
    p.id = m->id;
    p.who = who;
    const double card = modules::Dollars(y.hsa);
    const std::optional<double>& box12w = who == 0 ? w2.self_hsa : w2.spouse_hsa;
    const bool paid = jobs[who] || (who == 0 ? w2.self : w2.spouse) > 0;
    if (y.hsa_payroll) {
      // Told on the card; the W-2, where there is one, says what went
      // through payroll (its box holds the employer's part too).
      const double told = modules::Dollars(*y.hsa_payroll);
      p.own = std::max(0.0, card - told);
      p.payroll = box12w ? std::max(0.0, *box12w) : told;
      p.payroll_from = box12w ? "w2" : "card";
    } else if (box12w) {
      p.payroll = std::max(0.0, *box12w);
      p.own = std::max(0.0, card - p.payroll);
      p.payroll_from = "w2";
    } else {
      // Nothing says it went through payroll: paid in by the person (Form
      // 8889 line 2). With pay in the year it may have gone through
      // payroll all the same: the household page asks.
      p.own = card;
      p.ask = paid && card > 0;
    }
    if (p.payroll == 0 && p.payroll_from != "w2") p.payroll_from.clear();
    p.total = std::max(card, p.payroll + p.own);
    out.push_back(std::move(p));
  }
  return out;
}

// ---- IRA room (Pub 590-A) ----------------------------------------------------------------------

std::vector<IRARoom> IRARooms(const Result& r, int year, bool both) {
  std::vector<IRARoom> out;
  if (!r.household) return out;
  const taxdata::Limits lim = taxdata::Lim(year).value;
  const std::string& status = r.profile.filing_status;
  const bool joint = status == "mfj";
  // A typed AGI stands for income the books may not show: without any pay
  // the books show, the compensation is not known.
  auto compensation = [&r](const std::optional<double>& c) -> std::optional<double> {
    if (!c || (r.profile.agi_override && !(*c > 0))) return std::nullopt;
    return std::max(0.0, *c);
  };
  const std::optional<Member>* people[2] = {&r.household->me, &r.household->spouse};
  const std::optional<double> comp[2] = {compensation(r.ira.self_compensation),
                                         compensation(r.ira.spouse_compensation)};
  double put[2] = {0, 0};
  for (int who : {0, 1})
    if (*people[who]) {
      const YearData y = (*people[who])->Y(year);
      put[who] = modules::Dollars(y.ira_trad) + modules::Dollars(y.ira_roth);
    }
  for (int who : {0, 1}) {
    const std::optional<Member>& m = *people[who];
    if (!m || (who == 1 && !joint && !both)) continue;
    IRARoom room;
    room.who = who;
    room.name = m->name;
    room.limit = lim.IRA + (m->Age(year) >= 50 ? lim.IRACatch : 0);
    room.contributed = put[who];
    double most = room.limit;
    if (comp[who] || (joint && comp[1 - who])) {
      // A spousal IRA: the couple's compensation less the other's own
      // contributions (up to the other's limit).
      double c = comp[who].value_or(0);
      if (joint && *people[1 - who]) {
        const double otherLimit = lim.IRA + ((*people[1 - who])->Age(year) >= 50 ? lim.IRACatch : 0);
        c += std::max(0.0, comp[1 - who].value_or(0) - std::min(put[1 - who], otherLimit));
      }
      room.compensation = c;
      most = std::min(most, c);
    }
    room.room = std::max(0.0, most - room.contributed);
    out.push_back(std::move(room));
  }
  return out;
}

}  // namespace qv::tax
