// Internal to the ledger package: the pieces the report files share.
#pragma once

#include <cstdint>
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
  int Find(std::string_view id) const;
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
  static size_t Hash(std::string_view id);
  std::vector<Cell> cells_;  // open addressing, power-of-two size
  size_t mask_ = 0;
  std::vector<int> pos_slot_;
  std::vector<const Account*> slot_accounts_;
};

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

// Orders entries by date, then creation time.
void SortByDate(std::vector<const Entry*>& v);

}  // namespace qv::ledger::detail
