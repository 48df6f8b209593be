// The financial health check of a personal book: up to nine checks of the
// household's money (emergency fund, savings rate, debt, retirement savings,
// plan success, concentration, tax-advantaged room, estate and insurance
// papers), each with a status, a short value and bilingual advice, sorted
// warnings first and summed into a score.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>

#include "internal/base/num.h"
#include "internal/ledger/report.h"
#include "internal/modules/assets/assets.h"
#include "internal/modules/docs/docs.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/wealth/internal.h"
#include "internal/modules/wealth/wealth.h"
#include "internal/taxdata/taxdata.h"

namespace qv::wealth {

using base::Json;
using modules::Bi;

// ---- number texts -------------------------------------------------------------------------

namespace {

// A whole number in plain digits, however large; NaN and infinities read 0.
std::string whole(double r) {
  if (r == 0 || !std::isfinite(r)) r = 0;  // no "-0"
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), r, std::chars_format::fixed, 0);
  return std::string(buf.data(), res.ptr);
}

}  // namespace

// std::round rounds halves away from zero; printf("%.0f") would round 2.5 to "2".
std::string f0(double x) { return whole(std::round(x)); }

std::string f1(double x) {
  double r = std::round(x * 10) / 10;
  if (r == 0 || !std::isfinite(r)) r = 0;
  // Fixed notation in its shortest form: 4 → "4", 3.3 → "3.3", never "1e+08".
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), r, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
}

std::string moneySym(std::string_view sym, double x) {
  std::string digits = whole(std::round(std::abs(x)));
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  // The sign is the unrounded amount's: -0.3 owed still reads as owed.
  return (x < 0 ? "-" : "") + std::string(sym) + grouped;
}

std::string currencySym(std::string_view currency) {
  if (currency == "TWD") return "NT$";
  if (currency == "CNY") return "¥";
  if (currency == "CAD") return "C$";
  return "$";
}

// ---- inputs from the books --------------------------------------------------------------

base::Result<Flow12> last12(const ledger::Book& book, const base::Time& now) {
  base::Time local = now.local();
  int y = local.year() - 1, m = local.month(), d = local.day();
  // A leap day has no match a year before; the window starts the day after.
  if (m == 2 && d == 29 && !base::is_leap(y)) {
    m = 3;
    d = 1;
  }
  auto is = TRY(ledger::IncomeStatement(book, base::format_date(y, m, d), local.date()));
  std::int64_t spend = 0;
  for (const auto& r : is.expenses) {
    // Tax withheld or paid as estimates and HSA / IRA deposits are savings or
    // prepaid tax, not spending.
    if (modules::OneOf(r.tax_line, "1040:25", "1040:26", "S1:13", "S1:20")) continue;
    spend = TRY(base::add_cents(spend, r.amount));
  }
  return Flow12{modules::Dollars(is.total_income), modules::Dollars(spend)};
}

base::Result<double> bal(const ledger::Book& book, std::initializer_list<std::string_view> codes) {
  std::int64_t sum = 0;
  for (auto code : codes) {
    const ledger::Account* a = book.AccountByCode(code);
    if (!a) continue;
    sum = TRY(base::add_cents(sum, TRY(ledger::Balance(book, a->id, "", ""))));
  }
  return modules::Dollars(sum);
}

double retireMultiple(int age) {
  // Multiples of a year's income by age, joined by straight lines.
  static constexpr std::array<std::pair<int, double>, 8> kGuide = {
      {{30, 1}, {35, 2}, {40, 3}, {45, 4}, {50, 6}, {55, 7}, {60, 8}, {67, 10}}};
  if (age <= 30) return std::max(0.0, 0.125 * (age - 22));
  for (size_t i = 1; i < kGuide.size(); ++i) {
    auto [a1, m1] = kGuide[i];
    if (age <= a1) {
      auto [a0, m0] = kGuide[i - 1];
      return m0 + (m1 - m0) * (age - a0) / (a1 - a0);
    }
  }
  return 10;
}

