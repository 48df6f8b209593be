// The member report of a multi-member LLC: draft Schedule K-1 figures per
// member (boxes 1, 4, 14 and 19) and the roll of each member's capital
// account (item L), with warnings about bookkeeping that would make them
// wrong. All amounts are cents; only the Schedule C profit and each share
// are rounded from floating point.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "internal/base/num.h"
#include "internal/ledger/amount.h"
#include "internal/ledger/report.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/schedc_internal.h"

namespace qv::biz {

using base::Json;

namespace {

using i128 = __int128;

// Accounts whose activity belongs on a member's own account instead.
constexpr const char* kPooled[] = {"3100", "3200", "6165"};

base::Result<std::int64_t> fit(i128 v) {
  if (v > INT64_MAX || v < INT64_MIN) return base::fail(base::Code::Other, "amount overflow");
  return static_cast<std::int64_t>(v);
}

std::string pctText(double total) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4g", total);
  return buf;
}

}  // namespace

void to_json(Json& j, const CapRow& r) {
  j = Json{{"member", r.member},         {"pct", r.pct},
           {"beginning", r.beginning},   {"contributions", r.contributions},
           {"net_income", r.net_income}, {"distributions", r.distributions},
           {"ending", r.ending},         {"other", r.other}};
}

void to_json(Json& j, const K1& k) {
  j = Json{{"member", k.member},
           {"tin_last4", k.tin_last4},
           {"pct", k.pct},
           {"box1_ordinary", k.box1_ordinary},
           {"box4_guaranteed", k.box4_guaranteed},
           {"box19_distributions", k.box19_distributions},
           {"capital", k.capital},
           {"box14_se_earnings", k.box14_se_earnings},
           {"pct_beginning", k.pct_beginning},
           {"pct_ending", k.pct_ending},
           {"box5_interest", k.box5_interest},
           {"box12_sec179", k.box12_sec179},
           {"box13_charitable", k.box13_charitable},
           {"box18c_nondeductible", k.box18c_nondeductible}};
  if (k.used_pct) j["used_pct"] = *k.used_pct;
}

void to_json(Json& j, const MemberReportResult& r) {
  j = Json{{"year", r.year},       {"members", r.members}, {"pct_total", r.pct_total},
           {"ordinary_income", r.ordinary_income},         {"k1", r.k1},
           {"capital", r.capital}, {"warnings", r.warnings}, {"note", r.note},
           {"method", r.method},   {"equity", r.equity},   {"equity_difference", r.equity_difference}};
}

namespace {

// Days from the civil epoch of a "YYYY-MM-DD" text (0 when it does not read).
long dayOf(std::string_view date) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (date.size() < 10 || std::sscanf(std::string(date.substr(0, 10)).c_str(), "%d-%u-%u", &y, &m, &d) != 3) return 0;
  return std::chrono::sys_days(std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m},
                                                           std::chrono::day{d}})
      .time_since_epoch()
      .count();
}

// The members' shares of one year: weight[i] / total is member i's part of
// the year's amounts. Where no share changes in the year, the weights are
// the shares themselves; otherwise each stretch of days between changes
// counts by its length, its shares relative to their total then (the
// proration method of IRC 706(d)). Members not admitted by the year's end
// take no part.
struct YearShares {
  std::vector<bool> present;
  std::vector<double> weight;
  double total = 0;
  std::vector<double> begin, end;  // item J, percent
  bool prorated = false;
};

YearShares sharesOf(const std::vector<Member>& ms, int year) {
  const std::string from = std::to_string(year) + "-01-01", to = std::to_string(year) + "-12-31";
  YearShares out;
  out.present.resize(ms.size());
  out.weight.assign(ms.size(), 0);
  out.begin.assign(ms.size(), 0);
  out.end.assign(ms.size(), 0);
  std::set<std::string> cuts = {from};
  for (size_t i = 0; i < ms.size(); ++i) {
    const std::string admitted = Admitted(ms[i]);
    out.present[i] = admitted <= to;
    if (!out.present[i]) continue;
    out.begin[i] = ShareOn(ms[i], std::max(from, admitted));
    out.end[i] = ShareOn(ms[i], to);
    for (const Share& s : ms[i].shares)
      if (s.from > from && s.from <= to) cuts.insert(s.from);
  }
  if (cuts.size() == 1) {
    for (size_t i = 0; i < ms.size(); ++i)
      if (out.present[i]) out.weight[i] = ShareOn(ms[i], from);
  } else {
    out.prorated = true;
    std::vector<std::string> at(cuts.begin(), cuts.end());
    at.push_back(std::to_string(year + 1) + "-01-01");
    for (size_t k = 0; k + 1 < at.size(); ++k) {
      const double days = static_cast<double>(dayOf(at[k + 1]) - dayOf(at[k]));
      double sum = 0;
      for (size_t i = 0; i < ms.size(); ++i)
        if (out.present[i]) sum += ShareOn(ms[i], at[k]);
      if (!(sum > 0)) continue;
      for (size_t i = 0; i < ms.size(); ++i)
        if (out.present[i]) out.weight[i] += days * ShareOn(ms[i], at[k]) / sum;
    }
  }
  for (double w : out.weight) out.total += w;
  return out;
}

