// Tax-saving tips: concrete steps that would lower the year's tax, read from
// the deduction worksheet, the household and the year's limits, each with an
// estimate of the federal and state tax it saves (whole dollars).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "internal/modules/tax/internal.h"
#include "internal/modules/tax/tax.h"
#include "internal/taxdata/taxdata.h"

namespace qv::tax {

using base::Json;
using detail::mk;
using detail::roundDollars;
using detail::stTxt;
using detail::usd;

void to_json(Json& j, const TipsResult& t) {
  j = Json{{"year", t.year},
           {"filing_status", t.filing_status},
           {"agi", t.agi},
           {"taxable_income", t.taxable_income},
           {"marginal_rate", t.marginal_rate},
           {"federal_tax_estimate", t.federal_tax_estimate},
           {"tips", t.tips},
           {"notes", t.notes},
           {"total_possible", t.total_possible},
           {"household", t.household},
           {"disclaimer", t.disclaimer}};
}

namespace {

// A person the tips speak about: a filer of the return, or the taxpayer
// nobody has described yet.
struct Filer {
  const Member* m = nullptr;  // null for the undescribed taxpayer
  std::string id, zh, en;     // names as shown in each language
  int age = -1;
  bool covered = false;  // by a workplace retirement plan
  int who = 0;           // 0 the taxpayer, 1 the spouse
};

// A "YYYY-MM-DD" date as the tips write it: "2028 年 4 月 18 日" and "April 18, 2028".
std::pair<std::string, std::string> dayText(std::string_view date) {
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  int y = 0, m = 0, d = 0;
  if (std::sscanf(std::string(date).c_str(), "%d-%d-%d", &y, &m, &d) != 3 || m < 1 || m > 12) return {};
  return {fmt::format("{} 年 {} 月 {} 日", y, m, d), fmt::format("{} {}, {}", kMonths[m - 1], d, y)};
}

Filer filerOf(const Member& m, int year, int who) {
  return {&m, m.id, m.name, m.name, m.Age(year), m.flags.workplace_plan, who};
}

// The walk through the steps, with what every step reads.
class Tipper {
 public:
  Tipper(const Result& res, int year, Estimate estimate)
      : res_(res),
        estimate_(std::move(estimate)),
        year_(year),
        status_(res.profile.filing_status),
        joint_(status_ == "mfj" || status_ == "qss"),
        agi_(res.agi),
        taxable_(res.taxable_income_estimate),
        lim_(taxdata::Lim(year).value),
        limFrom_(taxdata::Lim(year).year),
        spring_(modules::DueDate(year + 1, 4, 15)),
        yearEnd_(fmt::format("{}-12-31", year)) {
    out_.year = year;
    out_.filing_status = status_;
    out_.agi = agi_;
    out_.taxable_income = taxable_;
    out_.marginal_rate = Marginal(status_, year, taxable_);
    // Qualified dividends and net capital gain take their own rates.
    out_.federal_tax_estimate =
        res.qualified_dividends + res.net_capital_gain > 0
            ? CapitalGainTax(status_, year, taxable_, res.qualified_dividends, res.net_capital_gain,
                             res.unrecaptured_1250)
                  .tax
            : FedTax(status_, year, taxable_);
    out_.household = res.household.has_value();
    out_.disclaimer = {
        "以下是一般信息，不是税务建议：省税金额按联邦税率表和州税率估算（没填州税率时用该州中等收入的大致税率），"
        "实际以报税软件或会计师为准。",
        "General information, not tax advice: savings are estimates from federal brackets and an approximate state "
        "rate. Your tax software or CPA decides the real numbers."};
    // The taxpayer, and the spouse on a joint return only.
    if (const auto& h = res.household) {
      if (h->me) filers_.push_back(filerOf(*h->me, year, 0));
      if (joint_ && h->spouse) filers_.push_back(filerOf(*h->spouse, year, 1));
    }
    rooms_ = IRARooms(res, year);
  }

  TipsResult Run() {
    if (!res_.household)
      out_.notes.push_back({"先在「家庭成员」里填好每个人的生日、居住州、退休计划、医保类型，建议会更准确",
                            "Add household members (birth date, state, plans) for more accurate tips"});
    IRA();
    K401();
    HSA();
    Plan529();
    HeadOfHousehold();
    DependentCare();
    Savers();
    Bunching();
    NonItemizerCharity();
    EmployeeExpenses();
    Educator();
    ClosingNotes();
    std::stable_sort(out_.tips.begin(), out_.tips.end(),
                     [](const Tip& a, const Tip& b) { return a.priority > b.priority; });
    for (const auto& t : out_.tips) out_.total_possible += t.saving;
    return std::move(out_);
  }

