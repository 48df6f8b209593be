// The module's actions: the to-do settings, confirming that a group is not
// a duplicate, and muting or unmuting a payee and amount.
#include "internal/ledger/errors.h"
#include "internal/modules/todo/todo.h"
#include "internal/store/store.h"

namespace qv::todo {

using base::Json;
using modules::V;

namespace {

struct ImportSetting {
  std::string account;
  int months = 0;
  void bind(base::json::Fields& f) { f("account", account)("months", months); }
};
base::Status read_value(const Json& j, ImportSetting& out) { return ledger::ReadNested(j, out); }

struct ConfigBody {
  std::optional<int> dup_days;
  std::optional<std::string> tax_seen;
  std::optional<std::string> ben_seen;
  std::optional<ImportSetting> import;
  void bind(base::json::Fields& f) {
    f("dup_days", dup_days)("tax_seen", tax_seen)("ben_seen", ben_seen)("import", import);
  }
};

struct DupOKBody {
  std::vector<std::string> ids;
  void bind(base::json::Fields& f) { f("ids", ids); }
};

struct DupMuteBody {
  std::string payee;
  modules::Money amount;
  std::string remove;
  void bind(base::json::Fields& f) { f("payee", payee)("amount", amount)("remove", remove); }
};

}  // namespace

base::Result<modules::ActionResult> actConfig(const modules::Ctx& ctx, std::string_view raw) {
  // 1.
  ConfigBody body;
  TRY(modules::Decode(raw, body));
  Config c = config(ctx.book);
  // 2.
  if (body.dup_days) {
    if (*body.dup_days < 1 || *body.dup_days > 14) return std::unexpected(V("err.bad_request"));
    c.dup_days = *body.dup_days;
  }
  // 3.
  if (body.tax_seen) c.tax_seen = modules::Text(*body.tax_seen, 40);
  if (body.ben_seen) c.ben_seen = modules::Text(*body.ben_seen, 40);
  // 4. An interval cannot go back to 0 ("not set") here.
  if (body.import) {
    const ImportSetting& s = *body.import;
    const ledger::Account* a = s.account.empty() ? nullptr : ctx.book.Account(s.account);
    if (!a || !(s.months == -1 || (s.months >= 1 && s.months <= 12))) return std::unexpected(V("err.bad_request"));
    c.import[a->id] = s.months;
  }
  // 5.
  modules::ActionResult out;
  out.ops.push_back(TRY(modules::Put("todocfg", "main", c)));
  out.result = Json(c);
  return out;
}

base::Result<modules::ActionResult> actDupOK(const modules::Ctx& ctx, std::string_view raw) {
  // 1.
  DupOKBody body;
  TRY(modules::Decode(raw, body));
  if (body.ids.size() < 2 || body.ids.size() > 20) return std::unexpected(V("err.bad_request"));
  // 2.
  KeySet done;
  for (const auto& p : ledger::RecAll<DupOK>(ctx.book, "dupok")) done.insert(pairKey(p.a, p.b));
  // 3. Every id must be an entry before anything is written.
  for (const auto& id : body.ids)
    if (!ctx.book.FindEntry(id)) return std::unexpected(ledger::ErrNotFound());
  modules::ActionResult out;
  for (size_t i = 0; i < body.ids.size(); ++i) {
    for (size_t j = i + 1; j < body.ids.size(); ++j) {
      const std::string& a = body.ids[i];
      const std::string& b = body.ids[j];
      if (a == b || !done.insert(pairKey(a, b)).second) continue;
      DupOK rec{TRY(store::NewID()), a, b};
      out.ops.push_back(TRY(modules::Put("dupok", rec.id, rec)));
    }
  }
  // 4.
  out.result = Json{{"saved", out.ops.size()}};
  return out;
}

base::Result<modules::ActionResult> actDupMute(const modules::Ctx& ctx, std::string_view raw) {
  // 1.
  DupMuteBody body;
  TRY(modules::Decode(raw, body));
  modules::ActionResult out;
  // 2.
  if (!body.remove.empty()) {
    if (!ctx.book.RecRaw("dupmute", body.remove)) return std::unexpected(ledger::ErrNotFound());
    out.ops.push_back(modules::Del("dupmute", body.remove));
    return out;
  }
  // 3. A second mute of the same key is harmless: it is simply another record.
  std::string p = norm(body.payee);
  if (p.empty() || body.amount <= 0) return std::unexpected(V("err.dup_mute_payee"));
  DupMute rec{TRY(store::NewID()), std::move(p), body.amount, modules::Text(body.payee, 100)};
  out.ops.push_back(TRY(modules::Put("dupmute", rec.id, rec)));
  return out;
}

}  // namespace qv::todo
