// The estimated-tax safe harbor (Form 2210's required annual payment) and
// the W-4 withholding hint of a projection.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "internal/modules/outlook/outlook.h"

namespace qv::outlook {

using modules::Bi;

std::string DueDate(int y, int m, int d) { return modules::DueDate(y, m, d); }

void safeHarbor(Projection& p, const base::Time& now, const Plan& plan, const LastYearSource& last) {
  // 1. Nothing to do for a refund or a balance due of at most $1,000.
  if (-p.refund <= 1000) return;
  SafeHarbor sh;
  // 2. 90 % of this year's tax, which the refundable credits lower (Form
  // 2210 lines 1-4); they are not payments.
  double required =
      0.9 * std::max(0.0, p.total_tax - p.eitc_possible - p.refundable_credits - p.education_refundable);
  Bi basis{"今年估计税额的 90%", "90% of this year's estimated tax"};
  // 3. 100 % (110 % above the AGI limit) of last year's tax when lower
  // (lines 8 and 9): as typed from last year's return, else as this program
  // works that year out from its books, which the page then says.
  std::optional<double> lastTax, lastAGI;
  std::optional<LastYearTax> estimate;
  if (plan.last.total_tax) {
    lastTax = modules::Dollars(*plan.last.total_tax);
    if (plan.last.agi) lastAGI = modules::Dollars(*plan.last.agi);
  } else if (last && (estimate = last())) {
    lastTax = estimate->tax;
    lastAGI = estimate->agi;
  }
  if (lastTax) {
    double limit = p.filing_status == "mfs" ? 75000 : 150000;
    bool high = lastAGI && *lastAGI > limit;
    double mult = high ? 1.1 : 1.0;
    if (required > mult * *lastTax) {
      required = mult * *lastTax;
      std::string pct = high ? "110" : "100";
      basis = Bi{"去年总税额的 " + pct + "%", pct + "% of last year's total tax"};
      if (estimate) {
        basis = Bi{"去年总税额（按账本估算）的 " + pct + "%", pct + "% of last year's total tax as these books estimate it"};
        const std::string y = std::to_string(estimate->year);
        sh.note = Bi{"去年的总税额是本程序按 " + y + " 年的账估算的：" + usd(estimate->tax) + "（AGI " + usd(estimate->agi) +
                         "）。在本页填上 " + y + " 年报税表的数字，就按报税表计算。",
                     "Last year's tax is this program's estimate of " + y + " from these books: " +
                         usd(estimate->tax) + " (AGI " + usd(estimate->agi) + "). Type the figures of your " + y +
                         " return on this page to use them instead."};
      }
    }
  }
  // 4. What is covered so far.
  double covered = p.withheld + p.estimated_paid;
  sh.required = std::round(required);
  sh.paid = std::round(covered);
  sh.short_ = std::max(0.0, std::round(required - covered));
  sh.basis = basis;
  // 5. Form 2210's required instalments: a quarter of what withholding
  // leaves each, withholding counting as paid evenly on the four dates and
  // the estimated payments covering the oldest instalment first. Each date
  // moves past a weekend or legal holiday (IRC 7503).
  const std::string today = now.local().date();
  const std::string dates[] = {DueDate(p.year, 4, 15), DueDate(p.year, 6, 15), DueDate(p.year, 9, 15),
                               DueDate(p.year + 1, 1, 15)};
  const double need = std::round(std::max(0.0, required - p.withheld));
  const double est = std::round(std::max(0.0, p.estimated_paid));
  std::vector<DueAmt> open;
  bool remains = false;  // a date on or after today (today's date still counts)
  double before = 0;
  for (int i = 0; i < 4; ++i) {
    const double upto = std::round(need * (i + 1) / 4);
    const double unpaid = std::min(upto - before, std::max(0.0, upto - est));
    before = upto;
    const bool past = dates[i] < today;
    if (!past) remains = true;
    if (unpaid <= 0) continue;
    if (past) sh.overdue += unpaid;
    open.push_back(DueAmt{dates[i], unpaid, past});
  }
  // 6. The unpaid instalments while a date remains, the missed ones first;
  // once the last date has passed the rest goes with the return.
  if (remains) sh.due = std::move(open);
  p.safe_harbor = std::move(sh);
}

void w4Hint(Projection& p, const base::Time& now) {
  base::Time local = now.local();
  int months = 12;
  if (p.year == local.year()) months = 12 - local.month();
  if (p.withheld == 0) return;
  // A finished year's balance is settled on its return: withholding changed
  // now lands in the current year.
  if (p.year < local.year()) {
    const std::string amt = usd(std::round(std::fabs(p.refund)));
    const std::string y = std::to_string(p.year), cur = std::to_string(local.year());
    if (p.refund < -500) {
      p.w4 = Bi{y + " 年已经结束，报税时估计要补约 " + amt + "，改 W-4 已经帮不上这一年；W-4 建议请看 " + cur + " 年的预估。",
                y + " has ended: its return will show about " + amt +
                    " to pay, which a W-4 change can no longer help. For the W-4 hint see " + cur + "'s estimate."};
    } else if (p.refund > 2000) {
      p.w4 = Bi{y + " 年已经结束，报税时估计可退约 " + amt + "；W-4 建议请看 " + cur + " 年的预估。",
                y + " has ended: its return will show a refund of about " + amt + ". For the W-4 hint see " + cur +
                    "'s estimate."};
    }
    return;
  }
  double divisor = months;
  std::string zh_suffix, en_suffix;
  if (months <= 1) {
    divisor = 12;
    zh_suffix = "（今年来不及调整，明年参考）";
    en_suffix = " (too late for this year — use for next year)";
  } else {
    zh_suffix = "（剩下 " + std::to_string(months) + " 个月）";
    en_suffix = " (" + std::to_string(months) + " months left)";
  }
  std::string per = usd(std::round(std::fabs(p.refund) / divisor));
  if (p.refund > 2000) {
    // Only withholding can come back sooner, and no more of it than there is:
    // the refund less what was withheld is credits paid with the return.
    // Per month at most a month's withholding.
    const double over = std::min(p.refund, p.withheld);
    per = usd(std::round(std::min(over / divisor, p.withheld / 12)));
  }
  if (p.refund < -500) {
    p.w4 = Bi{"估计要补税：可以在 W-4 第 4(c) 栏让雇主每月多扣约 " + per + zh_suffix + "，用 IRS 预扣计算器确认。",
              "You may owe: on W-4 line 4(c) have about " + per + " more withheld per month" + en_suffix +
                  ". Confirm with the IRS Tax Withholding Estimator."};
  } else if (p.refund > 2000) {
    // The refundable credits in the refund come with the return whatever
    // the W-4 says: named, so the hint is not read as paying them sooner.
    std::string zh_credits, en_credits;
    std::vector<std::pair<std::string, std::string>> credits;
    if (p.eitc_possible > 0)
      credits.push_back({"劳动所得抵免（EITC）" + usd(p.eitc_possible), usd(p.eitc_possible) + " of earned income credit"});
    if (p.refundable_credits > 0)
      credits.push_back({"可退还的子女税收抵免 " + usd(p.refundable_credits),
                         usd(p.refundable_credits) + " of refundable child tax credit"});
    if (p.education_refundable > 0)
      credits.push_back({"可退还的美国机会教育抵免 " + usd(p.education_refundable),
                         usd(p.education_refundable) + " of refundable American Opportunity credit"});
    for (size_t i = 0; i < credits.size(); ++i) {
      zh_credits += (i ? "和" : "") + credits[i].first;
      en_credits += (i ? " and " : "") + credits[i].second;
    }
    if (!credits.empty()) {
      zh_credits = "退税里有" + zh_credits + "，报税时才发，改 W-4 不会提前拿到；";
      en_credits = " The refund holds " + en_credits + ", paid with the return: no W-4 change pays it sooner.";
    }
    const bool all = p.withheld <= p.refund;
    p.w4 = Bi{"退税较多，等于把钱无息借给政府：可以考虑调整 W-4，每月少扣约 " + per + zh_suffix +
                  (all ? "，也就是预扣的全部" : "") + "，" + zh_credits + "用 IRS 预扣计算器确认。",
              "A large refund is an interest-free loan to the government: consider adjusting your W-4 to withhold "
              "about " +
                  per + " less per month" + en_suffix + (all ? ": that is all that is withheld" : "") + "." + en_credits +
                  " Confirm with the IRS Tax Withholding Estimator."};
  }
}

}  // namespace qv::outlook