// amount split by the weights, each rounded half away from zero, the last
// member with a weight taking the remainder; zeros without any weight.
std::vector<std::int64_t> split(std::int64_t amount, const YearShares& ys) {
  std::vector<std::int64_t> out(ys.weight.size(), 0);
  if (!(ys.total > 0)) return out;
  size_t last = 0;
  for (size_t i = 0; i < ys.weight.size(); ++i)
    if (ys.weight[i] > 0) last = i;
  i128 running = 0;
  for (size_t i = 0; i < last; ++i) {
    const double v = std::round(static_cast<double>(amount) * ys.weight[i] / ys.total);
    out[i] = v >= 0x1p63 ? INT64_MAX : v < -0x1p63 ? INT64_MIN : static_cast<std::int64_t>(v);
    running += out[i];
  }
  const i128 rest = amount - running;
  out[last] = rest > INT64_MAX ? INT64_MAX : rest < INT64_MIN ? INT64_MIN : static_cast<std::int64_t>(rest);
  return out;
}

// The year of the books' first entry, or `upto` when none is earlier.
int firstYear(const ledger::Book& book, int upto) {
  int first = upto;
  for (const ledger::Entry* e : book.entry_list()) {
    const std::string_view d = e->date.view();
    int y = 0;
    if (d.size() >= 4 && std::from_chars(d.data(), d.data() + 4, y).ec == std::errc() && y >= 1901 && y < first)
      first = y;
  }
  return first;
}

// One member's year.
struct MemberYear {
  i128 ordinary = 0, interest = 0, sec179 = 0, charitable = 0, nondeductible = 0;
  i128 contributions = 0, distributions = 0, guaranteed = 0;
  i128 increase() const { return ordinary + interest - sec179 - charitable; }
};

}  // namespace