 private:
  double fed(double x) const { return FedSaving(status_, year_, taxable_, x); }
  static double state(double x, double rate) { return roundDollars(x * rate / 100); }
  double amount(std::string_view key) const { return res_.row(key).amount; }

  // What a tip saves: the household's estimate worked with and without it,
  // federal and state as the estimate works them (a rate the person typed
  // for themselves stands for the state); without an estimate, the brackets
  // at the taxable income and the state rate. `stateCounts` false: the
  // state does not allow it.
  struct Saved {
    double fed = 0, st = 0;
    bool estimated = true;
    bool worked = false;  // by the estimate
    double savers = 0;    // the Saver's Credit the tax left room for
  };
  Saved saved(const TipChange& c, double amount, const Member* m, bool stateCounts = true) const {
    Saved out;
    const detail::StateRateOf sr = detail::stateRate(m, year_);
    out.estimated = sr.estimated;
    if (estimate_) {
      const TipEffect e = estimate_(c);
      out.worked = true;
      out.fed = e.federal;
      out.st = sr.estimated ? e.state : state(amount, sr.rate);
      // A typed rate never saves more than the state's tax the estimate
      // puts on the household (its own state's).
      if (!sr.estimated && m && m->state == e.resident) out.st = std::min(out.st, roundDollars(e.state_tax));
      out.savers = e.savers;
    } else {
      out.fed = fed(amount);
      out.st = state(amount, sr.rate);
    }
    if (!stateCounts) out.st = 0;
    return out;
  }
  // The detail's sentence on how the saving was worked out.
  std::pair<std::string, std::string> how(const Saved& s, double rate) const {
    if (!s.worked) {
      const double pct = out_.marginal_rate * 100;
      return {fmt::format("按联邦边际税率 {:.0f}%{} 估算", pct, stTxt(true, rate)),
              fmt::format("Based on a {:.0f}% federal bracket{}", pct, stTxt(false, rate))};
    }
    return {"按「收入和退税预估」加上这一笔前后的差计算：联邦 " + usd(s.fed) + "，州税 " + usd(s.st),
            "Worked out as the change in your Refund estimate: " + usd(s.fed) + " federal, " + usd(s.st) + " state"};
  }
  // A title's saving: "about $X less tax", or, when it saves nothing
  // federal, that it does not and what the state saves.
  std::pair<std::string, std::string> less(const Saved& s) const {
    if (s.worked && s.fed <= 0)
      return {"，联邦税省不了（抵免已经把税抵完），州税约少缴 " + usd(s.st),
              ": no federal saving (credits already cancel the tax), about " + usd(s.st) + " less state tax"};
    return {"，估计可少缴约 " + usd(s.fed + s.st), ": about " + usd(s.fed + s.st) + " less tax"};
  }
  // The compensation rooms of the filers (IRARooms), by member id.
  const IRARoom* roomOf(const Filer& f) const {
    for (const IRARoom& r : rooms_)
      if (f.m && r.who == f.who) return &r;
    return nullptr;
  }

  // The filer's compensation for an IRA: the household's room, or for the
  // undescribed taxpayer the wages and earnings the books show (not known
  // under a typed AGI without them).
  std::optional<double> compensationOf(const Filer& f) const {
    if (const IRARoom* r = roomOf(f)) return r->compensation;
    if (!f.m && res_.ira.self_compensation && !(res_.profile.agi_override && !(*res_.ira.self_compensation > 0)))
      return std::max(0.0, *res_.ira.self_compensation);
    return std::nullopt;
  }

