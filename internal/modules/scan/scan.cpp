// The three record kinds of the receipt module and their checks. The bank
// module and this module's own actions also write receipts and rules
// directly, without these checks.
#include "internal/modules/scan/scan.h"

#include <cstdlib>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/modules/scan/internal.h"
#include "internal/modules/scan/patterns.h"
#include "internal/store/store.h"

namespace qv::scan {
namespace {

using base::Json;

base::Error Bad() { return modules::V("err.bad_request"); }

// An empty id passes; otherwise it must name an active account.
bool acctOK(const ledger::Book& book, std::string_view id) {
  if (id.empty()) return true;
  const ledger::Account* a = book.Account(id);
  return a && a->active;
}

bool KnownEngine(std::string_view e) { return modules::OneOf(e, "local", "ai", "auto", "both"); }

// The settings body: the stored fields and a flag that is not stored.
struct SettingsBody {
  Settings s;
  bool clear_key = false;
  void bind(base::json::Fields& f) {
    s.bind(f);
    f("clear_key", clear_key);
  }
};

}  // namespace

void Receipt::bind(base::json::Fields& f) {
  f("id", ID)("blob", Blob)("mime", Mime)("size", Size)("filename", Filename)("uploaded", Uploaded)("status", Status)(
      "engine", Engine)("ocr_text", OCRText)("error", Error)("check", Check)("vendor", Vendor)("date", Date)(
      "total", Total)("tax", Tax)("invoice_no", InvoiceNo)("doc_type", DocType)("account", Account)(
      "pay_account", PayAccount)("source", Source)("memo", Memo)("entry", Entry)("attach", Attach)("sha", Sha)(
      "credit", Credit)("currency", Currency)("foreign_total", Foreign)("failure", Failure)("failed_at", FailedAt);
}

void to_json(Json& j, const Receipt& v) {
  j = Json{{"id", v.ID},
           {"blob", v.Blob},
           {"mime", v.Mime},
           {"size", v.Size},
           {"filename", v.Filename},
           {"uploaded", v.Uploaded},
           {"status", v.Status},
           {"engine", v.Engine},
           {"ocr_text", v.OCRText},
           {"error", v.Error},
           {"check", v.Check},
           {"vendor", v.Vendor},
           {"date", v.Date},
           {"total", v.Total},
           {"tax", v.Tax},
           {"invoice_no", v.InvoiceNo},
           {"doc_type", v.DocType},
           {"account", v.Account},
           {"pay_account", v.PayAccount},
           {"source", v.Source},
           {"memo", v.Memo},
           {"entry", v.Entry},
           {"attach", v.Attach}};
  if (!v.Sha.empty()) j["sha"] = v.Sha;
  if (v.Credit) j["credit"] = true;
  if (!v.Currency.empty()) {
    j["currency"] = v.Currency;
    j["foreign_total"] = v.Foreign;
  }
  if (!v.Failure.empty()) j["failure"] = v.Failure;
  if (!v.FailedAt.empty()) j["failed_at"] = v.FailedAt;
}

void Rule::bind(base::json::Fields& f) {
  f("id", ID)("keyword", Keyword)("mode", Mode)("account", Account)("pay_account", PayAccount)("priority", Priority)(
      "hits", Hits);
}

void to_json(Json& j, const Rule& v) {
  j = Json{{"id", v.ID},           {"keyword", v.Keyword},        {"mode", v.Mode},
           {"account", v.Account}, {"pay_account", v.PayAccount}, {"priority", v.Priority},
           {"hits", v.Hits}};
}

void Settings::bind(base::json::Fields& f) { f("engine", Engine)("provider", Provider)("model", Model)("key", Key); }

void to_json(Json& j, const Settings& v) {
  j = Json{{"engine", v.Engine}, {"provider", v.Provider}, {"model", v.Model}, {"key", v.Key}};
}

base::Result<Receipt> validateReceipt(const modules::Ctx& ctx, std::string_view id, std::string_view raw) {
  const ledger::Book& book = ctx.book;
  Receipt r;
  TRY(modules::Decode(raw, r));
  if (Receipt old; book.Rec("receipt", id, old)) {
    // An edit: the file, the readings and the links belong to the server.
    r.Blob = std::move(old.Blob);
    r.Mime = std::move(old.Mime);
    r.Size = old.Size;
    r.Filename = std::move(old.Filename);
    r.Uploaded = std::move(old.Uploaded);
    r.Sha = std::move(old.Sha);
    r.Status = old.Status == "new" ? "review" : std::move(old.Status);
    r.Engine = std::move(old.Engine);
    r.OCRText = std::move(old.OCRText);
    r.Error = std::move(old.Error);
    r.Check = std::move(old.Check);
    r.Entry = std::move(old.Entry);
    r.Attach = std::move(old.Attach);
    r.Currency = std::move(old.Currency);
    r.Foreign = old.Foreign;
    r.Failure = std::move(old.Failure);
    r.FailedAt = std::move(old.FailedAt);
    // Another category is the user's own choice.
    r.Source = r.Account == old.Account ? std::move(old.Source) : std::string();
  } else {
    if (!store::ValidBlobID(r.Blob)) return std::unexpected(Bad());
    if (!r.Sha.empty() && !store::ValidBlobID(r.Sha)) return std::unexpected(Bad());
    for (const auto& s : ledger::RecAll<Receipt>(book, "receipt")) {
      if ((!r.Sha.empty() && s.Sha == r.Sha) || s.Blob == r.Blob) {
        // Vendor and file name, a blank between them when both are there.
        std::string named = s.Vendor;
        if (!named.empty() && !s.Filename.empty()) named += ' ';
        named += s.Filename;
        return std::unexpected(modules::V("err.receipt_duplicate", s.Date.empty() ? s.Uploaded : s.Date, named));
      }
    }
    r.Mime = modules::Text(r.Mime, 100);
    r.Filename = modules::FileName(r.Filename, 200);
    r.Uploaded = ctx.now.local().date();
    r.Status = "new";
    r.Engine.clear();
    r.OCRText.clear();
    r.Error.clear();
    r.Check.clear();
    r.Entry.clear();
    r.Attach.clear();
    r.Source.clear();
    r.Currency.clear();
    r.Foreign = 0;
    r.Failure.clear();
    r.FailedAt.clear();
  }
  r.ID = std::string(id);
  r.Vendor = modules::Text(r.Vendor, 120);
  r.InvoiceNo = modules::Text(r.InvoiceNo, 40);
  r.Memo = modules::Text(r.Memo, 300);
  if (r.DocType.empty()) r.DocType = "receipt";
  if (!modules::OneOf(r.DocType, "receipt", "bill", "invoice") || r.Total < 0 || r.Tax < 0 ||
      !acctOK(book, r.Account) || !acctOK(book, r.PayAccount))
    return std::unexpected(Bad());
  TRY(modules::Date(r.Date, true));
  return r;
}

base::Status receiptCanDelete(const ledger::Book& book, std::string_view id) {
  Receipt r;
  if (book.Rec("receipt", id, r) && !r.Entry.empty() && book.FindEntry(r.Entry))
    return std::unexpected(modules::V("err.receipt_posted"));
  return {};
}

std::vector<std::string> splitKW(std::string_view text) {
  std::vector<std::string> out;
  auto flush = [&](std::string_view word) {
    word = base::text::trim_space(word);
    if (!word.empty()) out.push_back(base::text::lower(word));
  };
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    auto [cp, n] = base::text::decode_rune(text, i);
    if (cp == U',' || cp == U';' || cp == U'\u3001' || cp == U'\uFF0C' || cp == U'\uFF1B') {
      flush(text.substr(start, i - start));
      start = i + n;
    }
    i += n;
  }
  flush(text.substr(start));
  return out;
}

