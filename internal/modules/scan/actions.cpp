// The receipt module's actions: reading a receipt, posting it as an entry,
// linking it to an entry and undoing the link. Each returns operations for
// the server to append; nothing here changes the book.
#include <fmt/format.h>

#include <climits>

#include "internal/ai/ai.h"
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
namespace text = base::text;

// The read text kept with a receipt, in characters.
constexpr size_t kMaxReadText = 20'000;

struct ExtractBody {
  std::string id, engine, ai_text, qr;
  void bind(base::json::Fields& f) { f("id", id)("engine", engine)("ai_text", ai_text)("qr", qr); }
};

struct PostBody {
  std::string id;
  bool remember = false;
  void bind(base::json::Fields& f) { f("id", id)("remember", remember); }
};

struct LinkBody {
  std::string id, entry;
  void bind(base::json::Fields& f) { f("id", id)("entry", entry); }
};

struct UnlinkBody {
  std::string id;
  void bind(base::json::Fields& f) { f("id", id); }
};

bool Blank(std::string_view s) { return text::trim_space(s).empty(); }

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// What one reading of a receipt gave.
struct Reading {
  Fields F;
  std::string Currency;  // the document's, when the reader knows it
  std::string Label;  // the receipt's engine
  std::string Read;   // the text read
  std::string Check;
  std::vector<std::string> Failures;
  std::string Card;  // the last four digits of the card a paid slip names
  // The language model's failure when it was asked and gave no reading, as
  // the user is told it (ModelFailure).
  std::optional<base::Error> Model;
};

void Note(Reading& out, const AIReading& a) {
  for (const auto& p : a.Problems) out.Failures.push_back("AI: " + p);
}

// The comparison of the two readings of the engine "both", local first.
std::string Compare(const Fields& local, const Fields& model) {
  std::vector<std::string> zh, en;
  auto differ = [&](std::string_view what_zh, std::string_view what_en, const std::string& a, const std::string& b) {
    zh.push_back(fmt::format("{}：OCR {} · AI {}", what_zh, a, b));
    en.push_back(fmt::format("{}: OCR {} · AI {}", what_en, a, b));
  };
  if (local.Total != 0 && model.Total != 0 && local.Total != model.Total)
    differ("金额", "amount", fmtAmt(local.Total), fmtAmt(model.Total));
  if (!local.Date.empty() && !model.Date.empty() && local.Date != model.Date)
    differ("日期", "date", local.Date, model.Date);
  if (local.Tax != 0 && model.Tax != 0 && local.Tax != model.Tax)
    differ("税额", "tax", fmtAmt(local.Tax), fmtAmt(model.Tax));
  if (zh.empty()) return Both("✔ 两种识别结果一致", "✔ both readings agree");
  return Both("⚠ 两种识别结果不同，请对照图片核对：" + Join(zh, "；"), "⚠ readings differ — " + Join(en, "; "));
}

constexpr std::string_view kNoTotalNote = "⚠ 这一页没有合计行（可能是多页票据的一页），总额请对照票据填写";
constexpr std::string_view kNoTotalNoteEn =
    "⚠ no total line on this page (one page of a longer receipt?) — type the total from the receipt";

// The kind of file a receipt holds, by its media type and its first bytes.
struct FileKind {
  bool image = false;  // a photo text recognition reads
  bool heic = false;   // a HEIC/HEIF photo (not read here: the page converts it)
  bool pdf = false;
};
FileKind KindOf(const Receipt& r, std::string_view data) {
  const std::string mime = text::ascii_lower(r.Mime);
  FileKind k;
  k.pdf = mime == "application/pdf" || text::has_prefix(data, "%PDF");
  k.heic = !k.pdf && (mime.find("hei") != std::string::npos || ocr::IsHEIF(data));
  k.image = !k.pdf && !k.heic && text::has_prefix(mime, "image/");
  return k;
}

