#include "internal/taxdata/update.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/taxdata/internal.h"

namespace qv::taxdata {

using base::Json;

namespace {

struct Label {
  const char* section;
  const char* zh;
  const char* en;
};

constexpr Label kLabels[] = {
    {"brackets", "联邦税率表（各档上限）", "Federal brackets (upper limits)"},
    {"standard", "标准扣除、SALT", "Standard deduction, SALT"},
    {"limits", "退休 / HSA 额度、收入上限", "Retirement / HSA limits, phase-outs"},
    {"payroll", "工资税、社安上限、1099 门槛", "Payroll taxes, SS wage base, 1099 threshold"},
    {"mileage", "里程费率（美分 / 英里）", "Mileage rates (¢/mile)"},
    {"business", "营业抵扣额度（第179条、小额资产、礼品、开办费、SEP）",
     "Business limits (Sec. 179, de minimis, gifts, start-up, SEP)"},
};

constexpr std::string_view kAcceptedSuffix = "（AI 提出，用户核对后采用 / proposed by AI, confirmed by user）";

// The updatable section of a table set by name; null for any other name.
template <class D>
auto section_of(D& db, std::string_view name) -> decltype(&db.US.Brackets) {
  if (name == "brackets") return &db.US.Brackets;
  if (name == "standard") return &db.US.Standard;
  if (name == "limits") return &db.US.Limits;
  if (name == "payroll") return &db.US.Payroll;
  if (name == "mileage") return &db.US.Mileage;
  if (name == "business") return &db.US.Business;
  return nullptr;
}

Json parse_raw(const std::string& raw) {
  auto j = base::json::parse(raw);
  return j ? std::move(*j) : Json();
}

base::Result<Override> read_override(const Json& j, size_t i) {
  Override o;
  if (j.is_null()) return o;
  if (!j.is_object()) return base::fail(base::Error::other(fmt::format("override {}: not an object", i + 1)));
  auto text = [&](std::string_view name, std::string& out) -> base::Status {
    const Json* m = detail::member(j, name);
    if (!m || m->is_null()) return {};
    if (!m->is_string()) {
      return base::fail(base::Error::other(fmt::format("override {}: \"{}\" is not text", i + 1, name)));
    }
    out = m->get<std::string>();
    return {};
  };
  TRY(text("section", o.Section));
  TRY(text("year", o.Year));
  TRY(text("source", o.Source));
  TRY(text("date", o.Date));
  const Json* v = detail::member(j, "value");
  o.Value = v ? detail::raw(*v) : "null";
  return o;
}

}  // namespace

// ---- JSON forms -------------------------------------------------------------------

Json ToJson(const Override& o) {
  Json j = Json::object();
  j["section"] = o.Section;
  j["year"] = o.Year;
  j["value"] = parse_raw(o.Value);
  j["source"] = o.Source;
  j["date"] = o.Date;
  return j;
}

Json ToJson(const std::vector<Override>& list) {
  if (list.empty()) return Json();
  Json a = Json::array();
  for (const auto& o : list) a.push_back(ToJson(o));
  return a;
}

Json ToJson(const Change& c) {
  Json j = Json::object();
  j["path"] = c.Path;
  j["old"] = c.Old;
  j["new"] = c.New;
  if (!c.Flag.empty()) j["flag"] = c.Flag;
  if (c.Pct != 0) j["pct"] = c.Pct;
  return j;
}

Json ToJson(const SectionProposal& p) {
  Json j = Json::object();
  j["section"] = p.Section;
  j["zh"] = p.ZH;
  j["en"] = p.EN;
  j["source"] = p.Source;
  j["base_year"] = p.Base;
  j["ok"] = p.OK;
  if (!p.Error.empty()) j["error"] = p.Error;
  Json changes = Json::array();
  for (const auto& c : p.Changes) changes.push_back(ToJson(c));
  j["changes"] = std::move(changes);
  j["value"] = parse_raw(p.Value);
  return j;
}

const std::vector<std::string>& UpdatableSections() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& l : kLabels) v.emplace_back(l.section);
    return v;
  }();
  return names;
}

// ---- overrides ----------------------------------------------------------------------

