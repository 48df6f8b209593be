// Vendors and contractors, with the 1099-NEC report of a year.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/text.h"
#include "internal/ledger/entry_index.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/invoices_internal.h"
#include "internal/taxdata/taxdata.h"

namespace qv::biz {

using base::Json;
using modules::V;

namespace {

using i128 = __int128;

bool fourDigits(std::string_view s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

bool blobID(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

// What a line on an account means to the report.
enum Use : std::uint8_t { kNone, kExpense, kEquipment, kCard };

}  // namespace

void Vendor::bind(base::json::Fields& f) {
  f("id", id)("name", name)("tin_last4", tin_last4)("address", address)("email", email)("is_1099", is_1099)(
      "kind", kind)("note", note)("w9_blob", w9_blob)("w9_filename", w9_filename)("w9_mime", w9_mime)("w9_date",
                                                                                                       w9_date);
}

void to_json(Json& j, const Vendor& v) {
  j = Json{{"id", v.id},       {"name", v.name},       {"tin_last4", v.tin_last4}, {"address", v.address},
           {"email", v.email}, {"is_1099", v.is_1099}, {"kind", v.kind},           {"note", v.note}};
  if (!v.w9_blob.empty()) j["w9_blob"] = v.w9_blob;
  if (!v.w9_filename.empty()) j["w9_filename"] = v.w9_filename;
  if (!v.w9_mime.empty()) j["w9_mime"] = v.w9_mime;
  if (!v.w9_date.empty()) j["w9_date"] = v.w9_date;
}

void to_json(Json& j, const NECRow& r) {
  j = Json{{"vendor", r.vendor},
           {"paid", r.paid},
           {"paid_by_card", r.paid_by_card},
           {"reportable", r.reportable},
           {"required", r.required},
           {"misc_due", r.misc_due},
           {"form", r.form}};
}

void to_json(Json& j, const NECReport& r) {
  j = Json{{"year", r.year}, {"threshold", r.threshold}, {"rows", r.rows}, {"note", r.note}, {"due", r.due}};
}

NECReport NEC1099(const ledger::Book& book, int year) {
  // 1. The threshold, and the year as text bounds.
  NECReport rep;
  rep.year = year;
  rep.threshold = taxdata::Pay(year).value.NECThreshold;
  rep.due = modules::DueDate(year + 1, 1, 31);
  rep.note = {"1099-NEC 在 " + rep.due +
                  " 前寄给对方并报 IRS（次年 1 月 31 日，遇星期六、星期日或法定假日顺延；可用 IRS IRIS 免费系统）；用信用卡 / PayPal "
                  "等付的款由平台报 1099-K，不用再报",
              "Send 1099-NEC to the payee and file with the IRS by " + rep.due +
                  " (January 31, or the next business day; free via IRS IRIS); payments by card / PayPal are reported "
                  "by the processor on 1099-K"};
  rep.rows = {};
  const std::string from = std::to_string(year) + "-01-01";
  const std::string to = std::to_string(year) + "-12-31";

  // 2. The marked vendors; vendors of one name share their sums.
  std::vector<Vendor> vendors;
  for (Vendor& v : ledger::RecAll<Vendor>(book, "vendor"))
    if (v.is_1099) vendors.push_back(std::move(v));
  std::unordered_map<std::string, size_t> key_slot;
  std::vector<size_t> slot_of(vendors.size());
  for (size_t i = 0; i < vendors.size(); ++i) {
    const std::string key = base::text::lower(base::text::trim_space(vendors[i].name));
    slot_of[i] = key_slot.try_emplace(key, key_slot.size()).first->second;
  }
  std::vector<i128> paid(key_slot.size()), card(key_slot.size());

  // 3. One pass over the year's entries. A payee is looked up once per
  // distinct text, and lines name accounts by the index's numbers.
  if (!key_slot.empty()) {
    const ledger::detail::EntryIndex& ix = book.entry_index();
    std::vector<std::uint8_t> use(ix.numbers(), kNone);
    // The credit card: 2000 in the business charts, 2100 in the nonprofit one
    // (where 2000 is accounts payable, whose bills are not card payments).
    const ledger::Account* card_account = book.AccountByCode(book.info().type == "nonprofit" ? "2100" : "2000");
    for (const ledger::Account& a : book.accounts()) {
      const std::int64_t n = ix.Number(a.id);
      if (n < 0) continue;
      std::uint8_t u = kNone;
      if (a.type == "expense") u = kExpense;
      else if (a.type == "asset" && a.code >= "1500") u = kEquipment;
      else if (card_account && a.id == card_account->id && a.type == "liability") u = kCard;
      use[static_cast<size_t>(n)] = u;
    }
    const ledger::detail::DateKey first = ledger::detail::DateKey::Of(from), last = ledger::detail::DateKey::Of(to);
    const std::span<const ledger::detail::EntryRow> rows = ix.rows();
    const std::span<const ledger::Entry* const> list = ix.entries();
    std::unordered_map<std::string_view, std::int64_t> payee_slot;  // -1: no vendor
    for (size_t n = 0; n < rows.size(); ++n) {
      // Entries live apart on the heap, and every one's payee is read:
      // ask for them a little ahead of their turn.
      if (n + 8 < rows.size()) __builtin_prefetch(list[n + 8]);
      if (n + 4 < rows.size()) __builtin_prefetch(list[n + 4]->payee.data());
      const ledger::detail::EntryRow& r = rows[n];
      const ledger::Entry* e = list[n];
      const bool in = r.date_len <= 16 ? r.date() >= first && r.date() <= last : e->date >= from && e->date <= to;
      if (!in || e->payee.empty()) continue;
      auto [it, fresh] = payee_slot.try_emplace(e->payee, -1);
      if (fresh) {
        auto k = key_slot.find(base::text::lower(base::text::trim_space(e->payee)));
        if (k != key_slot.end()) it->second = static_cast<std::int64_t>(k->second);
      }
      if (it->second < 0) continue;
      i128 p = 0, c = 0;
      for (const ledger::detail::LineRow& l : ix.lines(r)) {
        switch (use[l.account]) {
          case kExpense: p += static_cast<i128>(l.debit) - l.credit; break;
          case kEquipment: p += l.debit; break;
          case kCard: c += l.credit; break;
          default: break;
        }
      }
      const size_t s = static_cast<size_t>(it->second);
      paid[s] += p;
      // The card's share of what the entry paid; a refund is no card payment.
      card[s] += std::clamp<i128>(c, 0, std::max<i128>(p, 0));
    }
  }

  // 4. A row per marked vendor, exact in cents until here.
  for (size_t i = 0; i < vendors.size(); ++i) {
    const size_t s = slot_of[i];
    NECRow row;
    row.vendor = std::move(vendors[i]);
    row.paid = static_cast<double>(paid[s]) / 100;
    row.paid_by_card = static_cast<double>(card[s]) / 100;
    row.reportable = static_cast<double>(paid[s] - card[s]) / 100;
    // Rent goes on 1099-MISC box 1, never on a 1099-NEC.
    const bool due = row.reportable >= rep.threshold;
    const bool rent = row.vendor.kind == "misc_rent";
    row.form = rent ? "1099-MISC" : "1099-NEC";
    row.required = due && !rent;
    row.misc_due = due && rent;
    rep.rows.push_back(std::move(row));
  }
  // 5. Largest first; equal rows keep record order.
  std::stable_sort(rep.rows.begin(), rep.rows.end(),
                   [](const NECRow& a, const NECRow& b) { return a.reportable > b.reportable; });
  return rep;
}

namespace detail {

base::Result<Json> ValidateVendor(const modules::Ctx&, std::string_view id, std::string_view raw) {
  // 1.
  Vendor v;
  TRY(modules::Decode(raw, v));
  v.name = modules::Text(v.name, 100);
  v.id = std::string(id);
  if (v.name.empty()) return std::unexpected(V("err.name_required"));
  // 2.
  v.tin_last4 = std::string(base::text::trim_space(v.tin_last4));
  if (!v.tin_last4.empty() && !fourDigits(v.tin_last4)) return std::unexpected(V("err.tin_last4"));
  // 3.
  if (!modules::OneOf(v.kind, "", "nec", "misc_rent")) return std::unexpected(V("err.bad_request"));
  // 4.
  v.address = modules::Address(v.address, 300);
  v.email = modules::Text(v.email, 120);
  v.note = modules::Text(v.note, 300);
  // 5. The W-9 file's facts go with its attachment.
  if (!v.w9_blob.empty() && !blobID(v.w9_blob)) return std::unexpected(V("err.bad_request"));
  if (v.w9_blob.empty()) {
    v.w9_filename.clear();
    v.w9_mime.clear();
    v.w9_date.clear();
  }
  // 6.
  v.w9_filename = modules::Text(v.w9_filename, 120);
  v.w9_mime = modules::Text(v.w9_mime, 80);
  TRY(modules::Date(v.w9_date, true));
  return Json(v);
}

base::Result<Json> NEC1099Calc(const modules::Ctx& c, const modules::Query& q) {
  return Json(NEC1099(c.book, modules::Year(q, c.now)));
}

}  // namespace detail
}  // namespace qv::biz
