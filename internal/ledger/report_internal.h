// Internal to the ledger package: the pieces the report files share.
#pragma once

#include <bitset>
#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/num.h"
#include "internal/ledger/book.h"
#include "internal/ledger/entry_index.h"
#include "internal/ledger/report.h"

namespace qv::ledger::detail {

// A date text that entries' dates are compared with, as texts.
class DateBound {
 public:
  explicit DateBound(std::string_view text) : text_(text), key_(DateKey::Of(text)) {}
  std::string_view text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // The entry's date compared with the bound: negative, zero or positive.
  // The keys decide when both are exact; the entry is read only otherwise.
  int Compare(const EntryRow& r, const Entry* e) const {
    if (key_.exact() && r.date_len <= 16) {
      auto c = r.date() <=> key_;
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return e->date.compare(text_);
  }

 private:
  std::string_view text_;
  DateKey key_;
};

// Date bounds of a report, compared with entry dates as text, both
// inclusive; an empty bound is open.
struct Range {
  Range(std::string_view from_text, std::string_view to_text) : from(from_text), to(to_text) {}
  DateBound from;
  DateBound to;
  bool Has(std::string_view date) const {
    return (from.empty() || date >= from.text()) && (to.empty() || date <= to.text());
  }
  bool Has(const EntryRow& r, const Entry* e) const {
    return (from.empty() || from.Compare(r, e) >= 0) && (to.empty() || to.Compare(r, e) <= 0);
  }
};

// Account -> dense slot, built once per report call so the pass over the
// entries adds into vectors instead of looking names up. Accounts sharing
// an id share a slot, so each of them reports the id's sum. Valid until
// the book's next Apply.
class ChartIndex {
 public:
  explicit ChartIndex(const Book& book);

  // The slot of an account number of the book's entry index; -1 when the
  // book holds no account with that id.
  int SlotOf(std::uint32_t number) const { return slot_of_number_[number]; }
  // Number of slots (distinct ids).
  size_t slots() const { return slot_accounts_.size(); }
  // The slot of the account at a chart position.
  int SlotAt(size_t pos) const { return pos_slot_[pos]; }
  // An account holding the slot's id (the one Book::Account returns).
  const Account& AccountOf(int slot) const { return *slot_accounts_[static_cast<size_t>(slot)]; }
  // The slot of an account id; -1 when the book holds no account with it.
  int SlotOfId(const Book& book, std::string_view id) const;