namespace {

// `over` laid on `base` figure by figure: an object member by member (the
// base's other members stay, and their paths go to `kept`; a null member is
// no figure and keeps the base's), anything else whole.
Json overlay(const Json& base, const Json& over, const std::string& path, std::vector<std::string>& kept) {
  if (!base.is_object() || !over.is_object()) return over;
  Json out = base;
  for (const auto& [k, v] : base.items()) {
    const std::string at = path.empty() ? k : path + "." + k;
    auto it = over.find(k);
    if (it == over.end() || it->is_null()) {
      kept.push_back(at);
      continue;
    }
    out[k] = overlay(v, *it, at, kept);
  }
  for (const auto& [k, v] : over.items())
    if (!base.contains(k)) out[k] = v;
  return out;
}

// The overrides of each section and year, in the order first named, each
// the later entries laid on the earlier ones.
struct Laid {
  std::string section, year;
  Json value;
  std::string raw;  // an entry whose value does not read: whole, as written
};

std::vector<Laid> layOverrides(const std::vector<Override>& list) {
  std::vector<Laid> out;
  for (const auto& o : list) {
    auto it = std::find_if(out.begin(), out.end(), [&](const Laid& l) { return l.section == o.Section && l.year == o.Year; });
    if (it == out.end()) it = out.insert(out.end(), Laid{o.Section, o.Year, Json(), std::string()});
    auto v = base::json::parse(o.Value);
    if (!v) {
      it->value = Json();
      it->raw = o.Value;
      continue;
    }
    std::vector<std::string> unused;
    it->value = it->raw.empty() && !it->value.is_null() ? overlay(it->value, *v, "", unused) : std::move(*v);
    it->raw.clear();
  }
  return out;
}

}  // namespace

Json ToJson(const std::vector<Carried>& list) {
  Json a = Json::array();
  for (const auto& c : list)
    a.push_back(Json{{"section", c.Section}, {"year", c.Year}, {"from", c.From}, {"figures", c.Figures}});
  return a;
}

std::vector<Carried> CarriedFigures() {
  std::lock_guard lock(detail::tables_mu());
  return detail::loaded_carried();
}

base::Status LoadOverrides(std::string_view body) {
  std::lock_guard lock(detail::tables_mu());
  std::vector<Override> list;
  if (!body.empty()) {
    auto j = base::json::parse(body);
    if (!j) return base::fail(j.error());
    if (!j->is_null()) {
      if (!j->is_array()) return base::fail(base::Error::other("not a JSON array of overrides"));
      for (size_t i = 0; i < j->size(); ++i) list.push_back(TRY(read_override((*j)[i], i)));
    }
  }
  DB db = TRY(ParseTables(detail::kTablesDoc));
  // An override replaces the figures the user confirmed, not its section's
  // whole year: a figure it does not give (one a later version of the
  // tables added) keeps the built-in figure of that year, or, for a year
  // the built-in tables do not have, the figure of the year they carry
  // over, which the tax data page then names.
  std::vector<Carried> carried;
  for (const Laid& l : layOverrides(list)) {
    Section* s = section_of(db, l.section);
    if (!s) continue;  // kept in the list, but no table of ours
    auto values = s->Values;
    if (!l.raw.empty()) {
      values[l.year] = l.raw;
    } else {
      Json base;
      std::string from;
      if (auto own = values.find(l.year); own != values.end()) {
        base = parse_raw(own->second);
      } else if (auto y = base::atoi(l.year); y && *y > 0 && *y < 100000) {
        PickedRaw near = pick_raw(*s, static_cast<int>(*y));
        if (near.raw) {
          base = parse_raw(*near.raw);
          from = near.key;
        }
      }
      std::vector<std::string> kept;
      values[l.year] = detail::raw(overlay(base, l.value, "", kept));
      if (!from.empty() && !kept.empty()) carried.push_back(Carried{l.section, l.year, from, std::move(kept)});
    }
    s->Values = std::move(values);
  }
  detail::store_tables(std::make_shared<const DB>(std::move(db)));
  detail::loaded_overrides() = std::move(list);
  detail::loaded_carried() = std::move(carried);
  return {};
}

std::vector<Override> Overrides() {
  std::lock_guard lock(detail::tables_mu());
  return detail::loaded_overrides();
}

std::string latest(const Section& s, int year) { return pick_raw(s, year).key; }

// ---- prompt ---------------------------------------------------------------------------

