// Invoice QR codes: the Taiwan e-invoice and the mainland China VAT invoice.
#include <charconv>
#include <climits>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/modules/scan/parse.h"
#include "internal/modules/scan/patterns.h"

namespace qv::scan {
namespace {

constexpr std::string_view kTaiwanNote = "台湾电子发票二维码：卖方名称请对照票面填写";
constexpr std::string_view kTaiwanNoteEn = "Taiwan e-invoice QR code: type the seller's name from the invoice";
constexpr std::string_view kChinaNote = "发票二维码里的金额是不含税金额，请对照票面「价税合计」修改总额";
constexpr std::string_view kChinaNoteEn =
    "The QR code holds the amount before tax: correct the total to the invoice's printed total including tax";

// Invoice number, ROC date yyyMMdd, random code, sales and total in hex,
// buyer's and seller's business numbers; whatever follows is ignored.
const RE2& Taiwan() {
  static const auto* re =
      new RE2(R"(^([A-Z]{2}\d{8})(\d{7})(\d{4})([0-9A-Fa-f]{8})([0-9A-Fa-f]{8})(\d{8})(\d{8}))");
  return *re;
}

const RE2& EightDigits() {
  static const auto* re = new RE2(R"(^\d{8}$)");
  return *re;
}

std::int64_t Hex(std::string_view s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return static_cast<std::int64_t>(v);  // eight digits: at most 2^32 - 1
}

std::int64_t Int(std::string_view s) { return base::atoi(s).value_or(0); }

std::vector<std::string_view> SplitComma(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t c = s.find(',', start);
    if (c == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, c - start));
    start = c + 1;
  }
}

QRReading ReadTaiwan(const re2::StringPiece* g, const base::Time& now) {
  auto view = [g](int i) { return std::string_view(g[i].data(), g[i].size()); };
  QRReading out;
  QR& q = out.QR;
  q.Kind = "tw";
  q.F.InvoiceNo = std::string(view(1));
  q.F.DocType = "receipt";
  std::string_view date = view(2);
  q.F.Date = validDate(Int(date.substr(0, 3)) + 1911, Int(date.substr(3, 2)), Int(date.substr(5, 2)), now);
  // Whole currency units.
  const std::int64_t sales = Hex(view(4)), total = Hex(view(5));
  q.F.Total = total * 100;
  if (sales > 0 && sales < total) q.F.Tax = (total - sales) * 100;
  if (std::string_view seller = view(7); seller != "00000000") {
    q.Seller = std::string(seller);
    // The seller's business number (统一编号) until the user types the name;
    // the page words it in its own language.
    q.F.Vendor = "统编 " + q.Seller;
  }
  q.Note = Both(kTaiwanNote, kTaiwanNoteEn);
  q.Currency = "TWD";
  out.Usable = !q.F.Date.empty() && q.F.Total > 0;
  return out;
}

// The fifth field, the amount before tax: a decimal amount, else whole units; 0 when
// neither reads or the cents would pass the int64 range. A red-letter (credit)
// invoice writes it negative, and keeps the sign.
std::int64_t ChinaTotal(std::string_view part) {
  part = base::text::trim_space(part);
  if (part.starts_with('-') && part.size() > 1 && part[1] != '-') {
    const std::int64_t v = ChinaTotal(part.substr(1));
    return -v;
  }
  auto found = amounts(std::string(part) + " ");
  if (!found.empty()) return found.front();
  auto units = base::atoi(part);
  if (!units || *units > INT64_MAX / 100 || *units < INT64_MIN / 100) return 0;
  return *units * 100;
}

}  // namespace

std::string Both(std::string_view zh, std::string_view en) {
  std::string out(zh);
  return out.append("\n").append(en);
}

void to_json(base::Json& j, const QR& v) {
  to_json(j, v.F);
  j["kind"] = v.Kind;
  j["seller"] = v.Seller;
  j["note"] = v.Note;
  j["currency"] = v.Currency;
}

QRReading ParseQR(std::string_view raw, const base::Time& now) {
  std::string clean = base::text::sanitize_utf8(raw);
  std::string_view s = base::text::trim_space(clean);

  re2::StringPiece g[8];
  if (Taiwan().Match(detail::Piece(s), 0, s.size(), RE2::ANCHOR_START, g, 8)) return ReadTaiwan(g, now);

  auto parts = SplitComma(s);
  if (parts.size() < 6 || parts[0] != "01" || !RE2::FullMatch(detail::Piece(parts[5]), EightDigits())) return {};
  QRReading out;
  QR& q = out.QR;
  q.Kind = "cn";
  q.F.InvoiceNo = std::string(parts[3]);
  q.F.DocType = "receipt";
  std::string_view date = parts[5];
  q.F.Date = validDate(Int(date.substr(0, 4)), Int(date.substr(4, 2)), Int(date.substr(6, 2)), now);
  q.F.Total = ChinaTotal(parts[4]);
  q.Note = Both(kChinaNote, kChinaNoteEn);
  q.Currency = "CNY";
  out.Usable = !q.F.Date.empty() && q.F.Total != 0 && !q.F.InvoiceNo.empty();
  return out;
}

}  // namespace qv::scan
