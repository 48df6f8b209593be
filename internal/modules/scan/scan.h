// The receipt module: uploaded receipts, bills and invoices with what was
// read from them (kind "receipt"), categorisation rules ("catrule"), the
// book's settings for reading receipts ("scansettings", one record "main"),
// and the read-only decisions about receipts in relation to the rest of the
// book: which rule applies, which accounts to propose, which receipts look
// alike, which entries a receipt may belong to and the yearly receipt check.
//
// The working side reads a receipt (an invoice QR code, a pasted
// language-model answer, text recognition on this computer, a language-model
// request), posts it as an entry, links it to one or undoes the link
// (actions "scan_extract", "scan_post", "scan_link", "scan_unlink"), and
// shows receipts to the client through calculations ("scan_info",
// "scan_list", "scan_get", "scan_linkable", "scan_reconcile",
// "scan_suggest", "scan_qr", "scan_qr_codes"). The readers without a book
// live in parse.h.
//
// The bank module and later modules call Classify (through a Classifier),
// MatchRule, GetSettings, List and Linkable directly.
//
// Every function only reads the book it is given; nothing is kept between
// calls. Stateless and thread-safe (the book itself is serialised by its
// owner). Texts are compared after lower-casing with Unicode case mapping.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/scan/parse.h"
#include "internal/modules/util.h"

