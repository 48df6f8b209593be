// The payment-receipt PDF and its route.
#include "internal/server/payreceipt.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/pdf/text.h"
#include "internal/server/app.h"
#include "internal/server/reply.h"

namespace qv::server {
namespace {

constexpr std::string_view kOnes[20] = {"",        "one",     "two",       "three",    "four",
                                        "five",    "six",     "seven",     "eight",    "nine",
                                        "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                        "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::string_view kTens[10] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

void addPart(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out += ' ';
  out += part;
}

// Whole dollars in words by groups of three digits. The trillions may
// exceed 999 (an int64 of cents reaches 92,233 trillion dollars): that
// group is worded by the same grouping, never by words3 alone.
std::string groupWords(std::uint64_t n) {
  struct scale {
    std::uint64_t value;
    std::string_view name;
  };
  static constexpr scale kScales[] = {
      {1'000'000'000'000ULL, "trillion"}, {1'000'000'000ULL, "billion"}, {1'000'000ULL, "million"}, {1'000ULL, "thousand"},
      {1ULL, ""}};
  std::string out;
  for (const auto& [value, name] : kScales) {
    if (n < value) continue;
    const std::uint64_t q = n / value;
    n %= value;
    addPart(out, q > 999 ? groupWords(q) : words3(static_cast<int>(q)));
    addPart(out, name);
  }
  return out;
}

// Taxes withheld from a payment are owed on the payroll liabilities
// account 2200 (backup withholding, for one) or an account under it: what
// an entry credits there net of its debits, never past the payment.
std::int64_t withheldOf(const ledger::Book& book, const ledger::Entry& e, std::int64_t total) {
  std::int64_t net = 0;
  for (const ledger::Line& l : e.lines) {
    const ledger::Account* a = book.Account(l.account.view());
    if (!a || (a->code != "2200" && a->parent != "2200")) continue;
    net = std::clamp<std::int64_t>(net + l.credit - l.debit, -total, total);
  }
  return std::clamp<std::int64_t>(net, 0, total);
}

// Page positions: x from the left, y down from the top, text at its baseline.
constexpr double kLeft = 64;
constexpr double kRight = 548;
constexpr double kValueX = 234;
constexpr double kValueWidth = 314;
constexpr double kLabelGrey = 0.35;

}  // namespace

std::string words3(int n) {
  if (n < 0 || n > 999) return "";
  std::string out;
  if (n >= 100) {
    addPart(out, std::string(kOnes[n / 100]) + " hundred");
    n %= 100;
  }
  if (n >= 1 && n <= 19) {
    addPart(out, kOnes[n]);
  } else if (n >= 20) {
    std::string t(kTens[n / 10]);
    if (n % 10 != 0) t += "-" + std::string(kOnes[n % 10]);
    addPart(out, t);
  }
  return out;
}

std::string amountWords(std::int64_t cents) {
  // The magnitude as unsigned, so INT64_MIN has one too.
  const std::uint64_t mag = cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  const std::uint64_t dollars = mag / 100;
  const auto c = static_cast<unsigned>(mag % 100);
  std::string words = dollars == 0 ? "zero" : groupWords(dollars);
  words += fmt::format(" and {:02d}/100 dollars", c);
  if (cents < 0) return "Minus " + words;
  words[0] = static_cast<char>(words[0] - 'a' + 'A');
  return words;
}

std::string shortID(std::string_view id) { return base::text::cut(id, 8); }

std::string receiptNo(std::int64_t no) { return fmt::format("PR-{:04d}", no); }

std::string methodText(std::string_view method, std::string_view ref) {
  std::string out;
  for (const auto& m : methodLabels)
    if (m.key == method) out = m.zh == m.en ? std::string(m.en) : fmt::format("{} {}", m.zh, m.en);
  if (!ref.empty()) out += fmt::format(" \u00B7 {}", ref);
  return out;
}

void layPayReceipt(pdf::Doc& doc, const ledger::Book& book, std::optional<std::string_view> sig,
                   const biz::PayReceipt& r) {
  const std::string no = receiptNo(r.no);
  doc.Title = "付款收据 Payment Receipt " + no;
  pdf::Page& pg = doc.AddPage();
  const std::string& name = book.info().name;

  // The payment is what the entry debits; the payee received it less the
  // taxes withheld from it.
  std::int64_t amount = 0, withheld = 0;
  std::string date;
  if (const ledger::Entry* e = book.FindEntry(r.entry)) {
    amount = e->Amount();
    withheld = withheldOf(book, *e, amount);
    date = e->date;
  }

  pg.TextColor(true, name, kLeft, 84, 18, 0);
  pg.TextColor(true, "付款收据 Payment Receipt", kLeft, 110, 15, 0);
  pg.TextRight(true, "No. " + no, kRight, 110, 11);
  pg.Line(kLeft, 122, kRight, 122, 1, 0);

  double y = 148;
  auto row = [&](std::string_view label, std::string_view value, bool bold) {
    if (!label.empty()) pg.TextColor(false, label, kLeft, y, 10, kLabelGrey);
    const auto lines = pdf::Wrap(value, bold, kValueWidth, 11, doc.font());
    for (std::size_t i = 0; i < lines.size(); ++i)
      pg.TextColor(bold, lines[i], kValueX, y + 15 * static_cast<double>(i), 11, 0);
    y += 15 * static_cast<double>(std::max<std::size_t>(1, lines.size())) + 8;
  };
  row("付款方 Paid by", name, false);
  row("收款人 Received by", r.payee, false);
  if (withheld > 0) {
    row("实收金额 Amount received", "$" + ledger::FormatAmount(amount - withheld), true);
    row("", amountWords(amount - withheld), false);
    row("代扣税款 Withheld for taxes", "$" + ledger::FormatAmount(withheld), false);
    row("付款总额 Amount of the payment", "$" + ledger::FormatAmount(amount), false);
  } else {
    row("金额 Amount", "$" + ledger::FormatAmount(amount), true);
    row("", amountWords(amount), false);
  }
  row("付款日期 Date paid", date, false);
  row("付款方式 Payment method", methodText(r.method, r.method_ref), false);
  row("工作内容 Work performed", r.work, false);
  row("活动 / 订单 Event / order", r.event, false);
  if (!r.paid_by.empty()) {
    std::string payer = r.paid_by;
    for (const auto& p : biz::Payers(book))
      if (p.id == r.paid_by) payer = p.name;  // the last match wins
    row("代付 Paid on behalf",
        fmt::format("由成员 {} 代公司支付 \u00B7 Paid by {} on behalf of the company", payer, payer), false);
  }

  const double o = y + 10;
  pg.Rect(kLeft, o, 484, 44, 0.95);
  pg.TextColor(false, "本人确认已收到上述款项，这是对上述工作的报酬。", 74, o + 18, 11, 0);
  pg.TextColor(false, "I confirm that I received the payment above for the work described.", 74, o + 34, 10, 0);

  // The signature stands on its line: at most 230 points wide and 76 high,
  // its lower edge 2 points above the rule.
  const double s = o + 144;
  if (sig) {
    if (auto img = doc.AddImage(*sig); img && (*img)->W > 0 && (*img)->H > 0) {
      const double pw = (*img)->W, ph = (*img)->H;
      double w = 230, h = 230 * ph / pw;
      if (h > 76) {
        h = 76;
        w = 76 * pw / ph;
      }
      pg.Image(**img, kLeft, s - h - 2, w, h);
    }
  }
  pg.Line(kLeft, s, 314, s, 0.8, 0);
  pg.Line(364, s, kRight, s, 0.8, 0);
  pg.TextColor(false, "收款人签名 Signature of payee", kLeft, s + 14, 9, kLabelGrey);
  pg.TextColor(false, "日期 Date", 364, s + 14, 9, kLabelGrey);
  if (!r.signed_at.empty()) pg.TextColor(false, r.signed_at, 364, s - 6, 11, 0);
  if (!r.signer.empty()) pg.TextColor(false, r.signer, kLeft, s + 30, 10, 0);
  pg.TextColor(false,
               "收款人请保留一份。付款方保存这份收据作为记账凭证；同一人全年收款超过 1099-NEC 门槛时，付款方会寄 "
               "Form 1099-NEC。",
               kLeft, s + 70, 8, 0.45);
  pg.TextColor(false,
               "Keep a copy for your records. If total payments to you in a year reach the 1099-NEC threshold, the "
               "payer will send you Form 1099-NEC.",
               kLeft, s + 82, 8, 0.45);

  pg.TextColor(false, fmt::format("Qvdesk Ledgers \u00B7 {} \u00B7 {}", no, shortID(r.entry)), kLeft, 752, 7, 0.55);
}

std::string PayReceiptPDF(const ledger::Book& book, std::optional<std::string_view> sig, const biz::PayReceipt& r) {
  pdf::Doc doc = pdf::New("付款收据 Payment Receipt " + receiptNo(r.no));
  layPayReceipt(doc, book, sig, r);
  return doc.Bytes();
}

void App::payReceiptPDF(const Request& req, Response& res) {
  std::string id = req.param("id");
  bookRef b = book(req, res);
  if (!b) return;
  std::shared_lock read(b->rw);
  biz::PayReceipt r;
  if (!b->book.Rec("payrcpt", req.param("rid"), r)) return writeErr(res, 404, "err.not_found");
  // An unreadable signature prints the receipt for a handwritten one.
  std::optional<std::string> sig;
  if (!r.sig_blob.empty())
    if (auto bytes = st->GetBlob(id, b->key.span(), r.sig_blob)) sig = std::string(bytes->begin(), bytes->end());
  std::string body = PayReceiptPDF(b->book, sig ? std::optional<std::string_view>(*sig) : std::nullopt, r);
  res.status = 200;
  res.set_header("Content-Type", "application/pdf");
  res.set_header("Content-Disposition", fmt::format("inline; filename=\"payment-receipt-{}.pdf\"", receiptNo(r.no)));
  res.set_header("Cache-Control", "no-store");
  res.body = std::move(body);
}

}  // namespace qv::server
