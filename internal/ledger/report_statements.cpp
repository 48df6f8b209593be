// The statement of cash flows (indirect method) and the statement of
// changes in equity.
#include <algorithm>
#include <array>
#include <climits>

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
  static constexpr std::array<std::string_view, 13> kLoans = {
      "loan", "mortgage", "line of credit", "note payable", "notes payable", "bonds payable", "贷款",
      "借款", "房贷", "车贷",           "信用额度",     "应付债券",      "长期应付"};
  static constexpr std::array<std::string_view, 3> kContra = {"累计折旧", "累计摊销", "accumulated"};
  bool personal = book.info().type == "personal";
  // Codes compare as text, as the chart sorts them.
  std::string_view code = a.code;
  if (a.type == "equity") return "financing";
  if (a.type == "liability") {
    if (NameHas(a, kLoans)) return "financing";
    if (personal && !code.starts_with("20")) return "financing";
    // The charts keep the current liabilities of trade below 2500 (cards,
    // payables, payroll and sales tax, deposits, accruals); from 2500 on lie
    // the borrowings and long-term debts, whatever the user named them.
    if (code.starts_with("2") && code >= "2500") return "financing";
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
using Wide = __int128;

// An unparsable start would otherwise read as an open start for the opening
// figures while still bounding the period: the two would not meet.
base::Status CheckStart(std::string_view from) {
  if (!from.empty() && !base::valid_date(from)) return std::unexpected(ValidationError("err.bad_date"));
  return {};
}

// Where the lines on an account go in the cash-flow statement.
enum class Flow : char { kNone, kCash, kResult, kOperating, kInvesting, kFinancing };

// Per slot: its flow, and whether it is an equity account.
struct SlotFlows {
  std::vector<Flow> flow;
  std::vector<char> equity;

  SlotFlows(const Book& book, const ChartIndex& ix) : flow(ix.slots()), equity(ix.slots()) {
    for (size_t s = 0; s < ix.slots(); ++s) {
      const Account& a = ix.AccountOf(static_cast<int>(s));
      equity[s] = a.type == "equity";
      if (a.type == "income" || a.type == "expense") {
        flow[s] = Flow::kResult;
      } else if (IsCash(a)) {
        flow[s] = Flow::kCash;
      } else {
        std::string_view section = detail::CfSection(book, a);
        flow[s] = section == "investing"   ? Flow::kInvesting
                  : section == "financing" ? Flow::kFinancing
                                           : Flow::kOperating;
      }
    }
  }
  Flow Of(int slot) const { return slot < 0 ? Flow::kNone : flow[static_cast<size_t>(slot)]; }
  bool Equity(int slot) const { return slot >= 0 && equity[static_cast<size_t>(slot)]; }
};

// An opening balance the program wrote (a new money account's starting
// balance against equity): the state the books start from, not a movement
// of the period. An entry touching income or expenses is never one.
bool IsOpening(const SlotFlows& f, const ChartIndex& ix, std::span<const detail::LineRow> lines, const Entry* e) {
  bool equity = false;
  for (const detail::LineRow& l : lines) {
    int s = ix.SlotOf(l.account);
    if (f.Of(s) == Flow::kResult) return false;
    equity = equity || f.Equity(s);
  }
  return equity && e->source.view() == "opening";
}

// total * part / whole, rounded down; 0 when whole is 0.
Wide Prorate(Wide total, Wide part, Wide whole) { return whole == 0 ? 0 : total * part / whole; }

// Cash spread over the two groups of lines (0: income, expenses and
// operating accounts; 1: investing and financing accounts) on one side of
// an entry: first to what each group's own other side cannot cover (pref),
// then to the rest of them (size - pref), each step pro rata.
std::array<Wide, 2> SpreadOverGroups(Wide total, std::array<Wide, 2> pref, std::array<Wide, 2> size) {
  Wide first = std::min(total, pref[0] + pref[1]);
  Wide g0 = Prorate(first, pref[0], pref[0] + pref[1]);
  Wide rest = total - first;
  Wide r0 = size[0] - pref[0], r1 = size[1] - pref[1];
  Wide h0 = Prorate(rest, r0, r0 + r1);
  return {g0 + h0, first - g0 + rest - h0};
}

// One account's lines within an entry, for SplitEntry.
struct Part {
  int slot;
  int group;  // 1 for investing and financing accounts
  Wide c;     // credit minus debit
};

// The non-cash part of each investing and financing line of one entry,
// added to noncash per slot (in the statement's sign: credit minus debit).
//
// An entry's cash lines pay for, or are paid by, its other lines; what the
// other lines settle among themselves (equipment against the loan that
// bought it, shares against the dividend reinvested in them) moves no cash.
// Cash coming in is matched to the credited lines, cash going out to the
// debited ones, so that money passing through on both sides (a loan paid
// out straight into a purchase) shows both ways, while cash moved between
// the money accounts shows neither. Within a side, cash goes first to the
// group the entry's own other lines of that group cannot cover (a car
// bought with a loan and some cash: the cash paid for the car beyond the
// loan), then pro rata.
bool SplitEntry(const SlotFlows& f, const ChartIndex& ix, std::span<const detail::LineRow> lines,
                std::vector<Part>& parts, std::vector<std::int64_t>& noncash) {
  parts.clear();
  Wide cash_in = 0, cash_out = 0;
  for (const detail::LineRow& l : lines) {
    int s = ix.SlotOf(l.account);
    Flow fl = f.Of(s);
    if (fl == Flow::kNone) continue;
    if (fl == Flow::kCash) {
      cash_in += l.debit;
      cash_out += l.credit;
      continue;
    }
    Wide c = Wide(l.credit) - Wide(l.debit);
    auto same = std::find_if(parts.begin(), parts.end(), [&](const Part& p) { return p.slot == s; });
    if (same != parts.end())
      same->c += c;
    else
      parts.push_back(Part{s, fl == Flow::kInvesting || fl == Flow::kFinancing ? 1 : 0, c});
  }
  std::array<Wide, 2> sources{0, 0}, uses{0, 0};
  for (const Part& p : parts) {
    if (p.c > 0) sources[p.group] += p.c;
    if (p.c < 0) uses[p.group] -= p.c;
  }
  if (sources[1] == 0 && uses[1] == 0) return false;
  const Wide in = std::min(cash_in, sources[0] + sources[1]);
  const Wide out = std::min(cash_out, uses[0] + uses[1]);
  auto uncovered = [](Wide mine, Wide other) { return mine - std::min(mine, other); };
  const Wide in1 = SpreadOverGroups(in, {uncovered(sources[0], uses[0]), uncovered(sources[1], uses[1])}, sources)[1];
  const Wide out1 = SpreadOverGroups(out, {uncovered(uses[0], sources[0]), uncovered(uses[1], sources[1])}, uses)[1];

  // Within the group, pro rata; the last line of a side takes what rounding left.
  Wide in_left = in1, out_left = out1, src_left = sources[1], use_left = uses[1];
  bool overflow = false;
  for (const Part& p : parts) {
    if (p.group != 1 || p.c == 0) continue;
    Wide share;
    if (p.c > 0) {
      share = p.c == src_left ? in_left : Prorate(in_left, p.c, src_left);
      in_left -= share;
      src_left -= p.c;
    } else {
      share = -(-p.c == use_left ? out_left : Prorate(out_left, -p.c, use_left));
      out_left += share;
      use_left += p.c;
    }
    const Wide kept = p.c - share;
    if (kept > INT64_MAX || kept < INT64_MIN)
      overflow = true;
    else
      overflow |= detail::AddTo(noncash[static_cast<size_t>(p.slot)], static_cast<std::int64_t>(kept));
  }
  return overflow;
}

}  // namespace