  // Step 1: a traditional IRA the filer can still deduct (Schedule 1 line
  // 20), else a Roth IRA while income allows one; either only within the
  // compensation (IRC 219(b)(1)(B), Pub 590-A): pensions, Social Security
  // and IRA payouts are none.
  void IRA() {
    std::vector<Filer> people = filers_;
    if (people.empty()) people.push_back({nullptr, "0", "你", "you", -1, false, 0});
    for (const auto& f : people) {
      double contributed = 0, traditional = 0;
      if (f.m) {
        YearData y = f.m->Y(year_);
        traditional = modules::Dollars(y.ira_trad);
        contributed = traditional + modules::Dollars(y.ira_roth);
      } else {
        contributed = traditional = amount("ira");
      }
      double limit = lim_.IRA + (f.age >= 50 ? lim_.IRACatch : 0);
      // At most the compensation.
      const std::optional<double> comp = compensationOf(f);
      const double most = comp ? std::min(limit, *comp) : limit;
      double room = std::max(0.0, most - contributed);
      if (room == 0) continue;

      // The deduction phases out for a filer covered by a workplace plan,
      // and for the uncovered spouse of one on a joint return.
      std::optional<taxdata::Range> range;
      auto rangeOf = [this](const std::string& key) -> std::optional<taxdata::Range> {
        auto it = lim_.IRAPO.find(key);
        if (it == lim_.IRAPO.end()) return std::nullopt;
        return it->second;
      };
      bool otherCovered = std::ranges::any_of(filers_, [&f](const Filer& o) { return o.id != f.id && o.covered; });
      if (f.covered) {
        std::string key = joint_ ? "mfj" : status_;
        range = rangeOf(key);
        if (!range && !joint_) range = rangeOf("single");
      } else if (joint_ && otherCovered) {
        range = rangeOf("mfj_spouse");
      }
      // Pub 590-A worksheet 1-2: the limit shrinks over the range at the
      // modified AGI, figured before the IRA deduction itself; what is
      // already in a traditional IRA uses it up first.
      double deductible = room, allowed = limit;
      if (range) {
        auto [start, end] = *range;
        const double magi = res_.ira_magi;
        if (magi >= end) {
          allowed = 0;
        } else if (magi > start) {
          allowed = roundDollars((end - magi) * limit / (end - start) / 10) * 10;  // to the nearest $10
        }
        deductible = std::min(room, std::max(0.0, allowed - traditional));
      }

      if (deductible > 0) {
        TipChange c;
        c.ira[f.who] = deductible;
        const Saved sv = saved(c, deductible, f.m);
        // Nothing saved at all: no tip.
        if (sv.worked && sv.fed <= 0 && sv.st <= 0) continue;
        const detail::StateRateOf sr = detail::stateRate(f.m, year_);
        const auto [howZh, howEn] = how(sv, sr.rate);
        const auto [lessZh, lessEn] = less(sv);
        const bool cut = comp && *comp < limit;
        add(mk("ira_" + f.id, "retirement", "可以考虑为 " + f.zh + " 存传统 IRA " + usd(deductible) + lessZh,
               "Consider " + usd(deductible) + " to a traditional IRA for " + f.en + lessEn, sv.estimated, sv.fed, sv.st,
               fmt::format("{} {}{}，已存 {}。{}；{}前存入都算 {} 年", limZh(), usd(limit),
                           cut ? "（不能超过工作收入 " + usd(*comp) + "）" : "", usd(contributed), howZh,
                           dayText(spring_).first, year_),
               fmt::format("{} {}{}, contributed {}. {}; contributions until {} count for {}", limEn(), usd(limit),
                           cut ? " (at most the " + usd(*comp) + " earned)" : "", usd(contributed), howEn,
                           dayText(spring_).second, year_),
               spring_, "household", f.zh));
        continue;
      }

      std::string rothKey = joint_ ? "mfj" : status_ == "mfs" ? "mfs" : "single";
      auto roth = lim_.RothPO.find(rothKey);
      if (roth == lim_.RothPO.end() || !(agi_ < roth->second[1])) continue;
      std::string end = usd((*range)[1]);  // a range always cut the deduction to 0 here
      // Below the end of the range the deductible part is already used.
      std::string zh = allowed > 0 ? "有公司退休计划，这个收入下传统 IRA 只能扣 " + usd(allowed) + "，已经存满"
                                   : "有公司退休计划且收入超过 " + end + "，传统 IRA 不能扣";
      std::string en = allowed > 0 ? "Covered by a workplace plan: at this income only " + usd(allowed) +
                                         " of traditional IRA contributions is deductible, already used"
                                   : "Covered by a workplace plan with income over " + end +
                                         ", so a traditional IRA is not deductible";
      Tip t = mk("roth_" + f.id, "retirement", f.zh + " 可以考虑存 Roth IRA " + usd(room),
                 "Consider a Roth IRA of " + usd(room) + " for " + f.en, false, 0, 0,
                 zh + "；Roth 现在不省税，但以后取出免税",
                 en + "; a Roth saves no tax now but withdrawals are tax-free", spring_, "household", f.zh);
      t.priority = 1;  // worth showing, though it saves nothing this year
      add(std::move(t));
    }
  }

