// Vehicles, trips and standard mileage: the vehicle and trip records, the
// purposes and the rate each uses, the year's summary per vehicle, purpose
// and property valued at the IRS rate in force on each trip's date, and
// the year-end entry that posts the business and rental mileage.
//
// Rates come only from the tax tables, so a corrected or newly published
// rate changes every figure at the next call.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/modules/assets/assets.h"
#include "internal/taxdata/taxdata.h"

namespace qv::assets {
namespace {

using base::Json;

const std::vector<std::string> kAllTypes = {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"};

base::Error Bad() { return modules::V("err.bad_request"); }

// Miles are kept to a tenth.
double Tenth(double miles) { return base::round_half_away(miles * 10) / 10; }

// An odometer year: four ASCII digits from 1990 to 2100. "+2024" or
// "02024" would be stored and never looked up.
bool OdoYear(const std::string& k) {
  if (k.size() != 4) return false;
  for (char c : k)
    if (c < '0' || c > '9') return false;
  const int y = std::stoi(k);
  return y >= 1990 && y <= 2100;
}

double RateOf(const TripPurpose* p, const taxdata::MileageResult& m) {
  if (!p) return 0;
  if (p->rate == "business") return m.Business;
  if (p->rate == "medical") return m.Medical;
  if (p->rate == "charity") return m.Charity;
  return 0;
}

MileRate RateRow(const taxdata::MileageResult& m) { return {m.From, m.Business, m.Medical, m.Charity}; }

// The year of the tables' period that answered for a date; 0 without one.
int TableYear(const taxdata::MileageResult& m) {
  if (m.From.size() < 4) return 0;
  return static_cast<int>(base::atoi(m.From.substr(0, 4)).value_or(0));
}

// A date before the tables' first year gets the first year's period from
// the lookup: no rate of that year stands for it.
bool BeforeTables(const taxdata::MileageResult& m, std::string_view date) {
  return m.From.empty() || date.substr(0, 4) < std::string_view(m.From).substr(0, 4);
}

base::Error NoRates(int year) {
  return modules::V("err.mileage_no_rates", year, TableYear(taxdata::Mileage(fmt::format("{:04d}-01-01", year))));
}

// The rate period of each date looked up once per summary: every lookup
// decodes the tables' year anew.
class Rates {
 public:
  const taxdata::MileageResult& On(const std::string& date) {
    auto it = cache_.find(date);
    if (it == cache_.end()) it = cache_.emplace(date, taxdata::Mileage(date)).first;
    return it->second;
  }

 private:
  std::map<std::string, taxdata::MileageResult, std::less<>> cache_;
};

const modules::Bi kNote{
    "标准里程法：营业里程 × 费率（已含油费、保养、保险、折旧），出行记录里填的停车费、过路费另外加上。通勤（家 ↔ "
    "固定工作地点）不能扣。营业 → Schedule C 第9行 / Part IV；出租屋 → Schedule E 第6行；医疗里程并入 Schedule A "
    "医疗；慈善里程并入现金捐款（扣除已收报销）。",
    "Standard mileage: business miles × rate (covers fuel, maintenance, insurance, depreciation); the parking and "
    "tolls typed on the trips are added. Commuting is not deductible. Business → Schedule C line 9 / Part IV; rentals → Schedule E line 6; "
    "medical miles → Schedule A medical; charity miles → cash gifts (less reimbursements)."};

const modules::Bi kNoVehicle{"有里程没有选车辆", "Some trips have no vehicle"};

struct PostBody {
  int year = 0;
  std::string account;
  bool replace = false;
  void bind(base::json::Fields& f) { f("year", year)("account", account)("replace", replace); }
};

// "1,234.5": miles as the page shows them.
std::string MilesText(double miles) {
  const std::string cents = ledger::FormatAmount(static_cast<std::int64_t>(base::round_half_away(miles * 10)) * 10);
  return cents.substr(0, cents.size() - 1);
}

// Trips that look logged twice: the same day, vehicle, route and miles.
struct SameTrip {
  std::string date, vehicle, from, to;
  std::int64_t tenths = 0;
  auto operator<=>(const SameTrip&) const = default;
};

std::string Key(std::string_view text) { return base::text::lower(base::text::trim_space(text)); }

}  // namespace

base::Status read_value(const Json& j, Odometer& out) {
  // Any other shape reads as not read, for the validator to refuse.
  out.read = j.is_array() && j.size() == 2 && j[0].is_number() && j[1].is_number();
  if (out.read) {
    out.start = j[0].get<double>();
    out.end = j[1].get<double>();
  }
  return {};
}

void to_json(Json& j, const Odometer& o) { j = Json::array({o.start, o.end}); }

void Vehicle::bind(base::json::Fields& f) {
  f("id", id)("name", name)("placed", placed)("method", method)("active", active)("odo", odo);
}

void to_json(Json& j, const Vehicle& v) {
  Json odo = Json::object();
  for (const auto& [year, o] : v.odo) odo[year] = o;
  j = Json{{"id", v.id},         {"name", v.name},     {"placed", v.placed},
           {"method", v.method}, {"active", v.active}, {"odo", std::move(odo)}};
}

void Trip::bind(base::json::Fields& f) {
  f("id", id)("date", date)("vehicle", vehicle)("purpose", purpose)("property", property)("org", org)("from", from)(
      "to", to)("miles", miles)("round_trip", round_trip)("gas", gas)("tolls", tolls)("parking", parking)("note", note);
}

void to_json(Json& j, const Trip& t) {
  j = Json{
      {"id", t.id},   {"date", t.date},   {"vehicle", t.vehicle}, {"purpose", t.purpose}, {"property", t.property},
      {"org", t.org}, {"from", t.from},   {"to", t.to},           {"miles", t.miles},     {"round_trip", t.round_trip},
      {"gas", t.gas}, {"tolls", t.tolls}, {"parking", t.parking}, {"note", t.note}};
}

const std::vector<TripPurpose>& tripPurposes() {
  static const std::vector<TripPurpose> table = {
      {"business", {"营业", "Business"}, "business"},
      {"rental", {"出租屋", "Rental property"}, "business"},
      {"medical", {"医疗", "Medical"}, "medical"},
      {"charity", {"慈善", "Charitable"}, "charity"},
      {"commute", {"通勤（不可扣）", "Commuting (not deductible)"}, ""},
      {"personal", {"私人", "Personal"}, ""},
  };
  return table;
}

const TripPurpose* tripPurpose(std::string_view key) {
  for (const auto& p : tripPurposes())
    if (p.key == key) return &p;
  return nullptr;
}

double rateFor(std::string_view purpose, std::string_view date) {
  const TripPurpose* p = tripPurpose(purpose);
  if (!p || p->rate.empty()) return 0;
  const taxdata::MileageResult m = taxdata::Mileage(date);
  return BeforeTables(m, date) ? 0 : RateOf(p, m);
}

int mileageRatesYear(int year) {
  const std::string date = fmt::format("{:04d}-01-01", year);
  const taxdata::MileageResult m = taxdata::Mileage(date);
  return BeforeTables(m, date) ? 0 : TableYear(m);
}

std::optional<modules::Bi> mileageRatesNote(int year) {
  const int used = mileageRatesYear(year);
  if (used == year) return std::nullopt;
  const std::string y = std::to_string(year);
  if (used == 0) {
    const std::string first = std::to_string(TableYear(taxdata::Mileage(y + "-01-01")));
    return modules::Bi{"内置的 IRS 标准里程费率从 " + first + " 年开始：" + y + " 年的出行没有费率，不计扣除",
                       "The built-in IRS standard mileage rates start in " + first + ": " + y +
                           " trips have no rate and are not valued"};
  }
  const std::string u = std::to_string(used);
  return modules::Bi{y + " 年的 IRS 标准里程费率还没有内置，暂按 " + u + " 年的费率计算；报税前请用 " + y +
                         " 年公布的费率核对",
                     "The IRS standard mileage rates for " + y + " are not built in yet: " + u +
                         "'s rates are carried over; check them against " + y + "'s published rates before filing"};
}

base::Result<Vehicle> validateVehicle(std::string_view id, std::string_view raw) {
  // 1. Strict decoding.
  Vehicle v;
  TRY(modules::Decode(raw, v));
  // 2. The name and the id.
  v.name = modules::Text(v.name, 60);
  v.id = std::string(id);
  if (v.name.empty()) return std::unexpected(modules::V("err.name_required"));
  // 3. The method.
  if (v.method.empty()) v.method = "standard";
  if (!modules::OneOf(v.method, "standard", "actual")) return std::unexpected(Bad());
  // 4. Placed in service.
  TRY(modules::Date(v.placed, true));
  // 5. Readings: a real year, two numbers, none negative, the end not
  // before the start once it is entered.
  for (const auto& [year, o] : v.odo) {
    bool ok = OdoYear(year) && o.read && o.start >= 0 && o.end >= 0 && !(o.end > 0 && o.start > o.end);
    if (!ok) return std::unexpected(modules::V("err.odometer"));
  }
  return v;
}

base::Status CanDeleteVehicle(const ledger::Book& book, std::string_view id) {
  for (const auto& t : ledger::RecAll<Trip>(book, "trip"))
    if (t.vehicle == id) return std::unexpected(modules::V("err.in_use"));
  return {};
}

base::Result<Trip> validateTrip(const ledger::Book& book, std::string_view id, std::string_view raw) {
  // 1. Strict decoding.
  Trip t;
  TRY(modules::Decode(raw, t));
  // 2. Texts and the id.
  t.from = modules::Text(t.from, 120);
  t.to = modules::Text(t.to, 120);
  t.note = modules::Text(t.note, 300);
  t.id = std::string(id);
  // 3. The date.
  TRY(modules::Date(t.date, false));
  // 4. The purpose; a deductible trip needs a year the rate tables hold.
  const TripPurpose* purpose = tripPurpose(t.purpose);
  if (!purpose) return std::unexpected(modules::V("err.trip_purpose"));
  if (!purpose->rate.empty() && BeforeTables(taxdata::Mileage(t.date), t.date))
    return std::unexpected(NoRates(static_cast<int>(base::atoi(t.date.substr(0, 4)).value_or(0))));
  // 5. Miles and costs.
  if (!(t.miles > 0 && t.miles <= 5000) || t.gas < 0 || t.tolls < 0 || t.parking < 0)
    return std::unexpected(modules::V("err.trip_miles"));
  t.miles = Tenth(t.miles);
  // 6. The vehicle.
  if (!t.vehicle.empty() && !book.RecRaw("vehicle", t.vehicle)) return std::unexpected(modules::V("err.not_found"));
  // 7. Rental trips name their property; no other trip keeps one.
  if (t.purpose == "rental") {
    if (t.property.empty() || !book.RecRaw("property", t.property))
      return std::unexpected(modules::V("err.trip_property"));
  } else {
    t.property.clear();
  }
  // 8. Charity trips may name their charity; no other trip keeps one.
  if (t.purpose == "charity") {
    if (!t.org.empty() && !book.RecRaw("charityorg", t.org)) return std::unexpected(modules::V("err.not_found"));
  } else {
    t.org.clear();
  }
  return t;
}

void to_json(Json& j, const MileRate& r) {
  j = Json{{"from", r.from}, {"business", r.business}, {"medical", r.medical}, {"charity", r.charity}};
}

void to_json(Json& j, const MileRow& r) {
  j = Json{{"vehicle", r.vehicle},   {"vehicle_name", r.vehicle_name}, {"purpose", r.purpose},
           {"label", r.label},       {"property", r.property},         {"miles", r.miles},
           {"miles_h2", r.miles_h2}, {"deduction", r.deduction},       {"actual_method", r.actual_method},
           {"parking_tolls", r.parking_tolls}};
}

void to_json(Json& j, const VehRow& r) {
  auto opt = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  j = Json{{"id", r.id},
           {"name", r.name},
           {"method", r.method},
           {"total_miles", opt(r.total_miles)},
           {"business_miles", r.business_miles},
           {"commuting_miles", r.commuting_miles},
           {"other_personal_miles", opt(r.other_personal_miles)},
           {"business_pct", opt(r.business_pct)},
           {"placed", r.placed},
           {"odo_start", r.odo_start},
           {"odo_end", r.odo_end},
           {"trips", r.trips}};
}

void to_json(Json& j, const MileSum& s) {
  auto list = [](const auto& v) {
    Json a = Json::array();
    for (const auto& x : v) a.push_back(x);
    return a;
  };
  Json ded = Json::object();
  for (const auto& [k, v] : s.deductions) ded[k] = v;
  j = Json{{"year", s.year},
           {"rates", list(s.rates)},
           {"rows", list(s.rows)},
           {"vehicles", list(s.vehicles)},
           {"deductions", std::move(ded)},
           {"trip_count", s.trip_count},
           {"warnings", list(s.warnings)},
           {"posted_entry", s.posted_entry},
           {"note", s.note},
           {"rates_year", s.rates_year}};
  if (!s.posted_entry.empty()) {
    j["posted_total"] = s.posted_total;
    j["postable_total"] = s.postable_total;
    j["posted_stale"] = s.posted_stale;
  }
}

MileSum MileageSummary(const ledger::Book& book, int year) {
  MileSum out;
  out.year = year;
  const std::string y = std::to_string(year);
  Rates rates;
  // 1. Vehicles by id.
  const std::vector<Vehicle> vehicles = ledger::RecAll<Vehicle>(book, "vehicle");
  std::map<std::string, const Vehicle*, std::less<>> by_id;
  for (const auto& v : vehicles) by_id.emplace(v.id, &v);
  // 2. The year's trips added into one row per vehicle, purpose and
  // property, each at the rate of its own date.
  bool no_vehicle = false;
  std::map<std::tuple<std::string, std::string, std::string>, size_t> index;
  // Trips by what makes them the same: the route as first typed, and the
  // purposes of each.
  std::map<SameTrip, std::pair<std::string, std::vector<std::string>>> same;
  for (const auto& t : ledger::RecAll<Trip>(book, "trip")) {
    if (!t.date.starts_with(y)) continue;
    ++out.trip_count;
    if (t.vehicle.empty()) no_vehicle = true;
    const TripPurpose* purpose = tripPurpose(t.purpose);
    auto [it, added] = index.try_emplace({t.vehicle, t.purpose, t.property}, out.rows.size());
    if (added) {
      MileRow& r = out.rows.emplace_back();
      r.vehicle = t.vehicle;
      r.purpose = t.purpose;
      r.property = t.property;
      if (purpose) r.label = purpose->label;
      if (auto v = by_id.find(t.vehicle); v != by_id.end()) {
        r.vehicle_name = v->second->name;
        r.actual_method = v->second->method == "actual";
      }
    }
    MileRow& r = out.rows[it->second];
    const double miles = t.TotalMiles();
    r.miles += miles;
    if (t.date.size() > 5 && t.date.substr(5) >= "07-01") r.miles_h2 += miles;
    // Before the tables' first year a trip has no rate (rateFor).
    const taxdata::MileageResult& rate = rates.On(t.date);
    if (!BeforeTables(rate, t.date)) r.deduction += RateOf(purpose, rate) * miles / 100;
    // Parking and tolls go beside the standard rate (Rev. Proc. 2019-46
    // sec. 4.04, Pub 502 for medical trips; the charity claim counts them).
    if (purpose && !purpose->rate.empty()) {
      const double extra = static_cast<double>(t.parking.cents) / 100 + static_cast<double>(t.tolls.cents) / 100;
      r.parking_tolls += extra;
      r.deduction += extra;
    }
    auto& seen = same[{t.date, t.vehicle, Key(t.from), Key(t.to),
                       static_cast<std::int64_t>(base::round_half_away(miles * 10))}];
    if (seen.second.empty() && (!t.from.empty() || !t.to.empty())) seen.first = " " + t.from + " → " + t.to;
    seen.second.push_back(t.purpose);
  }
  // 3. By vehicle, then purpose; equal keys keep their order.
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const MileRow& a, const MileRow& b) {
    if (a.vehicle != b.vehicle) return a.vehicle < b.vehicle;
    return a.purpose < b.purpose;
  });
  // 4. The rates of the year (none before the tables' first year), and the
  // carry-over of a later year's, said first among the warnings.
  out.rates_year = mileageRatesYear(year);
  if (out.rates_year != 0) {
    const auto& jan = rates.On(y + "-01-01");
    const auto& dec = rates.On(y + "-12-31");
    out.rates.push_back(RateRow(jan));
    if (dec.From != jan.From) out.rates.push_back(RateRow(dec));
  }
  if (auto note = mileageRatesNote(year)) out.warnings.push_back(std::move(*note));
  // 5. Rounding, and the deductions of the standard method.
  out.deductions = {{"business", 0}, {"charity", 0}, {"medical", 0}, {"rental", 0}};
  for (auto& r : out.rows) {
    r.miles = Tenth(r.miles);
    r.miles_h2 = Tenth(r.miles_h2);
    r.deduction = base::round_cents(r.deduction);
    r.parking_tolls = base::round_cents(r.parking_tolls);
    auto d = out.deductions.find(r.purpose);
    if (d != out.deductions.end() && !r.actual_method) d->second = base::round_cents(d->second + r.deduction);
  }
  // 6. Each vehicle's year.
  for (const auto& v : vehicles) {
    VehRow& row = out.vehicles.emplace_back();
    row.id = v.id;
    row.name = v.name;
    row.method = v.method;
    row.placed = v.placed;
    for (const auto& r : out.rows) {
      if (r.vehicle != v.id) continue;
      ++row.trips;
      // Sums of tenths, kept to a tenth so they read as entered.
      if (r.purpose == "business" || r.purpose == "rental") row.business_miles = Tenth(row.business_miles + r.miles);
      if (r.purpose == "commute") row.commuting_miles = Tenth(row.commuting_miles + r.miles);
    }
    auto odo = v.odo.find(y);
    if (odo != v.odo.end() && odo->second.end > odo->second.start) {
      row.odo_start = odo->second.start;
      row.odo_end = odo->second.end;
      const double total = row.odo_end - row.odo_start;
      row.total_miles = total;
      row.other_personal_miles = total - row.business_miles - row.commuting_miles;
      row.business_pct = base::round_half_away(row.business_miles / total * 1000) / 10;
      // The log cannot hold more miles than the car drove.
      if (row.business_miles + row.commuting_miles > total) {
        const std::string logged = MilesText(row.business_miles), commute = MilesText(row.commuting_miles),
                          drove = MilesText(total);
        out.warnings.push_back(
            {"「" + v.name + "」：出行记录有营业里程 " + logged + "、通勤 " + commute + "，比里程表显示的 " + y + " 年全年 " +
                 drove + " 英里还多：请核对里程表读数和出行记录（有没有重复记的？）",
             "“" + v.name + "”: the trips log " + logged + " business and " + commute +
                 " commuting miles, more than the " + drove + " the odometer shows for " + y +
                 ": check the readings and the trips (any logged twice?)"});
      }
    } else if (row.business_miles > 0) {
      out.warnings.push_back(
          {"「" + v.name + "」请填 " + y + " 年初 / 年底里程表读数（报税要填全年总里程）",
           "“" + v.name + "”: enter " + y + " start / end odometer readings (the return asks for total miles)"});
    }
    if (v.method == "actual" && row.business_miles > 0)
      out.warnings.push_back(
          {"「" + v.name + "」用实际费用法：里程只用来算营业比例，扣除 = 油费、保险、维修、折旧 × 营业比例",
           "“" + v.name +
               "” uses actual expenses: mileage only sets the business %; deduct fuel, insurance, repairs and "
               "depreciation × business %"});
  }
  // 7. Trips without a vehicle.
  if (no_vehicle) out.warnings.push_back(kNoVehicle);
  // 7a. Trips that look logged twice (once as personal and once as
  // business, or the same twice), the first five named.
  std::string twice_zh, twice_en;
  int twice = 0;
  for (const auto& [trip, seen] : same) {
    const auto& [route, purposes] = seen;
    if (purposes.size() < 2) continue;
    if (++twice > 5) continue;
    std::string zh_kinds, en_kinds;
    for (const std::string& p : purposes) {
      const TripPurpose* tp = tripPurpose(p);
      zh_kinds += (zh_kinds.empty() ? "" : "、") + (tp ? tp->label.zh : p);
      en_kinds += (en_kinds.empty() ? "" : ", ") + (tp ? tp->label.en : p);
    }
    const std::string miles = MilesText(static_cast<double>(trip.tenths) / 10);
    twice_zh += (twice_zh.empty() ? "" : "；") + trip.date + route + " " + miles + " 英里（" + zh_kinds + "）";
    twice_en += (twice_en.empty() ? "" : "; ") + trip.date + route + " " + miles + " mi (" + en_kinds + ")";
  }
  if (twice > 0) {
    if (twice > 5) {
      twice_zh += "；另外还有 " + std::to_string(twice - 5) + " 处";
      twice_en += "; and " + std::to_string(twice - 5) + " more";
    }
    out.warnings.push_back({"这些出行好像记了两次（同一天、同一辆车、同样的路线和里程）：" + twice_zh +
                                "。多记的请删掉；真的跑了两趟就不用管。",
                            "Trips that look logged twice (the same day, vehicle, route and miles): " + twice_en +
                                ". Delete the extra one; if you did drive it twice, leave them."});
  }
  // 8. The posting, whether it still books the figure, and the note.
  out.posted_entry = postedEntry(book, "mile", year);
  if (!out.posted_entry.empty()) {
    const PostedCheck c = CheckPosted(book, out.posted_entry, MileLines(book, out));
    out.posted_total = static_cast<double>(c.posted) / 100;
    out.postable_total = static_cast<double>(c.current) / 100;
    out.posted_stale = c.stale;
  }
  out.note = kNote;
  return out;
}

