/*
 * Keeps entries as parallel rows, their lines in one shared array, and a hash table from an
 * entry's address to its position. Adding appends to the arrays; a change either reuses the
 * entry's old line slots or appends new ones, and removal moves the last row into the gap.
 * Abandoned line slots are only counted until they fill enough of the array to justify copying the
 * live ones out. The table recognises an entry by comparing addresses through the list, so list
 * and table must change in step.
 */
#include "internal/ledger/entry_index.h"

#include <bit>

#include "internal/ledger/book.h"
#include "internal/platform/platform.h"

namespace qv::ledger::detail {
namespace {

// Bytes past the end count as zero, so "2" gives 0x32 followed by seven zero bytes.
std::uint64_t BigEndian(std::string_view d, size_t at) {
  std::uint64_t v = 0;
  for (size_t i = at; i < at + 8; ++i) v = (v << 8) | (i < d.size() ? static_cast<unsigned char>(d[i]) : 0u);
  return v;
}

// Entries this many lines, or more, do not exist in practice; the index
// stores counts and positions in 32 bits.
std::uint32_t Narrow(size_t n) { return static_cast<std::uint32_t>(n); }

}  // namespace

void* AllocateArray(size_t bytes) { return platform::allocate_large(bytes); }

void FreeArray(void* p, size_t bytes) { platform::free_large(p, bytes); }

DateKey DateKey::Of(std::string_view date) {
  DateKey k;
  k.hi = BigEndian(date, 0);
  k.lo = BigEndian(date, 8);
  // Clamped, not wrapped: a length of 2^32 + 10 would otherwise become 10 and pass for exact.
  k.len = date.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : Narrow(date.size());
  return k;
}

std::int64_t EntryIndex::Number(std::string_view account_id) const {
  auto it = numbers_.find(account_id);
  return it == numbers_.end() ? -1 : static_cast<std::int64_t>(it->second);
}

// Ids are numbered 0, 1, 2 in order of first use; nothing erases from the map, so its size is the
// next free number.
std::uint32_t EntryIndex::NumberFor(std::string_view account_id) {
  auto it = numbers_.find(account_id);
  if (it == numbers_.end()) it = numbers_.emplace(std::string(account_id), Narrow(numbers_.size())).first;
  return it->second;
}

EntryRow EntryIndex::RowOf(const Entry& e) {
  EntryRow r;
  DateKey k = DateKey::Of(e.date);
  r.date_hi = k.hi;
  r.date_lo = k.lo;
  r.date_len = k.len;
  r.created_sec = e.created.unix_seconds();
  r.created_nsec = e.created.nanos();
  r.first = Narrow(lines_.size());
  r.count = Narrow(e.lines.size());
  for (const Line& l : e.lines) lines_.push_back({NumberFor(l.account), l.debit, l.credit});
  return r;
}

void EntryIndex::Reserve(size_t entries, size_t lines) {
  list_.reserve(entries);
  rows_.reserve(entries);
  lines_.reserve(lines);
  // Leaves at most half the cells used: 1000 entries ask for 2002 and get 2048, a power of two as
  // Home's mask needs.
  size_t want = std::bit_ceil(entries * 2 + 2);
  if (want > cells_.size()) Rehash(want);
}

namespace {

// The part of an array's room that `count` elements would fill.
template <class A>
std::span<std::byte> ahead_of(A& a, size_t count) {
  size_t n = std::min(count, a.capacity());
  if (n <= a.size()) return {};
  auto* from = reinterpret_cast<std::byte*>(a.data() + a.size());
  return {from, (n - a.size()) * sizeof(typename A::value_type)};
}

}  // namespace

std::vector<std::span<std::byte>> EntryIndex::Ahead(size_t entries, size_t lines) {
  return {ahead_of(list_, entries), ahead_of(rows_, entries), ahead_of(lines_, lines)};
}

// ---- positions ---------------------------------------------------------------

size_t EntryIndex::Home(const Entry* e) const {
  // Entries live in heap nodes: the low bits of their addresses carry nothing.
  auto h = (reinterpret_cast<std::uintptr_t>(e) >> 4) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32) & (cells_.size() - 1);
}

