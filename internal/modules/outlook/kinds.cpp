// The income plan record: its JSON form, its validator, the default plan,
// the full-year figures of a job and the household summary of a year.
#include <algorithm>
#include <cmath>

#include "internal/modules/outlook/outlook.h"

namespace qv::outlook {

using base::Json;

namespace {

void text_if(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
void money_if(Json& j, const char* key, const std::optional<modules::Money>& v) {
  if (v) j[key] = *v;
}

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void Job::bind(base::json::Fields& f) {
  f("id", id)("who", who)("label", label)("mode", mode)("gross", gross)("fed", fed)("state", state)("as_of", as_of)(
      "blob", blob)("filename", filename)("mime", mime);
}

void to_json(Json& j, const Job& v) {
  j = Json{{"id", v.id},       {"who", v.who}, {"label", v.label}, {"mode", v.mode},
           {"gross", v.gross}, {"fed", v.fed}, {"state", v.state}};
  text_if(j, "as_of", v.as_of);
  text_if(j, "blob", v.blob);
  text_if(j, "filename", v.filename);
  text_if(j, "mime", v.mime);
}

base::Status read_value(const Json& j, Job& out) { return ledger::ReadNested(j, out); }

void LastYear::bind(base::json::Fields& f) {
  f("agi", agi)("total_tax", total_tax)("payments", payments)("refund", refund)("owed", owed)("state_tax", state_tax)(
      "state_refund", state_refund)("blob", blob)("filename", filename)("mime", mime);
}

void to_json(Json& j, const LastYear& v) {
  j = Json::object();
  money_if(j, "agi", v.agi);
  money_if(j, "total_tax", v.total_tax);
  money_if(j, "payments", v.payments);
  money_if(j, "refund", v.refund);
  money_if(j, "owed", v.owed);
  money_if(j, "state_tax", v.state_tax);
  money_if(j, "state_refund", v.state_refund);
  text_if(j, "blob", v.blob);
  text_if(j, "filename", v.filename);
  text_if(j, "mime", v.mime);
}

base::Status read_value(const Json& j, LastYear& out) { return ledger::ReadNested(j, out); }

void Plan::bind(base::json::Fields& f) {
  f("year", year)("jobs", jobs)("other", other)("self_emp", self_emp)("est_fed", est_fed)("est_state", est_state)(
      "annualize", annualize)("last", last)("saved", saved);
}

void to_json(Json& j, const Plan& v) {
  j = Json{{"year", v.year},
           {"jobs", Json::array()},
           {"other", v.other},
           {"self_emp", v.self_emp},
           {"est_fed", v.est_fed},
           {"est_state", v.est_state},
           {"annualize", v.annualize},
           {"last", v.last},
           {"saved", v.saved}};
  for (const auto& job : v.jobs) j["jobs"].push_back(job);
}

void to_json(Json& j, const KidInfo& k) {
  j = Json{{"id", k.id}, {"name", k.name}, {"age", k.age}, {"dob", k.dob}};
}

base::Result<Json> validatePlan(const modules::Ctx&, std::string_view id, std::string_view raw) {
  Plan p;
  TRY(modules::Decode(raw, p));
  // Only the canonical four digits: GetPlan looks the year up by that text,
  // so "02025" would be stored where nothing reads it.
  if (id.size() != 4 || !digits(id)) return std::unexpected(modules::V("err.bad_year"));
  int year = std::stoi(std::string(id));
  if (year < 2020 || year > 2100) return std::unexpected(modules::V("err.bad_year"));
  p.year = year;
  if (p.jobs.size() > 12) return std::unexpected(modules::V("err.bad_request"));
  for (size_t i = 0; i < p.jobs.size(); ++i) {
    Job& job = p.jobs[i];
    if (!modules::OneOf(job.mode, "monthly", "yearly", "paystub", "w2") || job.gross < 0 || job.fed < 0 ||
        job.state < 0) {
      return std::unexpected(modules::V("err.bad_request"));
    }
    if (job.who.empty()) job.who = "self";
    job.label = modules::Text(job.label, 60);
    job.filename = modules::Text(job.filename, 120);
    if (job.mode == "paystub") {
      if (job.as_of.empty() || !base::valid_date(job.as_of) || job.as_of.substr(0, 4) != id) {
        return std::unexpected(modules::V("err.bad_date"));
      }
    }
    if (job.id.empty()) job.id = std::to_string(i + 1);
  }
  if (p.other < 0 || p.est_fed < 0 || p.est_state < 0) {
    return std::unexpected(modules::V("err.bad_amount", std::string()));
  }
  p.last.filename = modules::Text(p.last.filename, 120);
  p.saved = true;
  return Json(p);
}

Plan GetPlan(const ledger::Book& book, int year) {
  Plan p;
  if (!book.Rec("incomeplan", std::to_string(year), p)) {
    p = Plan{};
    p.year = year;
  }
  return p;
}

double yearFrac(std::string_view date) {
  auto d = base::parse_date(date);
  if (!d) return 1;
  double days = base::is_leap(d->y) ? 366 : 365;
  double day = static_cast<double>(base::date_days(*d) - base::days_from_civil(d->y, 1, 1) + 1);
  return std::max(day / days, 1 / days);
}

Annual annual(const Job& job) {
  double scale = 1, u = 0.12;
  if (job.mode == "w2") {
    u = 0.02;
  } else if (job.mode == "monthly") {
    scale = 12;
    u = 0.15;
  } else if (job.mode == "paystub") {
    double f = yearFrac(job.as_of);
    scale = 1 / f;
    u = 0.04 + 0.1 * (1 - f);
  }
  return Annual{modules::Dollars(job.gross) * scale, modules::Dollars(job.fed) * scale,
                modules::Dollars(job.state) * scale, u};
}

std::optional<tax::W2Wages> JobWages(const ledger::Book& book, int year) {
  std::optional<tax::W2Wages> out;
  bool of[2] = {false, false};
  for (const Job& job : GetPlan(book, year).jobs) {
    if (job.who != "self" && job.who != "spouse") continue;
    if (!out) out.emplace();
    const double gross = annual(job).gross;
    of[job.who == "spouse" ? 1 : 0] = true;
    (job.who == "spouse" ? out->spouse : out->self) += gross;
    (job.who == "spouse" ? out->spouse_employers : out->self_employers).push_back(gross);
    out->by_employer.push_back(gross);
  }
  if (!out || (of[0] && of[1])) return out;
  // The jobs replace the W-2s of the person they are typed for only.
  const tax::W2Wages w2 = tax::MemberWages(book, year);
  if (!of[0]) {
    out->self = w2.self;
    out->self_employers = w2.self_employers;
  }
  if (!of[1]) {
    out->spouse = w2.spouse;
    out->spouse_employers = w2.spouse_employers;
  }
  out->by_employer = out->self_employers;
  out->by_employer.insert(out->by_employer.end(), out->spouse_employers.begin(), out->spouse_employers.end());
  return out;
}

HouseInfo householdInfo(const ledger::Book& book, int year) {
  HouseInfo h;
  h.household = tax::Household(book, year);
  if (!h.household) return h;
  const tax::Derived& d = *h.household;
  h.size = 1 + (d.spouse ? 1 : 0) + static_cast<int>(d.dependents.size());
  if (d.me) h.state = d.me->state;
  for (const auto& m : d.dependents) {
    if (m.rel != "child") continue;
    h.kids.push_back(KidInfo{m.id, m.name, m.Age(year), m.dob});
  }
  return h;
}

std::vector<std::string> eitcChildNames(const std::vector<KidInfo>& kids, const std::optional<tax::Derived>& household) {
  std::vector<std::string> out;
  for (const auto& k : kids) {
    const tax::Member* m = nullptr;
    if (household) {
      for (const auto& d : household->dependents)
        if (d.id == k.id) m = &d;
    }
    const bool student = m && m->flags.student, disabled = m && m->flags.disabled;
    if (k.age < 19 || (student && k.age < 24) || disabled) out.push_back(k.name);
  }
  return out;
}

EitcEstimate eitcEstimate(const taxdata::EITC& table, const std::vector<KidInfo>& kids,
                          const std::optional<tax::Derived>& household, int year, std::string_view filing_status,
                          double earned, double agi, double investment, bool lived_apart) {
  EitcEstimate out;
  out.names = eitcChildNames(kids, household);
  out.children = static_cast<int>(out.names.size());
  const bool joint = filing_status == "mfj";
  const int column = std::min(out.children, 3);
  // Pub 596 rules 3, 6 and 7, and the age test of a filer without a child.
  if (filing_status == "mfs" && !(lived_apart && out.children > 0 && year >= 2021)) {
    out.reason = {"夫妻分开申报（没有分居）不能申请 EITC", "No EITC on a separate return of spouses living together"};
    out.why = "mfs";
  } else if (table.InvestMax > 0 && investment > table.InvestMax) {
    out.reason = {"投资收入 " + usd(investment) + " 超过 " + std::to_string(table.Year) + " 年的上限 " +
                      usd(table.InvestMax) + "，不能申请 EITC",
                  "Investment income of " + usd(investment) + " is above the " + std::to_string(table.Year) +
                      " limit of " + usd(table.InvestMax) + ": no EITC"};
    out.why = "investment";
  } else if (out.children == 0 && !eitcAgeTest(household, year, joint)) {
    out.reason = {"没有符合条件的孩子，而且没有人在 25 到 64 岁之间，不能申请 EITC",
                  "No qualifying child, and nobody on the return is 25 to 64: no EITC"};
    out.why = "age";
  } else if (!(earned > 0)) {
    out.reason = {"没有工作收入，不能申请 EITC", "No earned income: no EITC"};
    out.why = "earned";
  } else {
    out.credit = std::round(taxdata::EITCCredit(table, out.children, joint, earned, agi));
    if (out.credit == 0) {
      const auto& ends = joint ? table.EndMFJ : table.EndSingle;
      const std::string end = static_cast<size_t>(column) < ends.size() ? usd(ends[static_cast<size_t>(column)]) : "";
      out.reason = {"工作收入或 AGI 达到 " + end + "，EITC 已经减到 0", "Earned income or AGI reaches " + end +
                                                                            ", where the EITC is phased out"};
      out.why = "income";
    }
  }
  return out;
}

bool eitcAgeTest(const std::optional<tax::Derived>& household, int year, bool joint) {
  if (!household || !household->me) return true;
  auto fits = [year](const tax::Member& m) {
    const int age = m.Age(year);
    return age < 0 || (age >= 25 && age <= 64);
  };
  return fits(*household->me) || (joint && household->spouse && fits(*household->spouse));
}

}  // namespace qv::outlook
