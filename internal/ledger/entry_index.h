// Internal to the ledger package: the book's entries laid out for passes
// over the whole journal. Reports read every entry's date and every line's
// account and amounts; reading them from the entries themselves means
// chasing map nodes, line arrays and account id strings all over the heap.
// The index keeps those fields in a few dense arrays instead, next to an
// array of the entries' addresses, and is kept up to date by Book::Apply.
// Like the book that owns it, it has no lock of its own.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/platform.h"

namespace qv::ledger {

struct Entry;

namespace detail {

// A date text as three numbers whose order is the order of the texts, for
// texts of at most 16 bytes (every real "YYYY-MM-DD"): the first sixteen
// bytes as two big-endian numbers, zero padded, then the length. A key of
// a longer text is not exact, and comparisons fall back to the texts.
struct DateKey {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  std::uint32_t len = 0;

  static DateKey Of(std::string_view date);
  bool exact() const { return len <= 16; }
  friend auto operator<=>(const DateKey&, const DateKey&) = default;
};

// What whole-book passes read of an entry (the date key spelled out to
// keep the row at 40 bytes).
struct EntryRow {
  std::uint64_t date_hi = 0;
  std::uint64_t date_lo = 0;
  std::int64_t created_sec = 0;
  std::uint32_t date_len = 0;
  std::uint32_t first = 0;  // its lines: LineRows [first, first + count)
  std::uint32_t count = 0;
  std::int32_t created_nsec = 0;

  DateKey date() const { return {date_hi, date_lo, date_len}; }
};

// What they read of a line. The account is a number standing for the id
// text (see EntryIndex::Number).
struct LineRow {
  std::uint32_t account = 0;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
};

// Memory for the index's arrays, which grow to megabytes: blocks of at
// least 2 MiB are mapped apart and offered to the kernel for transparent
// huge pages, so that filling one costs a page fault per 2 MiB rather than
// one per 4 KiB (page faults are a large part of opening a big book).
// Smaller blocks come from operator new.
void* AllocateArray(size_t bytes);
void FreeArray(void* p, size_t bytes);

template <class T>
using ArrayAllocator = platform::LargeAllocator<T>;
template <class T>
using Array = std::vector<T, ArrayAllocator<T>>;

class EntryIndex {
 public:
  // Position i of each array describes the same entry: posting order,
  // except that removing an entry moves the last one into its place.
  std::span<const Entry* const> entries() const { return list_; }
  std::span<const EntryRow> rows() const { return rows_; }
  std::span<const LineRow> lines(const EntryRow& r) const { return {lines_.data() + r.first, r.count}; }

  // The number of an account id that some line used, or -1 when no line
  // ever did. Numbers are never reused for another id.
  std::int64_t Number(std::string_view account_id) const;
  // Every number is below this.
  size_t numbers() const { return numbers_.size(); }
  // The place of an entry in entries(), or entries().size() when it is not
  // in the index.
  size_t PositionOf(const Entry* e) const;

  // Room for this many entries and lines without moving the arrays.
  void Reserve(size_t entries, size_t lines);
  // The memory that that many entries and lines will fill (after Reserve),
  // so that it can be prefaulted.
  std::vector<std::span<std::byte>> Ahead(size_t entries, size_t lines);
  // A new entry (not in the index yet), or the new state of an entry in
  // it (after a change in place). The pointer must stay valid until Remove.
  void Add(const Entry* e);
  void Refresh(const Entry* e);
  // Does nothing for an entry not in the index.
  void Remove(const Entry* e);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  EntryRow RowOf(const Entry& e);  // appends the entry's lines
  std::uint32_t NumberFor(std::string_view account_id);
  // Position of an entry: open addressing with linear probing; a cell
  // holds a position + 1, 0 when free; at most half the cells are used.
  size_t Home(const Entry* e) const;
  size_t CellOf(const Entry* e) const;  // cells_.size() when absent
  void Rehash(size_t cells);
  // Rewrites lines_ without the lines no row uses once they are the most.
  void MaybeCompact();

  Array<const Entry*> list_;
  Array<EntryRow> rows_;
  Array<LineRow> lines_;
  size_t dead_lines_ = 0;  // lines_ no row refers to
  Array<std::uint32_t> cells_;
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> numbers_;
};

}  // namespace detail
}  // namespace qv::ledger
