// The nonprofit reports: the statement of activities with the fund
// balances and the releases they call for, functional expenses by Form 990
// Part IX line, and the Form 990 guidance of a year.
//
// Sums stay in int64 cents and become dollars once, at the end: summed as
// dollars, many small lines drift by cents and the tie-out would fail.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/ledger/book.h"
#include "internal/ledger/report.h"
#include "internal/modules/np/internal.h"
#include "internal/modules/np/np.h"
#include "internal/store/store.h"

namespace qv::np {

using base::Json;
using modules::Bi;
using modules::V;
using detail::addSat;
using detail::dollars;

namespace {

bool inRange(std::string_view date, std::string_view from, std::string_view to) {
  return (from.empty() || date >= from) && (to.empty() || date <= to);
}

// Dollars with exactly two decimals and no separators (1234.50).
std::string plain(double x) { return fmt::format("{:.2f}", x); }

std::string yearText(int year) { return std::to_string(year); }

// Adds one line to the sums of a range.
void addLine(ActSums& s, const ledger::Account& a, const ledger::Line& l, const FundMap& funds) {
  const std::int64_t c = l.credit - l.debit;
  if (a.type == "income") {
    ActSums::Cents& col = s.income[a.id];
    const std::string_view cls = l.class_;
    if (!cls.empty() && funds.contains(cls) && funds[cls].restricted)
      col.with += c;
    else
      col.without += c;
  } else if (a.type == "expense") {
    s.expenses -= c;
  } else if (a.code == "3000") {
    s.change3000 += c;
  } else if (a.code == "3100") {
    s.change3100 += c;
  }
}

// Per fund, in cents: income and expenses with its class up to a date, and
// the releases up to a date ("" for all dates each).
struct FundCents {
  std::int64_t received = 0, spent = 0, released = 0;
};
std::map<std::string, FundCents, std::less<>> fundCents(const ledger::Book& book, std::string_view lines_to,
                                                        std::string_view releases_to) {
  std::map<std::string, FundCents, std::less<>> out;
  for (const ledger::Entry* e : book.entry_list()) {
    if (!lines_to.empty() && std::string_view(e->date) > lines_to) continue;
    for (const ledger::Line& l : e->lines) {
      const std::string_view cls = l.class_;
      if (cls.empty()) continue;
      const ledger::Account* a = book.Account(l.account);
      if (!a) continue;
      if (a->type == "income")
        out[std::string(cls)].received += l.credit - l.debit;
      else if (a->type == "expense")
        out[std::string(cls)].spent += l.debit - l.credit;
    }
  }
  for (const Release& r : ledger::RecAll<Release>(book, "release")) {
    if (!releases_to.empty() && r.date > releases_to) continue;
    FundCents& f = out[r.fund];
    f.released = addSat(f.released, r.amount);
  }
  return out;
}

// What a restricted fund may still release: spent for its purpose, up to
// what was received, less what was released.
std::int64_t toRelease(const FundCents& f) {
  return std::max<std::int64_t>(0, std::min(f.spent, f.received) - f.released);
}

struct IXRow {
  std::string_view code, line;
};
// Form 990 Part IX lines of the nonprofit chart's expense accounts.
constexpr std::array<IXRow, 11> kPartIX = {{
    {"5000", "5–10"},
    {"5100", "16"},
    {"5200", "13"},
    {"5300", "24"},
    {"5400", "24"},
    {"5500", "11"},
    {"5600", "23"},
    {"5700", "17"},
    {"5800", "24"},
    {"5810", "24"},
    {"5990", "24"},
}};

}  // namespace

// ---- statement of activities ---------------------------------------------------------------

void to_json(Json& j, const Col& v) { j = Json{{"with", v.with}, {"without", v.without}}; }

ActSums::Cents ActSums::IncomeTotal() const {
  Cents t;
  for (const auto& [id, c] : income) {
    t.without += c.without;
    t.with += c.with;
  }
  return t;
}

std::int64_t ActSums::ReleasedTotal() const {
  std::int64_t t = 0;
  for (const auto& [id, c] : released) t = addSat(t, c);
  return t;
}

ActSums activity(const ledger::Book& book, std::string_view from, std::string_view to) {
  ActSums s;
  const FundMap funds = fundMap(book);
  for (const ledger::Entry* e : book.entry_list()) {
    if (!inRange(e->date, from, to)) continue;
    for (const ledger::Line& l : e->lines)
      if (const ledger::Account* a = book.Account(l.account)) addLine(s, *a, l, funds);
  }
  for (const Release& r : ledger::RecAll<Release>(book, "release"))
    if (inRange(r.date, from, to)) s.released[r.fund] = addSat(s.released[r.fund], r.amount);
  return s;
}

void to_json(Json& j, const RevenueRow& v) {
  j = Json{{"account", v.account}, {"code", v.code}, {"name", v.name}, {"with", v.with}, {"without", v.without}};
}

void to_json(Json& j, const ActivitiesReport& v) {
  j = Json{{"year", v.year},
           {"revenue", v.revenue},
           {"revenue_total", v.revenue_total},
           {"released", v.released},
           {"expenses", v.expenses},
           {"change", v.change},
           {"begin", v.begin},
           {"end", v.end},
           {"assets", v.assets},
           {"liabilities", v.liabilities},
           {"balanced", v.balanced}};
}

ActivitiesReport Activities(const ledger::Book& book, int year) {
  const std::string y = yearText(year), first = y + "-01-01", last = y + "-12-31";
  // 1. One pass: what came before the year, the year, and the year-end
  // balance sheet.
  ActSums prior, cur;
  std::int64_t assets = 0, liabilities = 0;
  const FundMap funds = fundMap(book);
  for (const ledger::Entry* e : book.entry_list()) {
    const std::string_view date = e->date;
    if (date > last) continue;
    // An opening balance the program wrote (a bank account added with its
    // balance) is where the year's net assets begin, not a change in them.
    ActSums& s = date < first || e->source.view() == "opening" ? prior : cur;
    for (const ledger::Line& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      if (!a) continue;
      addLine(s, *a, l, funds);
      if (a->type == "asset")
        assets += l.debit - l.credit;
      else if (a->type == "liability")
        liabilities += l.credit - l.debit;
    }
  }
  for (const Release& r : ledger::RecAll<Release>(book, "release")) {
    if (r.date > last) continue;
    ActSums& s = r.date < first ? prior : cur;
    s.released[r.fund] = addSat(s.released[r.fund], r.amount);
  }

  ActivitiesReport out;
  out.year = year;
  // 2.
  const ActSums::Cents pin = prior.IncomeTotal(), cin = cur.IncomeTotal();
  const std::int64_t prel = prior.ReleasedTotal(), crel = cur.ReleasedTotal();
  out.begin.without = r2(dollars(prior.change3000 + pin.without - prior.expenses + prel));
  out.begin.with = r2(dollars(prior.change3100 + pin.with - prel));
  // 3.
  for (const auto& [id, c] : cur.income) {
    if (c.without == 0 && c.with == 0) continue;
    const ledger::Account* a = book.Account(id);
    out.revenue.push_back(RevenueRow{id, a->code, Bi{a->zh, a->en}, r2(dollars(c.without)), r2(dollars(c.with))});
  }
  std::ranges::stable_sort(out.revenue, {}, &RevenueRow::code);
  // 4.
  out.revenue_total = Col{r2(dollars(cin.without)), r2(dollars(cin.with))};
  out.released = r2(dollars(crel));
  out.expenses = r2(dollars(cur.expenses));
  // 5.
  out.change.without = r2(dollars(crel + cin.without - cur.expenses + cur.change3000));
  out.change.with = r2(dollars(cin.with - crel + cur.change3100));
  // 6.
  out.end.without = r2(out.change.without + out.begin.without);
  out.end.with = r2(out.change.with + out.begin.with);
  // 7.
  const double a = dollars(assets), l = dollars(liabilities);
  out.assets = r2(a);
  out.liabilities = r2(l);
  out.balanced = std::abs(a - l - out.end.without - out.end.with) < 0.01;
  return out;
}

// ---- fund balances ---------------------------------------------------------------------------

void to_json(Json& j, const FundRow& v) {
  j = Json{{"fund", v.fund},         {"received", v.received}, {"spent", v.spent},
           {"released", v.released}, {"balance", v.balance}};
  if (v.to_release) j["to_release"] = *v.to_release;
}

std::vector<FundRow> FundBalances(const ledger::Book& book, std::string_view as_of) {
  const auto sums = fundCents(book, as_of, as_of);
  std::vector<FundRow> out;
  for (Fund& f : ledger::RecAll<Fund>(book, "fund")) {
    FundCents c;
    if (auto it = sums.find(f.id); it != sums.end()) c = it->second;
    FundRow row;
    row.received = r2(dollars(c.received));
    row.spent = r2(dollars(c.spent));
    row.released = r2(dollars(c.released));
    if (f.restricted) {
      row.balance = r2(dollars(c.received - c.released));
      row.to_release = r2(dollars(toRelease(c)));
    } else {
      row.balance = r2(dollars(c.received - c.spent));
    }
    row.fund = std::move(f);
    out.push_back(std::move(row));
  }
  return out;
}

// ---- functional expenses -------------------------------------------------------------------

std::string_view PartIXLine(std::string_view code) {
  for (const IXRow& r : kPartIX)
    if (r.code == code) return r.line;
  return "24";
}

void to_json(Json& j, const FunctionalRow& v) {
  j = Json{{"account", v.account}, {"code", v.code},       {"name", v.name},
           {"line", v.line},       {"program", v.program}, {"mgmt", v.mgmt},
           {"fund", v.fund},       {"unassigned", v.unassigned}, {"total", v.total}};
}

void to_json(Json& j, const FunctionalTotals& v) {
  j = Json{{"program", v.program}, {"mgmt", v.mgmt}, {"fund", v.fund}, {"unassigned", v.unassigned},
           {"total", v.total}};
}

void to_json(Json& j, const FunctionalReport& v) {
  j = Json{{"year", v.year},
           {"rows", Json::array()},
           {"totals", v.totals},
           {"program_ratio", v.program_ratio},
           {"warnings", v.warnings}};
  for (const FunctionalRow& r : v.rows) j["rows"].push_back(Json(r));
}

FunctionalReport Functional(const ledger::Book& book, int year) {
  struct Sums {
    std::int64_t program = 0, mgmt = 0, fund = 0, unassigned = 0, total = 0;
  };
  const std::string y = yearText(year);
  // 1-3.
  std::map<std::string, Sums, std::less<>> by_account;
  for (const ledger::Entry* e : book.entry_list()) {
    if (!std::string_view(e->date).starts_with(y)) continue;
    for (const ledger::Line& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      if (!a || a->type != "expense") continue;
      Sums& s = by_account[a->id];
      const std::int64_t amount = l.debit - l.credit;
      const std::string_view func = l.func;
      if (func == "program")
        s.program += amount;
      else if (func == "mgmt")
        s.mgmt += amount;
      else if (func == "fund")
        s.fund += amount;
      else
        s.unassigned += amount;
      s.total += amount;
    }
  }
  // 4.
  FunctionalReport out;
  out.year = year;
  for (const auto& [id, s] : by_account) {
    const ledger::Account* a = book.Account(id);
    FunctionalRow row{id,
                      a->code,
                      Bi{a->zh, a->en},
                      std::string(PartIXLine(a->code)),
                      r2(dollars(s.program)),
                      r2(dollars(s.mgmt)),
                      r2(dollars(s.fund)),
                      r2(dollars(s.unassigned)),
                      r2(dollars(s.total))};
    out.totals.program += row.program;
    out.totals.mgmt += row.mgmt;
    out.totals.fund += row.fund;
    out.totals.unassigned += row.unassigned;
    out.totals.total += row.total;
    out.rows.push_back(std::move(row));
  }
  std::ranges::stable_sort(out.rows, {}, &FunctionalRow::code);
  FunctionalTotals& t = out.totals;
  t = FunctionalTotals{r2(t.program), r2(t.mgmt), r2(t.fund), r2(t.unassigned), r2(t.total)};
  // 5.
  if (t.unassigned > 0) {
    const std::string x = plain(t.unassigned);
    out.warnings.push_back(Bi{"有 $" + x + " 费用还没分到「项目 / 管理 / 筹款」，990 第 IX 部分要按功能分列；可以在分录里选，或按时间、面积比例分摊",
                              "$" + x +
                                  " of expenses has no functional class; Form 990 Part IX needs program / management "
                                  "/ fundraising — set it on entries or allocate by time or space"});
  }
  // 6.
  out.program_ratio = t.total > 0 ? r2(t.program / t.total * 100) : 0;
  return out;
}

// ---- Form 990 ----------------------------------------------------------------------------------

double grossReceipts(const ledger::Book& book, int year) {
  const std::string y = yearText(year);
  std::int64_t sum = 0;
  for (const ledger::Entry* e : book.entry_list()) {
    if (!std::string_view(e->date).starts_with(y)) continue;
    for (const ledger::Line& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      if (a && a->type == "income") sum += l.credit;
    }
  }
  return r2(dollars(sum));
}

base::Result<Json> Form990(const ledger::Book& book, int year) {
  constexpr double kPostcard = 50000, kEZReceipts = 200000, kEZAssets = 500000;
  constexpr std::int64_t kNeedsReceipt = 25000;  // $250.00
  // 1.
  const Settings org = GetSettings(book);
  const double cur = grossReceipts(book, year), p1 = grossReceipts(book, year - 1),
               p2 = grossReceipts(book, year - 2);
  // 2. Gross receipts "normally" (Form 990 instructions): at most $75,000 in
  // the first tax year; in the second and third an average of at most
  // $60,000 over the first two; later an average of at most $50,000 over
  // the three years that end with this one. Without a formed year the
  // organisation counts as older.
  const int age = org.formed_year > 0 ? year - org.formed_year + 1 : 4;
  const bool young = age == 2 || age == 3;
  double first_two = 0;
  if (young) first_two = grossReceipts(book, org.formed_year) + grossReceipts(book, org.formed_year + 1);
  const bool no_prior = young ? grossReceipts(book, org.formed_year) == 0 : p1 == 0 && p2 == 0;
  const double limit = age <= 1 ? 75000 : young ? 60000 : kPostcard;
  const double normally = age <= 1 || no_prior ? cur : young ? r2(first_two / 2) : r2((p1 + cur + p2) / 3);
  // 3.
  const ActivitiesReport act = Activities(book, year);
  std::string form;
  Bi why;
  if (org.org_type == "church") {
    form = "—";
    why = Bi{"教会一般不需要报 990（可以自愿报）",
             "Churches are generally not required to file Form 990 (they may file voluntarily)"};
  } else if (normally <= limit) {
    form = "990-N";
    if (age <= 1)
      why = Bi{"成立第一年毛收入 ≤ $75,000，算「通常 ≤ $50,000」：网上报 990-N（e-Postcard）",
               "First year with gross receipts ≤ $75,000, so normally ≤ $50,000: file the 990-N e-Postcard online"};
    else if (young)
      why = Bi{"头两年平均毛收入 ≤ $60,000，算「通常 ≤ $50,000」：网上报 990-N（e-Postcard）",
               "First two years averaging ≤ $60,000 in gross receipts, so normally ≤ $50,000: file the 990-N "
               "e-Postcard online"};
    else
      why = Bi{"通常年毛收入 ≤ $50,000：网上报 990-N（e-Postcard）",
               "Gross receipts normally ≤ $50,000: file the 990-N e-Postcard online"};
  } else if (cur < kEZReceipts && act.assets < kEZAssets) {
    form = "990-EZ";
    why = Bi{"毛收入 < $200,000 且年底总资产 < $500,000：可以报 990-EZ",
             "Gross receipts < $200,000 and year-end assets < $500,000: Form 990-EZ"};
  } else {
    form = "990";
    why = Bi{"毛收入 ≥ $200,000 或总资产 ≥ $500,000：要报完整的 990",
             "Gross receipts ≥ $200,000 or assets ≥ $500,000: full Form 990"};
  }
  // 4.
  const std::string y = yearText(year);
  const auto totals = TRY(ledger::TaxLineTotals(book, y + "-01-01", y + "-12-31"));
  Json lines = Json::array();
  for (const PartVIIILine& pl : kPartVIII) {
    std::int64_t sum = 0;
    for (std::string_view tl : pl.tax_lines) {
      if (tl.empty()) continue;
      if (auto it = totals.find(std::string(tl)); it != totals.end()) sum += it->second;
    }
    if (sum == 0) continue;
    lines.push_back(Json{{"line", pl.line}, {"label", Bi{std::string(pl.zh), std::string(pl.en)}},
                         {"amount", r2(dollars(sum))}});
  }
  // 5.
  const FunctionalReport fn = Functional(book, year);
  Json schedule_b = Json::array();
  for (const DonorRow& r : DonorSummary(book, year).donors)
    if (r.schedule_b)
      schedule_b.push_back(Json{{"name", r.donor.name}, {"address", r.donor.address}, {"total", dollars(r.total)}});
  // 6.
  std::vector<Bi> warnings = fn.warnings;
  if (no_prior && young)
    warnings.push_back(Bi{"账本里没有成立第一年的收入，「通常毛收入」先按今年计算；请用头两年的实际毛收入核对（990-N 看头两年平均）",
                          "No income in these books for the first year, so 'normally' uses this year only; check "
                          "against the actual gross receipts of the first two years (990-N uses their average)"});
  if (no_prior && age > 3)
    warnings.push_back(Bi{"账本里没有前两年的收入，「通常毛收入」先按今年计算；请用以前年度的实际毛收入核对（990-N 看三年平均）",
                          "No income in these books for the prior two years, so 'normally' uses this year only; "
                          "check against actual prior-year gross receipts (990-N uses a 3-year average)"});
  int unsent = 0;
  for (const Gift& g : ledger::RecAll<Gift>(book, "gift"))
    if (g.date.starts_with(y) && g.amount >= kNeedsReceipt && g.receipt_sent.empty()) ++unsent;
  if (unsent > 0) {
    const std::string n = std::to_string(unsent);
    warnings.push_back(Bi{n + " 笔 $250 以上的捐款还没寄收据：捐款人需要书面收据才能抵税",
                          n + " gifts of $250+ have no receipt sent; donors need a written acknowledgment to "
                              "deduct them"});
  }
  for (const FundRow& f : FundBalances(book, y + "-12-31")) {
    if (!f.to_release || *f.to_release <= 0) continue;
    const std::string x = plain(*f.to_release);
    warnings.push_back(Bi{"基金「" + f.fund.name + "」已按用途花了钱，还有 $" + x + " 可以解除限制",
                          "Fund “" + f.fund.name + "” has $" + x +
                              " spent for its purpose that can be released from restriction"});
  }
  if (!act.balanced)
    warnings.push_back(Bi{"净资产和资产负债表对不上，请检查期初余额（3000 / 3100）",
                          "Net assets don't tie to the balance sheet; check opening balances (3000 / 3100)"});
  // 7.
  // Form 8868 extends the 990 and 990-EZ, never the e-Postcard.
  const bool postcard = form == "990-N";
  const Bi note{
      std::string("截止日期：年度结束后第 5 个月的 15 日（日历年度为次年 5 月 15 日，遇星期六、星期日或法定假日顺延到下一个工作日），") +
          (postcard ? "990-N 不能用 Form 8868 延期" : "可用 Form 8868 延期 6 个月") +
          "；连续 3 年不报会被取消免税资格。有不相关业务收入 ≥ $1,000 还要报 990-T。本页只是整理数字，不代替会计师。",
      std::string("Due the 15th day of the 5th month after year end (May 15 for calendar years, or the next business "
                  "day when that is a weekend or legal holiday); ") +
          (postcard ? "Form 8868 does not extend a 990-N (extended due dates do not apply to the e-Postcard). "
                    : "Form 8868 gives 6 more months. ") +
          "Failing to file 3 years in a row revokes exemption. Unrelated business income ≥ $1,000 also needs a 990-T. "
          "This page organizes your numbers and does not replace a CPA."};
  return Json{{"year", year},
              {"org", org},
              {"form", form},
              {"why", why},
              {"gross_receipts", cur},
              {"gross_prior", Json::array({p1, p2})},
              {"normally", normally},
              {"normally_limit", limit},
              {"total_assets", act.assets},
              {"revenue_lines", lines},
              {"functional", fn.totals},
              {"program_ratio", fn.program_ratio},
              {"schedule_b", schedule_b},
              {"net_assets_end", act.end},
              {"due", modules::DueDate(year + 1, 5, 15)},
              {"warnings", warnings},
              {"note", note}};
}

namespace detail {

base::Result<Json> ActivitiesCalc(const modules::Ctx& c, const modules::Query& q) {
  const int year = modules::Year(q, c.now);
  Json out = Json(Activities(c.book, year));
  out["funds"] = Json::array();
  for (const FundRow& f : FundBalances(c.book, yearText(year) + "-12-31")) out["funds"].push_back(Json(f));
  return out;
}

namespace {
struct ReleaseBody {
  std::string date;
  void bind(base::json::Fields& f) { f("date", date); }
};
}  // namespace

base::Result<modules::ActionResult> FundsRelease(const modules::Ctx& c, std::string_view raw) {
  // 1.
  ReleaseBody body;
  TRY(modules::Decode(raw, body));
  TRY(modules::Date(body.date, false));
  // 2. Spending counts up to the date, releases whatever their date: a run
  // dated before an earlier year-end release must not release that money
  // again.
  const auto sums = fundCents(c.book, body.date, "");
  modules::ActionResult out;
  std::int64_t total = 0;
  for (const Fund& f : ledger::RecAll<Fund>(c.book, "fund")) {
    if (!f.restricted) continue;
    auto it = sums.find(f.id);
    if (it == sums.end()) continue;
    const std::int64_t amount = toRelease(it->second);
    if (amount <= 0) continue;
    Release r;
    r.id = TRY(store::NewID());
    r.fund = f.id;
    r.date = body.date;
    r.amount = amount;
    r.memo = "Released: spent for purpose / 已按用途使用";
    out.ops.push_back(TRY(modules::Put("release", r.id, r)));
    total = addSat(total, amount);
  }
  // 3.
  out.result = Json{{"released", r2(dollars(total))}};
  return out;
}

base::Result<Json> FunctionalCalc(const modules::Ctx& c, const modules::Query& q) {
  return Json(Functional(c.book, modules::Year(q, c.now)));
}

base::Result<Json> Form990Calc(const modules::Ctx& c, const modules::Query& q) {
  return Form990(c.book, modules::Year(q, c.now));
}

}  // namespace detail

}  // namespace qv::np
