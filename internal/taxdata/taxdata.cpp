#include "internal/taxdata/taxdata.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/taxdata/internal.h"

namespace qv::taxdata {

using base::Json;

namespace detail {
namespace {

// The pointer has its own short lock, held only to copy or swap it, so a
// lookup never waits for a reload to finish parsing.
std::mutex g_db_mu;
std::shared_ptr<const DB> g_db;
std::vector<Override> g_overrides;

std::shared_ptr<const DB> load_db() {
  std::lock_guard lock(g_db_mu);
  return g_db;
}

}  // namespace

std::mutex& tables_mu() {
  static std::mutex mu;
  return mu;
}

void store_tables(std::shared_ptr<const DB> db) {
  std::shared_ptr<const DB> old;  // freed after the lock is released
  {
    std::lock_guard lock(g_db_mu);
    old = std::exchange(g_db, std::move(db));
  }
  next_generation();
}

namespace {
std::atomic<std::uint64_t> g_generation{1};
}  // namespace

void next_generation() { g_generation.fetch_add(1); }

std::vector<Override>& loaded_overrides() { return g_overrides; }

std::vector<Carried>& loaded_carried() {
  static std::vector<Carried> carried;
  return carried;
}

const Json* member(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(name));
  if (it != obj.end()) return &*it;
  for (const auto& [k, v] : obj.items()) {
    if (base::text::ascii_equal_fold(k, name)) return &v;
  }
  return nullptr;
}

std::string raw(const Json& j) {
  auto s = base::json::encode(j);
  return s ? *s : "null";
}

}  // namespace detail

using detail::member;

// ---- parsing the document -------------------------------------------------

