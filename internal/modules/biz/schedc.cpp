// Schedule C (Profit or Loss From Business) of one business book's year,
// with Form 1065 lines folded onto Schedule C lines for multi-member LLCs,
// and the calculation "schedule_c".
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/ledger/entry_index.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/schedc_internal.h"

namespace qv::biz {

using base::Json;

namespace {

using i128 = __int128;

std::vector<CLineProvider>& providerList() {
  static std::vector<CLineProvider> list;
  return list;
}

std::vector<CLineNoteProvider>& noteProviderList() {
  static std::vector<CLineNoteProvider> list;
  return list;
}

std::vector<Sec179Source>& sec179Sources() {
  static std::vector<Sec179Source> list;
  return list;
}

std::vector<CWarningProvider>& warningProviderList() {
  static std::vector<CWarningProvider> list;
  return list;
}

// Line labels of the lines the charts, templates and providers use.
const std::unordered_map<std::string_view, modules::Bi>& lineLabels() {
  static const std::unordered_map<std::string_view, modules::Bi> labels = {
      {"C:1", {"1 营业收入", "1 Gross receipts"}},
      {"C:2", {"2 退货与折让", "2 Returns & allowances"}},
      {"C:4", {"4 销货成本", "4 Cost of goods sold"}},
      {"C:6", {"6 其他收入", "6 Other income"}},
      {"C:8", {"8 广告", "8 Advertising"}},
      {"C:9", {"9 汽车费用", "9 Car & truck"}},
      {"C:10", {"10 佣金与手续费", "10 Commissions & fees"}},
      {"C:11", {"11 外包劳务", "11 Contract labor"}},
      {"C:13", {"13 折旧", "13 Depreciation"}},
      {"C:14", {"14 员工福利", "14 Employee benefit programs"}},
      {"C:15", {"15 保险", "15 Insurance"}},
      {"C:16a", {"16a 房贷利息", "16a Mortgage interest"}},
      {"C:16b", {"16b 其他利息", "16b Other interest"}},
      {"C:17", {"17 法律与专业服务", "17 Legal & professional"}},
      {"C:18", {"18 办公费用", "18 Office expense"}},
      {"C:19", {"19 退休计划", "19 Pension & profit-sharing plans"}},
      {"C:20a", {"20a 租金：车辆设备", "20a Rent: vehicles & equipment"}},
      {"C:20b", {"20b 租金：场地", "20b Rent: other property"}},
      {"C:21", {"21 维修", "21 Repairs"}},
      {"C:22", {"22 用品耗材", "22 Supplies"}},
      {"C:23", {"23 税费与执照", "23 Taxes & licenses"}},
      {"C:24a", {"24a 差旅", "24a Travel"}},
      {"C:24b", {"24b 餐费（50%）", "24b Meals (50%)"}},
      {"C:25", {"25 水电与电话", "25 Utilities"}},
      {"C:26", {"26 工资", "26 Wages"}},
      {"C:27a", {"27a 其他费用", "27a Other expenses"}},
      {"C:30", {"30 居家办公", "30 Home office"}},
  };
  return labels;
}

// Form 1065 line -> the Schedule C line it is reported on here.
constexpr std::pair<std::string_view, std::string_view> kFold1065[] = {
    {"1065:1a", "C:1"},  {"1065:1b", "C:2"},  {"1065:2", "C:4"},   {"1065:7", "C:6"},    {"1065:9", "C:26"},
    {"1065:10", "C:27a"}, {"1065:11", "C:21"}, {"1065:13", "C:20b"}, {"1065:14", "C:23"}, {"1065:15", "C:16b"},
    {"1065:16a", "C:13"}, {"1065:18", "C:19"}, {"1065:19", "C:14"},
};

constexpr std::int64_t kGiftCapCents = 2500;  // $25 per recipient per year

double dollars(i128 cents) { return static_cast<double>(cents) / 100; }

double totalOf(const std::map<std::string, double>& t, std::string_view code) {
  auto it = t.find(std::string(code));
  return it == t.end() ? 0 : it->second;
}

bool isIncomeSide(std::string_view code) { return code == "C:1" || code == "C:2" || code == "C:4" || code == "C:6"; }

// A business meals account of the chart (6140) or under it: on Form 1065
// its line is the catch-all line 20, so the account says it is meals.
bool isMeals(const ledger::Account& a) {
  constexpr std::string_view kMeals = "6140";
  if (a.code == kMeals || a.parent == kMeals) return true;
  return a.code.size() > kMeals.size() && a.code.starts_with(kMeals) && a.code[kMeals.size()] == '.';
}

// Section 179 expense booked to the chart's account (6040.02 or under it):
// a partnership states it apart (K-1 box 12).
bool isSec179Account(const ledger::Account& a) {
  constexpr std::string_view k = "6040.02";
  return a.code == k || a.parent == k || (a.code.size() > k.size() && a.code.starts_with(k) && a.code[k.size()] == '.');
}

bool underCode(const ledger::Account& a, std::string_view k) {
  return a.code == k || a.parent == k || (a.code.size() > k.size() && a.code.starts_with(k) && a.code[k.size()] == '.');
}

// Form 1065 page 1 lines the fold table knows, with their labels. The
// chart's "1065:20" is the other deductions, line 21 since the 2023 form.
struct F1065Row {
  std::string_view line;
  modules::Bi label;
};
const std::vector<F1065Row>& f1065Rows() {
  static const std::vector<F1065Row> rows = {
      {"1a", {"1a 营业收入", "1a Gross receipts or sales"}},
      {"1b", {"1b 退货与折让", "1b Returns and allowances"}},
      {"2", {"2 销货成本", "2 Cost of goods sold"}},
      {"7", {"7 其他收入", "7 Other income (loss)"}},
      {"8", {"8 总收入", "8 Total income (loss)"}},
      {"9", {"9 工资（不含合伙人）", "9 Salaries and wages (other than to partners)"}},
      {"10", {"10 合伙人保证付款", "10 Guaranteed payments to partners"}},
      {"11", {"11 维修", "11 Repairs and maintenance"}},
      {"13", {"13 租金", "13 Rent"}},
      {"14", {"14 税费与执照", "14 Taxes and licenses"}},
      {"15", {"15 利息", "15 Interest"}},
      {"16a", {"16a 折旧", "16a Depreciation"}},
      {"18", {"18 退休计划", "18 Retirement plans, etc."}},
      {"19", {"19 员工福利", "19 Employee benefit programs"}},
      {"21", {"21 其他扣除", "21 Other deductions"}},
      {"22", {"22 扣除合计", "22 Total deductions"}},
      {"23", {"23 普通经营所得", "23 Ordinary business income (loss)"}},
  };
  return rows;
}

// The Form 1065 line of a tax line or provider code, folded the way
// FoldLine folds it, so line 23 is the Schedule C net profit.
std::string_view to1065(std::string_view code) {
  const std::string_view c = detail::FoldLine(code);
  constexpr std::pair<std::string_view, std::string_view> back[] = {
      {"C:1", "1a"},  {"C:2", "1b"},  {"C:4", "2"},   {"C:6", "7"},    {"C:26", "9"},   {"C:21", "11"},
      {"C:20a", "13"}, {"C:20b", "13"}, {"C:23", "14"}, {"C:16a", "15"}, {"C:16b", "15"}, {"C:13", "16a"},
      {"C:19", "18"}, {"C:14", "19"},
  };
  if (code == "1065:10") return "10";
  for (const auto& [from, to] : back)
    if (from == c) return to;
  return "21";
}

}  // namespace

std::string Form1065Line(std::string_view code) { return "1065:" + std::string(to1065(code)); }

using detail::f2;
using detail::FoldLine;
using detail::lineOrder;
using detail::r2;

void to_json(Json& j, const SchedCLine& l) {
  j = Json{{"line", l.line}, {"label", l.label}, {"amount", l.amount}};
  if (l.note) j["note"] = *l.note;
}

void to_json(Json& j, const SchedC& s) {
  j = Json{{"year", s.year},
           {"lines", s.lines},
           {"gross_income", s.gross_income},
           {"total_expenses", s.total_expenses},
           {"net_profit", s.net_profit},
           {"se_tax", s.se_tax},
           {"se_tax_half", s.se_tax_half},
           {"qbi_deduction_estimate", s.qbi_deduction_estimate},
           {"qbi", s.qbi},
           {"adjustments", s.adjustments},
           {"warnings", s.warnings},
           {"industries", s.industries ? Json(*s.industries) : Json(nullptr)},
           {"form", s.form},
           {"method", s.method}};
  if (s.wages_note) j["wages_note"] = *s.wages_note;
  if (s.qbi_note) j["qbi_note"] = *s.qbi_note;
  if (!s.household_se.empty()) j["household_se"] = s.household_se;
  if (s.form == "Form 1065") {
    j["form1065_lines"] = s.form1065;
    j["schedule_k"] = s.schedule_k;
  }
  if (!s.part3.empty()) j["part3_lines"] = s.part3;
  if (s.inventory_note) j["inventory_note"] = *s.inventory_note;
  if (s.home_office_sqft > 0) j["home_office_sqft"] = s.home_office_sqft;
}

void AddCLineProvider(CLineProvider p) { providerList().push_back(std::move(p)); }
const std::vector<CLineProvider>& CLineProviders() { return providerList(); }
void AddCLineNoteProvider(CLineNoteProvider p) { noteProviderList().push_back(std::move(p)); }
void AddSec179Source(Sec179Source s) { sec179Sources().push_back(std::move(s)); }
void AddCWarningProvider(CWarningProvider p) { warningProviderList().push_back(std::move(p)); }

namespace testing {
ScopedCLineProviders::ScopedCLineProviders()
    : size_(providerList().size()),
      notes_(noteProviderList().size()),
      sec179_size_(sec179Sources().size()),
      warnings_(warningProviderList().size()) {}
ScopedCLineProviders::~ScopedCLineProviders() {
  providerList().resize(size_);
  noteProviderList().resize(notes_);
  sec179Sources().resize(sec179_size_);
  warningProviderList().resize(warnings_);
}
ScopedCLineProviders& ScopedCLineProviders::AddWarnings(CWarningProvider p) {
  AddCWarningProvider(std::move(p));
  return *this;
}
ScopedCLineProviders& ScopedCLineProviders::Add(CLineProvider p) {
  AddCLineProvider(std::move(p));
  return *this;
}
ScopedCLineProviders& ScopedCLineProviders::AddNotes(CLineNoteProvider p) {
  AddCLineNoteProvider(std::move(p));
  return *this;
}
ScopedCLineProviders& ScopedCLineProviders::Add179(Sec179Source s) {
  AddSec179Source(std::move(s));
  return *this;
}
}  // namespace testing

void to_json(Json& j, const Sec179Lines& l) {
  j = Json{{"elected", l.elected}, {"carried_in", l.carried_in}, {"income", l.income},
           {"wages", l.wages},     {"allowed", l.allowed},       {"carryover", l.carryover}};
  if (l.other_income != 0) j["other_income"] = l.other_income;
}

namespace {

// The cost elected under section 179 by year placed in service, every
// source's together.
std::map<int, double> electedByYear(const ledger::Book& book) {
  std::map<int, double> out;
  for (const Sec179Source& s : sec179Sources())
    for (const auto& [year, dollars] : s(book))
      if (dollars > 0) out[year] += dollars;
  return out;
}

// Schedule C of the year; limit179: section 179 within the business
// income (step 7a), else the cost elected stands. before179, when given,
// receives the profit before section 179 and the home office: what line 11
// of Form 4562 starts from.
SchedC scheduleOf(const modules::Ctx& ctx, const ledger::Book& book, int year, bool limit179,
                  double* before179 = nullptr);

// Form 4562 lines 8 to 13 of `year`, that year's business profit before
// section 179 given (Schedule C's own pass has it at hand). Each earlier
// year from the first election on that has an election or a carryover
// takes its deduction within its own income, its Schedule C worked again.
Sec179Lines sec179Lines(const modules::Ctx& ctx, const ledger::Book& book, int year,
                        const std::map<int, double>& elected, double profit_before) {
  Sec179Lines out;
  if (elected.empty() || elected.begin()->first > year) return out;
  // Line 11: the taxable income from the active conduct of trades or
  // businesses, wages as an employee included, both spouses' on a joint
  // return (Form 4562 instructions); never below 0.
  auto lineOf = [&](int y, double profit, double carry) {
    Sec179Lines l;
    auto it = elected.find(y);
    l.elected = it == elected.end() ? 0 : detail::r2(it->second);
    l.carried_in = detail::r2(carry);
    if (book.info().type != "mmllc") {
      const detail::Line11Extra extra = detail::Line11Of(ctx, book, y);
      l.wages = detail::r2(extra.wages);
      l.other_income = extra.other_income;
      l.joint = extra.joint;
    }
    l.income = detail::r2(std::max(0.0, profit + l.wages + l.other_income));
    l.allowed = detail::r2(std::min(l.elected + l.carried_in, l.income));
    l.carryover = detail::r2(l.elected + l.carried_in - l.allowed);
    return l;
  };
  double carry = 0;
  for (int y = elected.begin()->first; y < year; ++y) {
    if (!elected.contains(y) && carry <= 0) continue;
    double profit = 0;
    scheduleOf(ctx, book, y, false, &profit);
    carry = lineOf(y, profit, carry).carryover;
  }
  return lineOf(year, profit_before, carry);
}

}  // namespace

Sec179Lines Sec179For(const modules::Ctx& ctx, const ledger::Book& book, int year) {
  const std::map<int, double> elected = electedByYear(book);
  if (elected.empty() || elected.begin()->first > year) return {};
  double profit = 0;
  scheduleOf(ctx, book, year, false, &profit);
  return sec179Lines(ctx, book, year, elected, profit);
}

SchedC ScheduleC(const modules::Ctx& ctx, const ledger::Book& book, int year) {
  // The household's worksheet, its estimate and their hooks each read the
  // linked business's year: worked once per call.
  return *modules::Memoized<SchedC>(ctx, fmt::format("biz.schedule_c|{}:{}|{}", fmt::ptr(&book), book.stamp(), year),
                                    [&] { return scheduleOf(ctx, book, year, true); });
}

namespace {

// The year's amounts on the accounts a partnership reports apart and that
// carry no return line: interest income (4900.01, box 5), charitable gifts
// (7900.03, box 13) and the other nondeductible items (7900, box 18C).
void separateItems(const ledger::Book& book, const std::string& from, const std::string& to, SeparateItems& out) {
  std::vector<std::string> ids;
  std::vector<double*> into;
  for (const ledger::Account& a : book.accounts()) {
    if (base::text::has_prefix(a.tax_line, "C:") || base::text::has_prefix(a.tax_line, "1065:")) continue;
    double* at = a.type == "income" && underCode(a, "4900.01")    ? &out.interest
                 : a.type == "expense" && underCode(a, "7900.03") ? &out.charitable
                 : a.type == "expense" && underCode(a, "7900")    ? &out.nondeductible
                                                                  : nullptr;
    if (!at) continue;
    ids.push_back(a.id);
    into.push_back(at);
  }
  if (ids.empty()) return;
  const auto sums = detail::NaturalSums(book, ids, {{from, to}});
  for (size_t i = 0; i < ids.size(); ++i) *into[i] += dollars(sums[0][i]);
}

// Form 1065 page 1 by its lines and Schedule K's separately stated lines;
// lines 8, 22 and 23 are the folded totals, so line 23 is the net profit.
void form1065Lines(const std::map<std::string, double>& f65, SchedC& sc) {
  auto row = [](std::string_view line, const modules::Bi& label, double amount) {
    SchedCLine l;
    l.line = "1065:" + std::string(line);
    l.label = label;
    l.amount = r2(amount);
    return l;
  };
  for (const F1065Row& r : f1065Rows()) {
    if (r.line == "8") {
      sc.form1065.push_back(row(r.line, r.label, sc.gross_income));
    } else if (r.line == "22") {
      sc.form1065.push_back(row(r.line, r.label, sc.total_expenses));
    } else if (r.line == "23") {
      sc.form1065.push_back(row(r.line, r.label, sc.net_profit));
    } else if (auto it = f65.find(std::string(r.line)); it != f65.end()) {
      sc.form1065.push_back(row(r.line, r.label, it->second));
    }
  }
  SeparateItems& s = sc.separate;
  s.guaranteed = r2(totalOf(f65, "10"));
  s.interest = r2(s.interest);
  s.sec179 = r2(s.sec179);
  s.charitable = r2(s.charitable);
  s.nondeductible = r2(s.nondeductible);
  auto k = [&](std::string_view line, modules::Bi label, double amount, bool always = false) {
    if (amount == 0 && !always) return;
    SchedCLine l;
    l.line = "K:" + std::string(line);
    l.label = std::move(label);
    l.amount = amount;
    sc.schedule_k.push_back(std::move(l));
  };
  k("1", {"1 普通经营所得", "1 Ordinary business income (loss)"}, sc.net_profit, true);
  k("4a", {"4a 保证付款：劳务", "4a Guaranteed payments for services"}, s.guaranteed);
  k("4c", {"4c 保证付款合计", "4c Total guaranteed payments"}, s.guaranteed);
  k("5", {"5 利息收入", "5 Interest income"}, s.interest);
  k("12", {"12 第179条扣除", "12 Section 179 deduction"}, s.sec179);
  k("13a", {"13a 慈善捐款（现金）", "13a Charitable contributions (cash)"}, s.charitable);
  k("18c", {"18c 不可扣除的费用", "18c Nondeductible expenses"}, s.nondeductible);
}

// Schedule C Part III from the books: the inventory account (1200 or an
// asset named inventory) at the year's start and end, the cost-of-goods
// accounts of the year, and line 42 equal to line 4 as booked. Materials
// and other costs are the accounts so named, outside the count entries
// (those touching the inventory account); purchases are the rest.
void partThree(const ledger::Book& book, int year, double line4, SchedC& sc) {
  std::unordered_map<std::string, int> inventory_ids;  // id -> 0
  std::unordered_map<std::string, int> cls;            // cost account id -> 37, 38 or 39
  std::vector<std::string> inv;
  for (const ledger::Account& a : book.accounts()) {
    const std::string en = base::text::lower(a.en);
    if (a.type == "asset" && (underCode(a, "1200") || en.find("inventory") != std::string::npos)) {
      if (inventory_ids.emplace(a.id, 0).second) inv.push_back(a.id);
    } else if (a.type == "expense" && FoldLine(a.tax_line) == "C:4") {
      const bool other = en.find("freight") != std::string::npos || en.find("subcontract") != std::string::npos ||
                         en.find("dut") != std::string::npos || en.find("customs") != std::string::npos;
      const bool labor = en.find("labor") != std::string::npos;
      const bool materials = (en.find("material") != std::string::npos && en.find("resale") == std::string::npos) ||
                             en.find("suppl") != std::string::npos;
      cls[a.id] = labor ? 37 : other ? 39 : materials ? 38 : 36;
    }
  }
  if (inv.empty() && cls.empty()) return;
  const std::string from = std::to_string(year) + "-01-01", to = std::to_string(year) + "-12-31";
  const auto held = detail::NaturalSums(book, inv, {{"", std::to_string(year - 1) + "-12-31"}, {"", to}});
  i128 begin = 0, end = 0;
  for (size_t i = 0; i < inv.size(); ++i) {
    begin += held[0][i];
    end += held[1][i];
  }
  bool moved = false;
  i128 by[40] = {};
  for (const ledger::Entry* e : book.entry_list()) {
    const bool count = std::any_of(e->lines.begin(), e->lines.end(),
                                   [&](const ledger::Line& l) { return inventory_ids.contains(l.account); });
    moved |= count;
    if (count || e->date < from || e->date > to) continue;
    for (const ledger::Line& l : e->lines)
      if (auto it = cls.find(l.account); it != cls.end()) by[it->second] += static_cast<i128>(l.debit) - l.credit;
  }
  if (!moved && line4 == 0) return;
  const double l35 = dollars(begin), l41 = dollars(end);
  const double l37 = dollars(by[37]), l38 = dollars(by[38]), l39 = dollars(by[39]);
  const double l36 = line4 + l41 - l35 - l37 - l38 - l39;
  auto row = [&](std::string_view line, modules::Bi label, double amount) {
    SchedCLine l;
    l.line = "C:" + std::string(line);
    l.label = std::move(label);
    l.amount = r2(amount);
    sc.part3.push_back(std::move(l));
  };
  row("35", {"35 年初存货", "35 Inventory at beginning of year"}, l35);
  row("36", {"36 进货（减去自用部分）", "36 Purchases less cost of items withdrawn for personal use"}, l36);
  row("37", {"37 人工成本", "37 Cost of labor"}, l37);
  row("38", {"38 材料与用品", "38 Materials and supplies"}, l38);
  row("39", {"39 其他成本", "39 Other costs"}, l39);
  row("40", {"40 第 35 至 39 行合计", "40 Add lines 35 through 39"}, l35 + l36 + l37 + l38 + l39);
  row("41", {"41 年末存货", "41 Inventory at end of year"}, l41);
  row("42", {"42 销货成本（第 4 行）", "42 Cost of goods sold (line 4)"}, line4);
  if (!moved && line4 > 0)
    sc.inventory_note = modules::Bi{
        "存货科目从来没有变动：年底盘点后请记一笔「借：存货 / 贷：销货成本」，在记账之前第 4 行就是全部进货 $" + f2(line4) + "。",
        "The inventory account never moves: book the year-end count (Dr Inventory / Cr cost of goods sold); until it is "
        "booked, line 4 is the purchases, $" + f2(line4) + "."};
}

SchedC scheduleOf(const modules::Ctx& ctx, const ledger::Book& book, int year, bool limit179, double* before179) {
  // 1. The calendar year, the business shares, the form.
  const std::string from = std::to_string(year) + "-01-01";
  const std::string to = std::to_string(year) + "-12-31";
  const std::map<std::string, double> use = UsePct(book);
  SchedC sc;
  sc.year = year;
  sc.form = book.info().type == "mmllc" ? "Form 1065" : "Schedule C";
  // A partnership keeps its page 1 by its own lines beside the folded ones,
  // and states apart what its members take on their own returns.
  const bool partnership = sc.form == "Form 1065";
  std::map<std::string, double> f65;

  // 2. Accounts on a Schedule C or Form 1065 line, and gift accounts: one
  // sum per account id, however many chart rows share it.
  struct Sum {
    i128 net = 0;  // debit - credit
    bool gift = false;
  };
  std::vector<Sum> sums;
  ledger::StringMap<size_t> slot;
  std::vector<std::pair<const ledger::Account*, size_t>> lined;  // chart order
  for (const ledger::Account& a : book.accounts()) {
    const bool gift = a.note == "gift" || a.code == "6210";
    const bool line = base::text::has_prefix(a.tax_line, "C:") || base::text::has_prefix(a.tax_line, "1065:");
    if (!gift && !line) continue;
    auto [it, fresh] = slot.try_emplace(a.id, sums.size());
    if (fresh) sums.emplace_back();
    sums[it->second].gift |= gift;
    if (line) lined.emplace_back(&a, it->second);
  }

  // 3. One pass over the year's entries; gifts also by recipient. The sums
  // are exact, and entries come in no particular order. The pass reads the
  // book's entry index, whose lines name accounts by number: no id text is
  // hashed per line.
  std::unordered_map<std::string, i128> recipients;
  i128 gift_sum = 0;
  if (!sums.empty()) {
    const ledger::detail::EntryIndex& ix = book.entry_index();
    std::vector<std::int64_t> slot_of_number(ix.numbers(), -1);
    for (const auto& [id, i] : slot)
      if (const std::int64_t n = ix.Number(id); n >= 0)
        slot_of_number[static_cast<size_t>(n)] = static_cast<std::int64_t>(i);
    const ledger::detail::DateKey first = ledger::detail::DateKey::Of(from), last = ledger::detail::DateKey::Of(to);
    const std::span<const ledger::detail::EntryRow> rows = ix.rows();
    const std::span<const ledger::Entry* const> list = ix.entries();
    for (size_t n = 0; n < rows.size(); ++n) {
      const ledger::detail::EntryRow& r = rows[n];
      const ledger::Entry* e = list[n];
      // The keys order dates as their texts do; a longer text is compared as text.
      const bool in = r.date_len <= 16 ? r.date() >= first && r.date() <= last : e->date >= from && e->date <= to;
      if (!in) continue;
      std::string key;  // the entry's recipient, made on its first gift line
      for (const ledger::detail::LineRow& l : ix.lines(r)) {
        const std::int64_t i = slot_of_number[l.account];
        if (i < 0) continue;
        Sum& s = sums[static_cast<size_t>(i)];
        const i128 net = static_cast<i128>(l.debit) - l.credit;
        s.net += net;
        if (!s.gift) continue;
        if (key.empty()) {
          key = base::text::lower(base::text::trim_space(e->payee));
          if (key.empty()) key = "(" + e->id + ")";
        }
        recipients[key] += net;
        gift_sum += net;
      }
    }
  }

  // 3a. On the cash method a sale on credit counts when it is paid.
  const Settings settings = GetSettings(book);
  sc.method = settings.method;
  if (settings.Cash())
    for (const ledger::BasisLine& l : CashBasisLines(book, from, to))
      if (auto it = slot.find(l.account); it != slot.end() && !sums[it->second].gift) sums[it->second].net += l.net;

  // 4. At most $25 per recipient; a negative total stays negative.
  i128 capped = 0;
  for (const auto& [key, total] : recipients) capped += std::min<i128>(total, kGiftCapCents);

  // 5. Account lines.
  std::map<std::string, double> totals;
  for (const auto& [a, i] : lined) {
    const Sum& s = sums[i];
    const i128 natural = a->type == "asset" || a->type == "expense" ? s.net : -s.net;
    if (natural == 0 || s.gift) continue;
    double amount = dollars(natural);
    if (a->type == "expense")
      if (auto u = use.find(a->id); u != use.end()) amount *= u->second;
    if (partnership && a->type == "expense" && isSec179Account(*a)) {
      sc.separate.sec179 += amount;
      continue;
    }
    const std::string code(FoldLine(a->tax_line));
    // Returns are booked as debits to an income account; on line 2 they
    // are a positive amount that gross income subtracts.
    if (code == "C:2" && a->type == "income") amount = -amount;
    // Meals are 50 % deductible on Form 1065 too (sec. 274(n)), where they
    // share line 20 with other deductions.
    if (code == "C:24b" || (a->type == "expense" && a->tax_line == "1065:20" && isMeals(*a))) {
      const double kept = amount * (a->note == "dot80" ? 0.8 : 0.5);
      if (partnership) sc.separate.nondeductible += amount - kept;
      amount = kept;
    }
    totals[code] += amount;
    if (partnership) f65[std::string(to1065(a->tax_line))] += amount;
  }

  // 6. Client gifts at the capped amount.
  if (gift_sum > 0) {
    totals["C:27a"] += dollars(capped);
    if (partnership) {
      f65["21"] += dollars(capped);
      if (gift_sum > capped) sc.separate.nondeductible += dollars(gift_sum - capped);
    }
    if (gift_sum > capped)
      sc.warnings.push_back({"客户礼品 $" + f2(dollars(gift_sum)) + "，按每人每年 $25 上限只能扣 $" + f2(dollars(capped)),
                             "Client gifts $" + f2(dollars(gift_sum)) + "; with the $25 per person cap only $" +
                                 f2(dollars(capped)) + " is deductible"});
  }

  // 7. Lines other modules supply; their Form 1065 codes fold as account
  // lines do, so they show with labels.
  for (const CLineProvider& p : CLineProviders())
    for (const auto& [code, amount] : p(ctx, book, year)) {
      totals[std::string(FoldLine(code))] += amount;
      if (partnership) f65[std::string(to1065(code))] += amount;
    }
  std::map<std::string, modules::Bi> notes;
  for (const CLineNoteProvider& p : noteProviderList())
    for (auto& [code, note] : p(ctx, book, year)) notes[std::string(FoldLine(code))] = std::move(note);

  // 7a. Section 179 within the business income (Form 4562 lines 8 to 13):
  // the depreciation holds the cost elected; line 13 takes the deduction
  // allowed instead, and what the income did not allow waits for a later
  // year. The home office below is limited after it.
  const std::map<int, double> elected = limit179 || before179 ? electedByYear(book) : std::map<int, double>();
  if (partnership) {
    // A partnership's section 179 goes to its members (K-1 box 12), each
    // under their own limit: out of the depreciation on line 16a.
    auto it = elected.find(year);
    const double e = it == elected.end() ? 0 : it->second;
    if (before179) {
      double profit = totalOf(totals, "C:1") - totalOf(totals, "C:2") - totalOf(totals, "C:4") + totalOf(totals, "C:6");
      for (const auto& [code, amount] : totals)
        if (!isIncomeSide(code)) profit -= amount;
      *before179 = r2(profit + e);
    }
    if (e != 0) {
      totals["C:13"] -= e;
      f65["16a"] -= e;
      sc.separate.sec179 += e;
    }
    separateItems(book, from, to, sc.separate);
  } else if (!elected.empty() && elected.begin()->first <= year) {
    double profit = totalOf(totals, "C:1") - totalOf(totals, "C:2") - totalOf(totals, "C:4") + totalOf(totals, "C:6");
    for (const auto& [code, amount] : totals)
      if (!isIncomeSide(code)) profit -= amount;
    auto it = elected.find(year);
    const double e = it == elected.end() ? 0 : it->second;
    if (before179) *before179 = r2(profit + e);
    if (limit179) {
      const Sec179Lines l = sec179Lines(ctx, book, year, elected, r2(profit + e));
      if (l.allowed != e) totals["C:13"] += l.allowed - e;
      if (l.carryover > 0 || l.carried_in > 0) {
        std::string zh =
            "第179条扣除不能超过营业收入（Form 4562 第 11 行：$" + f2(l.income) + "）：今年扣 $" + f2(l.allowed);
        std::string en = "Section 179 is limited to the business income (Form 4562 line 11: $" + f2(l.income) +
                         "): $" + f2(l.allowed) + " deducted this year";
        if (l.carried_in > 0) {
          zh += "（含以前年度结转的 $" + f2(l.carried_in) + "）";
          en += " (with $" + f2(l.carried_in) + " carried over from earlier years)";
        }
        if (l.carryover > 0) {
          zh += "，$" + f2(l.carryover) + " 结转到下一年（Form 4562 第 13 行）";
          en += ", $" + f2(l.carryover) + " carried over to the next year (Form 4562 line 13)";
        }
        const modules::Bi counted = detail::Line11Note(l);
        zh += counted.zh;
        en += counted.en;
        sc.adjustments.push_back({zh, en});
      }
    }
  }

  // 8. Simplified home office (Rev. Proc. 2013-13): individuals only, and
  // at most the gross income less the business's other expenses.
  if (settings.home_office_sqft > 0 && sc.form == "Form 1065") {
    sc.adjustments.push_back({"居家办公简易法只适用于个人（Schedule C），合伙企业（Form 1065）不能用；成员的居家办公可以由公司按报销计划报销",
                              "The simplified home office method is for individuals (Schedule C), not a partnership "
                              "(Form 1065); the company may reimburse members' home offices under an accountable plan"});
  } else if (settings.home_office_sqft > 0) {
    const double sqft = std::min(settings.home_office_sqft, kHomeOfficeMaxSqft);
    const double full = kHomeOfficeRate * sqft;
    const double gross = totalOf(totals, "C:1") - totalOf(totals, "C:2") - totalOf(totals, "C:4") + totalOf(totals, "C:6");
    double other = 0;
    for (const auto& [code, amount] : totals)
      if (!isIncomeSide(code) && code != "C:30") other += amount;
    const double allowed = std::clamp(r2(gross - other), 0.0, full);
    totals["C:30"] += allowed;
    sc.home_office_sqft = sqft;
    sc.adjustments.push_back({"居家办公简易法：$5 × " + f2(sqft) + " 平方英尺", "Home office simplified: $5 × " + f2(sqft) + " sq ft"});
    if (allowed < full)
      sc.adjustments.push_back({"居家办公扣除不能超过营业毛收入减其他费用：只计 $" + f2(allowed) + "（简易法不能结转）",
                                "The home office deduction is limited to gross income less the other expenses: $" +
                                    f2(allowed) + " (the simplified method carries nothing over)"});
  }

  // 9. Mixed use.
  if (!use.empty())
    sc.adjustments.push_back(
        {"已按「混用比例」只计算工作用部分", "Mixed-use accounts counted at their business-use percentage"});

  // 10. The lines in line order (ties by code, to keep replies stable).
  std::vector<std::pair<double, const std::string*>> order;
  order.reserve(totals.size());
  for (const auto& [code, amount] : totals) order.emplace_back(lineOrder(code), &code);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : *a.second < *b.second;
  });
  for (const auto& [key, code] : order) {
    SchedCLine l;
    l.line = *code;
    if (auto it = lineLabels().find(*code); it != lineLabels().end()) l.label = it->second;
    l.amount = r2(totals.at(*code));
    if (auto n = notes.find(*code); n != notes.end()) l.note = n->second;
    sc.lines.push_back(std::move(l));
  }

