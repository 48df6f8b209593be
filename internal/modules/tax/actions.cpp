// The action "taxdoc_extract": fills a tax document's boxes from a pasted
// language-model reply, or from the text that local recognition reads in
// its image attachment. The document goes back to draft either way, so the
// user confirms the boxes before they count.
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

// Recognition reads photos only: a PDF, or a HEIC/HEIF photo the engine
// cannot open, is refused before anything runs.
bool recognisable(const TaxDoc& d) {
  std::string mime = base::text::ascii_lower(d.mime);
  return !d.blob.empty() && mime.starts_with("image/") && mime.find("heic") == std::string::npos &&
         mime.find("heif") == std::string::npos;
}

}  // namespace

base::Result<modules::ActionResult> Extract(const modules::Ctx& c, std::string_view raw) {
  ExtractBody body;
  TRY(modules::Decode(raw, body));
  TaxDoc d;
  if (!c.book.Rec("taxdoc", body.id, d)) return std::unexpected(ledger::ErrNotFound());

  std::string engine;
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
    const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
    // A W-2, or a document that may turn out one, is read with the words'
    // positions: its boxes stand side by side.
    ocr::Page page;
    if (d.form == "w2" || d.form == "other") {
      auto read = ocr::Words(bytes);
      if (!read) return std::unexpected(modules::V("err.ocr_unavailable"));
      page = std::move(*read);
    } else {
      auto text = ocr::Text(bytes);
      if (!text) return std::unexpected(modules::V("err.ocr_unavailable"));
      page.text = std::move(*text);
    }
    if (std::string found = DetectForm(page.text); !found.empty() && d.form == "other") d.form = found;
    d.fields = ParsePage(d.form, page);
    d.ocr_text = std::move(page.text);
    engine = "local";
  }
  d.status = "draft";

  modules::ActionResult out;
  out.ops.push_back(TRY(modules::Put("taxdoc", body.id, d)));
  out.result = Json{{"doc", d}, {"engine", engine}};
  return out;
}

}  // namespace qv::tax::detail