base::Result<MemberReportResult> MemberReport(const modules::Ctx& ctx, const ledger::Book& book, int year) {
  const std::string to = std::to_string(year) + "-12-31";
  MemberReportResult r;
  r.year = year;
  r.members = Members(book);
  const size_t n = r.members.size();

  // The years from the books' first to this one: each year's capital
  // begins where the last one ended.
  const int first = firstYear(book, year);
  std::vector<detail::Window> windows;
  for (int y = first; y <= year; ++y) windows.push_back({std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"});
  windows.push_back({"", to});  // the equity at the year's end

  std::vector<std::string> ids;
  for (const Member& m : r.members) ids.insert(ids.end(), {m.capital, m.draw, m.gp});
  const size_t pooled_at = ids.size();
  for (const char* code : kPooled) {
    const ledger::Account* a = book.AccountByCode(code);
    ids.push_back(a ? a->id : "");
  }
  const size_t equity_at = ids.size();
  for (const ledger::Account& a : book.accounts())
    if (a.type == "equity") ids.push_back(a.id);
  const auto sums = detail::NaturalSums(book, ids, windows);

  std::vector<i128> capital(n, 0);
  std::vector<MemberYear> now(n);
  YearShares shares;
  for (int y = first; y <= year; ++y) {
    const auto& during = sums[static_cast<size_t>(y - first)];
    const SchedC sc = ScheduleC(ctx, book, y);
    shares = sharesOf(r.members, y);
    const std::int64_t ordinary = modules::Cents(sc.net_profit);
    if (y == year) r.ordinary_income = ordinary;
    const auto ord = split(ordinary, shares);
    const auto interest = split(modules::Cents(sc.separate.interest), shares);
    const auto sec179 = split(modules::Cents(sc.separate.sec179), shares);
    const auto charitable = split(modules::Cents(sc.separate.charitable), shares);
    const auto nondeductible = split(modules::Cents(sc.separate.nondeductible), shares);
    for (size_t i = 0; i < n; ++i) {
      MemberYear& my = now[i];
      my = MemberYear{};
      my.ordinary = ord[i];
      my.interest = interest[i];
      my.sec179 = sec179[i];
      my.charitable = charitable[i];
      my.nondeductible = nondeductible[i];
      my.contributions = during[3 * i];
      my.distributions = -during[3 * i + 1];
      my.guaranteed = during[3 * i + 2];
      if (y < year)
        capital[i] += my.contributions + my.increase() - my.nondeductible - my.distributions;
    }
  }
  const auto& during = sums[static_cast<size_t>(year - first)];

  // The members admitted by the year's end, with the shares then.
  for (size_t i = 0; i < n; ++i)
    if (shares.present[i]) r.pct_total += shares.end[i];
  const bool scaled = std::fabs(r.pct_total - 100) > 0.001;

  std::vector<modules::Bi> negative;
  i128 endings = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!shares.present[i]) continue;
    const Member& m = r.members[i];
    const MemberYear& my = now[i];
    CapRow row;
    row.member = m.name;
    row.pct = shares.end[i];
    const i128 ending = capital[i] + my.contributions + my.increase() - my.nondeductible - my.distributions;
    row.beginning = TRY(fit(capital[i]));
    row.contributions = TRY(fit(my.contributions));
    row.net_income = TRY(fit(my.increase()));
    row.other = TRY(fit(-my.nondeductible));
    row.distributions = TRY(fit(my.distributions));
    row.ending = TRY(fit(ending));
    endings += ending;
    K1 k;
    k.member = m.name;
    k.tin_last4 = m.tin_last4;
    k.pct = shares.end[i];
    k.pct_beginning = shares.begin[i];
    k.pct_ending = shares.end[i];
    const double used = shares.total > 0 ? std::round(shares.weight[i] / shares.total * 10000) / 100 : 0;
    if (scaled || (shares.prorated && std::fabs(used - k.pct) > 0.001)) k.used_pct = used;
    k.box1_ordinary = TRY(fit(my.ordinary));
    k.box4_guaranteed = TRY(fit(my.guaranteed));
    k.box19_distributions = row.distributions;
    k.capital = row;
    k.box14_se_earnings = TRY(fit(my.ordinary + my.guaranteed));
    k.box5_interest = TRY(fit(my.interest));
    k.box12_sec179 = TRY(fit(my.sec179));
    k.box13_charitable = TRY(fit(my.charitable));
    k.box18c_nondeductible = TRY(fit(my.nondeductible));
    if (row.ending < 0)
      negative.push_back({m.name + " 的资本账户年底是负数：分配超过了出资加利润份额，请和会计师确认。",
                          m.name + "'s capital account is negative at year end: distributions exceed contributions "
                                   "plus profit share; check with a CPA."});
    r.capital.push_back(row);
    r.k1.push_back(std::move(k));
  }

  // The books' equity at the year's end: the equity accounts and the
  // income of every year so far.
  const auto& upto = sums.back();
  i128 equity = 0;
  for (size_t i = equity_at; i < ids.size(); ++i) equity += upto[i];
  const ledger::IncomeStatementReport income = TRY(ledger::IncomeStatement(book, "", to));
  equity += income.net_income;
  r.equity = TRY(fit(equity));
  r.equity_difference = TRY(fit(equity - endings));

  // Warnings, in order.
  if (r.members.empty()) {
    r.warnings.push_back({"还没有成员：在上面添加成员和利润分配比例。",
                          "No members yet: add members and their profit percentages above."});
  } else if (std::fabs(r.pct_total - 100) > 0.001) {
    const std::string t = pctText(r.pct_total);
    r.warnings.push_back({"成员比例合计 " + t + "%，应该是 100%。",
                          "Member percentages total " + t + "%; they should total 100%."});
  }
  if (r.k1.size() == 1)
    r.warnings.push_back({"多成员 LLC 至少要有两个成员；只有一个成员时按单成员 LLC（Schedule C）报税。",
                          "A multi-member LLC needs at least two members; with one member it files as a "
                          "single-member LLC (Schedule C)."});
  for (size_t p = 0; p < std::size(kPooled); ++p) {
    const ledger::Account* a = book.AccountByCode(kPooled[p]);
    if (!a || during[pooled_at + p] == 0) continue;
    r.warnings.push_back(
        {"科目 " + a->code + " " + a->zh + " 里有金额，没有记到具体成员名下：请改记到成员自己的科目，K-1 才准确。",
         "Account " + a->code + " " + a->en +
             " has activity not tied to a member; move it to the member's own account so the K-1s are right."});
  }
  r.warnings.insert(r.warnings.end(), negative.begin(), negative.end());
  if (!r.k1.empty() && r.equity_difference != 0) {
    auto usd = [](std::int64_t c) { return (c < 0 ? "-$" : "$") + ledger::FormatAmount(c < 0 ? -c : c); };
    const std::string sum = usd(TRY(fit(endings))), books = usd(r.equity), diff = usd(r.equity_difference);
    r.warnings.push_back(
        {"成员资本账户（税务基础）合计 " + sum + "，账上年底权益 " + books + "，相差 " + diff +
             "：来自没有报税行的收支、没有记到成员名下的权益科目或期初余额。",
         "The members' capital accounts (tax basis) total " + sum + "; the books' equity at year end is " + books +
             ", a difference of " + diff +
             ": income or expenses on no return line, equity accounts not tied to a member, or opening balances."});
  }

  r.note = {"K-1 草稿只用于核对。正式的 Form 1065 和 K-1 请用支持 1065 的报税软件或会计师出具；自雇税、有限合伙人等情况请咨询专业人士。",
            "Draft K-1s for review only. File the official Form 1065 and K-1s with 1065-capable software or a CPA; "
            "ask a professional about self-employment tax and limited partners."};
  r.method = {"各年按当年有效的比例分配；年中比例有变动时按天数分摊（IRC 706(d) 的按比例分摊法），资本账户按税务基础逐年结转。",
              "Each year is split by the shares in force in it; where a share changed during the year, by the days "
              "each share was in force (the proration method of IRC 706(d)). Capital accounts are on the tax basis, "
              "each year beginning at the last year's ending."};
  return r;
}

