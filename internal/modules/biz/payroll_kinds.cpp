// The payroll record kinds: employees and pay runs. A run is written only
// as a draft holding its inputs; its figures exist in the preview until
// posting stores them, and a posted run stays as posted while its entry
// exists.
#include <cmath>

#include "internal/modules/biz/payroll.h"

namespace qv::biz {

using base::Json;

int PayPeriods(std::string_view freq) {
  if (freq == "weekly") return 52;
  if (freq == "biweekly") return 26;
  if (freq == "semimonthly") return 24;
  if (freq == "monthly") return 12;
  return 0;
}

void Employee::bind(base::json::Fields& f) {
  f("id", id)("name", name)("state", state)("nyc", nyc)("yonkers", yonkers)("filing", filing)("w4_step2", w4_step2)(
      "w4_dependents", w4_dependents)("w4_other_income", w4_other_income)("w4_deductions", w4_deductions)(
      "w4_extra", w4_extra)("ny_allowances", ny_allowances)("pay_freq", pay_freq)("pay_type", pay_type)("rate", rate)(
      "active", active)("hired", hired);
}

void to_json(Json& j, const Employee& e) {
  j = Json::object();
  j["id"] = e.id;
  j["name"] = e.name;
  j["state"] = e.state;
  j["nyc"] = e.nyc;
  j["yonkers"] = e.yonkers;
  j["filing"] = e.filing;
  j["w4_step2"] = e.w4_step2;
  j["w4_dependents"] = e.w4_dependents;
  j["w4_other_income"] = e.w4_other_income;
  j["w4_deductions"] = e.w4_deductions;
  j["w4_extra"] = e.w4_extra;
  j["ny_allowances"] = e.ny_allowances;
  j["pay_freq"] = e.pay_freq;
  j["pay_type"] = e.pay_type;
  j["rate"] = e.rate;
  j["active"] = e.active;
  j["hired"] = e.hired;
}

void PayLine::bind(base::json::Fields& f) {
  f("employee", employee)("hours", hours)("gross", gross)("fed_wh", fed_wh)("ss", ss)("medicare", medicare)(
      "state_wh", state_wh)("local_wh", local_wh)("sdi", sdi)("pfl", pfl)("net", net)("er_ss", er_ss)(
      "er_medicare", er_medicare)("futa", futa)("suta", suta)("gross_dollars", gross_dollars)(
      "week_hours", week_hours)("ot_hours", ot_hours)("regular_hours", regular_hours)(
      "overtime_hours", overtime_hours)("regular_pay", regular_pay)("overtime_pay", overtime_pay)(
      "ot_premium", ot_premium);
}

// Lines nested in a run read with the strictness of the whole.
base::Status read_value(const Json& j, PayLine& out) { return ledger::ReadNested(j, out); }

void to_json(Json& j, const PayLine& l) {
  j = Json::object();
  j["employee"] = l.employee;
  j["hours"] = l.hours;
  j["gross"] = l.gross;
  j["fed_wh"] = l.fed_wh;
  j["ss"] = l.ss;
  j["medicare"] = l.medicare;
  j["state_wh"] = l.state_wh;
  j["local_wh"] = l.local_wh;
  j["sdi"] = l.sdi;
  j["pfl"] = l.pfl;
  j["net"] = l.net;
  j["er_ss"] = l.er_ss;
  j["er_medicare"] = l.er_medicare;
  j["futa"] = l.futa;
  j["suta"] = l.suta;
  j["gross_dollars"] = l.gross_dollars;
  // Written only when they say something, so a run of straight pay is
  // stored as before.
  if (!l.week_hours.empty()) j["week_hours"] = l.week_hours;
  if (l.ot_hours != 0) j["ot_hours"] = l.ot_hours;
  if (l.regular_hours != 0) j["regular_hours"] = l.regular_hours;
  if (l.overtime_hours != 0) j["overtime_hours"] = l.overtime_hours;
  if (l.regular_pay != 0) j["regular_pay"] = l.regular_pay;
  if (l.overtime_pay != 0) j["overtime_pay"] = l.overtime_pay;
  if (l.ot_premium != 0) j["ot_premium"] = l.ot_premium;
}

void PayRun::bind(base::json::Fields& f) {
  f("id", id)("date", date)("period_start", period_start)("period_end", period_end)("lines", lines)(
      "status", status)("entry", entry)("account", account)("supplemental", supplemental);
}

void to_json(Json& j, const PayRun& r) {
  j = Json::object();
  j["id"] = r.id;
  j["date"] = r.date;
  j["period_start"] = r.period_start;
  j["period_end"] = r.period_end;
  j["lines"] = r.lines;
  j["status"] = r.status;
  j["entry"] = r.entry;
  j["account"] = r.account;
  if (!r.supplemental.empty()) j["supplemental"] = r.supplemental;
}

double OvertimeAbove(int periods_per_year) {
  return periods_per_year > 0 ? 40.0 * 52 / periods_per_year : 0;
}

namespace detail {

namespace {

base::Error Bad() { return modules::V("err.bad_request"); }

// A posted run is locked while the book still holds its entry; once the
// entry is deleted by hand the run may be rewritten or removed.
bool Locked(const ledger::Book& book, std::string_view id) {
  PayRun r;
  return book.Rec("payrun", id, r) && PostedWithEntry(book, r);
}

// A number of hours: finite, 0 or more, and no more than a week holds (or
// a line's period, for its total).
bool Hours(double h, double most) { return std::isfinite(h) && h >= 0 && h <= most; }

}  // namespace

base::Result<Json> ValidateEmployee(const modules::Ctx&, std::string_view id, std::string_view raw) {
  Employee e;
  TRY(modules::Decode(raw, e));
  e.name = modules::Text(e.name, 80);
  e.id = std::string(id);
  if (e.name.empty()) return std::unexpected(modules::V("err.name_required"));
  if (e.state != "FL" && e.state != "NY") return std::unexpected(modules::V("err.payroll_state"));
  const bool bad = !modules::OneOf(e.filing, "single", "married", "hoh") || PayPeriods(e.pay_freq) == 0 ||
                   !modules::OneOf(e.pay_type, "salary", "hourly") || e.rate < 0 || e.w4_dependents < 0 ||
                   e.w4_other_income < 0 || e.w4_deductions < 0 || e.w4_extra < 0 || e.ny_allowances < 0 ||
                   e.ny_allowances > 50;
  if (bad) return std::unexpected(Bad());
  if (e.state != "NY") e.nyc = e.yonkers = false;
  TRY(modules::Date(e.hired, true));
  return Json(e);
}

base::Result<Json> ValidatePayRun(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  PayRun r;
  TRY(modules::Decode(raw, r));
  if (Locked(c.book, id)) return std::unexpected(modules::V("err.payrun_posted"));
  // Only posting makes a run posted and fills its figures.
  r.id = std::string(id);
  r.status = "draft";
  r.entry.clear();
  TRY(modules::Date(r.date, false));
  TRY(modules::Date(r.period_start, false));
  TRY(modules::Date(r.period_end, false));
  if (r.lines.empty() || !modules::OneOf(r.supplemental, "", "flat", "aggregate")) return std::unexpected(Bad());
  for (auto& l : r.lines) {
    // A number too large for a double reads as infinity, which no record
    // can hold.
    if (!c.book.RecRaw("employee", l.employee) || !(l.hours >= 0) || !std::isfinite(l.hours) || l.gross < 0)
      return std::unexpected(Bad());
    // Each week's hours make the period's: what the line says of the
    // period besides is left.
    if (l.week_hours.size() > 6) return std::unexpected(Bad());
    for (double h : l.week_hours)
      if (!Hours(h, 168)) return std::unexpected(Bad());
    PayLine in;
    in.employee = l.employee;
    in.hours = l.hours;
    in.gross = l.gross;
    if (!l.week_hours.empty()) {
      in.hours = 0;
      for (double h : l.week_hours) in.hours += h;
      in.week_hours = std::move(l.week_hours);
    } else if (l.ot_hours != 0) {
      if (!Hours(l.ot_hours, l.hours)) return std::unexpected(Bad());
      in.ot_hours = l.ot_hours;
    }
    l = std::move(in);
  }
  return Json(r);
}

base::Status CanDeletePayRun(const modules::Ctx& c, std::string_view id) {
  if (Locked(c.book, id)) return std::unexpected(modules::V("err.payrun_posted"));
  return {};
}

}  // namespace detail
}  // namespace qv::biz