// The refusal when no reader read the file and no model was asked: what the
// user can do next. Text recognition is said to be missing only when it is.
base::Error Unread(const FileKind& k, const std::vector<std::string>& failures) {
  if (k.pdf) return modules::V("err.pdf_unreadable");
  if (k.heic) return modules::V("err.ocr_image_only");
  const std::string first = failures.empty() ? std::string() : failures.front();
  if (first == "local: " + std::string(ocr::kTimedOut)) return modules::V("err.ocr_timeout");
  if (first == "local: " + std::string(ocr::kNotInstalled)) return modules::V("err.ocr_unavailable");
  return modules::V("err.ocr_failed");
}

// What the model left empty, from what this computer read: with the engine
// "auto" the model is asked to complete a local reading, not to undo it.
void KeepLocal(Fields& model, const Fields& local) {
  if (base::text::trim_space(model.Vendor).empty()) model.Vendor = local.Vendor;
  if (model.Date.empty()) model.Date = local.Date;
  if (model.Total == 0) model.Total = local.Total;
  if (model.Tax == 0) model.Tax = local.Tax;
  if (model.InvoiceNo.empty()) model.InvoiceNo = local.InvoiceNo;
}

// Why a model's category is not proposed (detail::ModelCategory), or nothing
// when it is.
std::optional<std::string> RefusedCode(const ledger::Book& book, std::string_view code, std::string_view doc_type) {
  if (detail::ModelCategory(book, code, doc_type)) return std::nullopt;
  return fmt::format("AI: category {} is not {} account of this book (not used)", text::cut(code, 20),
                     doc_type == "invoice" ? "an income" : "an expense");
}

// The languages a photo of this book is read in first: a book kept in
// mainland China or Taiwan holds Chinese receipts; any other reads English
// first, and Chinese too when its reading asks for it (ocr::ReadText).
ocr::First firstLanguages(const ledger::Book& book) {
  const std::string& country = book.info().country;
  return country == "CN" || country == "TW" ? ocr::First::Every : ocr::First::English;
}

// Reads the receipt's file: text recognition here for a photo, a PDF's own
// text layer (not a HEIC photo, nor with the engine "ai"), then the
// language model when the engine wants it. Both run outside the request's
// hold on the book (RunOutside): what they need is read from the book first.
base::Result<Reading> ReadFile(const modules::Ctx& c, const Receipt& r, std::string_view engine,
                               const Settings& s) {
  if (!c.blob) return base::fail(base::Error::internal("scan_extract: no attachment reader"));
  const base::Bytes bytes = TRY(c.blob(r.Blob));
  const std::string_view data = base::as_chars(bytes);

  const std::string prompt = engine == "local" ? std::string() : Prompt(c.book);

  Reading out;
  const FileKind kind = KindOf(r, data);
  std::optional<TextReading> local;
  std::string local_text;
  if (engine != "ai") {
    if (kind.image || kind.pdf) {
      base::Result<std::string> t = std::string();
      modules::RunOutside(c, [&] { t = kind.pdf ? ocr::PDFText(data) : ocr::ReadText(data, firstLanguages(c.book)); });
      // A scanned PDF has no text layer: it is read as a PDF a model reads.
      const bool blank = t && text::trim_space(*t).empty();
      if (kind.pdf && (!t || blank)) {
        out.Failures.push_back("local: PDF / HEIC");
      } else if (!t) {
        out.Failures.push_back("local: " + t.error().message());
      } else {
        local = ReadText(*t, c.now);
        out.F = local->F;
        out.Label = "local";
        out.Read = *t;
        out.Card = local->Paid ? local->Card : std::string();
        if (local->NoTotal) out.Check = Both(kNoTotalNote, kNoTotalNoteEn);
        local_text = std::move(*t);
      }
    } else {
      out.Failures.push_back("local: PDF / HEIC");
    }
  }

  const bool wanted =
      engine == "ai" || engine == "both" || (engine == "auto" && (out.F.Total == 0 || out.F.Date.empty()));
  if (wanted && (s.Provider.empty() || s.Key.empty())) {
    if (engine == "ai") return std::unexpected(modules::V("err.ai_not_set"));
    // Nothing read here and no model to ask: a PDF without text, or a
    // recognition that failed or ran out of time, is told as such.
    if (!local) {
      base::Error why = Unread(kind, out.Failures);
      if (why.key() == "err.ocr_unavailable" || why.key() == "err.ocr_image_only") why = modules::V("err.ai_not_set");
      return std::unexpected(std::move(why));
    }
  } else if (wanted) {
    base::Result<std::string> reply = std::string();
    modules::RunOutside(c, [&] {
      reply = ai::Generate(s.Provider, s.Model, s.Key, prompt, {{r.Mime, std::string(data)}}, ai::kReceiptAllowance);
    });
    if (!reply) {
      out.Failures.push_back("AI: " + reply.error().message());
      out.Model = ModelFailure(reply.error());
    } else if (auto a = ParseAI(*reply); !a) {
      out.Failures.push_back("AI: unreadable reply");
      out.Model = ModelUnreadable();
    } else {
      out.F = a->F;
      if (local && engine == "auto") KeepLocal(out.F, local->F);
      out.Check.clear();
      Note(out, *a);
      if (local) {
        out.Read = *reply + "\n\n----- OCR -----\n" + local_text;
        out.Label = engine == "both" ? "both" : "auto→ai";
      } else {
        out.Read = std::move(*reply);
        out.Label = "ai";
      }
    }
  }

  // Nothing read because the model failed: the caller keeps its failure.
  if (out.Label.empty() && out.Model) return out;
  if (out.Label.empty()) return std::unexpected(Unread(kind, out.Failures));
  if (out.Label == "both") out.Check = Compare(local->F, out.F);
  return out;
}

