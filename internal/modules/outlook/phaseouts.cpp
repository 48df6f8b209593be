// The income thresholds near the projected AGI: Roth IRA, traditional IRA
// deduction, child tax credit, Saver's Credit, earned income credit, the
// senior deduction, NIIT, the SALT cap and the ACA premium credit cliff.
#include <algorithm>
#include <cmath>
#include <string>

#include "internal/modules/outlook/outlook.h"

namespace qv::outlook {

using modules::Bi;

namespace {

const std::string kTipZH = "多存 401(k) / 403(b)、传统 IRA（可扣时）、HSA 都能降低 AGI；自雇的可以用 SEP / Solo 401(k)。";
const std::string kTipEN =
    "401(k) / 403(b), deductible traditional IRA and HSA contributions lower AGI; the self-employed can use a SEP or "
    "Solo 401(k).";
const std::string kNotice = "IRS Notice 2025-67";

// A pair of the status, or nothing when the table lacks it.
std::optional<taxdata::Range> pair_of(const std::map<std::string, taxdata::Range>& m, const std::string& status) {
  auto it = m.find(status);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::optional<double> entry(const std::vector<double>& v, size_t i) {
  if (i >= v.size()) return std::nullopt;
  return v[i];
}

class Rows {
 public:
  explicit Rows(double agi) : agi_(agi) {}

  // Adds the row when `always` or when AGI is close to it.
  void add(std::string key, Bi label, double start, double end, Bi tip, std::string source, bool always) {
    Phaseout r{std::move(key), std::move(label), start, end, std::round(start - agi_), "", std::move(tip),
               std::move(source)};
    if (agi_ < start) {
      r.status = "below";
    } else if (agi_ < end) {
      r.status = "partial";
    } else {
      r.status = "over";
    }
    bool close = (r.status == "below" && r.gap < 30000) || r.status == "partial" ||
                 (r.status == "over" && agi_ - end < 10000);
    if (always || close) out.push_back(std::move(r));
  }

  std::vector<Phaseout> out;

 private:
  double agi_;
};

}  // namespace

PhaseTables TablesFor(int year) {
  PhaseTables t;
  t.limits = taxdata::Lim(year).value;
  taxdata::StdResult std = taxdata::Std(year);
  t.salt_cap = std.SaltCap;
  t.salt_thr = std.SaltThr;
  t.ctc = taxdata::CTCFor(year);
  t.eitc = taxdata::EITCFor(year);
  // The year's premium tax credit reads the guidelines of the year before,
  // and while the 400 % limit is suspended there is no cliff to show.
  if (taxdata::PTCCapped(year)) t.fpl = [year](int n) { return taxdata::PTCGuideline(year, n); };
  return t;
}

std::vector<Phaseout> phaseouts(const modules::Ctx&, const Projection& p, const std::optional<tax::Derived>& household) {
  return phaseouts(p, household, TablesFor(p.year));
}

std::vector<Phaseout> phaseouts(const Projection& p, const std::optional<tax::Derived>& household,
                                const PhaseTables& t) {
  const std::string status = p.filing_status == "qss" ? "mfj" : p.filing_status;
  const bool mfj = status == "mfj";
  Rows rows(p.agi);

  if (auto r = pair_of(t.limits.RothPO, status); r && (*r)[0] > 0) {
    rows.add("roth", Bi{"Roth IRA 全额存入", "Full Roth IRA contribution"}, (*r)[0], (*r)[1],
             Bi{"超过上限后不能直接存 Roth IRA；合法的替代是「后门 Roth」（先存不可扣的传统 IRA 再转换），要注意按比例规则。" +
                    kTipZH,
                "Above the range you can't contribute directly; the legal alternative is a backdoor Roth (watch the "
                "pro-rata rule). " +
                    kTipEN},
             kNotice, false);
  }

  bool workplace = household && household->me && household->me->flags.workplace_plan;
  if (auto r = pair_of(t.limits.IRAPO, status); workplace && r && (*r)[0] > 0) {
    rows.add("ira_ded", Bi{"传统 IRA 可以抵税（有公司退休计划时）", "Traditional IRA deduction (covered by a workplace plan)"},
             (*r)[0], (*r)[1],
             Bi{"超过后传统 IRA 仍可以存但不能抵税。" + kTipZH, "Above it you can still contribute but not deduct. " + kTipEN},
             kNotice, false);
  }

  int u17 = 0;
  for (const auto& k : p.kids)
    if (k.age < 17) ++u17;
  // The credit's own count, so the row and the estimate speak of the same children.
  const int qualifying = std::min(p.eitc_children, 3);

  double T = mfj ? t.ctc.POMFJ : t.ctc.POSingle;
  if (!p.kids.empty() && T > 0) {
    rows.add("ctc", Bi{"子女税收抵免全额", "Full Child Tax Credit"}, T,
             T + std::ceil(u17 * t.ctc.PerChild / 50) * 1000,
             Bi{"超过门槛后每多 $1,000 少 $50。" + kTipZH, "Reduced $50 per $1,000 above the threshold. " + kTipEN},
             t.ctc.Source, false);
  }

  if (auto it = t.limits.Savers.find(status); it != t.limits.Savers.end() && it->second > 0) {
    double L = it->second;
    // Form 8880 line 10: the rate falls from 50 % above the first band's top.
    auto half = t.limits.Savers50.find(status);
    double start = half != t.limits.Savers50.end() && half->second > 0 ? half->second : 0.5 * L;
    rows.add("savers", Bi{"退休储蓄抵免（Saver's Credit）", "Saver's Credit"}, start, L,
             Bi{"收入在这个范围内，存退休账户还能拿 10%–50% 的抵免。",
                "In this range, retirement contributions also earn a 10–50% credit."},
             kNotice, false);
  }

  // The figure is the estimate's own (the EIC Table at this income, counted
  // in its refund), not the table's most for the column: one EITC on the
  // page.
  if (p.eitc_possible > 0) {
    auto E = entry(mfj ? t.eitc.EndMFJ : t.eitc.EndSingle, static_cast<size_t>(qualifying));
    const double start = taxdata::EITCStart(t.eitc, qualifying, mfj);
    if (E && start > 0) {
      rows.add("eitc", Bi{"劳动所得抵免（EITC）", "Earned Income Tax Credit"}, start, *E,
               Bi{"EITC 约 " + usd(p.eitc_possible) + "，已经算进退税预估（1040 第 27 行）；报税时记得申请（州里通常也有）。",
                  "The EITC of about " + usd(p.eitc_possible) +
                      " is counted in the refund estimate (1040 line 27): claim it when you file (most of our states "
                      "add their own)."},
               t.eitc.Source, true);
    }
  }

  bool senior = household && (household->taxpayer_65 || household->spouse_65);
  if (senior && p.year >= 2025 && p.year <= 2028) {
    rows.add("senior", Bi{"65 岁以上额外扣除 $6,000（2025–2028）", "Extra $6,000 deduction for 65+ (2025–2028)"},
             mfj ? 150000 : 75000, mfj ? 250000 : 175000,
             Bi{"超过门槛后按 6% 递减。" + kTipZH, "Phases out at 6% above the threshold. " + kTipEN}, "OBBBA §70103",
             false);
  }

  double niit = mfj ? 250000 : status == "mfs" ? 125000 : 200000;
  rows.add("niit", Bi{"投资收入 3.8% 附加税、工资 0.9% 附加 Medicare 税", "3.8% net investment income tax / 0.9% additional Medicare tax"},
           niit, niit,
           Bi{"超过后投资收入要多交 3.8%（门槛不随通胀调整）。",
              "Above it, investment income pays an extra 3.8% (threshold not indexed)."},
           "IRC §1411, §3101(b)(2)", false);

  if (t.salt_thr > 0 && status == "mfs") {
    // IRC §164(b)(7): a married person filing separately has half the cap,
    // the threshold and the floor.
    rows.add("salt", Bi{"SALT 州税和房产税扣除上限 $2 万（夫妻分报）", "SALT deduction cap of $20,000 (married filing separately)"},
             t.salt_thr / 2, (t.salt_cap / 2 - 5000) / 0.3 + t.salt_thr / 2,
             Bi{"超过后 SALT 上限按 30% 递减，最低 $5,000。只有逐项扣除时才有影响。",
                "Above it the cap shrinks by 30% down to $5,000. Only matters if you itemize."},
             "OBBBA §70120", false);
  } else if (t.salt_thr > 0) {
    rows.add("salt", Bi{"SALT 州税和房产税扣除上限 $4 万", "SALT deduction cap of $40,000"}, t.salt_thr,
             (t.salt_cap - 10000) / 0.3 + t.salt_thr,
             Bi{"超过后 SALT 上限按 30% 递减，最低 $1 万。只有逐项扣除时才有影响。",
                "Above it the cap shrinks by 30% down to $10,000. Only matters if you itemize."},
             "OBBBA §70120", false);
  }

  double P = t.fpl ? 4 * t.fpl(p.household_size) : 0;
  if (P > 0 && 0.8 * P < p.agi && p.agi < 1.15 * P) {
    rows.add("aca", Bi{"ACA 健保保费补贴（400% 贫困线悬崖）", "ACA premium tax credit (400% FPL cliff)"}, P, P,
             Bi{"在州健保市场买保险的家庭：收入超过 400% 贫困线就完全没有补贴，差几千块可能多付上万保费。多存税前退休账户、HSA "
                "可以把收入降回来。",
                "If you buy Marketplace coverage, income above 400% FPL loses all premium help — a few thousand "
                "dollars can cost much more in premiums. Pre-tax retirement and HSA contributions can bring income "
                "back under."},
             "KFF; HealthCare.gov", true);
  }
  return std::move(rows.out);
}

}  // namespace qv::outlook