namespace qv::scan {

// Registers, for every book type: the kinds "receipt" (with its may-delete
// check), "catrule" and "scansettings" (with its redaction); then the
// calculations "scan_info", "scan_list", "scan_get", "scan_linkable",
// "scan_reconcile", "scan_suggest", "scan_qr" and "scan_qr_codes"; then the
// actions "scan_extract", "scan_post", "scan_link" and "scan_unlink". A
// name already taken stops the program.
void Register(modules::Registry& r);

// ---- records --------------------------------------------------------------------

// JSON keys in declared order; every key is written except "sha" when empty,
// "credit" when false, "currency" and "foreign_total" without a currency,
// and "failure" and "failed_at" when empty.
struct Receipt {
  std::string ID;
  std::string Blob;  // attachment id of the uploaded file
  std::string Mime;  // at most 100 characters
  std::int64_t Size = 0;
  std::string Filename;    // at most 200 characters
  std::string Uploaded;    // "YYYY-MM-DD", the local date of the upload
  std::string Status;      // "new", "review" or "posted"
  std::string Engine;      // which reader filled the fields last, or empty
  std::string OCRText;     // "ocr_text": what the reader read
  std::string Error;       // the readers' failures of the last reading
  std::string Check;       // the note of the last reading: Chinese, a line feed, English
  std::string Vendor;      // at most 120 characters
  std::string Date;        // "YYYY-MM-DD" or empty
  modules::Money Total;    // including tax; not negative
  modules::Money Tax;      // not negative
  std::string InvoiceNo;   // "invoice_no", at most 40 characters
  std::string DocType;     // "doc_type": "receipt", "bill" or "invoice"
  std::string Account;     // the category account id, or empty
  std::string PayAccount;  // "pay_account": paid from or owed on, or empty
  std::string Source;      // how Account was chosen: "rule", "history", "ai" or empty
  std::string Memo;        // at most 300 characters
  std::string Entry;       // the entry posted as or linked to, or empty
  std::string Attach;      // the "attach" record made with it, or empty
  std::string Sha;         // SHA-256 of the file as chosen, or empty
  bool Credit = false;     // a credit note or refund: posted the other way
  // The document's currency when a reader found it is not the book's
  // ("TWD", "CNY"), with the document's total in it; the server's own, like
  // the readings. Total is then the amount in the book's currency, which
  // the user gives.
  std::string Currency;
  modules::Money Foreign;  // "foreign_total"
  // Why the language model gave no reading the last time it was asked (a
  // message key such as "err.ai_refused"), and when ("failed_at", RFC 3339
  // UTC); both empty once a reading asks it with success, or does not ask
  // it. The details are in Error.
  std::string Failure;
  std::string FailedAt;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Receipt& v);

struct Rule {
  std::string ID;
  std::string Keyword;     // keywords separated as splitKW splits them, as typed
  std::string Mode;        // "any" or "all"
  std::string Account;     // account to propose, or empty
  std::string PayAccount;  // "pay_account"
  int Priority = 0;        // 1..1000; smaller is tried first
  int Hits = 0;            // times a reading was classified by it
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Rule& v);

// The stored settings record. Key never leaves the server: records sent to
// the client go through RedactSettings.
struct Settings {
  std::string Engine;    // "local", "ai", "auto" or "both"
  std::string Provider;  // "", "gemini" or "anthropic"
  std::string Model;     // at most 80 characters; empty: the provider's default
  std::string Key;       // at most 300 characters
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Settings& v);

// ---- record checks (the record routes reach them through the registry) ----------

// The receipt to store. A new one needs a well-formed blob id and digest
// (else "err.bad_request") and no stored receipt with the same digest or
// blob ("err.receipt_duplicate" [its date or upload date, vendor +
// file name]); it gets the upload date of ctx.now in the local zone and
// status "new". An edit keeps every field the server owns, turns "new"
// into "review" and keeps the source only while the account stays.
// Either: "err.bad_request" for a bad body, document type, negative amount
// or an account that is not active; "err.bad_date".
base::Result<Receipt> validateReceipt(const modules::Ctx& ctx, std::string_view id, std::string_view raw);
// "err.receipt_posted" while the receipt's entry exists.
base::Status receiptCanDelete(const ledger::Book& book, std::string_view id);
// The rule to store: mode "any" and priority 100 by default;
// "err.keyword_required" when the text holds no keyword; "err.bad_request"
// for a bad body, mode, inactive account, priority outside 1..1000 or
// negative hits.
base::Result<Rule> validateRule(const ledger::Book& book, std::string_view id, std::string_view raw);
// The settings to store, from the four fields and "clear_key": an empty key
// keeps the stored one unless clear_key is true. "err.bad_request" unless
// the id is "main", the engine one of the four and the provider known.
base::Result<Settings> validateSettings(const ledger::Book& book, std::string_view id, std::string_view raw);
// The settings as the client sees them: {"engine", "has_key", "model",
// "provider"} (the engine as GetSettings reads it), or "{}" when the
// stored text does not read.
std::string RedactSettings(std::string_view raw);

// The keywords of a rule text: split at ",", ";", "、", "，" and "；",
// trimmed, lower-cased, empty ones dropped.
std::vector<std::string> splitKW(std::string_view text);

// The book's settings: engine "auto" and nothing else when there is no
// record (or it does not read); an unknown engine reads as "auto".
Settings GetSettings(const ledger::Book& book);

// ---- decisions ------------------------------------------------------------------

// An entry offered for a receipt.
struct EntryRow {
  std::string ID;
  std::string Date;
  std::string Payee;
  std::string Memo;
  modules::Money Amt;  // "amount": the entry's debits
  int Days = 0;        // "days_apart", left out when 0
};
void to_json(base::Json& j, const EntryRow& v);

struct LinkPair {
  scan::Receipt Receipt;  // without its read text
  EntryRow Entry;
  int Others = 0;  // further candidates of that receipt
};
void to_json(base::Json& j, const LinkPair& v);

// A posted receipt whose entry does not carry its amount.
struct Mismatch {
  std::string Receipt;
  std::string Vendor;
  modules::Money RTotal;  // "receipt_total"
  std::string Entry;
  modules::Money EAmt;  // "entry_amount"
  std::string Date;     // the entry's
};
void to_json(base::Json& j, const Mismatch& v);

// Source is "rule" (Rule set), "history", "ai" or empty (all four empty).
struct Classification {
  std::string Account;
  std::string PayAccount;
  std::string Source;
  std::string Rule;
};

// Whether the rule's keywords occur in the text, which the caller has
// lower-cased: one of them ("any") or every one ("all", at least one).
bool ruleHits(std::string_view text, const Rule& rule);

// What classification reads of a book, gathered once: the rules in the
// order they are tried and the history votes by vendor and payee. Build one
// per request and classify any number of documents with it. It points into
// the book and is valid until the book's next change.
class Classifier {
 public:
  explicit Classifier(const ledger::Book& book);