// The probe ends at a free cell, which exists because at most half are used. An empty table
// returns 0, which equals its size and so reads as absent.
size_t EntryIndex::CellOf(const Entry* e) const {
  if (cells_.empty()) return 0;
  const size_t mask = cells_.size() - 1;
  for (size_t i = Home(e);; i = (i + 1) & mask) {
    std::uint32_t c = cells_[i];
    if (c == 0) return cells_.size();
    if (list_[c - 1] == e) return i;
  }
}

size_t EntryIndex::PositionOf(const Entry* e) const {
  size_t cell = CellOf(e);
  return cell >= cells_.size() ? list_.size() : cells_[cell] - 1;
}

void EntryIndex::Rehash(size_t cells) {
  cells_.assign(cells, 0);
  const size_t mask = cells - 1;
  for (size_t pos = 0; pos < list_.size(); ++pos) {
    size_t i = Home(list_[pos]);
    while (cells_[i] != 0) i = (i + 1) & mask;
    cells_[i] = Narrow(pos + 1);
  }
}

// ---- changes --------------------------------------------------------------------

void EntryIndex::Add(const Entry* e) {
  // Must precede the push: Rehash places everything in list_, so the new entry would otherwise get
  // a second cell below. The first Add makes 4 cells.
  if ((list_.size() + 1) * 2 > cells_.size()) Rehash(std::bit_ceil(list_.size() * 4 + 4));
  rows_.push_back(RowOf(*e));
  list_.push_back(e);
  const size_t mask = cells_.size() - 1;
  size_t i = Home(e);
  while (cells_[i] != 0) i = (i + 1) & mask;
  cells_[i] = Narrow(list_.size());
}

void EntryIndex::Refresh(const Entry* e) {
  size_t at = CellOf(e);
  if (at == cells_.size()) return;
  EntryRow& r = rows_[cells_[at] - 1];
  if (e->lines.size() <= r.count) {
    // The new lines fit where the old ones were.
    dead_lines_ += r.count - e->lines.size();
    const std::uint32_t first = r.first;
    const size_t end = lines_.size();
    r = RowOf(*e);  // appends the lines: move them back into place
    std::copy(lines_.begin() + static_cast<std::ptrdiff_t>(end), lines_.end(),
              lines_.begin() + static_cast<std::ptrdiff_t>(first));
    lines_.resize(end);
    r.first = first;
  } else {
    dead_lines_ += r.count;
    r = RowOf(*e);
  }
  MaybeCompact();
}

void EntryIndex::Remove(const Entry* e) {
  size_t at = CellOf(e);
  if (at == cells_.size()) return;
  const size_t pos = cells_[at] - 1;
  const size_t mask = cells_.size() - 1;
  dead_lines_ += rows_[pos].count;

  // Free the cell, shifting back any later cell of the probe run that
  // could not sit in its home slot while this one was taken.
  size_t hole = at;
  for (size_t i = (hole + 1) & mask; cells_[i] != 0; i = (i + 1) & mask) {
    // With the hole at 5, an entry in cell 6 whose home is 5 moves back, or a probe for it would
    // stop at the hole; one whose home is 6 stays.
    size_t home = Home(list_[cells_[i] - 1]);
    // The cell stays when its home lies cyclically in (hole, i].
    bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (stays) continue;
    cells_[hole] = cells_[i];
    hole = i;
  }
  cells_[hole] = 0;

  // The last entry takes the freed position.
  const size_t last = list_.size() - 1;
  if (pos != last) {
    // Done while the entry is still at last, since CellOf matches through list_.
    cells_[CellOf(list_[last])] = Narrow(pos + 1);
    list_[pos] = list_[last];
    rows_[pos] = rows_[last];
  }
  list_.pop_back();
  rows_.pop_back();
  MaybeCompact();
}

void EntryIndex::MaybeCompact() {
  // Compacts only with at least 1024 dead lines that are also at least half the array: 1500 dead
  // of 4000 waits, 2000 does not.
  if (dead_lines_ < 1024 || dead_lines_ * 2 < lines_.size()) return;
  Array<LineRow> live;
  live.reserve(lines_.size() - dead_lines_);
  for (EntryRow& r : rows_) {
    auto from = lines_.begin() + static_cast<std::ptrdiff_t>(r.first);
    r.first = Narrow(live.size());
    live.insert(live.end(), from, from + static_cast<std::ptrdiff_t>(r.count));
  }
  lines_ = std::move(live);
  dead_lines_ = 0;
}

}  // namespace qv::ledger::detail
