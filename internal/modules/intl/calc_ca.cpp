// Canada: the T1 lines the chart's tax-line codes feed, with an estimate of
// federal tax after the main non-refundable credits (provincial tax and
// CPP / EI overpayment refunds are left to the user's tax software), and
// the T2125 statement of business activities.
#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "internal/modules/intl/calc.h"
#include "internal/modules/intl/intl.h"

namespace qv::intl {
namespace {

using base::Json;
using detail::Round;
using modules::Bi;

constexpr int kBaseYear = 2025;  // the fallback when no later table year fits

const Bi kCANote{
    "在报税软件里按 T1 行号核对：T4、T5、T3、T5008 等税单以 CRA My Account "
    "的资料为准。只估算联邦税（不含省税、CPP / EI 多缴退还等），不是正式申报。",
    "Check each T1 line in your tax software; T4 / T5 / T3 / T5008 slips in CRA My Account are authoritative. "
    "Federal estimate only (no provincial tax or CPP / EI overpayment refunds); not a filing."};

const Bi kT2125Note{
    "T2125 第 9369 行（净收入）转到 T1 第 13500 行。年收入超过 $30,000 要登记 GST/HST；"
    "车辆、居家办公按营业使用比例计算；资本资产按 CCA 类别折旧。",
    "T2125 line 9369 (net income) goes to T1 line 13500. Register for GST/HST above $30,000 in revenue; "
    "vehicle and home office use the business-use percentage; capital assets use CCA classes."};

constexpr std::string_view kT2125Prefix = "CA:T2125:";

// The names of the provinces and territories, for the sentence that says
// their tax is left out.
struct Province {
  std::string_view code, zh, en;
  bool territory;
};
constexpr std::array<Province, 13> kProvinceNames = {{
    {"AB", "阿尔伯塔省", "Alberta", false},
    {"BC", "不列颠哥伦比亚省", "British Columbia", false},
    {"MB", "马尼托巴省", "Manitoba", false},
    {"NB", "新不伦瑞克省", "New Brunswick", false},
    {"NL", "纽芬兰与拉布拉多省", "Newfoundland and Labrador", false},
    {"NS", "新斯科舍省", "Nova Scotia", false},
    {"NT", "西北地区", "Northwest Territories", true},
    {"NU", "努纳武特地区", "Nunavut", true},
    {"ON", "安大略省", "Ontario", false},
    {"PE", "爱德华王子岛省", "Prince Edward Island", false},
    {"QC", "魁北克省", "Quebec", false},
    {"SK", "萨斯喀彻温省", "Saskatchewan", false},
    {"YT", "育空地区", "Yukon", true},
}};
static_assert([] {
  for (size_t i = 0; i < kProvinces.size(); ++i)
    if (kProvinceNames[i].code != kProvinces[i]) return false;
  return true;
}());

// Only federal tax is estimated: without a province the user is asked to
// work it out by province; with one, the sentence names what is left out,
// so the federal figure is not taken for the whole tax.
Bi ProvincialTaxLeftOut(std::string_view code) {
  auto it = std::ranges::find(kProvinceNames, code, &Province::code);
  if (it == kProvinceNames.end())
    return Bi{"省税没有计算：请在报税软件（Wealthsimple Tax、TurboTax、UFile 等）里按省份计算",
              "Provincial tax isn't calculated here; your tax software computes it by province"};
  return Bi{fmt::format("{}的{}没有计算：这里只估算联邦税，请在报税软件（Wealthsimple Tax、TurboTax、UFile 等）里计算",
                        it->zh, it->territory ? "地区税" : "省税"),
            fmt::format("{} {} tax isn't included here: only federal tax is estimated; your tax software computes it",
                        it->en, it->territory ? "territorial" : "provincial")};
}

// CPP contribution rates on employment income (Canada Pension Plan s. 8 and
// 8.1; Schedule 8, Part 3): box 16 is the base 4.95 % and the first
// additional 1 % together; CPP2 is 4 % of the earnings between the YMPE and
// the YAMPE.
constexpr double kCPPBase = 4.95, kCPPBox16 = 5.95, kCPP2Rate = 0.04;
// The first additional contribution, 1 % of the contributory earnings.
constexpr double kCPPFirstAdditional = kCPPBox16 - kCPPBase;

// The self-employed pay both halves of CPP on their net business income
// (Schedule 8, Part 4). Employment earnings fill the basic exemption, the
// YMPE and the YAMPE first; self-employment takes what room is left.
struct SelfEmployedCPP {
  double base = 0;        // one half's base part: the credit of line 31000
  double additional = 0;  // one half's first additional part
  double cpp2 = 0;        // one half's CPP2
  // Line 22200: the employer's half, its CPP2 included.
  double employer() const { return base + additional + cpp2; }
  // The part of the own half deducted on line 22215.
  double enhanced() const { return additional + cpp2; }
};

SelfEmployedCPP SelfEmployed(double employment, double business, const CAParams& P) {
  SelfEmployedCPP out;
  const double emp = std::max(0.0, employment), se = std::max(0.0, business);
  if (se <= 0) return out;
  const double total = emp + se;
  const double contributory = std::max(0.0, std::min(total, P.ympe) - std::max(P.cpp_exempt, std::min(emp, P.ympe)));
  const double second = std::max(0.0, std::min(total, P.yampe) - std::max(P.ympe, std::min(emp, P.yampe)));
  out.base = Round(contributory * kCPPBase / 100);
  out.additional = Round(contributory * kCPPFirstAdditional / 100);
  out.cpp2 = Round(second * kCPP2Rate);
  return out;
}

}  // namespace

const std::map<int, CAParams>& CATable() {
  static const std::map<int, CAParams> table = {
      {2025,
       {.brackets = {57375, 114750, 177882, 253414},
        .rates = {14.5, 20.5, 26, 29, 33},
        .bpa_max = 16129,
        .bpa_min = 14538,
        .med_threshold = 2834,
        .employment_amt = 1471,
        .rrsp = 32490,
        .fhsa = 8000,
        .elig_gross = 0.38,
        .elig_dtc = 0.150198,
        .oth_gross = 0.15,
        .oth_dtc = 0.090301,
        .ympe = 71300,
        .yampe = 81200,
        .cpp_exempt = 3500,
        .source = "CRA indexation 2025; Bill C-4 (14.5% for 2025)"}},
      {2026,
       {.brackets = {58523, 117045, 181440, 258482},
        .rates = {14, 20.5, 26, 29, 33},
        .bpa_max = 16452,
        .bpa_min = 14829,
        .med_threshold = 2890,
        .employment_amt = 1501,
        .rrsp = 33810,
        .fhsa = 8000,
        .elig_gross = 0.38,
        .elig_dtc = 0.150198,
        .oth_gross = 0.15,
        .oth_dtc = 0.090301,
        .ympe = 74600,
        .yampe = 85000,
        .cpp_exempt = 3500,
        .source = "CRA indexation 2026 (2.0%); Department of Finance"}},
  };
  return table;
}

int CAParamsYear(int year) {
  const auto& t = CATable();
  if (t.contains(year)) return year;
  auto after = t.upper_bound(year);  // first table year after the asked one
  if (after != t.begin() && std::prev(after)->first > kBaseYear) return std::prev(after)->first;
  return kBaseYear;
}

// T1 General, federal part: total income (line 15000), net income (23600),
// taxable income (26000), bracket tax and the non-refundable credits of
// Schedule 1; numbered as the steps of the estimate.
base::Result<Json> CATax(const ledger::Book& book, int year) {
  // 1. The profile; a missing or unreadable one counts as empty.
  CAProfile prof;
  if (!book.Rec("caprofile", "main", prof)) prof = CAProfile{};
  // 2. The parameters.
  int py = CAParamsYear(year);
  const CAParams& P = CATable().at(py);
  // 3. The year's totals.
  auto t = TRY(detail::Totals::Of(book, year));
  auto A = [&t](std::string_view code) { return t.A(code); };

  // 4. Grossed-up dividends and taxable capital gains.
  double edg = A("CA:12000e") * (1 + P.elig_gross);
  double odg = A("CA:12000o") * (1 + P.oth_gross);
  double gains = 0.5 * A("CA:12700");
  // 5. Total income, line 15000.
  double total = A("CA:10100") + A("CA:11500") + A("CA:11900") + A("CA:12100") + edg + odg + A("CA:12600") + gains +
                 A("CA:13000") + A("CA:13500");
  // 6. Deductions; RRSP contributions are deducted in full whatever the limit.
  // The enhanced CPP contributions (the first additional part of box 16 and
  // CPP2, box 16A) are a deduction, line 22215; only the base part of box 16
  // earns the credit of line 30800. Without a box 16A amount CPP2 is what
  // the employment income owes.
  double fhsa = std::min(A("CA:20805"), P.fhsa);
  const double cpp = modules::Dollars(prof.cpp);
  const double cpp_base = detail::Round(cpp * kCPPBase / kCPPBox16);
  const double cpp2 = prof.cpp2 ? modules::Dollars(*prof.cpp2)
                                : detail::Round(kCPP2Rate * std::clamp(A("CA:10100") - P.ympe, 0.0, P.yampe - P.ympe));
  // Self-employment income owes both CPP halves: the employer's half is
  // deducted on line 22200, the own half splits as an employee's does.
  const SelfEmployedCPP se = SelfEmployed(A("CA:10100"), A("CA:13500"), P);
  const double enhanced = cpp - cpp_base + cpp2 + se.enhanced();
  double deductions = fhsa + A("CA:20800") + A("CA:21200") + A("CA:21400") + A("CA:21900") + se.employer() +
                      enhanced + A("CA:22900");
  // 7. Net income (line 23600), which is also taxable income (line 26000).
  double n = std::max(0.0, total - deductions);
  // 8. Tax on taxable income.
  double before = detail::BracketTax(n, P.brackets, P.rates);
  // 9. Lowest rate.
  double r = P.rates[0] / 100;
  // 10. Basic personal amount, phased down between the third and fourth thresholds.
  double bpa = P.bpa_max;
  if (n > P.brackets[2])
    bpa = P.bpa_max - (P.bpa_max - P.bpa_min) * std::min(1.0, (n - P.brackets[2]) / (P.brackets[3] - P.brackets[2]));
  // 11. Medical expenses above the threshold, line 33099.
  double med = std::max(0.0, A("CA:33099") - std::min(0.03 * n, P.med_threshold));
  // 12. Non-refundable credits at the lowest rate. The spouse amount (line
  // 30300) is the basic personal amount as phased down for the claimant's
  // income, less the spouse's net income, never below 0; without that income
  // the box claims it for a spouse who has none.
  double spouse = 0;
  if (prof.spouse_income)
    spouse = std::max(0.0, bpa - modules::Dollars(*prof.spouse_income));
  else if (prof.spouse_amount)
    spouse = bpa;
  double base = bpa + spouse +
                (A("CA:10100") > 0 ? std::min(P.employment_amt, A("CA:10100")) : 0) + cpp_base + se.base +
                modules::Dollars(prof.ei) + A("CA:32300") + med;
  double c1 = base * r;
  // 13. Donation credit: the first 200 at the lowest rate, the rest at 29 %,
  // or 33 % for the part matched by income above the fourth threshold.
  double d = A("CA:34900");
  double c2 = r * std::min(d, 200.0);
  if (d > 200) {
    double excess = d - 200;
    double top = std::max(0.0, std::min(excess, n - P.brackets[3]));
    c2 += 0.33 * top + 0.29 * (excess - top);
  }
  // 14. Dividend tax credit.
  double c3 = P.elig_dtc * edg + P.oth_dtc * odg;
  // 15. Federal tax.
  double federal = std::max(0.0, before - c1 - c2 - c3);
  double credits = c1 + c2 + c3;

  // 16. Warnings.
  Json warnings = Json::array();
  if (py != year)
    warnings.push_back(
        Bi{fmt::format("没有 {} 年的参数，暂用 {} 年", year, py), fmt::format("No {} parameters; using {}", year, py)});
  if (A("CA:20800") > P.rrsp)
    warnings.push_back(Bi{fmt::format("RRSP 供款超过当年上限 ${:.0f}；实际额度以 CRA 评估通知（NOA）为准", P.rrsp),
                          "RRSP contributions exceed the annual dollar limit; your real room is on your Notice of "
                          "Assessment"});
  warnings.push_back(ProvincialTaxLeftOut(prof.province));
  if (detail::ForeignCurrency(book, "CAD"))
    warnings.push_back(
        Bi{"这个账本的货币不是加币，按账本金额当作加币计算", "These books are not in CAD; amounts are treated as CAD"});

  // 17. The lines.
  const std::vector<Line> lines = {
      {"10100", {"工资（T4 Box 14）", "Employment income (T4 box 14)"}, A("CA:10100"), {}},
      {"11500", {"退休金 / CPP / OAS", "Pensions / CPP / OAS"}, A("CA:11500"), {}},
      {"11900", {"EI", "EI benefits"}, A("CA:11900"), {}},
      {"12000", {"应税股息（加成后）", "Taxable dividends (grossed up)"}, Round(edg + odg), {}},
      {"12100", {"利息", "Interest"}, A("CA:12100"), {}},
      {"12600", {"出租净收入（T776）", "Net rental income (T776)"}, A("CA:12600"), {}},
      {"12700", {"应税资本利得（50%）", "Taxable capital gains (50%)"}, Round(gains), {}},
      {"13000", {"其他收入", "Other income"}, A("CA:13000"), {}},
      {"13500", {"自雇净收入（T2125）", "Net business income (T2125)"}, A("CA:13500"), {}},
      {"15000", {"总收入", "Total income"}, Round(total), {}},
      {"20800", {"RRSP 扣除", "RRSP deduction"}, A("CA:20800"), {}},
      {"20805", {"FHSA 扣除", "FHSA deduction"}, fhsa, {}},
      {"21200", {"工会 / 专业会费", "Union & professional dues"}, A("CA:21200"), {}},
      {"21400", {"托儿费", "Child care"}, A("CA:21400"), {}},
      {"21900", {"搬家费", "Moving expenses"}, A("CA:21900"), {}},
      {"22200", {"自雇 CPP 供款扣除（雇主部分）", "CPP on self-employment: the employer's half"}, se.employer(), {}},
      {"22215", {"CPP 增强供款扣除（含 CPP2）", "CPP enhanced contributions (incl. CPP2)"}, Round(enhanced), {}},
      {"22900", {"雇员工作费用", "Employment expenses"}, A("CA:22900"), {}},
      {"23600", {"净收入", "Net income"}, Round(n), {}},
      {"26000", {"应税收入", "Taxable income"}, Round(n), {}},
      {"30000", {"基本个人免税额", "Basic personal amount"}, Round(bpa), {}},
      {"30300", {"配偶免税额", "Spouse or common-law partner amount"}, Round(spouse), {}},
      {"30800", {"CPP 基本供款", "Base CPP contributions"}, Round(cpp_base), {}},
      {"31000", {"自雇 CPP 基本供款", "Base CPP on self-employment"}, se.base, {}},
      {"33099", {"医疗费用（超过门槛部分）", "Medical expenses over the threshold"}, Round(med), {}},
      {"34900", {"捐款（Schedule 9）", "Donations (Schedule 9)"}, A("CA:34900"), {}},
      {"43700", {"已预扣所得税", "Income tax deducted"}, A("CA:43700"), {}},
  };

  return Json{{"year", year},
              {"params_year", py},
              {"profile", prof},
              {"lines", lines},
              {"federal_tax", Round(federal)},
              {"tax_before_credits", Round(before)},
              {"credits", Round(credits)},
              {"withheld", A("CA:43700")},
              {"warnings", warnings},
              {"rrsp_limit", P.rrsp},
              {"source", P.source},
              {"note", kCANote}};
}

// T2125, Statement of Business or Professional Activities: gross sales
// (line 8299), each expense line, and net income (line 9369).
base::Result<Json> T2125(const ledger::Book& book, int year) {
  // 1. The year's totals.
  auto t = TRY(detail::Totals::Of(book, year));
  // 2. Each line's label: the names of the accounts on it, in chart order.
  std::map<std::string, Bi, std::less<>> labels;
  for (const auto& a : book.accounts()) {
    if (!a.tax_line.starts_with(kT2125Prefix)) continue;
    auto [it, fresh] = labels.try_emplace(a.tax_line, Bi{a.zh, a.en});
    if (!fresh) {
      it->second.zh += " / " + a.zh;
      it->second.en += " / " + a.en;
    }
  }
  // 3-4. The lines in code order; meals and entertainment (8523) are half
  // deductible.
  Json lines = Json::array();
  double gross = 0, expenses = 0;
  for (const auto& [code, total] : t.all()) {
    if (!code.starts_with(kT2125Prefix)) continue;
    std::string key = code.substr(kT2125Prefix.size());
    double amount = total;
    std::optional<Bi> note;
    if (key == "8523") {
      note = Bi{fmt::format("全部 ${:.2f}，只扣 50%", amount), fmt::format("Total ${:.2f}, 50% deductible", amount)};
      amount /= 2;
    }
    (key == "8299" ? gross : expenses) += amount;
    auto label = labels.find(code);
    lines.push_back(Line{key, label == labels.end() ? Bi{} : label->second, Round(amount), note});
  }
  // 5. Gross, expenses and net from the unrounded sums.
  return Json{{"year", year},
              {"lines", lines},
              {"gross", Round(gross)},
              {"expenses", Round(expenses)},
              {"net", Round(gross - expenses)},
              {"note", kT2125Note}};
}

}  // namespace qv::intl
