// The action "taxdoc_extract": fills a tax document's boxes from a pasted
// language-model reply, or from the text that local recognition reads in
// its image attachment (a PDF's own text layer for a PDF), naming the boxes
// the recognition was not sure of.
// The document goes back to draft either way, so the user confirms the
// boxes before they count.
#include "internal/base/text.h"
#include "internal/ledger/errors.h"
#include "internal/modules/tax/internal.h"
#include "internal/modules/tax/tax.h"
#include "internal/ocr/ocr.h"

namespace qv::tax::detail {

using base::Json;

namespace {

struct ExtractBody {
  std::string id;
  std::string ai_text;
  void bind(base::json::Fields& f) { f("id", id)("ai_text", ai_text); }
};

// Recognition reads photos; a PDF is read by its own text, as a receipt's
// is; anything else is refused before anything runs. A HEIC/HEIF photo (an
// iPhone's) is converted first.
bool heic(const TaxDoc& d) {
  std::string mime = base::text::ascii_lower(d.mime);
  return mime.find("heic") != std::string::npos || mime.find("heif") != std::string::npos;
}
bool pdf(const TaxDoc& d) { return base::text::ascii_lower(d.mime) == "application/pdf"; }
bool recognisable(const TaxDoc& d) {
  return !d.blob.empty() && (base::text::ascii_lower(d.mime).starts_with("image/") || pdf(d));
}

// How long a HEIC photo may take to convert.
constexpr std::chrono::seconds kHeicLimit{60};

// The refusal for a recognition that failed, as the user can act on it.
base::Error Failed(const base::Error& e) {
  const std::string why = e.message();
  if (why == ocr::kNotInstalled) return modules::V("err.ocr_unavailable");
  if (why == ocr::kTimedOut) return modules::V("err.ocr_timeout");
  if (why == ocr::kNoHEICConverter) return modules::V("err.heic_unsupported");
  return modules::V("err.ocr_failed");
}

}  // namespace

base::Result<modules::ActionResult> Extract(const modules::Ctx& c, std::string_view raw) {
  ExtractBody body;
  TRY(modules::Decode(raw, body));
  TaxDoc d;
  if (!c.book.Rec("taxdoc", body.id, d)) return std::unexpected(ledger::ErrNotFound());

  std::string engine;
  std::set<std::string> unsure;  // boxes the reader was not sure of
  if (!base::text::trim_space(body.ai_text).empty()) {
    auto reply = ParseAI(body.ai_text);
    if (!reply) return std::unexpected(modules::V("err.ai_parse"));
    d.form = reply->form;
    d.fields = reply->fields;
    if (reply->year >= 2000 && reply->year <= 2100) d.year = reply->year;
    if (!reply->issuer.empty()) d.issuer = reply->issuer;
    engine = "gemini_web";
  } else {
    if (!recognisable(d)) return std::unexpected(modules::V("err.ocr_image_only"));
    if (!c.blob) return base::fail(base::Error::internal("taxdoc_extract: no attachment reader"));
    auto image = TRY(c.blob(d.blob));
    const std::string before = *c.book.RecRaw("taxdoc", body.id);
    const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
    // Recognition runs outside the request's hold on the book; the document
    // must still be as read when it is written back. The photo is prepared
    // as the receipts page prepares one (turned upright, a HEIC converted,
    // a large photo scaled down). A W-2, or a document that may turn out
    // one, is read with the words' positions: its boxes stand side by side.
    ocr::Page page;
    std::optional<base::Error> failed;
    const bool words = d.form == "w2" || d.form == "other";
    // A PDF the payroll service or the bank made holds its text: read with
    // the words' places, as a W-2's photo is, on this computer.
    const bool text_pdf = pdf(d) || bytes.starts_with("%PDF");
    modules::RunOutside(c, [&] {
      if (text_pdf) {
        auto read = ocr::PDFWords(bytes);
        if (!read) failed = read.error();
        else page = std::move(*read);
        return;
      }
      std::string converted;
      std::string_view photo = bytes;
      if (heic(d) || ocr::IsHEIF(bytes)) {
        auto jpeg = ocr::HEICToJPEG(bytes, kHeicLimit);
        if (!jpeg) {
          failed = jpeg.error();
          return;
        }
        converted = std::move(*jpeg);
        photo = converted;
      }
      if (words) {
        auto read = ocr::Words(photo, ocr::kEnglish);
        if (!read) failed = read.error();
        else page = std::move(*read);
      } else {
        auto text = ocr::Text(photo, ocr::kEnglish);
        if (!text) failed = text.error();
        else page.text = std::move(*text);
      }
    });
    if (failed) return std::unexpected(text_pdf ? modules::V("err.taxdoc_pdf_unreadable") : Failed(*failed));
    // A scanned PDF has no text to read here.
    if (text_pdf && base::text::trim_space(page.text).empty())
      return std::unexpected(modules::V("err.taxdoc_pdf_unreadable"));
    if (const std::string* now = c.book.RecRaw("taxdoc", body.id); !now || *now != before)
      return std::unexpected(modules::Conflict("taxdoc " + body.id));
    if (std::string found = DetectForm(page.text); !found.empty() && d.form == "other") d.form = found;
    PageReading read = ReadPage(d.form, page);
    d.fields = std::move(read.fields);
    unsure = std::move(read.unsure);
    d.ocr_text = std::move(page.text);
    engine = "local";
  }
  d.status = "draft";

  modules::ActionResult out;
  out.ops.push_back(TRY(modules::Put("taxdoc", body.id, d)));
  out.result = Json{{"doc", d}, {"engine", engine}, {"unsure", unsure}};
  return out;
}

}  // namespace qv::tax::detail