base::Result<Rule> validateRule(const ledger::Book& book, std::string_view id, std::string_view raw) {
  Rule r;
  TRY(modules::Decode(raw, r));
  r.Keyword = modules::Text(r.Keyword, 200);
  r.ID = std::string(id);
  if (splitKW(r.Keyword).empty()) return std::unexpected(modules::V("err.keyword_required"));
  if (r.Mode.empty()) r.Mode = "any";
  if (r.Priority == 0) r.Priority = 100;
  if (!modules::OneOf(r.Mode, "any", "all") || !acctOK(book, r.Account) || !acctOK(book, r.PayAccount) ||
      r.Priority < 1 || r.Priority > 1000 || r.Hits < 0)
    return std::unexpected(Bad());
  return r;
}

Settings GetSettings(const ledger::Book& book) {
  Settings s{"auto", "", "", ""};
  // A record that does not read leaves the defaults whole.
  if (Settings stored = s; book.Rec("scansettings", "main", stored)) s = std::move(stored);
  if (!KnownEngine(s.Engine)) s.Engine = "auto";
  return s;
}

base::Result<Settings> validateSettings(const ledger::Book& book, std::string_view id, std::string_view raw) {
  SettingsBody b;
  TRY(modules::Decode(raw, b));
  Settings& s = b.s;
  if (id != "main" || !KnownEngine(s.Engine) || !modules::OneOf(s.Provider, "", "gemini", "anthropic"))
    return std::unexpected(Bad());
  s.Model = modules::Text(s.Model, 80);
  s.Key = std::string(base::text::trim_space(modules::Text(s.Key, 300)));
  // The form sends an empty key when the user typed no new one.
  if (s.Key.empty() && !b.clear_key) s.Key = GetSettings(book).Key;
  return s;
}

std::string RedactSettings(std::string_view raw) {
  Settings s;
  auto j = base::json::parse(raw);
  if (!j || !ledger::ReadRecord(*j, s, false)) return "{}";
  if (!KnownEngine(s.Engine)) s.Engine = "auto";
  auto out = base::json::encode(
      Json{{"engine", s.Engine}, {"has_key", !s.Key.empty()}, {"model", s.Model}, {"provider", s.Provider}});
  return out ? *out : "{}";
}

void Register(modules::Registry& r) {
  // The readers' patterns are compiled before anything is served; one that
  // does not compile is a build fault.
  if (!detail::AllCompiled()) {
    base::logf("scan: a receipt pattern does not compile");
    std::exit(1);
  }

  modules::Kind receipt;
  receipt.name = "receipt";
  receipt.validate = [](const modules::Ctx& c, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(validateReceipt(c, id, raw)));
  };
  receipt.can_delete = [](const modules::Ctx& c, std::string_view id) { return receiptCanDelete(c.book, id); };
  r.RegisterKind(std::move(receipt));

  modules::Kind rule;
  rule.name = "catrule";
  rule.validate = [](const modules::Ctx& c, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(validateRule(c.book, id, raw)));
  };
  r.RegisterKind(std::move(rule));

  modules::Kind settings;
  settings.name = "scansettings";
  settings.validate = [](const modules::Ctx& c, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(validateSettings(c.book, id, raw)));
  };
  settings.redact = RedactSettings;
  r.RegisterKind(std::move(settings));

  detail::registerCalcs(r);
  detail::registerActions(r);
}

}  // namespace qv::scan
