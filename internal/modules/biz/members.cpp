// The member report of a multi-member LLC: draft Schedule K-1 figures per
// member (boxes 1, 4, 14 and 19) and the roll of each member's capital
// account (item L), with warnings about bookkeeping that would make them
// wrong. All amounts are cents; only the Schedule C profit and each share
// are rounded from floating point.
#include <cmath>
#include <cstdio>
#include <string>

#include "internal/base/num.h"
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
           {"ending", r.ending}};
}

void to_json(Json& j, const K1& k) {
  j = Json{{"member", k.member},
           {"tin_last4", k.tin_last4},
           {"pct", k.pct},
           {"box1_ordinary", k.box1_ordinary},
           {"box4_guaranteed", k.box4_guaranteed},
           {"box19_distributions", k.box19_distributions},
           {"capital", k.capital},
           {"box14_se_earnings", k.box14_se_earnings}};
  if (k.used_pct) j["used_pct"] = *k.used_pct;
}

void to_json(Json& j, const MemberReportResult& r) {
  j = Json{{"year", r.year},       {"members", r.members}, {"pct_total", r.pct_total},
           {"ordinary_income", r.ordinary_income},         {"k1", r.k1},
           {"capital", r.capital}, {"warnings", r.warnings}, {"note", r.note}};
}

base::Result<MemberReportResult> MemberReport(const modules::Ctx& ctx, const ledger::Book& book, int year) {
  // 1-2.
  const std::string from = std::to_string(year) + "-01-01";
  const std::string to = std::to_string(year) + "-12-31";
  const std::string prior_end = std::to_string(year - 1) + "-12-31";
  MemberReportResult r;
  r.year = year;
  r.members = Members(book);

  // 3-4. This year's profit and all earlier years' book income, each split
  // by today's shares.
  const std::int64_t ordinary = modules::Cents(ScheduleC(ctx, book, year).net_profit);
  const ledger::IncomeStatementReport prior = TRY(ledger::IncomeStatement(book, "", prior_end));
  const std::vector<std::int64_t> shares = detail::alloc(ordinary, r.members);
  const std::vector<std::int64_t> prior_shares = detail::alloc(prior.net_income, r.members);
  r.ordinary_income = ordinary;

  // 5.
  for (const Member& m : r.members) r.pct_total += m.pct;
  // Shares that do not total 100 are split in proportion: the share each
  // member's figures actually follow is shown beside the one stored.
  const bool scaled = std::fabs(r.pct_total - 100) > 0.001;

  // 6. Every balance in one pass: the members' accounts up to the prior
  // year end and in the year, then the pooled accounts in the year.
  std::vector<std::string> ids;
  for (const Member& m : r.members) ids.insert(ids.end(), {m.capital, m.draw, m.gp});
  const size_t pooled_at = ids.size();
  for (const char* code : kPooled) {
    const ledger::Account* a = book.AccountByCode(code);
    ids.push_back(a ? a->id : "");
  }
  const auto sums = detail::NaturalSums(book, ids, {{"", prior_end}, {from, to}});
  const auto& before = sums[0];
  const auto& during = sums[1];

  std::vector<modules::Bi> negative;
  for (size_t i = 0; i < r.members.size(); ++i) {
    const Member& m = r.members[i];
    const size_t at = 3 * i;
    CapRow row;
    row.member = m.name;
    row.pct = m.pct;
    const i128 beginning = before[at] + before[at + 1] + prior_shares[i];
    const i128 distributions = -during[at + 1];
    row.beginning = TRY(fit(beginning));
    row.contributions = TRY(fit(during[at]));
    row.net_income = shares[i];
    row.distributions = TRY(fit(distributions));
    row.ending = TRY(fit(beginning + during[at] + shares[i] - distributions));
    K1 k;
    k.member = m.name;
    k.tin_last4 = m.tin_last4;
    k.pct = m.pct;
    if (scaled) k.used_pct = r.pct_total > 0 ? std::round(m.pct / r.pct_total * 10000) / 100 : 0;
    k.box1_ordinary = shares[i];
    k.box4_guaranteed = TRY(fit(during[at + 2]));
    k.box19_distributions = row.distributions;
    k.capital = row;
    k.box14_se_earnings = TRY(fit(static_cast<i128>(shares[i]) + during[at + 2]));
    if (row.ending < 0)
      negative.push_back({m.name + " 的资本账户年底是负数：分配超过了出资加利润份额，请和会计师确认。",
                          m.name + "'s capital account is negative at year end: distributions exceed contributions "
                                   "plus profit share; check with a CPA."});
    r.capital.push_back(row);
    r.k1.push_back(std::move(k));
  }

  // 7. Warnings, in order.
  if (r.members.empty()) {
    r.warnings.push_back({"还没有成员：在上面添加成员和利润分配比例。",
                          "No members yet: add members and their profit percentages above."});
  } else if (std::fabs(r.pct_total - 100) > 0.001) {
    const std::string t = pctText(r.pct_total);
    r.warnings.push_back({"成员比例合计 " + t + "%，应该是 100%。",
                          "Member percentages total " + t + "%; they should total 100%."});
  }
  if (r.members.size() == 1)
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

  // 8.
  r.note = {"K-1 草稿只用于核对。正式的 Form 1065 和 K-1 请用支持 1065 的报税软件或会计师出具；自雇税、有限合伙人等情况请咨询专业人士。",
            "Draft K-1s for review only. File the official Form 1065 and K-1s with 1065-capable software or a CPA; "
            "ask a professional about self-employment tax and limited partners."};
  return r;
}

namespace detail {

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