  // Step 2: 401(k) deferrals still open to a covered filer, with the
  // catch-up from 50 and the larger one at 60 to 63.
  void K401() {
    for (const auto& f : filers_) {
      if (!f.covered) continue;
      double limit = lim_.K401;
      if (f.age >= 60 && f.age <= 63) {
        limit += lim_.K4016063;
      } else if (f.age >= 50) {
        limit += lim_.K401Catch;
      }
      double entered = modules::Dollars(f.m->Y(year_).k401);
      double room = std::max(0.0, limit - entered);
      if (room < 500) continue;
      TipChange c;
      c.deferral[f.who] = room;
      // Pennsylvania taxes 401(k) deferrals.
      const Saved sv = saved(c, room, f.m, f.m->state != "PA");
      if (sv.worked && sv.fed <= 0 && sv.st <= 0) continue;
      const double fs = sv.fed, ss = sv.st;
      const auto [lessZh, lessEn] = less(sv);
      add(mk("k401_" + f.id, "retirement", f.zh + " 的 401(k) 还能多存 " + usd(room) + lessZh,
             f.en + " can add " + usd(room) + " to the 401(k)" + lessEn, sv.estimated, fs, ss,
             fmt::format("{} {}，已填 {}。只能通过工资扣，要在 12 月最后一次发工资前改供款比例", limZh(),
                         usd(limit), usd(entered)),
             fmt::format("{} {}, entered {}. Payroll only — change your deferral before the last paycheck of "
                         "December",
                         limEn(), usd(limit), usd(entered)),
             yearEnd_, "household", f.zh));
    }
  }

  // Step 3: HSA contributions open under a high-deductible plan (Form 8889).
  void HSA() {
    std::vector<const Filer*> hdhp;
    for (const auto& f : filers_)
      if (!f.m->flags.hdhp.empty()) hdhp.push_back(&f);
    if (hdhp.empty()) return;
    bool family = std::ranges::any_of(hdhp, [](const Filer* f) { return f->m->flags.hdhp == "family"; });
    double limit = family ? lim_.HSAFamily : lim_.HSASelf;
    for (const Filer* f : hdhp)
      if (f->age >= 55) limit += lim_.HSACatch;
    // Everything that went in counts against the limit, payroll and
    // employer contributions too; the row holds only the part paid in
    // outside payroll.
    double paid = 0, payroll = 0;
    for (const HSAPerson& h : res_.hsa)
      if (h.who == 0 || joint_) {
        paid += h.total;
        payroll += h.payroll;
      }
    double contributed = std::max(paid, amount("hsa") + payroll);
    double room = std::max(0.0, limit - contributed);
    if (room < 100) return;
    const Member* first = hdhp.front()->m;
    // California and New Jersey tax HSA contributions.
    bool noState = first->state == "CA" || first->state == "NJ";
    TipChange c;
    c.adjustment = room;
    const Saved sv = saved(c, room, first, !noState);
    if (sv.worked && sv.fed <= 0 && sv.st <= 0) return;
    const double fs = sv.fed, ss = sv.st;
    const auto [lessZh, lessEn] = less(sv);
    add(mk("hsa", "medical", "HSA 还能存 " + usd(room) + lessZh, "Add " + usd(room) + " to your HSA" + lessEn,
           sv.estimated, fs, ss,
           "有高免赔额医保（HDHP），" + limZh() + " " + usd(limit) + "，已存 " + usd(contributed) +
               "。存入可扣税、增长免税、看病取出也免税" + (noState ? "；加州 / 新泽西州税不承认 HSA 扣除" : ""),
           "With an HDHP the " + limEn() + " is " + usd(limit) + "; contributed " + usd(contributed) +
               ". Deductible, grows tax-free, tax-free for medical" +
               (noState ? "; CA / NJ do not allow the HSA deduction" : ""),
           spring_, "household", ""));
  }

  // A 529 contribution's state saving: the change it makes in the
  // estimate's tax of that state (a deduction from its taxable income, or
  // a credit), so never more than that tax; `otherwise` for a state the
  // estimate does not work out (a spouse's other state).
  double state529(const std::string& st, double amount, bool deduction, double otherwise) const {
    if (!estimate_) return otherwise;
    TipChange c;
    c.state = st;
    (deduction ? c.state_deduction : c.state_credit) = amount;
    const TipEffect e = estimate_(c);
    return e.state_worked ? roundDollars(std::max(0.0, e.state)) : otherwise;
  }

