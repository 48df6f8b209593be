// The record kinds of the tax module: household members, the yearly tax
// profile and tax documents, with their JSON forms and validators.
#include <algorithm>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/ledger/errors.h"
#include "internal/modules/tax/internal.h"
#include "internal/modules/tax/tax.h"
#include "internal/taxdata/taxdata.h"

namespace qv::tax {

using base::Json;

// ---- JSON forms -----------------------------------------------------------------------

void Flags::bind(base::json::Fields& f) {
  f("workplace_plan", workplace_plan)("hdhp", hdhp)("educator", educator)("special", special)("student", student)(
      "blind", blind)("disabled", disabled)("aotc", aotc);
}

// Nested values read with the strictness of the whole record.
base::Status read_value(const Json& j, Flags& out) { return ledger::ReadNested(j, out); }

void to_json(Json& j, const Flags& f) {
  j = Json{{"workplace_plan", f.workplace_plan},
           {"hdhp", f.hdhp},
           {"educator", f.educator},
           {"special", f.special},
           {"student", f.student},
           {"blind", f.blind},
           {"disabled", f.disabled}};
  if (f.aotc) j["aotc"] = true;
}

void YearData::bind(base::json::Fields& f) {
  f("k401", k401)("ira_trad", ira_trad)("ira_roth", ira_roth)("hsa", hsa)("state_rate", state_rate)("hsa_payroll",
                                                                                                  hsa_payroll)(
      "state", state)("moved", moved)("form8814", form8814);
}

base::Status read_value(const Json& j, YearData& out) { return ledger::ReadNested(j, out); }

void to_json(Json& j, const YearData& y) {
  j = Json{{"k401", y.k401}, {"ira_trad", y.ira_trad}, {"ira_roth", y.ira_roth}, {"hsa", y.hsa}};
  if (y.state_rate) j["state_rate"] = *y.state_rate;
  if (y.hsa_payroll) j["hsa_payroll"] = *y.hsa_payroll;
  if (!y.state.empty()) j["state"] = y.state;
  if (!y.moved.empty()) j["moved"] = y.moved;
  if (y.form8814) j["form8814"] = true;
}

void Member::bind(base::json::Fields& f) {
  f("id", id)("name", name)("rel", rel)("dob", dob)("state", state)("work_state", work_state)("occupation", occupation)(
      "flags", flags)("years", years)("note", note);
}

void to_json(Json& j, const Member& m) {
  Json years = Json::object();
  for (const auto& [k, y] : m.years) years[k] = y;
  j = Json{{"id", m.id},
           {"name", m.name},
           {"rel", m.rel},
           {"dob", m.dob},
           {"state", m.state},
           {"work_state", m.work_state},
           {"occupation", m.occupation},
           {"flags", m.flags},
           {"years", std::move(years)},
           {"note", m.note}};
}

int Member::Age(int year) const {
  if (dob.size() < 4) return -1;
  auto born = base::atoi(std::string_view(dob).substr(0, 4));
  return year - static_cast<int>(born ? *born : 0);
}

std::string Member::StateIn(int year) const {
  // The years' keys are four digits (the validator's rule): their order as
  // text is their order as years.
  const std::string key = std::to_string(year);
  for (auto it = years.upper_bound(key); it != years.begin();) {
    --it;
    if (!it->second.state.empty()) return it->second.state;
  }
  return state;
}

std::optional<Move> Member::MoveIn(int year) const {
  auto it = years.find(std::to_string(year));
  if (it == years.end() || it->second.state.empty() || it->second.moved.empty()) return std::nullopt;
  const std::string from = StateIn(year - 1);
  if (from.empty() || from == it->second.state) return std::nullopt;
  return Move{it->second.moved, from, it->second.state};
}

bool Member::Senior(int year) const {
  const int age = Age(year);
  return age >= 65 || (age == 64 && std::string_view(dob).substr(4) == "-01-01");
}

YearData Member::Y(int year) const {
  auto it = years.find(std::to_string(year));
  return it == years.end() ? YearData{} : it->second;
}

void Link::bind(base::json::Fields& f) { f("book", book)("pct", pct); }

base::Status read_value(const Json& j, Link& out) { return ledger::ReadNested(j, out); }

void to_json(Json& j, const Link& l) { j = Json{{"book", l.book}, {"pct", l.pct}}; }

void Profile::bind(base::json::Fields& f) {
  f("year", year)("filing_status", filing_status)("agi_override", agi_override)("force_itemize", force_itemize)(
      "taxpayer_65", taxpayer_65)("spouse_65", spouse_65)("taxpayer_blind", taxpayer_blind)(
      "spouse_blind", spouse_blind)("children", children)("items", items)("links", links)("saved", saved)(
      "lived_apart", lived_apart)("st_loss_carryover", st_loss_carryover)("lt_loss_carryover", lt_loss_carryover)(
      "passive_loss_carryover", passive_loss_carryover);
}

void to_json(Json& j, const Profile& p) {
  j = Json{{"year", p.year}, {"filing_status", p.filing_status}};
  if (p.agi_override) j["agi_override"] = *p.agi_override;
  Json items = Json::object();
  for (const auto& [k, v] : p.items) items[k] = v ? Json(*v) : Json(nullptr);
  j["force_itemize"] = p.force_itemize;
  j["taxpayer_65"] = p.taxpayer_65;
  j["spouse_65"] = p.spouse_65;
  j["taxpayer_blind"] = p.taxpayer_blind;
  j["spouse_blind"] = p.spouse_blind;
  j["children"] = p.children;
  j["items"] = std::move(items);
  j["links"] = p.links;
  j["saved"] = p.saved;
  // Written only when set, so profiles without them read back unchanged.
  if (p.lived_apart) j["lived_apart"] = true;
  if (p.st_loss_carryover) j["st_loss_carryover"] = *p.st_loss_carryover;
  if (p.lt_loss_carryover) j["lt_loss_carryover"] = *p.lt_loss_carryover;
  if (p.passive_loss_carryover) j["passive_loss_carryover"] = *p.passive_loss_carryover;
}

void to_json(Json& j, const Derived& d) {
  j = Json{{"suggested_status", d.suggested_status}};
  if (d.me) j["me"] = *d.me;
  if (d.spouse) j["spouse"] = *d.spouse;
  j["dependents"] = d.dependents;
  j["children_under_17"] = d.children_under_17;
  j["children_under_13"] = d.children_under_13;
  j["taxpayer_65"] = d.taxpayer_65;
  j["spouse_65"] = d.spouse_65;
  j["taxpayer_blind"] = d.taxpayer_blind;
  j["spouse_blind"] = d.spouse_blind;
  j["warnings"] = d.warnings;
  if (d.move) j["move"] = Json{{"date", d.move->date}, {"from", d.move->from}, {"to", d.move->to}};
}

void to_json(Json& j, const AGIPart& p) {
  j = Json{{"label", p.label}, {"amount", p.amount}};
  if (!p.kind.empty()) j["kind"] = p.kind;
  if (!p.line.empty()) j["line"] = p.line;
  if (!p.source.zh.empty() || !p.source.en.empty()) j["source"] = p.source;
  if (p.k1) j["k1"] = Json{{"box1", p.k1->box1}, {"box4", p.k1->box4}};
}

void StateRow::bind(base::json::Fields& f) { f("state", state)("wages", wages)("tax", tax); }

base::Status read_value(const Json& j, StateRow& out) { return ledger::ReadNested(j, out); }

void to_json(Json& j, const StateRow& r) { j = Json{{"state", r.state}, {"wages", r.wages}, {"tax", r.tax}}; }

void TaxDoc::bind(base::json::Fields& f) {
  f("id", id)("year", year)("form", form)("person", person)("issuer", issuer)("fields", fields)("blob", blob)(
      "mime", mime)("filename", filename)("status", status)("note", note)("ocr_text", ocr_text)("account", account)(
      "replace_trades", replace_trades)("states", states);
}

void to_json(Json& j, const TaxDoc& d) {
  Json fields = Json::object();
  for (const auto& [k, v] : d.fields) fields[k] = v;
  j = Json{{"id", d.id},         {"year", d.year},     {"form", d.form},
           {"person", d.person}, {"issuer", d.issuer}, {"fields", std::move(fields)},
           {"blob", d.blob},     {"mime", d.mime},     {"filename", d.filename},
           {"status", d.status}, {"note", d.note}};
  if (!d.ocr_text.empty()) j["ocr_text"] = d.ocr_text;
  if (!d.account.empty()) j["account"] = d.account;
  if (d.replace_trades) j["replace_trades"] = true;
  if (!d.states.empty()) j["states"] = d.states;
}

// ---- validators --------------------------------------------------------------------------

namespace detail {
namespace {

constexpr size_t kOCRTextBytes = 20000;

base::Error Bad() { return modules::V("err.bad_request"); }

bool validState(const std::string& code) { return code.empty() || taxdata::ValidState(code); }

}  // namespace

std::optional<int> YearText(std::string_view text, int lo, int hi) {
  auto n = base::atoi(text);
  if (!n || *n < lo || *n > hi || std::to_string(*n) != text) return std::nullopt;
  return static_cast<int>(*n);
}

base::Result<Json> ValidateMember(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  Member m;
  TRY(modules::Decode(raw, m));
  m.id = std::string(id);
  m.name = modules::Text(m.name, 60);
  if (m.name.empty()) return std::unexpected(modules::V("err.name_required"));
  if (!modules::OneOf(m.rel, "self", "spouse", "child", "dependent", "parent")) return std::unexpected(Bad());
  if (m.rel == "self" || m.rel == "spouse") {
    for (const auto& other : c.book.RecIDs("member")) {
      Member o;
      if (other != id && c.book.Rec("member", other, o) && o.rel == m.rel)
        return std::unexpected(modules::V("err.one_self_spouse"));
    }
  }
  TRY(modules::Date(m.dob, true));
  if (!validState(m.state)) return std::unexpected(modules::V("err.bad_state", m.state));
  if (!validState(m.work_state)) return std::unexpected(modules::V("err.bad_state", m.work_state));
  if (!modules::OneOf(m.flags.hdhp, "", "self", "family") ||
      !modules::OneOf(m.flags.special, "", "reservist", "artist", "fee_basis", "impairment"))
    return std::unexpected(Bad());
  m.occupation = modules::Text(m.occupation, 60);
  m.note = modules::Text(m.note, 300);
  // Ascending key order, so a refusal names the first bad year.
  for (const auto& [key, y] : m.years) {
    if (!YearText(key, 1990, 2100)) return std::unexpected(modules::V("err.bad_year"));
    // The payroll part is a part of the HSA total, never more.
    bool ok = y.k401 >= 0 && y.ira_trad >= 0 && y.ira_roth >= 0 && y.hsa >= 0 &&
              (!y.state_rate || (*y.state_rate >= 0 && *y.state_rate <= 20)) &&
              (!y.hsa_payroll || (*y.hsa_payroll >= 0 && *y.hsa_payroll <= y.hsa));
    if (!ok) return std::unexpected(modules::V("err.bad_amount", key));
    if (!validState(y.state)) return std::unexpected(modules::V("err.bad_state", y.state));
    // A move is a day of its own year, into the state the year names.
    if (!y.moved.empty()) {
      TRY(modules::Date(y.moved, false));
      if (y.state.empty() || !y.moved.starts_with(key + "-")) return std::unexpected(modules::V("err.bad_date"));
    }
  }
  return Json(m);
}

base::Result<Json> ValidateProfile(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  Profile p;
  TRY(modules::Decode(raw, p));
  auto year = YearText(id, 1990, 2100);
  if (!year) return std::unexpected(modules::V("err.bad_year"));
  p.year = *year;
  if (!modules::OneOf(p.filing_status, "single", "mfj", "mfs", "hoh", "qss")) return std::unexpected(Bad());
  if (p.children < 0 || p.children > 30) return std::unexpected(Bad());
  for (const auto* typed : {&p.st_loss_carryover, &p.lt_loss_carryover, &p.passive_loss_carryover})
    if (*typed && **typed < 0) return std::unexpected(Bad());
  for (const auto& [key, amount] : p.items)
    if (!IsCatalogKey(key)) return std::unexpected(Bad());
  for (const auto& l : p.links) {
    auto it = c.books.find(l.book);
    bool ok = it != c.books.end() && it->second && !modules::OneOf(it->second->info().type, "personal", "nonprofit") &&
              l.pct >= 0 && l.pct <= 100;
    if (!ok) return std::unexpected(modules::V("err.bad_link"));
  }
  p.saved = true;
  return Json(p);
}

modules::Relinked RelinkProfile(std::string_view raw, const modules::BookIDs& ids) {
  modules::Relinked out;
  auto j = base::json::parse(raw);
  if (!j || !j->is_object()) return out;
  bool changed = false;
  // Every member a lenient reading may take for "links" and "book".
  for (auto& [key, links] : j->items()) {
    if (!base::text::ascii_equal_fold(key, "links") || !links.is_array()) continue;
    Json kept = Json::array();
    for (auto& link : links) {
      bool drop = false;
      if (link.is_object())
        for (auto& [name, book] : link.items()) {
          if (!base::text::ascii_equal_fold(name, "book") || !book.is_string()) continue;
          const auto& old_id = book.get_ref<const std::string&>();
          if (auto it = ids.find(old_id); it != ids.end()) {
            changed |= it->second != old_id;
            book = it->second;
          } else if (!drop) {
            out.dropped.push_back(old_id);
            drop = true;
          }
        }
      if (drop)
        changed = true;
      else
        kept.push_back(std::move(link));
    }
    links = std::move(kept);
  }
  if (!changed) return out;
  auto text = base::json::encode(*j);
  if (!text) return {};  // left as it was
  out.raw = std::move(*text);
  return out;
}

std::vector<std::string> ProfileLinks(std::string_view raw) {
  // Whatever part of the record reads: a profile that fails part-way still
  // names no book beyond these.
  Profile p;
  if (auto j = base::json::parse(raw)) (void)ledger::ReadRecord(*j, p, false);
  std::vector<std::string> out;
  for (Link& l : p.links) out.push_back(std::move(l.book));
  return out;
}

base::Result<Json> ValidateTaxDoc(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  TaxDoc d;
  TRY(modules::Decode(raw, d));
  d.id = std::string(id);
  if (d.year < 2000 || d.year > 2100) return std::unexpected(modules::V("err.bad_year"));
  const Form* form = FindForm(d.form);
  if (!form || !modules::OneOf(d.status, "draft", "confirmed") || !RE2::FullMatch(d.blob, Pattern().blob))
    return std::unexpected(Bad());
  for (const auto& [key, amount] : d.fields) {
    auto field = std::ranges::find_if(form->fields, [&](const FormField& f) { return f.key == key; });
    if (field == form->fields.end() || (amount < 0 && !field->loss)) return std::unexpected(Bad());
  }
  // The brokerage account and the choice over its trades are a 1099-B's:
  // another form keeps neither (a document changed to another form drops
  // them). The account must be one of the book's.
  if (d.form != "1099-b") {
    d.account.clear();
    d.replace_trades = false;
  }
  if (!d.account.empty() && !c.book.RecRaw("invacct", d.account)) return std::unexpected(modules::V("err.not_found"));
  // A W-2's state rows (boxes 15-17); box 17 is then their taxes' total, so
  // the SALT row and a release that reads box 17 alone count the same tax.
  if (d.form != "w2") d.states.clear();
  if (d.states.size() > 6) return std::unexpected(Bad());
  if (!d.states.empty()) {
    modules::Money total;
    for (const StateRow& r : d.states) {
      if (r.state.empty() || !taxdata::ValidState(r.state)) return std::unexpected(modules::V("err.bad_state", r.state));
      if (r.wages < 0 || r.tax < 0) return std::unexpected(Bad());
      total = total + r.tax;
    }
    d.fields["box17"] = total;
  }
  d.issuer = modules::Text(d.issuer, 120);
  d.note = modules::Text(d.note, 500);
  d.filename = modules::FileName(d.filename, 200);
  d.mime = modules::Text(d.mime, 100);
  d.person = modules::Text(d.person, 40);
  // Cut on a character boundary, so the stored text stays valid UTF-8.
  d.ocr_text = std::string(base::text::cut_bytes(d.ocr_text, kOCRTextBytes));
  return Json(d);
}

}  // namespace detail
}  // namespace qv::tax