 private:
  std::unordered_map<const Account*, int> slot_of_held_;
  std::vector<int> slot_of_number_;
  std::vector<int> pos_slot_;
  std::vector<const Account*> slot_accounts_;
};

// Calls f(const EntryRow&, std::span<const LineRow>, const Entry*) for every
// entry of the book, in entry_list order. The rows and lines are dense
// arrays read front to back; the entry itself lies elsewhere in memory and
// is best read only when its row calls for it. With texts, its memo and
// payee are fetched ahead, as the caller will read them for every entry.
template <bool kTexts = false, class F>
void ForEachEntry(const Book& book, F&& f) {
  const EntryIndex& index = book.entry_index();
  const std::span<const EntryRow> rows = index.rows();
  const std::span<const Entry* const> list = index.entries();
  const size_t n = rows.size();
  // The entry first, then the texts it points to once it is in.
  constexpr size_t kEntry = 16, kTextsAhead = 8;
  for (size_t i = 0; i < n; ++i) {
    if constexpr (kTexts) {
      if (i + kEntry < n) {
        __builtin_prefetch(&list[i + kEntry]->memo);
        __builtin_prefetch(&list[i + kEntry]->payee);
      }
      if (i + kTextsAhead < n) {
        __builtin_prefetch(list[i + kTextsAhead]->memo.data());
        __builtin_prefetch(list[i + kTextsAhead]->payee.data());
      }
    }
    f(rows[i], index.lines(rows[i]), list[i]);
  }
}

// The entry's date: rebuilt from its row into buf when the key holds it
// whole, so the entry need not be read; else the entry's own text.
inline std::string_view DateText(const EntryRow& r, const Entry* e, char (&buf)[16]) {
  if (r.date_len > 16) return e->date;
  for (int i = 0; i < 8; ++i) {
    buf[i] = static_cast<char>(r.date_hi >> (56 - 8 * i));
    buf[8 + i] = static_cast<char>(r.date_lo >> (56 - 8 * i));
  }
  return {buf, r.date_len};
}

// The number of an account id in the book's entry index, -1 when no line
// of the book ever named it.
inline std::int64_t AccountNumber(const Book& book, std::string_view account_id) {
  return book.entry_index().Number(account_id);
}

// acc += the line's debit minus its credit; true when either step
// overflows (acc is then meaningless). Kept inline and branch-free for the
// passes over every line; callers turn a true into Overflow().
inline bool AddNet(std::int64_t& acc, const LineRow& l) {
  std::int64_t n;
  bool o = __builtin_sub_overflow(l.debit, l.credit, &n);
  return __builtin_add_overflow(acc, n, &acc) | o;
}
// acc += v; true on overflow.
inline bool AddTo(std::int64_t& acc, std::int64_t v) { return __builtin_add_overflow(acc, v, &acc); }

// The error every overflowing sum reports.
base::Error Overflow();
// a += b, failing on overflow.
inline base::Status Add(std::int64_t& a, std::int64_t b) {
  a = TRY(base::add_cents(a, b));
  return {};
}
// -a, failing for INT64_MIN.
base::Result<std::int64_t> Neg(std::int64_t a);
// a - b, failing on overflow.
base::Result<std::int64_t> Sub(std::int64_t a, std::int64_t b);
// The line's debit minus its credit.
inline base::Result<std::int64_t> LineNet(const Line& l) { return Sub(l.debit, l.credit); }

// "asset" and "expense" accounts keep their net as natural balance.
bool DebitNormal(const Account& a);
// The first six fields from the account, and the amount.
Row RowOf(const Account& a, std::int64_t amount);
// The calendar day before a valid date; empty when the text is not one.
std::string DayBefore(std::string_view date);
// The cash-flow section of a non-cash account: "operating", "investing",
// "financing", or empty (counted as operating).
std::string_view CfSection(const Book& book, const Account& a);
// Whether the lower-cased "<zh> <en>" of the account contains any of the
// (lower-case) words.
bool NameHas(const Account& a, std::span<const std::string_view> words);

// Whether base::text::lower(text) contains `needle`, which must already be
// lower-cased that way. buf is scratch space reused between calls.
bool ContainsLower(std::string_view text, std::string_view needle, std::string& buf);

// Closed years as the reports read them. Closing a year writes no entry:
// its income and expenses are carried into retained earnings at its end,
// so a report dated in a later year finds them there and no longer on the
// income and expense accounts, while a report dated inside the year (its
// trial balance before closing) still sees them. Years still open keep
// their income and expenses on the accounts; a year left open before a
// closed one counts as closed.
class Closings {
 public:
  explicit Closings(const Book& book);
  bool any() const { return any_; }
  // The year of an entry's row: its first four characters as a number, 0
  // when they are not four digits.
  static int YearOf(const EntryRow& r) {
    if (r.date_len < 4) return 0;
    int y = 0;
    for (int i = 0; i < 4; ++i) {
      int c = static_cast<int>((r.date_hi >> (56 - 8 * i)) & 0xff) - '0';
      if (c < 0 || c > 9) return 0;
      y = y * 10 + c;
    }
    return y;
  }
  // The year of a report's end (or as-of) date, for ClosedBefore: an empty
  // end lies after every year, a text without a year before all of them.
  static int Limit(std::string_view date);
  // The same for a report's start: an empty start lies before every year.
  static int StartLimit(std::string_view from) { return from.empty() ? 0 : Limit(from); }
  // Whether a closed year's figures are carried into retained earnings as
  // seen from a date of year `limit`.
  bool ClosedBefore(int year, int limit) const {
    return any_ && year > 0 && year < limit && year < kYears && closed_[static_cast<size_t>(year)];
  }

