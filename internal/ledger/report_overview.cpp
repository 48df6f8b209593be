// The yearly overview shown on a book's dashboard.
#include <algorithm>

#include <fmt/format.h>

#include "internal/ledger/report.h"
#include "internal/ledger/report_internal.h"

namespace qv::ledger {

namespace {
constexpr size_t kTopExpenses = 8;
constexpr size_t kRecent = 8;
}  // namespace

base::Result<OverviewReport> Overview(const Book& book, int year, std::span<const BasisLine> basis) {
  using detail::Add;
  const std::string from = fmt::format("{}-01-01", year);
  const std::string to = fmt::format("{}-12-31", year);
  detail::Range range{from, to};
  detail::ChartIndex ix(book);
  const size_t n_slots = ix.slots();

  // The kind of each slot's account, so the pass compares no type texts.
  enum : char { kOther, kIncome, kExpense };
  std::vector<char> kind(n_slots, kOther);
  for (size_t s = 0; s < n_slots; ++s) {
    const std::string& t = ix.AccountOf(static_cast<int>(s)).type;
    kind[s] = t == "income" ? kIncome : t == "expense" ? kExpense : kOther;
  }

  OverviewReport r;
  r.year = year;
  r.months.resize(12);
  for (int m = 0; m < 12; ++m) r.months[static_cast<size_t>(m)].month = m + 1;
  // Per slot: the net up to the year's end, and the year's expense.
  struct Sums {
    std::int64_t year_end = 0, expense = 0;
  };
  std::vector<Sums> sums(n_slots);
  detail::DateOrder of_year;

  bool overflow = false;
  const detail::DateBound year_end(to);
  char date_buf[16];
  detail::ForEachEntry(book, [&](const detail::EntryRow& row, std::span<const detail::LineRow> lines, const Entry* e) {
    if (year_end.Compare(row, e) > 0) return;
    // A date without a month number cannot be placed in the year.
    std::optional<int> month;
    if (range.Has(row, e)) month = MonthOf(detail::DateText(row, e, date_buf));
    Month* mo = nullptr;
    if (month) {
      ++r.entry_count;
      of_year.Add(row, e);
      mo = &r.months[static_cast<size_t>(*month - 1)];
    }
    for (const detail::LineRow& l : lines) {
      int s = ix.SlotOf(l.account);
      if (s < 0) continue;
      auto u = static_cast<size_t>(s);
      // Year-end balances run from the beginning of the books.
      overflow |= detail::AddNet(sums[u].year_end, l);
      if (!mo) continue;
      if (kind[u] == kIncome) {
        std::int64_t n;
        overflow |= __builtin_sub_overflow(l.credit, l.debit, &n) | detail::AddTo(mo->income, n);
      } else if (kind[u] == kExpense) {
        overflow |= detail::AddNet(mo->expense, l) | detail::AddNet(sums[u].expense, l);
      }
    }
  });
  if (overflow) return std::unexpected(detail::Overflow());
  // The lines of another basis than the books': in their months only (an
  // income or expense account's year-end balance is shown nowhere).
  for (const BasisLine& l : basis) {
    if (!range.Has(l.date)) continue;
    const std::optional<int> month = MonthOf(l.date);
    const int s = ix.SlotOfId(book, l.account);
    if (!month || s < 0 || kind[static_cast<size_t>(s)] == kOther) continue;
    Month& mo = r.months[static_cast<size_t>(*month - 1)];
    if (kind[static_cast<size_t>(s)] == kIncome) {
      TRY(Add(mo.income, TRY(detail::Neg(l.net))));
    } else {
      TRY(Add(mo.expense, l.net));
      TRY(Add(sums[static_cast<size_t>(s)].expense, l.net));
    }
  }

  for (const Month& m : r.months) {
    TRY(Add(r.income, m.income));
    TRY(Add(r.expenses, m.expense));
  }
  r.net_income = TRY(detail::Sub(r.income, r.expenses));

  AccountList chart = book.accounts();
  for (size_t p = 0; p < chart.size(); ++p) {
    const Account& a = chart[p];
    const Sums& x = sums[static_cast<size_t>(ix.SlotAt(p))];
    if (a.type == "expense" && x.expense > 0) r.top_expenses.push_back(detail::RowOf(a, x.expense));
    std::int64_t bal = x.year_end;
    if (IsCash(a) && (bal != 0 || a.active)) {
      r.cash_accounts.push_back(detail::RowOf(a, bal));
      TRY(Add(r.total_cash, bal));
    } else if (a.type == "liability" && bal != 0) {
      r.liabilities.push_back(detail::RowOf(a, TRY(detail::Neg(bal))));
    }
  }
  std::stable_sort(r.top_expenses.begin(), r.top_expenses.end(),
                   [](const Row& x, const Row& y) { return x.amount > y.amount; });
  if (r.top_expenses.size() > kTopExpenses) r.top_expenses.resize(kTopExpenses);

  // The latest entries: the tail of the year in date order, newest first.
  for (const Entry* e : of_year.Latest(kRecent)) r.recent.push_back(*e);
  return r;
}

}  // namespace qv::ledger
