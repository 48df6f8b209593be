// Balances, trial balance, income statement, balance sheet and tax-line
// totals, with the helpers every report shares.
#include "internal/ledger/report.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <unordered_map>

#include "internal/base/time.h"
#include "internal/ledger/report_internal.h"

namespace qv::ledger {
namespace detail {

ChartIndex::ChartIndex(const Book& book) {
  AccountList chart = book.accounts();
  // Accounts sharing an id share one slot, held by the account the book's
  // id index keeps for it: its type decides the sign of Balance.
  pos_slot_.reserve(chart.size());
  for (const Account& a : chart) {
    const Account* held = book.Account(a.id);
    if (!held) held = &a;
    auto [it, added] = slot_of_held_.try_emplace(held, static_cast<int>(slot_accounts_.size()));
    if (added) slot_accounts_.push_back(held);
    pos_slot_.push_back(it->second);
  }
  slot_of_number_.assign(book.entry_index().numbers(), -1);
  for (size_t s = 0; s < slot_accounts_.size(); ++s) {
    std::int64_t n = book.entry_index().Number(slot_accounts_[s]->id);
    if (n >= 0) slot_of_number_[static_cast<size_t>(n)] = static_cast<int>(s);
  }
}

int ChartIndex::SlotOfId(const Book& book, std::string_view id) const {
  const Account* held = book.Account(id);
  if (!held) return -1;
  auto it = slot_of_held_.find(held);
  return it == slot_of_held_.end() ? -1 : it->second;
}

base::Error Overflow() { return base::Error(base::Code::Other, "amount overflow"); }

base::Result<std::int64_t> Neg(std::int64_t a) {
  if (a == INT64_MIN) return std::unexpected(Overflow());
  return -a;
}

base::Result<std::int64_t> Sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return std::unexpected(Overflow());
  return r;
}

bool DebitNormal(const Account& a) { return a.type == "asset" || a.type == "expense"; }

Row RowOf(const Account& a, std::int64_t amount) {
  Row r;
  r.account_id = a.id;
  r.code = a.code;
  r.zh = a.zh;
  r.en = a.en;
  r.type = a.type;
  r.tax_line = a.tax_line;
  r.amount = amount;
  return r;
}

std::string DayBefore(std::string_view date) {
  if (!base::valid_date(date)) return {};
  return base::add_days(date, -1);
}

Closings::Closings(const Book& book) {
  // Years are closed in order, but a book may hold a year left open before
  // a closed one (closed out of order before that was refused, or reopened
  // since). Its income belongs to the retained earnings of every later
  // year all the same, so the reports take every year up to the latest
  // closed one as closed.
  int latest = 0;
  for (const auto& [year, is_closed] : book.closed())
    if (is_closed && year > 0 && year < kYears) latest = std::max(latest, year);
  for (int year = 1; year <= latest; ++year) closed_.set(static_cast<size_t>(year));
  any_ = latest > 0;
}

int Closings::Limit(std::string_view date) {
  if (date.empty()) return INT_MAX;
  return ledger::YearOf(date).value_or(0);
}

Row RetainedRow(std::int64_t amount) {
  Row r;
  r.zh = "留存收益";
  r.en = "Retained earnings";
  r.type = "equity";
  r.amount = amount;
  return r;
}

std::string YearEnd(int year) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-12-31", year);
  return buf;
}

base::Result<Moved> MoveClosesOf(const Book& book, const ChartIndex& ix, std::span<const YearClose> closes,
                                 const std::vector<char>& taken) {
  Moved m;
  m.in.assign(ix.slots(), 0);
  m.out.assign(ix.slots(), 0);
  std::unordered_map<std::string_view, int> equity;
  AccountList chart = book.accounts();
  for (size_t p = 0; p < chart.size(); ++p) {
    const int s = ix.SlotAt(p);
    const Account& a = ix.AccountOf(s);
    if (a.type == "equity") equity.emplace(a.id, s);
  }
  constexpr int kRetained = -1, kNone = -2;
  auto side = [&](const std::string& id) {
    if (id.empty()) return kRetained;
    auto it = equity.find(id);
    return it == equity.end() ? kNone : it->second;
  };
  // amount enters the side (leaves it when negative).
  auto enter = [&](int at, std::int64_t amount) -> base::Status {
    if (at == kRetained) return Add(m.retained, amount);
    auto& sum = amount >= 0 ? m.in : m.out;
    return Add(sum[static_cast<size_t>(at)], amount >= 0 ? amount : TRY(Neg(amount)));
  };
  for (size_t i = 0; i < closes.size(); ++i) {
    if (!taken[i]) continue;
    for (const EquityMove& mv : closes[i].moves) {
      const int from = side(mv.from), to = side(mv.to);
      if (from == kNone || to == kNone || from == to || mv.amount == 0) continue;
      TRY(enter(from, TRY(Neg(mv.amount))));
      TRY(enter(to, mv.amount));
      m.any = true;
    }
  }
  return m;
}