namespace {

base::Error doc_error(std::string_view where, std::string_view what) {
  return base::Error::other(std::string(where) + ": " + std::string(what));
}

base::Result<const Json*> need(const Json& obj, std::string_view name, std::string_view where) {
  const Json* m = member(obj, name);
  if (!m) return base::fail(doc_error(where, "missing \"" + std::string(name) + "\""));
  return m;
}

base::Result<std::string> need_text(const Json& obj, std::string_view name, std::string_view where) {
  const Json* m = TRY(need(obj, name, where));
  if (!m->is_string()) return base::fail(doc_error(where, "\"" + std::string(name) + "\" is not text"));
  return m->get<std::string>();
}

base::Result<double> need_number(const Json& obj, std::string_view name, std::string_view where) {
  const Json* m = TRY(need(obj, name, where));
  if (!m->is_number()) return base::fail(doc_error(where, "\"" + std::string(name) + "\" is not a number"));
  return m->get<double>();
}

base::Result<std::vector<double>> need_numbers(const Json& obj, std::string_view name, std::string_view where) {
  const Json* m = TRY(need(obj, name, where));
  if (!m->is_array()) return base::fail(doc_error(where, "\"" + std::string(name) + "\" is not a list"));
  std::vector<double> out;
  for (const auto& e : *m) {
    if (!e.is_number()) return base::fail(doc_error(where, "\"" + std::string(name) + "\" holds a non-number"));
    out.push_back(e.get<double>());
  }
  return out;
}

base::Result<std::vector<std::string>> need_texts(const Json& obj, std::string_view name, std::string_view where) {
  const Json* m = TRY(need(obj, name, where));
  if (!m->is_array()) return base::fail(doc_error(where, "\"" + std::string(name) + "\" is not a list"));
  std::vector<std::string> out;
  for (const auto& e : *m) {
    if (!e.is_string()) return base::fail(doc_error(where, "\"" + std::string(name) + "\" holds a non-text"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

base::Result<Section> need_section(const Json& us, std::string_view name) {
  std::string where = "us." + std::string(name);
  const Json* m = TRY(need(us, name, "us"));
  if (!m->is_object()) return base::fail(doc_error(where, "not an object"));
  Section s;
  s.Source = TRY(need_text(*m, "source", where));
  const Json* values = TRY(need(*m, "values", where));
  if (!values->is_object()) return base::fail(doc_error(where, "\"values\" is not an object"));
  for (const auto& [k, v] : values->items()) s.Values[k] = detail::raw(v);
  return s;
}

}  // namespace

base::Result<DB> ParseTables(std::string_view doc) {
  auto root = base::json::parse(doc);
  if (!root) return base::fail(root.error());
  if (!root->is_object()) return base::fail(doc_error("document", "not an object"));
  DB db;
  const Json* meta = TRY(need(*root, "_meta", "document"));
  db.Meta.Updated = TRY(need_text(*meta, "updated", "_meta"));
  db.Meta.Note = TRY(need_text(*meta, "note", "_meta"));

  const Json* us = TRY(need(*root, "us", "document"));
  if (!us->is_object()) return base::fail(doc_error("us", "not an object"));
  USTables& t = db.US;
  t.Brackets = TRY(need_section(*us, "brackets"));
  t.Rates = TRY(need_numbers(*us, "rates", "us"));
  t.Standard = TRY(need_section(*us, "standard"));
  t.SaltLater = TRY(need_section(*us, "salt_later"));
  t.Limits = TRY(need_section(*us, "limits"));
  t.Payroll = TRY(need_section(*us, "payroll"));
  t.Mileage = TRY(need_section(*us, "mileage"));
  t.Business = TRY(need_section(*us, "business"));
  t.State529 = TRY(need_section(*us, "state_529"));
  t.StateRate = TRY(need_section(*us, "state_rate"));
  t.UEEStates = TRY(need_section(*us, "uee_states"));
  t.NoIncome = TRY(need_texts(*us, "no_income_tax", "us"));
  t.Community = TRY(need_texts(*us, "community_property", "us"));
  t.States = TRY(need_texts(*us, "states", "us"));
  t.NYPayroll = TRY(need_section(*us, "ny_payroll"));
  t.FLPayroll = TRY(need_section(*us, "fl_payroll"));
  // Documents made before the worksheet figures existed still read.
  if (member(*us, "worksheets")) t.Worksheets = TRY(need_section(*us, "worksheets"));
  if (member(*us, "bonus")) t.Bonus = TRY(need_section(*us, "bonus"));

  const Json* wealth = TRY(need(*root, "wealth", "document"));
  db.Wealth.Source = TRY(need_text(*wealth, "source", "wealth"));
  const Json* wv = TRY(need(*wealth, "values", "wealth"));
  Wealth& w = db.Wealth.Values;
  w.SP500 = TRY(need_numbers(*wv, "sp500", "wealth.values"));
  w.TBill = TRY(need_numbers(*wv, "tbill", "wealth.values"));
  w.FirstYear = static_cast<int>(TRY(need_number(*wv, "first_year", "wealth.values")));
  w.StockCAGR = TRY(need_number(*wv, "stock_cagr", "wealth.values"));
  w.StockMean = TRY(need_number(*wv, "stock_mean", "wealth.values"));
  w.StockSD = TRY(need_number(*wv, "stock_sd", "wealth.values"));
  w.VolMult = TRY(need_number(*wv, "vol_mult", "wealth.values"));
  w.TBillCAGR = TRY(need_number(*wv, "tbill_cagr", "wealth.values"));
  w.Inflation = TRY(need_number(*wv, "inflation", "wealth.values"));
  return db;
}

namespace {

Json section_json(const Section& s) {
  Json values = Json::object();
  for (const auto& [k, v] : s.Values) {
    auto j = base::json::parse(v);
    values[k] = j ? std::move(*j) : Json();
  }
  return Json{{"source", s.Source}, {"values", std::move(values)}};
}

}  // namespace

Json ToJson(const DB& db) {
  const USTables& t = db.US;
  Json us = Json::object();
  us["brackets"] = section_json(t.Brackets);
  us["rates"] = t.Rates;
  us["standard"] = section_json(t.Standard);
  us["salt_later"] = section_json(t.SaltLater);
  us["limits"] = section_json(t.Limits);
  us["payroll"] = section_json(t.Payroll);
  us["mileage"] = section_json(t.Mileage);
  us["business"] = section_json(t.Business);
  us["state_529"] = section_json(t.State529);
  us["state_rate"] = section_json(t.StateRate);
  us["uee_states"] = section_json(t.UEEStates);
  us["no_income_tax"] = t.NoIncome;
  us["community_property"] = t.Community;
  us["states"] = t.States;
  us["ny_payroll"] = section_json(t.NYPayroll);
  us["fl_payroll"] = section_json(t.FLPayroll);
  if (!t.Worksheets.Source.empty() || !t.Worksheets.Values.empty()) us["worksheets"] = section_json(t.Worksheets);
  if (!t.Bonus.Source.empty() || !t.Bonus.Values.empty()) us["bonus"] = section_json(t.Bonus);
  const Wealth& w = db.Wealth.Values;
  Json wv = Json::object();
  wv["sp500"] = w.SP500;
  wv["tbill"] = w.TBill;
  wv["first_year"] = w.FirstYear;
  wv["stock_cagr"] = w.StockCAGR;
  wv["stock_mean"] = w.StockMean;
  wv["stock_sd"] = w.StockSD;
  wv["vol_mult"] = w.VolMult;
  wv["tbill_cagr"] = w.TBillCAGR;
  wv["inflation"] = w.Inflation;
  Json out = Json::object();
  out["_meta"] = Json{{"updated", db.Meta.Updated}, {"note", db.Meta.Note}};
  out["us"] = std::move(us);
  out["wealth"] = Json{{"source", db.Wealth.Source}, {"values", std::move(wv)}};
  return out;
}

// ---- start-up ---------------------------------------------------------------

base::Status Init() {
  if (auto b = detail::reset_benefits(); !b) return base::fail(b.error().wrap("taxdata benefits"));
  auto db = ParseTables(detail::kTablesDoc);
  if (!db) return base::fail(db.error().wrap("taxdata"));
  std::lock_guard lock(detail::tables_mu());
  detail::store_tables(std::make_shared<const DB>(std::move(*db)));
  detail::loaded_overrides().clear();
  detail::loaded_carried().clear();
  return {};
}

std::uint64_t Generation() { return detail::g_generation.load(); }

std::shared_ptr<const DB> Tables() {
  auto db = detail::load_db();
  if (db) return db;
  // Used before Init (a test, say): the built-in tables, or empty ones if
  // they do not parse, which Init reports.
  std::lock_guard lock(detail::tables_mu());
  db = detail::load_db();
  if (db) return db;
  auto parsed = ParseTables(detail::kTablesDoc);
  db = std::make_shared<const DB>(parsed ? std::move(*parsed) : DB{});
  detail::store_tables(db);
  return db;
}

// ---- lenient decoders ---------------------------------------------------------

namespace {

void num(const Json& obj, std::string_view name, double& out) {
  const Json* m = member(obj, name);
  if (m && m->is_number()) out = m->get<double>();
}

void text(const Json& obj, std::string_view name, std::string& out) {
  const Json* m = member(obj, name);
  if (m && m->is_string()) out = m->get<std::string>();
}

void numbers(const Json& j, std::vector<double>& out) {
  if (!j.is_array()) return;
  std::vector<double> v(j.size(), 0.0);
  for (size_t i = 0; i < j.size(); ++i) {
    if (j[i].is_number()) v[i] = j[i].get<double>();
  }
  out = std::move(v);
}

void numbers(const Json& obj, std::string_view name, std::vector<double>& out) {
  if (const Json* m = member(obj, name)) numbers(*m, out);
}

void number_map(const Json& j, std::map<std::string, double>& out) {
  if (!j.is_object()) return;
  for (const auto& [k, v] : j.items()) {
    if (v.is_number()) out[k] = v.get<double>();
  }
}

void range_map(const Json* j, std::map<std::string, Range>& out) {
  if (!j || !j->is_object()) return;
  for (const auto& [k, v] : j->items()) {
    if (!v.is_array()) continue;
    Range r{0, 0};
    for (size_t i = 0; i < v.size() && i < 2; ++i) {
      if (v[i].is_number()) r[i] = v[i].get<double>();
    }
    out[k] = r;
  }
}

}  // namespace

void decode(const Json& j, Brackets& out) {
  if (!j.is_object()) return;
  for (const auto& [k, v] : j.items()) {
    if (v.is_array()) numbers(v, out[k]);
  }
}

void decode(const Json& j, Standard& out) {
  if (!j.is_object()) return;
  if (const Json* m = member(j, "std")) number_map(*m, out.Std);
  num(j, "add_unmarried", out.AddUnmarried);
  num(j, "add_married", out.AddMarried);
  num(j, "salt_cap", out.SaltCap);
  num(j, "salt_thr", out.SaltThr);
}

void decode(const Json& j, Limits& out) {
  if (!j.is_object()) return;
  num(j, "ira", out.IRA);
  num(j, "ira_catch", out.IRACatch);
  num(j, "k401", out.K401);
  num(j, "k401_catch", out.K401Catch);
  num(j, "k401_6063", out.K4016063);
  num(j, "hsa_self", out.HSASelf);
  num(j, "hsa_family", out.HSAFamily);
  num(j, "hsa_catch", out.HSACatch);
  range_map(member(j, "ira_po"), out.IRAPO);
  range_map(member(j, "roth_po"), out.RothPO);
  if (const Json* m = member(j, "savers")) number_map(*m, out.Savers);
  if (const Json* m = member(j, "savers_50")) number_map(*m, out.Savers50);
  if (const Json* m = member(j, "savers_20")) number_map(*m, out.Savers20);
}

// Payroll reads its keys exactly: a missing key is 0, other keys are ignored.
void decode(const Json& j, Payroll& out) {
  if (!j.is_object()) return;
  auto get = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  out.SSRate = get("ss_rate");
  out.SSBase = get("ss_base");
  out.Medicare = get("medicare");
  out.AddlMedicare = get("addl_medicare");
  out.AddlThreshold = get("addl_threshold");
  out.FUTA = get("futa");
  out.FUTABase = get("futa_base");
  out.K415 = get("k415");
  out.NECThreshold = get("nec_threshold");
  if (auto it = j.find("wh_std"); it != j.end()) number_map(*it, out.WHStd);
  out.SuppRate = get("supp_rate");
  out.SuppTopRate = get("supp_top_rate");
  out.SuppTopOver = get("supp_top_over");
}

void decode(const Json& j, std::vector<MileRate>& out) {
  if (!j.is_array()) return;
  std::vector<MileRate> v(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    text(j[i], "from", v[i].From);
    num(j[i], "business", v[i].Business);
    num(j[i], "medical", v[i].Medical);
    num(j[i], "charity", v[i].Charity);
  }
  out = std::move(v);
}

void decode(const Json& j, std::map<std::string, double>& out) { number_map(j, out); }

void decode(const Json& j, NYPay& out) {
  if (!j.is_object()) return;
  numbers(j, "rates", out.Rates);
  numbers(j, "single", out.Single);
  numbers(j, "married", out.Married);
  numbers(j, "hoh", out.Hoh);
  num(j, "std_single", out.StdSingle);
  num(j, "std_married", out.StdMarried);
  num(j, "std_hoh", out.StdHoh);
  num(j, "dependent_exemption", out.DependentExemption);
  num(j, "recapture_agi", out.RecaptureAGI);
  num(j, "recapture_span", out.RecaptureSpan);
  num(j, "table_below", out.TableBelow);
  numbers(j, "nyc_rates", out.NYCRates);
  numbers(j, "nyc_single", out.NYCSingle);
  numbers(j, "nyc_married", out.NYCMarried);
  num(j, "pfl_rate", out.PFLRate);
  num(j, "pfl_max", out.PFLMax);
  num(j, "sdi_rate", out.SDIRate);
  num(j, "sdi_week_max", out.SDIWeekMax);
  num(j, "sui_rate_default", out.SUIRate);
  num(j, "sui_base", out.SUIBase);
  if (const Json* a = member(j, "wh_allowance"); a && a->is_object()) {
    num(*a, "single", out.WHAllowSingle);
    num(*a, "married", out.WHAllowMarried);
  }
  num(j, "wh_exemption", out.WHExemption);
  // A row that is not four numbers leaves the whole table out: a table
  // with a row missing would withhold wrongly without a word.
  auto rows = [&](std::string_view name, std::vector<std::array<double, 4>>& out_rows) {
    const Json* m = member(j, name);
    if (!m || !m->is_array()) return;
    std::vector<std::array<double, 4>> v;
    for (const Json& r : *m) {
      if (!r.is_array() || r.size() != 4) return;
      std::array<double, 4> row{};
      for (size_t i = 0; i < 4; ++i) {
        if (!r[i].is_number()) return;
        row[i] = r[i].get<double>();
      }
      v.push_back(row);
    }
    out_rows = std::move(v);
  };
  rows("wh_single", out.WHSingle);
  rows("wh_married", out.WHMarried);
  num(j, "wh_supp_rate", out.WHSuppRate);
  num(j, "nyc_supp_rate", out.NYCSuppRate);
}

void decode(const Json& j, FLPay& out) {
  if (!j.is_object()) return;
  num(j, "rt_rate_default", out.RTRate);
  num(j, "rt_base", out.RTBase);
}

void decode(const Json& j, Worksheets& out) {
  if (!j.is_object()) return;
  auto map = [&](std::string_view name, std::map<std::string, double>& m) {
    if (const Json* v = member(j, name)) number_map(*v, m);
  };
  map("cg_zero", out.CGZero);
  map("cg_fifteen", out.CGFifteen);
  map("qbi_threshold", out.QBIThreshold);
  map("qbi_range", out.QBIRange);
  num(j, "qbi_min", out.QBIMin);
  num(j, "qbi_min_income", out.QBIMinIncome);
  num(j, "niit_rate", out.NIITRate);
  map("niit_threshold", out.NIITThreshold);
  map("addl_medicare_threshold", out.AddlMedicareThreshold);
  map("ss_base", out.SSBase);
  map("ss_adjusted_base", out.SSAdjustedBase);
  range_map(member(j, "student_loan_po"), out.StudentLoanPO);
  num(j, "care_limit_one", out.CareLimitOne);
  num(j, "care_limit_two", out.CareLimitTwo);
  num(j, "care_rate", out.CareRate);
  num(j, "care_start", out.CareStart);
  num(j, "care_step", out.CareStep);
  num(j, "care_floor", out.CareFloor);
  map("care_start2", out.CareStart2);
  map("care_step2", out.CareStep2);
  num(j, "care_floor2", out.CareFloor2);
  num(j, "care_benefit_max", out.CareBenefitMax);
  num(j, "aotc_full", out.AOTCFull);
  num(j, "aotc_quarter", out.AOTCQuarter);
  num(j, "aotc_refundable", out.AOTCRefundable);
  num(j, "llc_expenses", out.LLCExpenses);
  num(j, "llc_rate", out.LLCRate);
  range_map(member(j, "education_po"), out.EducationPO);
  num(j, "child_base", out.ChildBase);
  num(j, "child_election_max", out.ChildElectionMax);
}

void decode(const Json& j, Json& out) { out = j; }

// ---- lookups --------------------------------------------------------------------

namespace {

// A key made only of digits, as a year; other keys are state codes.
std::optional<int> year_key(std::string_view k) {
  if (k.empty() || k.size() > 9) return std::nullopt;
  for (char c : k) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto n = base::atoi(k);
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

bool in(std::string_view s, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

const std::string* value_of(const Section& s, std::string_view key) {
  auto it = s.Values.find(std::string(key));
  return it == s.Values.end() ? nullptr : &it->second;
}

}  // namespace

PickedRaw pick_raw(const Section& s, int year) {
  // Keys as years, each with the text it is stored under; "2027" wins over a
  // hand-written "02027" for the same year.
  std::vector<std::pair<int, const std::string*>> years;
  for (const auto& [k, v] : s.Values) {
    auto y = year_key(k);
    if (!y) continue;
    auto same = std::find_if(years.begin(), years.end(), [&](const auto& e) { return e.first == *y; });
    if (same == years.end()) {
      years.emplace_back(*y, &k);
    } else if (k == std::to_string(*y)) {
      same->second = &k;
    }
  }
  PickedRaw r;
  if (years.empty()) return r;
  std::sort(years.begin(), years.end());
  auto chosen = years.front();
  for (const auto& e : years) {
    if (e.first <= year) chosen = e;
  }
  r.pick = Pick{chosen.first, chosen.first != year};
  r.key = *chosen.second;
  r.raw = value_of(s, r.key);
  return r;
}

std::string Updated() { return Tables()->Meta.Updated; }

FedBracketsResult FedBrackets(int year) {
  auto db = Tables();
  FedBracketsResult r;
  const Pick chosen = pick(db->US.Brackets, year, r.brackets);
  r.carried = chosen.carried;
  r.year = chosen.year;
  r.rates = db->US.Rates;
  return r;
}

StdResult Std(int year) {
  auto db = Tables();
  Standard s;
  Pick p = pick(db->US.Standard, year, s);
  StdResult r{std::move(s.Std), p.carried, s.AddUnmarried, s.AddMarried, s.SaltCap, s.SaltThr};
  bool later = false;
  if (const std::string* raw = value_of(db->US.SaltLater, std::to_string(year))) {
    auto j = base::json::parse(*raw);
    if (j && j->is_array() && j->size() == 2 && (*j)[0].is_number() && (*j)[1].is_number()) {
      r.SaltCap = (*j)[0].get<double>();
      r.SaltThr = (*j)[1].get<double>();
      later = true;
    }
  }
  if (!later && (year < 2025 || year > 2029)) {
    // Outside the years of the raised cap the old $10,000 cap applies, with
    // no phase-down.
    r.SaltCap = 10000;
    r.SaltThr = 0;
  }
  return r;
}

namespace {

template <class T>
Yearly<T> yearly(const Section& s, int year) {
  Yearly<T> y;
  const Pick chosen = pick(s, year, y.value);
  y.carried = chosen.carried;
  y.year = chosen.year;
  return y;
}

}  // namespace

Yearly<Limits> Lim(int year) { return yearly<Limits>(Tables()->US.Limits, year); }
Yearly<Payroll> Pay(int year) { return yearly<Payroll>(Tables()->US.Payroll, year); }
Yearly<std::map<std::string, double>> Biz(int year) {
  return yearly<std::map<std::string, double>>(Tables()->US.Business, year);
}
std::string BizSource() { return Tables()->US.Business.Source; }
Yearly<NYPay> NY(int year) { return yearly<NYPay>(Tables()->US.NYPayroll, year); }
Yearly<FLPay> FL(int year) { return yearly<FLPay>(Tables()->US.FLPayroll, year); }
Yearly<Worksheets> Sheets(int year) { return yearly<Worksheets>(Tables()->US.Worksheets, year); }

MileageResult Mileage(std::string_view date) {
  int year = 0;  // a date too short to hold a year reads as the first table year
  if (date.size() >= 4) {
    if (auto y = base::atoi(date.substr(0, 4))) year = static_cast<int>(*y);
  }
  std::vector<MileRate> periods;
  bool carried = pick(Tables()->US.Mileage, year, periods).carried;
  MileageResult r;
  r.Carried = carried;
  if (periods.empty()) return r;
  const MileRate* cur = &periods.front();
  for (size_t i = 1; i < periods.size(); ++i) {
    if (periods[i].From <= date) cur = &periods[i];
  }
  r.From = cur->From;
  r.Business = cur->Business;
  r.Medical = cur->Medical;
  r.Charity = cur->Charity;
  return r;
}

double BonusRate(std::string_view date) {
  int year = 0;
  if (date.size() >= 4) {
    if (auto y = base::atoi(date.substr(0, 4))) year = static_cast<int>(*y);
  }
  Json periods;
  pick(Tables()->US.Bonus, year, periods);
  double pct = 0;
  if (!periods.is_array()) return pct;
  for (const Json& p : periods) {
    if (!p.is_object() || !p.contains("from") || !p["from"].is_string() || !p.contains("pct") || !p["pct"].is_number())
      continue;
    // A date before the table's first period gets nothing.
    if (p["from"].get<std::string>() <= date) pct = p["pct"].get<double>();
  }
  return pct;
}

std::vector<Json> State529(std::string_view code) {
  auto db = Tables();
  std::vector<Json> out;
  if (const std::string* raw = value_of(db->US.State529, code)) {
    auto j = base::json::parse(*raw);
    if (j && j->is_array()) {
      for (auto& e : *j) out.push_back(e);
    }
  }
  return out;
}

StateRateResult StateRate(std::string_view code) {
  auto db = Tables();
  if (const std::string* raw = value_of(db->US.StateRate, code)) {
    auto j = base::json::parse(*raw);
    if (j && j->is_number()) return {j->get<double>(), true};
  }
  return {};
}

UEEResult UEEState(std::string_view code) {
  auto db = Tables();
  const std::string* raw = value_of(db->US.UEEStates, code);
  if (!raw) return {};
  auto j = base::json::parse(*raw);
  if (!j || !j->is_array() || j->size() < 3) return {};
  UEEResult r;
  if ((*j)[0].is_string()) r.ZH = (*j)[0].get<std::string>();
  if ((*j)[1].is_string()) r.EN = (*j)[1].get<std::string>();
  if ((*j)[2].is_boolean()) r.Floor2 = (*j)[2].get<bool>();
  r.Found = true;
  return r;
}

bool NoIncomeTax(std::string_view code) { return in(code, Tables()->US.NoIncome); }
bool CommunityProperty(std::string_view code) { return in(code, Tables()->US.Community); }
bool ValidState(std::string_view code) { return in(code, Tables()->US.States); }
std::vector<std::string> States() { return Tables()->US.States; }
std::vector<double> Rates() { return Tables()->US.Rates; }
WealthSection WealthHistory() { return Tables()->Wealth; }

Json SourceInfo::ToJson() const {
  Json j = Json::object();
  j["key"] = Key;
  j["source"] = Source;
  if (Keys) j["keys"] = *Keys;
  return j;
}

std::vector<SourceInfo> Sources() {
  auto db = Tables();
  const USTables& t = db->US;
  const std::pair<const char*, const Section*> listed[] = {
      {"brackets", &t.Brackets},    {"standard", &t.Standard},    {"limits", &t.Limits},
      {"payroll", &t.Payroll},      {"mileage", &t.Mileage},      {"business", &t.Business},
      {"state_529", &t.State529},   {"state_rate", &t.StateRate}, {"uee_states", &t.UEEStates},
      {"ny_payroll", &t.NYPayroll}, {"fl_payroll", &t.FLPayroll}, {"worksheets", &t.Worksheets},
      {"bonus", &t.Bonus},
  };
  std::vector<SourceInfo> out;
  for (const auto& [key, s] : listed) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : s->Values) keys.push_back(k);  // the map keeps text order
    out.push_back({key, s->Source, std::move(keys)});
  }
  out.push_back({"wealth", db->Wealth.Source, std::nullopt});
  return out;
}

}  // namespace qv::taxdata