  // 11-13. Gross income, total expenses and net profit from the unrounded totals.
  sc.gross_income =
      r2(totalOf(totals, "C:1") - totalOf(totals, "C:2") - totalOf(totals, "C:4") + totalOf(totals, "C:6"));
  double expenses = 0;
  for (const auto& [code, amount] : totals)
    if (!isIncomeSide(code)) expenses += amount;
  sc.total_expenses = r2(expenses);
  sc.net_profit = r2(sc.gross_income - sc.total_expenses);
  if (partnership) form1065Lines(f65, sc);
  else partThree(book, year, totalOf(totals, "C:4"), sc);

  // 14. Self-employment tax.
  const SEResult se = SETax(year, sc.net_profit);
  sc.se_tax = se.tax;
  sc.se_tax_half = se.half;

  // 15. QBI deduction estimate: 20 % of the profit less the deductions it
  // carries, the owner's within the limits of this profit.
  if (sc.net_profit > 0) {
    const OwnerDeductions owner = OwnerLimits(year, settings, sc.net_profit, sc.se_tax_half);
    sc.qbi = r2(sc.net_profit - sc.se_tax_half - owner.retire - owner.health);
    sc.qbi_deduction_estimate =
        r2(std::max(0.0, 0.2 * (sc.net_profit - sc.se_tax_half - owner.retire - owner.health)));
  } else {
    sc.qbi = sc.net_profit;
  }

