// The nonprofit reports: the statement of activities with the fund
// balances and the releases they call for, functional expenses by Form 990
// Part IX line, and the Form 990 guidance of a year.
//
// Sums stay in int64 cents and become dollars once, at the end: summed as
// dollars, many small lines drift by cents and the tie-out would fail.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <span>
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

int yearOf(std::string_view date) {
  int year = 0;
  for (char ch : date.substr(0, 4)) year = ch >= '0' && ch <= '9' ? year * 10 + (ch - '0') : 0;
  return year;
}

// Adds one line of an entry dated in `year` to the sums of a range: income
// goes by the class its fund had in that year.
void addLine(ActSums& s, const ledger::Account& a, const ledger::Line& l, const FundMap& funds, int year) {
  const std::int64_t c = l.credit - l.debit;
  if (a.type == "income") {
    ActSums::Cents& col = s.income[a.id];
    const std::string_view cls = l.class_;
    if (!cls.empty() && funds.contains(cls) && funds[cls].RestrictedIn(year))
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

// The releases that move restricted net assets across, by date: the
// release records of a fund restricted in their year (one unrestricted then
// has nothing with restrictions to release), and for a fund that stopped
// being restricted after a closed year, what it still held with
// restrictions at that year's end, moved on the first day of the next year
// (the closed years keep their class and figures).
std::vector<Release> releasesOf(const ledger::Book& book, const FundMap& funds) {
  std::vector<Release> out;
  for (Release& r : ledger::RecAll<Release>(book, "release"))
    if (!funds.contains(r.fund) || funds[r.fund].RestrictedIn(yearOf(r.date))) out.push_back(std::move(r));
  for (const auto& [id, f] : funds.all()) {
    for (size_t i = 0; i < f.classes.size(); ++i) {
      const FundClass& c = f.classes[i];
      const bool after = i + 1 < f.classes.size() ? f.classes[i + 1].restricted : f.restricted;
      if (!c.restricted || after) continue;
      const std::string end = std::to_string(c.through) + "-12-31";
      std::int64_t held = 0;
      for (const ledger::Entry* e : book.entry_list()) {
        const std::string_view date = e->date;
        if (date > end || !f.RestrictedIn(yearOf(date))) continue;
        for (const ledger::Line& l : e->lines)
          if (const ledger::Account* a = book.Account(l.account); a && a->type == "income" && l.class_ == id)
            held += l.credit - l.debit;
      }
      for (const Release& r : out)
        if (r.fund == id && r.date <= end) held -= r.amount.cents;
      if (held == 0) continue;
      Release r;
      r.fund = id;
      r.date = std::to_string(c.through + 1) + "-01-01";
      r.amount.cents = held;
      r.memo = "Restriction removed / 取消限制";
      out.push_back(std::move(r));
    }
  }
  return out;
}

// The entries of the gifts of donated services: revenue and expense in the
// statements, but neither gross receipts nor revenue or expense on a Form
// 990 return.
std::set<std::string, std::less<>> servicesEntries(const ledger::Book& book) {
  std::set<std::string, std::less<>> out;
  for (const Gift& g : ledger::RecAll<Gift>(book, "gift"))
    if (g.method == "inkind" && g.services && !g.entry.empty()) out.insert(g.entry);
  return out;
}

// A fixed asset of the chart (1500 Equipment onwards): money and
// receivables sit below it.
bool capitalAsset(const ledger::Account& a) { return a.type == "asset" && a.code >= "15" && a.code < "2"; }

// One day of a fund's money, in cents: income with its class, and what it
// paid for, expenses and capital purchases placed in service (bought with
// the fund's class).
struct Flow {
  std::int64_t received = 0, spent = 0;
};
// Per fund: its money by date (ascending) up to a date, and the sum of its
// releases up to a date ("" for all dates each).
struct FundMoney {
  std::map<std::string, Flow, std::less<>> days;
  std::int64_t released = 0;
  std::int64_t Received() const {
    std::int64_t t = 0;
    for (const auto& [d, f] : days) t = addSat(t, f.received);
    return t;
  }
  std::int64_t Spent() const {
    std::int64_t t = 0;
    for (const auto& [d, f] : days) t = addSat(t, f.spent);
    return t;
  }
};
std::map<std::string, FundMoney, std::less<>> fundMoney(const ledger::Book& book, std::string_view lines_to,
                                                        std::string_view releases_to) {
  std::map<std::string, FundMoney, std::less<>> out;
  for (const ledger::Entry* e : book.entry_list()) {
    if (!lines_to.empty() && std::string_view(e->date) > lines_to) continue;
    // A gift deposited into an asset is money received, not spent.
    bool income = false;
    for (const ledger::Line& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      income = income || (a && a->type == "income");
    }
    for (const ledger::Line& l : e->lines) {
      const std::string_view cls = l.class_;
      if (cls.empty()) continue;
      const ledger::Account* a = book.Account(l.account);
      if (!a) continue;
      const bool spending = a->type == "expense" || (!income && capitalAsset(*a));
      if (a->type != "income" && !spending) continue;
      Flow& f = out[std::string(cls)].days[std::string(e->date.view())];
      if (a->type == "income")
        f.received += l.credit - l.debit;
      else
        f.spent += l.debit - l.credit;
    }
  }
  for (const Release& r : ledger::RecAll<Release>(book, "release")) {
    if (!releases_to.empty() && r.date > releases_to) continue;
    FundMoney& f = out[r.fund];
    f.released = addSat(f.released, r.amount);
  }
  return out;
}

// A release a restricted fund calls for, dated when its restriction was met.
struct Due {
  std::string date;
  std::int64_t amount = 0;
};

// The releases a fund calls for up to a date ("" for all dates), given what
// it released already. A purpose restriction is met by spending for it, up
// to what was received, on the day of the spending; a time restriction with
// a date is met on that date for what was received by then (and on the day
// of a later gift for that gift); a perpetual endowment's corpus is never
// released by spending.
std::vector<Due> releasesDue(const Fund& f, const FundMoney& m, std::string_view to) {
  std::vector<Due> out;
  if (!f.restricted || f.kind == "perpetual") return out;
  const bool timed = f.kind == "time" && !f.available.empty();
  std::vector<std::string> days;
  for (const auto& [d, flow] : m.days)
    if (to.empty() || d <= to) days.push_back(d);
  if (timed && (to.empty() || f.available <= to) && !m.days.contains(f.available)) {
    days.push_back(f.available);
    std::ranges::sort(days);
  }
  std::int64_t received = 0, spent = 0, met = 0, floor = m.released;
  for (const std::string& d : days) {
    if (auto it = m.days.find(d); it != m.days.end()) {
      received = addSat(received, it->second.received);
      spent = addSat(spent, it->second.spent);
    }
    met = timed ? (d >= f.available ? received : 0) : std::min(spent, received);
    if (met > floor) {
      out.push_back(Due{d, met - floor});
      floor = met;
    }
  }
  // A refund after the spending leaves less to release than the days met.
  std::int64_t cap = std::max<std::int64_t>(0, met - m.released), sum = 0;
  for (Due& d : out) {
    d.amount = std::min(d.amount, cap - sum);
    sum += d.amount;
  }
  std::erase_if(out, [](const Due& d) { return d.amount <= 0; });
  return out;
}

std::int64_t dueTotal(const std::vector<Due>& due) {
  std::int64_t t = 0;
  for (const Due& d : due) t = addSat(t, d.amount);
  return t;
}

struct IXRow {
  std::string_view code, line;
};
// Form 990 Part IX lines of the nonprofit chart's expense accounts. The
// salaries account holds the employer's payroll taxes too (lines 5 to 10)
// unless they are booked apart on 5010 (line 10; Functional).
constexpr std::array<IXRow, 12> kPartIX = {{
    {"5000", "5–10"},
    {"5010", "10"},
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
    const int year = yearOf(e->date);
    for (const ledger::Line& l : e->lines)
      if (const ledger::Account* a = book.Account(l.account)) addLine(s, *a, l, funds, year);
  }
  for (const Release& r : releasesOf(book, funds))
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
    const int line_year = yearOf(date);
    for (const ledger::Line& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      if (!a) continue;
      addLine(s, *a, l, funds, line_year);
      if (a->type == "asset")
        assets += l.debit - l.credit;
      else if (a->type == "liability")
        liabilities += l.credit - l.debit;
    }
  }
  for (const Release& r : releasesOf(book, funds)) {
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

ActSums::Cents NetAssets(const ledger::Book& book, std::string_view as_of) {
  const ActSums s = activity(book, "", as_of);
  const ActSums::Cents in = s.IncomeTotal();
  const std::int64_t released = s.ReleasedTotal();
  return ActSums::Cents{s.change3000 + in.without - s.expenses + released, s.change3100 + in.with - released};
}

// ---- fund balances ---------------------------------------------------------------------------

void to_json(Json& j, const FundRow& v) {
  j = Json{{"fund", v.fund},         {"received", v.received}, {"spent", v.spent},
           {"released", v.released}, {"balance", v.balance}};
  if (v.to_release) j["to_release"] = *v.to_release;
}

std::vector<FundRow> FundBalances(const ledger::Book& book, std::string_view as_of) {
  const auto sums = fundMoney(book, as_of, as_of);
  std::vector<FundRow> out;
  for (Fund& f : ledger::RecAll<Fund>(book, "fund")) {
    FundMoney m;
    if (auto it = sums.find(f.id); it != sums.end()) m = it->second;
    const std::int64_t received = m.Received(), spent = m.Spent();
    FundRow row;
    row.received = r2(dollars(received));
    row.spent = r2(dollars(spent));
    row.released = r2(dollars(m.released));
    if (f.restricted) {
      row.balance = r2(dollars(received - m.released));
      row.to_release = r2(dollars(dueTotal(releasesDue(f, m, as_of))));
    } else {
      row.balance = r2(dollars(received - spent));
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

std::string_view PartIXLineOf(const ledger::Account& a) {
  const std::string_view tax = a.tax_line;
  if (tax == "NP:IX1") return "1";
  if (tax == "NP:IX2") return "2";
  if (tax == "NP:IX3") return "3";
  return PartIXLine(a.code);
}

bool NettedInPartVIII(std::string_view tax_line) {
  return tax_line == "NP:6c" || tax_line == "NP:9b" || tax_line == "NP:10b";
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

void to_json(Json& j, const Reconciliation& v) {
  j = Json{{"expenses", v.expenses},         {"donated_services", v.donated_services},
           {"event_costs", v.event_costs},   {"gaming_costs", v.gaming_costs},
           {"goods_costs", v.goods_costs},   {"other", v.other},
           {"part_ix", v.part_ix}};
}

void to_json(Json& j, const FunctionalReport& v) {
  j = Json{{"year", v.year},
           {"rows", Json::array()},
           {"totals", v.totals},
           {"program_ratio", v.program_ratio},
           {"reconcile", v.reconcile},
           {"warnings", v.warnings}};
  for (const FunctionalRow& r : v.rows) j["rows"].push_back(Json(r));
}

FunctionalReport Functional(const ledger::Book& book, int year) {
  struct Sums {
    std::int64_t program = 0, mgmt = 0, fund = 0, unassigned = 0, total = 0;
  };
  const std::string y = yearText(year);
  // Donated services are revenue and expense in the statements, never on
  // a Form 990 return (Part VIII nor Part IX).
  const auto services = servicesEntries(book);
  // What the statement of activities counts (the opening balances the
  // program wrote aside), and what Part IX leaves out of it, in cents.
  std::int64_t activities = 0, donated = 0, event = 0, gaming = 0, goods = 0;
  // Employer payroll taxes booked apart from the salaries in the year, and
  // in every pay run of it: the salaries account is then line 7 and the
  // taxes' line 10; while they share 5000 (no 5010 in the year, or a pay
  // run that booked both there) it stays lines 5-10.
  const ledger::Account* taxes = book.AccountByCode("5010");
  bool apart = taxes && taxes->type == "expense", taxed = false;
  // 1-3.
  std::map<std::string, Sums, std::less<>> by_account;
  for (const ledger::Entry* e : book.entry_list()) {
    if (!std::string_view(e->date).starts_with(y)) continue;
    const bool opening = e->source.view() == "opening";
    const bool donated_services = services.contains(e->id.view());
    if (apart && e->source.view() == "payroll") {
      bool wages = false, own = false;
      for (const ledger::Line& l : e->lines) {
        const ledger::Account* a = book.Account(l.account);
        wages = wages || (a && a->code == "5000" && l.debit > 0);
        own = own || (a && a == taxes);
      }
      if (wages && !own) apart = false;
    }
    if (apart && !taxed)
      for (const ledger::Line& l : e->lines) taxed = taxed || l.account.view() == std::string_view(taxes->id);
    for (const ledger::Line& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      if (!a || a->type != "expense") continue;
      const std::int64_t amount = l.debit - l.credit;
      if (!opening) activities += amount;
      if (donated_services) {
        donated += amount;
        continue;
      }
      // Part VIII already nets the direct costs of events against their
      // income: counted here too they would be expenses twice.
      if (NettedInPartVIII(a->tax_line)) {
        (a->tax_line == "NP:6c" ? event : a->tax_line == "NP:9b" ? gaming : goods) += amount;
        continue;
      }
      Sums& s = by_account[a->id];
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
                      std::string(apart && taxed && a->code == "5000" ? "7" : PartIXLineOf(*a)),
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
  // How the statement of activities' expenses come to Part IX's total.
  Reconciliation& rc = out.reconcile;
  rc.expenses = r2(dollars(activities));
  rc.donated_services = r2(dollars(donated));
  rc.event_costs = r2(dollars(event));
  rc.gaming_costs = r2(dollars(gaming));
  rc.goods_costs = r2(dollars(goods));
  rc.part_ix = t.total;
  rc.other = r2(rc.expenses - rc.donated_services - rc.event_costs - rc.gaming_costs - rc.goods_costs - rc.part_ix) + 0.0;
  return out;
}

// ---- Form 990 ----------------------------------------------------------------------------------

namespace {

// The Form 990 Part VIII line a revenue tax line feeds; "" for none.
std::string_view partVIIIOf(std::string_view tax_line) {
  if (tax_line == "NP:1" || tax_line == "NP:1g") return "1f";
  if (tax_line == "NP:1e") return "1e";
  if (tax_line == "NP:1b") return "1b";
  if (tax_line == "NP:2") return "2";
  if (tax_line == "NP:3") return "3";
  if (tax_line == "NP:6") return "8a";
  if (tax_line == "NP:9") return "9a";
  if (tax_line == "NP:10") return "10a";
  if (tax_line == "NP:11") return "11";
  return "";
}

// The sale of a stock gift's shares in a year (gift_sell): what came in,
// and the gain the entry put on income accounts, net by tax line.
struct Sale {
  std::int64_t proceeds = 0;
  std::int64_t gain = 0;
  std::map<std::string, std::int64_t, std::less<>> income;
};
std::vector<Sale> securitySales(const ledger::Book& book, std::string_view y) {
  std::vector<Sale> out;
  for (const Gift& g : ledger::RecAll<Gift>(book, "gift")) {
    const ledger::Entry* e = g.sale_entry.empty() ? nullptr : book.FindEntry(g.sale_entry);
    if (!e || !std::string_view(e->date).starts_with(y)) continue;
    Sale s;
    for (const ledger::Line& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      if (!a) continue;
      if (a->type == "income") {
        s.gain += l.credit - l.debit;
        s.income[a->tax_line] += l.credit - l.debit;
      } else if (a->type == "asset" && a->id != g.account) {
        s.proceeds += l.debit - l.credit;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The Form 990-EZ Part I line of an expense account by its Part IX line.
std::string_view ezExpenseLine(std::string_view part_ix) {
  if (part_ix == "1" || part_ix == "2" || part_ix == "3") return "10";
  // Line 12 takes salaries, benefits and the employer's payroll taxes.
  if (part_ix == "5–10" || part_ix == "7" || part_ix == "10") return "12";
  if (part_ix == "11") return "13";
  if (part_ix == "16") return "14";
  return "16";
}

// A year's return figures in cents: the Part VIII lines and the 990-EZ
// expense lines (12 to 16).
struct Figures {
  std::map<std::string, std::int64_t, std::less<>> viii;
  std::map<std::string, std::int64_t, std::less<>> ez;
};

base::Result<Figures> returnFigures(const ledger::Book& book, int year) {
  const std::string y = yearText(year);
  Figures out;
  auto& v = out.viii;
  // Net tax-line activity of the year (a refund lowers its line).
  const auto totals = TRY(ledger::TaxLineTotals(book, y + "-01-01", y + "-12-31"));
  auto tl = [&](std::string_view code) {
    auto it = totals.find(std::string(code));
    return it == totals.end() ? std::int64_t{0} : it->second;
  };
  v["1b"] = tl("NP:1b");
  v["1e"] = tl("NP:1e");
  v["1f"] = tl("NP:1") + tl("NP:1g");
  v["1g"] = tl("NP:1g");
  v["2"] = tl("NP:2");
  v["3"] = tl("NP:3");
  v["8a"] = tl("NP:6");
  v["9a"] = tl("NP:9");
  v["10a"] = tl("NP:10");
  v["11"] = tl("NP:11");
  // Each gift on its own terms, moved from the line its revenue account
  // feeds.
  for (const Gift& g : ledger::RecAll<Gift>(book, "gift")) {
    const ledger::Entry* e = g.entry.empty() ? nullptr : book.FindEntry(g.entry);
    if (!e || !std::string_view(e->date).starts_with(y)) continue;
    const ledger::Account* rev = nullptr;
    std::int64_t net = 0;
    for (const ledger::Line& l : e->lines)
      if (const ledger::Account* a = book.Account(l.account); a && a->type == "income") {
        rev = a;
        net = l.credit - l.debit;
      }
    if (!rev) continue;
    const std::string_view tax = rev->tax_line, line = partVIIIOf(tax);
    if (line.empty()) continue;
    const bool noncash_line = tax == "NP:1g";
    auto take = [&] {
      v[std::string(line)] -= net;
      if (noncash_line) v["1g"] -= net;
    };
    if (g.method == "inkind" && g.services) {
      take();
      continue;
    }
    if ((g.quid > 0 && !g.Noncash()) || line == "8a") {
      // A ticket: what the donor paid for what was received is the event's
      // gross income, the rest a contribution received at the event.
      // Property given stays a noncash contribution at its recorded value:
      // no money came in for the seat its donor got.
      take();
      const std::int64_t quid =
          g.Noncash() ? 0 : std::clamp<std::int64_t>(g.quid, 0, std::max<std::int64_t>(net, 0));
      v["1c"] += net - quid;
      v["8a"] += quid;
      if (g.Noncash()) v["1g"] += net;
      continue;
    }
    if (g.Noncash() && !noncash_line && (line == "1f" || line == "1e")) v["1g"] += net;
  }
  // Expenses: the direct costs of events on their own line, donated
  // services left out.
  const auto services = servicesEntries(book);
  std::int64_t direct = 0, gaming = 0, sold = 0;
  for (const ledger::Entry* e : book.entry_list()) {
    if (!std::string_view(e->date).starts_with(y) || services.contains(e->id.view())) continue;
    for (const ledger::Line& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      if (!a || a->type != "expense") continue;
      const std::int64_t amount = l.debit - l.credit;
      if (a->tax_line == "NP:6c")
        direct += amount;
      else if (a->tax_line == "NP:9b")
        gaming += amount;
      else if (a->tax_line == "NP:10b")
        sold += amount;
      else
        out.ez[std::string(ezExpenseLine(PartIXLineOf(*a)))] += amount;
    }
  }
  v["8b"] = direct;
  v["8c"] = v["8a"] - direct;
  v["9b"] = gaming;
  v["9c"] = v["9a"] - gaming;
  v["10b"] = sold;
  v["10c"] = v["10a"] - sold;
  // The sale of donated securities: a sale of assets (line 7; 990-EZ line
  // 5) at its proceeds and the value the gift booked, not investment income.
  for (const Sale& s : securitySales(book, y)) {
    for (const auto& [tax, net] : s.income)
      if (const std::string_view line = partVIIIOf(tax); !line.empty()) v[std::string(line)] -= net;
    v["7a"] += s.proceeds;
    v["7b"] += s.proceeds - s.gain;
    v["7c"] += s.gain;
  }
  return out;
}

// Line objects of a form in table order: those with a value, and the
// totals always.
Json formLines(std::span<const FormLine> table, const std::map<std::string, double, std::less<>>& amounts,
               std::initializer_list<std::string_view> always) {
  Json out = Json::array();
  for (const FormLine& fl : table) {
    auto it = amounts.find(fl.line);
    const double amount = it == amounts.end() ? 0 : it->second;
    const bool keep = std::ranges::find(always, fl.line) != always.end();
    if (amount == 0 && !keep) continue;
    out.push_back(Json{{"line", fl.line}, {"label", Bi{std::string(fl.zh), std::string(fl.en)}}, {"amount", amount}});
  }
  return out;
}

}  // namespace

namespace {

// A year the books do not reach: nothing dated before it, and nothing in it
// but balance-sheet entries (the opening balances the books start with).
bool beforeBooks(const ledger::Book& book, int year) {
  const std::string y = yearText(year), first = y + "-01-01";
  for (const ledger::Entry* e : book.entry_list()) {
    const std::string_view date = e->date;
    if (date < first) return false;
    if (!date.starts_with(y)) continue;
    for (const ledger::Line& l : e->lines)
      if (const ledger::Account* a = book.Account(l.account); a && (a->type == "income" || a->type == "expense"))
        return false;
  }
  return true;
}

}  // namespace

double grossReceipts(const ledger::Book& book, int year) {
  const std::string y = yearText(year);
  const auto services = servicesEntries(book);
  // A sale of assets counts at its gross amount (990-EZ item L: line 9 plus
  // 5b), not at the gain its entry credits.
  std::set<std::string, std::less<>> sales;
  for (const Gift& g : ledger::RecAll<Gift>(book, "gift"))
    if (!g.sale_entry.empty()) sales.insert(g.sale_entry);
  std::int64_t sum = 0;
  for (const Sale& s : securitySales(book, y)) sum += s.proceeds;
  for (const ledger::Entry* e : book.entry_list()) {
    if (!std::string_view(e->date).starts_with(y) || services.contains(e->id.view()) ||
        sales.contains(e->id.view()))
      continue;
    for (const ledger::Line& l : e->lines) {
      const ledger::Account* a = book.Account(l.account);
      if (a && a->type == "income") sum += l.credit;
    }
  }
  return r2(dollars(sum));
}

base::Result<Json> Form990(const ledger::Book& book, int year) {
  constexpr double kPostcard = 50000, kEZReceipts = 200000, kEZAssets = 500000;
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
  // A year the average needs that lies before the books (they begin at its
  // end or later) is not a year of no receipts: it is left out of the
  // average, and the warnings ask for its figures.
  const bool p2_missing = age > 3 && !no_prior && p2 == 0 && beforeBooks(book, year - 2);
  const double limit = age <= 1 ? 75000 : young ? 60000 : kPostcard;
  const double normally = age <= 1 || no_prior ? cur
                          : young              ? r2(first_two / 2)
                          : p2_missing         ? r2((p1 + cur) / 2)
                                               : r2((p1 + cur + p2) / 3);
  // What the figure is, for its label: the first year's receipts, this
  // year's alone (no earlier year in the books), the first two years'
  // average, two years' or three years' average.
  const std::string_view basis = age <= 1     ? "first_year"
                                 : no_prior   ? "this_year"
                                 : young      ? "first_two"
                                 : p2_missing ? "two_years"
                                              : "three_years";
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
  const Figures fig = TRY(returnFigures(book, year));
  std::map<std::string, double, std::less<>> viii;
  for (const auto& [line, cents] : fig.viii) viii[line] = r2(dollars(cents));
  Json lines = formLines(kPartVIII, viii, {});
  // Form 990-EZ Part I: revenue, expenses and the change in net assets.
  auto part = [&](std::string_view line) {
    auto it = fig.viii.find(line);
    return it == fig.viii.end() ? std::int64_t{0} : it->second;
  };
  auto expense = [&](std::string_view line) {
    auto it = fig.ez.find(line);
    return it == fig.ez.end() ? std::int64_t{0} : it->second;
  };
  std::map<std::string, double, std::less<>> ez;
  // Line 6 holds gaming and fundraising events, line 7 sales of inventory.
  const std::int64_t l1 = part("1c") + part("1e") + part("1f"), l6c = part("8b") + part("9b");
  const std::int64_t l6d = part("8a") + part("9a") - l6c, l7c = part("10a") - part("10b");
  const std::int64_t l9 = l1 + part("2") + part("1b") + part("3") + part("7c") + l6d + l7c + part("11");
  const std::int64_t l17 = expense("10") + expense("12") + expense("13") + expense("14") + expense("16");
  for (auto [line, cents] : std::initializer_list<std::pair<const char*, std::int64_t>>{
           {"1", l1}, {"2", part("2")}, {"3", part("1b")}, {"4", part("3")}, {"5a", part("7a")},
           {"5b", part("7b")}, {"5c", part("7c")}, {"7a", part("10a")}, {"7b", part("10b")}, {"7c", l7c},
           {"8", part("11")}, {"9", l9}, {"10", expense("10")},
           {"12", expense("12")}, {"13", expense("13")}, {"14", expense("14")}, {"16", expense("16")},
           {"17", l17}, {"18", l9 - l17}})
    ez[line] = r2(dollars(cents));
  const bool events = part("8a") != 0 || part("8b") != 0 || part("9a") != 0 || part("9b") != 0;
  if (events) {
    ez["6a"] = r2(dollars(part("9a")));
    ez["6b"] = r2(dollars(part("8a")));
    ez["6c"] = r2(dollars(l6c));
    ez["6d"] = r2(dollars(l6d));
  }
  ez["19"] = r2(act.begin.without + act.begin.with);
  ez["21"] = r2(act.end.without + act.end.with);
  ez["20"] = r2(ez["21"] - ez["19"] - ez["18"]);
  Json ez_lines = events ? formLines(kEZPartI, ez, {"6b", "6c", "6d", "9", "17", "18", "21"})
                         : formLines(kEZPartI, ez, {"9", "17", "18", "21"});
  // 5. Schedule B: every contributor of $5,000 or more of line 1, a funder
  // whose grant came through the grants page included.
  const FunctionalReport fn = Functional(book, year);
  const auto given = Contributions(book, year);
  Json schedule_b = Json::array();
  for (const DonorRow& r : DonorSummary(book, year).donors)
    if (r.schedule_b)
      schedule_b.push_back(
          Json{{"name", r.donor.name}, {"address", r.donor.address}, {"total", dollars(given.at(r.donor.id))}});
  // Grants paid, by Part IX line and recipient (the entry's payee).
  std::map<std::pair<std::string, std::string>, std::int64_t> paid;
  for (const ledger::Entry* e : book.entry_list()) {
    if (!std::string_view(e->date).starts_with(y)) continue;
    for (const ledger::Line& l : e->lines)
      if (const ledger::Account* a = book.Account(l.account); a && a->type == "expense") {
        const std::string_view line = PartIXLineOf(*a);
        if (line == "1" || line == "2" || line == "3")
          paid[{std::string(line), std::string(e->payee.view())}] += l.debit - l.credit;
      }
  }
  Json grants_paid = Json::array();
  std::vector<Bi> guidance;
  std::int64_t paid_total = 0;
  for (const auto& [key, cents] : paid) {
    if (cents == 0) continue;
    paid_total += cents;
    grants_paid.push_back(Json{{"line", key.first}, {"recipient", key.second}, {"amount", r2(dollars(cents))}});
  }
  constexpr std::int64_t kScheduleI = 500000;  // more than $5,000 to one recipient
  if (paid_total != 0 && form == "990-EZ")
    guidance.push_back(Bi{"支付的资助 $" + plain(dollars(paid_total)) +
                              " 填在 990-EZ 第 10 行；在 Schedule O 列出每个受助方、金额和用途",
                          "Grants paid ($" + plain(dollars(paid_total)) +
                              ") go on Form 990-EZ line 10; list each recipient with the amount and purpose in "
                              "Schedule O"});
  if (form == "990") {
    for (const auto& [key, cents] : paid) {
      if (cents <= kScheduleI) continue;
      const std::string who = key.second.empty() ? "—" : key.second, x = plain(dollars(cents));
      if (key.first == "1")
        guidance.push_back(Bi{"给「" + who + "」的资助 $" + x + " 超过 $5,000：第 IV 部分第 21 行答「是」，并在 Schedule I 第 II 部分列出",
                              "Grants of $" + x + " to “" + who + "” are more than $5,000: answer Yes on Part IV line "
                              "21 and list them on Schedule I, Part II"});
      else if (key.first == "3")
        guidance.push_back(Bi{"给国外的「" + who + "」的资助 $" + x + " 超过 $5,000：要填 Schedule F（第 IV 部分第 15、16 行）",
                              "Grants of $" + x + " to “" + who + "” abroad are more than $5,000: Schedule F (Part IV "
                              "lines 15 and 16)"});
    }
    std::int64_t individuals = 0;
    for (const auto& [key, cents] : paid)
      if (key.first == "2") individuals += cents;
    if (individuals > kScheduleI)
      guidance.push_back(Bi{"给个人的资助和援助共 $" + plain(dollars(individuals)) +
                                " 超过 $5,000：第 IV 部分第 22 行答「是」，并在 Schedule I 第 III 部分按类别列出",
                            "Grants and assistance to individuals total $" + plain(dollars(individuals)) +
                                ", more than $5,000: answer Yes on Part IV line 22 and list them by type on Schedule "
                                "I, Part III"});
  }
  // Every 501(c)(3) that files a Form 990 or 990-EZ attaches Schedule A.
  if (org.Deductible() && (form == "990" || form == "990-EZ"))
    guidance.insert(guidance.begin(), Bi{"501(c)(3) 组织报 " + form + " 要附 Schedule A（公共慈善身份和公共支持），说明属于哪一类公共慈善组织并计算公共支持比例",
                          "A 501(c)(3) filing Form " + form + " attaches Schedule A (Public Charity Status and Public "
                          "Support): its public charity class and, for most, the public support test"});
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
  if (p2_missing) {
    const std::string y2 = yearText(year - 2), y1 = yearText(year - 1);
    warnings.push_back(Bi{"账本从 " + y2 + " 年以后才开始，「通常毛收入」要用的 " + y2 + " 年不在账本里，先按 " + y1 + " 和 " + y +
                              " 两年平均计算（990-N 看三年平均）；请把 " + y2 + " 年的实际毛收入记成一笔日期在 " + y2 +
                              " 年的分录（例如 " + y2 + "-12-31，贷记收入科目、借记净资产 3000）",
                          "These books begin after " + y2 + ", a year the 'normally' test needs (990-N uses a 3-year "
                          "average), so it averages " + y1 + " and " + y + " only; enter " + y2 +
                              "'s actual gross receipts as an entry dated in " + y2 + " (for example " + y2 +
                              "-12-31, crediting the income accounts and debiting net assets 3000)"});
  }
  // The written statements gifts of the year still lack: the donor's
  // acknowledgment of a gift of $250 or more (IRC 170(f)(8)), and the
  // disclosure of a quid pro quo payment over $75 (IRC 6115, a $10 penalty
  // each under 6714), counted apart.
  int unsent = 0, quid_unsent = 0;
  for (const Gift& g : ledger::RecAll<Gift>(book, "gift")) {
    if (!g.date.starts_with(y) || !g.receipt_sent.empty() || !NeedsWritten(org, g)) continue;
    ++(QuidProQuo(org, g) ? quid_unsent : unsent);
  }
  if (unsent > 0) {
    const std::string n = std::to_string(unsent);
    warnings.push_back(Bi{n + " 笔 $250 以上的捐款还没寄收据：捐款人需要书面收据才能抵税",
                          unsent == 1 ? "1 gift of $250+ has no receipt sent; the donor needs a written "
                                        "acknowledgment to deduct it"
                                      : n + " gifts of $250+ have no receipt sent; donors need a written "
                                            "acknowledgment to deduct them"});
  }
  if (quid_unsent > 0) {
    const std::string n = std::to_string(quid_unsent);
    warnings.push_back(Bi{n + " 笔超过 $75、捐款人换得了商品或服务的付款（例如餐会票）还没寄书面说明：要写明得到的价值和可以扣除的部分"
                              "（IRC 6115，每笔没寄罚 $10）",
                          quid_unsent == 1
                              ? "1 quid pro quo payment over $75 (a dinner ticket, say) has no written statement sent; "
                                "it must give the value of what was received and the deductible part (IRC 6115, a $10 "
                                "penalty for each one missing)"
                              : n + " quid pro quo payments over $75 (dinner tickets, say) have no written statement "
                                    "sent; each must give the value of what was received and the deductible part (IRC "
                                    "6115, a $10 penalty for each one missing)"});
  }
  for (const FundRow& f : FundBalances(book, y + "-12-31")) {
    if (!f.to_release || *f.to_release <= 0) continue;
    const std::string x = plain(*f.to_release);
    if (f.fund.kind == "time" && !f.fund.available.empty())
      warnings.push_back(Bi{"基金「" + f.fund.name + "」的限制期已到，还有 $" + x + " 可以解除限制",
                            "Fund “" + f.fund.name + "” has reached the end of its time restriction: $" + x +
                                " can be released from restriction"});
    else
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
              {"missing_years", p2_missing ? Json::array({year - 2}) : Json::array()},
              {"normally", normally},
              {"normally_limit", limit},
              {"normally_basis", basis},
              {"total_assets", act.assets},
              {"revenue_lines", lines},
              {"ez_lines", ez_lines},
              {"functional", fn.totals},
              {"program_ratio", fn.program_ratio},
              {"schedule_b", schedule_b},
              {"grants_paid", grants_paid},
              {"guidance", guidance},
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
  // 1. Without a date each release is dated when its restriction was met,
  // so it falls in the period that met it (a year closed later included);
  // with one, everything met by then is released on it.
  ReleaseBody body;
  TRY(modules::Decode(raw, body));
  TRY(modules::Date(body.date, true));
  if (auto closed = ClosedYear(c.book, body.date)) return std::unexpected(V("err.year_closed", *closed));
  const std::string to = body.date.empty() ? c.now.local().date() : body.date;
  // 2. Spending counts up to the date, releases whatever their date: a run
  // dated before an earlier year-end release must not release that money
  // again.
  const auto sums = fundMoney(c.book, to, "");
  modules::ActionResult out;
  std::int64_t total = 0;
  int moved = 0;
  for (const Fund& f : ledger::RecAll<Fund>(c.book, "fund")) {
    auto it = sums.find(f.id);
    if (it == sums.end()) continue;
    std::vector<Due> due = releasesDue(f, it->second, to);
    if (!body.date.empty() && !due.empty()) due = {Due{body.date, dueTotal(due)}};
    // A restriction met in a closed year is released in the first open
    // year: the closed year's net assets stay as filed.
    std::vector<Due> dated;
    for (Due d : due) {
      if (auto closed = ClosedYear(c.book, d.date)) {
        d.date = yearText(FirstOpenYear(c.book, *closed)) + "-01-01";
        ++moved;
      }
      if (!dated.empty() && dated.back().date == d.date)
        dated.back().amount = addSat(dated.back().amount, d.amount);
      else
        dated.push_back(std::move(d));
    }
    for (const Due& d : dated) {
      Release r;
      r.id = TRY(store::NewID());
      r.fund = f.id;
      r.date = d.date;
      r.amount = d.amount;
      r.memo = f.kind == "time" && !f.available.empty() ? "Released: time restriction ended / 限制期已到"
                                                         : "Released: spent for purpose / 已按用途使用";
      out.ops.push_back(TRY(modules::Put("release", r.id, r)));
      total = addSat(total, d.amount);
    }
  }
  // 3.
  out.result = Json{{"released", r2(dollars(total))}};
  // The page says when a release met in a closed year was dated later.
  if (moved > 0) out.result->emplace("moved", moved);
  return out;
}

base::Result<Json> FunctionalCalc(const modules::Ctx& c, const modules::Query& q) {
  return Json(Functional(c.book, modules::Year(q, c.now)));
}

base::Result<Json> Form990Calc(const modules::Ctx& c, const modules::Query& q) {
  return Form990(c.book, modules::Year(q, c.now));
}

base::Result<Json> NetAssetsCalc(const modules::Ctx& c, const modules::Query& q) {
  auto it = q.find("as_of");
  const std::string as_of = it == q.end() || it->second.empty() ? "" : it->second.front();
  TRY(modules::Date(as_of, true));
  const ActSums::Cents na = NetAssets(c.book, as_of);
  return Json{{"as_of", as_of}, {"with", na.with}, {"without", na.without}};
}

}  // namespace detail

}  // namespace qv::np
