// Taiwan: the comprehensive income tax of a household (income by format
// code, exemptions, the standard or itemized deduction, the special
// deductions, the basic living expense difference), with a spouse's salary
// or income taxed apart and dividends taxed together with the other income
// or apart, whichever costs least; and the professional-practice income of
// a business book.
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

// A way the household's tax is computed (Income Tax Act art. 15 II): every
// income together, or one spouse's salary apart, or all of one spouse's
// income apart; `who` is that spouse (0 the filer, 1 the spouse, -1 none).
struct Method {
  std::string_view key;
  Bi label;
  int who = -1;
  bool all = false;  // every income of that spouse, not only the salary
};

const std::vector<Method>& Methods() {
  static const std::vector<Method> m = {
      {"combined", {"全部所得合并计税", "All income taxed together"}},
      {"salary_self", {"本人薪资所得分开计税", "Your salary taxed separately"}, 0},
      {"salary_spouse", {"配偶薪资所得分开计税", "Your spouse's salary taxed separately"}, 1},
      {"all_self", {"本人各类所得分开计税", "All your income taxed separately"}, 0, true},
      {"all_spouse", {"配偶各类所得分开计税", "All your spouse's income taxed separately"}, 1, true},
  };
  return m;
}

// What one method gives for one income: the part computed apart (nothing
// for the combined method) and the rest of the household.
struct Net {
  double net = 0;        // the rest's net taxable income
  double apart_net = 0;  // the net income of the part computed apart
  double general = 0;    // the standard or itemized deduction taken
  double bl = 0;         // basic living expense difference
  double preschool = 0;  // preschool special deduction allowed
  double rent = 0;       // rent special deduction allowed
  double ltc = 0;        // long-term care special deduction allowed
  bool itemized = false;
  bool barred = false;  // preschool, rent or long-term care claimed but not allowed
};

// One method with its dividends taxed the cheaper way (or apart when the
// profile says so).
struct Outcome {
  const Method* method = nullptr;
  Net chosen;  // of the dividend method taken
  double tax_combined = 0, tax_separate = 0;
  double tax_apart = 0;  // of the part computed apart
  bool separate = false;
  double tax() const { return separate ? tax_separate : tax_combined; }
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
  auto salary_of = [&](int who) {
    return per_earner && static_cast<size_t>(who) < prof.salaries.size()
               ? std::max(0.0, modules::Dollars(prof.salaries[static_cast<size_t>(who)]))
               : 0.0;
  };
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
  // 7. Insurance premiums, capped per insured person (the count told; an
  // older profile without it counts the household), NHI in full.
  double k = prof.insured > 0 ? prof.insured : n;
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
  const double Pr = prof.preschool >= 1 ? P.preschool1 + (prof.preschool - 1.0) * P.preschool2 : 0;
  const double Lc = prof.ltc * P.ltc;
  // 12. Itemized base; donations join per income, capped at 20 % of it.
  double Ib = A("TW:med") + I + Mo;

  auto rate_of = [&P](double net) {
    size_t i = 0;
    while (i < P.brackets.size() && net > P.brackets[i]) ++i;
    return P.rates[i];
  };
  // 13. Net taxable income of an income x by a method. A spouse computed
  // apart deducts only an exemption (the higher one when every person of
  // the return is 70 or over) and the salary deduction of that salary; the
  // rest of the household takes every other deduction, and what it cannot
  // use is lost. The basic living expense difference compares the whole
  // household's amounts claimed and is deducted from the rest.
  // The preschool, rent and long-term care deductions are not allowed when
  // a rate after them is 20 % or more (the rest's or the part apart's), or
  // when dividends are taxed apart at 28 % (Income Tax Act art. 17 I (2)(3)
  // 4, 6 and 7). The third case, basic income above the AMT exemption, needs
  // income this estimate does not read unless the rate is already 40 %.
  auto net_with = [&](double x, const Method& m, bool allowed) {
    Net out;
    double apart = 0, apart_x = 0, apart_ss = 0;
    if (m.who >= 0) {
      const double salary = salary_of(m.who);
      apart = salary + (m.all && prof.practice_of == (m.who == 0 ? "self" : "spouse") ? A("TW:9A") : 0);
      apart_x = prof.age70 >= n ? P.exempt70 : P.exempt;
      apart_ss = std::min(salary, P.salary);
      out.apart_net = std::max(0.0, apart - apart_x - apart_ss);
    }
    double itemized = Ib + std::min(A("TW:don"), 0.2 * x);
    out.itemized = itemized > Sd;
    out.general = out.itemized ? itemized : Sd;
    out.preschool = allowed ? Pr : 0;
    out.rent = allowed ? Rt : 0;
    out.ltc = allowed ? Lc : 0;
    out.bl = std::max(0.0, n * P.basic_living - (out.general + X + Sv + Di + Tu + Pr + Lc + Rt));
    out.net = std::max(0.0, (x - apart) - (X - apart_x) - out.general - std::max(0.0, Ss - apart_ss) - Sv - Di - Tu -
                                out.preschool - out.ltc - out.rent - out.bl);
    return out;
  };
  auto net_of = [&](double x, const Method& m, bool separate) {
    Net out = net_with(x, m, true);
    if (Pr + Rt + Lc > 0 && (separate || rate_of(out.net) >= 20 || rate_of(out.apart_net) >= 20)) {
      out = net_with(x, m, false);
      out.barred = true;
    }
    return out;
  };
  // 14. Bracket tax.
  auto bracket = [&P](double net) { return detail::BracketTax(net, P.brackets, P.rates); };

