// The record kinds of the business module: the settings record "main",
// business-use percentages, and custom industries (which only their two
// actions may write, so the record and the chart stay in step).
#include "internal/base/crypto.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/internal.h"

namespace qv::biz {

using base::Json;

void Settings::bind(base::json::Fields& f) {
  // An optional list reads through its list (null leaves it absent).
  f.add("industries", [this](const Json& j) -> base::Status {
    std::vector<std::string> list;
    TRY(base::json::read_value(j, list));
    industries = std::move(list);
    return {};
  });
  f("home_office_sqft", home_office_sqft)("se_health", se_health)("owner_dob", owner_dob)(
      "retire_plan", retire_plan)("retire_contrib", retire_contrib)("sui_rate", sui_rate)("fl_rt_rate", fl_rt_rate)(
      "owner", owner)("address", address);
}

void to_json(Json& j, const Settings& s) {
  j = Json::object();
  j["industries"] = s.industries && !s.industries->empty() ? Json(*s.industries) : Json(nullptr);
  j["home_office_sqft"] = s.home_office_sqft;
  j["se_health"] = s.se_health;
  j["owner_dob"] = s.owner_dob;
  j["retire_plan"] = s.retire_plan;
  j["retire_contrib"] = s.retire_contrib;
  j["sui_rate"] = s.sui_rate;
  j["fl_rt_rate"] = s.fl_rt_rate;
  j["owner"] = s.owner;
  if (!s.address.empty()) j["address"] = s.address;
}

void BizUse::bind(base::json::Fields& f) { f("id", id)("account", account)("pct", pct)("note", note); }

void to_json(Json& j, const BizUse& u) {
  j = Json{{"id", u.id}, {"account", u.account}, {"pct", u.pct}, {"note", u.note}};
}

void CustomAcct::bind(base::json::Fields& f) { f("account", account)("type", type)("name", name)("tax", tax); }

// Rows nested in a custom industry read with the strictness of the whole.
base::Status read_value(const Json& j, CustomAcct& out) { return ledger::ReadNested(j, out); }

void to_json(Json& j, const CustomAcct& a) {
  j = Json{{"account", a.account}, {"type", a.type}, {"name", a.name}, {"tax", a.tax}};
}

void CustomIndustry::bind(base::json::Fields& f) { f("id", id)("name", name)("note", note)("accounts", accounts); }

void to_json(Json& j, const CustomIndustry& c) {
  j = Json{{"id", c.id}, {"name", c.name}, {"note", c.note}, {"accounts", c.accounts}};
}

Settings GetSettings(const ledger::Book& book) {
  Settings s;
  if (!book.Rec("bizsettings", "main", s)) return Settings{};
  return s;
}

std::map<std::string, double> UsePct(const ledger::Book& book) {
  std::map<std::string, double> out;
  for (const auto& u : ledger::RecAll<BizUse>(book, "bizuse")) out[u.account] = u.pct / 100;
  return out;
}

namespace detail {

namespace {

base::Error Bad() { return modules::V("err.bad_request"); }

}  // namespace

base::Result<std::string> NewID() {
  auto b = base::random_bytes(16);
  if (!b) return std::unexpected(b.error().wrap("new id"));
  return base::hex_encode(*b);
}

std::unordered_set<std::string> UsedAccounts(const ledger::Book& book) {
  std::unordered_set<std::string> used;
  for (const ledger::Entry* e : book.entry_list())
    for (const auto& l : e->lines) used.insert(l.account);
  return used;
}

base::Result<Json> ValidateSettings(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  if (id != "main") return std::unexpected(Bad());
  Settings s;
  TRY(modules::Decode(raw, s));
  // The chosen industries change only with their accounts (industries_set).
  s.industries = GetSettings(c.book).industries;
  bool in_range = s.home_office_sqft >= 0 && s.home_office_sqft <= 10000 && s.sui_rate >= 0 && s.sui_rate <= 20 &&
                  s.fl_rt_rate >= 0 && s.fl_rt_rate <= 20 && s.se_health >= 0 && s.retire_contrib >= 0;
  if (!in_range) return std::unexpected(modules::V("err.bad_amount", ""));
  if (!modules::OneOf(s.retire_plan, "", "none", "sep", "solo401k")) return std::unexpected(Bad());
  TRY(modules::Date(s.owner_dob, true));
  s.owner = modules::Text(s.owner, 60);
  s.address = modules::Address(s.address, 300);
  return Json(s);
}

base::Result<Json> ValidateBizUse(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  BizUse u;
  TRY(modules::Decode(raw, u));
  u.id = std::string(id);
  const ledger::Account* a = c.book.Account(u.account);
  if (!a || a->type != "expense" || !(u.pct >= 0 && u.pct <= 100)) return std::unexpected(Bad());
  for (const auto& other : c.book.RecIDs("bizuse")) {
    BizUse o;
    if (other != id && c.book.Rec("bizuse", other, o) && o.account == u.account)
      return std::unexpected(modules::V("err.duplicate"));
  }
  u.note = modules::Text(u.note, 200);
  return Json(u);
}

base::Result<Json> RefuseCustomWrite(const modules::Ctx&, std::string_view, std::string_view) {
  return std::unexpected(Bad());
}

base::Status RefuseCustomDelete(const modules::Ctx&, std::string_view) { return std::unexpected(Bad()); }

}  // namespace detail
}  // namespace qv::biz