  // Step 4: state deductions or credits for 529 contributions.
  void Plan529() {
    const auto& h = res_.household;
    if (!h) return;
    int children = 0;
    for (const auto& d : h->dependents)
      if (d.rel == "child" && d.Age(year_) < 26) ++children;
    if (children == 0) return;

    // One state when the couple shares it (or there is no spouse), else each
    // filer's own.
    std::vector<const Filer*> look;
    bool alone = (h->me && h->spouse && h->me->state == h->spouse->state) || !h->spouse;
    if (alone) {
      if (h->me) look.push_back(&filers_.front());  // the taxpayer is always the first filer
    } else {
      for (const auto& f : filers_) look.push_back(&f);
    }
    const bool both = look.size() > 1;
    const bool jointLimit = joint_ && alone && h->spouse.has_value();

    for (const Filer* f : look) {
      const std::string& st = f->m->state;
      if (st.empty()) continue;
      std::vector<Json> rule = taxdata::State529(st);
      detail::StateRateOf sr = detail::stateRate(f->m, year_);
      std::string who = both ? f->zh : "";
      std::string kind = !rule.empty() && rule[0].is_string() ? rule[0].get<std::string>() : "";
      if (kind == "full") {
        double contribution = children * 5000.0;
        double ss = state529(st, contribution, true, state(contribution, sr.rate));
        add(mk("529_" + st, "education",
               "可以考虑为孩子存 529：存 " + usd(contribution) + " 估计可少缴州税约 " + usd(ss),
               "Consider a 529: " + usd(contribution) + " saves about " + usd(ss) + " in " + st + " tax", sr.estimated,
               0, ss, st + " 州对 529 供款全额可扣（一般要存本州计划）",
               st + " deducts the full amount (usually the in-state plan)", yearEnd_, "", who));
      } else if (kind == "ded" || kind == "credit") {
        double single = 0, jointAmt = 0;
        std::string basis = "return";
        if (rule.size() >= 4) {
          single = rule[1].is_number() ? rule[1].get<double>() : 0;
          jointAmt = rule[2].is_number() ? rule[2].get<double>() : 0;
          basis = rule[3].is_string() ? rule[3].get<std::string>() : "";
        }
        double limit = jointLimit ? jointAmt : single;
        double contribution = basis == "beneficiary" ? limit * children : limit;
        bool ded = kind == "ded";
        double ss = state529(st, contribution, ded, ded ? state(contribution, sr.rate) : contribution);
        std::string basisZh = basis == "beneficiary" ? "每个孩子"
                              : basis == "taxpayer"  ? "每位纳税人"
                              : basis == "return"    ? "每份税表"
                                                     : "";
        add(mk("529_" + st, "education",
               "可以考虑为孩子存 529 教育基金，存 " + usd(contribution) + " 估计可少缴州税约 " + usd(ss),
               "Consider a 529: " + usd(contribution) + " saves about " + usd(ss) + " in " + st + " tax",
               ded && sr.estimated, 0, ss,
               fmt::format("{} 州{}上限 {}（{}），一般要存本州计划；大多数州 12 月 31 日前存入", st,
                           ded ? "扣除" : "抵免", usd(limit), basisZh),
               fmt::format("{} {} limit {} per {}, usually the in-state plan; most states require contributions by "
                           "Dec 31",
                           st, kind, usd(limit), basis),
               yearEnd_, "", who));
      } else if (kind == "none" || kind.empty()) {
        if (!taxdata::NoIncomeTax(st))
          out_.notes.push_back(
              {st + " 州没有 529 州税优惠，但增长和教育用途的取款联邦免税；2026 起 K-12 学费每年最多可用 $20,000",
               st + " gives no 529 state deduction, but growth and qualified withdrawals are federal tax-free; from "
                    "2026 up to $20,000/yr for K-12 tuition"});
      }
    }
  }