std::string UpdatePrompt(int year) {
  auto db = Tables();
  std::map<std::string, Json> members;  // written in ascending key order
  for (const auto& l : kLabels) {
    const Section* s = section_of(*db, l.section);
    auto r = pick_raw(*s, year);
    members[l.section] = r.raw ? parse_raw(*r.raw) : Json();
  }
  members["year"] = year;
  Json shape = Json::object();
  for (auto& [k, v] : members) shape[k] = std::move(v);
  auto body = base::json::encode_indent(shape, 1);

  std::string p;
  p +=
      fmt::format("You are helping a US bookkeeping app keep its federal tax figures current for tax year {}.\n", year);
  p += fmt::format(
      "Reply with ONLY one JSON object in EXACTLY the shape below (same keys, same array lengths), filled with the "
      "official figures for tax year {}.\n",
      year);
  p += "Use only official sources (IRS revenue procedures and notices, SSA, Treasury) and add a \"sources\" object "
       "with one short citation per section.\n";
  p += fmt::format(
      "Example: \"sources\": {{\"brackets\": \"IRS Rev. Proc. 2025-32\"}}. If a {} figure has not been published yet, "
      "give it as null — never guess.\n",
      year);
  p += "brackets: for each filing status, the upper limits of the 10, 12, 22, 24, 32 and 35 percent brackets "
       "(dollars).\n";
  p += "mileage: standard mileage rates in cents per mile (business, medical, charity), one item per rate period "
       "with the date it starts in \"from\" (YYYY-MM-DD).\n";
  p += "payroll.nec_threshold is the 1099-NEC/MISC reporting threshold; payroll.supp_rate and supp_top_rate are the "
       "flat withholding rates of supplemental wages (Pub. 15), the top one on an employee's supplemental wages of the "
       "year above supp_top_over; limits.k401_6063 is the extra 401(k) catch-up for ages 60 to 63.\n";
  p += "business: sec179_limit, sec179_phaseout and sec179_suv in dollars; bonus_pct in percent; auto_dep_bonus and "
       "auto_dep_nobonus as first-year depreciation caps in dollars, auto_dep_year2, auto_dep_year3 and "
       "auto_dep_later as the caps of the second, third and each later year (Rev. Proc. tables of the year placed "
       "in service); de_minimis in dollars per item; "
       "gift_per_recipient in dollars per recipient; meals_pct in percent; startup_costs as the first-year deduction "
       "in dollars; sep_limit and edu_assistance in dollars.\n";
  p += fmt::format("Current values (shape example — replace with {} figures):\n", year);
  p += body ? *body : "{}";
  return p;
}

// ---- comparison -----------------------------------------------------------------------

base::Status compare(std::string_view section, const std::string& path, const Json& cur, const Json& pasted,
                     std::vector<Change>& changes) {
  auto misfit = [](std::string msg) { return base::fail(base::Error::other(std::move(msg))); };
  if (cur.is_array()) {
    if (!pasted.is_array()) return misfit(path + ": 应该是列表 / expected a list");
    if (section == "mileage" && path.empty()) {
      // A year may gain or lose rate periods: each pasted period is held
      // against the current one at its place, or the last current one.
      if (pasted.empty() || pasted.size() > 4) return misfit("mileage: 1–4 periods");
      for (size_t i = 0; i < pasted.size(); ++i) {
        const Json& c = cur.empty() ? Json() : cur[std::min(i, cur.size() - 1)];
        TRY(compare(section, fmt::format("[{}]", i), c, pasted[i], changes));
      }
      return {};
    }
    if (pasted.size() != cur.size()) {
      return misfit(fmt::format("{}: 应该有 {} 项 / expected {} items", path, cur.size(), cur.size()));
    }
    for (size_t i = 0; i < cur.size(); ++i) {
      TRY(compare(section, fmt::format("{}[{}]", path, i), cur[i], pasted[i], changes));
    }
    return {};
  }
  if (cur.is_number()) {
    double old = cur.get<double>();
    if (pasted.is_null()) {
      changes.push_back({path, Json(old), Json(), "missing", 0});
      return {};
    }
    if (!pasted.is_number() || pasted.get<double>() < 0) return misfit(path + ": 应该是数字 / expected a number");
    double now = pasted.get<double>();
    if (now == old) return {};
    Change c{path, Json(old), Json(now), "", 0};
    if (old != 0) {
      double ratio = now / old - 1;
      c.Pct = base::round_half_away(1000 * ratio) / 10;
      if (std::fabs(ratio) > 0.25) c.Flag = "big";
    }
    changes.push_back(std::move(c));
    return {};
  }
  if (cur.is_string()) {
    if (!pasted.is_string()) return misfit(path + ": 应该是文字 / expected text");
    const auto& now = pasted.get_ref<const std::string&>();
    if (base::text::has_suffix(path, ".from") && !base::valid_date(now)) {
      return misfit(path + ": 日期格式 / date format");
    }
    if (now != cur.get_ref<const std::string&>()) changes.push_back({path, cur, pasted, "", 0});
    return {};
  }
  if (cur.is_object()) {
    if (!pasted.is_object()) return misfit(path + ": 应该是对象 / expected an object");
    std::vector<std::string> names;
    for (const auto& [k, v] : cur.items()) names.push_back(k);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      auto it = pasted.find(name);
      if (it == pasted.end()) return misfit(fmt::format("{}.{}: 缺少 / missing", path, name));
      std::string sub = path.empty() ? name : path + "." + name;
      TRY(compare(section, sub, cur.at(name), *it, changes));
    }
    std::vector<std::string> extra;
    for (const auto& [k, v] : pasted.items()) {
      if (!cur.contains(k)) extra.push_back(k);
    }
    if (!extra.empty()) {
      std::sort(extra.begin(), extra.end());
      return misfit(fmt::format("{}.{}: 多出来的项目 / unexpected key", path, extra.front()));
    }
    return {};
  }
  return {};  // booleans and nulls are not compared
}

