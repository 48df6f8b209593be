// Payment receipts: the receipt a casual worker or contractor signs for one
// payment entry, numbered in the order they are made.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/internal.h"
#include "internal/modules/biz/payrcpt_internal.h"

namespace qv::biz {

using base::Json;
using modules::V;

namespace {

bool lowerHex64(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

}  // namespace

void PayReceipt::bind(base::json::Fields& f) {
  f("id", id)("no", no)("entry", entry)("vendor", vendor)("payee", payee)("work", work)("event", event)(
      "method", method)("method_ref", method_ref)("paid_by", paid_by)("sig_blob", sig_blob)("signed_at", signed_at)(
      "signer", signer)("attach", attach);
}

void to_json(Json& j, const PayReceipt& r) {
  j = Json::object();
  j["id"] = r.id;
  j["no"] = r.no;
  j["entry"] = r.entry;
  j["vendor"] = r.vendor;
  j["payee"] = r.payee;
  j["work"] = r.work;
  j["event"] = r.event;
  j["method"] = r.method;
  j["method_ref"] = r.method_ref;
  j["paid_by"] = r.paid_by;
  j["sig_blob"] = r.sig_blob;
  j["signed_at"] = r.signed_at;
  j["signer"] = r.signer;
  j["attach"] = r.attach;
}

std::vector<PayReceipt> PayReceipts(const ledger::Book& book) {
  std::vector<PayReceipt> out = ledger::RecAll<PayReceipt>(book, "payrcpt");
  std::sort(out.begin(), out.end(), [](const PayReceipt& a, const PayReceipt& b) { return a.no > b.no; });
  return out;
}

namespace detail {

base::Result<Json> ValidatePayReceipt(const modules::Ctx& c, std::string_view id, std::string_view raw) {
  // 1.
  PayReceipt r;
  TRY(modules::Decode(raw, r));
  r.id = std::string(id);
  // 2. and 3. One receipt per existing entry.
  if (!c.book.FindEntry(r.entry)) return std::unexpected(V("err.not_found"));
  const std::vector<PayReceipt> all = PayReceipts(c.book);
  for (const PayReceipt& o : all)
    if (o.id != r.id && o.entry == r.entry) return std::unexpected(V("err.payrcpt_exists"));
  // 4. A listed contractor is named as the vendor list names them.
  if (!r.vendor.empty()) {
    Vendor v;
    if (!c.book.Rec("vendor", r.vendor, v)) return std::unexpected(V("err.not_found"));
    r.payee = v.name;
  }
  // 5.
  r.payee = modules::Text(r.payee, 100);
  r.work = modules::Text(r.work, 300);
  r.event = modules::Text(r.event, 120);
  r.method_ref = modules::Text(r.method_ref, 40);
  r.signer = modules::Text(r.signer, 100);
  r.paid_by = modules::Text(r.paid_by, 40);
  // 6. to 8.
  if (r.payee.empty()) return std::unexpected(V("err.name_required"));
  if (!modules::OneOf(r.method, "cash", "zelle", "check", "venmo", "other")) return std::unexpected(V("err.bad_request"));
  if (!r.sig_blob.empty() && !lowerHex64(r.sig_blob)) return std::unexpected(V("err.bad_request"));
  // 9. A signing date and name belong to a signature.
  if (r.sig_blob.empty()) {
    r.signed_at.clear();
    r.signer.clear();
  }
  // 10.
  TRY(modules::Date(r.signed_at, true));
  // 11. A receipt keeps its number for life; a new one follows the highest
  // ever given, a deleted receipt's too, and gets none ever given. A number
  // names one receipt for good: a sent one that another receipt has or ever
  // had is refused, and so is one past the range numbering needs, unless
  // this receipt has it already (a book may hold a pair from before, which
  // stays as it is).
  PayReceipt stored;
  const bool had = c.book.Rec("payrcpt", r.id, stored);
  if (r.no <= 0) {
    r.no = had && stored.no > 0 ? stored.no : NextNumber(c.book, "payrcpt", 1);
  } else if (!(had && stored.no == r.no)) {
    if (r.no > kNumberMax) return std::unexpected(V("err.number_too_long", kNumberDigits));
    bool taken = NumberUsedElsewhere(c.book, "payrcpt", r.id, std::to_string(r.no));
    for (const PayReceipt& o : all) taken = taken || (o.id != r.id && o.no == r.no);
    if (taken) return std::unexpected(V("err.number_taken", fmt::format("PR-{:04d}", r.no)));
  }
  // 12.
  return Json(r);
}

base::Result<Json> PayReceiptsCalc(const modules::Ctx& c, const modules::Query&) {
  Json out = Json::array();
  for (const PayReceipt& r : PayReceipts(c.book)) out.push_back(Json(r));
  return out;
}

}  // namespace detail
}  // namespace qv::biz