 private:
  static constexpr int kYears = 10000;
  std::bitset<kYears> closed_;
  bool any_ = false;
};

// The moves of the closes (YearClose) a report makes: those of the years
// `take` accepts, each between equity accounts of the book or retained
// earnings ("" either way); a move naming anything else is not made.
struct Moved {
  // Per slot, as the equity accounts count it: what the moves brought in
  // and what they took out, both summed as positive figures.
  std::vector<std::int64_t> in, out;
  std::int64_t retained = 0;  // the net moved into retained earnings
  bool any = false;           // some move of a non-zero amount was made
};
template <class Take>
base::Result<Moved> MoveCloses(const Book& book, const ChartIndex& ix, std::span<const YearClose> closes,
                               Take&& take);
// The last day of a year, "YYYY-12-31".
std::string YearEnd(int year);

// The name the reports give the closed years' income: "Retained earnings".
Row RetainedRow(std::int64_t amount);

// Minus the nets of every equity, income and expense account: the balance
// sheet's total equity when the nets run up to its as-of date.
base::Result<std::int64_t> EquityTotal(const Book& book, const ChartIndex& ix, const std::vector<std::int64_t>& net);

// Per-slot nets of the entries whose date is in range.
base::Result<std::vector<std::int64_t>> Nets(const Book& book, const ChartIndex& ix, Range range);

// Entries gathered for ordering by date, then creation time, then place in
// the book. Each entry's
// sort key is taken from its row when it is added, so the sort touches one
// contiguous array instead of the book's memory.
class DateOrder {
 public:
  void Add(const EntryRow& r, const Entry* e);
  void Reserve(size_t n) { keys_.reserve(n); }
  size_t size() const { return keys_.size(); }
  // All of them in that order.
  std::vector<const Entry*> Sorted();
  // The last n of that order, the last first.
  std::vector<const Entry*> Latest(size_t n);

 private:
  // The first sixteen bytes of the date as two big-endian numbers (zero
  // padded), its length, the creation time. Dates longer than sixteen
  // bytes, which no valid entry has, fall back to comparing the texts.
  struct Key {
    std::uint64_t hi = 0, lo = 0;
    std::int64_t sec = 0;
    std::int32_t nsec = 0;
    std::uint32_t len = 0;
    const Entry* e = nullptr;
  };
  static bool Less(const Key& a, const Key& b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    if (a.len > 16 && b.len > 16) {
      if (int c = a.e->date.compare(b.e->date); c != 0) return c < 0;
    } else if (a.len != b.len) {
      // Equal padded prefixes: the shorter date is a prefix of the longer.
      return a.len < b.len;
    }
    if (a.sec != b.sec) return a.sec < b.sec;
    if (a.nsec != b.nsec) return a.nsec < b.nsec;
    // Made at one time (an import's entries): in the order of the book,
    // and by id when even that is the same, so no order is left to chance.
    if (a.e->seq != b.e->seq) return a.e->seq < b.e->seq;
    return a.e->id < b.e->id;
  }
  std::vector<Key> keys_;
};

base::Result<Moved> MoveClosesOf(const Book& book, const ChartIndex& ix, std::span<const YearClose> closes,
                                 const std::vector<char>& taken);

template <class Take>
base::Result<Moved> MoveCloses(const Book& book, const ChartIndex& ix, std::span<const YearClose> closes,
                               Take&& take) {
  std::vector<char> taken(closes.size());
  for (size_t i = 0; i < closes.size(); ++i) taken[i] = take(closes[i].year) ? 1 : 0;
  return MoveClosesOf(book, ix, closes, taken);
}

}  // namespace qv::ledger::detail
