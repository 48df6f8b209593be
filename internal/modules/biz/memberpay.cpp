// Payers and LLC members: who can pay business costs out of their own
// pocket and which account takes such a payment, and the members of a
// multi-member LLC with the three accounts each of them gets. Members are
// written only by their two actions, so a record and its accounts stay in
// step; account operations come before the record write, so a failure
// while the server applies them leaves the record as it was.
#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "internal/ledger/errors.h"
#include "internal/ledger/record.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/internal.h"
#include "internal/modules/biz/schedc_internal.h"

namespace qv::biz {

using base::Json;

namespace {

using i128 = __int128;

constexpr int kMaxMembers = 99;
constexpr const char* kOwnerName = "业主 Owner";
constexpr const char* kLoanNote = "成员或业主替公司付款、公司以后要还的钱 Money a member or owner paid for the business, to be repaid";

// Cents that fit the Money type; beyond it the nearest end.
modules::Money saturate(i128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// The natural balance over all dates of an account id, or 0 for none.
modules::Money owedOn(const ledger::Book& book, const ledger::Account* a) {
  if (!a) return 0;
  return saturate(detail::NaturalSums(book, {a->id}, {{"", ""}})[0][0]);
}

}  // namespace

void Share::bind(base::json::Fields& f) { f("from", from)("pct", pct); }
base::Status read_value(const Json& j, Share& out) { return ledger::ReadNested(j, out); }
void to_json(Json& j, const Share& s) { j = Json{{"from", s.from}, {"pct", s.pct}}; }

void Member::bind(base::json::Fields& f) {
  f("id", id)("name", name)("tin_last4", tin_last4)("pct", pct)("n", n)("capital", capital)("draw", draw)("gp", gp)(
      "note", note)("shares", shares);
}

void to_json(Json& j, const Member& m) {
  j = Json{{"id", m.id},           {"name", m.name}, {"tin_last4", m.tin_last4},
           {"pct", m.pct},         {"n", m.n},       {"capital", m.capital},
           {"draw", m.draw},       {"gp", m.gp},     {"note", m.note}};
  // Records without dated shares keep the form they always had.
  if (!m.shares.empty()) j["shares"] = m.shares;
}

double ShareOn(const Member& m, std::string_view date) {
  if (m.shares.empty()) return m.pct;
  double pct = 0;
  for (const Share& s : m.shares)
    if (s.from <= date) pct = s.pct;
  return pct;
}

std::string Admitted(const Member& m) { return m.shares.empty() ? std::string() : m.shares.front().from; }

void to_json(Json& j, const Payer& p) {
  j = Json{{"id", p.id}, {"name", p.name}, {"loan", p.loan}, {"capital", p.capital}, {"owed", p.owed}};
}

std::vector<Member> Members(const ledger::Book& book) {
  std::vector<Member> out = ledger::RecAll<Member>(book, "llcmember");
  std::stable_sort(out.begin(), out.end(), [](const Member& a, const Member& b) { return a.n < b.n; });
  return out;
}

std::vector<Payer> Payers(const ledger::Book& book) {
  std::vector<Payer> out;
  const std::string& type = book.info().type;
  if (type == "mmllc") {
    for (const Member& m : Members(book)) {
      const ledger::Account* loan = book.AccountByCode(detail::MemberCode("26", m.n));
      out.push_back(Payer{m.id, m.name, loan ? loan->id : "", m.capital, owedOn(book, loan)});
    }
  } else if (type == "sole_prop" || type == "smllc") {
    const Settings s = GetSettings(book);
    const ledger::Account* capital = book.AccountByCode("3100");
    const ledger::Account* loan = book.AccountByCode("2600");
    out.push_back(Payer{"owner", s.owner.empty() ? kOwnerName : s.owner, loan ? loan->id : "",
                        capital ? capital->id : "", owedOn(book, loan)});
  }
  return out;
}

namespace detail {

namespace {

base::Error Bad() { return modules::V("err.bad_request"); }

struct SaveBody {
  std::string id;
  std::string name;
  std::string tin_last4;
  double pct = 0;
  std::string note;
  std::string from;  // the date a new share takes effect; optional
  void bind(base::json::Fields& f) {
    f("id", id)("name", name)("tin_last4", tin_last4)("pct", pct)("note", note)("from", from);
  }
};

// The date a share given without one takes effect: the first day after
// the last closed year, so no filed year's K-1 changes; empty (from the
// start) when no year is closed.
std::string defaultFrom(const ledger::Book& book) {
  int last = 0;
  for (const auto& [year, closed] : book.closed())
    if (closed) last = std::max(last, year);
  return last > 0 ? fmt::format("{:04d}-01-01", last + 1) : std::string();
}

// A share dated in or before a closed year would change that year's K-1s:
// the latest such year, or 0.
int closedFrom(const ledger::Book& book, std::string_view from) {
  int hit = 0;
  for (const auto& [year, closed] : book.closed())
    if (closed && (from.empty() || fmt::format("{:04d}-12-31", year) >= from)) hit = std::max(hit, year);
  return hit;
}

// The member's shares with pct in force from `from` on: an entry of that
// date replaces the one there; later ones stay. A member without dated
// shares first gets its stored share from the start.
void setShare(Member& m, const std::string& from, double pct) {
  if (from.empty()) {
    // Undated with no year closed: the member's latest share changes.
    if (!m.shares.empty()) m.shares.back().pct = pct;
    return;
  }
  if (m.shares.empty()) m.shares.push_back(Share{"", m.pct});
  auto it = std::find_if(m.shares.begin(), m.shares.end(), [&](const Share& s) { return s.from >= from; });
  if (it != m.shares.end() && it->from == from) {
    it->pct = pct;
  } else {
    m.shares.insert(it, Share{from, pct});
  }
}

struct IdBody {
  std::string id;
  void bind(base::json::Fields& f) { f("id", id); }
};

struct PayerBody {
  std::string payer;
  std::string kind;
  void bind(base::json::Fields& f) { f("payer", payer)("kind", kind); }
};

bool fourDigits(std::string_view s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// The member's three account ids, in the order of memberAccounts.
std::array<const std::string*, 3> accountIds(const Member& m) { return {&m.capital, &m.draw, &m.gp}; }

}  // namespace

std::string MemberCode(std::string_view prefix, int n) { return fmt::format("{}{:02d}", prefix, n); }

std::array<ledger::Account, 3> memberAccounts(int n, std::string_view name) {
  const std::string nm(name);
  std::array<ledger::Account, 3> out;
  out[0].code = MemberCode("31", n);
  out[0].type = "equity";
  out[0].zh = "资本 - " + nm;
  out[0].en = "Capital - " + nm;
  out[1].code = MemberCode("32", n);
  out[1].type = "equity";
  out[1].zh = "分配 - " + nm;
  out[1].en = "Distributions - " + nm;
  out[2].code = MemberCode("65", n);
  out[2].type = "expense";
  out[2].zh = "保证付款 - " + nm;
  out[2].en = "Guaranteed payments - " + nm;
  out[2].tax_line = "1065:10";
  return out;
}

std::vector<std::vector<i128>> NaturalSums(const ledger::Book& book, const std::vector<std::string>& ids,
                                           const std::vector<Window>& windows) {
  std::vector<std::vector<i128>> out(windows.size(), std::vector<i128>(ids.size(), 0));
  std::unordered_map<std::string_view, std::vector<size_t>> at;  // id -> its positions
  for (size_t i = 0; i < ids.size(); ++i)
    if (book.Account(ids[i])) at[ids[i]].push_back(i);
  if (at.empty()) return out;
  for (const ledger::Entry* e : book.entry_list()) {
    for (size_t w = 0; w < windows.size(); ++w) {
      const Window& win = windows[w];
      if ((!win.from.empty() && e->date < win.from) || (!win.to.empty() && e->date > win.to)) continue;
      for (const ledger::Line& l : e->lines) {
        auto it = at.find(l.account);
        if (it == at.end()) continue;
        for (size_t i : it->second) out[w][i] += static_cast<i128>(l.debit) - l.credit;
      }
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    const ledger::Account* a = book.Account(ids[i]);
    if (a && a->type != "asset" && a->type != "expense")
      for (auto& row : out) row[i] = -row[i];
  }
  return out;
}

base::Result<Json> RefuseMemberWrite(const modules::Ctx&, std::string_view, std::string_view) {
  return std::unexpected(Bad());
}

base::Status RefuseMemberDelete(const modules::Ctx&, std::string_view) { return std::unexpected(Bad()); }

base::Result<modules::ActionResult> MemberSave(const modules::Ctx& c, std::string_view raw) {
  // 1-2. The request.
  SaveBody body;
  TRY(modules::Decode(raw, body));
  body.name = modules::Text(body.name, 60);
  body.note = modules::Text(body.note, 200);
  if (body.name.empty()) return std::unexpected(modules::V("err.name_required"));
  if (!body.tin_last4.empty() && !fourDigits(body.tin_last4)) return std::unexpected(modules::V("err.tin4"));
  if (!(body.pct >= 0 && body.pct <= 100)) return std::unexpected(modules::V("err.pct_range"));
  TRY(modules::Date(body.from, true));

  modules::ActionResult out;
  Member m;
  if (!body.id.empty()) {
    // 3. A rename renames the member's accounts in the same action.
    if (!c.book.Rec("llcmember", body.id, m)) return std::unexpected(ledger::ErrNotFound());
    if (m.name != body.name) {
      const auto names = memberAccounts(m.n, body.name);
      const auto ids = accountIds(m);
      for (size_t i = 0; i < ids.size(); ++i) {
        const ledger::Account* a = c.book.Account(*ids[i]);
        if (!a) continue;
        ledger::Account u = *a;
        u.zh = names[i].zh;
        u.en = names[i].en;
        out.ops.push_back(modules::Op{"account.updated", Json(u)});
      }
    }
  } else {
    // 4. The smallest number whose codes are all free, inactive accounts
    // included, so a deleted member's accounts are never reused.
    std::set<int> taken;
    for (const Member& o : Members(c.book)) taken.insert(o.n);
    int n = 1;
    for (; n <= kMaxMembers; ++n) {
      if (taken.contains(n)) continue;
      const auto codes = memberAccounts(n, "");
      if (std::none_of(codes.begin(), codes.end(), [&](const ledger::Account& a) { return c.book.AccountByCode(a.code); }))
        break;
    }
    if (n > kMaxMembers) return std::unexpected(modules::V("err.too_many"));
    m.id = TRY(NewID());
    m.n = n;
    auto accounts = memberAccounts(n, body.name);
    std::array<std::string*, 3> ids = {&m.capital, &m.draw, &m.gp};
    for (size_t i = 0; i < accounts.size(); ++i) {
      accounts[i].id = TRY(NewID());
      accounts[i].active = true;
      *ids[i] = accounts[i].id;
      out.ops.push_back(modules::Op{"account.added", Json(accounts[i])});
    }
  }
  // 5. The record last. A new share takes effect on its date, so the
  // years before keep theirs; a date in a closed year is refused.
  const bool fresh = body.id.empty();
  if (fresh || m.pct != body.pct || !body.from.empty()) {
    const std::string from = body.from.empty() ? defaultFrom(c.book) : body.from;
    if (const int y = closedFrom(c.book, from); y > 0 && (!fresh || !body.from.empty()))
      return std::unexpected(modules::V("err.year_closed", y));
    if (fresh && !from.empty()) m.shares.push_back(Share{from, body.pct});
    if (!fresh) setShare(m, from, body.pct);
  }
  m.name = body.name;
  m.tin_last4 = body.tin_last4;
  m.pct = m.shares.empty() ? body.pct : m.shares.back().pct;
  m.note = body.note;
  out.ops.push_back(TRY(modules::Put("llcmember", m.id, m)));
  out.result = Json(m);
  return out;
}

base::Result<modules::ActionResult> MemberDelete(const modules::Ctx& c, std::string_view raw) {
  IdBody body;
  TRY(modules::Decode(raw, body));
  Member m;
  if (!c.book.Rec("llcmember", body.id, m)) return std::unexpected(ledger::ErrNotFound());
  const auto used = UsedAccounts(c.book);
  for (const std::string* id : accountIds(m))
    if (used.contains(*id)) return std::unexpected(modules::V("err.member_used", m.name));
  // The accounts stay, inactive, so their codes keep the number taken.
  modules::ActionResult out;
  for (const std::string* id : accountIds(m)) {
    const ledger::Account* a = c.book.Account(*id);
    if (!a) continue;
    ledger::Account u = *a;
    u.active = false;
    out.ops.push_back(modules::Op{"account.updated", Json(u)});
  }
  out.ops.push_back(modules::Del("llcmember", m.id));
  out.result = Json{{"ok", true}};
  return out;
}

base::Result<Json> PayersCalc(const modules::Ctx& c, const modules::Query&) {
  Json out = Json::array();
  for (const Payer& p : Payers(c.book)) out.push_back(p);
  return out;
}

base::Result<modules::ActionResult> PayerAccount(const modules::Ctx& c, std::string_view raw) {
  // 1.
  PayerBody body;
  TRY(modules::Decode(raw, body));
  if (!modules::OneOf(body.kind, "loan", "capital")) return std::unexpected(Bad());
  // 2.
  const std::vector<Payer> payers = Payers(c.book);
  auto p = std::find_if(payers.begin(), payers.end(), [&](const Payer& x) { return x.id == body.payer; });
  if (p == payers.end()) return std::unexpected(modules::V("err.not_found"));

  modules::ActionResult out;
  auto reply = [&](const std::string& account) {
    out.result = Json{{"account", account}, {"person", p->id}};
    return out;
  };
  // 3. The capital account is never created here.
  if (body.kind == "capital") {
    if (p->capital.empty()) return std::unexpected(modules::V("err.no_equity"));
    return reply(p->capital);
  }
  // 4. The loan account, created the first time it is asked for.
  if (!p->loan.empty()) return reply(p->loan);
  ledger::Account a;
  if (p->id == "owner") {
    a.code = "2600";
    a.zh = "欠业主款";
    a.en = "Due to owner";
  } else {
    Member m;
    if (!c.book.Rec("llcmember", p->id, m)) return std::unexpected(modules::V("err.not_found"));
    a.code = MemberCode("26", m.n);
    a.zh = "欠成员款 - " + m.name;
    a.en = "Due to member - " + m.name;
  }
  if (c.book.AccountByCode(a.code)) return std::unexpected(modules::V("err.code_exists", a.code));
  a.id = TRY(NewID());
  a.type = "liability";
  a.active = true;
  a.note = kLoanNote;
  out.ops.push_back(modules::Op{"account.added", Json(a)});
  return reply(a.id);
}

}  // namespace detail
}  // namespace qv::biz
