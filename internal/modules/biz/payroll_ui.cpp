// A nonprofit's footing with state unemployment insurance. A 501(c)(3)'s
// service is outside FUTA, and Florida (443.1215(1)(c), 443.1216(4)) and
// New York (Labor Law 560) cover it only once it has had four or more
// individuals in employment for some part of a day in each of 20 different
// weeks of the current or the preceding year; it then owes for the whole
// year, unless it chose to reimburse the benefits paid instead (Fla. Stat.
// 443.1312, Labor Law 563). Any other nonprofit is liable as a business is.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/base/time.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/payroll.h"
#include "internal/modules/np/np.h"
#include "internal/taxdata/taxdata.h"

namespace qv::biz {

using base::Json;

namespace {

constexpr int kPersons = 4;   // individuals in employment in a week
constexpr int kWeeks = 20;    // weeks of a year

// Weeks begin on Sunday; 1970-01-01 was a Thursday.
std::int64_t weekOf(std::int64_t day) {
  const std::int64_t d = day + 4;
  return d >= 0 ? d / 7 : (d - 6) / 7;
}
std::int64_t firstDayOfWeek(std::int64_t week) { return week * 7 - 4; }

std::string dateOf(std::int64_t day) {
  int y = 0, m = 0, d = 0;
  base::civil_from_days(day, y, m, d);
  return base::format_date(y, m, d);
}

std::optional<std::int64_t> dayOf(std::string_view date) {
  const auto ymd = base::parse_date(date);
  if (!ymd) return std::nullopt;
  return base::date_days(*ymd);
}

}  // namespace

bool Exempt501c3(const ledger::Book& book) {
  return book.info().type == "nonprofit" && np::GetSettings(book).Deductible();
}

void to_json(Json& j, const UIFooting& f) {
  j = Json{{"state", f.state},   {"status", f.status},   {"basis", f.basis},
           {"rate", f.rate},     {"weeks", f.weeks},     {"reached", f.reached},
           {"prior_year", f.prior_year}};
}

std::vector<std::string> WeeksWithFour(const ledger::Book& book, std::string_view state, int year,
                                       const std::vector<Employed>& employed) {
  const std::int64_t first = base::days_from_civil(year, 1, 1), last = base::days_from_civil(year, 12, 31);
  // The employees of the state, read once each.
  std::map<std::string, bool, std::less<>> of_state;
  std::map<std::int64_t, std::set<std::string_view>> by_week;
  for (const Employed& e : employed) {
    auto it = of_state.find(e.employee);
    if (it == of_state.end()) {
      Employee rec;
      it = of_state.emplace(e.employee, book.Rec("employee", e.employee, rec) && rec.state == state).first;
    }
    if (!it->second) continue;
    auto a = dayOf(e.start), b = dayOf(e.end);
    if (!a || !b) continue;
    if (*a > *b) std::swap(a, b);
    // Only the period's days in the year; a week at either end of the year
    // counts for the part of it that lies inside.
    const std::int64_t from = std::max(*a, first), to = std::min(*b, last);
    if (from > to) continue;
    for (std::int64_t w = weekOf(from); w <= weekOf(to); ++w) by_week[w].insert(it->first);
  }
  std::vector<std::string> out;
  for (const auto& [week, people] : by_week)
    if (static_cast<int>(people.size()) >= kPersons) out.push_back(dateOf(std::max(firstDayOfWeek(week), first)));
  return out;
}

std::vector<UIFooting> UIFootings(const ledger::Book& book, int year, const std::vector<Employed>& employed) {
  const Settings s = GetSettings(book);
  const taxdata::NYPay ny = taxdata::NY(year).value;
  const taxdata::FLPay fl = taxdata::FL(year).value;
  const bool nonprofit = book.info().type == "nonprofit";
  const bool exempt = nonprofit && Exempt501c3(book);
  std::vector<UIFooting> out;
  for (const std::string state : {"NY", "FL"}) {
    UIFooting f;
    f.state = state;
    const bool ny_state = state == "NY";
    const double assigned = ny_state ? s.sui_rate : s.fl_rt_rate;
    f.rate = assigned > 0 ? assigned / 100 : ny_state ? ny.SUIRate : fl.RTRate;
    const std::string chosen = nonprofit ? (ny_state ? s.sui_status : s.fl_rt_status) : "";
    if (exempt) {
      const auto now = WeeksWithFour(book, state, year, employed);
      f.weeks = static_cast<int>(now.size());
      if (f.weeks >= kWeeks) f.reached = now[kWeeks - 1];
      f.prior_year = static_cast<int>(WeeksWithFour(book, state, year - 1, employed).size()) >= kWeeks;
    }
    if (!chosen.empty()) {
      f.status = chosen;
      f.basis = "chosen";
    } else if (exempt) {
      f.status = f.prior_year || !f.reached.empty() ? "liable" : "not_liable";
      f.basis = "test";
    } else {
      f.status = "liable";
      f.basis = "employer";
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace qv::biz