  // The first rule that hits the lower-cased vendor, else the first that
  // hits vendor + "\n" + text; rules by priority, then more keywords, then
  // longer keyword text (bytes), then stored order; a rule whose account
  // is set but not active is passed over.
  std::optional<Rule> MatchRule(std::string_view vendor, std::string_view text) const;
  // The rule; else the account (and payment account) most often used for
  // this vendor by posted receipts and entry payees (lines of the wanted
  // type: income for an invoice, else expense), ties to the smaller account
  // id, then the smaller payment account id; else the active account whose
  // code is ai_code when it is of the wanted type; else nothing.
  Classification Classify(std::string_view vendor, std::string_view text, std::string_view ai_code,
                          std::string_view doc_type) const;

 private:
  // A rule with its keywords split once; usable when its account is empty
  // or active.
  struct Prepared {
    Rule rule;
    std::vector<std::string> keywords;
    bool usable = false;
  };
  // The votes of one lower-cased vendor or payee.
  struct Votes {
    std::map<std::pair<std::string, std::string>, int> receipts;  // (account, payment account) of posted receipts
    std::map<std::string, int> income, expense;                   // accounts of entry lines, by type
  };
  static std::vector<Prepared> PrepareRules(const ledger::Book& book);
  static std::optional<Rule> FirstRule(const std::vector<Prepared>& rules, std::string_view vendor,
                                       std::string_view text);
  friend std::optional<Rule> MatchRule(const ledger::Book&, std::string_view, std::string_view);