  // Step 5: head of household instead of single.
  void HeadOfHousehold() {
    if (status_ != "single" || !res_.household || res_.household->dependents.empty()) return;
    taxdata::StdResult s = taxdata::Std(year_);
    auto stdOf = [&s](const char* k) {
      auto it = s.Std.find(k);
      return it == s.Std.end() ? 0.0 : it->second;
    };
    double extra = stdOf("hoh") - stdOf("single");
    double fs = fed(extra) + std::max(0.0, FedTax("single", year_, taxable_) - FedTax("hoh", year_, taxable_));
    double ss = 0;
    if (estimate_) {
      // The other status with its larger standard deduction, in the
      // estimate: the child credits and the state's own status rules too.
      TipChange c;
      c.status = "hoh";
      c.deduction = extra;
      const TipEffect e = estimate_(c);
      fs = e.federal;
      ss = e.state;
      if (fs <= 0 && ss <= 0) return;
    }
    add(mk("hoh", "status", "你有受抚养人，可能可以用「户主」身份，估计可少缴约 " + usd(fs + ss),
           "You may qualify as Head of Household: about " + usd(fs + ss) + " less tax", false, fs, ss,
           "未婚、付了一半以上家用、受抚养人和你同住半年以上：标准扣除更高、税率区间更宽",
           "Unmarried, paid over half the household costs, qualifying person lived with you over half the year",
           spring_, "profile", ""));
  }

  // Step 6: the dependent care credit (Form 2441) when nothing is booked.
  void DependentCare() {
    if (!res_.household || res_.household->children_under_13 == 0 || amount("dependent_care") != 0) return;
    Tip t = mk("dep_care", "family", "13 岁以下孩子的托儿、课后班、日营费用可以抵税",
               "Daycare, after-school and day camp for kids under 13 earn a credit", false, 0, 0,
               "Form 2441 托儿抵免；或用公司的 Dependent Care FSA 以税前钱支付。把收据记到「托儿费用」科目",
               "Form 2441 credit, or a dependent care FSA with pre-tax money. Book receipts to Childcare", spring_,
               "entry", "");
    t.priority = 300;  // a credit the estimate cannot size, yet often large
    add(std::move(t));
  }

  // Step 7: the Saver's Credit (Form 8880): 50 %, 20 % or 10 % by AGI of up
  // to $2,000 of each filer's contributions, only for a filer with
  // compensation (no more than it), 18 or older and not a full-time student.
  // What it is worth is what it changes in the estimate: the tax left after
  // the other credits (Form 8880 line 11) limits it, and the child tax
  // credit, worked after it (Schedule 8812 Credit Limit Worksheet A), may
  // give back in its refundable part what it takes.
  void Savers() {
    std::string key = status_ == "qss" ? "mfj" : status_;
    if (!lim_.Savers.contains(key)) key = "single";
    auto top = [&key](const std::map<std::string, double>& m) {
      auto it = m.find(key);
      return it == m.end() ? 0.0 : it->second;
    };
    const double limit = top(lim_.Savers);
    if (!(agi_ > 0 && agi_ <= limit)) return;
    const double rate = agi_ <= top(lim_.Savers50) ? 0.5 : agi_ <= top(lim_.Savers20) ? 0.2 : 0.1;
    std::vector<Filer> people = filers_;
    if (people.empty()) people.push_back({nullptr, "0", "你", "you", -1, false, 0});
    double base = 0;
    for (const auto& f : people) {
      if (f.m && (f.m->flags.student || (f.age >= 0 && f.age < 18))) continue;
      const std::optional<double> comp = compensationOf(f);
      base += comp ? std::min(2000.0, *comp) : 2000.0;
    }
    if (!(base > 0)) return;
    const double credit = rate * base;
    double up = std::min(credit, std::max(0.0, out_.federal_tax_estimate));
    double fs = up;
    if (estimate_) {
      TipChange c;
      c.savers = credit;
      const TipEffect e = estimate_(c);
      fs = e.federal;
      up = std::min(e.savers, fs);
      if (!(fs > 0)) {
        out_.notes.push_back(
            {"AGI 符合「退休储蓄抵免」，但在「收入和退税预估」里它今年省不了税：其他抵免已经把它能抵的税抵完",
             "Your AGI qualifies for the Saver's Credit, but in your Refund estimate it saves nothing this year: "
             "other credits already cancel the tax it could reduce"});
        return;
      }
    }
    if (!(up > 0)) return;
    const std::string savZh = limCarried() ? fmt::format("（{} 年的数字，{} 年的还没内置）", limFrom_, year_) : "";
    const std::string savEn = limCarried() ? fmt::format(" ({} figure; {}'s not built in yet)", limFrom_, year_) : "";
    const int pct = static_cast<int>(std::lround(rate * 100));
    add(mk("savers", "retirement", "收入符合「退休储蓄抵免」：存 IRA / 401(k) 最多还能再抵税 " + usd(up),
           "You qualify for the Saver's Credit: up to " + usd(up), false, fs, 0,
           "AGI 不超过 " + usd(limit) + savZh + fmt::format("，这个 AGI 按 {}%", pct) +
               "，每人最多 $2,000 供款（不超过工作收入）直接抵税（Form 8880）",
           "AGI up to " + usd(limit) + savEn + fmt::format(": {}% at your AGI", pct) +
               " of up to $2,000 per person (no more than the pay earned), Form 8880",
           spring_, "household", ""));
  }