  // 16-17.
  sc.industries = settings.industries;
  if (sc.net_profit < 0)
    sc.warnings.push_back({"本年度亏损：可以抵其他收入，但要注意业余爱好（hobby）规则",
                           "Net loss: it can offset other income, but watch the hobby-loss rules"});
  // 18. The ordinary slips the books show, and what other modules warn of;
  // once, on the year's own Schedule C (not the earlier years section 179
  // works again).
  if (limit179) {
    detail::SlipWarnings(book, year, settings, totals, sc);
    for (const CWarningProvider& p : warningProviderList())
      for (modules::Bi& w : p(ctx, book, year)) sc.warnings.push_back(std::move(w));
  }
  return sc;
}

}  // namespace

namespace detail {

bool NoSection179(const ledger::Book& book, int year) {
  const std::map<int, double> elected = electedByYear(book);
  return elected.empty() || elected.begin()->first > year;
}

modules::Bi Line11Note(const Sec179Lines& l) {
  modules::Bi out;
  if (l.wages > 0) {
    out.zh = l.joint ? "。收入限额含夫妻两人的 W-2 工资 $" + f2(l.wages) + "（合并申报）" : "。收入限额含业主的 W-2 工资 $" + f2(l.wages);
    out.en = l.joint ? ". The limit counts the W-2 wages of both spouses on the joint return, $" + f2(l.wages)
                     : ". The limit counts the owner's W-2 wages of $" + f2(l.wages);
  }
  if (l.other_income != 0) {
    const std::string amount = (l.other_income < 0 ? "-$" : "$") + f2(std::fabs(l.other_income));
    out.zh += (out.zh.empty() ? "。收入限额含" : "，以及") + std::string("家庭其他生意的净利润 ") + amount;
    out.en += (out.en.empty() ? ". The limit counts" : ", and") + std::string(" the household's other businesses' net of ") + amount;
  }
  return out;
}

double r2(double dollars) {
  const double scaled = dollars * 100;
  if (!std::isfinite(scaled)) return dollars;
  return std::round(scaled) / 100;
}

double r0(double dollars) { return std::round(dollars); }

std::string f2(double dollars) { return ledger::FormatAmount(modules::Cents(dollars)); }

std::optional<double> QueryNumber(const modules::Query& q, std::string_view name) {
  auto it = q.find(name);
  if (it == q.end() || it->second.empty()) return std::nullopt;
  std::string_view s = it->second.front();
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Only digits, a point, an exponent and a leading minus read: not "inf",
  // "nan" or hexadecimal.
  if (s.empty() || s.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v) || std::fabs(v) >= 1e13)
    return std::nullopt;
  return v;
}

