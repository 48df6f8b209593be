// Taiwan: the comprehensive income tax of a household (income by format
// code, exemptions, the standard or itemized deduction, the special
// deductions, the basic living expense difference), with dividends taxed
// together with the other income or apart, whichever costs less; and the
// professional-practice income of a business book.
#include <algorithm>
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

const Bi kNote{
    "在财政部「综合所得税电子结算申报」软件或手机报税里，按上面的所得类别（格式代号）和扣除项目核对填写；"
    "扣缴凭单以国税局查询资料为准。本页是试算，不是正式申报。",
    "In the MOF e-filing software, check each income type (format code) and deduction above; withholding "
    "statements from the tax bureau are authoritative. This is an estimate, not a filing."};

const Bi kBizNote{
    "执行业务所得 = 收入 − 必要费用（有账簿凭证按实际，没有的可按财政部「执行业务者费用标准」）。"
    "所得要并入综合所得税的「执行业务所得」（9A）。营利事业另报营利事业所得税。",
    "Professional practice income = revenue − necessary expenses (actual with records, otherwise the MOF "
    "expense-rate standard). Report it on the individual return as 9A income; companies file business income "
    "tax separately."};

// What the net-income computation gives for one income.
struct Net {
  double net = 0;
  double general = 0;  // the standard or itemized deduction taken
  double bl = 0;       // basic living expense difference
  double rent = 0;     // rent special deduction allowed
  double ltc = 0;      // long-term care special deduction allowed
  bool itemized = false;
  bool barred = false;  // rent or long-term care claimed but not allowed
};

}  // namespace

const std::map<int, TWParams>& TWTable() {
  static const std::map<int, TWParams> table = {
      {2024,
       {.exempt = 97000,
        .exempt70 = 145500,
        .std_deduction = 131000,
        .salary = 218000,
        .disab = 218000,
        .basic_living = 210000,
        .brackets = {590000, 1330000, 2660000, 4980000},
        .rates = {5, 12, 20, 30, 40},
        .savings = 270000,
        .tuition = 25000,
        .preschool1 = 150000,
        .preschool2 = 225000,
        .ltc = 120000,
        .rent = 180000,
        .ins_cap = 24000,
        .mort_cap = 300000,
        .div_credit_cap = 80000,
        .estimated = false,
        .source = "财政部 113 年度综合所得税结算申报",
        .source_en = "Ministry of Finance, income tax filing for ROC year 113"}},
      {2025,
       {.exempt = 97000,
        .exempt70 = 145500,
        .std_deduction = 131000,
        .salary = 218000,
        .disab = 218000,
        .basic_living = 213000,
        .brackets = {590000, 1330000, 2660000, 4980000},
        .rates = {5, 12, 20, 30, 40},
        .savings = 270000,
        .tuition = 25000,
        .preschool1 = 150000,
        .preschool2 = 225000,
        .ltc = 180000,
        .rent = 180000,
        .ins_cap = 24000,
        .mort_cap = 300000,
        .div_credit_cap = 80000,
        .estimated = false,
        .source = "财政部 114 年度综合所得税结算申报书说明；114 年度基本生活费 21.3 万",
        .source_en = "Ministry of Finance, filing instructions for ROC year 114; basic living expense NT$213,000"}},
      {2026,
       {.exempt = 101000,
        .exempt70 = 151500,
        .std_deduction = 136000,
        .salary = 227000,
        .disab = 227000,
        .basic_living = 213000,
        .brackets = {610000, 1380000, 2770000, 5190000},
        .rates = {5, 12, 20, 30, 40},
        .savings = 270000,
        .tuition = 25000,
        .preschool1 = 150000,
        .preschool2 = 225000,
        .ltc = 180000,
        .rent = 180000,
        .ins_cap = 24000,
        .mort_cap = 300000,
        .div_credit_cap = 80000,
        .estimated = true,
        .source = "财政部 2025-11-27 公告 115 年度金额（基本生活费尚未公告，暂用 114 年度）",
        .source_en = "Ministry of Finance notice of 2025-11-27, amounts for ROC year 115 (the basic living "
                     "expense is not announced yet; the year-114 figure is used)"}},
  };
  return table;
}

int TWParamsYear(int year) {
  const auto& t = TWTable();
  auto after = t.upper_bound(year);
  return after == t.begin() ? t.begin()->first : std::prev(after)->first;
}

