// Saved sheet mappings: the user's own spreadsheets of spending and income,
// read with a column mapping the user confirms in a preview. An import with
// a mapping stores it as a "sheetmap" record under a signature of the
// sheet's header row, so the next sheet with the same header is mapped at
// once.
//
// Everything here is pure or reads only the book it is given; nothing is
// kept between calls. Thread-safe (the book is serialised by its owner).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/modules/bank/parse.h"
#include "internal/modules/modules.h"

namespace qv::modules::bank {

// Kind "sheetmap" and the "mapping" of an import. Column numbers are
// zero-based; -1 means none. Defaults are the mapping guesses start from.
// JSON keys in declared order.
struct SheetMap {
  std::string ID;
  std::string Sig;        // headerSig of the header row
  std::string Name;       // the file name of the import that stored it, at most 120 characters
  int HeaderRow = 0;      // "header_row": -1 when the sheet has none
  int Date = -1;
  int Payee = -1;
  int Amount = -1;
  std::string Sign = "in_positive";  // or "out_positive"; "" reads as "in_positive"
  int Out = -1;
  int In = -1;
  int Memo = -1;
  int Category = -1;
  // "date_order": "auto" (the file, else the book's country), "mdy" or "dmy"
  // (the user's pick); "" reads as "auto"
  std::string DateOrder = "auto";

  // Refusals, given the largest number of cells in any row: a column below
  // -1 or beyond the widest row, or a header row below -1, is
  // "err.sheet_columns"; no date column, or none of amount, money out and
  // money in, is "err.sheet_need_date_amount"; a sign or date order outside
  // the texts above is "err.bad_request". A header row at or past the end
  // means the sheet has none.
  base::Status check(std::size_t widest) const;

  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const SheetMap& v);
base::Status read_value(const base::Json& j, SheetMap& out);

// The header row's cells by hkey, joined with "|", SHA-1, first 8 bytes as
// 16 lower-case hex characters: spacing, case and punctuation do not change
// it; the number of columns does.
std::string headerSig(const std::vector<std::string>& cells);

// The first of the first 11 rows with at least two non-empty cells that are
// neither amounts nor dates, and no cell that is one; -1 when none is.
int guessHeader(const Rows& rows);

// Roles by words in the header cells (date, money out, money in, amount,
// payee, category, memo, in that order of preference); each cell takes one
// role at most, each role the first cell that fits. With money out or in
// the single amount column is dropped.
SheetMap guessColumns(const std::vector<std::string>& cells);

// A date cell as "YYYY-MM-DD". "dmy" reads day-first texts split by "/",
// "." or "-" (a first part of at most two bytes is the day); every other
// order, and texts that do not split so, read as ParseDate does.
std::pair<std::string, bool> mappedDate(std::string_view text, std::string_view order);

// What a mapped sheet gives: the transactions (format "sheet") and, for each
// of them in the same order, its category cell (empty without one).
struct MappedSheet {
  std::vector<std::string> Categories;
  ParsedStatement Statement;
};

// The rows after the header row (all rows when it is -1) as transactions.
// Rows without a readable date or with no amount are skipped (those that
// hold something but do not read are listed in Statement.Skipped); money out
// is negative whether the sheet writes it with a sign or not. Numeric dates
// are read as DateVote decides, the mapping's "mdy" or "dmy" being the
// user's pick and day_first_by_default the book's country. Fails with the
// mapping's check, or with ErrUnreadable() when no row gives a transaction.
base::Result<MappedSheet> ParseMapped(const Rows& rows, const SheetMap& mapping, bool day_first_by_default = false);

// The "rec.put" that stores the mapping an import used, under the header
// row's signature: the id of the last stored mapping with the same
// signature and header row, else the mapping's own id when it is a record
// id, else a new one. No operation when the sheet has no header row.
base::Result<std::vector<Op>> saveSheetMap(const ledger::Book& book, const Rows& rows, std::string_view filename,
                                           const SheetMap& mapping);

// A category text to an account of the book through the journal import's
// account resolver; empty for a blank text, one that resolves to nothing,
// or to own (the statement's own account). The book must outlive the
// function and not change meanwhile.
std::function<std::string(std::string_view)> matchCategory(const ledger::Book& book, std::string_view own = {});

// Calculation "sheet_preview": query "blob" and "filename". Reply {"columns",
// "mapping", "rows" (the first 30), "saved", "total_rows"}. Refusals:
// "err.bad_request" (no blob), 404 not found (a blob id malformed or not
// stored), "err.statement_unreadable" (unreadable or without rows).
base::Result<base::Json> sheetPreview(const Ctx& ctx, const Query& q);

}  // namespace qv::modules::bank