// ---- proposal and acceptance ---------------------------------------------------------

namespace detail {

base::Result<Json> reply_object(std::string_view text) {
  // From the first "{" to the last "}": chat replies wrap the object in prose
  // or code fences. Latin-1 lets the dot take any byte, valid UTF-8 or not.
  static const RE2 kObject = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_dot_nl(true);
    o.set_log_errors(false);
    return RE2("(\\{.*\\})", o);
  }();
  std::string match;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), kObject, &match)) {
    return base::fail(base::Error::other("unreadable"));
  }
  auto j = base::json::parse(match);
  if (!j || !j->is_object()) return base::fail(base::Error::other("unreadable"));
  return std::move(*j);
}

std::optional<std::map<std::string, std::string>> reply_sources(const Json& obj) {
  auto it = obj.find("sources");
  if (it == obj.end() || !it->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : it->items()) {
    if (!v.is_string()) return std::nullopt;
    out[k] = v.get<std::string>();
  }
  return out;
}

}  // namespace detail

base::Result<std::vector<SectionProposal>> Propose(int year, std::string_view text) {
  Json obj = TRY(detail::reply_object(text));
  if (auto it = obj.find("year"); it != obj.end()) {
    // Only a whole number counts as a year; "2027" as text is let pass.
    std::optional<std::string> pasted;
    if (it->is_number_unsigned()) {
      if (it->get<std::uint64_t>() != static_cast<std::uint64_t>(year))
        pasted = std::to_string(it->get<std::uint64_t>());
    } else if (it->is_number_integer()) {
      if (it->get<std::int64_t>() != year) pasted = std::to_string(it->get<std::int64_t>());
    }
    if (pasted) return base::fail(base::Error::other("year mismatch: " + *pasted));
  }
  auto sources = detail::reply_sources(obj);
  auto db = Tables();
  std::vector<SectionProposal> out;
  for (const auto& l : kLabels) {
    auto it = obj.find(l.section);
    if (it == obj.end() || it->is_null()) continue;
    SectionProposal p;
    p.Section = l.section;
    p.ZH = l.zh;
    p.EN = l.en;
    if (sources) {
      if (auto s = sources->find(l.section); s != sources->end()) p.Source = base::text::trim_space(s->second);
    }
    const Section* sec = section_of(*db, l.section);
    auto r = pick_raw(*sec, year);
    p.Base = r.key;
    p.Value = detail::raw(*it);
    Json cur = r.raw ? parse_raw(*r.raw) : Json();
    if (auto st = compare(l.section, "", cur, *it, p.Changes); !st) p.Error = st.error().message();
    p.OK = p.Error.empty();
    bool missing = std::any_of(p.Changes.begin(), p.Changes.end(), [](const Change& c) { return c.Flag == "missing"; });
    if (missing) {
      p.OK = false;
      p.Error = "AI 没有给出全部数字 / some figures are missing";
    }
    if (p.Source.empty() && p.OK) p.Error = "没有写来源 / no source given";  // a warning only
    out.push_back(std::move(p));
  }
  if (out.empty()) return base::fail(base::Error::other("no sections"));
  return out;
}

base::Result<std::string> Apply(int year, const std::vector<SectionProposal>& proposals,
                                const std::vector<std::string>& ticked, const base::Time& now) {
  std::vector<Override> list = Overrides();
  std::string key = std::to_string(year);
  bool chosen = false;
  for (const auto& p : proposals) {
    if (std::find(ticked.begin(), ticked.end(), p.Section) == ticked.end()) continue;
    if (!p.OK) return base::fail(base::Error::other(p.Section + ": " + p.Error));
    std::erase_if(list, [&](const Override& o) { return o.Section == p.Section && o.Year == key; });
    list.push_back({p.Section, key, p.Value, p.Source + std::string(kAcceptedSuffix), now.local().date()});
    chosen = true;
  }
  if (!chosen) return base::fail(base::Error::other("nothing chosen"));
  return base::json::encode_indent(ToJson(list), 1);
}

}  // namespace qv::taxdata