base::Result<std::vector<std::int64_t>> Nets(const Book& book, const ChartIndex& ix, Range range) {
  std::vector<std::int64_t> net(ix.slots(), 0);
  bool overflow = false;
  ForEachEntry(book, [&](const EntryRow& r, std::span<const LineRow> lines, const Entry* e) {
    if (!range.Has(r, e)) return;
    for (const LineRow& l : lines) {
      int s = ix.SlotOf(l.account);
      if (s >= 0) overflow |= AddNet(net[static_cast<size_t>(s)], l);
    }
  });
  if (overflow) return std::unexpected(Overflow());
  return net;
}

base::Result<std::int64_t> EquityTotal(const Book& book, const ChartIndex& ix, const std::vector<std::int64_t>& net) {
  std::int64_t total = 0;
  AccountList chart = book.accounts();
  for (size_t p = 0; p < chart.size(); ++p) {
    const std::string& t = chart[p].type;
    if (t == "equity" || t == "income" || t == "expense")
      total = TRY(Sub(total, net[static_cast<size_t>(ix.SlotAt(p))]));
  }
  return total;
}

}  // namespace detail

using detail::ChartIndex;
using detail::Range;

bool IsCash(const Account& a) { return a.type == "asset" && a.code.size() >= 2 && a.code.starts_with("10"); }

base::Result<std::int64_t> Balance(const Book& book, std::string_view account_id, std::string_view from,
                                   std::string_view to) {
  const Account* a = book.Account(account_id);
  if (!a) return 0;
  Range range{from, to};
  std::int64_t net = 0;
  bool overflow = false;
  const std::int64_t number = detail::AccountNumber(book, account_id);
  if (number >= 0)
    detail::ForEachEntry(book, [&](const detail::EntryRow& r, std::span<const detail::LineRow> lines, const Entry* e) {
      if (!range.Has(r, e)) return;
      for (const detail::LineRow& l : lines)
        if (l.account == number) overflow |= detail::AddNet(net, l);
    });
  if (overflow) return std::unexpected(detail::Overflow());
  return detail::DebitNormal(*a) ? net : detail::Neg(net);
}

base::Result<TrialBalanceReport> TrialBalance(const Book& book, std::string_view as_of) {
  ChartIndex ix(book);
  const detail::Closings closings(book);
  std::vector<std::int64_t> net;
  // The income and expenses of the years closed before as_of's year, as
  // one net carried into retained earnings.
  std::int64_t closed_net = 0;
  if (!closings.any()) {
    net = TRY(detail::Nets(book, ix, Range{{}, as_of}));
  } else {
    const int limit = detail::Closings::Limit(as_of);
    std::vector<char> result_slot(ix.slots());
    for (size_t s = 0; s < ix.slots(); ++s) {
      const std::string& t = ix.AccountOf(static_cast<int>(s)).type;
      result_slot[s] = t == "income" || t == "expense";
    }
    net.assign(ix.slots(), 0);
    const Range range{{}, as_of};
    bool overflow = false;
    detail::ForEachEntry(book, [&](const detail::EntryRow& r, std::span<const detail::LineRow> lines, const Entry* e) {
      if (!range.Has(r, e)) return;
      const bool closed = closings.ClosedBefore(detail::Closings::YearOf(r), limit);
      for (const detail::LineRow& l : lines) {
        int s = ix.SlotOf(l.account);
        if (s < 0) continue;
        if (closed && result_slot[static_cast<size_t>(s)])
          overflow |= detail::AddNet(closed_net, l);
        else
          overflow |= detail::AddNet(net[static_cast<size_t>(s)], l);
      }
    });
    if (overflow) return std::unexpected(detail::Overflow());
  }
  TrialBalanceReport r;
  r.as_of = as_of;
  auto add = [&](Row row) -> base::Status {
    const std::int64_t n = row.amount;
    if (n > 0) {
      row.debit = n;
      TRY(detail::Add(r.total_debit, n));
    } else {
      row.credit = TRY(detail::Neg(n));
      TRY(detail::Add(r.total_credit, row.credit));
    }
    r.rows.push_back(std::move(row));
    return {};
  };
  bool retained_placed = closed_net == 0;
  AccountList chart = book.accounts();
  for (size_t p = 0; p < chart.size(); ++p) {
    std::int64_t n = net[static_cast<size_t>(ix.SlotAt(p))];
    if (n == 0) continue;
    // Retained earnings sit with the equity, ahead of the income and
    // expenses still open.
    if (!retained_placed && (chart[p].type == "income" || chart[p].type == "expense")) {
      TRY(add(detail::RetainedRow(closed_net)));
      retained_placed = true;
    }
    TRY(add(detail::RowOf(chart[p], n)));
  }
  if (!retained_placed) TRY(add(detail::RetainedRow(closed_net)));
  return r;
}