// A mainland VAT invoice's code holds the amount before tax; the printed
// invoice holds 价税合计, what was paid. When the photo's text shows it
// (and it is the amount plus at most 17%), that is the total and the
// difference the tax. Nothing is changed when the photo cannot be read.
void PaidVAT(const modules::Ctx& c, const Receipt& r, Reading& reading) {
  const std::int64_t amount = reading.F.Total;
  if (amount <= 0 || !c.blob || !ocr::Available()) return;
  auto bytes = c.blob(r.Blob);
  if (!bytes) return;
  const std::string_view data = base::as_chars(*bytes);
  if (!KindOf(r, data).image) return;
  base::Result<std::string> t = std::string();
  modules::RunOutside(c, [&] { t = ocr::Text(data); });
  if (!t) return;
  const std::int64_t paid = VATTotal(*t);
  if (paid < amount || paid > amount + amount * 17 / 100) return;
  reading.F.Total = paid;
  reading.F.Tax = paid - amount;
  reading.Read += "\n\n----- OCR -----\n" + *t;
  reading.Check = Both(fmt::format("价税合计 {} 按票面读出，二维码中的 {} 是不含税金额", fmtAmt(paid), fmtAmt(amount)),
                       fmt::format("total incl. tax {} read from the printed invoice; the QR code holds the amount "
                                   "before tax, {}",
                                   fmtAmt(paid), fmtAmt(amount)));
}

// The money account a paid slip's card number names: an active bank or
// card account whose name ends in those four digits (as money accounts are
// named, "Visa ••2290"), the only one; else empty.
std::string CardAccount(const ledger::Book& book, std::string_view last4) {
  if (last4.size() != 4) return {};
  std::string found;
  for (const ledger::Account& a : book.accounts()) {
    if (!a.active || !(a.type == "liability" || (a.type == "asset" && a.code < "1500"))) continue;
    auto names = [&](std::string_view n) {
      n = text::trim_space(n);
      return n.size() > 4 && n.ends_with(last4) && !text::is_digit(static_cast<unsigned char>(n[n.size() - 5]));
    };
    if (!names(a.en) && !names(a.zh)) continue;
    if (!found.empty()) return {};  // two accounts of the same digits: the user chooses
    found = a.id;
  }
  return found;
}

