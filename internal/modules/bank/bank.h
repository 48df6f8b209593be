// The bank module: imported statements and their transactions (kinds
// "statement" and "banktxn", written only by the module's own actions), the
// accounts money moves through (bank accounts, credit cards and processor
// balances such as PayPal and Square), their reconciliation against the
// books, and the suggestions offered while the user reviews new
// transactions: an entry already in the books, an open receipt and an
// account for the other side.
//
// The statement readers live in parse.h. Everything here only reads the
// book it is given and keeps nothing between calls; the regular expressions
// are compiled once and only read afterwards. Thread-safe (the book itself
// is serialised by its owner).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/scan/scan.h"
#include "internal/modules/util.h"

namespace qv::modules::bank {

// Registers, for every book type, in this order: kinds "statement" and
// "banktxn" (both refusing the record routes), actions "bank_import",
// "bank_post", "bank_match", "bank_exclude", "bank_undo", "bank_update",
// "bank_bulk", "statement_delete", "bank_reclassify", "bank_invoice", "money_account_add"
// and "money_account_manage", calculations "bank_accounts", "bank_list",
// "bank_statements" and "bank_uncategorized"; then the journal import (journal.h): kinds "acctalias"
// and "importbatch", actions "journal_import" and "journal_undo"; then the
// saved sheet mappings (sheetmap.h): kind "sheetmap", calculation
// "sheet_preview". A name already taken stops the program.
void Register(modules::Registry& r);

// The instruction sent to a language model with a PDF statement, and shown
// to the user to paste into a chat page with the statement. Its reply is
// read by the statement import; the keys and signs here are what it expects.
inline constexpr std::string_view StatementPrompt =
    "The attached document is a bank, credit card or payment processor statement. Extract every transaction.\n"
    "Reply with only JSON, in this form:\n"
    "{\"account_type\": \"bank\"|\"credit_card\", \"period_start\": \"YYYY-MM-DD\", \"period_end\": \"YYYY-MM-DD\",\n"
    " \"opening_balance\": number|null, \"closing_balance\": number|null,\n"
    " \"transactions\": [{\"date\": \"YYYY-MM-DD\", \"description\": \"text\", \"amount\": number}]}\n"
    "Signs: bank account: deposits positive; withdrawals, checks and fees negative. Credit card: purchases, fees "
    "and interest NEGATIVE; payments, credits and refunds POSITIVE.\n"
    "Credit card balances: the amount owed, as a positive number.\n"
    "Do not include summary or subtotal lines.";

// ---- records --------------------------------------------------------------------
// JSON keys in declared order.

// Kind "statement": one imported statement file.
struct Statement {
  std::string ID;
  std::string Account;   // the money account's id
  std::string Filename;  // at most 200 characters
  std::string Blob;      // the uploaded file in the attachment store
  std::string Mime;      // at most 100 characters
  std::string Format;    // the reader that read it
  std::string Start;     // "YYYY-MM-DD", first day of the period
  std::string End;       // last day; the reconciliation's date
  std::optional<Money> Opening;  // null when the file states none
  std::optional<Money> Closing;  // as the books see it: a card's amount owed is positive
  std::string Imported;          // the day of the import
  int Count = 0;                 // transactions written as new
  int Dups = 0;                  // "duplicates": transactions imported before
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Statement& v);

// A prepared line of a transaction, posted as it stands.
struct Line {
  std::string Account;
  Money Debit;       // left out when 0
  Money Credit;      // left out when 0
  std::string Memo;  // left out when empty
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Line& v);
base::Status read_value(const base::Json& j, Line& out);

// Kind "banktxn": one transaction of a statement.
struct BankTxn {
  std::string ID;
  std::string Statement;  // emptied when its statement goes while it is posted or matched
  std::string Account;    // the money account's id
  std::string Date;       // "YYYY-MM-DD"
  std::string Desc;       // "description", at most 300 characters
  std::string Payee;      // at most 120 characters
  Money Amount;           // positive: money into the account (on a card a payment or refund)
  Money Fee;              // the processor's fee, signed like Amount
  std::string Fit;        // the identity that recognises it when imported again
  std::string Kind;       // "bank", "paypal", "square_day" or "square_deposit"
  std::vector<Line> Lines;  // left out when empty
  std::string Status;       // "new", "posted", "matched" or "excluded"
  std::string Category;     // the other side's account id, or empty
  std::string Source;       // "manual" when the user chose Category, else empty
  std::string Class;        // line class of the category line
  std::string Entry;        // the entry posted or matched; empty while new or excluded
  std::string Vendor;       // the vendor record the user chose; the posted entry names it; left out when empty
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const BankTxn& v);

// What lists, counts, duplicate checks and suggestions read of every
// "banktxn" record, kept typed by the book as the records change (made once,
// when a record is put, by the reader RegisterViews registers): so that no
// request reads every transaction's JSON again. A record that does not read
// as a BankTxn has no view, as RecAll leaves it out.
struct TxnView {
  enum class State : std::uint8_t { Other, New, Posted, Matched, Excluded };
  State state = State::Other;  // Status, for the tests made on every transaction
  Money Amount;
  std::string Statement;
  std::string Account;
  std::string Date;
  std::string Status;
  std::string Entry;
  std::string Fit;
  bool IsNew() const { return state == State::New; }
  // Posted or matched with an entry: that entry is its account's.
  bool Claims() const { return (state == State::Posted || state == State::Matched) && !Entry.empty(); }
};
// Registers the view reader of "banktxn" records (Register does it first;
// a program that builds books without registering the module calls it
// before it opens any book).
void RegisterViews();
// The view of a transaction record's JSON as the book keeps it; nothing
// when the record does not read as a BankTxn.
std::optional<TxnView> ReadTxnViewOf(std::string_view json);
// A transaction's record text: the bytes base::json::encode writes of
// Json(t), written straight from the struct.
std::string EncodeTxn(const BankTxn& t);
// The view ReadTxnViewOf makes of EncodeTxn(t), made from the struct;
// nothing when that takes reading the text (a field the writer may change,
// or an amount that does not read back).
std::optional<TxnView> TxnViewOf(const BankTxn& t);
// The "rec.put" of a transaction, as Put("banktxn", t.ID, t) writes it,
// carrying its text and view instead of a document (PutText).
Op PutTxn(const BankTxn& t);
// Every transaction's view in write order, with its id: f(id, view).
template <class F>
void EachTxn(const ledger::Book& book, F&& f) {
  book.EachView<TxnView>("banktxn", std::forward<F>(f));
}
// The transaction of that id, read whole from its record; nothing when it
// is absent or does not read.
std::optional<BankTxn> ReadTxn(const ledger::Book& book, std::string_view id);

// Both kinds refuse every write and delete through the record routes with
// "err.bad_request": only the module's actions change them.
base::Result<base::Json> readOnly(const Ctx& ctx, std::string_view id, std::string_view raw);
base::Status noDelete(const Ctx& ctx, std::string_view id);

// ---- money accounts ---------------------------------------------------------------

// A bank account (asset with a code from "1000" up to "1099" in text order),
// a processor balance (asset named with "paypal" or "square") or a credit
// card (liability named with "card" or "信用卡"); names compared lower-cased
// as English followed by Chinese. Active or not.
bool isMoneyType(const ledger::Account& a);

// A credit card (a money account that is a liability) or the balance of a
// payment network (PayPal, Square, Venmo, Cash App, Stripe, Alipay, WeChat
// Pay): what is paid through it is reported to the payee by the card
// processor or the network (Form 1099-K), not by the payer.
bool PaysThroughNetwork(const ledger::Account& a);

struct MoneyAcct {
  std::string ID;
  std::string Code;
  std::string ZH;
  std::string EN;
  std::string Kind;      // "card" for a liability, else "bank"
  Money Balance;         // over all dates; a card's amount owed is positive
  int Pending = 0;       // its transactions still new
  std::string LastStmt;  // "last_statement": the latest End of its statements
};
void to_json(base::Json& j, const MoneyAcct& v);

// The active money accounts in chart order. Fails only when a balance does
// not fit in 64 bits.
base::Result<std::vector<MoneyAcct>> moneyAccounts(const ledger::Book& book);
// The inactive ones, in the same order, with no pending count or statement.
base::Result<std::vector<MoneyAcct>> inactiveMoney(const ledger::Book& book);

// An entry of the account that the bank had not cleared by the statement's
// end: in the books up to that day, matched by no statement line of the
// account dated up to then.
struct OutstandingItem {
  std::string Entry;
  std::string Date;
  std::string Payee;
  std::string Memo;
  Money Amount;  // what it adds to the book balance (for a card, to the amount owed)
  // "doubles", written only when set: a line of the statement that is in
  // the books already moved the same amount within 5 days, so this entry
  // may be the same money booked twice.
  bool Doubles = false;
};
void to_json(base::Json& j, const OutstandingItem& v);

// A statement against the books: the statement's closing balance with the
// items still outstanding at its end is the book balance.
struct Reconciliation {
  int Pending = 0;            // its transactions still new
  Money BookBalance;          // "book_balance": the account's balance up to End (all dates when empty)
  // With a closing balance only, and only when there are any: "outstanding"
  // in date order and their sum, "outstanding_total".
  std::vector<OutstandingItem> Outstanding;
  Money OutstandingTotal;
  // "booked_after_end", written only when not 0: what the entries dated
  // after End add to the balance whose lines of the account are dated by
  // End (a movement booked at the other account's later date); the
  // statement counts them at its own lines' dates.
  Money BookedAfterEnd;
  // Closing plus the outstanding total minus the book balance and the
  // amount booked after the end; with a closing balance only.
  std::optional<Money> Difference;
  bool Reconciled = false;  // nothing pending, no difference, no outstanding item that doubles; with a closing balance only
};
void to_json(base::Json& j, const Reconciliation& v);
// Outstanding items are the account's entries dated up to End that no
// posted or matched statement line of the account dated up to End claims;
// not the opening balances the program writes (source "opening"), nor
// entries dated before the first Start of the account's statements (this
// one counted), which the first statement's opening balance speaks for.
base::Result<Reconciliation> reconcile(const ledger::Book& book, const Statement& s);

// A money account with its last import, for the reminders of imports due.
struct ImportStatus {
  std::string ID;
  std::string ZH;
  std::string EN;
  std::string Last;  // the latest End of its statements
  bool Used = false;  // some entry line names it
};
void to_json(base::Json& j, const ImportStatus& v);
// The active money accounts that are not cash drawers (names with "现金",
// "零用金", or "cash" but not "cash app"), by Chinese name in byte order.
std::vector<ImportStatus> ImportStatuses(const ledger::Book& book);

// ---- actions and calculations (the registry calls them) -----------------------------

// {"kind": "bank"|"card"|"paypal", "name", "last4", "opening", "date"}: the
// new account, and its opening entry against the lowest active equity
// account when the opening amount is not 0; the amount keeps its sign (a
// bank overdraft below zero, a card's credit balance below zero). Result
// {"code", "id"}.
// Refusals: "err.name_required", "err.tin4", "err.bad_request",
// "err.too_many", "err.no_equity", "err.bad_date" and the entry rules'
// own (a closed year: "err.year_closed").
base::Result<ActionResult> moneyAccountAdd(const Ctx& ctx, std::string_view raw);
// {"id", "op": "rename"|"activate"|"deactivate"|"delete"|"opening", "name",
// "opening", "date"}. "opening" sets the account's opening balance as
// money_account_add does for a new one: the opening entry set before is
// changed (its date kept when "date" is empty) or, for 0, deleted; result
// {"entry": its id, or "" when none is left}.
// Refusals: "err.not_found" (no such money account), "err.bad_request",
// "err.name_required", "err.account_has_imports", "err.no_equity",
// "err.bad_date", and the ledger's own ("err.account_has_balance",
// "err.account_used", "err.account_has_children", "err.year_closed").
base::Result<ActionResult> moneyAccountManage(const Ctx& ctx, std::string_view raw);

// {"accounts", "inactive", "prompt"}.
base::Result<base::Json> bankAccounts(const ledger::Book& book);
// {"txns": at most 1000 rows, latest date first, then by id; "counts": by
// status} over the transactions of the "account" and "statement" filters;
// "status" filters the rows only. A row is the transaction's fields followed
// by "match", "receipt", "sug_category", "sug_source" and
// "possible_duplicate" (possibleDuplicates).
base::Result<base::Json> bankList(const ledger::Book& book, const Query& q);
// [{"statement", "reconcile"}], latest End first.
base::Result<base::Json> bankStatements(const ledger::Book& book);

// ---- statement import -----------------------------------------------------------
// (the reader types are in parse.h)
struct Txn;
struct SquareData;
struct ParsedStatement;

// Action "bank_import": one statement file (an upload, a pasted language-model
// reply, or a PDF sent to the book's language-model service with "use_ai")
// into one money account; transactions imported before for that account are
// counted as duplicates and left out, and lines of the same day and amount
// as earlier lines of the account are counted as possible duplicates
// ("possible_duplicates"; imported, to be looked at). A dry run returns the
// preview alone. A PDF's reading by the model is kept for its preview: the
// reply's "reading" token, sent back as "reading" with the same blob, makes
// a later preview or the import take that reading, with no second request
// to the model; "err.reading_gone" when it is no longer kept (the books
// locked since, or newer readings took its place). The lines a model wrote
// that do not read count in "skipped" and are named in "skipped_lines".
// Refusals: "err.bad_request", "err.statement_account", "err.pdf_needs_ai",
// "err.ai_not_set", the model's failure as scan::ModelFailure names it
// ("err.ai_refused", "err.ai_busy", "err.ai_cut_off", ... [text]),
// "err.ai_unreadable" for a reply without a statement, "err.reading_gone",
// "err.square_accounts" [role], "err.statement_unreadable", the mapping's
// own, and 404 for a blob id that is malformed or names nothing stored.
base::Result<ActionResult> importStatement(const Ctx& ctx, std::string_view raw);

// The duplicate key of a transaction without an id of its own: "h:" and
// 20 hex digits of SHA-1 over account, date, cents, the trimmed lower-cased
// description and n, its occurrence in the file (from 1).
std::string fitHash(std::string_view account, int n, const Txn& t);

// The prepared day and deposit transactions of a Square export, days then
// deposits. "err.square_accounts" [role] when a role finds no active account
// (the first missing in the order income, tax, refund, fees, cash, bank).
base::Result<std::vector<BankTxn>> squareItems(const ledger::Book& book, std::string_view account,
                                               const SquareData& data);

// A language model's statement reply: the JSON between the first "{" and
// the last "}", read leniently. ErrUnreadable() without JSON or without any
// usable transaction.
base::Result<ParsedStatement> ParseAIStatement(std::string_view text);

// An amount with two decimals and no thousands separators ("1234.56").
std::string fmtC(std::int64_t cents);

// ---- posting and review ----------------------------------------------------------

// The transaction record; 404 when there is none, "err.txn_handled" when it
// must be new and is not.
base::Result<BankTxn> getTxn(const ledger::Book& book, std::string_view id, bool must_be_new);

// Actions "bank_post", "bank_match", "bank_update", "bank_bulk",
// "bank_exclude", "bank_undo", "statement_delete" and "bank_reclassify".
// Every entry they write passes the entry rules, an uncategorized account
// ("4999" money in, "6999" money out, note "uncategorized") that the same
// action adds or reactivates counting as present and active; a bulk run
// makes each such account at most once and handles each id once.
base::Result<ActionResult> bankPost(const Ctx& ctx, std::string_view raw);
base::Result<ActionResult> bankMatch(const Ctx& ctx, std::string_view raw);
// bank_update {"id", "category", "payee", "class", "vendor"}: a category
// or vendor left out stays as it was ("" clears it); a vendor must be a
// vendor record ("err.not_found"), and gives a line without a payee its
// name; the line's entry, once posted, names the vendor.
base::Result<ActionResult> bankUpdate(const Ctx& ctx, std::string_view raw);
// bank_invoice {"id", "invoice"}: the new transaction (money in) pays the
// open invoice: Dr the money account the amount, the processor's fee to
// the fee account, Cr accounts receivable (1100) the whole the customer
// paid; the payment is recorded on the invoice. Refusals:
// "err.txn_handled", "err.bad_request" (not money in, prepared lines, no
// such open invoice), "err.bad_amount" (more than the invoice owes),
// "err.missing_account" ("1100"), "err.square_accounts" ("fees") and the
// entry rules' own.
base::Result<ActionResult> bankInvoice(const Ctx& ctx, std::string_view raw);
// bank_post of a transaction whose suggestion names an invoice, with no
// category chosen (or accounts receivable), pays the invoice as
// bank_invoice does; so does bank_bulk. bank_match of an entry whose line
// on the money account is the whole the customer paid (the amount less the
// fee a processor kept) books the fee: the line becomes the amount, a fee
// line is added ("entry.updated").
// bank_bulk passes over a possible duplicate (possibleDuplicates, or one
// that repeats a line the same run posts from another statement): counted
// in "skipped" and in "possible_duplicates" (a key only when there are any).
// With "all" it takes every new transaction of "account" (of every account
// when that is empty), in the review list's order, in place of "ids".
base::Result<ActionResult> bankBulk(const Ctx& ctx, std::string_view raw);
base::Result<ActionResult> bankExclude(const Ctx& ctx, std::string_view raw);
base::Result<ActionResult> bankUndo(const Ctx& ctx, std::string_view raw);
base::Result<ActionResult> statementDelete(const Ctx& ctx, std::string_view raw);
base::Result<ActionResult> bankReclassify(const Ctx& ctx, std::string_view raw);
// Calculation "bank_uncategorized": one row per entry with a line on an
// uncategorized account (the first such line), in journal order. Kept per
// book state: asked again of an unchanged book it costs only the copy.
base::Result<base::Json> bankUncategorized(const ledger::Book& book);
// The same rows made afresh, nothing kept.
base::Json uncategorizedRows(const ledger::Book& book);

// ---- review suggestions -------------------------------------------------------------

// The other line of one movement of money between two of the book's money
// accounts: the opposite amount on another account's statement, at most 5
// days away, one of the two read as a transfer (its description, a rule, the
// user's pick, or a card's own payment line). Pairs are made nearest dates
// first, each line in one pair at most.
struct PairedLine {
  std::string ID;        // "id": the other transaction
  std::string Account;   // "account": its money account
  std::string Status;    // "status": its status
  std::string Entry;     // "entry": its entry, when it is in the books
  std::string Booked;    // "booked": when that entry does not name this line's account, the account it
                         // gave this side instead (a guess, or the uncategorized account)
  bool Repoint = false;  // "repoint": matching moves that side of the entry to this line's account
};
void to_json(base::Json& j, const PairedLine& v);

// ---- sales invoices ------------------------------------------------------------------
// The business module's invoices as the review reads and pays them: money
// a customer sends for an invoice settles the invoice, never counting as a
// second sale. Books without invoices (and programs without the business
// module) have none.

// A payment recorded on an invoice.
struct InvoicePaid {
  std::string date;
  std::int64_t amount = 0;  // cents the customer paid (a processor's fee included)
  std::string account;      // the money account it went to
  std::string entry;        // its entry
};

// An invoice sent to a customer: open, or paid.
struct InvoiceDue {
  std::string id;
  std::string number;
  std::string customer;      // the customer's name
  std::string date;          // the invoice's date
  std::int64_t balance = 0;  // cents still owed; 0 once paid
  std::vector<InvoicePaid> payments;
};
// {"id", "number", "customer", "balance"} (balance as Money).
void to_json(base::Json& j, const InvoiceDue& v);

struct InvoiceBook {
  // The book's invoices sent and not voided, oldest first.
  std::function<std::vector<InvoiceDue>(const ledger::Book&)> list;
  // The write ("rec.put") that records one more payment on the invoice: it
  // shows paid when nothing is left owed. Refusals: "err.bad_request" (no
  // such open invoice), "err.bad_amount" (not above 0, or above what is
  // owed).
  std::function<base::Result<Op>(const ledger::Book&, std::string_view invoice, const InvoicePaid&)> pay;
  // The write that takes off an invoice the payment recorded with that
  // entry (the invoice open again); nothing when no invoice has it.
  std::function<base::Result<std::optional<Op>>(const ledger::Book&, std::string_view entry)> unpay;
};
// Set by the business module's Register, before any request.
void SetInvoiceBook(InvoiceBook b);
// The invoices of the book; none when no module keeps them.
std::vector<InvoiceDue> Invoices(const ledger::Book& book);

// What is offered for one new transaction.
struct Suggestion {
  std::optional<scan::EntryRow> Match;    // "match": an entry already in the books
  std::optional<scan::Receipt> Receipt;   // "receipt": an open receipt, without its read text
  std::string Category;                   // "sug_category": an account id, or empty
  std::string Source;                     // "sug_source": "manual", "rule", "history", "receipt", "transfer" or empty
  std::optional<PairedLine> Pair;         // "pair", only when there is one
  // "invoice", only when there is one: the open invoice of the customer the
  // money comes from; Category is then accounts receivable, source
  // "invoice", and posting records the payment on the invoice.
  std::optional<InvoiceDue> Invoice;
  // Not paired, but the opposite amount is on another money account within
  // the days of a pair: perhaps a transfer, so never parked as uncategorized
  // (not written out).
  bool Opposite = false;
};
void to_json(base::Json& j, const Suggestion& v);

using IDSet = std::unordered_set<std::string, ledger::StringHash, std::equal_to<>>;
using Suggestions = ledger::StringMap<Suggestion>;

// One suggestion per transaction of the list whose status is "new", keyed
// by its id. Callers pass every "banktxn" record of the book in write order
// (the entries that reviewed ones claim are read from the list): earlier
// dates take entries and receipts first, and an entry or receipt is offered
// once per call.
Suggestions Suggest(const ledger::Book& book, std::span<const BankTxn> txns);
// Suggest's answer for the wanted transactions of the book (those whose
// status is "new"), with the search for entries and receipts run over
// every transaction of the book from their views. What the search reads of
// the transactions, receipts and classifier is made once per state of the
// book object (its stamp) and kept for the next calls on that state.
Suggestions SuggestFor(const ledger::Book& book, std::span<const BankTxn> wanted);
// Lets go of everything kept from books for the review and the list of
// entries left to sort (what they hold reads as the books do: payees,
// amounts, memos): called when the books are locked. Answers how many
// states were held.
size_t ForgetKeptStates();
// The same for one book object only: called before the book goes (a state
// of it may have been kept after the lock by a request still running).
size_t ForgetKeptStates(const ledger::Book& book);
// Makes the review's kept state of a book that holds bank transactions, as
// the first list of its review page would (a big book's costs a good part
// of that page's first visit); nothing for a book without any. The book is
// only read: the caller holds it for reading, or has it to itself. Fails
// with Code::Internal, keeping nothing, when the state cannot be made (no
// memory for it): the first visit of the page then makes it, as it would
// have anyway.
base::Status KeepReviewState(const ledger::Book& book);
// KeepReviewState of each book, side by side (each on a thread of its own
// but the first, made on the caller's); the outcome of each, in order.
std::vector<base::Status> KeepReviewStates(std::span<const ledger::Book* const> books);
// How many books' review states are kept at once.
inline constexpr size_t kKeptReviewStates = 4;
// SuggestFor with nothing kept from or for other calls.
Suggestions SuggestForUncached(const ledger::Book& book, std::span<const BankTxn> wanted);

// Whole days between two "YYYY-MM-DD" dates, never negative; 9999 when
// either is not a real date.
int days(std::string_view a, std::string_view b);

// Per money account id, the entries its posted or matched transactions name:
// of the book's records, or of the list given.
ledger::StringMap<IDSet> entryClaimed(const ledger::Book& book);
ledger::StringMap<IDSet> entryClaimed(std::span<const BankTxn> txns);

// The ids of the new transactions among txns that are possible duplicates:
// a posted or matched transaction of the same account, date and amount came
// from another statement (the same money read again from another file).
// They are posted only on the user's own word, one by one.
IDSet possibleDuplicates(const ledger::Book& book, std::span<const BankTxn> txns);

// The other account of a transfer the description names (a processor
// payout, a card payment, a payment into the bank), or empty.
std::string transferGuess(const ledger::Book& book, const BankTxn& t);

// Whether the line reads as one half of a move of money between its account
// and the other money account of the book: its description names a transfer
// towards that kind of account (a card, a bank, a processor, or any own
// account), it is a card's own payment line or a processor's deposit and the
// other is a bank account, or the user picked, a rule names or the books
// hold that very account as its other side.
bool readsAsTransfer(const ledger::Book& book, const BankTxn& t, std::string_view other);

// The keyword a category chosen for the transaction is remembered under:
// the payee (else the description) without a trailing run of digits, "#"
// or "*" and what follows it, trimmed, commas made spaces, at most 40
// characters.
std::string ruleKeyword(const BankTxn& t);

// The receipt classifier's answer for the vendor and text (no language-
// model code), or four empty texts when it names nothing or an account
// kept for the uncategorized.
scan::Classification scanClassify(const ledger::Book& book, std::string_view vendor, std::string_view text,
                                  std::string_view doc_type);
// The same with a classifier already built for the book.
scan::Classification scanClassify(const ledger::Book& book, const scan::Classifier& classifier,
                                  std::string_view vendor, std::string_view text, std::string_view doc_type);

}  // namespace qv::modules::bank