  // 15-17. Each method, with dividends combined (the 8.5 % credit on the
  // household's tax) and apart at 28 %, the cheaper kept.
  auto outcome = [&](const Method& m) {
    Outcome o;
    o.method = &m;
    Net Nc = net_of(W + D, m, false);
    o.tax_combined = std::max(0.0, bracket(Nc.net) + bracket(Nc.apart_net) - std::min(0.085 * D, P.div_credit_cap));
    Net Ns = net_of(W, m, D > 0);
    o.tax_separate = bracket(Ns.net) + bracket(Ns.apart_net) + 0.28 * D;
    o.separate = prof.div_separate || (D > 0 && o.tax_combined > o.tax_separate);
    o.chosen = o.separate ? Ns : Nc;
    o.tax_apart = bracket(o.chosen.apart_net);
    return o;
  };
  // 18. The methods the profile allows: a married couple's told salaries
  // and the practice income of the spouse it belongs to; the lowest tax is
  // taken, the combined method on a tie, as the filing software does.
  std::vector<Outcome> outcomes;
  for (const Method& m : Methods()) {
    if (m.who >= 0) {
      if (!prof.married) continue;
      const bool practice = prof.practice_of == (m.who == 0 ? "self" : "spouse") && A("TW:9A") != 0;
      if (m.all ? !practice : salary_of(m.who) <= 0) continue;
    }
    outcomes.push_back(outcome(m));
  }
  const Outcome& best = *std::ranges::min_element(
      outcomes, [](const Outcome& x, const Outcome& y) { return Round(x.tax()) < Round(y.tax()); });
  const Net& chosen = best.chosen;
  const bool separate = best.separate;
  double tax = best.tax();
  double due = tax - A("TW:wh");

  // 19. Warnings.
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
    warnings.push_back(Bi{"适用税率在 20% 以上、股利分开计税或基本所得额超过扣除金额时，不能减除幼儿学前、长期照顾、"
                          "房屋租金支出特别扣除额",
                          "The preschool, long-term care and rent deductions are not allowed at a 20% rate or more, "
                          "with dividends taxed separately, or with basic income above the AMT exemption"});
  if (per_earner && told != A("TW:50"))
    warnings.push_back(
        Bi{fmt::format("各人薪资合计 {:.0f}，和账上薪资所得 {:.0f} 不同；薪资所得特别扣除按各人薪资计算", told,
                       A("TW:50")),
           fmt::format("The earners' salaries add up to {:.0f}, the books' salary income is {:.0f}; the salary "
                       "deduction follows each earner's salary",
                       told, A("TW:50"))});
  // A couple whose profile cannot tell whose income is whose is computed combined only.
  if (prof.married && outcomes.size() == 1 && A("TW:50") + A("TW:9A") > 0)
    warnings.push_back(
        Bi{"夫妻可以把一方的薪资所得或各类所得分开计税，申报软件会选税额最低的方式；在「申报户资料」填写各人薪资和执行业务"
           "所得是谁的，这里才能比较",
           "A couple may have one spouse's salary, or all of one spouse's income, taxed separately, and the filing "
           "software takes the lowest; fill in each earner's salary and whose practice income it is under Household "
           "info to compare them here"});
  if (detail::ForeignCurrency(book, "TWD"))
    warnings.push_back(Bi{"这个账本的货币不是新台币，试算按账本金额当作新台币计算",
                          "These books are not in TWD; amounts are treated as TWD"});

  // 20. The result.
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
      {"preschool", {"幼儿学前特别扣除额", "Preschool children"}, chosen.preschool, {}},
      {"ltc", {"长期照顾特别扣除额", "Long-term care"}, chosen.ltc, {}},
      {"rent", {"房屋租金支出特别扣除额", "Rent (special)"}, chosen.rent, {}},
      {"bl", {"基本生活费差额", "Basic living expense difference"}, chosen.bl, {}},
  };
  const std::vector<Line> itemized = {
      {"ins", {"保险费（每位被保险人上限 2.4 万，健保费全额）", "Insurance (24,000 per insured person; NHI in full)"},
       Round(I), {}},
      {"med", {"医药及生育费", "Medical & childbirth"}, A("TW:med"), {}},
      {"don", {"捐赠（一般上限所得 20%）", "Donations (generally ≤ 20% of income)"}, A("TW:don"), {}},
      {"mort",
       {"购屋借款利息（上限 30 万，先减储蓄投资扣除额）", "Home loan interest (≤ 300,000 less savings deduction)"},
       Round(Mo),
       {}},
  };
  Json methods = Json::array();
  for (const Outcome& o : outcomes)
    methods.push_back(Json{{"key", std::string(o.method->key)},
                           {"label", o.method->label},
                           {"tax", Round(o.tax())},
                           {"tax_apart", Round(o.tax_apart)},
                           {"tax_rest", Round(o.tax() - o.tax_apart)},
                           {"net_apart", Round(o.chosen.apart_net)},
                           {"net_rest", Round(o.chosen.net)}});
  return Json{{"year", year},
              {"roc_year", year - 1911},
              {"params_year", py},
              {"profile", prof},
              {"income", income},
              {"deductions", deductions},
              {"itemized_detail", itemized},
              {"net_income", Round(chosen.net + chosen.apart_net)},
              {"tax_combined", Round(best.tax_combined)},
              {"tax_separate", Round(best.tax_separate)},
              {"dividend_method", separate ? "separate" : "combined"},
              {"filing_method", std::string(best.method->key)},
              {"filing_methods", methods},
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
