// Charity driving: the charities driven for and the reimbursements they
// paid, the claim for gas and tolls of one charity over a period, and the
// deductible driving of a year (charity rate per mile plus parking and
// tolls, less what the charity paid back). Nothing is posted to the
// ledger; both figures come from the trip log on every call.
#include <algorithm>
#include <string>

#include "internal/base/num.h"
#include "internal/modules/assets/assets.h"

namespace qv::assets {
namespace {

using base::Json;

const std::vector<std::string> kAllTypes = {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"};

base::Error Bad() { return modules::V("err.bad_request"); }

double Dollars(std::int64_t cents) { return static_cast<double>(cents) / 100; }

// The charity rate of the trip's date on its miles, plus tolls and
// parking, in dollars and unrounded.
double StdDeduction(const Trip& t) {
  return rateFor("charity", t.date) * t.TotalMiles() / 100 + Dollars(t.tolls.cents + t.parking.cents);
}

bool Within(std::string_view date, std::string_view from, std::string_view to) {
  return (from.empty() || date >= from) && (to.empty() || date <= to);
}

const modules::Bi kNote{
    "报销申请 = 油费 + 路桥费。可抵税的慈善开车费用 = 14¢/英里 + 停车费 + 路桥费 − 机构报销（Schedule A "
    "现金捐款，需要逐项扣除）；报销不超过实际开销就不算收入。",
    "Reimbursement claim = gas + tolls. Deductible charity driving = 14¢/mile + parking + tolls − reimbursements "
    "(Schedule A cash gifts, itemizers only); reimbursements up to actual costs are not income."};

}  // namespace

void CharityOrg::bind(base::json::Fields& f) {
  f("id", id)("name", name)("ein", ein)("contact", contact)("note", note);
}

void to_json(Json& j, const CharityOrg& c) {
  j = Json{{"id", c.id}, {"name", c.name}, {"ein", c.ein}, {"contact", c.contact}, {"note", c.note}};
}

void Reimb::bind(base::json::Fields& f) {
  f("id", id)("org", org)("date", date)("amount", amount)("from", from)("to", to)("note", note);
}

void to_json(Json& j, const Reimb& r) {
  j = Json{{"id", r.id},     {"org", r.org}, {"date", r.date}, {"amount", r.amount},
           {"from", r.from}, {"to", r.to},   {"note", r.note}};
}

base::Result<CharityOrg> validateCharityOrg(std::string_view id, std::string_view raw) {
  CharityOrg c;
  TRY(modules::Decode(raw, c));
  c.name = modules::Text(c.name, 100);
  c.ein = modules::Text(c.ein, 12);
  c.contact = modules::Text(c.contact, 200);
  c.note = modules::Text(c.note, 300);
  c.id = std::string(id);
  if (c.name.empty()) return std::unexpected(modules::V("err.name_required"));
  return c;
}

base::Result<Reimb> validateReimb(const ledger::Book& book, std::string_view id, std::string_view raw) {
  // 1. Strict decoding; 2. the note and the id.
  Reimb r;
  TRY(modules::Decode(raw, r));
  r.note = modules::Text(r.note, 300);
  r.id = std::string(id);
  // 3. A charity on record and money received.
  if (r.org.empty() || !book.RecRaw("charityorg", r.org) || r.amount <= 0) return std::unexpected(Bad());
  // 4. The covered period when given, then the date received.
  TRY(modules::Date(r.from, true));
  TRY(modules::Date(r.to, true));
  TRY(modules::Date(r.date, false));
  return r;
}

Json CharityDrive(const ledger::Book& book, std::string_view org, std::string_view from, std::string_view to) {
  // 1. The charity, or an empty record.
  CharityOrg charity;
  if (!org.empty() && !book.Rec("charityorg", org, charity)) charity = CharityOrg{};
  // 2. Its charity trips in the period, and 3. their claims.
  struct Claimed {
    Trip trip;
    double std_deduction;  // unrounded
  };
  std::vector<Claimed> trips;
  double miles = 0, deduction = 0;
  std::int64_t gas = 0, tolls = 0, parking = 0;
  for (auto& t : ledger::RecAll<Trip>(book, "trip")) {
    if (t.purpose != "charity" || (!org.empty() && t.org != org) || !Within(t.date, from, to)) continue;
    const double d = StdDeduction(t);
    miles += t.TotalMiles();
    gas = base::add_cents(gas, t.gas.cents).value_or(INT64_MAX);
    tolls = base::add_cents(tolls, t.tolls.cents).value_or(INT64_MAX);
    parking = base::add_cents(parking, t.parking.cents).value_or(INT64_MAX);
    deduction += d;
    trips.push_back({std::move(t), d});
  }
  // 4. By date; trips of one day keep their order.
  std::stable_sort(trips.begin(), trips.end(),
                   [](const Claimed& a, const Claimed& b) { return a.trip.date < b.trip.date; });
  Json rows = Json::array();
  for (const auto& c : trips) {
    Json row = c.trip;
    row["total_miles"] = c.trip.TotalMiles();
    row["claim"] = Dollars(c.trip.gas.cents + c.trip.tolls.cents);
    row["std_deduction"] = base::round_cents(c.std_deduction);
    rows.push_back(std::move(row));
  }
  // 5. Reimbursements received in the period; their own covered period
  // does not matter.
  Json reimbursements = Json::array();
  std::int64_t reimbursed = 0;
  for (const auto& r : ledger::RecAll<Reimb>(book, "creimb")) {
    if ((!org.empty() && r.org != org) || !Within(r.date, from, to)) continue;
    reimbursed = base::add_cents(reimbursed, r.amount.cents).value_or(INT64_MAX);
    reimbursements.push_back(r);
  }
  // 6. The totals, never below 0 where money is owed or deducted.
  const double claim = Dollars(gas) + Dollars(tolls);
  return Json{{"claim_total", base::round_cents(claim)},
              {"deductible", base::round_cents(std::max(0.0, deduction - Dollars(reimbursed)))},
              {"from", from},
              {"gas", base::round_cents(Dollars(gas))},
              {"miles", base::round_half_away(miles * 10) / 10},
              {"note", kNote},
              {"org", charity},
              {"outstanding", base::round_cents(std::max(0.0, claim - Dollars(reimbursed)))},
              {"parking", base::round_cents(Dollars(parking))},
              {"reimbursed", base::round_cents(Dollars(reimbursed))},
              {"reimbursements", std::move(reimbursements)},
              {"std_deduction", base::round_cents(deduction)},
              {"to", to},
              {"tolls", base::round_cents(Dollars(tolls))},
              {"trips", std::move(rows)}};
}

double CharityDeductible(const ledger::Book& book, int year) {
  const std::string y = std::to_string(year);
  // 1. The trips without a charity, and each charity on record.
  struct Sums {
    double driving = 0;
    std::int64_t reimbursed = 0;
  };
  std::map<std::string, Sums, std::less<>> by_org{{"", {}}};
  for (const auto& id : book.RecIDs("charityorg")) by_org.try_emplace(id);
  // 2. Each one's driving of the year less what it paid back in the year;
  // one charity's surplus never lowers another's deduction.
  for (const auto& t : ledger::RecAll<Trip>(book, "trip")) {
    if (t.purpose != "charity" || !t.date.starts_with(y)) continue;
    if (auto it = by_org.find(t.org); it != by_org.end()) it->second.driving += StdDeduction(t);
  }
  for (const auto& r : ledger::RecAll<Reimb>(book, "creimb")) {
    if (!r.date.starts_with(y)) continue;
    if (auto it = by_org.find(r.org); it != by_org.end())
      it->second.reimbursed = base::add_cents(it->second.reimbursed, r.amount.cents).value_or(INT64_MAX);
  }
  double total = 0;
  for (const auto& [id, s] : by_org) {
    const double left = s.driving - Dollars(s.reimbursed);
    if (left > 0) total += left;
  }
  // 3. In cents.
  return base::round_cents(total);
}

void RegisterCharity(modules::Registry& r) {
  modules::Kind org;
  org.name = "charityorg";
  org.book_types = kAllTypes;
  org.validate = [](const modules::Ctx&, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(validateCharityOrg(id, raw)));
  };
  r.RegisterKind(std::move(org));

  modules::Kind reimb;
  reimb.name = "creimb";
  reimb.book_types = kAllTypes;
  reimb.validate = [](const modules::Ctx& c, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(validateReimb(c.book, id, raw)));
  };
  r.RegisterKind(std::move(reimb));

  r.RegisterCalc({"charity_drive", kAllTypes, [](const modules::Ctx& c, const modules::Query& q) -> base::Result<Json> {
                    auto first = [&q](const char* name) -> std::string {
                      auto it = q.find(name);
                      return it == q.end() || it->second.empty() ? "" : it->second.front();
                    };
                    const std::string org = first("org"), from = first("from"), to = first("to");
                    TRY(modules::Date(from, true));
                    TRY(modules::Date(to, true));
                    return CharityDrive(c.book, org, from, to);
                  }});
}

}  // namespace qv::assets
