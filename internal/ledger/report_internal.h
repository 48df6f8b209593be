// Internal to the ledger package: the pieces the report files share.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/num.h"
#include "internal/ledger/book.h"
#include "internal/ledger/report.h"

namespace qv::ledger::detail {

// Date bounds of a report, compared with entry dates as text, both
// inclusive; an empty bound is open.
struct Range {
  std::string_view from;
  std::string_view to;
  bool Has(std::string_view date) const { return (from.empty() || date >= from) && (to.empty() || date <= to); }
};

// Account id -> dense slot, built once per report call so the pass over the
// entries adds into vectors instead of looking names up in string maps.
// Accounts sharing an id share a slot, so each of them reports the id's sum.
// Holds views of the book's ids: valid until the book's next Apply.
class ChartIndex {
 public:
  explicit ChartIndex(const Book& book);

  // The slot of an account id; -1 when the book holds no such account.
  int Find(std::string_view id) const {
    for (size_t i = Hash(id) & mask_;; i = (i + 1) & mask_) {
      const Cell& c = cells_[i];
      if (c.slot < 0) return -1;
      if (c.id == id) return c.slot;
    }
  }
  // Number of slots (distinct ids).
  size_t slots() const { return slot_accounts_.size(); }
  // The slot of the account at a chart position.
  int SlotAt(size_t pos) const { return pos_slot_[pos]; }
  // An account holding the slot's id (the one Book::Account returns).
  const Account& AccountOf(int slot) const { return *slot_accounts_[static_cast<size_t>(slot)]; }

 private:
  struct Cell {
    std::string_view id;
    int slot = -1;
  };
  static size_t Hash(std::string_view id) {
    // Ids are random hex: their first and last eight bytes spread well and
    // cost far less than hashing every byte. Collisions only cost probes.
    if (id.size() < 8) return std::hash<std::string_view>{}(id);
    std::uint64_t a, b;
    std::memcpy(&a, id.data(), 8);
    std::memcpy(&b, id.data() + id.size() - 8, 8);
    std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b + id.size());
    h *= 0xFF51AFD7ED558CCDull;
    return static_cast<size_t>(h ^ (h >> 32));
  }
  std::vector<Cell> cells_;  // open addressing, power-of-two size
  size_t mask_ = 0;
  std::vector<int> pos_slot_;
  std::vector<const Account*> slot_accounts_;
};

// Calls f(const Entry&) for every entry of the book, in the map's order.
// The map's nodes, their line arrays and the lines' account ids lie apart in
// memory, and reading them one after the other is what a report's pass
// waits on: prefetching a few entries ahead lets those reads overlap. With
// texts, the memos and payees are fetched too.
template <bool kTexts = false, class F>
void ForEachEntry(const Book& book, F&& f) {
  const auto& m = book.entries();
  using It = decltype(m.begin());
  const It end = m.end();
  auto step = [&](It x) { return x == end ? end : std::next(x); };
  It i0 = m.begin(), i1 = step(i0), i2 = step(i1);
  while (i0 != end) {
    It i3 = step(i2);
    if (i3 != end) {
      __builtin_prefetch(&i3->second.date);
      __builtin_prefetch(&i3->second.lines);
    }
    if (i2 != end)
      for (const Line& l : i2->second.lines) __builtin_prefetch(&l);
    if (i1 != end) {
      for (const Line& l : i1->second.lines) __builtin_prefetch(l.account.data());
      if constexpr (kTexts) {
        __builtin_prefetch(i1->second.memo.data());
        __builtin_prefetch(i1->second.payee.data());
      }
    }
    f(i0->second);
    i0 = i1;
    i1 = i2;
    i2 = i3;
  }
}

// acc += the line's debit minus its credit; true when either step
// overflows (acc is then meaningless). Kept inline and branch-free for the
// passes over every line; callers turn a true into Overflow().
inline bool AddNet(std::int64_t& acc, const Line& l) {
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

// Minus the nets of every equity, income and expense account: the balance
// sheet's total equity when the nets run up to its as-of date.
base::Result<std::int64_t> EquityTotal(const Book& book, const ChartIndex& ix, const std::vector<std::int64_t>& net);

// Per-slot nets of the entries whose date is in range.
base::Result<std::vector<std::int64_t>> Nets(const Book& book, const ChartIndex& ix, Range range);

// Entries gathered for ordering by date, then creation time. Each entry's
// sort key is read when it is added, while the pass has the entry at hand,
// so the sort touches one contiguous array instead of the book's memory.
class DateOrder {
 public:
  void Add(const Entry& e);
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
  static bool Less(const Key& a, const Key& b);
  std::vector<Key> keys_;
};

}  // namespace qv::ledger::detail
