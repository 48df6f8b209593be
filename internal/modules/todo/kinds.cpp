// The module's record kinds: the to-do settings, confirmed pairs and muted
// alerts, with the validator that keeps them out of the record routes.
#include "internal/modules/todo/todo.h"

namespace qv::todo {

using base::Json;

base::Result<Json> readOnly(const modules::Ctx&, std::string_view, std::string_view) {
  return std::unexpected(modules::V("err.bad_request"));
}

void Config::bind(base::json::Fields& f) {
  f("dup_days", dup_days)("tax_seen", tax_seen)("import", import)("ben_seen", ben_seen);
}

void to_json(Json& j, const Config& c) {
  j = Json{{"dup_days", c.dup_days}, {"tax_seen", c.tax_seen}};
  if (!c.import.empty()) {
    Json m = Json::object();
    for (const auto& [id, months] : c.import) m[id] = months;
    j["import"] = std::move(m);
  }
  if (!c.ben_seen.empty()) j["ben_seen"] = c.ben_seen;
}

Config config(const ledger::Book& book) {
  Config c;
  if (!book.Rec("todocfg", "main", c)) c = Config{};
  if (c.dup_days < 1) c.dup_days = kDefaultWindow;
  return c;
}

int importMonths(const Config& c, std::string_view account) {
  auto it = c.import.find(std::string(account));
  if (it == c.import.end() || it->second == 0) return kDefaultMonths;
  return it->second;
}

void DupOK::bind(base::json::Fields& f) { f("id", id)("a", a)("b", b); }

void to_json(Json& j, const DupOK& v) { j = Json{{"id", v.id}, {"a", v.a}, {"b", v.b}}; }

void DupMute::bind(base::json::Fields& f) { f("id", id)("payee", payee)("amount", amount)("label", label); }

void to_json(Json& j, const DupMute& v) {
  j = Json{{"id", v.id}, {"payee", v.payee}, {"amount", v.amount}, {"label", v.label}};
}

}  // namespace qv::todo
