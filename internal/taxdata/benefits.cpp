#include "internal/taxdata/benefits.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "internal/base/num.h"
#include "internal/taxdata/internal.h"

namespace qv::taxdata {

using base::Json;
using detail::member;

// ---- package state ----------------------------------------------------------

namespace {

struct State {
  std::shared_ptr<const Benefits> ben;
  std::shared_ptr<const BenLocal> local;
};

std::shared_mutex g_mu;
State g_state;  // guarded by g_mu

void store(std::shared_ptr<const Benefits> ben, std::shared_ptr<const BenLocal> local) {
  State old;  // freed after the lock is released
  {
    std::unique_lock lock(g_mu);
    old = std::exchange(g_state, State{std::move(ben), std::move(local)});
  }
  detail::next_generation();
}

State snapshot() {
  {
    std::shared_lock lock(g_mu);
    if (g_state.ben) return g_state;
  }
  // Used before Init (a test, say): the built-in figures, or empty ones if
  // they do not parse, which Init reports.
  std::unique_lock lock(g_mu);
  if (!g_state.ben) {
    auto parsed = ParseBenefits(detail::kBenefitsDoc);
    g_state.ben = std::make_shared<const Benefits>(parsed ? std::move(*parsed) : Benefits{});
  }
  return g_state;
}

// ---- strict-by-type reading: a missing member or null keeps the field ----

base::Error type_error(std::string_view where, std::string_view what) {
  return base::Error::other(fmt::format("{}: {}", where, what));
}

bool validDay(std::string_view s) { return base::valid_date(s); }

base::Status get(const Json& obj, std::string_view name, std::string& out, std::string_view where) {
  const Json* m = member(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_string()) return base::fail(type_error(where, fmt::format("\"{}\" is not text", name)));
  out = m->get<std::string>();
  return {};
}

base::Status get(const Json& obj, std::string_view name, double& out, std::string_view where) {
  const Json* m = member(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_number()) return base::fail(type_error(where, fmt::format("\"{}\" is not a number", name)));
  out = m->get<double>();
  return {};
}

base::Status get(const Json& obj, std::string_view name, int& out, std::string_view where) {
  const Json* m = member(obj, name);
  if (!m || m->is_null()) return {};
  bool whole = m->is_number_integer() || m->is_number_unsigned();
  if (!whole) return base::fail(type_error(where, fmt::format("\"{}\" is not a whole number", name)));
  bool fits = m->is_number_unsigned() ? m->get<std::uint64_t>() <= INT32_MAX
                                      : m->get<std::int64_t>() >= INT32_MIN && m->get<std::int64_t>() <= INT32_MAX;
  if (!fits) return base::fail(type_error(where, fmt::format("\"{}\" is out of range", name)));
  auto v = m->get<std::int64_t>();
  out = static_cast<int>(v);
  return {};
}

base::Status get(const Json& obj, std::string_view name, std::vector<double>& out, std::string_view where) {
  const Json* m = member(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_array()) return base::fail(type_error(where, fmt::format("\"{}\" is not a list", name)));
  std::vector<double> v;
  for (const auto& e : *m) {
    if (!e.is_null() && !e.is_number()) {
      return base::fail(type_error(where, fmt::format("\"{}\" holds a non-number", name)));
    }
    v.push_back(e.is_null() ? 0.0 : e.get<double>());
  }
  out = std::move(v);
  return {};
}

base::Status get(const Json& obj, std::string_view name, std::map<std::string, double>& out, std::string_view where) {
  const Json* m = member(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_object()) return base::fail(type_error(where, fmt::format("\"{}\" is not an object", name)));
  std::map<std::string, double> v;
  for (const auto& [k, e] : m->items()) {
    if (!e.is_null() && !e.is_number()) {
      return base::fail(type_error(where, fmt::format("\"{}.{}\" is not a number", name, k)));
    }
    v[k] = e.is_null() ? 0.0 : e.get<double>();
  }
  out = std::move(v);
  return {};
}

base::Status need_object(const Json* m, std::string_view where) {
  if (m && !m->is_null() && !m->is_object()) return base::fail(type_error(where, "not an object"));
  return {};
}

base::Result<Program> read_program(const Json& j, std::string_view where) {
  Program p;
  if (j.is_null()) return p;
  if (!j.is_object()) return base::fail(type_error(where, "not an object"));
  TRY(get(j, "id", p.ID, where));
  TRY(get(j, "scope", p.Scope, where));
  TRY(get(j, "kind", p.Kind, where));
  TRY(get(j, "pct", p.Pct, where));
  TRY(get(j, "free_pct", p.FreePct, where));
  TRY(get(j, "min_pct", p.MinPct, where));
  TRY(get(j, "maybe_pct_state", p.MaybeSt, where));
  TRY(get(j, "pct_state", p.PctState, where));
  TRY(get(j, "need", p.Need, where));
  TRY(get(j, "zh", p.ZH, where));
  TRY(get(j, "en", p.EN, where));
  TRY(get(j, "what_zh", p.WhatZH, where));
  TRY(get(j, "what_en", p.WhatEN, where));
  TRY(get(j, "url", p.URL, where));
  TRY(get(j, "source", p.Source, where));
  TRY(get(j, "coverage", p.Coverage, where));
  if (const Json* m = member(j, "pct_periods"); m && !m->is_null()) {
    if (!m->is_array()) return base::fail(type_error(where, "\"pct_periods\" is not a list"));
    for (const auto& e : *m) {
      if (!e.is_object()) return base::fail(type_error(where, "\"pct_periods\" holds a non-object"));
      PctPeriod period;
      TRY(get(e, "from", period.From, where));
      TRY(get(e, "to", period.To, where));
      TRY(get(e, "pct", period.Pct, where));
      if (!validDay(period.From) || !validDay(period.To) || period.To < period.From)
        return base::fail(type_error(where, "\"pct_periods\" holds a span that is not two dates in order"));
      p.Periods.push_back(std::move(period));
    }
    std::ranges::sort(p.Periods, {}, &PctPeriod::From);
  }
  return p;
}

base::Status read_poverty(const Json& j, Poverty& out, std::string_view where) {
  TRY(need_object(&j, where));
  if (!j.is_object()) return {};
  TRY(get(j, "source", out.Source, where));
  TRY(get(j, "year", out.Year, where));
  TRY(get(j, "base", out.Base, where));
  TRY(get(j, "add", out.Add, where));
  return {};
}

base::Status read_eitc(const Json& j, EITC& out, std::string_view where) {
  TRY(need_object(&j, where));
  if (!j.is_object()) return {};
  TRY(get(j, "source", out.Source, where));
  TRY(get(j, "year", out.Year, where));
  TRY(get(j, "max", out.Max, where));
  TRY(get(j, "end_single", out.EndSingle, where));
  TRY(get(j, "end_mfj", out.EndMFJ, where));
  TRY(get(j, "rate_in", out.RateIn, where));
  TRY(get(j, "rate_out", out.RateOut, where));
  TRY(get(j, "invest_max", out.InvestMax, where));
  return {};
}

base::Status read_ctc(const Json& j, CTC& out, std::string_view where) {
  TRY(need_object(&j, where));
  if (!j.is_object()) return {};
  TRY(get(j, "source", out.Source, where));
  TRY(get(j, "year", out.Year, where));
  TRY(get(j, "per_child", out.PerChild, where));
  TRY(get(j, "refundable", out.Refundable, where));
  TRY(get(j, "po_single", out.POSingle, where));
  TRY(get(j, "po_mfj", out.POMFJ, where));
  TRY(get(j, "other_dep", out.OtherDep, where));
  return {};
}

// A list of earlier years' tables, each read by `read`.
template <typename T, typename Read>
base::Status read_past(const Json& root, std::string_view name, std::vector<T>& out, Read read) {
  const Json* m = member(root, name);
  if (!m || m->is_null()) return {};
  if (!m->is_array()) return base::fail(type_error(name, "not a list"));
  for (size_t i = 0; i < m->size(); ++i) {
    T t;
    TRY(read((*m)[i], t, fmt::format("{}[{}]", name, i)));
    out.push_back(std::move(t));
  }
  return {};
}

Json poverty_json(const Poverty& p) {
  return Json{{"source", p.Source}, {"year", p.Year}, {"base", p.Base}, {"add", p.Add}};
}

Json ctc_json(const CTC& c) {
  return Json{{"source", c.Source},   {"year", c.Year},           {"per_child", c.PerChild}, {"refundable", c.Refundable},
              {"po_single", c.POSingle}, {"po_mfj", c.POMFJ}, {"other_dep", c.OtherDep}};
}

Json eitc_json(const EITC& e) {
  return Json{{"source", e.Source},        {"year", e.Year},       {"max", e.Max},
              {"end_single", e.EndSingle}, {"end_mfj", e.EndMFJ},  {"rate_in", e.RateIn},
              {"rate_out", e.RateOut},     {"invest_max", e.InvestMax}};
}

}  // namespace

base::Result<Benefits> ParseBenefits(std::string_view doc) {
  Json root = TRY(base::json::parse(doc));
  if (!root.is_object()) return base::fail(type_error("document", "not an object"));
  Benefits b;
  if (const Json* m = member(root, "_meta")) {
    TRY(need_object(m, "_meta"));
    TRY(get(*m, "updated", b.Meta.Updated, "_meta"));
    TRY(get(*m, "note", b.Meta.Note, "_meta"));
  }
  if (const Json* m = member(root, "fpl")) TRY(read_poverty(*m, b.FPL, "fpl"));
  TRY(read_past(root, "fpl_past", b.FPLPast, read_poverty));
  TRY(get(root, "smi_note", b.SMINote, "document"));
  if (const Json* m = member(root, "smi60"); m && !m->is_null()) {
    TRY(need_object(m, "smi60"));
    for (const auto& [state, v] : m->items()) {
      std::string where = "smi60." + state;
      TRY(need_object(&v, where));
      SMI s;
      TRY(get(v, "four", s.Four, where));
      TRY(get(v, "period", s.Period, where));
      TRY(get(v, "source", s.Source, where));
      b.SMI60[state] = std::move(s);
    }
  }
  if (const Json* m = member(root, "eitc")) TRY(read_eitc(*m, b.EITC, "eitc"));
  TRY(read_past(root, "eitc_past", b.EITCPast, read_eitc));
  if (const Json* m = member(root, "ctc")) TRY(read_ctc(*m, b.CTC, "ctc"));
  TRY(read_past(root, "ctc_past", b.CTCPast, read_ctc));
  if (const Json* m = member(root, "audit")) {
    TRY(need_object(m, "audit"));
    TRY(get(*m, "source", b.Audit.Source, "audit"));
    TRY(get(*m, "eitc_pct", b.Audit.EITCPct, "audit"));
    if (const Json* bands = member(*m, "bands"); bands && !bands->is_null()) {
      if (!bands->is_array()) return base::fail(type_error("audit", "\"bands\" is not a list"));
      for (const auto& e : *bands) {
        TRY(need_object(&e, "audit.bands"));
        AuditBand band;
        if (e.is_object()) {
          TRY(get(e, "to", band.To, "audit.bands"));
          TRY(get(e, "pct", band.Pct, "audit.bands"));
        }
        b.Audit.Bands.push_back(band);
      }
    }
  }
  if (const Json* m = member(root, "programs"); m && !m->is_null()) {
    if (!m->is_array()) return base::fail(type_error("programs", "not a list"));
    for (size_t i = 0; i < m->size(); ++i) {
      b.Programs.push_back(TRY(read_program((*m)[i], fmt::format("programs[{}]", i))));
    }
  }
  return b;
}

Json ToJson(const Benefits& b) {
  Json smi = Json::object();
  for (const auto& [state, s] : b.SMI60)
    smi[state] = Json{{"four", s.Four}, {"period", s.Period}, {"source", s.Source}};
  Json bands = Json::array();
  for (const auto& band : b.Audit.Bands) bands.push_back(Json{{"to", band.To}, {"pct", band.Pct}});
  Json programs = Json::array();
  for (const auto& p : b.Programs) {
    Json j = Json::object();
    j["id"] = p.ID;
    j["scope"] = p.Scope;
    j["kind"] = p.Kind;
    if (p.Pct != 0) j["pct"] = p.Pct;
    if (p.FreePct != 0) j["free_pct"] = p.FreePct;
    if (p.MinPct != 0) j["min_pct"] = p.MinPct;
    if (!p.MaybeSt.empty()) j["maybe_pct_state"] = p.MaybeSt;
    if (!p.PctState.empty()) j["pct_state"] = p.PctState;
    if (!p.Need.empty()) j["need"] = p.Need;
    j["zh"] = p.ZH;
    j["en"] = p.EN;
    j["what_zh"] = p.WhatZH;
    j["what_en"] = p.WhatEN;
    j["url"] = p.URL;
    j["source"] = p.Source;
    if (!p.Periods.empty()) {
      Json periods = Json::array();
      for (const auto& period : p.Periods)
        periods.push_back(Json{{"from", period.From}, {"to", period.To}, {"pct", period.Pct}});
      j["pct_periods"] = std::move(periods);
    }
    if (!p.Coverage.empty()) j["coverage"] = p.Coverage;
    programs.push_back(std::move(j));
  }
  Json out = Json::object();
  out["_meta"] = Json{{"updated", b.Meta.Updated}, {"note", b.Meta.Note}};
  out["fpl"] = poverty_json(b.FPL);
  Json fpl_past = Json::array();
  for (const auto& p : b.FPLPast) fpl_past.push_back(poverty_json(p));
  out["fpl_past"] = std::move(fpl_past);
  out["smi_note"] = b.SMINote;
  out["smi60"] = std::move(smi);
  out["eitc"] = eitc_json(b.EITC);
  Json eitc_past = Json::array();
  for (const auto& e : b.EITCPast) eitc_past.push_back(eitc_json(e));
  out["eitc_past"] = std::move(eitc_past);
  out["ctc"] = ctc_json(b.CTC);
  Json ctc_past = Json::array();
  for (const auto& c : b.CTCPast) ctc_past.push_back(ctc_json(c));
  out["ctc_past"] = std::move(ctc_past);
  out["audit"] = Json{{"source", b.Audit.Source}, {"bands", std::move(bands)}, {"eitc_pct", b.Audit.EITCPct}};
  out["programs"] = std::move(programs);
  return out;
}

Json ToJson(const BenLocal& l) {
  Json j = Json::object();
  j["date"] = l.Date;
  if (l.Sources) {
    j["sources"] = *l.Sources;
  } else {
    j["sources"] = nullptr;
  }
  auto v = base::json::parse(l.Values);
  j["values"] = v ? std::move(*v) : Json();
  return j;
}

// ---- lookups ------------------------------------------------------------------

std::vector<PctPeriod> PctOfYear(const Program& p, int year) {
  // Walk the year's days from 1 January: each period that reaches into the
  // year takes its span, the program's own limit the days between.
  auto day = [](std::string_view d) {
    const auto ymd = base::parse_date(d);
    return ymd ? base::days_from_civil(ymd->y, ymd->m, ymd->d) : 0;
  };
  auto text = [](std::int64_t z) {
    int y = 0, m = 0, d = 0;
    base::civil_from_days(z, y, m, d);
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
  };
  const std::int64_t first = base::days_from_civil(year, 1, 1), last = base::days_from_civil(year, 12, 31);
  std::vector<PctPeriod> out;
  auto push = [&out, &text](std::int64_t from, std::int64_t to, double pct) {
    if (to < from) return;
    if (!out.empty() && out.back().Pct == pct) {
      out.back().To = text(to);
      return;
    }
    out.push_back({text(from), text(to), pct});
  };
  std::int64_t at = first;
  for (const PctPeriod& period : p.Periods) {
    const std::int64_t from = std::max(day(period.From), first), to = std::min(day(period.To), last);
    if (to < at || from > last) continue;
    push(at, std::max(at, from) - 1, p.Pct);
    push(std::max(at, from), to, period.Pct);
    at = to + 1;
  }
  push(at, last, p.Pct);
  return out;
}

Benefits Ben() { return *snapshot().ben; }

std::optional<BenLocal> BenLocalInfo() {
  auto local = snapshot().local;
  if (!local) return std::nullopt;
  return *local;
}


namespace {

// The table of a year among the one in force and the earlier ones kept.
template <typename T>
const T& of_year(const T& current, const std::vector<T>& past, int year) {
  if (current.Year <= year || past.empty()) return current;
  const T* best = nullptr;
  for (const T& t : past)
    if (t.Year <= year && (!best || t.Year > best->Year)) best = &t;
  if (best) return *best;
  const T* oldest = &past.front();
  for (const T& t : past)
    if (t.Year < oldest->Year) oldest = &t;
  return *oldest;
}

double guideline(const Poverty& p, int n) {
  const auto& base = p.Base;
  if (base.empty()) return 0;
  if (n < 1) n = 1;
  auto len = static_cast<int>(base.size());
  if (n <= len) return base[static_cast<size_t>(n - 1)];
  return base.back() + (n - len) * p.Add;
}

// The column of a table for a number of children, or nothing when one of
// its lists is short.
struct Column {
  double max, end, in, out;
};
std::optional<Column> column(const EITC& t, int children, bool joint) {
  const size_t i = static_cast<size_t>(std::clamp(children, 0, 3));
  const auto& ends = joint ? t.EndMFJ : t.EndSingle;
  if (i >= t.Max.size() || i >= ends.size() || i >= t.RateIn.size() || i >= t.RateOut.size()) return std::nullopt;
  return Column{t.Max[i], ends[i], t.RateIn[i], t.RateOut[i]};
}

}  // namespace

EITC EITCFor(int year) {
  auto b = snapshot().ben;
  return of_year(b->EITC, b->EITCPast, year);
}

CTC CTCFor(int year) {
  auto b = snapshot().ben;
  return of_year(b->CTC, b->CTCPast, year);
}

double FPLFor(int year, int n) {
  auto b = snapshot().ben;
  return guideline(of_year(b->FPL, b->FPLPast, year), n);
}

double FPL(int n) { return guideline(snapshot().ben->FPL, n); }

double PTCGuideline(int year, int n) { return FPLFor(year - 1, n); }

bool PTCCapped(int year) { return year < 2021 || year > 2025; }

double EICTable(const EITC& t, int children, bool joint, double amount) {
  auto c = column(t, children, joint);
  if (!c || !(amount > 0) || amount >= c->end || !(c->out > 0)) return 0;
  const double start = EITCStart(t, children, joint);
  // The $50 row of the amount ($1 to $49 the first), at its middle; the
  // last row ends at the table's end.
  const double lo = std::floor(amount / 50) * 50;
  const double hi = std::min(lo + 50, c->end);
  const double mid = (lo + hi) / 2;
  const double credit = std::min(c->max, c->in * mid) - c->out * std::max(0.0, mid - start);
  const double dollars = base::round_half_away(std::max(0.0, credit));
  return hi < lo + 50 ? std::max(1.0, dollars) : dollars;
}

double EITCCredit(const EITC& t, int children, bool joint, double earned, double agi) {
  if (!(earned > 0)) return 0;
  // Worksheet A: line 2, the table at the earned income; lines 3-6, the
  // table at AGI too once AGI reaches the phase-out start.
  const double line2 = EICTable(t, children, joint, earned);
  if (agi == earned || agi < EITCStart(t, children, joint)) return line2;
  return std::min(line2, EICTable(t, children, joint, agi));
}

double EITCStart(const EITC& t, int children, bool joint) {
  auto c = column(t, children, joint);
  if (!c || !(c->out > 0)) return 0;
  return base::round_half_away(c->end - c->max / c->out);
}

double SMIPct(int n) {
  static constexpr double kFactors[] = {0.52, 0.68, 0.84, 1.00, 1.16, 1.32};
  if (n < 1) n = 1;
  if (n <= 6) return kFactors[n - 1];
  return 1.32 + 0.03 * (n - 6);
}

SMI60Result SMI60(std::string_view state, int n) {
  auto b = snapshot().ben;
  auto it = b->SMI60.find(std::string(state));
  if (it == b->SMI60.end()) return {};
  const SMI& s = it->second;
  return {base::round_half_away(s.Four * SMIPct(n)), s.Four, s.Period, s.Source, true};
}

StaleResult BenefitsStale(const base::Time& now) {
  State st = snapshot();
  std::string updated = st.ben->Meta.Updated;
  if (st.local && st.local->Date > updated) updated = st.local->Date;
  bool recent = true;  // a date that does not read leaves the guideline year to decide
  if (auto d = base::parse_date(updated)) {
    std::int64_t since = now.unix_nanos() - base::date_days(*d) * 86400 * std::int64_t(1'000'000'000);
    recent = since <= 183 * 86400 * std::int64_t(1'000'000'000);
  }
  base::Time local = now.local();
  // New poverty guidelines appear early in the year.
  bool current_year = st.ben->FPL.Year >= local.year() || local.month() <= 2;
  return {!(recent && current_year), updated};
}

// ---- numbers -------------------------------------------------------------------

namespace {

// The numbers of a reply or a local file, read strictly by type.
struct Numbers {
  bool has_fpl = false, has_eitc = false, has_ctc = false;
  Poverty fpl;
  std::map<std::string, SMI> smi60;
  EITC eitc;
  CTC ctc;
  std::map<std::string, Program> programs;
};

base::Result<Numbers> read_numbers(const Json& j) {
  Numbers n;
  if (j.is_null()) return n;
  if (!j.is_object()) return base::fail(type_error("numbers", "not an object"));
  if (const Json* m = member(j, "fpl"); m && !m->is_null()) {
    TRY(need_object(m, "fpl"));
    n.has_fpl = true;
    TRY(get(*m, "year", n.fpl.Year, "fpl"));
    TRY(get(*m, "base", n.fpl.Base, "fpl"));
    TRY(get(*m, "add", n.fpl.Add, "fpl"));
  }
  if (const Json* m = member(j, "smi60"); m && !m->is_null()) {
    TRY(need_object(m, "smi60"));
    for (const auto& [state, v] : m->items()) {
      std::string where = "smi60." + state;
      TRY(need_object(&v, where));
      SMI s;
      if (v.is_object()) {
        TRY(get(v, "four", s.Four, where));
        TRY(get(v, "period", s.Period, where));
      }
      n.smi60[state] = std::move(s);
    }
  }
  if (const Json* m = member(j, "eitc"); m && !m->is_null()) {
    TRY(need_object(m, "eitc"));
    n.has_eitc = true;
    TRY(get(*m, "year", n.eitc.Year, "eitc"));
    TRY(get(*m, "max", n.eitc.Max, "eitc"));
    TRY(get(*m, "end_single", n.eitc.EndSingle, "eitc"));
    TRY(get(*m, "end_mfj", n.eitc.EndMFJ, "eitc"));
    TRY(get(*m, "invest_max", n.eitc.InvestMax, "eitc"));
  }
  if (const Json* m = member(j, "ctc"); m && !m->is_null()) {
    TRY(need_object(m, "ctc"));
    n.has_ctc = true;
    TRY(get(*m, "per_child", n.ctc.PerChild, "ctc"));
    TRY(get(*m, "refundable", n.ctc.Refundable, "ctc"));
    TRY(get(*m, "po_single", n.ctc.POSingle, "ctc"));
    TRY(get(*m, "po_mfj", n.ctc.POMFJ, "ctc"));
    TRY(get(*m, "other_dep", n.ctc.OtherDep, "ctc"));
  }
  if (const Json* m = member(j, "programs"); m && !m->is_null()) {
    TRY(need_object(m, "programs"));
    for (const auto& [id, v] : m->items()) {
      std::string where = "programs." + id;
      TRY(need_object(&v, where));
      Program p;
      if (v.is_object()) {
        TRY(get(v, "pct", p.Pct, where));
        TRY(get(v, "free_pct", p.FreePct, where));
        TRY(get(v, "min_pct", p.MinPct, where));
        TRY(get(v, "maybe_pct_state", p.MaybeSt, where));
        TRY(get(v, "pct_state", p.PctState, where));
      }
      n.programs[id] = std::move(p);
    }
  }
  return n;
}

// Later readers index the guideline list and the four credit columns.
base::Status check_numbers(const Numbers& n) {
  auto refuse = [](std::string msg) { return base::fail(base::Error::other(std::move(msg))); };
  if (!n.has_fpl) return refuse("fpl: missing");
  if (!n.has_eitc) return refuse("eitc: missing");
  if (!n.has_ctc) return refuse("ctc: missing");
  if (n.fpl.Base.empty()) return refuse("fpl.base: empty");
  const std::pair<const char*, const std::vector<double>*> lists[] = {
      {"eitc.max", &n.eitc.Max}, {"eitc.end_single", &n.eitc.EndSingle}, {"eitc.end_mfj", &n.eitc.EndMFJ}};
  for (const auto& [name, list] : lists) {
    if (list->size() != 4) return refuse(fmt::format("{}: expected 4 items", name));
  }
  return {};
}

}  // namespace

Json benNumbers(const Benefits& b) {
  Json smi = Json::object();
  for (const auto& [state, s] : b.SMI60) smi[state] = Json{{"four", s.Four}, {"period", s.Period}};
  Json programs = Json::object();
  for (const auto& p : b.Programs) {
    Json j = Json::object();
    if (p.Pct > 0) j["pct"] = p.Pct;
    if (p.FreePct > 0) j["free_pct"] = p.FreePct;
    if (p.MinPct > 0) j["min_pct"] = p.MinPct;
    if (!p.MaybeSt.empty()) j["maybe_pct_state"] = p.MaybeSt;
    if (!p.PctState.empty()) j["pct_state"] = p.PctState;
    if (!j.empty()) programs[p.ID] = std::move(j);
  }
  Json out = Json::object();
  out["fpl"] = Json{{"year", b.FPL.Year}, {"base", b.FPL.Base}, {"add", b.FPL.Add}};
  out["smi60"] = std::move(smi);
  out["eitc"] = Json{{"year", b.EITC.Year},
                     {"max", b.EITC.Max},
                     {"end_single", b.EITC.EndSingle},
                     {"end_mfj", b.EITC.EndMFJ},
                     {"invest_max", b.EITC.InvestMax}};
  out["ctc"] = Json{{"per_child", b.CTC.PerChild},
                    {"refundable", b.CTC.Refundable},
                    {"po_single", b.CTC.POSingle},
                    {"po_mfj", b.CTC.POMFJ},
                    {"other_dep", b.CTC.OtherDep}};
  out["programs"] = std::move(programs);
  return base::json::sorted(out);
}

base::Status applyNumbers(Benefits& b, const Json& numbers) {
  Numbers n = TRY(read_numbers(numbers));
  TRY(check_numbers(n));
  Benefits next = b;
  // Figures of a later year keep the ones they replace for the years before.
  if (n.fpl.Year > b.FPL.Year) next.FPLPast.insert(next.FPLPast.begin(), b.FPL);
  if (n.eitc.Year > b.EITC.Year) next.EITCPast.insert(next.EITCPast.begin(), b.EITC);
  next.FPL.Year = n.fpl.Year;
  next.FPL.Base = n.fpl.Base;
  next.FPL.Add = n.fpl.Add;
  for (auto& [state, s] : next.SMI60) {
    auto it = n.smi60.find(state);
    if (it == n.smi60.end()) continue;
    s.Four = it->second.Four;
    s.Period = it->second.Period;
  }
  next.EITC.Year = n.eitc.Year;
  next.EITC.Max = n.eitc.Max;
  next.EITC.EndSingle = n.eitc.EndSingle;
  next.EITC.EndMFJ = n.eitc.EndMFJ;
  // Figures kept before the limit was asked for leave the one in force.
  if (n.eitc.InvestMax > 0) next.EITC.InvestMax = n.eitc.InvestMax;
  next.CTC.PerChild = n.ctc.PerChild;
  next.CTC.Refundable = n.ctc.Refundable;
  next.CTC.POSingle = n.ctc.POSingle;
  next.CTC.POMFJ = n.ctc.POMFJ;
  next.CTC.OtherDep = n.ctc.OtherDep;
  for (auto& p : next.Programs) {
    auto it = n.programs.find(p.ID);
    if (it == n.programs.end()) continue;
    const Program& given = it->second;
    // A zero limit or an empty map keeps the current one.
    if (given.Pct > 0) p.Pct = given.Pct;
    if (given.FreePct > 0) p.FreePct = given.FreePct;
    if (given.MinPct > 0) p.MinPct = given.MinPct;
    if (!given.MaybeSt.empty()) p.MaybeSt = given.MaybeSt;
    if (!given.PctState.empty()) p.PctState = given.PctState;
  }
  b = std::move(next);
  return {};
}

namespace {

base::Result<BenLocal> read_local(std::string_view body) {
  Json j = TRY(base::json::parse(body));
  BenLocal l;
  if (j.is_null()) return l;
  if (!j.is_object()) return base::fail(type_error("benefits-local", "not an object"));
  TRY(get(j, "date", l.Date, "benefits-local"));
  if (const Json* s = member(j, "sources"); s && !s->is_null()) {
    if (!s->is_object()) return base::fail(type_error("benefits-local", "\"sources\" is not an object"));
    std::map<std::string, std::string> m;
    for (const auto& [k, v] : s->items()) {
      if (!v.is_string()) return base::fail(type_error("benefits-local", fmt::format("\"sources.{}\" is not text", k)));
      m[k] = v.get<std::string>();
    }
    l.Sources = std::move(m);
  }
  if (const Json* v = member(j, "values")) l.Values = detail::raw(*v);
  return l;
}

}  // namespace

base::Status detail::reset_benefits() {
  Benefits b = TRY(ParseBenefits(detail::kBenefitsDoc));
  store(std::make_shared<const Benefits>(std::move(b)), nullptr);
  return {};
}

base::Status LoadBenefitsLocal(std::string_view body) {
  Benefits b = TRY(ParseBenefits(detail::kBenefitsDoc));
  std::shared_ptr<const BenLocal> local;
  if (!body.empty()) {
    BenLocal l = TRY(read_local(body));
    if (l.Values.empty()) return base::fail(base::Error::other("values: missing"));
    Json values = TRY(base::json::parse(l.Values));
    TRY(applyNumbers(b, values));
    local = std::make_shared<const BenLocal>(std::move(l));
  }
  store(std::make_shared<const Benefits>(std::move(b)), std::move(local));
  return {};
}

// ---- prompt, proposal, file ------------------------------------------------------

std::string BenefitsPrompt(const base::Time& now) {
  Benefits b = Ben();
  auto shape = base::json::encode_indent(benNumbers(b), 1);
  std::string programs;
  for (const auto& p : b.Programs) {
    if (!programs.empty()) programs += "; ";
    programs += p.ID + " = " + p.EN;
  }
  std::string t;
  t += fmt::format("You are helping a US household app keep benefit eligibility thresholds current (today is {}).\n",
                   now.local().date());
  t += "Reply with ONLY one JSON object in EXACTLY the shape below (same keys, same array lengths), with the latest "
       "official figures.\n";
  t += "fpl: the HHS poverty guidelines for the 48 contiguous states (annual, household sizes 1-8, \"add\" = each "
       "extra person) and their year.\n";
  t += "smi60: 60% of state median income for a four-person household, as used by each state's LIHEAP program in "
       "the current federal fiscal year, with the period \"YYYY-MM-DD/YYYY-MM-DD\".\n";
  t += "eitc: the IRS maximum credits for 0, 1, 2 and 3+ children and the incomes where the credit fully phases out "
       "(single/HOH and married filing jointly), with the tax year, and the most investment income a filer may have "
       "(invest_max).\n";
  t += "ctc: the federal credit per child, the refundable maximum, the phase-out starts (single, joint) and the "
       "credit for other dependents.\n";
  t += "programs: income limits in percent of the poverty guideline (pct, free_pct, min_pct) or state percentages, "
       "for these programs: " +
       programs + ".\n";
  t += "Use only official sources (HHS, IRS, USDA, state agencies) and add a \"sources\" object with one short "
       "citation per top-level key.\n";
  t += "If a figure is not published, keep the current number and say so in sources — never guess.\n";
  t += "\n";
  t += shape ? *shape : "{}";
  return t;
}

base::Result<BenefitsProposal> BenefitsPropose(std::string_view text) {
  Json obj = TRY(detail::reply_object(text));
  BenefitsProposal out;
  out.Sources = detail::reply_sources(obj);
  obj.erase("sources");
  // Stored as given, top-level members in ascending order.
  Json reply = Json::object();
  std::vector<std::string> keys;
  for (const auto& [k, v] : obj.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  for (const auto& k : keys) reply[k] = obj.at(k);
  out.Numbers = TRY(base::json::encode(reply));

  Benefits cur = Ben();
  TRY(compare("benefits", "", benNumbers(cur), reply, out.Changes));
  bool missing =
      std::any_of(out.Changes.begin(), out.Changes.end(), [](const Change& c) { return c.Flag == "missing"; });
  if (missing) return base::fail(base::Error::other("missing figures"));
  TRY(applyNumbers(cur, reply));  // only to find type errors
  return out;
}

base::Result<std::string> BenefitsApplyFile(std::string_view numbers,
                                            const std::optional<std::map<std::string, std::string>>& sources,
                                            const base::Time& now) {
  BenLocal l{now.local().date(), sources, std::string(numbers)};
  return base::json::encode_indent(ToJson(l), 1);
}

}  // namespace qv::taxdata