base::Result<CashFlowReport> CashFlow(const Book& book, std::string_view from, std::string_view to) {
  TRY(CheckStart(from));
  ChartIndex ix(book);
  const SlotFlows flows(book, ix);
  Range period{from, to};
  Range upto_end{{}, to};
  std::string before = detail::DayBefore(from);
  bool has_begin = !from.empty();
  // Per slot: the period's net, the net up to the end, up to the day before the start.
  struct Sums {
    std::int64_t net = 0, end = 0, begin = 0;
  };
  std::vector<Sums> sums(ix.slots());
  // Per slot: the part of the period's change that no cash paid
  // (investing and financing accounts only).
  std::vector<std::int64_t> noncash(ix.slots());
  // The cash of the period's opening balances: part of its beginning cash.
  std::int64_t opening_cash = 0;
  std::vector<Part> parts;
  bool overflow = false;
  const detail::DateBound before_bound(before);
  detail::ForEachEntry(book, [&](const detail::EntryRow& r, std::span<const detail::LineRow> lines, const Entry* e) {
    bool in_period = period.Has(r, e);
    bool in_end = upto_end.Has(r, e);
    bool in_begin = has_begin && before_bound.Compare(r, e) <= 0;
    if (!in_period && !in_end && !in_begin) return;
    bool split = false, opening = false;
    if (in_period) {
      bool equity = false;
      for (const detail::LineRow& l : lines) {
        int s = ix.SlotOf(l.account);
        Flow fl = flows.Of(s);
        split = split || fl == Flow::kInvesting || fl == Flow::kFinancing;
        equity = equity || flows.Equity(s);
      }
      opening = equity && IsOpening(flows, ix, lines, e);
      split = split && !opening;
    }
    for (const detail::LineRow& l : lines) {
      int s = ix.SlotOf(l.account);
      if (s < 0) continue;
      Sums& x = sums[static_cast<size_t>(s)];
      if (in_period && !opening) overflow |= detail::AddNet(x.net, l);
      if (in_period && opening && flows.Of(s) == Flow::kCash) overflow |= detail::AddNet(opening_cash, l);
      if (in_end) overflow |= detail::AddNet(x.end, l);
      if (in_begin) overflow |= detail::AddNet(x.begin, l);
    }
    if (split) overflow |= SplitEntry(flows, ix, lines, parts, noncash);
  });
  if (overflow) return std::unexpected(detail::Overflow());

  CashFlowReport r;
  r.from = from;
  r.to = to;
  std::int64_t adjustment = 0;
  AccountList chart = book.accounts();
  for (size_t p = 0; p < chart.size(); ++p) {
    const Account& a = chart[p];
    const size_t slot = static_cast<size_t>(ix.SlotAt(p));
    const Sums& x = sums[slot];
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
    // A rise of a non-cash asset uses cash; a rise of a liability or of
    // equity brings it.
    std::string_view section = detail::CfSection(book, a);
    const std::int64_t moved = TRY(detail::Neg(n));
    if (section == "financing" || section == "investing") {
      // Only what cash paid is a flow; the rest goes to the note, and back
      // into operating, where the income or operating account it was
      // settled against already counted it.
      const std::int64_t kept = noncash[slot];
      if (kept != 0) {
        r.non_cash.push_back(detail::RowOf(a, kept));
        TRY(Add(adjustment, kept));
      }
      const std::int64_t paid = TRY(detail::Sub(moved, kept));
      if (paid == 0) continue;
      Row row = detail::RowOf(a, paid);
      if (section == "financing") {
        TRY(Add(r.net_financing, paid));
        r.financing.push_back(std::move(row));
      } else {
        TRY(Add(r.net_investing, paid));
        r.investing.push_back(std::move(row));
      }
      continue;
    }
    if (n == 0) continue;
    TRY(Add(r.net_operating, moved));
    r.operating.push_back(detail::RowOf(a, moved));
  }
  if (adjustment != 0) {
    Row row;
    row.zh = "投资和筹资科目中不涉及现金的变动";
    row.en = "Non-cash changes in investing and financing accounts";
    row.amount = adjustment;
    TRY(Add(r.net_operating, adjustment));
    r.operating.push_back(std::move(row));
  }
  TRY(Add(r.net_operating, r.net_income));
  TRY(Add(r.beginning_cash, opening_cash));
  std::int64_t flows_total =
      TRY(base::add_cents(TRY(base::add_cents(r.net_operating, r.net_investing)), r.net_financing));
  std::int64_t moved = TRY(detail::Sub(r.ending_cash, r.beginning_cash));
  r.reconciled = flows_total == r.net_change && r.net_change == moved;
  return r;
}

