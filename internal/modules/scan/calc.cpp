// The receipt module's calculations: what the receipt page shows. None
// changes the book.
#include "internal/base/crypto.h"
#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/modules/scan/internal.h"
#include "internal/modules/scan/scan.h"
#include "internal/ocr/ocr.h"
#include "internal/store/store.h"

namespace qv::scan {
namespace {

using base::Json;

// The yearly check looks at expenses from this amount up unless told otherwise.
constexpr std::int64_t kThreshold = 7500;

// A query parameter's first value, or "".
std::string First(const modules::Query& q, std::string_view name) {
  auto it = q.find(name);
  return it == q.end() || it->second.empty() ? std::string() : it->second.front();
}

template <class T>
Json ToArray(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& i : items) out.push_back(Json(i));
  return out;
}

base::Result<Json> Info(const modules::Ctx& c, const modules::Query&) {
  Settings s = GetSettings(c.book);
  // "pdf": whether a PDF's own text can be read here (poppler's pdftotext).
  return Json{{"engine", s.Engine},     {"has_key", !s.Key.empty()},  {"key", MaskKey(s.Key)},
              {"langs", ocr::Langs()},  {"model", s.Model},           {"ocr", ocr::Available()},
              {"pdf", ocr::PDFTextAvailable()}, {"prompt", Prompt(c.book)}, {"provider", s.Provider}};
}

base::Result<Json> ListCalc(const modules::Ctx& c, const modules::Query& q) {
  int year = First(q, "year").empty() ? 0 : modules::Year(q, c.now);
  return ToArray(scan::List(c.book, year, First(q, "status")));
}

base::Result<Json> Get(const modules::Ctx& c, const modules::Query& q) {
  Receipt r;
  if (!c.book.Rec("receipt", First(q, "id"), r)) return std::unexpected(ledger::ErrNotFound());
  // The one place the read text goes to the client.
  std::string read = r.OCRText;
  Receipt shown = View(c.book, r);
  shown.OCRText = std::move(read);
  return Json{{"matches", ToArray(Matches(c.book, r))}, {"receipt", shown}, {"similar", ToArray(Similar(c.book, r))}};
}

base::Result<Json> LinkableCalc(const modules::Ctx& c, const modules::Query&) {
  return ToArray(Linkable(c.book, c.now));
}

// The receipt check lists the first rows of each list and counts them all:
// a year of thousands of unreceipted expenses is read page by page in the
// journal, not in one reply.
constexpr std::size_t kCheckRows = 300;

template <class T>
std::size_t KeepFirst(std::vector<T>& rows) {
  const std::size_t n = rows.size();
  if (n > kCheckRows) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kCheckRows), rows.end());
  return n;
}

base::Result<Json> ReconcileCalc(const modules::Ctx& c, const modules::Query& q) {
  std::int64_t threshold = kThreshold;
  if (auto t = ledger::ParseAmount(First(q, "threshold")); t && *t > 0) threshold = *t;
  ReceiptCheck check = Reconcile(c.book, modules::Year(q, c.now), threshold);
  const std::size_t missing = KeepFirst(check.Missing);
  const std::size_t mismatched = KeepFirst(check.Mismatched);
  const std::size_t pending = KeepFirst(check.Pending);
  Json out(check);
  out["missing_count"] = missing;
  out["mismatched_count"] = mismatched;
  out["pending_count"] = pending;
  return out;
}

base::Result<Json> Suggest(const modules::Ctx& c, const modules::Query& q) {
  Classification cls = Classify(c.book, First(q, "payee"), First(q, "text"), "", First(q, "doc_type"));
  return Json{{"account", cls.Account}, {"pay_account", cls.PayAccount}, {"source", cls.Source}};
}

base::Result<Json> QRCalc(const modules::Ctx& c, const modules::Query& q) {
  QRReading r = ParseQR(First(q, "text"), c.now);
  return Json{{"ok", r.Usable}, {"qr", r.QR}};
}

// The codes of an uploaded photo, for a browser without a barcode detector.
base::Result<Json> QRCodesCalc(const modules::Ctx& c, const modules::Query& q) {
  std::string blob = First(q, "blob");
  if (!store::ValidBlobID(blob) || !c.blob) return std::unexpected(ledger::ErrNotFound());
  auto bytes = c.blob(blob);
  if (!bytes) {
    if (bytes.error().is(base::Code::NotFound)) return std::unexpected(ledger::ErrNotFound());
    return std::unexpected(bytes.error());
  }
  Json codes = Json::array();
  for (auto& text : ocr::QRCodes(base::as_chars(*bytes))) codes.push_back(std::move(text));
  return Json{{"codes", std::move(codes)}};
}

}  // namespace

std::string MaskKey(std::string_view key) {
  // The end alone tells the user which key is stored; its start would help
  // anyone reading over a shoulder or a screenshot.
  const size_t n = base::text::rune_count(key);
  if (n == 0) return {};
  if (n <= 8) return "…";
  auto runes = base::text::runes(key);
  return "…" + base::text::from_runes({runes.end() - 4, runes.end()});
}

namespace detail {

void registerCalcs(modules::Registry& reg) {
  reg.RegisterCalc({"scan_info", {}, Info});
  reg.RegisterCalc({"scan_list", {}, ListCalc});
  reg.RegisterCalc({"scan_get", {}, Get});
  reg.RegisterCalc({"scan_linkable", {}, LinkableCalc});
  reg.RegisterCalc({"scan_reconcile", {}, ReconcileCalc});
  reg.RegisterCalc({"scan_suggest", {}, Suggest});
  reg.RegisterCalc({"scan_qr", {}, QRCalc});
  reg.RegisterCalc({"scan_qr_codes", {}, QRCodesCalc});
}

}  // namespace detail
}  // namespace qv::scan
