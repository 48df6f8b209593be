// Reports computed on demand from a book's journal: account balances, the
// trial balance, income statement, balance sheet, account ledger, entry
// search, tax-line totals, the cash-flow statement, the statement of changes
// in equity and the yearly overview.
//
// Every function only reads the book; the caller serialises it with the
// book's writers (the server's application lock). The book keeps no running
// balances and nothing is cached: each call makes one pass over the entries
// plus one over the chart. Results are values (copies), except SortedEntries,
// whose pointers stay valid until the book's next Apply.
//
// Conventions:
//  - Dates are "YYYY-MM-DD" texts or empty (an open bound). An entry's date
//    is compared with the bounds as text, both bounds inclusive; an as-of
//    date is an upper bound only.
//  - Amounts are int64 cents. A line's net is debit minus credit; an
//    account's natural balance is its net for "asset" and "expense" accounts
//    and minus its net for the other types.
//  - Accounts are walked in chart order (by code), so rows come out in code
//    order.
//  - Every sum is checked: a figure that would not fit in int64 fails with
//    the error "amount overflow" (Code::Other) instead of a wrong number.
//  - JSON (to_json, found by ADL): keys in declared order, amounts as integer
//    cents, an empty list as null.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"

namespace qv::ledger {

// One report line; the first six fields come from the account.
struct Row {
  std::string account_id;
  std::string code;
  std::string zh;
  std::string en;
  std::string type;
  std::string tax_line;     // omitted from JSON when empty
  std::int64_t amount = 0;  // signed cents
  std::int64_t debit = 0;   // trial balance only; omitted when 0
  std::int64_t credit = 0;  // trial balance only; omitted when 0
};

struct TrialBalanceReport {
  std::string as_of;
  std::vector<Row> rows;  // every account with a non-zero net; amount = net
  std::int64_t total_debit = 0;
  std::int64_t total_credit = 0;
};

struct IncomeStatementReport {
  std::string from;
  std::string to;
  std::vector<Row> income;    // amount = credit - debit
  std::vector<Row> expenses;  // amount = debit - credit
  std::int64_t total_income = 0;
  std::int64_t total_expenses = 0;
  std::int64_t net_income = 0;
};

// A move within equity that a year's close makes where a module knows
// whose the year's income is (a partnership's members): `amount`, as the
// equity accounts count it (a credit positive), leaves the equity account
// `from` (the closed years' retained earnings when empty) for the equity
// account `to`. A move naming an account that is not equity is not made.
struct EquityMove {
  std::string from;
  std::string to;
  std::int64_t amount = 0;
};

// The moves of one year's close. The reports make them only once the year
// is closed (as they count closed years) and has ended by the report's
// date.
struct YearClose {
  int year = 0;
  std::vector<EquityMove> moves;
};

struct BalanceSheetReport {
  std::string as_of;
  std::vector<Row> assets;
  std::vector<Row> liabilities;
  std::vector<Row> equity;
  std::int64_t total_assets = 0;
  std::int64_t total_liabilities = 0;
  std::int64_t retained_earnings = 0;  // income - expenses of all time up to as_of
  std::int64_t total_equity = 0;       // equity rows + retained earnings
  bool balanced = false;               // total_equity + total_liabilities == total_assets
  // Some closed year's income was moved to equity accounts (YearClose);
  // retained earnings then hold only what no move took. Written only when
  // true.
  bool closed_into_accounts = false;
};

struct LedgerLine {
  std::string entry_id;
  std::string date;
  std::string memo;   // the line's memo, else the entry's; always written
  std::string payee;  // omitted when empty
  std::int64_t debit = 0;    // omitted when 0
  std::int64_t credit = 0;   // omitted when 0
  std::int64_t balance = 0;  // running natural balance after the line
};

struct AccountLedgerReport {
  Row account;  // amount = closing
  std::int64_t opening = 0;
  std::vector<LedgerLine> lines;
  std::int64_t closing = 0;
};

struct CashFlowReport {
  std::string from;
  std::string to;
  std::int64_t net_income = 0;
  std::vector<Row> operating;
  std::vector<Row> investing;
  std::vector<Row> financing;
  // Investing and financing accounts' changes that no cash paid (bought on
  // a loan, dividends reinvested), in the sections' sign; the operating
  // section carries their sum back as one row without account.
  std::vector<Row> non_cash;
  std::int64_t net_operating = 0;  // includes net_income
  std::int64_t net_investing = 0;
  std::int64_t net_financing = 0;
  std::int64_t net_change = 0;  // movement of the cash accounts in the period
  std::int64_t beginning_cash = 0;
  std::int64_t ending_cash = 0;
  bool reconciled = false;
};

// A Row written with the four movement figures at the same JSON level.
struct EquityRow : Row {
  std::int64_t beginning = 0;
  std::int64_t increase = 0;
  std::int64_t decrease = 0;
  std::int64_t ending = 0;
};

struct EquityStatementReport {
  std::string from;
  std::string to;
  std::vector<EquityRow> rows;
  EquityRow retained;  // income not yet closed into equity; always present
  std::int64_t net_income = 0;
  std::int64_t total_beginning = 0;
  std::int64_t total_ending = 0;
  bool ties_to_balance_sheet = false;
};

struct Month {
  int month = 0;  // 1..12
  std::int64_t income = 0;
  std::int64_t expense = 0;
};

struct OverviewReport {
  int year = 0;
  std::int64_t total_cash = 0;
  std::int64_t income = 0;
  std::int64_t expenses = 0;
  std::int64_t net_income = 0;
  std::vector<Month> months;       // always twelve
  std::vector<Row> top_expenses;   // at most 8, largest first
  std::vector<Row> cash_accounts;  // balances at year end
  std::vector<Row> liabilities;    // owed at year end, positive
  std::vector<Entry> recent;       // at most 8 of the year, newest first
  std::int64_t entry_count = 0;
};

// A line the income statement and the overview count beside the journal's
// own where a module reports on another basis than the books keep (a
// business on the cash method counts a sale on credit when it is paid, not
// when it is made): on the account, at the date, its net (debit minus
// credit). Only lines on income and expense accounts count.
struct BasisLine {
  std::string date;
  std::string account;
  std::int64_t net = 0;
};

// True for an "asset" account whose code has at least two characters and
// begins with "10".
bool IsCash(const Account& a);

// The natural balance of one account over the entries dated from..to; 0 for
// an account id the book does not hold.
base::Result<std::int64_t> Balance(const Book& book, std::string_view account_id, std::string_view from,
                                   std::string_view to);

// Entries dated up to as_of: a row per account with a non-zero net, the net
// as debit (positive) or credit (negative), and the two totals.
base::Result<TrialBalanceReport> TrialBalance(const Book& book, std::string_view as_of);

// Income and expense accounts with a non-zero net over from..to, the
// basis lines dated in it counted too.
base::Result<IncomeStatementReport> IncomeStatement(const Book& book, std::string_view from, std::string_view to,
                                                    std::span<const BasisLine> basis = {});

// Asset, liability and equity accounts with a non-zero net up to as_of;
// income and expense accounts enter only through retained earnings. The
// closes' moves of the years closed and ended by as_of are made on the
// equity rows and retained earnings; total equity stays the same.
base::Result<BalanceSheetReport> BalanceSheet(const Book& book, std::string_view as_of,
                                              std::span<const YearClose> closes = {});

// The lines on one account over from..to in SortedEntries order with a
// running natural balance; the opening balance is that of every entry dated
// up to the day before `from` (0 when from is empty; a from that is not a
// date is used as the bound unchanged). Fails with ErrNotFound for an
// account id the book does not hold.
base::Result<AccountLedgerReport> AccountLedger(const Book& book, std::string_view account_id,
                                                std::string_view from, std::string_view to);

// The entries dated from..to, only those with a line on account_id when it
// is not empty, and only those matching the query when its trimmed text is
// not empty: memo or payee containing it (ignoring case), a line whose debit
// or credit equals it read as a non-zero amount, or a line on an account
// whose "<zh> <en>" contains it (ignoring case) or whose code equals it in
// lower case. Ordered by date, then creation time. Never fails; the
// pointers are into the book.
std::vector<const Entry*> SortedEntries(const Book& book, std::string_view from, std::string_view to,
                                        std::string_view query, std::string_view account_id);

// Tax-line code -> the summed natural balances over from..to of the accounts
// carrying that tax line; accounts without activity add nothing, so codes
// without activity are absent.
base::Result<std::map<std::string, std::int64_t>> TaxLineTotals(const Book& book, std::string_view from,
                                                                std::string_view to);

// Statement of cash flows (indirect method) over from..to. Fails with the
// validation error "err.bad_date" when from is neither empty nor a real
// date: the beginning cash is read up to the day before it. Only cash is a
// flow: an entry's investing and financing lines count for the part its
// cash lines paid, the rest is listed in non_cash. The opening balances the
// program writes (source "opening", against equity) are where the period
// starts: their cash is beginning cash, and they are no flow.
base::Result<CashFlowReport> CashFlow(const Book& book, std::string_view from, std::string_view to);

// Statement of changes in equity over from..to, with its check against the
// balance sheet at `to`. Fails with "err.bad_date" when from is neither
// empty nor a real date. The closes' moves of years that ended before from
// open the rows; those of years ending in the period move in it.
base::Result<EquityStatementReport> EquityStatement(const Book& book, std::string_view from, std::string_view to,
                                                    std::span<const YearClose> closes = {});

// The dashboard figures of one calendar year: months, top expenses, cash and
// debts at year end, the latest entries. Entries of the year whose date has
// no month number are left out of the year's figures. The basis lines of
// the year count in the months and top expenses.
base::Result<OverviewReport> Overview(const Book& book, int year, std::span<const BasisLine> basis = {});

void to_json(base::Json& j, const Row& v);
void to_json(base::Json& j, const TrialBalanceReport& v);
void to_json(base::Json& j, const IncomeStatementReport& v);
void to_json(base::Json& j, const BalanceSheetReport& v);
void to_json(base::Json& j, const LedgerLine& v);
void to_json(base::Json& j, const AccountLedgerReport& v);
void to_json(base::Json& j, const CashFlowReport& v);
void to_json(base::Json& j, const EquityRow& v);
void to_json(base::Json& j, const EquityStatementReport& v);
void to_json(base::Json& j, const Month& v);
void to_json(base::Json& j, const OverviewReport& v);
// The closes as a module writes them: [{"year", "moves": [{"from", "to",
// "amount"}]}]; anything else fails with "err.bad_request".
base::Result<std::vector<YearClose>> YearClosesOf(const base::Json& j);
void to_json(base::Json& j, const YearClose& v);

}  // namespace qv::ledger