base::Result<EquityStatementReport> EquityStatement(const Book& book, std::string_view from, std::string_view to,
                                                    std::span<const YearClose> closes) {
  TRY(CheckStart(from));
  ChartIndex ix(book);
  const SlotFlows flows(book, ix);
  const detail::Closings closings(book);
  const int open_limit = detail::Closings::StartLimit(from);
  const int end_limit = detail::Closings::Limit(to);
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
  // Income less expenses of the closed years: carried into retained
  // earnings before the start, and in the period.
  std::int64_t closed_opening = 0, closed_in_period = 0;
  bool overflow = false;
  const detail::DateBound before_bound(before);
  detail::ForEachEntry(book, [&](const detail::EntryRow& r, std::span<const detail::LineRow> lines, const Entry* e) {
    bool in_period = period.Has(r, e);
    bool in_end = upto_end.Has(r, e);
    bool in_open = has_open && before_bound.Compare(r, e) <= 0;
    if (!in_period && !in_end && !in_open) return;
    // An opening balance the program wrote in the period is where the
    // period's equity starts, not a contribution during it.
    if (in_period && IsOpening(flows, ix, lines, e)) {
      in_open = true;
      in_period = false;
    }
    int year = closings.any() ? detail::Closings::YearOf(r) : 0;
    const bool closed_at_open = in_open && closings.ClosedBefore(year, open_limit);
    const bool closes_in_period = !closed_at_open && closings.ClosedBefore(year, end_limit);
    for (const detail::LineRow& l : lines) {
      int s = ix.SlotOf(l.account);
      if (s < 0) continue;
      Sums& x = sums[static_cast<size_t>(s)];
      if (in_period) overflow |= detail::AddTo(x.debits, l.debit) | detail::AddTo(x.credits, l.credit);
      if (in_end) overflow |= detail::AddNet(x.end, l);
      if (in_open) overflow |= detail::AddNet(x.opening, l);
      if (flows.Of(s) == Flow::kResult) {
        if (closed_at_open) overflow |= detail::AddNet(closed_opening, l);
        if (closes_in_period) overflow |= detail::AddNet(closed_in_period, l);
      }
    }
  });
  if (overflow) return std::unexpected(detail::Overflow());

  // The closes' moves: those of the years ended before the start open the
  // rows, the others ended by the end move in the period, out of the
  // closed years' retained earnings, or out of the income not yet closed
  // for the year the period ends with (not carried yet).
  detail::Moved opening_moves, carried_moves, open_moves;
  if (!closes.empty()) {
    auto closed = [&](int year) { return closings.ClosedBefore(year, INT_MAX); };
    auto ended_before = [&](int year) { return has_open && detail::YearEnd(year) < from; };
    auto in_period = [&](int year) {
      return closed(year) && !ended_before(year) && (to.empty() || detail::YearEnd(year) <= to);
    };
    opening_moves = TRY(detail::MoveCloses(book, ix, closes, [&](int year) { return closed(year) && ended_before(year); }));
    carried_moves = TRY(detail::MoveCloses(book, ix, closes, [&](int year) {
      return in_period(year) && closings.ClosedBefore(year, end_limit);
    }));
    open_moves = TRY(detail::MoveCloses(book, ix, closes, [&](int year) {
      return in_period(year) && !closings.ClosedBefore(year, end_limit);
    }));
  }
  // A slot's figure of a Moved that was not worked: 0.
  auto at = [](const std::vector<std::int64_t>& of, size_t s) -> std::int64_t { return of.empty() ? 0 : of[s]; };

  EquityStatementReport r;
  r.from = from;
  r.to = to;
  std::int64_t open_retained = 0;
  AccountList chart = book.accounts();
  for (size_t p = 0; p < chart.size(); ++p) {
    const Account& a = chart[p];
    const size_t slot = static_cast<size_t>(ix.SlotAt(p));
    const Sums& x = sums[slot];
    if (a.type == "equity") {
      EquityRow row;
      static_cast<Row&>(row) = detail::RowOf(a, 0);
      row.beginning = TRY(detail::Neg(x.opening));
      row.increase = x.credits;
      row.decrease = x.debits;
      if (opening_moves.any || carried_moves.any || open_moves.any) {
        row.beginning = TRY(detail::Sub(TRY(base::add_cents(row.beginning, at(opening_moves.in, slot))),
                                        at(opening_moves.out, slot)));
        for (const detail::Moved* m : {&carried_moves, &open_moves}) {
          TRY(Add(row.increase, at(m->in, slot)));
          TRY(Add(row.decrease, at(m->out, slot)));
        }
      }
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

  // The closed years' income is retained earnings: what was closed before
  // the start opens that row, what the period's year ends closed moves
  // into it from the income not yet closed.
  const std::int64_t carried_before = TRY(detail::Neg(closed_opening));
  const std::int64_t carried = TRY(detail::Neg(closed_in_period));
  open_retained = TRY(detail::Sub(open_retained, carried_before));
  // What the closes' moves leave of the closed years' income.
  const std::int64_t kept_before = TRY(base::add_cents(carried_before, opening_moves.retained));
  const std::int64_t kept = TRY(base::add_cents(carried, carried_moves.retained));
  if (kept_before != 0 || kept != 0) {
    EquityRow row;
    static_cast<Row&>(row) = detail::RetainedRow(0);
    row.beginning = kept_before;
    if (kept >= 0)
      row.increase = kept;
    else
      row.decrease = TRY(detail::Neg(kept));
    row.ending = TRY(base::add_cents(row.beginning, kept));
    row.amount = row.ending;
    TRY(Add(r.total_beginning, row.beginning));
    TRY(Add(r.total_ending, row.ending));
    r.rows.push_back(std::move(row));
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
  if (carried >= 0)
    TRY(Add(ret.decrease, carried));
  else
    TRY(Add(ret.increase, TRY(detail::Neg(carried))));
  ret.ending = TRY(detail::Sub(TRY(base::add_cents(ret.beginning, r.net_income)), carried));
  // The year the period ends with, closed into equity accounts straight
  // from the income not yet closed.
  if (open_moves.retained >= 0)
    TRY(Add(ret.increase, open_moves.retained));
  else
    TRY(Add(ret.decrease, TRY(detail::Neg(open_moves.retained))));
  ret.ending = TRY(base::add_cents(ret.ending, open_moves.retained));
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