  // Step 8: two years of gifts in one to clear the standard deduction. The
  // saving turns negative when the non-itemizer deduction is worth more.
  void Bunching() {
    double giving = amount("charity_cash") + amount("charity_noncash");
    double gap = res_.standard_deduction - res_.itemized_total;
    if (res_.use_itemized || !(giving > 0) || !(gap > 0) || !(gap < 2 * giving + 1)) return;
    double extra = std::max(0.0, 2 * giving - gap) - res_.nonitemizer_charity;
    double fs = fed(extra);
    if (estimate_) {
      TipChange c;
      c.deduction = extra;
      fs = estimate_(c).federal;
    }
    add(mk("bunching", "charity", "慈善「集中捐」：两年的捐款放在同一年，估计可多省约 " + usd(fs),
           "Bunch two years of giving into one: about " + usd(fs) + " more saved", false, fs, 0,
           "今年逐项扣除比标准扣除少 " + usd(gap) +
               "。可以用捐赠者建议基金（DAF）一次存入、以后慢慢捐；捐增值股票还能免资本利得税",
           "Itemized is " + usd(gap) +
               " short. A donor-advised fund lets you give now and grant later; donating appreciated stock avoids "
               "capital gains",
           yearEnd_, "", ""));
  }

  // Step 9: cash gifts deductible without itemizing, from 2026.
  void NonItemizerCharity() {
    if (res_.use_itemized || year_ < 2026) return;
    double cap = status_ == "mfj" ? 2000 : 1000;
    double room = cap - amount("charity_cash");
    if (!(room > 0)) return;
    double fs = fed(room);
    if (estimate_) {
      TipChange c;
      c.deduction = room;
      fs = estimate_(c).federal;
    }
    add(mk("nonitem_charity", "charity",
           "不逐项扣除也能扣现金捐款，还剩 " + usd(room) + " 额度，估计可少缴约 " + usd(fs),
           "Non-itemizers can deduct cash gifts: " + usd(room) + " of room, about " + usd(fs) + " less tax", false, fs,
           0, "2026 起用标准扣除的人，现金捐给公共慈善机构可另扣最多 " + usd(cap) + "（捐给 DAF 不算）",
           "From 2026 standard-deduction filers can deduct up to " + usd(cap) +
               " of cash gifts to public charities (not DAFs)",
           yearEnd_, "entry", ""));
  }

  // Step 10: unreimbursed employee expenses, federally for the special
  // groups (Form 2106), and on the returns of states that still allow them.
  void EmployeeExpenses() {
    double total = res_.employee_expenses_total;
    if (!(total > 0)) return;
    if (res_.employee_expenses_special && !res_.employee_expenses_special->empty()) {
      double fs = fed(total);
      if (estimate_) {
        TipChange c;
        c.adjustment = total;
        fs = estimate_(c).federal;
      }
      add(mk("emp_fed", "work", "工作自付费用 " + usd(total) + " 可以在联邦扣（Form 2106），估计可少缴约 " + usd(fs),
             "Your " + usd(total) + " of work expenses are federally deductible (Form 2106): about " + usd(fs), false,
             fs, 0, "特殊职业（后备军人 / 表演艺术者 / 按件收费官员 / 残障）走 Form 2106 → Schedule 1",
             "Qualifying occupations use Form 2106 → Schedule 1", spring_, "", ""));
    }
    std::vector<std::string> done;
    for (const auto& f : filers_) {
      const std::string& st = f.m->state;
      if (st.empty() || std::ranges::find(done, st) != done.end()) continue;
      done.push_back(st);
      taxdata::UEEResult rule = taxdata::UEEState(st);
      if (!rule.Found) {
        out_.notes.push_back(
            {st + " 州不允许扣雇员自付工作费用。可以问公司能否通过报销计划（accountable plan）报销——报销的钱不用交税",
             st + " does not allow unreimbursed employee expenses. Ask your employer to reimburse them under an "
                  "accountable plan — reimbursements are tax-free"});
        continue;
      }
      detail::StateRateOf sr = detail::stateRate(f.m, year_);
      double floor = rule.Floor2 ? roundDollars(0.02 * std::max(agi_, 0.0)) : 0;
      double deductible = std::max(0.0, total - floor);
      double ss = state(deductible, sr.rate);
      std::string zh, en;
      if (deductible != 0) {
        zh = "工作服、清洗等自付工作费用 " + usd(total) + "，" + st + " 州税可扣 " + usd(deductible) +
             "，估计可少缴约 " + usd(ss);
        en = "Work expenses of " + usd(total) + ": " + usd(deductible) + " deductible in " + st + ", about " + usd(ss) +
             " less tax";
      } else {
        zh = "自付工作费用 " + usd(total) + "：" + st + " 州税要超过 AGI 2%（" + usd(floor) + "）才能扣，还差 " +
             usd(floor - total);
        en = "Work expenses of " + usd(total) + ": " + st + " only allows the part above 2% of AGI (" + usd(floor) +
             ") — " + usd(floor - total) + " to go";
      }
      add(mk("emp_" + st, "work", std::move(zh), std::move(en), sr.estimated, 0, ss,
             rule.ZH + "。保留收据和公司不报销的证明", rule.EN + ". Keep receipts and proof they were not reimbursed",
             spring_, "", ""));
    }
  }