std::vector<PostedLine> MileLines(const ledger::Book& book, const MileSum& sum) {
  // A debit per standard-method business or rental row; a household has no
  // business mileage to book.
  std::vector<PostedLine> out;
  const bool household = book.info().type == "personal";
  for (const auto& r : sum.rows) {
    if (r.actual_method || r.deduction == 0) continue;
    if (r.purpose != "business" && r.purpose != "rental") continue;
    if (r.purpose == "business" && household) continue;
    std::string memo = base::json::format_float(r.miles).value_or("0") + " mi " + r.vehicle_name;
    if (r.parking_tolls > 0) memo += " + $" + ledger::FormatAmount(modules::Cents(r.parking_tolls)) + " parking & tolls";
    out.push_back({r.purpose == "rental" ? "8102" : "6010", r.property, modules::Cents(r.deduction), std::move(memo)});
  }
  return out;
}

base::Result<modules::ActionResult> MilePost(const ledger::Book& book, std::string_view raw) {
  // The body. The accounts below are the US charts': elsewhere 6010 is
  // salaries (Taiwan) or meals (Canada).
  PostBody body;
  TRY(modules::Decode(raw, body));
  if (body.year < 1901 || body.year > 2199 || book.info().country != "US") return std::unexpected(Bad());
  const int year = body.year;
  // No rate of another year stands in for a year before the tables.
  if (mileageRatesYear(year) == 0) return std::unexpected(NoRates(year));
  // 1. Once a year, unless the posted entry is to give way to the figure
  // as it stands now (a trip logged or changed since).
  Reposting start = TRY(ReplacePosted(book, "mile", year, body.replace));
  // The credit goes where it went before unless the body says otherwise.
  if (body.account.empty() && start.was)
    for (const ledger::Line& l : start.was->lines)
      if (l.credit > 0) body.account = l.account;
  // 2. The summary's lines, credited to the account, and the marker.
  return PostYearEnd(book, "mile", year, std::move(start.out), MileLines(book, MileageSummary(book, year)),
                     body.account, fmt::format("{} standard mileage / 标准里程", year));
}

void RegisterMileage(modules::Registry& r) {
  modules::Kind vehicle;
  vehicle.name = "vehicle";
  vehicle.book_types = kAllTypes;
  vehicle.validate = [](const modules::Ctx&, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(validateVehicle(id, raw)));
  };
  vehicle.can_delete = [](const modules::Ctx& c, std::string_view id) { return CanDeleteVehicle(c.book, id); };
  r.RegisterKind(std::move(vehicle));

  modules::Kind trip;
  trip.name = "trip";
  trip.book_types = kAllTypes;
  trip.validate = [](const modules::Ctx& c, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(validateTrip(c.book, id, raw)));
  };
  r.RegisterKind(std::move(trip));

  r.RegisterCalc({"mileage", kAllTypes, [](const modules::Ctx& c, const modules::Query& q) -> base::Result<Json> {
                    // Without a year: the year of the user's calendar, not of UTC.
                    return Json(MileageSummary(c.book, modules::Year(q, c.now.local())));
                  }});
  r.RegisterAction({"mile_post",
                    {"personal", "sole_prop", "smllc", "mmllc"},
                    [](const modules::Ctx& c, std::string_view raw) { return MilePost(c.book, raw); }});
}

}  // namespace qv::assets