double lineOrder(std::string_view code) {
  if (base::text::has_prefix(code, "C:")) code.remove_prefix(2);
  double tail = code.ends_with('b') ? 0.2 : code.ends_with('a') ? 0.1 : 0;
  std::string_view rest = code;
  while (!rest.empty() && (rest.back() == 'a' || rest.back() == 'b')) rest.remove_suffix(1);
  double v = 0;
  auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v, std::chars_format::general);
  if (rest.empty() || r.ec != std::errc() || r.ptr != rest.data() + rest.size() || !std::isfinite(v)) v = 0;
  return v + tail;
}

std::string_view FoldLine(std::string_view code) {
  if (!base::text::has_prefix(code, "1065:")) return code;
  for (const auto& [f, c] : kFold1065)
    if (f == code) return c;
  return "C:27a";
}

base::Result<Json> ScheduleCCalc(const modules::Ctx& c, const modules::Query& q) {
  const int year = modules::Year(q, c.now);
  SchedC sc = ScheduleC(c, c.book, year);
  // The page's SE tax is this book's alone; it says so where a household
  // counts the owner's wages against the wage base.
  if (sc.form == "Schedule C") sc.wages_note = OwnerWagesNote(c, c.book, year, sc.net_profit);
  if (sc.form == "Schedule C") sc.household_se = HouseholdSE(c, c.book, year, sc.net_profit);
  // Its QBI estimate is this book's too; a household nets it with its other businesses.
  if (sc.form == "Schedule C") sc.qbi_note = OwnerQBINote(c, c.book, year, sc.net_profit);
  return Json(sc);
}

}  // namespace detail
}  // namespace qv::biz
