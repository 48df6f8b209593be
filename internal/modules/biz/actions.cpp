// The industry actions: choosing built-in templates, and saving or deleting
// a custom industry. Each checks everything before it builds its first
// operation, so a refusal changes nothing; account operations carry whole
// Accounts, and the record write comes last, so a failure while the server
// applies the account operations leaves the record as it was.
#include <set>
#include <string>
#include <unordered_set>

#include "internal/ledger/errors.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/internal.h"

namespace qv::biz::detail {

using base::Json;

namespace {

base::Error Bad() { return modules::V("err.bad_request"); }

modules::Op Added(const ledger::Account& a) { return modules::Op{"account.added", Json(a)}; }

// An "account.updated" of a copy of the account with another active flag.
modules::Op WithActive(const ledger::Account& a, bool active) {
  ledger::Account copy = a;
  copy.active = active;
  return modules::Op{"account.updated", Json(copy)};
}

struct SetBody {
  std::vector<std::string> list;
  void bind(base::json::Fields& f) { f("list", list); }
};

struct DeleteBody {
  std::string id;
  void bind(base::json::Fields& f) { f("id", id); }
};

constexpr int kFirstCustomCode = 9000;
constexpr int kLastCustomCode = 9899;
constexpr size_t kMaxCustomRows = 40;

}  // namespace

base::Result<modules::ActionResult> IndustriesSet(const modules::Ctx& c, std::string_view raw) {
  SetBody body;
  TRY(modules::Decode(raw, body));
  std::set<std::string> chosen;  // byte order, as stored
  for (const auto& key : body.list) {
    if (!FindIndustry(key)) return std::unexpected(Bad());
    chosen.insert(key);
  }
  // A code that a chosen template lists stays in use, whichever template
  // added (and tagged) the account.
  std::set<std::string_view> chosen_codes;
  for (const auto& ind : Industries())
    if (chosen.contains(ind.key))
      for (const auto& t : ind.accounts) chosen_codes.insert(t.Code);

  // With no line posting to it an account's balance is zero as well.
  const auto used = UsedAccounts(c.book);
  // Codes added by this action: the first chosen template in table order
  // that lists a code adds it; later templates find it tagged with that one.
  std::set<std::string_view> added;
  modules::ActionResult out;
  for (const auto& ind : Industries()) {
    const bool on = chosen.contains(ind.key);
    for (const auto& t : ind.accounts) {
      if (added.contains(t.Code)) continue;
      const ledger::Account* a = c.book.AccountByCode(t.Code);
      if (!a) {
        if (!on) continue;
        ledger::Account n;
        n.id = TRY(NewID());
        n.code = std::string(t.Code);
        n.type = std::string(t.Type);
        n.zh = std::string(t.ZH);
        n.en = std::string(t.EN);
        n.tax_line = std::string(t.Tax);
        n.active = true;
        n.note = std::string(t.Note);
        n.industry = ind.key;
        out.ops.push_back(Added(n));
        added.insert(t.Code);
        continue;
      }
      // Accounts of the chart, of the user or of another template are
      // never touched.
      if (a->industry != ind.key) continue;
      if (on && !a->active) {
        out.ops.push_back(WithActive(*a, true));
      } else if (!on && a->active && !chosen_codes.contains(t.Code) && !used.contains(a->id)) {
        out.ops.push_back(WithActive(*a, false));
      }
    }
  }
  const size_t changes = out.ops.size();

  Settings s = GetSettings(c.book);
  s.industries.reset();
  if (!chosen.empty()) s.industries = std::vector<std::string>(chosen.begin(), chosen.end());
  out.ops.push_back(TRY(modules::Put("bizsettings", "main", s)));
  out.result = Json{{"changes", changes}, {"ok", true}};
  return out;
}

base::Result<modules::ActionResult> CustomIndustrySave(const modules::Ctx& c, std::string_view raw) {
  CustomIndustry ci;
  TRY(modules::Decode(raw, ci));
  ci.name = modules::Text(ci.name, 60);
  ci.note = modules::Text(ci.note, 300);
  if (ci.name.empty()) return std::unexpected(modules::V("err.name_required"));
  if (ci.accounts.empty() || ci.accounts.size() > kMaxCustomRows) return std::unexpected(Bad());

  std::vector<CustomAcct> previous;
  if (ci.id.empty()) {
    ci.id = TRY(NewID());
  } else {
    CustomIndustry old;
    if (!c.book.Rec("customind", ci.id, old)) return std::unexpected(ledger::ErrNotFound());
    previous = std::move(old.accounts);
  }
  const std::string tag = "custom:" + ci.id;

  modules::ActionResult out;
  std::unordered_set<std::string> listed;
  int next = kFirstCustomCode;
  for (auto& row : ci.accounts) {
    row.name = modules::Text(row.name, 60);
    if (row.name.empty()) return std::unexpected(Bad());
    bool income = row.type == "income";
    if (!(income || row.type == "expense") || !IsCLine(row.tax) || IsIncomeLine(row.tax) != income)
      return std::unexpected(Bad());
    if (row.account.empty()) {
      int code = next;
      while (code <= kLastCustomCode && c.book.AccountByCode(std::to_string(code))) ++code;
      if (code > kLastCustomCode) return std::unexpected(modules::V("err.too_many"));
      ledger::Account n;
      n.id = TRY(NewID());
      n.code = std::to_string(code);
      n.type = row.type;
      n.zh = row.name;
      n.en = row.name;
      n.tax_line = row.tax;
      n.active = true;
      n.industry = tag;
      out.ops.push_back(Added(n));
      row.account = n.id;
      next = code + 1;
    } else {
      const ledger::Account* a = c.book.Account(row.account);
      // The type never changes, so the row must already have it: a line
      // checked against another type would move, say, an expense onto
      // gross receipts. Listing one account twice would leave the record
      // naming it twice with names the chart no longer has.
      if (!a || a->industry != tag || a->type != row.type || listed.contains(a->id)) return std::unexpected(Bad());
      ledger::Account u = *a;
      u.zh = row.name;
      u.en = row.name;
      u.tax_line = row.tax;
      u.active = true;
      out.ops.push_back(modules::Op{"account.updated", Json(u)});
    }
    listed.insert(row.account);
  }

  // Accounts that left the list are hidden unless entries post to them.
  const auto used = UsedAccounts(c.book);
  for (const auto& p : previous) {
    const ledger::Account* a = c.book.Account(p.account);
    if (!a || listed.contains(a->id) || !a->active || used.contains(a->id)) continue;
    out.ops.push_back(WithActive(*a, false));
    listed.insert(a->id);  // once, should the old list name it twice
  }
  out.ops.push_back(TRY(modules::Put("customind", ci.id, ci)));
  out.result = Json(ci);
  return out;
}

base::Result<modules::ActionResult> CustomIndustryDelete(const modules::Ctx& c, std::string_view raw) {
  DeleteBody body;
  TRY(modules::Decode(raw, body));
  CustomIndustry ci;
  if (!c.book.Rec("customind", body.id, ci)) return std::unexpected(ledger::ErrNotFound());
  const auto used = UsedAccounts(c.book);
  std::unordered_set<std::string> seen;
  int kept = 0;
  modules::ActionResult out;
  for (const auto& row : ci.accounts) {
    const ledger::Account* a = c.book.Account(row.account);
    if (!a || !a->active || !seen.insert(a->id).second) continue;
    if (used.contains(a->id)) {
      ++kept;
    } else {
      out.ops.push_back(WithActive(*a, false));
    }
  }
  out.ops.push_back(modules::Del("customind", body.id));
  out.result = Json{{"kept", kept}};
  return out;
}

}  // namespace qv::biz::detail