  const ledger::Book* book_;
  std::vector<Prepared> rules_;
  ledger::StringMap<Votes> votes_;
};

// One-off forms of the Classifier's calls.
std::optional<Rule> MatchRule(const ledger::Book& book, std::string_view vendor, std::string_view text);
Classification Classify(const ledger::Book& book, std::string_view vendor, std::string_view text,
                        std::string_view ai_code, std::string_view doc_type);

// The default payment account of a document type in this book (accounts
// payable for a business bill, receivable for an invoice, else the bank
// account), or empty when none is active.
std::string DefaultPay(const ledger::Book& book, std::string_view doc_type);

// The receipt as lists show it: read text dropped; a receipt whose entry
// no longer exists shows as "review" without entry and attachment.
Receipt View(const ledger::Book& book, Receipt r);

// Receipts through View: of the year (its date, else its upload date; 0 =
// every year) and the status ("" = any, "open" = not posted), newest first
// by date and upload date, then id descending.
std::vector<Receipt> List(const ledger::Book& book, int year, std::string_view status);

using IDSet = std::unordered_set<std::string, ledger::StringHash, std::equal_to<>>;
// The entries that an "attach" record names.
IDSet linkedEntries(const ledger::Book& book);
// The entry the "attach" record of that id names; nothing when there is no
// such record or it does not read.
std::optional<std::string> AttachedEntry(const ledger::Book& book, std::string_view id);

// Other receipts of the same positive total and date whose vendors are
// compatible or whose invoice numbers agree; as stored, read text dropped.
std::vector<Receipt> Similar(const ledger::Book& book, const Receipt& r);

// How far before its upload an undated receipt's payment is looked for.
inline constexpr int kUndatedDays = 60;

// Entries without attachment that have a line of the receipt's (positive)
// total and lie at most 7 days from its date, nearest first, then by id.
// A receipt without a date (not read) is matched from kUndatedDays before
// its upload date to 7 days after, newest first; days_apart counts from
// the upload.
std::vector<EntryRow> Matches(const ledger::Book& book, const Receipt& r);

// One proposed link per open receipt (stored status not "posted", no entry,
// positive total): its first candidate that no receipt stored before it
// took; latest entry date first. `now` is not used: the proposals depend
// on the book alone.
std::vector<LinkPair> Linkable(const ledger::Book& book, const base::Time& now);

// The receipt check of a year. An entry of the year counts when its
// largest expense debit is at least the threshold (and above 0) and it is
// paid from a liability or from an asset whose code sorts before "1500";
// counted entries without attachment are missing.
struct ReceiptCheck {
  int Year = 0;
  modules::Money Threshold;
  std::vector<Receipt> Pending;      // List(book, year, "open")
  std::vector<Mismatch> Mismatched;  // posted receipts whose entry of the year lacks their total
  std::vector<EntryRow> Missing;     // in date order, without days
  int Covered = 0;                   // Total minus the missing
  int Total = 0;                     // counted entries
};
// {"covered", "mismatched", "missing", "pending", "threshold", "total",
// "year"}; empty lists as [].
void to_json(base::Json& j, const ReceiptCheck& v);
ReceiptCheck Reconcile(const ledger::Book& book, int year, modules::Money threshold);

// ---- reading, posting and linking ---------------------------------------------------

// The instruction sent to a language model with a receipt: a fixed text of
// eight lines asking for one JSON object, then one line "code: English /
// Chinese" per active income or expense account, in chart order.
std::string Prompt(const ledger::Book& book);

// What a language model answered, read.
struct AIReading {
  Fields F;
  // What was wrong and left out: "negative total", "negative tax" (the
  // amount is then 0), "total not read: \"1.234\"" (a text that is no
  // amount, or one whose separators could mean two amounts; 0 then).
  std::vector<std::string> Problems;
};
// The JSON object from the first "{" to the last "}" of a reply: texts
// trimmed ("null" and other types read as empty), amounts from numbers
// (rounded half away from zero to cents; 0 when not finite or beyond
// int64) or from texts read as TextAmount reads them (0 with a problem
// noted when they do not read), a negative one 0 with a problem noted, a
// date only when it is a real "YYYY-MM-DD" ("doc_date" when "date" is
// empty), the document type "receipt" unless "bill" or "invoice", and
// "invoice" whenever "is_income" is true. Nothing when the reply holds no
// JSON object.
std::optional<AIReading> ParseAI(std::string_view reply);

// An amount a model wrote as text, in cents: the sign before it, after it
// ("1,650.00-", as banks print a debit), as parentheses or as the
// typographic minus; currency signs and words around it dropped ("$",
// "NT$", "EUR", "元"). Its separators say its convention: with both "."
// and ",", the last is the decimal mark and the other groups thousands
// ("1.234,56" and "1,234.56" are both 1234.56); one kind alone groups
// thousands when it stands several times or before three digits ("1,234"),
// and is the decimal mark before any other number of digits ("12,5");
// a lone "." before three digits ("1.234": a thousand in one convention,
// a fraction in the other) is not read, unless only zeros stand before it
// ("0.125"). Groups of other than three digits,
// a second number, more than 13 whole digits: not read. Rounded half away
// from zero to cents.
std::optional<std::int64_t> TextAmount(std::string_view text);

// A failure of the language-model client as the user is told it: the
// validation error "err.ai_refused" (401, 403: a wrong key?), "err.ai_busy"
// (429, 529), "err.ai_down" (another 5xx), "err.ai_timeout",
// "err.ai_network", "err.ai_unreadable" (nothing that reads as a reply),
// "err.ai_cut_off" (stopped at its length), "err.ai_declined",
// "err.ai_not_set" (no key) or else "err.ai_failed", each with the
// client's own text (the key masked) as its one argument.
base::Error ModelFailure(const base::Error& e);
// A reply that came but does not read as what was asked, told as ModelFailure
// tells an unreadable one: "err.ai_unreadable" ["unreadable reply"].
base::Error ModelUnreadable();

// Copies what a reader found into the receipt: vendor (120 characters),
// date, total (a negative one, a credit note's, as its amount with the
// credit flag), tax, invoice number (40) and document type; the notes (300)
// become the memo only when it has none.
void Apply(Receipt& r, const Fields& f);

// FormatAmount without thousands separators: "1234.50", "-0.05".
std::string fmtAmt(std::int64_t cents);

// The receipt, unless it is unknown (ErrNotFound) or posted to an entry
// that exists ("err.receipt_posted").
base::Result<Receipt> getOpen(const modules::Ctx& ctx, std::string_view id);

// A new "attach" record joining the receipt's file to the entry: the
// operation and the new record's id. An internal error when no id can be
// made.
struct AttachOp {
  modules::Op Op;
  std::string ID;
};
base::Result<AttachOp> attachOp(std::string_view entry, const Receipt& r);

// The key as "scan_info" shows it: "…" and its last four characters when
// it is longer than eight, "…" alone for one to eight, "" for none.
std::string MaskKey(std::string_view key);

}  // namespace qv::scan
