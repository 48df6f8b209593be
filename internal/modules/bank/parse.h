// The statement readers of the bank module: uploaded bank, card, wallet,
// processor and workbook files turned into rows of cells and then into
// transactions. Every function is pure (no book, no state between calls) and
// thread-safe. Texts are UTF-8 except where a function says it takes the
// file's bytes as they are.
//
// Every reader fails in one way, ErrUnreadable(), when its input cannot be
// read or yields no usable transaction; callers recognise it with
// IsUnreadable() and answer with their own message key.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace qv::modules::bank {

// One transaction as a reader found it. Amt is signed cents from the money
// account's side: positive is money in (on a card a purchase is negative).
struct Txn {
  std::string Date;  // "YYYY-MM-DD"
  std::int64_t Amt = 0;
  std::string Desc;
  std::string Payee;  // the counterparty where the format names one
  std::string Fit;    // the file's own id of the transaction, or empty
  std::int64_t Fee = 0;  // the processor's fee (PayPal only)
};

// The sums of one day's rows of a Square export, in cents.
struct SquareDay {
  std::int64_t NetSales = 0, GiftCard = 0, Tax = 0, Tip = 0, Refunds = 0, Collected = 0, Cash = 0,
               Fees = 0, NetTotal = 0;
  int Count = 0;
};

// One payout of the processor to the bank.
struct SquareDeposit {
  std::string Date;
  std::int64_t Amt = 0;
  int Count = 0;
};

struct SquareData {
  std::map<std::string, SquareDay> Days;          // by "YYYY-MM-DD"
  std::map<std::string, SquareDeposit> Deposits;  // by deposit id
};

// What every statement reader returns.
struct ParsedStatement {
  std::string Format;  // "ofx", "csv", "wechat", "alipay", "square", "paypal", ...
  bool Card = false;   // a credit-card statement
  std::vector<Txn> Txns;
  std::optional<std::int64_t> Opening;  // balance before the first transaction
  std::optional<std::int64_t> Closing;  // balance after the last transaction
  std::string Start, End;               // statement period where the file states it
  bool Flipped = false;                 // every amount of a card CSV was negated
  bool NeedsReview = false;             // read by a language model
  std::string Currency;                 // the three-letter code the file states, or ""
  std::optional<SquareData> SquareSums;
  // The rows left out because their date or amount does not read, though
  // they hold something: their numbers among the file's rows, the first
  // row being 1 (empty lines are not rows). Only the row readers fill it.
  std::vector<std::size_t> Skipped;
};

using Rows = std::vector<std::vector<std::string>>;

// The readers' common failure, and the test for it (causes wrapped around it
// are looked through).
base::Error ErrUnreadable();
bool IsUnreadable(const base::Error& e);

// Most transactions (or journal entries) one import takes. A reader stops
// at the next one and fails with ErrTooManyRows(), the validation error
// "err.too_many_rows" with the limit as its argument: the user is told to
// split the file.
inline constexpr std::size_t kMaxImportRows = 100'000;
base::Error ErrTooManyRows();
bool IsTooManyRows(const base::Error& e);

// Largest input the readers accept from an uploaded file: cells per row, and
// cells plus rows per file. Beyond either, ErrUnreadable().
inline constexpr std::size_t kMaxRowCells = 16'384;
inline constexpr std::size_t kMaxFileCells = 10'000'000;
// A workbook member is never inflated beyond this many bytes, and the text
// of all cells of a workbook together (a shared string counted at each cell
// that refers to it) is no longer: a small file cannot expand without end.
inline constexpr std::size_t kMaxMemberBytes = 52'428'800;
inline constexpr std::size_t kMaxCellText = 52'428'800;

// ---- cells ---------------------------------------------------------------------

// A header cell's comparison key: lower-cased, then only "a" to "z" kept
// ('Amount (USD)' -> "amountusd").
std::string norm(std::string_view text);