base::Result<modules::ActionResult> Extract(const modules::Ctx& c, std::string_view raw) {
  ExtractBody b;
  TRY(modules::Decode(raw, b));
  Receipt r = TRY(getOpen(c, b.id));
  const Settings s = GetSettings(c.book);
  const std::string engine = b.engine.empty() ? s.Engine : b.engine;
  if (!modules::OneOf(engine, "local", "ai", "auto", "both")) return std::unexpected(modules::V("err.bad_request"));

  // The record as read, to tell whether another request changed it while
  // the file was being read outside.
  const std::string* stored = c.book.RecRaw("receipt", b.id);
  const std::string before = stored ? *stored : std::string();
  auto unchanged = [&]() -> base::Status {
    if (const std::string* now = c.book.RecRaw("receipt", b.id); !now || *now != before)
      return std::unexpected(modules::Conflict("receipt " + b.id));
    return {};
  };

  // An invoice's QR code and a pasted answer are read as they come, whatever
  // the engine; only the file goes through the engine's readers.
  Reading reading;
  if (!Blank(b.qr)) {
    auto q = ParseQR(b.qr, c.now);
    if (!q.Usable) return std::unexpected(modules::V("err.qr_unreadable"));
    reading.F = std::move(q.QR.F);
    reading.Label = "qr";
    reading.Read = b.qr;
    reading.Check = std::move(q.QR.Note);
    reading.Currency = std::move(q.QR.Currency);
    if (q.QR.Kind == "cn") {
      PaidVAT(c, r, reading);
      TRY(unchanged());
    }
  } else if (!Blank(b.ai_text)) {
    auto a = ParseAI(b.ai_text);
    if (!a) return std::unexpected(modules::V("err.ai_parse"));
    reading.F = std::move(a->F);
    Note(reading, *a);
    reading.Label = "gemini_web";
    reading.Read = b.ai_text;
  } else {
    reading = TRY(ReadFile(c, r, engine, s));
    TRY(unchanged());
  }
  modules::ActionResult out;
  // The model failed and nothing else read the file: the receipt keeps
  // what it had, and says why and when, so the page can name the failure
  // (result "failure") and the receipt still tells it later.
  if (reading.Label.empty()) {
    r.Error = Join(reading.Failures, "; ");
    r.Failure = reading.Model->key();
    r.FailedAt = c.now.rfc3339();
    out.ops.push_back(TRY(modules::Put("receipt", b.id, r)));
    out.result = Json(r);
    return out;
  }
  if (reading.Model) {
    r.Failure = reading.Model->key();
    r.FailedAt = c.now.rfc3339();
  } else {
    r.Failure.clear();
    r.FailedAt.clear();
  }
  std::string code = std::move(reading.F.AICode);
  Apply(r, reading.F);
  if (!code.empty())
    if (auto refused = RefusedCode(c.book, code, r.DocType)) {
      reading.Failures.push_back(std::move(*refused));
      code.clear();
    }
  // A document in another currency is not the book's money: its total is
  // kept apart and the book's amount is left for the user to give.
  r.Currency.clear();
  r.Foreign = 0;
  if (!reading.Currency.empty() && reading.Currency != c.book.info().currency) {
    r.Currency = reading.Currency;
    r.Foreign = r.Total;
    r.Total = 0;
    r.Tax = 0;
  }
  r.OCRText = text::cut(reading.Read, kMaxReadText);
  r.Engine = std::move(reading.Label);
  r.Error = Join(reading.Failures, "; ");
  r.Check = std::move(reading.Check);
  r.Status = "review";

  // A reading that proposes no account keeps the one the user chose.
  Classification cls = Classify(c.book, r.Vendor, r.OCRText, code, r.DocType);
  if (!cls.Account.empty()) {
    r.Account = cls.Account;
    r.Source = cls.Source;
  }
  if (!cls.PayAccount.empty()) r.PayAccount = cls.PayAccount;
  // A slip that names the card it was paid with was paid from that card's
  // account, whatever a rule guessed: the card's statement line then meets
  // the entry instead of being posted again.
  if (std::string card = CardAccount(c.book, reading.Card); !card.empty()) r.PayAccount = std::move(card);
  if (r.PayAccount.empty()) r.PayAccount = DefaultPay(c.book, r.DocType);

  if (Rule rule; !cls.Rule.empty() && c.book.Rec("catrule", cls.Rule, rule)) {
    if (rule.Hits < INT_MAX) ++rule.Hits;
    out.ops.push_back(TRY(modules::Put("catrule", cls.Rule, rule)));
  }
  r.Entry.clear();
  r.Attach.clear();
  out.ops.push_back(TRY(modules::Put("receipt", b.id, r)));
  out.result = Json(r);
  return out;
}

