// Canada: the T1 lines the chart's tax-line codes feed, with an estimate of
// federal tax after the main non-refundable credits (provincial tax and
// CPP / EI overpayment refunds are left to the user's tax software), and
// the T2125 statement of business activities.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "internal/ledger/amount.h"
#include "internal/modules/intl/calc.h"
#include "internal/modules/intl/intl.h"

namespace qv::intl {
namespace {

using base::Json;
using detail::Round;
using modules::Bi;

constexpr int kBaseYear = 2025;  // the fallback when no later table year fits

const Bi kCANote{
    "在报税软件里按 T1 行号核对：T4、T5、T3、T5008 等税单以 CRA My Account 的资料为准。只估算联邦税和 CPP / EI："
    "不计算省税和省的抵免，不准备 GST/HST 申报，也不计算加拿大儿童福利金（CCB）、GST/HST 抵免等福利；不是正式申报。",
    "Check each T1 line in your tax software; T4 / T5 / T3 / T5008 slips in CRA My Account are authoritative. "
    "Federal tax and CPP / EI only: provincial tax and credits, GST/HST returns and benefits (the Canada Child "
    "Benefit, the GST/HST credit) are not worked out here; not a filing."};

const Bi kT2125Note{
    "T2125 第 9369 行是调整前的净收入；减去第 9945 行居家办公费用（不能造成或加大亏损，多出的部分结转下一年）"
    "得到第 9946 行，转到 T1 第 13500 行。年收入超过 $30,000 要登记 GST/HST；GST/HST 申报不在这里准备。"
    "车辆、居家办公按营业使用比例计算；资本资产按 CCA 类别折旧。",
    "T2125 line 9369 is net income before adjustments; less the business-use-of-home expenses of line 9945 "
    "(which cannot create or increase a loss; the rest carries forward) it gives line 9946, which goes to T1 "
    "line 13500. Register for GST/HST above $30,000 in revenue; GST/HST returns are not prepared here. Vehicle "
    "and home office use the business-use percentage; capital assets use CCA classes."};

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

// The province's tax as the balance sentence names it.
Bi ProvincialTaxWords(std::string_view code) {
  auto it = std::ranges::find(kProvinceNames, code, &Province::code);
  if (it == kProvinceNames.end()) return Bi{"省税", "provincial tax"};
  return Bi{fmt::format("{}的{}", it->zh, it->territory ? "地区税" : "省税"), fmt::format("{}'s tax", it->en)};
}

// CPP contribution rates on employment income (Canada Pension Plan s. 8 and
// 8.1; Schedule 8, Part 3): box 16 is the base 4.95 % and the first
// additional 1 % together; CPP2 is 4 % of the earnings between the YMPE and
// the YAMPE.
constexpr double kCPPBase = 4.95, kCPPBox16 = 5.95, kCPP2Rate = 0.04;

// The self-employed pay both halves of CPP on their net business income
// (Schedule 8, Part 4 or 5): 9.9 % base and 2 % first additional on the
// contributory earnings, 8 % CPP2 above the YMPE. Employment earnings fill
// the basic exemption, the YMPE and the YAMPE first; self-employment takes
// what room is left.
struct SelfEmployedCPP {
  double base = 0;    // the base contributions, both halves
  double first = 0;   // the first additional contributions, both halves
  double second = 0;  // CPP2, both halves
  // Line 42100: what the return owes.
  double payable() const { return base + first + second; }
  // Line 31000: half of the base contributions earns the credit.
  double credit() const { return Round(base / 2); }
  // Line 22200: the other half of the base and every enhanced contribution.
  double deduction() const { return credit() + first + second; }
};

SelfEmployedCPP SelfEmployed(double employment, double business, const CAParams& P) {
  SelfEmployedCPP out;
  const double emp = std::max(0.0, employment), se = std::max(0.0, business);
  if (se <= 0) return out;
  const double total = emp + se;
  const double contributory = std::max(0.0, std::min(total, P.ympe) - std::max(P.cpp_exempt, std::min(emp, P.ympe)));
  const double second = std::max(0.0, std::min(total, P.yampe) - std::max(P.ympe, std::min(emp, P.yampe)));
  out.base = Round(contributory * 2 * kCPPBase / 100);
  out.first = Round(contributory * 2 * (kCPPBox16 - kCPPBase) / 100);
  out.second = Round(second * 2 * kCPP2Rate);
  return out;
}

// An amount as the notes write it: "$9,000.00".
std::string Usd(double v) { return "$" + ledger::FormatAmount(std::llround(v * 100)); }

// The people of the household page (records "member"): the one filing this
// T1 and the spouse, by name; empty when the book names none.
struct Household {
  std::string me, spouse;
};

// What this reads of a "member" record.
struct MemberName {
  std::string rel, name;
  void bind(base::json::Fields& f) { f("rel", rel)("name", name); }
};

Household ReadHousehold(const ledger::Book& book) {
  Household h;
  for (const MemberName& m : ledger::RecAll<MemberName>(book, "member")) {
    if (m.rel == "self") h.me = m.name;
    if (m.rel == "spouse") h.spouse = m.name;
  }
  return h;
}

// Money moved during the year into the chart's own RRSP (1200) and FHSA
// (1220) accounts, with their sub-accounts, from the other asset and
// liability accounts: contributions booked as transfers. Income earned
// inside a plan and opening balances come from income or equity, and a
// move between the two plans is a transfer, not a contribution; none of
// these counts.
struct PlanMoves {
  double rrsp = 0, fhsa = 0;
};

PlanMoves PlanContributions(const ledger::Book& book, int year) {
  // The accounts under a code: the code's own and every one whose parents
  // lead to it.
  auto under = [&book](std::string_view root) {
    std::set<std::string, std::less<>> ids;
    for (const auto& a : book.accounts()) {
      if (a.type != "asset") continue;
      std::string_view code = a.code;
      for (int depth = 0; depth < 16 && !code.empty(); ++depth) {
        if (code == root) {
          ids.insert(a.id);
          break;
        }
        const ledger::Account* parent = book.AccountByCode(code);
        code = parent ? std::string_view(parent->parent) : std::string_view();
      }
    }
    return ids;
  };
  const auto rrsp = under("1200"), fhsa = under("1220");
  if (rrsp.empty() && fhsa.empty()) return {};
  const std::string prefix = fmt::format("{:04d}-", year);
  std::int64_t to_rrsp = 0, to_fhsa = 0;
  for (const ledger::Entry* e : book.entry_list()) {
    if (!std::string_view(e->date).starts_with(prefix)) continue;
    std::int64_t in_rrsp = 0, in_fhsa = 0, from_outside = 0;
    for (const auto& l : e->lines) {
      std::string_view id = l.account;
      if (rrsp.contains(id)) {
        in_rrsp += l.debit - l.credit;
      } else if (fhsa.contains(id)) {
        in_fhsa += l.debit - l.credit;
      } else if (const ledger::Account* a = book.Account(id); a && (a->type == "asset" || a->type == "liability")) {
        from_outside += l.credit - l.debit;
      }
    }
    // What the entry paid in from outside the plans goes first to the RRSP.
    std::int64_t r = std::clamp<std::int64_t>(in_rrsp, 0, std::max<std::int64_t>(0, from_outside));
    std::int64_t f = std::clamp<std::int64_t>(in_fhsa, 0, std::max<std::int64_t>(0, from_outside - r));
    to_rrsp += r;
    to_fhsa += f;
  }
  return {static_cast<double>(to_rrsp) / 100, static_cast<double>(to_fhsa) / 100};
}

const std::map<std::string_view, Bi> kExceptionWords = {
    {"student", {"在读", "a student"}},
    {"infirm", {"因病或残疾不能照顾孩子", "infirm"}},
    {"separated", {"分居", "separated"}},
    {"prison", {"在监狱", "in prison"}},
};

// The child care deduction (s. 63; Form T778): the least of what was paid,
// two-thirds of earned income and the per-child limits; nothing for the
// spouse with the higher income unless the lower-income spouse was a
// student, infirm, in prison or separated, and then at most 1/40 of the
// per-child limits for each week of it. The note says what limited it.
struct ChildCare {
  double amount = 0;
  std::optional<Bi> note;
  bool to_spouse = false;  // none deducted: the lower-income spouse claims it
};

ChildCare ChildCareDeduction(double paid, double earned, double own_net, const CAYear& y, const CAParams& P) {
  ChildCare out;
  if (paid <= 0) return out;
  const int children = y.children_under7 + y.children_7to16 + y.children_disabled;
  const double per_child =
      y.children_under7 * P.cc_under7 + y.children_7to16 * P.cc_7to16 + y.children_disabled * P.cc_disabled;
  const double two_thirds = Round(std::max(0.0, earned) * 2 / 3);
  std::optional<double> spouse_net;
  if (y.spouse_income) spouse_net = modules::Dollars(*y.spouse_income);
  else if (y.spouse_amount) spouse_net = 0;
  const bool higher = spouse_net && *spouse_net < own_net;

  double amount = std::min(paid, two_thirds);
  Bi why{fmt::format("已付 {}；", Usd(paid)), fmt::format("Paid {}; ", Usd(paid))};
  if (higher && y.cc_exception.empty()) {
    out.to_spouse = true;
    why.zh += fmt::format("配偶的净收入（{}）较低，托儿费由收入较低的一方扣除（所得税法第 63(2) 条），这份 T1 扣 0。"
                          "配偶在读、因病或残疾、在监狱或分居时，请在资料里选择。",
                          Usd(*spouse_net));
    why.en += fmt::format("your spouse's net income ({}) is lower, and the lower-income spouse deducts child care "
                          "(Income Tax Act s. 63(2)), so this T1 deducts nothing. If your spouse was a student, infirm, "
                          "in prison or separated, choose it in the profile.",
                          Usd(*spouse_net));
    out.note = why;
    return out;
  }
  std::vector<Bi> limits;
  if (amount < paid)
    limits.push_back({fmt::format("不超过工作收入的三分之二（{}）", Usd(two_thirds)),
                      fmt::format("at most two-thirds of earned income ({})", Usd(two_thirds))});
  if (children > 0) {
    if (per_child < amount) {
      amount = per_child;
      limits.push_back({fmt::format("每个孩子的上限合计 {}", Usd(per_child)),
                        fmt::format("the per-child limits come to {}", Usd(per_child))});
    }
  }
  if (higher) {
    const Bi& word = kExceptionWords.at(y.cc_exception);
    if (children > 0 && y.cc_weeks > 0) {
      const double weekly = Round(per_child / 40 * y.cc_weeks);
      if (weekly < amount) amount = weekly;
      limits.push_back({fmt::format("收入较高的一方只能按配偶{}的 {} 个星期扣，每星期每个孩子上限的 1/40，合计 {}", word.zh,
                                    y.cc_weeks, Usd(weekly)),
                        fmt::format("the higher-income spouse deducts only for the {} weeks your spouse was {}, 1/40 "
                                    "of the per-child limits a week: {}",
                                    y.cc_weeks, word.en, Usd(weekly))});
    } else {
      limits.push_back({fmt::format("收入较高的一方只能按配偶{}的星期数扣（每星期每个孩子上限的 1/40）：请在资料里填星期数和孩子人数",
                                    word.zh),
                        fmt::format("the higher-income spouse deducts only for the weeks your spouse was {} (1/40 of "
                                    "the per-child limits a week): enter the weeks and the children in the profile",
                                    word.en)});
    }
  }
  if (children == 0)
    limits.push_back({"没有按每个孩子的上限（7 岁以下 $8,000、7 到 16 岁 $5,000、可申报残疾免税额 $11,000）核对：请在资料里填孩子人数",
                      "the per-child limits ($8,000 under 7, $5,000 from 7 to 16, $11,000 with the disability "
                      "amount) are not checked: enter the children in the profile"});
  out.amount = Round(amount);
  if (limits.empty()) return out;
  for (size_t i = 0; i < limits.size(); ++i) {
    why.zh += (i ? "；" : "") + limits[i].zh;
    why.en += (i ? "; " : "") + limits[i].en;
  }
  why.zh += "。";
  why.en += ".";
  out.note = why;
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
        .ei_mie = 65700,
        .ei_rate = 1.64,
        .cc_under7 = 8000,
        .cc_7to16 = 5000,
        .cc_disabled = 11000,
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
        .ei_mie = 68900,
        .ei_rate = 1.63,
        .cc_under7 = 8000,
        .cc_7to16 = 5000,
        .cc_disabled = 11000,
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
// taxable income (26000), bracket tax, the non-refundable credits of
// Schedule 1, CPP and EI owed on self-employment and refunded above the
// maximums, and the balance; numbered as the steps of the estimate.
base::Result<Json> CATax(const ledger::Book& book, int year) {
  // 1. The profile and the year's figures; a missing or unreadable profile
  // counts as empty.
  CAProfile prof;
  if (!book.Rec("caprofile", "main", prof)) prof = CAProfile{};
  const CAYear fig = prof.Year(year);
  const Household household = ReadHousehold(book);
  // 2. The parameters.
  int py = CAParamsYear(year);
  const CAParams& P = CATable().at(py);
  // 3. The year's totals.
  auto t = TRY(detail::Totals::Of(book, year));
  auto A = [&t](std::string_view code) { return t.A(code); };

  // 4. Grossed-up dividends and taxable capital gains. Line 12700 is never
  // below 0 (s. 3(b)): a net capital loss of the year carries forward.
  double edg = A("CA:12000e") * (1 + P.elig_gross);
  double odg = A("CA:12000o") * (1 + P.oth_gross);
  double gains = std::max(0.0, 0.5 * A("CA:12700"));
  double year_loss = std::max(0.0, -0.5 * A("CA:12700"));
  // 5. Total income, line 15000.
  double total = A("CA:10100") + A("CA:11500") + A("CA:11900") + A("CA:12100") + edg + odg + A("CA:12600") + gains +
                 A("CA:13000") + A("CA:13500");
  // 6. Deductions. RRSP contributions are deducted in full whatever the
  // limit, those booked as moves into the chart's RRSP account included; FHSA
  // ones up to the annual limit.
  const PlanMoves moved = PlanContributions(book, year);
  const double rrsp = A("CA:20800") + moved.rrsp;
  const double fhsa = std::min(A("CA:20805") + moved.fhsa, P.fhsa);
  // CPP through employment: box 16 counts up to the year's maximum, its base
  // part earning the credit of line 30800 and its first additional part
  // deducted on line 22215 with CPP2 (box 16A, else what the employment
  // income owes). What was deducted above the maximums comes back on line
  // 44800; EI premiums above theirs on line 45000.
  const double cpp_max = Round((P.ympe - P.cpp_exempt) * kCPPBox16 / 100);
  const double cpp2_max = Round((P.yampe - P.ympe) * kCPP2Rate);
  const double ei_max = Round(P.ei_mie * P.ei_rate / 100);
  const double box16 = modules::Dollars(fig.cpp);
  const double box16a = fig.cpp2 ? modules::Dollars(*fig.cpp2)
                                 : Round(kCPP2Rate * std::clamp(A("CA:10100") - P.ympe, 0.0, P.yampe - P.ympe));
  const double box18 = modules::Dollars(fig.ei);
  const double cpp = std::min(box16, cpp_max), cpp2 = std::min(box16a, cpp2_max), ei = std::min(box18, ei_max);
  const double cpp_base = Round(cpp * kCPPBase / kCPPBox16);
  const double enhanced = Round(cpp - cpp_base + cpp2);
  const double cpp_over = Round(box16 - cpp + box16a - cpp2), ei_over = Round(box18 - ei);
  // Self-employment income owes both CPP halves (line 42100): half the base
  // earns the credit of line 31000, the rest is deducted on line 22200. EI
  // on self-employment is owed only by those who opted in (Schedule 13), up
  // to the maximum insurable earnings left after employment.
  const SelfEmployedCPP se = SelfEmployed(A("CA:10100"), A("CA:13500"), P);
  double ei_self = 0;
  if (fig.ei_self) {
    double room = std::max(0.0, P.ei_mie - std::clamp(A("CA:10100"), 0.0, P.ei_mie));
    ei_self = Round(std::clamp(A("CA:13500"), 0.0, room) * P.ei_rate / 100);
  }
  double other_deductions = fhsa + rrsp + A("CA:21200") + A("CA:21900") + se.deduction() + enhanced + A("CA:22900");
  // Child care by section 63: earned income is employment income and
  // business income (a loss counts as none); the spouses' incomes compare
  // before the deduction.
  const double own_net = std::max(0.0, total - other_deductions);
  const ChildCare cc = ChildCareDeduction(A("CA:21400"), std::max(0.0, A("CA:10100")) + std::max(0.0, A("CA:13500")),
                                          own_net, fig, P);
  double deductions = other_deductions + cc.amount;
  // 7. Net income (line 23600); net capital losses of other years (line
  // 25300) apply against the year's taxable capital gains, which gives
  // taxable income (line 26000).
  double n = std::max(0.0, total - deductions);
  const double losses_in = modules::Dollars(fig.capital_losses_in);
  const double applied = std::min({losses_in, Round(gains), n});
  const double taxable = n - applied;
  const double carried = Round(year_loss + losses_in - applied);
  // 8. Tax on taxable income.
  double before = detail::BracketTax(taxable, P.brackets, P.rates);
  // 9. Lowest rate.
  double r = P.rates[0] / 100;
  // 10. Basic personal amount, phased down between the third and fourth
  // thresholds of net income.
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
  if (fig.spouse_income)
    spouse = std::max(0.0, bpa - modules::Dollars(*fig.spouse_income));
  else if (fig.spouse_amount)
    spouse = bpa;
  const double employment_amt = A("CA:10100") > 0 ? std::min(P.employment_amt, A("CA:10100")) : 0;
  double base = bpa + spouse + employment_amt + cpp_base + se.credit() + ei + ei_self + A("CA:32300") + med;
  double c1 = base * r;
  // 13. Donation credit: the first 200 at the lowest rate, the rest at 29 %,
  // or 33 % for the part matched by taxable income above the fourth
  // threshold.
  double d = A("CA:34900");
  double c2 = r * std::min(d, 200.0);
  if (d > 200) {
    double excess = d - 200;
    double top = std::max(0.0, std::min(excess, taxable - P.brackets[3]));
    c2 += 0.33 * top + 0.29 * (excess - top);
  }
  // 14. Dividend tax credit.
  double c3 = P.elig_dtc * edg + P.oth_dtc * odg;
  // 15. Federal tax.
  double federal = std::max(0.0, before - c1 - c2 - c3);
  double credits = c1 + c2 + c3;
  // 16. The balance: federal tax and the CPP and EI owed, less what comes
  // back above the maximums and the tax deducted. Outside Quebec box 22
  // holds the provincial tax too: without its provincial part the balance
  // is before the province's tax, never a refund of the owner's.
  const double withheld = A("CA:43700");
  std::optional<double> withheld_federal;
  if (prof.province == "QC" || withheld == 0)
    withheld_federal = withheld;
  else if (fig.provincial_withheld)
    withheld_federal = std::max(0.0, withheld - modules::Dollars(*fig.provincial_withheld));
  const double balance =
      Round(Round(federal) + se.payable() + ei_self - cpp_over - ei_over - withheld_federal.value_or(withheld));

  // 17. Warnings.
  Json warnings = Json::array();
  if (py != year)
    warnings.push_back(
        Bi{fmt::format("没有 {} 年的参数，暂用 {} 年", year, py), fmt::format("No {} parameters; using {}", year, py)});
  if (rrsp > P.rrsp)
    warnings.push_back(Bi{fmt::format("RRSP 供款超过当年上限 ${:.0f}；实际额度以 CRA 评估通知（NOA）为准", P.rrsp),
                          "RRSP contributions exceed the annual dollar limit; your real room is on your Notice of "
                          "Assessment"});
  warnings.push_back(ProvincialTaxLeftOut(prof.province));
  if (detail::ForeignCurrency(book, "CAD"))
    warnings.push_back(
        Bi{"这个账本的货币不是加币，按账本金额当作加币计算", "These books are not in CAD; amounts are treated as CAD"});
  if (cc.to_spouse)
    warnings.push_back(Bi{fmt::format("托儿费 {} 没有扣除：配偶收入较低，应由配偶在自己的 T1 上扣除", Usd(A("CA:21400"))),
                          fmt::format("Child care of {} is not deducted: your spouse's income is lower, so your "
                                      "spouse deducts it on their own T1",
                                      Usd(A("CA:21400")))});
  // A T1 is one person's: a spouse with income (or income not told) files
  // their own, from their own book.
  const bool spouse_earns = fig.spouse_income ? fig.spouse_income->cents > 0 : !fig.spouse_amount;
  if (!household.spouse.empty() && spouse_earns) {
    const std::string me_zh = household.me.empty() ? "一个人" : household.me,
                      me_en = household.me.empty() ? "one person" : household.me;
    warnings.push_back(Bi{
        fmt::format("T1 是一个人的报税表：这份是{}的。{} 有收入就自己报一份 T1，用自己的个人账本：收入、基本个人免税额和"
                    "自雇收入的 CPP 都按自己的算。记在这个账本里的收入都算作{}的。",
                    me_zh, household.spouse, me_zh),
        fmt::format("A T1 is one person's return: this one is {}'s. {} files their own T1 from their own personal "
                    "book, with their own income, basic personal amount and CPP on their own self-employment "
                    "earnings; income booked in this book counts as {}'s.",
                    me_en, household.spouse, me_en)});
  }

  // 18. The lines.
  auto noted = [](bool when, Bi text) { return when ? std::optional<Bi>(std::move(text)) : std::nullopt; };
  auto moved_note = [&](double amount, std::string_view account_zh, std::string_view account_en) {
    return noted(amount > 0, Bi{fmt::format("含转入{}账户的 {}", account_zh, Usd(amount)),
                                fmt::format("Includes {} moved into the {} account", Usd(amount), account_en)});
  };
  const std::vector<Line> lines = {
      {"10100", {"工资（T4 Box 14）", "Employment income (T4 box 14)"}, A("CA:10100"), {}},
      {"11500", {"退休金 / CPP / OAS", "Pensions / CPP / OAS"}, A("CA:11500"), {}},
      {"11900", {"EI", "EI benefits"}, A("CA:11900"), {}},
      {"12000", {"应税股息（加成后）", "Taxable dividends (grossed up)"}, Round(edg + odg), {}},
      {"12100", {"利息", "Interest"}, A("CA:12100"), {}},
      {"12600", {"出租净收入（T776）", "Net rental income (T776)"}, A("CA:12600"), {}},
      {"12700",
       {"应税资本利得（50%）", "Taxable capital gains (50%)"},
       Round(gains),
       noted(year_loss > 0,
             Bi{fmt::format("今年资本损失多于利得：净资本损失 {} 结转以后年度（Schedule 3），只能抵以后的应税资本利得（第 25300 行）",
                            Usd(year_loss)),
                fmt::format("Losses exceeded gains: a net capital loss of {} carries forward (Schedule 3), to apply "
                            "only against taxable capital gains of other years (line 25300)",
                            Usd(year_loss))})},
      {"13000", {"其他收入", "Other income"}, A("CA:13000"), {}},
      {"13500", {"自雇净收入（T2125）", "Net business income (T2125)"}, A("CA:13500"), {}},
      {"15000", {"总收入", "Total income"}, Round(total), {}},
      {"20800", {"RRSP 扣除", "RRSP deduction"}, Round(rrsp), moved_note(moved.rrsp, " RRSP ", "RRSP")},
      {"20805", {"FHSA 扣除", "FHSA deduction"}, Round(fhsa), moved_note(moved.fhsa, " FHSA ", "FHSA")},
      {"21200", {"工会 / 专业会费", "Union & professional dues"}, A("CA:21200"), {}},
      {"21400", {"托儿费", "Child care"}, cc.amount, cc.note},
      {"21900", {"搬家费", "Moving expenses"}, A("CA:21900"), {}},
      {"22200", {"自雇 CPP 供款扣除", "CPP on self-employment: deduction"}, Round(se.deduction()), {}},
      {"22215", {"CPP 增强供款扣除（含 CPP2）", "CPP enhanced contributions (incl. CPP2)"}, enhanced, {}},
      {"22900", {"雇员工作费用", "Employment expenses"}, A("CA:22900"), {}},
      {"23600", {"净收入", "Net income"}, Round(n), {}},
      {"25300",
       {"以前年度的净资本损失", "Net capital losses of other years"},
       Round(applied),
       noted(losses_in > 0, Bi{fmt::format("可用 {}，用了 {}", Usd(losses_in), Usd(applied)),
                               fmt::format("{} available, {} applied", Usd(losses_in), Usd(applied))})},
      {"26000", {"应税收入", "Taxable income"}, Round(taxable), {}},
      {"30000", {"基本个人免税额", "Basic personal amount"}, Round(bpa), {}},
      {"30300", {"配偶免税额", "Spouse or common-law partner amount"}, Round(spouse), {}},
      {"30800",
       {"CPP 基本供款", "Base CPP contributions"},
       cpp_base,
       noted(box16 > cpp_max,
             Bi{fmt::format("T4 Box 16 共 {}，只算到当年上限 {}", Usd(box16), Usd(cpp_max)),
                fmt::format("Box 16 totals {}; only the year's maximum of {} counts", Usd(box16), Usd(cpp_max))})},
      {"31000", {"自雇 CPP 基本供款", "Base CPP on self-employment"}, se.credit(), {}},
      {"31200",
       {"EI 保费（T4 Box 18）", "EI premiums (T4 box 18)"},
       ei,
       noted(box18 > ei_max,
             Bi{fmt::format("T4 Box 18 共 {}，只算到当年上限 {}", Usd(box18), Usd(ei_max)),
                fmt::format("Box 18 totals {}; only the year's maximum of {} counts", Usd(box18), Usd(ei_max))})},
      {"31217", {"自雇 EI 保费", "EI premiums on self-employment"}, ei_self, {}},
      {"31260", {"加拿大就业免税额", "Canada employment amount"}, Round(employment_amt), {}},
      {"33099", {"医疗费用（超过门槛部分）", "Medical expenses over the threshold"}, Round(med), {}},
      {"34900", {"捐款（Schedule 9）", "Donations (Schedule 9)"}, A("CA:34900"), {}},
      {"42100", {"自雇收入应缴 CPP（Schedule 8）", "CPP contributions payable on self-employment (Schedule 8)"},
       Round(se.payable()), {}},
      {"42120", {"自雇收入应缴 EI（Schedule 13）", "EI premiums payable on self-employment (Schedule 13)"}, ei_self, {}},
      {"43700", {"已预扣所得税", "Income tax deducted"}, withheld, {}},
      {"44800", {"CPP 多缴退还", "CPP overpayment"}, cpp_over, {}},
      {"45000", {"EI 多缴退还", "EI overpayment"}, ei_over, {}},
  };

  auto optional = [](const std::optional<double>& v) { return v ? Json(Round(*v)) : Json(nullptr); };
  return Json{{"year", year},
              {"params_year", py},
              {"profile", prof},
              {"figures", fig},
              {"undated", prof.Undated(year)},
              {"person", household.me},
              {"lines", lines},
              {"federal_tax", Round(federal)},
              {"tax_before_credits", Round(before)},
              {"credits", Round(credits)},
              {"withheld", withheld},
              {"cpp_payable", Round(se.payable())},
              {"ei_payable", ei_self},
              {"cpp_overpaid", cpp_over},
              {"ei_overpaid", ei_over},
              {"withheld_federal", optional(withheld_federal)},
              {"balance", balance},
              {"balance_federal", withheld_federal.has_value()},
              {"provincial_tax", ProvincialTaxWords(prof.province)},
              {"capital_loss_carryforward", carried},
              {"warnings", warnings},
              {"rrsp_limit", P.rrsp},
              {"source", P.source},
              {"note", kCANote}};
}

// T2125, Statement of Business or Professional Activities: gross sales
// (line 8299), each expense line, net income before adjustments (line
// 9369), the business-use-of-home expenses (line 9945) and net income (line
// 9946).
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
  // deductible. The home office (9945) is no expense of line 9368: it comes
  // off the net income after it.
  std::vector<Line> lines;
  double gross = 0, expenses = 0, home = 0;
  for (const auto& [code, total] : t.all()) {
    if (!code.starts_with(kT2125Prefix)) continue;
    std::string key = code.substr(kT2125Prefix.size());
    double amount = total;
    std::optional<Bi> note;
    if (key == "8523") {
      note = Bi{fmt::format("全部 ${:.2f}，只扣 50%", amount), fmt::format("Total ${:.2f}, 50% deductible", amount)};
      amount /= 2;
    }
    if (key == "9945")
      home += amount;
    else
      (key == "8299" ? gross : expenses) += amount;
    auto label = labels.find(code);
    lines.push_back(Line{key, label == labels.end() ? Bi{} : label->second, Round(amount), note});
  }
  // 5. Gross, expenses and net income before adjustments from the unrounded
  // sums; the business-use-of-home expenses only up to that income, the
  // rest carried to the next year (s. 18(12)).
  const double before = Round(gross - expenses);
  const double allowed = Round(std::clamp(home, 0.0, std::max(0.0, before)));
  const double carried = Round(std::max(0.0, home - allowed));
  for (auto& l : lines) {
    if (l.key != "9945" || carried <= 0) continue;
    l.amount = allowed;
    l.note = Bi{fmt::format("全部 ${:.2f}，只能扣到不造成亏损；${:.2f} 结转下一年", home, carried),
                fmt::format("Total ${:.2f}; deductible only up to the income, ${:.2f} carries forward", home, carried)};
  }
  return Json{{"year", year},
              {"lines", lines},
              {"gross", Round(gross)},
              {"expenses", Round(expenses)},
              {"net_before_adjustments", before},
              {"home_office", allowed},
              {"home_office_carryforward", carried},
              {"net", Round(before - allowed)},
              // Books made before the chart had a home-office account: the
              // page says where the home office goes.
              {"home_office_account", labels.contains("CA:T2125:9945")},
              {"note", kT2125Note}};
}

}  // namespace qv::intl
