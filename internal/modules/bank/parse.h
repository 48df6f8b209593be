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
  // How numeric dates such as 05/03/2025 were read ("mdy" or "dmy") and why
  // ("file", "choice" or "default", as NumericDateOrder says); both empty
  // when the reader met no such date.
  std::string DateOrder, DateOrderBy;
  std::optional<SquareData> SquareSums;
  // The rows left out because their date or amount does not read, though
  // they hold something: their numbers among the file's rows, the first
  // row being 1 (empty lines are not rows). Only the row readers fill it.
  std::vector<std::size_t> Skipped;
  // The same for a language model's reply, whose rows have no place in a
  // file: each named by what the reply wrote, "date · description ·
  // amount".
  std::vector<std::string> SkippedLines;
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

// Text that is neither UTF-8 nor UTF-16 and reads as a double-byte
// encoding (the Chinese ones, among others) rather than as Latin-1: the
// validation error "err.file_encoding". The page converts the Chinese
// encodings it knows before the upload; anything that still arrives so is
// refused rather than stored as the wrong characters.
base::Error ErrEncoding();
bool IsEncoding(const base::Error& e);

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

// A header cell's comparison key in any script: trimmed, lower-cased, and
// only letters of any script (general category L*) and decimal digits (Nd,
// full-width ones included) kept. "Transaction Date", "transaction_date"
// and "TRANSACTION-DATE" all give "transactiondate"; "交易 日期" gives
// "交易日期".
std::string hkey(std::string_view text);

// A date cell as "YYYY-MM-DD": the month-first layouts of bank exports
// (a time of day after the date is dropped), YYYYMMDD, year first with
// dots (2025.03.05) or in Chinese (2025年3月5日), a Taiwanese date of the
// Republic era (114/03/05: year 114 is 2025), or a spreadsheet serial day.
// Years 1990 to 2100. Not a date: {"", false}.
std::pair<std::string, bool> ParseDate(std::string_view text);

// How a file's numeric dates (two numbers of one or two digits and a year:
// 05/03/2025, 5.3.25, 05-03-2025) are read: day or month first. The
// user's pick when there is one; else a day above 12 in a real date of the
// file proves the order; else the book's country decides (month first in
// the US, day first elsewhere). A file that proves both orders proves
// neither.
struct DateReading {
  std::string Choice;              // "mdy" or "dmy" as the user picked; "" for none
  bool DayFirstByDefault = false;  // the book's country reads day first
};
struct NumericDateOrder {
  bool DayFirst = false;
  std::string Order;  // "mdy" or "dmy"; "" when no cell was a numeric date
  std::string By;     // "file", "choice" or "default"; "" likewise
};
// What the date cells of a file say of their order: See() each cell, then
// Decide().
class DateVote {
 public:
  void See(std::string_view cell);
  NumericDateOrder Decide(const DateReading& reading) const;

 private:
  bool numeric_ = false, day_first_ = false, month_first_ = false;
};
// A date cell as ParseDate reads it, numeric dates in the order given.
std::pair<std::string, bool> ReadDate(std::string_view cell, bool day_first);

// An amount cell as signed cents: currency marks ("$", "NT$", "€", "£",
// "USD", "EUR", ...), thousands separators, "CR"/"DR" suffixes,
// parentheses, a minus after the amount ("1,650.00-") and the typeset
// minus signs (U+2212, U+2013, U+FE63, U+FF0D) understood; a comma before
// the last one or two digits is a decimal comma. Empty gives {0, true};
// anything that is not a plain decimal number up to 1,000,000,000,000
// gives {0, false}.
std::pair<std::int64_t, bool> ParseAmount(std::string_view text);

// ---- rows ------------------------------------------------------------------------

// The rows of an uploaded CSV, text or XLSX file. Only the file name's
// extension is looked at; ZIP bytes are read as a workbook whatever the name.
// Text is UTF-8 (a byte-order mark dropped), UTF-16 (marked by its
// byte-order mark, or by the zero bytes of its first characters), or else
// Latin-1; text that reads as a double-byte encoding fails with
// ErrEncoding(). A file past the cell caps after more than kMaxImportRows
// rows fails with ErrTooManyRows(), any other that does not read with
// ErrUnreadable().
// lines, when given, gets the file line where each row starts (the first
// line being 1, empty lines and lines inside quoted cells counted); a
// workbook's rows get the sheet's own row numbers.
base::Result<Rows> ReadRows(std::string_view data, std::string_view filename,
                            std::vector<std::size_t>* lines = nullptr);

// Text in UTF-16 as UTF-8, little-endian when le (a byte-order mark is
// read as U+FEFF: the caller drops it); a surrogate pair is one character.
std::string utf16ToUtf8(std::string_view data, bool le);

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

// A bank or card export in rows, its header in English, French or Chinese
// (Simplified or Traditional), or without a header. card: the account is a
// liability. dates: how numeric dates are read when the file does not say.
base::Result<ParsedStatement> ParseCSV(const Rows& rows, bool card, const DateReading& dates = {});

// The value of the first element named tag (any letter case), in SGML or XML
// form, on the file's bytes as they are; "" when there is none.
std::string ofxTag(std::string_view text, std::string_view tag);

// An OFX, QFX or QBO file, SGML or XML form. A transaction without a date
// that reads is left out, like a CSV row.
base::Result<ParsedStatement> ParseOFX(std::string_view text);

// Chooses the reader for an uploaded statement file and reads it; dates go
// to the bank CSV reader.
base::Result<ParsedStatement> ParseFile(std::string_view data, std::string_view filename, bool card,
                                        const DateReading& dates = {});

// WeChat Pay and Alipay bills. Rows of money in and out are read, and of
// the rows counted as neither, the moves between the wallet's balance and a
// bank card (a withdrawal, a top-up): the bank's statement shows their
// other half.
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
