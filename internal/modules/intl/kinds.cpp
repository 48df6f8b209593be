// The profile records of the three countries: what the ledger cannot tell,
// one record "main" per book. Every refusal is "err.bad_request" without
// arguments, so the form needs no per-field wording.
#include <algorithm>

#include "internal/base/num.h"
#include "internal/ledger/record.h"
#include "internal/modules/intl/intl.h"

namespace qv::intl {
namespace {

base::Error Bad() { return modules::V("err.bad_request"); }

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

bool Share(int pct) { return modules::OneOf(pct, 0, 50, 100); }

// The id check and strict decoding every profile shares.
template <class T>
base::Result<T> DecodeMain(std::string_view id, std::string_view raw) {
  if (id != "main") return std::unexpected(Bad());
  T p;
  TRY(modules::Decode(raw, p));
  return p;
}

}  // namespace

void CAYear::bind(base::json::Fields& f) {
  f("cpp", cpp)("cpp2", cpp2)("ei", ei)("spouse_amount", spouse_amount)("spouse_income", spouse_income)(
      "provincial_withheld", provincial_withheld)("ei_self", ei_self)("cc_exception", cc_exception)("cc_weeks", cc_weeks)(
      "children_under7", children_under7)("children_7to16", children_7to16)("children_disabled", children_disabled)(
      "capital_losses_in", capital_losses_in);
}

// A year's figures read with the strictness of the whole record.
base::Status read_value(const base::Json& j, CAYear& out) { return ledger::ReadNested(j, out); }

void to_json(base::Json& j, const CAYear& y) {
  auto opt = [](const std::optional<modules::Money>& m) { return m ? base::Json(*m) : base::Json(nullptr); };
  j = base::Json{{"cpp", y.cpp},
                 {"cpp2", opt(y.cpp2)},
                 {"ei", y.ei},
                 {"spouse_amount", y.spouse_amount},
                 {"spouse_income", opt(y.spouse_income)},
                 {"provincial_withheld", opt(y.provincial_withheld)},
                 {"ei_self", y.ei_self},
                 {"cc_exception", y.cc_exception},
                 {"cc_weeks", y.cc_weeks},
                 {"children_under7", y.children_under7},
                 {"children_7to16", y.children_7to16},
                 {"children_disabled", y.children_disabled},
                 {"capital_losses_in", y.capital_losses_in}};
}

void CAProfile::bind(base::json::Fields& f) {
  f("province", province)("cpp", cpp)("ei", ei)("spouse_amount", spouse_amount)("cpp2", cpp2)("spouse_income", spouse_income)(
      "years", years);
}

CAYear CAProfile::Year(int year) const {
  if (auto it = years.find(std::to_string(year)); it != years.end()) return it->second;
  CAYear y;
  y.cpp = cpp;
  y.cpp2 = cpp2;
  y.ei = ei;
  y.spouse_amount = spouse_amount;
  y.spouse_income = spouse_income;
  return y;
}

bool CAProfile::Undated(int year) const {
  if (years.contains(std::to_string(year))) return false;
  return cpp.cents != 0 || ei.cents != 0 || spouse_amount || cpp2 || spouse_income;
}

void to_json(base::Json& j, const CAProfile& p) {
  j = base::Json{{"province", p.province}, {"cpp", p.cpp}, {"ei", p.ei}, {"spouse_amount", p.spouse_amount},
                 {"cpp2", nullptr}, {"spouse_income", nullptr}};
  if (p.cpp2) j["cpp2"] = *p.cpp2;
  if (p.spouse_income) j["spouse_income"] = *p.spouse_income;
  if (!p.years.empty()) {
    base::Json years = base::Json::object();
    for (const auto& [key, y] : p.years) years[key] = y;
    j["years"] = std::move(years);
  }
}

base::Result<CAProfile> ValidateCA(std::string_view id, std::string_view raw) {
  auto p = TRY(DecodeMain<CAProfile>(id, raw));
  bool known = p.province.empty() || std::ranges::find(kProvinces, p.province) != kProvinces.end();
  auto negative = [](const std::optional<modules::Money>& m) { return m && *m < 0; };
  if (!known || p.cpp < 0 || p.ei < 0 || negative(p.cpp2) || negative(p.spouse_income)) return std::unexpected(Bad());
  for (const auto& [key, y] : p.years) {
    auto year = base::atoi(key);
    bool ok = year && *year >= 1901 && *year <= 2199 && std::to_string(*year) == key && y.cpp >= 0 && y.ei >= 0 &&
              y.capital_losses_in >= 0 && !negative(y.cpp2) && !negative(y.spouse_income) &&
              !negative(y.provincial_withheld) &&
              modules::OneOf(y.cc_exception, "", "student", "infirm", "separated", "prison") &&
              InRange(y.cc_weeks, 0, 53) && InRange(y.children_under7, 0, 20) && InRange(y.children_7to16, 0, 20) &&
              InRange(y.children_disabled, 0, 20);
    if (!ok) return std::unexpected(Bad());
  }
  return p;
}

void CNProfile::bind(base::json::Fields& f) {
  f("children", children)("child_pct", child_pct)("infants", infants)("infant_pct", infant_pct)(
      "only_child", only_child)("elder_share", elder_share)("loan", loan)("loan_pct", loan_pct)("rent_tier", rent_tier)(
      "cont_edu", cont_edu)("cert", cert)("months", months)("bonus", bonus);
}

void to_json(base::Json& j, const CNProfile& p) {
  j = base::Json{{"children", p.children},
                 {"child_pct", p.child_pct},
                 {"infants", p.infants},
                 {"infant_pct", p.infant_pct},
                 {"only_child", p.only_child},
                 {"elder_share", p.elder_share},
                 {"loan", p.loan},
                 {"loan_pct", p.loan_pct},
                 {"rent_tier", p.rent_tier},
                 {"cont_edu", p.cont_edu},
                 {"cert", p.cert},
                 {"months", p.months},
                 {"bonus", p.bonus}};
}

base::Result<CNProfile> ValidateCN(std::string_view id, std::string_view raw) {
  auto p = TRY(DecodeMain<CNProfile>(id, raw));
  bool ok = InRange(p.children, 0, 10) && InRange(p.infants, 0, 10) && Share(p.child_pct) && Share(p.infant_pct) &&
            Share(p.loan_pct) && p.elder_share >= 0 && p.elder_share <= 1500 && InRange(p.rent_tier, 0, 3) &&
            InRange(p.months, 0, 12) && modules::OneOf(p.bonus, "", "separate", "merge");
  if (!ok) return std::unexpected(Bad());
  return p;
}

void CNBizProfile::bind(base::json::Fields& f) {
  f("period", period)("general", general)("urban", urban)("no_wage", no_wage)("special", special)("prepaid", prepaid)(
      "employees", employees)("assets", assets)("restricted", restricted);
}

void to_json(base::Json& j, const CNBizProfile& p) {
  j = base::Json{{"period", p.period},       {"general", p.general}, {"urban", p.urban},
                 {"no_wage", p.no_wage},     {"special", p.special}, {"prepaid", p.prepaid},
                 {"employees", p.employees}, {"assets", nullptr},    {"restricted", p.restricted}};
  if (p.assets) j["assets"] = *p.assets;
}

base::Result<CNBizProfile> ValidateCNBiz(std::string_view id, std::string_view raw) {
  auto p = TRY(DecodeMain<CNBizProfile>(id, raw));
  bool ok = modules::OneOf(p.period, "", "quarter", "month") && modules::OneOf(p.urban, 0, 1, 5, 7) && p.special >= 0 &&
            p.prepaid >= 0 && InRange(p.employees, 0, 100000) && (!p.assets || *p.assets >= 0);
  if (!ok) return std::unexpected(Bad());
  return p;
}

void TWProfile::bind(base::json::Fields& f) {
  f("married", married)("dependents", dependents)("age70", age70)("earners", earners)("salaries", salaries)(
      "practice_of", practice_of)("disabled", disabled)("students", students)("preschool", preschool)("ltc", ltc)(
      "rent_home", rent_home)("insured", insured)("div_separate", div_separate);
}

void to_json(base::Json& j, const TWProfile& p) {
  j = base::Json{{"married", p.married},
                 {"dependents", p.dependents},
                 {"age70", p.age70},
                 {"earners", p.earners},
                 {"salaries", p.salaries},
                 {"practice_of", p.practice_of},
                 {"disabled", p.disabled},
                 {"students", p.students},
                 {"preschool", p.preschool},
                 {"ltc", p.ltc},
                 {"rent_home", p.rent_home},
                 {"insured", p.insured},
                 {"div_separate", p.div_separate}};
}

base::Result<TWProfile> ValidateTW(std::string_view id, std::string_view raw) {
  auto p = TRY(DecodeMain<TWProfile>(id, raw));
  for (int n : {p.dependents, p.age70, p.earners, p.disabled, p.students, p.preschool, p.ltc, p.insured})
    if (!InRange(n, 0, 20)) return std::unexpected(Bad());
  if (p.salaries.size() > 20 || std::ranges::any_of(p.salaries, [](modules::Money m) { return m < 0; }) ||
      !modules::OneOf(p.practice_of, "", "self", "spouse"))
    return std::unexpected(Bad());
  return p;
}

}  // namespace qv::intl