// Comprehensive income tax (綜合所得稅) of one year, numbered as the steps
// of the estimate.
base::Result<Json> TWTax(const ledger::Book& book, int year) {
  // 1. Profile (missing or unreadable: all zero), parameters and totals.
  TWProfile prof;
  if (!book.Rec("twprofile", "main", prof)) prof = TWProfile{};
  int py = TWParamsYear(year);
  const TWParams& P = TWTable().at(py);
  bool estimated = P.estimated || py != year;
  auto t = TRY(detail::Totals::Of(book, year));
  auto A = [&t](std::string_view code) { return t.A(code); };

  // 2. Persons in the return. Counts are taken as doubles from here on, so
  // that a stored record that never met the validator cannot overflow them.
  double n = 1.0 + prof.dependents + (prof.married ? 1 : 0);
  // 3. Salary special deduction: per earner, at most that earner's salary,
  // when each earner's salary is told; else (older profiles) the count of
  // earners, at least one. Never more than the books' salary income.
  double Ss = 0, told = 0;
  const bool per_earner = std::ranges::any_of(prof.salaries, [](modules::Money m) { return m > 0; });
  if (per_earner) {
    for (modules::Money m : prof.salaries) {
      told += modules::Dollars(m);
      Ss += std::min(modules::Dollars(m), P.salary);
    }
    Ss = std::min(std::max(0.0, A("TW:50")), Ss);
  } else {
    double e = prof.earners >= 1 ? prof.earners : 1;
    Ss = A("TW:50") == 0 ? 0 : std::min(A("TW:50"), e * P.salary);
  }
  // 4. Income without dividends, and dividends.
  double W = A("TW:5A") + A("TW:50") + (A("TW:51") + A("TW:9A") + A("TW:76") + A("TW:92"));
  double D = A("TW:54");
  // 5. Exemptions, the higher amount for those aged 70 or over.
  double a = std::min<double>(prof.age70, n);
  double X = a * P.exempt70 + (n - a) * P.exempt;
  // 6. Standard deduction.
  double Sd = prof.married ? 2 * P.std_deduction : P.std_deduction;
  // 7. Insurance premiums, capped per person (never fewer than the household), NHI in full.
  double k = std::max<double>(prof.insured, n);
  double I = std::min(A("TW:ins"), k * P.ins_cap) + A("TW:nhi");
  // 8. Savings and investment special deduction.
  double Sv = std::min(A("TW:5A"), P.savings);
  // 9. Home-loan interest, capped and less the savings deduction.
  double Mo = std::max(0.0, std::min(A("TW:mort"), P.mort_cap) - Sv);
  // 10. Rent special deduction, only without home-loan interest.
  const double Rt = prof.rent_home && Mo == 0 ? std::min(A("TW:rent"), P.rent) : 0;
  // 11. The other special deductions.
  double Di = prof.disabled * P.disab;
  double Tu = std::min(A("TW:tuition"), prof.students * P.tuition);
  double Pr = prof.preschool >= 1 ? P.preschool1 + (prof.preschool - 1.0) * P.preschool2 : 0;
  const double Lc = prof.ltc * P.ltc;
  // 12. Itemized base; donations join per income, capped at 20 % of it.
  double Ib = A("TW:med") + I + Mo;

  // 13. Net taxable income of an income x. The rent and long-term care
  // deductions are not allowed when the rate on the net income after them is
  // 20 % or more, or when dividends are taxed apart at 28 % (Income Tax Act
  // art. 17, par. 1, item 2, sub-item 3, points 6 and 7). The basic living
  // expense comparison keeps the amounts claimed.
  auto net_with = [&](double x, bool allowed) {
    Net out;
    double itemized = Ib + std::min(A("TW:don"), 0.2 * x);
    out.itemized = itemized > Sd;
    out.general = out.itemized ? itemized : Sd;
    out.rent = allowed ? Rt : 0;
    out.ltc = allowed ? Lc : 0;
    out.bl = std::max(0.0, n * P.basic_living - (out.general + X + Sv + Di + Tu + Pr + Lc + Rt));
    out.net = std::max(0.0, x - X - out.general - Ss - Sv - Di - Tu - Pr - out.ltc - out.rent - out.bl);
    return out;
  };
  auto rate_of = [&P](double net) {
    size_t i = 0;
    while (i < P.brackets.size() && net > P.brackets[i]) ++i;
    return P.rates[i];
  };
  auto net_of = [&](double x, bool separate) {
    Net out = net_with(x, true);
    if (Rt + Lc > 0 && (separate || rate_of(out.net) >= 20)) {
      out = net_with(x, false);
      out.barred = true;
    }
    return out;
  };
  // 14. Bracket tax.
  auto bracket = [&P](double net) { return detail::BracketTax(net, P.brackets, P.rates); };

  // 15. Dividends combined, with the 8.5 % credit.
  Net Nc = net_of(W + D, false);
  double tax_combined = std::max(0.0, bracket(Nc.net) - std::min(0.085 * D, P.div_credit_cap));
  // 16. Dividends apart at 28 %.
  Net Ns = net_of(W, D > 0);
  double tax_separate = bracket(Ns.net) + 0.28 * D;
  // 17. The method.
  bool separate = prof.div_separate || (D > 0 && tax_combined > tax_separate);
  const Net& chosen = separate ? Ns : Nc;
  double tax = separate ? tax_separate : tax_combined;
  double due = tax - A("TW:wh");

  // 18. Warnings.
  Json warnings = Json::array();
  // A year the table lacks names both years: the one shown and the one whose amounts are used.
  if (py != year)
    warnings.push_back(
        Bi{fmt::format("没有内置 {} 年（民国 {} 年）的金额，这里沿用 {} 年（民国 {} 年）的金额试算（{}），请以财政部公告为准",
                       year, year - 1911, py, py - 1911, P.source),
           fmt::format("No amounts for {} (ROC year {}) are built in: this estimate uses those of {} (ROC year {}; "
                       "{}); check the Ministry of Finance figures",
                       year, year - 1911, py, py - 1911, P.source_en)});
  else if (estimated)
    warnings.push_back(Bi{fmt::format("部分金额是估算或沿用其他年度（{}），请以财政部公告为准", P.source),
                          fmt::format("Some amounts are estimates or from another year ({}); check the Ministry of "
                                      "Finance figures",
                                      P.source_en)});
  if (prof.rent_home && Mo > 0)
    warnings.push_back(Bi{"有购屋借款利息时不能同时扣房屋租金", "Rent and home-loan interest can't both be deducted"});
  if (chosen.barred)
    warnings.push_back(Bi{"适用税率在 20% 以上或股利分开计税时，不能减除长期照顾、房屋租金支出特别扣除额",
                          "The long-term care and rent deductions are not allowed at a 20% rate or more, or with "
                          "dividends taxed separately"});
  if (per_earner && told != A("TW:50"))
    warnings.push_back(
        Bi{fmt::format("各人薪资合计 {:.0f}，和账上薪资所得 {:.0f} 不同；薪资所得特别扣除按各人薪资计算", told,
                       A("TW:50")),
           fmt::format("The earners' salaries add up to {:.0f}, the books' salary income is {:.0f}; the salary "
                       "deduction follows each earner's salary",
                       told, A("TW:50"))});
  if (detail::ForeignCurrency(book, "TWD"))
    warnings.push_back(Bi{"这个账本的货币不是新台币，试算按账本金额当作新台币计算",
                          "These books are not in TWD; amounts are treated as TWD"});

  // 19. The result.
  const std::vector<Line> income = {
      {"50", {"薪资所得", "Salary"}, A("TW:50"), {}},
      {"5A", {"利息所得", "Interest"}, A("TW:5A"), {}},
      {"54", {"股利所得", "Dividends"}, A("TW:54"), {}},
      {"51", {"租赁所得", "Rental"}, A("TW:51"), {}},
      {"9A", {"执行业务所得", "Professional practice"}, A("TW:9A"), {}},
      {"76", {"财产交易所得", "Property transactions"}, A("TW:76"), {}},
      {"92", {"其他所得", "Other"}, A("TW:92"), {}},
  };
  Bi general = chosen.itemized ? Bi{"列举扣除额", "Itemized deductions"} : Bi{"标准扣除额", "Standard deduction"};
  const std::vector<Line> deductions = {
      {"exempt", {"免税额", "Exemptions"}, X, {}},
      {"general", general, chosen.general, {}},
      {"salary", {"薪资所得特别扣除额", "Salary special deduction"}, Ss, {}},
      {"savings", {"储蓄投资特别扣除额", "Savings & investment"}, Sv, {}},
      {"disab", {"身心障碍特别扣除额", "Disability"}, Di, {}},
      {"tuition", {"教育学费特别扣除额", "Tuition"}, Tu, {}},
      {"preschool", {"幼儿学前特别扣除额", "Preschool children"}, Pr, {}},
      {"ltc", {"长期照顾特别扣除额", "Long-term care"}, chosen.ltc, {}},
      {"rent", {"房屋租金支出特别扣除额", "Rent (special)"}, chosen.rent, {}},
      {"bl", {"基本生活费差额", "Basic living expense difference"}, chosen.bl, {}},
  };
  const std::vector<Line> itemized = {
      {"ins", {"保险费（每人上限 2.4 万，健保费全额）", "Insurance (24,000 per person; NHI in full)"}, Round(I), {}},
      {"med", {"医药及生育费", "Medical & childbirth"}, A("TW:med"), {}},
      {"don", {"捐赠（一般上限所得 20%）", "Donations (generally ≤ 20% of income)"}, A("TW:don"), {}},
      {"mort",
       {"购屋借款利息（上限 30 万，先减储蓄投资扣除额）", "Home loan interest (≤ 300,000 less savings deduction)"},
       Round(Mo),
       {}},
  };
  return Json{{"year", year},
              {"roc_year", year - 1911},
              {"params_year", py},
              {"profile", prof},
              {"income", income},
              {"deductions", deductions},
              {"itemized_detail", itemized},
              {"net_income", Round(chosen.net)},
              {"tax_combined", Round(tax_combined)},
              {"tax_separate", Round(tax_separate)},
              {"dividend_method", separate ? "separate" : "combined"},
              {"tax", Round(tax)},
              {"withheld", Round(A("TW:wh"))},
              {"due", Round(due)},
              {"warnings", warnings},
              {"note", kNote}};
}

// Professional-practice income (執行業務所得, format 9A): revenue less the
// necessary expenses.
base::Result<Json> TWBiz(const ledger::Book& book, int year) {
  auto t = TRY(detail::Totals::Of(book, year));
  double income = t.A("TW:9A");
  double expenses = t.A("TW:biz");
  return Json{{"year", fmt::format("{}", year)},
              {"income", income},
              {"expenses", expenses},
              {"net", Round(income - expenses)},
              {"note", kBizNote}};
}

}  // namespace qv::intl
