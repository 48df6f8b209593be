// Mainland China: the annual reconciliation of individual income tax on
// comprehensive income (wages, labour services, author's remuneration,
// royalties), with the year-end one-off bonus taxed apart or merged,
// whichever the user chose or whichever costs less.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "internal/modules/intl/calc.h"
#include "internal/modules/intl/intl.h"

namespace qv::intl {
namespace {

using base::Json;
using detail::Round;
using modules::Bi;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Comprehensive income, yearly (the IIT law's table 1).
constexpr std::array<CNBand, 7> kAnnual = {{{36000, 3, 0},
                                            {144000, 10, 2520},
                                            {300000, 20, 16920},
                                            {420000, 25, 31920},
                                            {660000, 30, 52920},
                                            {960000, 35, 85920},
                                            {kInf, 45, 181920}}};
// The monthly table the separate year-end bonus is taxed by (bonus / 12 picks the band).
constexpr std::array<CNBand, 7> kMonthly = {{{3000, 3, 0},
                                             {12000, 10, 210},
                                             {25000, 20, 1410},
                                             {35000, 25, 2660},
                                             {55000, 30, 4410},
                                             {80000, 35, 7160},
                                             {kInf, 45, 15160}}};

constexpr std::string_view kSource =
    "国发〔2023〕13 号；财政部 税务总局公告 2023 年第 12 号、第 30 号；2026 年第 10 号";
constexpr std::string_view kSourceLater = "（2028 年起的优惠政策尚未公告，按到期不延续估算）";

const Bi kNote{
    "在个人所得税 App「综合所得年度汇算」里核对收入（App 会预填扣缴数据）、专项附加扣除和其他扣除；"
    "年终奖可以在 App 里切换计税方式。退税 / 补税以 App 计算为准。本页是试算，不是正式申报。",
    "In the IIT app's annual reconciliation, check the pre-filled income, special additional deductions and other "
    "deductions; the bonus method can be switched there. The app's result is authoritative — this page is an "
    "estimate, not a filing."};

// One run of the annual computation for some extra income.
struct Annual {
  double taxable = 0;
  double donation = 0;
  double tax = 0;
  int rate = 3;
};

}  // namespace

const CNBand& CNAnnualBand(double amount) { return detail::BandOf(kAnnual, amount); }
const CNBand& CNMonthlyBand(double amount) { return detail::BandOf(kMonthly, amount); }

CNRules CNFor(int year) {
  CNRules r;
  r.source = kSource;
  if (year < 2023) {
    r.child_monthly = 1000;
    r.elder_monthly = 2000;
    r.elder_share_cap = 1000;
    // The infant-care deduction began in 2022 at 1,000 a month and was
    // raised to 2,000 with the others in 2023.
    r.infant_monthly = year == 2022 ? 1000 : 0;
  }
  r.bonus_separate = year <= 2027;
  r.small_profit = year <= 2027;
  r.half_relief = year >= 2023 && year <= 2027;
  if (year > 2027) {
    r.small_scale_rate = 3;
    r.source += kSourceLater;
  }
  return r;
}

// Annual reconciliation of comprehensive income (综合所得年度汇算), with the
// steps numbered as the estimate takes them.
base::Result<Json> CNIIT(const ledger::Book& book, int year) {
  // 1. The profile (missing or unreadable: all zero) and the year's rules.
  CNProfile prof;
  if (!book.Rec("cnprofile", "main", prof)) prof = CNProfile{};
  const CNRules R = CNFor(year);
  // 2. The year's totals.
  auto t = TRY(detail::Totals::Of(book, year));
  auto A = [&t](std::string_view code) { return t.A(code); };
  // 3. Months claimed and the taxpayer's shares.
  double m = prof.months == 0 ? 12 : prof.months;
  auto s = [](int pct) { return pct == 0 ? 1.0 : pct / 100.0; };

  // 4. Income: labour services and royalties at 80 %, author's remuneration at 80 % × 70 %.
  double W = A("CN:wage");
  double L = Round(A("CN:labor") * 0.8);
  double Au = Round(A("CN:author") * 0.8 * 0.7);
  double Ro = Round(A("CN:royalty") * 0.8);
  double B = A("CN:bonus");

  // 5. Deductions.
  double basic = R.basic_deduction;
  double si = A("CN:si");
  double child = prof.children * R.child_monthly * m * s(prof.child_pct);
  double infant = prof.infants * R.infant_monthly * m * s(prof.infant_pct);
  double elder = prof.only_child ? R.elder_monthly * m : std::min(prof.elder_share, R.elder_share_cap) * m;
  double loan = 0, rent = 0;
  if (prof.loan) {
    loan = R.home_loan_monthly * m * s(prof.loan_pct);
  } else if (prof.rent_tier >= 1 && prof.rent_tier <= 3) {
    rent = R.rent_monthly[static_cast<size_t>(prof.rent_tier - 1)] * m;
  }
  double edu = (prof.cont_edu ? R.cont_edu_monthly * m : 0) + (prof.cert ? R.cert_amount : 0);
  double med = std::min(std::max(0.0, A("CN:med") - R.med_floor), R.med_cap);
  double pension = std::min(A("CN:pension"), R.pension_cap);
  double hins = std::min(A("CN:hins"), R.health_ins_cap);

  // 6. The base before the bonus.
  double base = Ro + L + W + Au - basic - si - (child + infant + elder + loan + rent + edu + med) - pension - hins;

  // 7. The annual computation for extra income x; donations capped at 30 %.
  auto annual = [&](double x) {
    Annual out;
    double t0 = std::max(0.0, base + x);
    out.donation = std::min(A("CN:don"), 0.3 * t0);
    out.taxable = std::max(0.0, t0 - out.donation);
    if (out.taxable > 0) {
      const CNBand& band = CNAnnualBand(out.taxable);
      out.rate = band.rate;
      out.tax = band.rate * out.taxable / 100 - band.quick;
    }
    return out;
  };

  // 8. The bonus taxed separately by the monthly table.
  Annual S = annual(0);
  double bonus_tax = 0;
  int bonus_rate = 0;
  if (B > 0) {
    const CNBand& band = CNMonthlyBand(B / 12);
    bonus_rate = band.rate;
    bonus_tax = std::max(0.0, band.rate * B / 100 - band.quick);
  }
  double P = S.tax + bonus_tax;
  // 9. The bonus merged into comprehensive income.
  Annual M = annual(B);
  double O = M.tax;
  // 10. The method: an explicit choice holds while separate taxing is allowed.
  bool merged = B > 0 && (prof.bonus == "merge" || !R.bonus_separate || (prof.bonus.empty() && O < P));
  const Annual& chosen = merged ? M : S;
  double tax = merged ? O : P;
  std::string method = merged ? "merge" : (B == 0 ? "none" : "separate");
  // 11. Due, negative for a refund.
  double due = tax - A("CN:wh");
  // Who owes no more than 400, or whose comprehensive income (the income
  // lines as reconciled, the bonus when merged) is at most 120,000, need not
  // file the reconciliation of a year 2024 to 2027 (MOF / SAT announcement
  // 2023 No. 32), unless a payer failed to withhold.
  const double comprehensive = W + L + Au + Ro + (merged ? B : 0);
  std::optional<Bi> no_filing;
  if (year >= 2024 && year <= 2027 && Round(due) > 0 && (Round(due) <= 400 || comprehensive <= 120000)) {
    const bool small = Round(due) <= 400;
    no_filing = Bi{fmt::format("需要补税，但{}：按财政部 税务总局公告 2023 年第 32 号，{} 年度可以免于办理综合所得年度汇算"
                               "（扣缴义务人没有依法预扣预缴的除外）",
                               small ? "补税金额不超过 400 元" : "综合所得年收入不超过 12 万元", year),
                   fmt::format("Tax is due, but {}: under MOF and SAT Announcement 2023 No. 32 the {} annual "
                               "reconciliation need not be filed (unless a payer failed to withhold as required)",
                               small ? "it is 400 or less" : "comprehensive income is 120,000 or less", year)};
  }

  // 12. Warnings.
  Json warnings = Json::array();
  if (prof.loan && prof.rent_tier > 0)
    warnings.push_back(Bi{"住房贷款利息和住房租金不能同时扣除，这里只算了住房贷款利息",
                          "Home-loan interest and rent can't both be claimed; only the loan interest is counted"});
  if (A("CN:med") > 0 && A("CN:med") <= R.med_floor)
    warnings.push_back(Bi{"医疗自付不到 1.5 万元，大病医疗扣除为 0",
                          "Out-of-pocket medical costs are under 15,000, so no serious-illness deduction"});
  if (detail::ForeignCurrency(book, "CNY"))
    warnings.push_back(Bi{"这个账本的货币不是人民币，试算按账本金额当作人民币计算",
                          "These books are not in CNY; amounts are treated as CNY"});
  if (year > 2027)
    warnings.push_back(Bi{"年终奖单独计税、个体户减半等优惠目前执行到 2027 年底，之后的政策以届时公告为准",
                          "Several reliefs currently run to the end of 2027; later years depend on future "
                          "announcements"});
  if (A("CN:div") + A("CN:rent") + A("CN:gain") + A("CN:other") > 0)
    warnings.push_back(
        Bi{"利息股息红利、财产租赁、财产转让、偶然所得是分类所得，单独计税，不参加年度汇算（一般由支付方代扣）",
           "Interest/dividends, rent, property gains and incidental income are taxed separately "
           "(usually withheld) and are not part of the annual reconciliation"});

  // 13. The result.
  const std::vector<Line> income = {
      {"wage", {"工资薪金", "Wages & salary"}, W, {}},
      {"labor", {"劳务报酬（收入 × 80%）", "Labor services (receipts × 80%)"}, L, {}},
      {"author", {"稿酬（收入 × 80% × 70%）", "Author's remuneration (× 80% × 70%)"}, Au, {}},
      {"royalty", {"特许权使用费（收入 × 80%）", "Royalties (× 80%)"}, Ro, {}},
      {"bonus", {"全年一次性奖金", "Annual one-off bonus"}, B, {}},
  };
  const std::vector<Line> deductions = {
      {"basic", {"减除费用（每年 6 万元）", "Basic deduction (60,000 a year)"}, basic, {}},
      {"si", {"专项扣除：三险一金（个人缴纳）", "Special deduction: social insurance & housing fund"}, si, {}},
      {"child", {"子女教育", "Children's education"}, child, {}},
      {"infant", {"3 岁以下婴幼儿照护", "Care of children under 3"}, infant, {}},
      {"elder", {"赡养老人", "Supporting elderly parents"}, elder, {}},
      {"loan", {"住房贷款利息", "Home-loan interest"}, loan, {}},
      {"rent", {"住房租金", "Housing rent"}, rent, {}},
      {"edu", {"继续教育", "Continuing education"}, edu, {}},
      {"med",
       {"大病医疗（自付超过 1.5 万元的部分，最多 8 万元）", "Serious illness (out-of-pocket above 15,000, max 80,000)"},
       med,
       {}},
      {"pension", {"个人养老金（每年最多 1.2 万元）", "Private pension (max 12,000)"}, pension, {}},
      {"hins", {"税优健康险（每年最多 2400 元）", "Tax-qualified health insurance (max 2,400)"}, hins, {}},
      {"don",
       {"公益慈善捐赠（一般不超过应纳税所得额 30%）", "Donations (generally ≤ 30% of taxable income)"},
       Round(chosen.donation),
       {}},
  };
  const std::vector<Line> other = {
      {"div", {"利息、股息、红利（20%）", "Interest & dividends (20%)"}, A("CN:div"), {}},
      {"rent", {"财产租赁", "Property rental"}, A("CN:rent"), {}},
      {"gain", {"财产转让", "Property transfers"}, A("CN:gain"), {}},
      {"other", {"其他（偶然所得等）", "Other (incidental income, etc.)"}, A("CN:other"), {}},
  };
  Json out{{"year", year},
           {"profile", prof},
           {"income", income},
           {"deductions", deductions},
           {"taxable", Round(chosen.taxable)},
           {"rate", chosen.rate},
           {"tax", Round(tax)},
           {"bonus_method", method},
           {"tax_separate", Round(P)},
           {"tax_merged", Round(O)},
           {"bonus_tax", Round(bonus_tax)},
           {"bonus_rate", bonus_rate},
           {"withheld", Round(A("CN:wh"))},
           {"due", Round(due)},
           {"warnings", warnings},
           {"source", R.source},
           {"other_income", other},
           {"note", kNote}};
  if (no_filing) out["no_filing"] = *no_filing;
  return out;
}

}  // namespace qv::intl
