// Customers and sales invoices of a business book: the two record kinds,
// sending (Dr 1100 receivable / Cr income accounts / Cr 2300 sales tax),
// payments (Dr the asset account / Cr 1100), voiding, and the aging list.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/internal.h"
#include "internal/modules/biz/invoices_internal.h"
#include "internal/modules/util.h"

namespace qv::biz {

using base::Json;
using modules::V;

namespace {

using i128 = __int128;

std::int64_t clamp64(i128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// A rounded double as int64 cents; NaN is 0 and values past the range clamp.
std::int64_t clampCents(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (v >= kLimit) return INT64_MAX;
  if (v < -kLimit) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// price x qty in cents before rounding.
double rawLine(const InvLine& l) { return static_cast<double>(l.price.cents) * l.qty; }
std::int64_t lineCents(const InvLine& l) { return clampCents(base::round_half_away(rawLine(l))); }
std::int64_t taxCents(std::int64_t subtotal, double rate) {
  return clampCents(base::round_half_away(static_cast<double>(subtotal) * rate / 100));
}

// One more payment on a sent invoice, which is paid once nothing is owed.
void Record(Invoice& inv, InvPayment p) {
  const std::int64_t balance = inv.Totals().balance - p.amount.cents;
  if (!inv.payments) inv.payments.emplace();
  inv.payments->push_back(std::move(p));
  if (balance == 0) inv.status = "paid";
}

struct IdBody {
  std::string id;
  void bind(base::json::Fields& f) { f("id", id); }
};

struct PayBody {
  std::string id;
  std::string date;
  modules::Money amount;
  std::string account;
  void bind(base::json::Fields& f) { f("id", id)("date", date)("amount", amount)("account", account); }
};

std::string customerName(const ledger::Book& book, std::string_view id) {
  Customer c;
  if (id.empty() || !book.Rec("customer", id, c)) return "";
  return c.name;
}

}  // namespace

// ---- records ---------------------------------------------------------------------

void Customer::bind(base::json::Fields& f) {
  f("id", id)("name", name)("email", email)("phone", phone)("address", address)("terms_days", terms_days)("note",
                                                                                                         note);
}

void to_json(Json& j, const Customer& c) {
  j = Json{{"id", c.id},           {"name", c.name},   {"email", c.email},           {"phone", c.phone},
           {"address", c.address}, {"terms_days", c.terms_days}, {"note", c.note}};
}

void InvLine::bind(base::json::Fields& f) { f("desc", desc)("qty", qty)("price", price)("account", account); }
// Lines and payments nested in an invoice read with the strictness of the whole.
base::Status read_value(const Json& j, InvLine& out) { return ledger::ReadNested(j, out); }
void to_json(Json& j, const InvLine& l) {
  j = Json{{"desc", l.desc}, {"qty", l.qty}, {"price", l.price}, {"account", l.account}};
}

void InvPayment::bind(base::json::Fields& f) { f("date", date)("amount", amount)("account", account)("entry", entry); }
base::Status read_value(const Json& j, InvPayment& out) { return ledger::ReadNested(j, out); }
void to_json(Json& j, const InvPayment& p) {
  j = Json{{"date", p.date}, {"amount", p.amount}, {"account", p.account}, {"entry", p.entry}};
}

void Invoice::bind(base::json::Fields& f) {
  f("id", id)("number", number)("customer", customer)("date", date)("due", due)("lines", lines)("tax_rate", tax_rate)(
      "notes", notes)("status", status)("entry", entry);
  // An optional list reads through its list (null leaves it absent).
  f.add("payments", [this](const Json& j) -> base::Status {
    std::vector<InvPayment> list;
    TRY(base::json::read_value(j, list));
    payments = std::move(list);
    return {};
  });
}

void to_json(Json& j, const Invoice& inv) {
  j = Json{{"id", inv.id},       {"number", inv.number}, {"customer", inv.customer}, {"date", inv.date},
           {"due", inv.due},     {"lines", inv.lines},   {"tax_rate", inv.tax_rate}, {"notes", inv.notes},
           {"status", inv.status}, {"entry", inv.entry}};
  j["payments"] = inv.payments ? Json(*inv.payments) : Json(nullptr);
}

InvTotals Invoice::Totals() const {
  i128 subtotal = 0;
  for (const InvLine& l : lines) subtotal += lineCents(l);
  InvTotals t;
  t.subtotal = clamp64(subtotal);
  t.tax = taxCents(t.subtotal, tax_rate);
  t.total = clamp64(static_cast<i128>(t.subtotal) + t.tax);
  i128 paid = 0;
  if (payments)
    for (const InvPayment& p : *payments) paid += p.amount.cents;
  t.paid = clamp64(paid);
  t.balance = clamp64(static_cast<i128>(t.total) - t.paid);
  return t;
}

namespace detail {

std::map<std::string, i128> IncomeByAccount(const Invoice& inv, const std::string& fallback) {
  std::map<std::string, i128> out;
  for (const InvLine& l : inv.lines) out[l.account.empty() ? fallback : l.account] += lineCents(l);
  return out;
}

std::string NextInvoiceNumber(const ledger::Book& book) { return std::to_string(NextNumber(book, "invoice", 1000)); }

// ---- kinds -------------------------------------------------------------------------

base::Result<Json> ValidateCustomer(const modules::Ctx&, std::string_view id, std::string_view raw) {
  Customer c;
  TRY(modules::Decode(raw, c));
  c.id = std::string(id);
  c.name = modules::Text(c.name, 100);
  if (c.name.empty()) return std::unexpected(V("err.name_required"));
  c.email = modules::Text(c.email, 120);
  c.phone = modules::Text(c.phone, 40);
  c.address = modules::Address(c.address, 300);
  c.note = modules::Text(c.note, 300);
  if (c.terms_days < 0 || c.terms_days > 365) return std::unexpected(V("err.bad_request"));
  return Json(c);
}

base::Status CustomerDelete(const modules::Ctx& c, std::string_view id) {
  for (const Invoice& inv : ledger::RecAll<Invoice>(c.book, "invoice"))
    if (inv.customer == id) return std::unexpected(V("err.in_use"));
  return {};
}

base::Result<Json> ValidateInvoice(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  // 1-3. Only drafts are written; what the actions keep is not the body's to say.
  Invoice inv;
  TRY(modules::Decode(raw, inv));
  if (Invoice old; c.book.Rec("invoice", id, old) && old.status != "draft")
    return std::unexpected(V("err.invoice_locked"));
  inv.id = std::string(id);
  inv.status = "draft";
  inv.entry.clear();
  inv.payments.reset();
  // 4. The customer, whose terms give the due date.
  Customer cust;
  if (inv.customer.empty() || !c.book.RecRaw("customer", inv.customer))
    return std::unexpected(V("err.choose_customer"));
  c.book.Rec("customer", inv.customer, cust);
  // 5. Dates; a due date before the invoice date is allowed.
  TRY(modules::Date(inv.date, false));
  if (inv.due.empty()) inv.due = base::add_days(inv.date, std::clamp(cust.terms_days, 0, 365));
  TRY(modules::Date(inv.due, false));
  // 6.
  if (inv.lines.empty() || inv.lines.size() > 100 || !(inv.tax_rate >= 0 && inv.tax_rate <= 20))
    return std::unexpected(V("err.bad_request"));
  // 7. Lines. The sale posts the whole invoice as one receivable line, so
  // no line and no running total may pass what one entry line may hold.
  std::int64_t subtotal = 0;
  for (size_t i = 0; i < inv.lines.size(); ++i) {
    InvLine& l = inv.lines[i];
    const int n = static_cast<int>(i) + 1;
    l.desc = modules::Text(l.desc, 200);
    if (!(l.qty > 0) || l.price.cents < 0) return std::unexpected(V("err.bad_amount", n));
    if (!(rawLine(l) <= static_cast<double>(kInvoiceLimit))) return std::unexpected(V("err.bad_amount", n));
    subtotal += lineCents(l);
    if (subtotal > kInvoiceLimit) return std::unexpected(V("err.bad_amount", n));
    if (!l.account.empty()) {
      const ledger::Account* a = c.book.Account(l.account);
      if (!a || a->type != "income") return std::unexpected(V("err.bad_request"));
    }
  }
  if (subtotal + taxCents(subtotal, inv.tax_rate) > kInvoiceLimit)
    return std::unexpected(V("err.bad_amount", static_cast<int>(inv.lines.size())));
  // 8. A number names one invoice for good: a typed one that another
  // invoice has or ever had (compared as people read them) is refused, and
  // so are one with characters that show nothing and a whole number past
  // the range numbering needs. An invoice that keeps its number is not
  // asked again (a book may hold a pair from before, which stays as it is).
  inv.notes = modules::Text(inv.notes, 500);
  inv.number = modules::Text(inv.number, 30);
  if (inv.number.empty()) {
    inv.number = NextInvoiceNumber(c.book);
  } else if (Invoice old; !(c.book.Rec("invoice", id, old) && old.number == inv.number)) {
    if (base::text::has_invisible(inv.number)) return std::unexpected(V("err.number_invisible"));
    const std::string key = NumberKey(inv.number);
    if (bool too_long = false; !WholeNumber(key, &too_long) && too_long)
      return std::unexpected(V("err.number_too_long", kNumberDigits));
    bool taken = NumberUsedElsewhere(c.book, "invoice", id, key);
    for (const Invoice& other : ledger::RecAll<Invoice>(c.book, "invoice"))
      taken = taken || (other.id != id && NumberKey(other.number) == key);
    if (taken) return std::unexpected(V("err.number_taken", inv.number));
  }
  return Json(inv);
}

base::Status InvoiceDelete(const modules::Ctx& c, std::string_view id) {
  Invoice inv;
  if (c.book.Rec("invoice", id, inv) && modules::OneOf(inv.status, "sent", "paid", "void"))
    return std::unexpected(V("err.invoice_locked"));
  return {};
}

// ---- actions ---------------------------------------------------------------------------

base::Result<modules::ActionResult> InvoiceSend(const modules::Ctx& c, std::string_view raw) {
  // 1.
  IdBody body;
  TRY(modules::Decode(raw, body));
  Invoice inv;
  if (body.id.empty() || !c.book.Rec("invoice", body.id, inv) || inv.status != "draft")
    return std::unexpected(V("err.bad_request"));
  // 2.
  const ledger::Account* receivable = c.book.AccountByCode("1100");
  const ledger::Account* income = c.book.AccountByCode("4000");
  if (!receivable || !income) return std::unexpected(V("err.missing_account", "1100 / 4000"));
  // 3.
  const InvTotals t = inv.Totals();
  // 4. Dr receivable; Cr each income account by id; Cr sales tax last.
  const std::map<std::string, i128> by_account = IncomeByAccount(inv, income->id);
  ledger::Entry e;
  ledger::Line dr;
  dr.account = receivable->id;
  dr.debit = t.total;
  e.lines.push_back(std::move(dr));
  for (const auto& [account, sum] : by_account) {
    if (sum <= 0) continue;
    ledger::Line cr;
    cr.account = account;
    cr.credit = clamp64(sum);
    e.lines.push_back(std::move(cr));
  }
  if (t.tax > 0) {
    const ledger::Account* sales_tax = c.book.AccountByCode("2300");
    if (!sales_tax) return std::unexpected(V("err.missing_account", "2300"));
    ledger::Line cr;
    cr.account = sales_tax->id;
    cr.credit = t.tax;
    e.lines.push_back(std::move(cr));
  }
  // 5. The entry check answers for dates, closed years and amounts.
  e.date = inv.date;
  e.payee = customerName(c.book, inv.customer);
  e.memo = "Invoice #" + inv.number;
  e.source = "invoice";
  modules::Op posted = TRY(modules::Entry(c.book, std::move(e)));
  // 6.
  inv.status = "sent";
  inv.entry = posted.data.at("id").get<std::string>();
  modules::Op put = TRY(modules::Put("invoice", inv.id, inv));
  modules::ActionResult out;
  out.ops = {std::move(posted), std::move(put)};
  out.result = Json(inv);
  return out;
}

base::Result<modules::ActionResult> InvoicePay(const modules::Ctx& c, std::string_view raw) {
  // 1.
  PayBody body;
  TRY(modules::Decode(raw, body));
  Invoice inv;
  if (body.id.empty() || !c.book.Rec("invoice", body.id, inv) || inv.status != "sent")
    return std::unexpected(V("err.bad_request"));
  // 2.
  const InvTotals t = inv.Totals();
  if (body.amount.cents <= 0 || body.amount.cents > t.balance) return std::unexpected(V("err.bad_amount", ""));
  // 3.
  const ledger::Account* to = c.book.Account(body.account);
  if (!to || to->type != "asset") return std::unexpected(V("err.bad_request"));
  // 4. Without a 1100 the entry check refuses line 2.
  const ledger::Account* receivable = c.book.AccountByCode("1100");
  ledger::Entry e;
  e.date = body.date;
  e.payee = customerName(c.book, inv.customer);
  e.memo = "Payment · Invoice #" + inv.number;
  e.source = "invoice";
  ledger::Line dr;
  dr.account = to->id;
  dr.debit = body.amount.cents;
  ledger::Line cr;
  cr.account = receivable ? receivable->id : "";
  cr.credit = body.amount.cents;
  e.lines = {std::move(dr), std::move(cr)};
  modules::Op posted = TRY(modules::Entry(c.book, std::move(e)));
  // 5.
  Record(inv, InvPayment{body.date, body.amount, to->id, posted.data.at("id").get<std::string>()});
  modules::Op put = TRY(modules::Put("invoice", inv.id, inv));
  modules::ActionResult out;
  out.ops = {std::move(posted), std::move(put)};
  out.result = Json(inv);
  return out;
}

base::Result<modules::ActionResult> InvoiceVoid(const modules::Ctx& c, std::string_view raw) {
  // 1.
  IdBody body;
  TRY(modules::Decode(raw, body));
  Invoice inv;
  if (body.id.empty() || !c.book.Rec("invoice", body.id, inv) || inv.status != "sent" ||
      (inv.payments && !inv.payments->empty()))
    return std::unexpected(V("err.invoice_void"));
  // 2. A missing entry is not found; a closed year refuses.
  ledger::EntryDeleted del = TRY(c.book.CheckDelete(inv.entry));
  // 3. The entry id stays in the record.
  inv.status = "void";
  modules::Op put = TRY(modules::Put("invoice", inv.id, inv));
  modules::ActionResult out;
  out.ops = {modules::Op{"entry.deleted", Json(del)}, std::move(put)};
  out.result = Json(inv);
  return out;
}

// ---- the review of statements ----------------------------------------------------------------

std::vector<modules::bank::InvoiceDue> ReviewInvoices(const ledger::Book& book) {
  std::map<std::string, std::string, std::less<>> names;
  for (const Customer& cu : ledger::RecAll<Customer>(book, "customer")) names[cu.id] = cu.name;
  std::vector<modules::bank::InvoiceDue> out;
  for (const Invoice& inv : ledger::RecAll<Invoice>(book, "invoice")) {
    if (inv.status != "sent" && inv.status != "paid") continue;
    modules::bank::InvoiceDue d;
    d.id = inv.id;
    d.number = inv.number;
    if (auto n = names.find(inv.customer); n != names.end()) d.customer = n->second;
    d.date = inv.date;
    d.balance = inv.status == "sent" ? std::max<std::int64_t>(0, inv.Totals().balance) : 0;
    if (inv.payments)
      for (const InvPayment& p : *inv.payments) d.payments.push_back({p.date, p.amount.cents, p.account, p.entry});
    out.push_back(std::move(d));
  }
  std::ranges::stable_sort(out, [](const auto& a, const auto& b) { return a.date < b.date; });
  return out;
}

base::Result<modules::Op> PayFromStatement(const ledger::Book& book, std::string_view id,
                                           const modules::bank::InvoicePaid& paid) {
  Invoice inv;
  if (id.empty() || !book.Rec("invoice", id, inv) || inv.status != "sent") return std::unexpected(V("err.bad_request"));
  if (paid.amount <= 0 || paid.amount > inv.Totals().balance) return std::unexpected(V("err.bad_amount", ""));
  Record(inv, InvPayment{paid.date, paid.amount, paid.account, paid.entry});
  return modules::Put("invoice", inv.id, inv);
}

base::Result<std::optional<modules::Op>> UnpayFromStatement(const ledger::Book& book, std::string_view entry) {
  for (Invoice inv : ledger::RecAll<Invoice>(book, "invoice")) {
    if (!inv.payments || (inv.status != "sent" && inv.status != "paid")) continue;
    const auto gone = std::erase_if(*inv.payments, [&](const InvPayment& p) { return p.entry == entry; });
    if (gone == 0) continue;
    if (inv.payments->empty()) inv.payments.reset();
    inv.status = "sent";
    return TRY(modules::Put("invoice", inv.id, inv));
  }
  return std::nullopt;
}

// ---- aging --------------------------------------------------------------------------------

base::Result<Json> InvoiceAgingCalc(const modules::Ctx& c, const modules::Query&) {
  // 1. Today in the machine's zone, as the user's calendar reads it.
  const std::string today = c.now.local().date();
  const std::int64_t today_days = base::date_days(*base::parse_date(today));
  i128 current = 0, d1_30 = 0, d31_60 = 0, d61_90 = 0, d90_plus = 0;
  // 2.
  std::map<std::string, std::string, std::less<>> names;
  for (const Customer& cu : ledger::RecAll<Customer>(c.book, "customer")) names[cu.id] = cu.name;
  // 3.
  std::vector<std::pair<std::string, Json>> rows;
  for (const Invoice& inv : ledger::RecAll<Invoice>(c.book, "invoice")) {
    const InvTotals t = inv.Totals();
    std::int64_t days_late = 0;
    if (inv.status == "sent" && t.balance > 0) {
      if (auto due = base::parse_date(inv.due)) days_late = today_days - base::date_days(*due);
      i128& bucket = days_late <= 0    ? current
                     : days_late <= 30 ? d1_30
                     : days_late <= 60 ? d31_60
                     : days_late <= 90 ? d61_90
                                       : d90_plus;
      bucket += t.balance;
    }
    Json row = Json(inv);
    auto name = names.find(inv.customer);
    row["customer_name"] = name == names.end() ? "" : name->second;
    row["total"] = modules::Dollars(t.total);
    row["balance"] = modules::Dollars(t.balance);
    row["days_late"] = days_late;
    rows.emplace_back(inv.date, std::move(row));
  }
  // 4. Newest first.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json list = Json::array();
  for (auto& [date, row] : rows) list.push_back(std::move(row));
  auto dollars = [](i128 cents) { return static_cast<double>(cents) / 100; };
  return Json{{"as_of", today},
              {"buckets", Json{{"1_30", dollars(d1_30)},
                               {"31_60", dollars(d31_60)},
                               {"61_90", dollars(d61_90)},
                               {"90_plus", dollars(d90_plus)},
                               {"current", dollars(current)}}},
              {"invoices", std::move(list)}};
}

}  // namespace detail
}  // namespace qv::biz