  // Step 11: the educator expense deduction (Schedule 1 line 11).
  void Educator() {
    if (amount("educator") != 0) return;
    for (const auto& f : filers_) {
      if (!f.m->flags.educator) continue;
      double fs = fed(300);
      if (estimate_) {
        TipChange c;
        c.adjustment = 300;
        fs = estimate_(c).federal;
      }
      add(mk("educator_" + f.id, "work", f.zh + " 是 K-12 教师：自费教材用品可以扣（每人最多 $300）",
             f.en + " is a K-12 educator: classroom supplies are deductible (up to $300)", false, fs, 0,
             "Schedule 1 第 11 行，不用逐项扣除也能扣", "Schedule 1 line 11 — no need to itemize", spring_, "entry",
             f.zh));
    }
  }

  void ClosingNotes() {
    if (res_.household && res_.household->children_under_17 > 0) {
      int n = res_.household->children_under_17;
      out_.notes.push_back({fmt::format("{} 个 17 岁以下孩子可以申请子女税收抵免（孩子要有 SSN）", n),
                            fmt::format("{} child(ren) under 17 qualify for the Child Tax Credit (SSN required)", n)});
    }
    if (res_.use_itemized && res_.difference < 2000)
      out_.notes.push_back({"逐项扣除只比标准扣除多一点：年底前预付房产税或提前捐款，可以让今年多扣一些",
                            "Itemizing barely beats the standard deduction: prepaying property tax or giving early "
                            "adds to this year"});
  }

  void add(Tip t) { out_.tips.push_back(std::move(t)); }

  // "2026 limit", or for a year the tables lack the year the limit belongs
  // to: "2026 limit (2027's not built in yet)".
  bool limCarried() const { return limFrom_ != 0 && limFrom_ != year_; }
  std::string limZh() const {
    return limCarried() ? fmt::format("{} 年上限（{} 年的还没内置）", limFrom_, year_) : fmt::format("{} 年上限", year_);
  }
  std::string limEn() const {
    return limCarried() ? fmt::format("{} limit ({}'s not built in yet)", limFrom_, year_) : fmt::format("{} limit", year_);
  }

  const Result& res_;
  const Estimate estimate_;  // the household's estimate with a change; empty without one
  std::vector<IRARoom> rooms_;
  const int year_;
  const std::string status_;
  const bool joint_;  // "mfj" or "qss"
  const double agi_;
  const double taxable_;
  const taxdata::Limits lim_;
  const int limFrom_;          // the year whose limits lim_ holds
  const std::string spring_;   // the return's due date: April 15 of the next year, moved off a weekend or holiday
  const std::string yearEnd_;  // December 31 of the year
  std::vector<Filer> filers_;
  TipsResult out_;
};

}  // namespace

base::Result<TipsResult> Tips(const modules::Ctx& ctx, int year) {
  const Result res = TRY(HouseholdCompute(ctx, year));
  return Tipper(res, year, EstimateOf(ctx, year)).Run();
}

namespace detail {

base::Result<Json> TipsCalc(const modules::Ctx& c, const modules::Query& q) {
  return Json(TRY(Tips(c, modules::Year(q, c.now))));
}

}  // namespace detail
}  // namespace qv::tax