// A date cell as "YYYY-MM-DD": the month-first layouts of bank exports
// (a time of day after the date is dropped), YYYYMMDD, or a spreadsheet
// serial day. Years 1990 to 2100. Not a date: {"", false}.
std::pair<std::string, bool> ParseDate(std::string_view text);

// An amount cell as signed cents: currency marks, thousands separators,
// "CR"/"DR" suffixes and parentheses understood; a comma before the last one
// or two digits is a decimal comma. Empty gives {0, true}; anything that is
// not a plain decimal number up to 1,000,000,000,000 gives {0, false}.
std::pair<std::int64_t, bool> ParseAmount(std::string_view text);

// ---- rows ------------------------------------------------------------------------

// The rows of an uploaded CSV, text or XLSX file. Only the file name's
// extension is looked at; ZIP bytes are read as a workbook whatever the name.
// A file past the cell caps after more than kMaxImportRows rows fails with
// ErrTooManyRows(), any other that does not read with ErrUnreadable().
// lines, when given, gets the file line where each row starts (the first
// line being 1, empty lines and lines inside quoted cells counted); a
// workbook's rows get the sheet's own row numbers.
base::Result<Rows> ReadRows(std::string_view data, std::string_view filename,
                            std::vector<std::size_t>* lines = nullptr);

// The delimited-text half of ReadRows on text already in UTF-8, with the
// given delimiter: lenient quotes, any field count, empty lines skipped, CRLF
// and a lone CR ending a line outside quotes, an unclosed quote running to the
// end. Fails only beyond the cell caps. lines as for ReadRows.
base::Result<Rows> readCSV(std::string_view text, char delim, std::vector<std::size_t>* lines = nullptr);

// The first worksheet of an XLSX workbook as rows (cells beyond column 200
// dropped, gaps filled with empty cells).
base::Result<Rows> readXLSX(std::string_view data, std::vector<std::size_t>* lines = nullptr);

// The uncompressed bytes of the first member of a ZIP archive named exactly
// name, refused when it declares more than limit bytes or holds more than it
// declares; never inflates more than limit bytes.
base::Result<std::string> zipMember(std::string_view archive, std::string_view name,
                                    std::size_t limit = kMaxMemberBytes);

// A cell reference's zero-based column ('A1' 0, 'AA7' 26), or -1 when it is
// not capital letters followed by digits or lies beyond column 200.
int colIndex(std::string_view reference);

// ---- statement readers ---------------------------------------------------------

// Whether any cell of the row holds more than white space.
bool holdsSomething(const std::vector<std::string>& row);

// A bank or card export in rows. card: the account is a liability.
base::Result<ParsedStatement> ParseCSV(const Rows& rows, bool card);

// The value of the first element named tag (any letter case), in SGML or XML
// form, on the file's bytes as they are; "" when there is none.
std::string ofxTag(std::string_view text, std::string_view tag);

// An OFX, QFX or QBO file, SGML or XML form. A transaction without a date
// that reads is left out, like a CSV row.
base::Result<ParsedStatement> ParseOFX(std::string_view text);

// Chooses the reader for an uploaded statement file and reads it.
base::Result<ParsedStatement> ParseFile(std::string_view data, std::string_view filename, bool card);

// WeChat Pay and Alipay bills.
std::string cnKey(std::string_view cell);
int cnWalletHeader(const Rows& rows);  // -1 when none of the first 40 rows is one
base::Result<ParsedStatement> ParseCNWallet(const Rows& rows, int header);

// Square transactions export: day and deposit sums, no transactions.
bool isSquare(const Rows& rows);
base::Result<ParsedStatement> ParseSquare(const Rows& rows);

// PayPal activity export, the fee of each transaction kept apart.
bool isPayPal(const Rows& rows);
base::Result<ParsedStatement> ParsePayPal(const Rows& rows);

}  // namespace qv::modules::bank