base::Result<modules::ActionResult> Post(const modules::Ctx& c, std::string_view raw) {
  PostBody b;
  TRY(modules::Decode(raw, b));
  Receipt r = TRY(getOpen(c, b.id));
  if (!r.Currency.empty() && r.Total <= 0)
    return std::unexpected(modules::V("err.receipt_currency", r.Currency, fmtAmt(r.Foreign)));
  if (r.Date.empty() || r.Total <= 0 || r.Account.empty() || r.PayAccount.empty())
    return std::unexpected(modules::V("err.receipt_incomplete"));

  // An invoice we issued is money owed to us; everything else is spent. A
  // credit note or refund goes the other way.
  const bool income = (r.DocType == "invoice") != r.Credit;
  ledger::Line debit, credit;
  debit.account = income ? r.PayAccount : r.Account;
  debit.debit = r.Total;
  credit.account = income ? r.Account : r.PayAccount;
  credit.credit = r.Total;

  std::vector<std::string> memo;
  for (std::string part : {r.Memo, r.InvoiceNo.empty() ? std::string() : "#" + r.InvoiceNo})
    if (!part.empty() && part != r.Vendor) memo.push_back(std::move(part));

  ledger::Entry e;
  e.id = TRY(store::NewID());
  e.date = r.Date;
  e.memo = Join(memo, " · ");
  e.payee = r.Vendor;
  e.source = "receipt";
  e.lines = {std::move(debit), std::move(credit)};
  modules::ActionResult out;
  out.ops.push_back(TRY(modules::Entry(c.book, std::move(e))));
  const std::string entry_id = out.ops.back().data.at("id").get<std::string>();

  AttachOp attach = TRY(attachOp(entry_id, r));
  out.ops.push_back(std::move(attach.Op));
  r.Entry = entry_id;
  r.Attach = attach.ID;
  r.Status = "posted";
  out.ops.push_back(TRY(modules::Put("receipt", b.id, r)));

  // A rule that chose the account is remembered already.
  std::string_view vendor = text::trim_space(r.Vendor);
  if (b.remember && text::rune_count(vendor) >= 2 && r.Source != "rule") {
    Rule rule;
    rule.ID = TRY(store::NewID());
    // Commas would split the name into several keywords.
    for (size_t i = 0; i < vendor.size();) {
      if (vendor[i] == ',') {
        rule.Keyword += ' ';
        ++i;
      } else if (vendor.substr(i).starts_with("，")) {
        rule.Keyword += ' ';
        i += std::string_view("，").size();
      } else {
        rule.Keyword += vendor[i++];
      }
    }
    rule.Mode = "any";
    rule.Account = r.Account;
    rule.PayAccount = r.PayAccount;
    rule.Priority = 100;
    out.ops.push_back(TRY(modules::Put("catrule", rule.ID, rule)));
  }
  out.result = Json(r);
  return out;
}