base::Result<IncomeStatementReport> IncomeStatement(const Book& book, std::string_view from, std::string_view to,
                                                    std::span<const BasisLine> basis) {
  ChartIndex ix(book);
  auto net = TRY(detail::Nets(book, ix, Range{from, to}));
  const Range range{from, to};
  for (const BasisLine& l : basis) {
    if (!range.Has(l.date)) continue;
    const int s = ix.SlotOfId(book, l.account);
    if (s < 0) continue;
    const std::string& type = ix.AccountOf(s).type;
    if (type != "income" && type != "expense") continue;
    TRY(detail::Add(net[static_cast<size_t>(s)], l.net));
  }
  IncomeStatementReport r;
  r.from = from;
  r.to = to;
  AccountList chart = book.accounts();
  for (size_t p = 0; p < chart.size(); ++p) {
    const Account& a = chart[p];
    std::int64_t n = net[static_cast<size_t>(ix.SlotAt(p))];
    if (n == 0) continue;
    if (a.type == "income") {
      std::int64_t amt = TRY(detail::Neg(n));
      TRY(detail::Add(r.total_income, amt));
      r.income.push_back(detail::RowOf(a, amt));
    } else if (a.type == "expense") {
      TRY(detail::Add(r.total_expenses, n));
      r.expenses.push_back(detail::RowOf(a, n));
    }
  }
  r.net_income = TRY(detail::Sub(r.total_income, r.total_expenses));
  return r;
}

base::Result<BalanceSheetReport> BalanceSheet(const Book& book, std::string_view as_of,
                                              std::span<const YearClose> closes) {
  ChartIndex ix(book);
  auto net = TRY(detail::Nets(book, ix, Range{{}, as_of}));
  std::int64_t moved_retained = 0;
  bool moved = false;
  if (!closes.empty()) {
    const detail::Closings closings(book);
    const detail::Moved m = TRY(detail::MoveCloses(book, ix, closes, [&](int year) {
      return closings.ClosedBefore(year, INT_MAX) && (as_of.empty() || detail::YearEnd(year) <= as_of);
    }));
    // A credit brought in lowers the net (debit minus credit).
    for (size_t s = 0; s < net.size(); ++s)
      net[s] = TRY(base::add_cents(TRY(detail::Sub(net[s], m.in[s])), m.out[s]));
    moved_retained = m.retained;
    moved = m.any;
  }
  BalanceSheetReport r;
  r.closed_into_accounts = moved;
  r.as_of = as_of;
  std::int64_t equity_rows = 0;
  AccountList chart = book.accounts();
  for (size_t p = 0; p < chart.size(); ++p) {
    const Account& a = chart[p];
    std::int64_t n = net[static_cast<size_t>(ix.SlotAt(p))];
    if (n == 0) continue;
    if (a.type == "asset") {
      TRY(detail::Add(r.total_assets, n));
      r.assets.push_back(detail::RowOf(a, n));
    } else if (a.type == "liability") {
      std::int64_t amt = TRY(detail::Neg(n));
      TRY(detail::Add(r.total_liabilities, amt));
      r.liabilities.push_back(detail::RowOf(a, amt));
    } else if (a.type == "equity") {
      std::int64_t amt = TRY(detail::Neg(n));
      TRY(detail::Add(equity_rows, amt));
      r.equity.push_back(detail::RowOf(a, amt));
    } else if (a.type == "income" || a.type == "expense") {
      r.retained_earnings = TRY(detail::Sub(r.retained_earnings, n));
    }
  }
  r.retained_earnings = TRY(base::add_cents(r.retained_earnings, moved_retained));
  r.total_equity = TRY(base::add_cents(equity_rows, r.retained_earnings));
  r.balanced = TRY(base::add_cents(r.total_equity, r.total_liabilities)) == r.total_assets;
  return r;
}

base::Result<std::map<std::string, std::int64_t>> TaxLineTotals(const Book& book, std::string_view from,
                                                                std::string_view to) {
  ChartIndex ix(book);
  auto net = TRY(detail::Nets(book, ix, Range{from, to}));
  std::map<std::string, std::int64_t> out;
  AccountList chart = book.accounts();
  for (size_t p = 0; p < chart.size(); ++p) {
    const Account& a = chart[p];
    std::int64_t n = net[static_cast<size_t>(ix.SlotAt(p))];
    if (a.tax_line.empty() || n == 0) continue;
    std::int64_t natural = detail::DebitNormal(a) ? n : TRY(detail::Neg(n));
    TRY(detail::Add(out[a.tax_line], natural));
  }
  return out;
}

}  // namespace qv::ledger
