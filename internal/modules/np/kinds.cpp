// The record kinds of the nonprofit module and their checks.
#include <utility>

#include "internal/ledger/book.h"
#include "internal/modules/np/internal.h"
#include "internal/modules/np/np.h"

namespace qv::np {

using base::Json;
using modules::V;

// ---- JSON forms --------------------------------------------------------------------

void Settings::bind(base::json::Fields& f) {
  f("org_type", org_type)("legal_name", legal_name)("ein", ein)("address", address)("formed_year", formed_year)(
      "signer", signer)("signer_title", signer_title)("thanks", thanks);
}

void to_json(Json& j, const Settings& v) {
  j = Json{{"org_type", v.org_type},       {"legal_name", v.legal_name}, {"ein", v.ein},
           {"address", v.address},         {"formed_year", v.formed_year}, {"signer", v.signer},
           {"signer_title", v.signer_title}, {"thanks", v.thanks}};
}

void FundClass::bind(base::json::Fields& f) { f("through", through)("restricted", restricted); }
void to_json(Json& j, const FundClass& v) { j = Json{{"through", v.through}, {"restricted", v.restricted}}; }
base::Status read_value(const Json& j, FundClass& out) { return ledger::ReadNested(j, out); }

bool Fund::RestrictedIn(int year) const {
  for (const FundClass& c : classes)
    if (year <= c.through) return c.restricted;
  return restricted;
}

void Fund::bind(base::json::Fields& f) {
  f("id", id)("name", name)("restricted", restricted)("kind", kind)("purpose", purpose)("active", active)(
      "available", available)("classes", classes);
}

void to_json(Json& j, const Fund& v) {
  j = Json{{"id", v.id},     {"name", v.name},       {"restricted", v.restricted},
           {"kind", v.kind}, {"purpose", v.purpose}, {"active", v.active}};
  // Funds saved before time restrictions had a date keep their shape.
  if (!v.available.empty()) j["available"] = v.available;
  if (!v.classes.empty()) j["classes"] = v.classes;
}

void Release::bind(base::json::Fields& f) { f("id", id)("fund", fund)("date", date)("amount", amount)("memo", memo); }

void to_json(Json& j, const Release& v) {
  j = Json{{"id", v.id}, {"fund", v.fund}, {"date", v.date}, {"amount", v.amount}, {"memo", v.memo}};
}

void Donor::bind(base::json::Fields& f) {
  f("id", id)("name", name)("kind", kind)("email", email)("phone", phone)("address", address)("note", note);
}

void to_json(Json& j, const Donor& v) {
  j = Json{{"id", v.id},       {"name", v.name},       {"kind", v.kind}, {"email", v.email},
           {"phone", v.phone}, {"address", v.address}, {"note", v.note}};
}

std::int64_t Gift::Contribution() const {
  if (method == "inkind" && services) return 0;
  // Both sides are checked amounts of at most 13 digits: no overflow.
  std::int64_t d = amount.cents - quid.cents;
  return d > 0 ? d : 0;
}

std::int64_t Gift::Deductible() const { return method == "daf" ? 0 : Contribution(); }

bool QuidProQuo(const Settings& s, const Gift& g) {
  constexpr std::int64_t kOver = 7500;  // $75.00
  return s.Deductible() && !(g.method == "inkind" && g.services) && g.quid > 0 && g.amount > kOver;
}

bool NeedsWritten(const Settings& s, const Gift& g) {
  constexpr std::int64_t kWritten = 25000;  // $250.00
  if (g.method == "inkind" && g.services) return false;
  return g.amount >= kWritten || QuidProQuo(s, g);
}

void Gift::bind(base::json::Fields& f) {
  f("id", id)("donor", donor)("date", date)("amount", amount)("method", method)("fund", fund)("account", account)(
      "revenue", revenue)("fee", fee)("check_no", check_no)("quid", quid)("quid_desc", quid_desc)(
      "inkind_desc", inkind_desc)("campaign", campaign)("receipt_sent", receipt_sent)("entry", entry)("note", note)(
      "services", services)("sale_entry", sale_entry)("payments", payments);
}

void to_json(Json& j, const Gift& v) {
  j = Json{{"id", v.id},
           {"donor", v.donor},
           {"date", v.date},
           {"amount", v.amount},
           {"method", v.method},
           {"fund", v.fund},
           {"account", v.account},
           {"revenue", v.revenue},
           {"fee", v.fee},
           {"check_no", v.check_no},
           {"quid", v.quid},
           {"quid_desc", v.quid_desc},
           {"inkind_desc", v.inkind_desc},
           {"campaign", v.campaign},
           {"receipt_sent", v.receipt_sent},
           {"entry", v.entry},
           {"note", v.note}};
  // Gifts saved before services were told from goods keep their shape.
  if (v.services) j["services"] = true;
  if (!v.sale_entry.empty()) j["sale_entry"] = v.sale_entry;
  if (!v.payments.empty()) j["payments"] = v.payments;
}

void GrantReport::bind(base::json::Fields& f) { f("due", due)("kind", kind)("done", done); }
void to_json(Json& j, const GrantReport& v) { j = Json{{"due", v.due}, {"kind", v.kind}, {"done", v.done}}; }
base::Status read_value(const Json& j, GrantReport& out) { return ledger::ReadNested(j, out); }

void GrantPay::bind(base::json::Fields& f) { f("date", date)("amount", amount)("entry", entry); }
void to_json(Json& j, const GrantPay& v) { j = Json{{"date", v.date}, {"amount", v.amount}, {"entry", v.entry}}; }
base::Status read_value(const Json& j, GrantPay& out) { return ledger::ReadNested(j, out); }

void Grant::bind(base::json::Fields& f) {
  f("id", id)("funder", funder)("name", name)("amount", amount)("awarded", awarded)("start", start)("end", end)(
      "fund", fund)("government", government)("reports", reports)("payments", payments)("note", note);
}

void to_json(Json& j, const Grant& v) {
  j = Json{{"id", v.id},           {"funder", v.funder},   {"name", v.name},
           {"amount", v.amount},   {"awarded", v.awarded}, {"start", v.start},
           {"end", v.end},         {"fund", v.fund},       {"government", v.government},
           {"reports", v.reports}, {"payments", v.payments}, {"note", v.note}};
}

namespace detail {

// ---- settings, funds, releases, donors -------------------------------------------------

base::Result<Json> ValidateSettings(const modules::Ctx&, std::string_view id, std::string_view raw) {
  if (id != "main") return std::unexpected(Bad());
  Settings s;
  TRY(modules::Decode(raw, s));
  if (!IsOrgType(s.org_type) || s.formed_year < 0 || s.formed_year > 2100) return std::unexpected(Bad());
  s.legal_name = modules::Text(s.legal_name, 120);
  s.ein = modules::Text(s.ein, 12);
  // Typed over several lines; kept on one, as printed on acknowledgements.
  s.address = modules::Address(s.address, 300);
  s.signer = modules::Text(s.signer, 80);
  s.signer_title = modules::Text(s.signer_title, 80);
  s.thanks = OneLine(s.thanks, 600);
  return Json(s);
}

namespace {

// The latest year the book has closed, 0 when none.
int lastClosed(const ledger::Book& book) {
  int last = 0;
  for (const auto& [year, closed] : book.closed())
    if (closed && year > last) last = year;
  return last;
}

// Whether the fund's money shows in a year up to `through`: a line with its
// class or one of its releases.
bool usedThrough(const ledger::Book& book, std::string_view id, int through) {
  const std::string end = std::to_string(through) + "-12-31";
  for (const ledger::Entry* e : book.entry_list()) {
    if (std::string_view(e->date) > end) continue;
    for (const auto& l : e->lines)
      if (l.class_ == id) return true;
  }
  for (const Release& r : ledger::RecAll<Release>(book, "release"))
    if (r.fund == id && r.date <= end) return true;
  return false;
}

// The classes a fund keeps for the closed years when saved with `now`: the
// years up to the last closed one keep the class they were filed with.
// Unticking "restricted" takes effect from the first open year; ticking it
// on money of closed years is refused ("err.year_closed" [year]): the
// restriction cannot reach back into a filed year, and the fund's own
// unrestricted money is no donor's restriction.
base::Status keepClosedClasses(const ledger::Book& book, const Fund& stored, Fund& now) {
  now.classes.clear();
  const int last = lastClosed(book);
  if (last == 0) return {};
  std::vector<FundClass> keep;
  for (const FundClass& c : stored.classes)
    if (c.through < last) keep.push_back(c);
  const bool at_last = stored.RestrictedIn(last);
  if (keep.empty() || keep.back().restricted != at_last)
    keep.push_back(FundClass{last, at_last});
  else
    keep.back().through = last;
  if (keep.back().restricted == now.restricted) keep.pop_back();
  if (!keep.empty() && !keep.back().restricted && now.restricted && usedThrough(book, now.id, last))
    return std::unexpected(V("err.year_closed", last));
  if (!keep.empty() && !usedThrough(book, now.id, last)) keep.clear();
  now.classes = std::move(keep);
  return {};
}

}  // namespace

base::Result<Json> ValidateFund(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  Fund f;
  TRY(modules::Decode(raw, f));
  f.name = modules::Text(f.name, 80);
  f.purpose = modules::Text(f.purpose, 300);
  f.id = std::string(id);
  if (f.name.empty()) return std::unexpected(V("err.name_required"));
  if (f.kind.empty()) f.kind = "purpose";
  if (!modules::OneOf(f.kind, "purpose", "time", "perpetual")) return std::unexpected(Bad());
  if (!f.restricted) f.kind.clear();
  // Only a time restriction ends on a date.
  if (f.kind != "time") f.available.clear();
  TRY(modules::Date(f.available, true));
  Fund stored;
  if (c.book.Rec("fund", id, stored)) {
    TRY(keepClosedClasses(c.book, stored, f));
  } else {
    f.classes.clear();
  }
  return Json(f);
}

base::Status FundDelete(const modules::Ctx& c, std::string_view id) {
  // Only the journal blocks: gifts, grants and releases naming the fund do not.
  for (const ledger::Entry* e : c.book.entry_list())
    for (const auto& l : e->lines)
      if (l.class_ == id) return std::unexpected(V("err.in_use"));
  return {};
}

base::Result<Json> ValidateRelease(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  Release r;
  TRY(modules::Decode(raw, r));
  r.memo = modules::Text(r.memo, 200);
  r.id = std::string(id);
  FundMap funds = fundMap(c.book);
  if (!funds.contains(r.fund) || !funds[r.fund].restricted || r.amount <= 0) return std::unexpected(Bad());
  TRY(modules::Date(r.date, false));
  // A closed year's net assets stay as filed: no release is dated in it,
  // and none already in it is moved or changed.
  if (auto closed = ClosedYear(c.book, r.date)) return std::unexpected(V("err.year_closed", *closed));
  Release stored;
  if (c.book.Rec("release", id, stored))
    if (auto closed = ClosedYear(c.book, stored.date)) return std::unexpected(V("err.year_closed", *closed));
  return Json(r);
}

base::Status ReleaseDelete(const modules::Ctx& c, std::string_view id) {
  Release stored;
  if (c.book.Rec("release", id, stored))
    if (auto closed = ClosedYear(c.book, stored.date)) return std::unexpected(V("err.year_closed", *closed));
  return {};
}

base::Result<Json> ValidateDonor(const modules::Ctx&, std::string_view id, std::string_view raw) {
  Donor d;
  TRY(modules::Decode(raw, d));
  d.name = modules::Text(d.name, 120);
  d.email = modules::Text(d.email, 120);
  d.phone = modules::Text(d.phone, 40);
  d.address = modules::Address(d.address, 300);
  d.note = modules::Text(d.note, 500);
  d.id = std::string(id);
  if (d.name.empty()) return std::unexpected(V("err.name_required"));
  if (d.kind.empty()) d.kind = "individual";
  if (!modules::OneOf(d.kind, "individual", "business", "foundation", "government", "other"))
    return std::unexpected(Bad());
  return Json(d);
}

base::Status DonorDelete(const modules::Ctx& c, std::string_view id) {
  // A gift's acknowledgement names its donor; grants do not block.
  for (const Gift& g : ledger::RecAll<Gift>(c.book, "gift"))
    if (g.donor == id) return std::unexpected(V("err.in_use"));
  return {};
}

// ---- gifts -----------------------------------------------------------------------------

base::Result<Json> ValidateGift(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  // New gifts come only from gift_save, which posts their entries; a record
  // write changes the acknowledgement date and the note alone.
  Gift stored;
  if (!c.book.Rec("gift", id, stored)) return std::unexpected(Bad());
  Gift body;
  TRY(modules::Decode(raw, body));
  TRY(modules::Date(body.receipt_sent, true));
  stored.receipt_sent = std::move(body.receipt_sent);
  stored.note = modules::Text(body.note, 300);
  return Json(stored);
}

base::Status GiftDelete(const modules::Ctx&, std::string_view) {
  // gift_delete removes the entry with the record.
  return std::unexpected(Bad());
}

// ---- grants ----------------------------------------------------------------------------

base::Result<Json> ValidateGrant(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  // 1.
  Grant g;
  TRY(modules::Decode(raw, g));
  // 2. Payments change only through grant_receive.
  Grant stored;
  if (c.book.Rec("grant", id, stored))
    g.payments = std::move(stored.payments);
  else
    g.payments.clear();
  // 3.
  g.name = modules::Text(g.name, 120);
  g.note = modules::Text(g.note, 500);
  g.id = std::string(id);
  // 4.
  Donor funder;
  if (g.funder.empty() || !c.book.Rec("donor", g.funder, funder) || g.name.empty() || g.amount < 0)
    return std::unexpected(V("err.grant"));
  // 5.
  TRY(modules::Date(g.awarded, true));
  TRY(modules::Date(g.start, true));
  TRY(modules::Date(g.end, true));
  // 6.
  if (!g.fund.empty() && !fundMap(c.book).contains(g.fund)) return std::unexpected(V("err.not_found"));
  // 7.
  if (g.reports.size() > 50) return std::unexpected(Bad());
  for (GrantReport& r : g.reports) {
    r.kind = modules::Text(r.kind, 60);
    TRY(modules::Date(r.due, false));
  }
  return Json(g);
}

}  // namespace detail

}  // namespace qv::np