// ---- score and order ---------------------------------------------------------------------

namespace {

int rank(std::string_view status) {
  if (status == "warn") return 0;
  if (status == "ok") return 1;
  if (status == "info") return 2;
  return 3;
}

}  // namespace

void orderChecks(std::vector<Check>& checks) {
  std::ranges::stable_sort(checks, {}, [](const Check& c) { return rank(c.status); });
}

int healthScore(const std::vector<Check>& checks) {
  int points = 0, counted = 0;
  for (const auto& c : checks) {
    if (c.status == "info") continue;
    ++counted;
    points += c.status == "good" ? 2 : c.status == "ok" ? 1 : 0;
  }
  if (counted == 0) return 0;
  return static_cast<int>(std::round(points * 100.0 / (2.0 * counted)));
}

// ---- the checks ----------------------------------------------------------------------------

namespace {

const std::array<std::string_view, 17> kBroadFunds = {"VOO",    "VTI",    "SPY",    "IVV",    "SGOV", "0050",
                                                      "006208", "510300", "159919", "510050", "XIU",  "XIC",
                                                      "VCN",    "ZCN",    "XEQT",   "VEQT",   "VFV"};

struct CountryTexts {
  Bi place;  // where an emergency fund sits
  Bi start;  // an easy first step to save more
};

CountryTexts countryTexts(std::string_view country) {
  if (country == "US")
    return {{"高息储蓄或 SGOV 这类短期国债", "high-yield savings or short T-bills such as SGOV"},
            {"可以考虑先从提高 401(k) 供款开始", "raising 401(k) contributions is an easy start"}};
  if (country == "TW")
    return {{"活存或定存（可随时解约的定储）", "demand or time deposits (breakable anytime)"},
            {"可以考虑先开启劳退个人自提（最多 6%，可以从薪资所得扣除）",
             "starting voluntary labor-pension contributions (up to 6%, excluded from taxable salary) is an easy "
             "start"}};
  if (country == "CA")
    return {{"高息储蓄（HISA）或 TFSA 里的现金 / 短期国库券 ETF",
             "a high-interest savings account or cash / T-bill ETFs inside a TFSA"},
            {"可以考虑先用满 TFSA / RRSP 额度", "using your TFSA / RRSP room is an easy start"}};
  if (country == "CN")
    return {{"活期、货币基金（余额宝、零钱通）或短期定存",
             "demand deposits, money-market funds (Yu'E Bao, LingQianTong) or short time deposits"},
            {"可以考虑先每月固定定投，再用个人养老金账户（每年 1.2 万元可以税前扣除）",
             "a fixed monthly investment, then the private pension account (12,000 a year is deductible), is an "
             "easy start"}};
  return {{"高息储蓄或短期国债", "high-yield savings or short-term government bills"},
          {"可以考虑先设一个每月固定转存的金额", "a fixed monthly transfer to savings is an easy start"}};
}

Check emergency(double cash, double spending, std::string_view sym, const CountryTexts& ct) {
  Check c{"emergency", {"应急金", "Emergency fund"}, "", "", {}};
  double monthly = spending / 12;
  if (monthly <= 0) {
    c.status = "info";
    c.value = moneySym(sym, cash);
    c.advice = {"记满几个月的支出后才能算出可以撑几个月", "Record a few months of spending to measure this"};
    return c;
  }
  double months = cash / monthly;
  c.value = f1(months) + " mo";
  if (months < 3) {
    std::string low = moneySym(sym, 3 * monthly), high = moneySym(sym, 6 * monthly);
    c.status = "warn";
    c.advice = {"可以考虑先存够 3–6 个月的生活费（约 " + low + "–" + high + "），放在" + ct.place.zh,
                "Consider building 3–6 months of expenses (" + low + "–" + high + ") in " + ct.place.en};
  } else if (months < 6) {
    c.status = "ok";
    c.advice = {"已有 3 个月以上；收入不稳定（自雇、单一收入）的家庭可以考虑存到 6 个月",
                "Over 3 months; with variable or single income, consider 6 months"};
  } else if (months > 24) {
    c.status = "ok";
    c.advice = {"现金超过两年生活费，多出的部分可以考虑投资",
                "Cash exceeds two years of expenses; the excess could be invested"};
  } else {
    c.status = "good";
    c.advice = {"应急金充足", "Emergency fund looks solid"};
  }
  return c;
}

Check savings(double income, double spending, double contrib, const CountryTexts& ct) {
  // Retirement deposits made through payroll count as both earned and saved.
  double rate = (income - spending + contrib) / (contrib + income) * 100;
  Check c{"savings", {"储蓄率（最近 12 个月）", "Savings rate (last 12 months)"}, "", f1(rate) + "%", {}};
  if (rate < 10) {
    c.status = "warn";
    c.advice = {"储蓄率偏低；常见的目标是收入的 15–20%，" + ct.start.zh,
                "Low savings rate; a common target is 15–20% of income — " + ct.start.en};
  } else if (rate < 20) {
    c.status = "ok";
    c.advice = {"不错；提高到 20% 以上会明显提前达到目标", "Good; reaching 20%+ moves your goals noticeably closer"};
  } else {
    c.status = "good";
    c.advice = {"储蓄率很好", "Strong savings rate"};
  }
  return c;
}

Check debt(const ledger::Book& book, double assets, double debts, double card, std::string_view sym) {
  double ratio = assets > 0 ? debts / assets * 100 : 0;
  Check c{"debt", {"负债", "Debt"}, "", f0(ratio) + "%", {}};
  std::string loans;
  for (const auto& l : ledger::RecAll<assets::Loan>(book, "loan")) {
    if (!l.active || !(l.rate >= 7)) continue;
    if (!loans.empty()) loans += "；";
    loans += l.name + " " + f1(l.rate) + "%";
  }
  if (card > 0) {
    std::string owed = moneySym(sym, card);
    c.status = "warn";
    c.advice = {"信用卡有余额 " + owed + "：信用卡利息通常 20% 以上，可以考虑优先还清",
                "Credit card balance " + owed + ": card interest is usually 20%+, consider paying it off first"};
  } else if (!loans.empty()) {
    c.status = "ok";
    c.advice = {"高利率贷款（" + loans + "）：提前还款相当于无风险的同等回报",
                "High-rate loans (" + loans + "): extra payments earn that rate risk-free"};
  } else if (ratio > 50) {
    c.status = "ok";
    c.advice = {"负债占资产超过一半，注意现金流和利率风险",
                "Debt exceeds half of assets; watch cash flow and rate risk"};
  } else {
    c.status = "good";
    c.advice = {"负债水平健康", "Debt level looks healthy"};
  }
  return c;
}

Check retire(int age, double held, double income) {
  double x = retireMultiple(age), h = held / income;
  Check c{"retire", {"退休储蓄进度", "Retirement savings progress"}, "", f1(h) + "× / " + f1(x) + "×", {}};
  if (h < 0.6 * x) {
    c.status = "warn";
    c.advice = {
        "落后于常见参考（" + f1(x) + " 倍年收入）；可以考虑提高供款，或用「财富养成计划」看看需要存多少",
        "Behind a common guideline (" + f1(x) + "× income); consider saving more — the wealth plan shows how much"};
  } else if (h < x) {
    c.status = "ok";
    c.advice = {"接近常见参考（" + f1(x) + " 倍年收入）", "Close to a common guideline (" + f1(x) + "× income)"};
  } else {
    c.status = "good";
    c.advice = {"退休储蓄进度领先常见参考", "Ahead of a common retirement-savings guideline"};
  }
  return c;
}

// The plan check, or nothing when the market gives the simulation no history.
std::optional<Check> plan(Assumptions a) {
  a.sims = 2000;
  Simulation sim = MonteCarlo(7, a);
  if (!sim.error.empty()) return std::nullopt;
  double s = sim.success_rate;
  Check c{"plan", {"退休计划成功率", "Retirement plan success"}, "", f0(s) + "%", {}};
  if (a.spend == 0) {
    c.status = "info";
    c.advice = {"在「财富养成计划」里填上退休后每年花费，才能算钱够不够用",
                "Enter retirement spending in the wealth plan to test this"};
  } else if (s < 70) {
    c.status = "warn";
    c.advice = {"成功率偏低：可以考虑多存、晚几年退休或降低退休开支",
                "Low success rate: consider saving more, retiring later or spending less"};
  } else if (s < 85) {
    c.status = "ok";
    c.advice = {"还可以；常见目标是 85% 以上", "Fair; a common target is 85%+"};
  } else {
    c.status = "good";
    c.advice = {"按目前的计划，大多数情况下钱够用到 " + std::to_string(a.end_age) + " 岁",
                "In most scenarios the money lasts to age " + std::to_string(a.end_age)};
  }
  return c;
}

base::Result<std::optional<Check>> concentration(const ledger::Book& book, const std::string& today, bool us) {
  // Cents per symbol, so equal holdings tie exactly; on a tie the first symbol
  // in text order is the top one.
  std::map<std::string, std::int64_t> by_symbol;
  std::int64_t total = 0;
  for (const auto& h : assets::Compute(book, today).holdings) {
    std::int64_t v = modules::Cents(h.value);
    by_symbol[h.symbol] = TRY(base::add_cents(by_symbol[h.symbol], v));
    total = TRY(base::add_cents(total, v));
  }
  if (total <= 0) return std::nullopt;
  auto top = by_symbol.begin();
  for (auto it = by_symbol.begin(); it != by_symbol.end(); ++it)
    if (it->second > top->second) top = it;
  const std::string& sym = top->first;
  double p = static_cast<double>(top->second) / static_cast<double>(total) * 100;
  std::string pct = f0(p) + "%";
  Check c{"concentration", {"持股集中度", "Concentration"}, "", sym + " " + pct, {}};
  if (p > 20 && std::ranges::find(kBroadFunds, sym) == kBroadFunds.end()) {
    c.status = "warn";
    if (us)
      c.advice = {sym + " 占投资的 " + pct + "：单一股票风险较大，可以考虑分散；长期盈利的部分也很适合捐给 DAF",
                  sym + " is " + pct +
                      " of investments: concentrated; consider diversifying — long-term gains are also ideal to give "
                      "to a DAF"};
    else
      c.advice = {
          sym + " 占投资的 " + pct + "：单一股票风险较大，可以考虑分散，例如用大盘指数基金",
          sym + " is " + pct + " of investments: concentrated; consider diversifying, e.g. with a broad index fund"};
  } else {
    c.status = "good";
    c.advice = {"没有单一股票占比过高", "No single holding dominates"};
  }
  return c;
}

// IRA room only within each one's compensation (IRC 219(b)(1)(B)): `rooms`
// as the tax module works them (tax::IRARooms); a member missing from them
// gets the year's limit.
std::optional<Check> taxRoom(const std::optional<tax::Derived>& h, int year, std::string_view sym,
                             const std::vector<tax::IRARoom>& rooms) {
  if (!h || !h->me) return std::nullopt;
  const taxdata::Limits lim = taxdata::Lim(year).value;
  double total = 0;
  std::string items;
  auto add = [&](const std::string& who, std::string_view what, double room) {
    if (room <= 0) return;
    total += room;
    if (!items.empty()) items += "；";
    items += who + " " + std::string(what) + " " + moneySym(sym, room);
  };
  std::vector<const tax::Member*> hdhp;
  for (const tax::Member* m : {&*h->me, h->spouse ? &*h->spouse : nullptr}) {
    if (!m) continue;
    int g = m->Age(year);
    tax::YearData y = m->Y(year);
    if (m->flags.workplace_plan) {
      double room = lim.K401;
      if (g >= 60 && g <= 63)
        room += lim.K4016063;
      else if (g >= 50)
        room += lim.K401Catch;
      add(m->name, "401(k)", room - modules::Dollars(y.k401));
    }
    const int who = m == &*h->me ? 0 : 1;
    auto room = std::ranges::find_if(rooms, [who](const tax::IRARoom& r) { return r.who == who; });
    if (room != rooms.end()) {
      add(m->name, "IRA", room->room);
    } else {
      double ira = lim.IRA + (g >= 50 ? lim.IRACatch : 0);
      add(m->name, "IRA", ira - modules::Dollars(y.ira_trad) - modules::Dollars(y.ira_roth));
    }
    if (!m->flags.hdhp.empty()) hdhp.push_back(m);
  }
  // HSA: spouses of whom one has family coverage share the one family limit
  // (Pub 969), each adding their own catch-up from 55.
  const bool shared = hdhp.size() == 2 && std::ranges::any_of(hdhp, [](const tax::Member* m) {
                        return m->flags.hdhp == "family";
                      });
  if (shared) {
    double room = lim.HSAFamily;
    for (const tax::Member* m : hdhp)
      room += (m->Age(year) >= 55 ? lim.HSACatch : 0) - modules::Dollars(m->Y(year).hsa);
    add(hdhp[0]->name + " / " + hdhp[1]->name, "HSA", room);
  } else {
    for (const tax::Member* m : hdhp) {
      double hsa = (m->flags.hdhp == "family" ? lim.HSAFamily : lim.HSASelf) + (m->Age(year) >= 55 ? lim.HSACatch : 0);
      add(m->name, "HSA", hsa - modules::Dollars(m->Y(year).hsa));
    }
  }
  Check c{"taxadv", {"税优账户（401(k) / IRA / HSA）", "Tax-advantaged accounts"}, "", moneySym(sym, total), {}};
  if (total > 1000) {
    c.status = "ok";
    c.advice = {"今年还可以存：" + items + "（以家庭成员页填写的供款为准）",
                "Room left this year: " + items + " (based on contributions entered on the household page)"};
  } else {
    c.status = "good";
    c.advice = {"今年的税优账户额度基本用满", "Tax-advantaged room is mostly used this year"};
  }
  return c;
}

// Estate and insurance: good with papers on file; without them a warning
// when others depend on the household, else a nudge.
Check papers(std::string key, Bi title, bool on_file, size_t dependents, Bi have, Bi lack) {
  Check c{std::move(key), std::move(title), "", on_file ? "✔" : "—", {}};
  c.status = on_file ? "good" : dependents > 0 ? "warn" : "ok";
  c.advice = on_file ? std::move(have) : std::move(lack);
  return c;
}

}  // namespace