std::vector<ledger::YearClose> MemberCloses(const ledger::Book& book) {
  std::vector<ledger::YearClose> out;
  int latest = 0;
  for (const auto& [year, closed] : book.closed())
    if (closed && year > latest && year < 10000) latest = year;
  const std::vector<Member> members = Members(book);
  if (latest == 0 || members.empty()) return out;
  const int first = firstYear(book, latest);
  // Per year: each member's distributions account, then every income and
  // expense account.
  std::vector<std::string> ids;
  for (const Member& m : members) ids.push_back(m.draw);
  const size_t results_at = ids.size();
  std::vector<bool> income;
  for (const ledger::Account& a : book.accounts())
    if (a.type == "income" || a.type == "expense") {
      ids.push_back(a.id);
      income.push_back(a.type == "income");
    }
  std::vector<detail::Window> windows;
  for (int y = first; y <= latest; ++y) windows.push_back({std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"});
  const auto sums = detail::NaturalSums(book, ids, windows);
  for (int y = first; y <= latest; ++y) {
    const auto& during = sums[static_cast<size_t>(y - first)];
    i128 net = 0;
    for (size_t k = 0; k < income.size(); ++k) net += income[k] ? during[results_at + k] : -during[results_at + k];
    ledger::YearClose close;
    close.year = y;
    // A year whose income does not fit in cents is left to retained
    // earnings rather than split wrongly.
    const auto cents = fit(net);
    const auto shares = cents ? split(*cents, sharesOf(members, y)) : std::vector<std::int64_t>(members.size(), 0);
    for (size_t i = 0; i < members.size(); ++i) {
      if (shares[i] != 0) close.moves.push_back({"", members[i].capital, shares[i]});
      // The distributions account counts a distribution as a debit: its
      // balance (credit positive) is what the capital loses.
      if (const auto draw = fit(during[i]); draw && *draw != 0)
        close.moves.push_back({members[i].draw, members[i].capital, *draw});
    }
    if (!close.moves.empty()) out.push_back(std::move(close));
  }
  return out;
}

namespace detail {

base::Result<Json> YearCloseCalc(const modules::Ctx& c, const modules::Query&) {
  Json out = Json::array();
  for (const ledger::YearClose& y : MemberCloses(c.book)) out.push_back(Json(y));
  return out;
}

std::vector<std::int64_t> alloc(std::int64_t amount, const std::vector<Member>& members) {
  std::vector<std::int64_t> out(members.size(), 0);
  double total = 0;
  for (const Member& m : members) total += m.pct;
  if (!(total > 0) || members.empty()) return out;
  i128 running = 0;
  for (size_t i = 0; i + 1 < members.size(); ++i) {
    const double v = std::round(static_cast<double>(amount) * members[i].pct / total);
    out[i] = v >= 0x1p63 ? INT64_MAX : v < -0x1p63 ? INT64_MIN : static_cast<std::int64_t>(v);
    running += out[i];
  }
  const i128 last = amount - running;
  out.back() = last > INT64_MAX ? INT64_MAX : last < INT64_MIN ? INT64_MIN : static_cast<std::int64_t>(last);
  return out;
}

base::Result<Json> MembersCalc(const modules::Ctx& c, const modules::Query& q) {
  return Json(TRY(MemberReport(c, c.book, modules::Year(q, c.now))));
}

}  // namespace detail
}  // namespace qv::biz
