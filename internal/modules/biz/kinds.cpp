// The record kinds of the business module: the settings record "main",
// business-use percentages, and custom industries (which only their two
// actions may write, so the record and the chart stay in step).
#include "internal/base/crypto.h"
#include "internal/base/num.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/internal.h"

namespace qv::biz {

using base::Json;

void OwnerYear::bind(base::json::Fields& f) { f("se_health", se_health)("retire_contrib", retire_contrib); }

// A year's figures read with the strictness of the whole record.
base::Status read_value(const Json& j, OwnerYear& out) { return ledger::ReadNested(j, out); }

void to_json(Json& j, const OwnerYear& y) {
  j = Json{{"se_health", y.se_health}, {"retire_contrib", y.retire_contrib}};
}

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
      "sui_status", sui_status)("fl_rt_status", fl_rt_status)("owner", owner)("address", address)("legal_name", legal_name)("tin", tin)("method", method)("years", years);
}

OwnerYear Settings::Year(int year) const {
  if (auto it = years.find(std::to_string(year)); it != years.end()) return it->second;
  return OwnerYear{se_health, retire_contrib};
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
  if (!s.sui_status.empty()) j["sui_status"] = s.sui_status;
  if (!s.fl_rt_status.empty()) j["fl_rt_status"] = s.fl_rt_status;
  j["owner"] = s.owner;
  if (!s.address.empty()) j["address"] = s.address;
  if (!s.legal_name.empty()) j["legal_name"] = s.legal_name;
  if (!s.tin.empty()) j["tin"] = s.tin;
  if (!s.method.empty()) j["method"] = s.method;
  if (!s.years.empty()) {
    Json years = Json::object();
    for (const auto& [key, y] : s.years) years[key] = y;
    j["years"] = std::move(years);
  }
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

namespace {

// A write of the settings: the record, and what the page sends beside it.
// The page never sees the TIN: it sends none to keep it, "clear_tin" to
// drop it, and back what the redaction gave it in its place.
struct SettingsBody {
  Settings s;
  bool clear_tin = false, has_tin = false;
  std::string tin_last4;
  void bind(base::json::Fields& f) {
    s.bind(f);
    f("clear_tin", clear_tin)("has_tin", has_tin)("tin_last4", tin_last4);
  }
};

}  // namespace

base::Result<std::string> ReadTIN(std::string_view text) {
  std::string digits;
  for (char ch : text) {
    if (ch == ' ' || ch == '-' || ch == '\t') continue;
    if (ch < '0' || ch > '9') return std::unexpected(modules::V("err.tin"));
    digits += ch;
  }
  if (!digits.empty() && digits.size() != 9) return std::unexpected(modules::V("err.tin"));
  return digits;
}

namespace {

// The settings document without its TIN, which only "has_tin" and
// "tin_last4" tell of.
void HideTIN(Json& j) {
  if (!j.is_object()) return;
  auto it = j.find("tin");
  if (it == j.end()) return;
  const std::string tin = it->is_string() ? it->get<std::string>() : "";
  j.erase(it);
  if (tin.empty()) return;
  j["has_tin"] = true;
  j["tin_last4"] = tin.size() >= 4 ? tin.substr(tin.size() - 4) : tin;
}

}  // namespace

std::string RedactSettings(std::string_view raw) {
  auto j = base::json::parse(raw);
  if (!j || !j->is_object()) return std::string(raw);
  HideTIN(*j);
  auto out = base::json::encode(*j);
  return out ? *out : std::string("{}");
}

Json SettingsOut(const Settings& s) {
  Json j = s;
  HideTIN(j);
  return j;
}

base::Result<Json> ValidateSettings(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  if (id != "main") return std::unexpected(Bad());
  SettingsBody body;
  TRY(modules::Decode(raw, body));
  Settings& s = body.s;
  s.tin = TRY(ReadTIN(s.tin));
  if (s.tin.empty() && !body.clear_tin) s.tin = GetSettings(c.book).tin;
  // The chosen industries change only with their accounts (industries_set).
  s.industries = GetSettings(c.book).industries;
  bool in_range = s.home_office_sqft >= 0 && s.home_office_sqft <= 10000 && s.sui_rate >= 0 && s.sui_rate <= 20 &&
                  s.fl_rt_rate >= 0 && s.fl_rt_rate <= 20 && s.se_health >= 0 && s.retire_contrib >= 0;
  if (!in_range) return std::unexpected(modules::V("err.bad_amount", ""));
  if (!modules::OneOf(s.retire_plan, "", "none", "sep", "solo401k")) return std::unexpected(Bad());
  if (!modules::OneOf(s.method, "", "cash", "accrual")) return std::unexpected(Bad());
  // Ascending key order, so a refusal names the first bad year.
  for (const auto& [key, y] : s.years) {
    auto year = base::atoi(key);
    if (!year || *year < 1901 || *year > 2199 || std::to_string(*year) != key)
      return std::unexpected(modules::V("err.bad_year"));
    if (y.se_health < 0 || y.retire_contrib < 0) return std::unexpected(modules::V("err.bad_amount", key));
  }
  for (const std::string* status : {&s.sui_status, &s.fl_rt_status})
    if (!modules::OneOf(*status, "", "liable", "reimbursing", "not_liable")) return std::unexpected(Bad());
  // A nonprofit keeps only what its payroll reads: the unemployment rates
  // and its footing with each state; the owner's facts are a business's.
  if (c.book.info().type == "nonprofit") {
    Settings kept;
    kept.sui_rate = s.sui_rate;
    kept.fl_rt_rate = s.fl_rt_rate;
    kept.sui_status = s.sui_status;
    kept.fl_rt_status = s.fl_rt_status;
    return Json(kept);
  }
  // A business owes the tax at its rate.
  s.sui_status.clear();
  s.fl_rt_status.clear();
  TRY(modules::Date(s.owner_dob, true));
  s.owner = modules::Text(s.owner, 60);
  s.address = modules::Address(s.address, 300);
  s.legal_name = modules::Text(s.legal_name, 80);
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