// ---- the check ---------------------------------------------------------------------------

base::Result<HealthReport> Health(const modules::Ctx& c) {
  const ledger::Book& book = c.book;
  const ledger::Info& info = book.info();
  const std::string sym = currencySym(info.currency);
  const CountryTexts ct = countryTexts(info.country);
  const int year = c.now.local().year();

  auto [p, a] = TRY(GetPlan(c));
  Flow12 flow = TRY(last12(book, c.now));
  double cash = TRY(bal(book, {"1000", "1010", "1020", "1030", "1050"}));
  auto sheet = TRY(ledger::BalanceSheet(book, ""));
  // The Stocks page's lots at their prices, in place of their cost the
  // books' brokerage account may carry.
  const StockHoldings stocks = TRY(stockHoldings(book, c.now.local().date()));
  double assets = modules::Dollars(sheet.total_assets) - stocks.carried + stocks.value,
         debts = modules::Dollars(sheet.total_liabilities);
  double card = TRY(bal(book, {"2000"}));
  auto household = tax::Household(book, year);

  std::vector<Check> checks;
  checks.push_back(emergency(cash, flow.spending, sym, ct));
  if (flow.income > 0) checks.push_back(savings(flow.income, flow.spending, a.contrib_auto, ct));
  checks.push_back(debt(book, assets, debts, card, sym));
  if (flow.income > 0 && !a.need_birth_year && a.age >= 25 && a.age < 70)
    checks.push_back(retire(a.age, a.start_auto, flow.income));
  if (auto pc = plan(a)) checks.push_back(std::move(*pc));
  if (auto cc = TRY(concentration(book, c.now.local().date(), info.country == "US"))) checks.push_back(std::move(*cc));
  if (info.country == "US" && household && household->me) {
    // Each one's compensation as the household's estimate has it; a
    // worksheet that cannot be made (a total overflows) limits nothing.
    std::vector<tax::IRARoom> rooms;
    if (auto r = tax::HouseholdCompute(c, year)) rooms = tax::IRARooms(*r, year, true);
    if (auto tc = taxRoom(household, year, sym, rooms)) checks.push_back(std::move(*tc));
  }

  bool legal = false, insured = false;
  for (const auto& d : ledger::RecAll<docs::Doc>(book, "doc")) {
    legal = legal || d.Category == "legal";
    insured = insured || d.Category == "insurance";
  }
  size_t dependents = household ? household->dependents.size() : 0;
  checks.push_back(papers(
      "estate", {"传承安排", "Estate planning"}, legal, dependents,
      {"文档库里有遗嘱 / 信托类文件；建议每隔几年、家庭有变化时复查，并核对退休账户和保险的受益人",
       "Will / trust documents are on file; review them every few years and after life changes, and check "
       "beneficiaries on retirement accounts and policies"},
      {"还没有遗嘱 / "
       "信托文件。至少可以考虑：遗嘱（有未成年孩子要指定监护人）、授权书、医疗指示，并核对退休账户和保险的受益人",
       "No will / trust on file. At minimum consider a will (naming a guardian if you have minor children), powers of "
       "attorney, a health-care directive, and check beneficiaries"}));
  checks.push_back(papers(
      "insurance", {"保险", "Insurance"}, insured, dependents,
      {"文档库里有保险文件；定期核对保额是否还够", "Insurance documents are on file; check coverage periodically"},
      {"文档库里没有保险文件。有家人依靠你的收入时，可以考虑定期寿险（常见参考：年收入的 10 倍左右）和伞式责任险",
       "No insurance documents on file. If others rely on your income, consider term life (a common rule: around "
       "10× income) and umbrella liability"}));

  HealthReport out;
  out.score = healthScore(checks);
  orderChecks(checks);
  out.checks = std::move(checks);
  out.income_12m = round2(flow.income);
  out.spend_12m = round2(flow.spending);
  out.net_worth = round2(assets - debts);
  out.liquid = a.start_auto;
  out.note = {"体检结果是根据你记的账和填的资料做的一般性参考，不是投资、税务或法律建议。",
              "These checks are general information based on your books and inputs — not investment, tax or legal "
              "advice."};
  return out;
}

// ---- JSON ----------------------------------------------------------------------------------

void to_json(Json& j, const Check& c) {
  j = Json{{"key", c.key}, {"title", c.title}, {"status", c.status}, {"value", c.value}, {"advice", c.advice}};
}

void to_json(Json& j, const HealthReport& h) {
  j = Json{{"score", h.score},
           {"checks", h.checks},
           {"income_12m", h.income_12m},
           {"spend_12m", h.spend_12m},
           {"net_worth", h.net_worth},
           {"liquid", h.liquid},
           {"note", h.note}};
}

namespace detail {

base::Result<Json> HealthCalc(const modules::Ctx& c, const modules::Query&) { return Json(TRY(Health(c))); }

}  // namespace detail
}  // namespace qv::wealth
