// Journal import: whole entries from other bookkeeping software (journal
// reports), the system's own import template and entry export, and plain
// transaction lists with account and category columns. A file is previewed
// any number of times, account names the book does not know are mapped once
// by "acctalias" records, and a committed file is one "importbatch" that
// "journal_undo" takes back as a whole.
//
// Everything here is pure or reads only the book it is given; nothing is
// kept between calls. Thread-safe (the book is serialised by its owner).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/modules/bank/parse.h"
#include "internal/modules/modules.h"

namespace qv::modules::bank {

// ---- records ---------------------------------------------------------------------
// JSON keys in declared order.

// Kind "acctalias": an account name as other software writes it, mapped to a
// chart account. Written by the user through the record routes.
struct Alias {
  std::string ID;
  std::string Name;     // at most 120 characters
  std::string Account;  // id of an active chart account
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Alias& v);

// Kind "importbatch": one committed file. Written only by journal_import and
// deleted only by journal_undo.
struct Batch {
  std::string ID;
  std::string Filename;  // at most 120 characters
  std::string Format;    // the layout that read the file
  int Entries = 0;       // entries written
  std::string Date;      // the local day of the import, "YYYY-MM-DD"
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Batch& v);

// The acctalias validator: the body decoded strictly; the name cleaned and
// cut to 120 characters must not be empty and the account must be an active
// account of the book, else "err.bad_request". Stores {id, name, account}
// under the record's own id.
base::Result<base::Json> validateAlias(const Ctx& ctx, std::string_view id, std::string_view raw);

// ---- reading a file ----------------------------------------------------------------

// One line as the file gives it: the account as written there and the sides
// in cents, never negative.
struct jLine {
  std::string Ref;
  std::int64_t Debit = 0;
  std::int64_t Credit = 0;
  std::string Memo;
  std::string Name;  // the account's name the file writes beside Ref (its code), or empty
  // What only this app's JSON export carries: the line's person, class and
  // function, as its entries held them.
  std::string Person;
  std::string Class;
  std::string Func;
};

// One entry as the file gives it. Row is the file row that started it, the
// first row being row 1: the file's own line when ParseJournal is given the
// lines of the rows, else the row's place among the rows of ReadRows.
struct jEntry {
  std::int64_t Row = 0;  // 64-bit: a workbook's rows may carry any number
  std::string Date;  // "YYYY-MM-DD"
  std::string Ref;
  std::string Memo;
  std::string Payee;
  std::vector<jLine> Lines;
};

struct ParsedJournal {
  std::string Layout;           // "journal", "template", "transactions" or "unknown"
  std::vector<jEntry> Entries;  // those with at least one line, in file order
  // Row problems in row order, each "row 12: " and a message key, with its
  // arguments as a JSON array after a space when it has any
  // ("row 12: err.journal_date [\"13/45/2025\"]"); {"no_header"} for "unknown".
  std::vector<std::string> Problems;
  // More entries and row problems together than one import takes
  // (kMaxImportRows): reading stopped there, and the import is refused.
  bool TooMany = false;
  // This app's own CSV entry export (its ten columns, in order): the entry
  // id column is the source's reference only, and the apostrophe the export
  // put before texts that spreadsheets would take for formulas is gone.
  bool Own = false;
  // How numeric dates such as 05/01/2025 were read: "mdy" (month first) or
  // "dmy" (day first), and why: "file" when a date of the file proves it (a
  // day above 12), else "choice" when the caller said so, else "default".
  // Both empty when the file has no such date.
  std::string DateOrder;
  std::string DateOrderBy;
};

struct JournalOptions {
  // The file lines of the rows (ReadRows), for the rows' numbers; without
  // them a row's number is its place among the rows.
  const std::vector<std::size_t>* Lines = nullptr;
  // "mdy" or "dmy" when the user chose; empty to follow the file.
  std::string DateOrder;
  // The order when neither the user nor the file decides.
  bool DayFirstByDefault = false;
};

// Reads journal rows. The header row is the first of the first 40 rows that
// names debit, credit and account, or category, amount and account; without
// one the layout is "unknown". Blank rows, total rows ("Total…", "合计…" in
// the first cell) and rows with neither account nor amount whose date does
// not read (report titles and footers) are passed over. A row whose date or
// amount does not read is a problem (quoting the start of the cell) and adds
// nothing; in the template the other rows of an entry whose date does not
// read go with it. In a journal whose every line carries its date, the
// consecutive lines of one date, source and reference are one entry, and
// without a reference those of one date and source until debits equal
// credits.
ParsedJournal ParseJournal(const Rows& rows, const JournalOptions& opts = {});

// This app's JSON entry export ("format" "qvdesk-export/v1") read as the
// entries of a journal, layout "export": each entry's id is its reference
// and each line names its account by code, with the account's name beside
// it. Nothing when the text is not such a file.
std::optional<ParsedJournal> ParseExportJSON(std::string_view data);

// ---- accounts ----------------------------------------------------------------------

// Turns account texts of a file into chart accounts: exact code of an active
// account, then an acctalias name, then the Chinese or English name or code
// plus name of an active account (compared by hkey), then the part after the
// last ":" (sub-accounts written "Parent:Child"). Built once per import; it
// points into the book, which must outlive it and not change meanwhile.
class Resolver {
 public:
  explicit Resolver(const ledger::Book& book);
  // The account id, or empty when the text does not resolve.
  std::string operator()(std::string_view text) const;

 private:
  const ledger::Book* book_;
  ledger::StringMap<const ledger::Account*> names_;
  ledger::StringMap<std::string> aliases_;
};
Resolver resolver(const ledger::Book& book);

// ---- actions (the registry calls them) ----------------------------------------------

// {"blob", "filename", "commit", "date_order"}: a preview of the file, or
// with commit its ready entries posted as one batch (source "import") and the
// batch record. "date_order" ("mdy", "dmy" or empty) is the user's reading of
// numeric dates where no date of the file proves the order; without either
// the book's country decides (month first in the US, day first elsewhere).
// An unmatched account name comes with the name the file gives it beside
// its code ("account_name"), when the file has both.
// Refusals: "err.bad_request" (body, empty blob id), 404 not found (a blob id
// that is malformed or not stored), "err.unreadable_file", "err.file_encoding",
// "err.journal_format",
// "err.journal_not_ready" (commit of a file with unmatched names, errors or
// nothing ready); an attachment that does not open is the store's integrity
// failure unchanged.
base::Result<ActionResult> journalImport(const Ctx& ctx, std::string_view raw);

// {"batch"}: every entry of the batch deleted, then the batch record.
// Result {"deleted": n}. Refusals: "err.bad_request", "err.not_found" (no
// such batch, as a validation error), "err.year_closed" [year] when an
// entry lies in a closed year (the earliest such year; nothing is deleted).
base::Result<ActionResult> journalUndo(const Ctx& ctx, std::string_view raw);

}  // namespace qv::modules::bank
