// The statement of cash flows (indirect method) and the statement of
// changes in equity.
#include <array>

#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/ledger/errors.h"
#include "internal/ledger/report.h"
#include "internal/ledger/report_internal.h"

namespace qv::ledger {
namespace detail {

bool NameHas(const Account& a, std::span<const std::string_view> words) {
  std::string name = base::text::lower(a.zh + " " + a.en);
  for (std::string_view w : words)
    if (name.find(base::text::lower(w)) != std::string::npos) return true;
  return false;
}

std::string_view CfSection(const Book& book, const Account& a) {
  static constexpr std::array<std::string_view, 8> kLoans = {"loan", "mortgage", "line of credit", "贷款",
                                                             "借款", "房贷",     "车贷",           "信用额度"};
  static constexpr std::array<std::string_view, 3> kContra = {"累计折旧", "累计摊销", "accumulated"};
  bool personal = book.info().type == "personal";
  // Codes compare as text, as the chart sorts them.
  std::string_view code = a.code;
  if (a.type == "equity") return "financing";
  if (a.type == "liability") {
    if (NameHas(a, kLoans)) return "financing";
    if (personal && !code.starts_with("20")) return "financing";
    return "operating";
  }
  if (a.type == "asset") {
    if (NameHas(a, kContra)) return "operating";
    if (code >= "1500") return "investing";
    if (personal && code >= "11") return "investing";
    return "operating";
  }
  return {};
}

}  // namespace detail

namespace {

using detail::Add;
using detail::ChartIndex;
using detail::Range;

// An unparsable start would otherwise read as an open start for the opening
// figures while still bounding the period: the two would not meet.
base::Status CheckStart(std::string_view from) {
  if (!from.empty() && !base::valid_date(from)) return std::unexpected(ValidationError("err.bad_date"));
  return {};
}

}  // namespace

base::Result<CashFlowReport> CashFlow(const Book& book, std::string_view from, std::string_view to) {
  TRY(CheckStart(from));
  ChartIndex ix(book);
  Range period{from, to};
  Range upto_end{{}, to};
  std::string before = detail::DayBefore(from);
  bool has_begin = !from.empty();
  // Per slot: the period's net, the net up to the end, up to the day before the start.
  struct Sums {
    std::int64_t net = 0, end = 0, begin = 0;
  };
  std::vector<Sums> sums(ix.slots());
  bool overflow = false;
  const detail::DateBound before_bound(before);
  detail::ForEachEntry(book, [&](const detail::EntryRow& r, std::span<const detail::LineRow> lines, const Entry* e) {
    bool in_period = period.Has(r, e);
    bool in_end = upto_end.Has(r, e);
    bool in_begin = has_begin && before_bound.Compare(r, e) <= 0;
    if (!in_period && !in_end && !in_begin) return;
    for (const detail::LineRow& l : lines) {
      int s = ix.SlotOf(l.account);
      if (s < 0) continue;
      Sums& x = sums[static_cast<size_t>(s)];
      if (in_period) overflow |= detail::AddNet(x.net, l);
      if (in_end) overflow |= detail::AddNet(x.end, l);
      if (in_begin) overflow |= detail::AddNet(x.begin, l);
    }
  });
  if (overflow) return std::unexpected(detail::Overflow());

  CashFlowReport r;
  r.from = from;
  r.to = to;
  AccountList chart = book.accounts();
  for (size_t p = 0; p < chart.size(); ++p) {
    const Account& a = chart[p];
    const Sums& x = sums[static_cast<size_t>(ix.SlotAt(p))];
    std::int64_t n = x.net;
    if (a.type == "income" || a.type == "expense") {
      r.net_income = TRY(detail::Sub(r.net_income, n));
      continue;
    }
    if (IsCash(a)) {
      TRY(Add(r.net_change, n));
      TRY(Add(r.ending_cash, x.end));
      TRY(Add(r.beginning_cash, x.begin));
      continue;
    }
    if (n == 0) continue;
    // A rise of a non-cash asset uses cash; a rise of a liability or of
    // equity brings it.
    Row row = detail::RowOf(a, TRY(detail::Neg(n)));
    std::string_view section = detail::CfSection(book, a);
    if (section == "financing") {
      TRY(Add(r.net_financing, row.amount));
      r.financing.push_back(std::move(row));
    } else if (section == "investing") {
      TRY(Add(r.net_investing, row.amount));
      r.investing.push_back(std::move(row));
    } else {
      TRY(Add(r.net_operating, row.amount));
      r.operating.push_back(std::move(row));
    }
  }
  TRY(Add(r.net_operating, r.net_income));
  std::int64_t flows = TRY(base::add_cents(TRY(base::add_cents(r.net_operating, r.net_investing)), r.net_financing));
  std::int64_t moved = TRY(detail::Sub(r.ending_cash, r.beginning_cash));
  r.reconciled = flows == r.net_change && r.net_change == moved;
  return r;
}

base::Result<EquityStatementReport> EquityStatement(const Book& book, std::string_view from, std::string_view to) {
  TRY(CheckStart(from));
  ChartIndex ix(book);
  Range period{from, to};
  Range upto_end{{}, to};
  std::string before = detail::DayBefore(from);
  bool has_open = !from.empty();
  // Per slot: the net up to the day before the start, the period's debits
  // and credits apart, the net up to the end.
  struct Sums {
    std::int64_t opening = 0, debits = 0, credits = 0, end = 0;
  };
  std::vector<Sums> sums(ix.slots());
  bool overflow = false;
  const detail::DateBound before_bound(before);
  detail::ForEachEntry(book, [&](const detail::EntryRow& r, std::span<const detail::LineRow> lines, const Entry* e) {
    bool in_period = period.Has(r, e);
    bool in_end = upto_end.Has(r, e);
    bool in_open = has_open && before_bound.Compare(r, e) <= 0;
    if (!in_period && !in_end && !in_open) return;
    for (const detail::LineRow& l : lines) {
      int s = ix.SlotOf(l.account);
      if (s < 0) continue;
      Sums& x = sums[static_cast<size_t>(s)];
      if (in_period) overflow |= detail::AddTo(x.debits, l.debit) | detail::AddTo(x.credits, l.credit);
      if (in_end) overflow |= detail::AddNet(x.end, l);
      if (in_open) overflow |= detail::AddNet(x.opening, l);
    }
  });
  if (overflow) return std::unexpected(detail::Overflow());

  EquityStatementReport r;
  r.from = from;
  r.to = to;
  std::int64_t open_retained = 0;
  AccountList chart = book.accounts();
  for (size_t p = 0; p < chart.size(); ++p) {
    const Account& a = chart[p];
    const Sums& x = sums[static_cast<size_t>(ix.SlotAt(p))];
    if (a.type == "equity") {
      EquityRow row;
      static_cast<Row&>(row) = detail::RowOf(a, 0);
      row.beginning = TRY(detail::Neg(x.opening));
      row.increase = x.credits;
      row.decrease = x.debits;
      row.ending = TRY(detail::Sub(TRY(base::add_cents(row.beginning, row.increase)), row.decrease));
      row.amount = row.ending;
      TRY(Add(r.total_beginning, row.beginning));
      TRY(Add(r.total_ending, row.ending));
      if (row.beginning != 0 || row.increase != 0 || row.decrease != 0) r.rows.push_back(std::move(row));
    } else if (a.type == "income" || a.type == "expense") {
      TRY(Add(r.net_income, TRY(detail::Sub(x.credits, x.debits))));
      open_retained = TRY(detail::Sub(open_retained, x.opening));
    }
  }

  EquityRow& ret = r.retained;
  ret.zh = "累计收支（未结转）";
  ret.en = "Retained earnings (not yet closed)";
  ret.type = "equity";
  ret.beginning = open_retained;
  if (r.net_income >= 0)
    ret.increase = r.net_income;
  else
    ret.decrease = TRY(detail::Neg(r.net_income));
  ret.ending = TRY(base::add_cents(ret.beginning, r.net_income));
  ret.amount = ret.ending;
  TRY(Add(r.total_beginning, ret.beginning));
  TRY(Add(r.total_ending, ret.ending));

  // The balance sheet at the end date, from the same pass.
  std::vector<std::int64_t> end_net(sums.size());
  for (size_t s = 0; s < sums.size(); ++s) end_net[s] = sums[s].end;
  r.ties_to_balance_sheet = r.total_ending == TRY(detail::EquityTotal(book, ix, end_net));
  return r;
}

}  // namespace qv::ledger