base::Result<modules::ActionResult> Link(const modules::Ctx& c, std::string_view raw) {
  LinkBody b;
  TRY(modules::Decode(raw, b));
  Receipt r = TRY(getOpen(c, b.id));
  const ledger::Entry* e = c.book.FindEntry(b.entry);
  if (!e) return std::unexpected(ledger::ErrNotFound());

  modules::ActionResult out;
  AttachOp attach = TRY(attachOp(e->id, r));
  out.ops.push_back(std::move(attach.Op));
  r.Entry = e->id;
  r.Attach = attach.ID;
  r.Status = "posted";
  out.ops.push_back(TRY(modules::Put("receipt", b.id, r)));

  // Linked all the same: a receipt may cover part of an entry, or the
  // user knows better.
  std::string warning;
  const std::int64_t amount = e->Amount();
  if (r.Total > 0 && amount != r.Total &&
      !std::ranges::any_of(e->lines, [&r](const ledger::Line& l) { return l.debit == r.Total || l.credit == r.Total; }))
    warning = fmt::format("票据金额 {0} 与分录金额 {1} 不一致 / receipt {0} vs entry {1}", fmtAmt(r.Total), fmtAmt(amount));
  out.result = Json{{"receipt", r}, {"warning", warning}};
  return out;
}

base::Result<modules::ActionResult> Unlink(const modules::Ctx& c, std::string_view raw) {
  UnlinkBody b;
  TRY(modules::Decode(raw, b));
  Receipt r;
  if (!c.book.Rec("receipt", b.id, r)) return std::unexpected(ledger::ErrNotFound());
  // The entry stays; but a closed year's papers stay as they were filed.
  if (const ledger::Entry* e = r.Entry.empty() ? nullptr : c.book.FindEntry(r.Entry)) {
    int year = ledger::YearOf(e->date).value_or(0);
    if (c.book.IsClosed(year)) return std::unexpected(modules::V("err.year_closed", year));
  }
  modules::ActionResult out;
  if (!r.Attach.empty() && c.book.RecRaw("attach", r.Attach)) out.ops.push_back(modules::Del("attach", r.Attach));
  r.Entry.clear();
  r.Attach.clear();
  r.Status = "review";
  out.ops.push_back(TRY(modules::Put("receipt", b.id, r)));
  out.result = Json(r);
  return out;
}

}  // namespace

void Apply(Receipt& r, const Fields& f) {
  r.Vendor = modules::Text(f.Vendor, 120);
  r.Date = f.Date;
  // A negative total is a credit note's: kept as a positive amount posted
  // the other way.
  r.Credit = f.Total < 0;
  r.Total = f.Total < 0 ? -f.Total : f.Total;
  r.Tax = f.Tax;
  r.InvoiceNo = modules::Text(f.InvoiceNo, 40);
  r.DocType = f.DocType;
  if (r.Memo.empty()) r.Memo = modules::Text(f.Notes, 300);
}

std::string fmtAmt(std::int64_t cents) { return ledger::FormatPlain(cents); }

base::Result<Receipt> getOpen(const modules::Ctx& ctx, std::string_view id) {
  Receipt r;
  if (!ctx.book.Rec("receipt", id, r)) return std::unexpected(ledger::ErrNotFound());
  if (!r.Entry.empty() && ctx.book.FindEntry(r.Entry)) return std::unexpected(modules::V("err.receipt_posted"));
  return r;
}

base::Result<AttachOp> attachOp(std::string_view entry, const Receipt& r) {
  std::string id = TRY(store::NewID());
  Json rec{{"id", id}, {"entry", entry}, {"blob", r.Blob}, {"mime", r.Mime}, {"size", r.Size}, {"filename", r.Filename}};
  return AttachOp{TRY(modules::PutJson("attach", id, std::move(rec))), std::move(id)};
}

namespace detail {

void registerActions(modules::Registry& reg) {
  reg.RegisterAction({"scan_extract", {}, Extract});
  reg.RegisterAction({"scan_post", {}, Post});
  reg.RegisterAction({"scan_link", {}, Link});
  reg.RegisterAction({"scan_unlink", {}, Unlink});
}

}  // namespace detail
}  // namespace qv::scan
