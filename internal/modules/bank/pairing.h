// Internal to the bank module's review: the one rule that makes two
// statement lines of two money accounts one movement of money (opposite
// amounts, days apart at most those of a match, one of them read as a
// transfer), and what a paired line takes from its partner. The only place
// the review pairs lines; it keeps nothing between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/ledger/book.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/bank/internal.h"
#include "internal/modules/bank/match_search.h"
#include "internal/modules/bank/transfers.h"
#include "internal/modules/scan/scan.h"

namespace qv::modules::bank::detail {

// A line of an entry that books `amount` (signed as the transaction sees
// it) to the account: a debit for money in, a credit for money out.
bool Books(const ledger::Line& l, std::string_view account, std::int64_t amount);
bool Books(const ledger::Entry& e, std::string_view account, std::int64_t amount);

// A line as the pairing matches it; the lines are given in the order they
// were written.
struct PairSide {
  std::int64_t amount = 0, day = 0;
  std::uint32_t account = 0;  // the account, as a number
  bool fresh = false;         // new, not yet in the books
  bool settled = false;       // half of a movement booked whole: takes no part
};

constexpr size_t kNoPartner = SIZE_MAX;

// The pairs among the lines: opposite amounts under other accounts, at most
// the days of a match apart, one of them new, and one of them read as a
// move to the other's account (`reads(i, account)`: line i's words or
// choices point at that account). The pairs nearest in date are made
// first; among those as near, the pair whose earlier line was written
// first, then whose other line was. partner[i] is the line paired with i,
// or kNoPartner; opposite[i] tells that i met a line of the opposite amount
// it could pair with but for the reading. Each line meets only the lines of
// its opposite amount on the days in reach, and the lines still unpaired of
// them by a skip list: time and memory grow with the lines, not with the
// combinations of them.
void MatchSides(std::span<const PairSide> sides, const std::function<bool(size_t, std::uint32_t)>& reads,
                std::vector<size_t>& partner, std::vector<bool>& opposite);

// The pairs of lines that are one movement between two money accounts of
// the book, among the lines new or in the books whose amounts are those of
// the searched transactions (either sign): built once per search from one
// pass over the transactions, lines grouped by amount and sorted by day, so
// that a line meets only the lines of its opposite amount within the days
// of a pair.
class Pairing {
 public:
  // each(f) calls f(id, view, whole) for every transaction in write order,
  // whole() giving the whole transaction when the caller holds it, else
  // nullptr (asked only of the lines that may pair); `of` is the whole
  // transaction of each searched one, or nullptr.
  template <class Each>
  Pairing(const ledger::Book& book, const scan::Classifier& classifier, std::span<NewTxn> part,
          std::span<const BankTxn* const> of, Each&& each)
      : book_(book), classifier_(classifier) {
    // Both lines of a movement are never under one account: where every
    // line that could take part is under one (a statement reviewed alone),
    // nothing pairs and nothing is marked.
    std::optional<std::string_view> one;
    bool accounts = false;  // more than one account among the lines
    each([&](std::string_view, const TxnView& v, auto&&) {
      if (accounts || (!v.IsNew() && !v.Claims())) return;
      if (!one) one = v.Account;
      accounts = *one != v.Account;
    });
    if (!accounts) return;
    std::unordered_set<std::int64_t> amounts;
    for (const NewTxn& t : part)
      if (t.amount != 0) amounts.insert(std::llabs(t.amount));
    if (amounts.empty()) return;
    std::int64_t seq = 0;
    accounts = false;  // again, among the lines of the amounts searched
    sides_.reserve(part.size());
    each([&](std::string_view id, const TxnView& v, auto&& whole) {
      ++seq;
      const std::int64_t amount = v.Amount.cents;
      if (amount == 0 || !amounts.contains(std::llabs(amount))) return;
      const bool fresh = v.IsNew();
      if (!fresh && !v.Claims()) return;
      const ledger::Entry* e = fresh ? nullptr : book.FindEntry(v.Entry);
      if (!fresh && !e) return;
      auto day = DayOf(v.Date);
      if (!day) return;
      accounts = accounts || (!sides_.empty() && sides_.front().account != v.Account);
      sides_.push_back({id, v.Account, v.Status, e, amount, *day, seq, fresh, whole()});
    });
    if (!accounts) {
      sides_.clear();
      return;
    }
    reads_.resize(sides_.size());
    // A line in the books whose entry a line of another account also claims
    // is already one half of a movement booked whole (whatever the other
    // line's amount: read in a second pass over the claims).
    std::unordered_map<std::string_view, std::vector<size_t>, detail::QuickHash> claims;
    for (size_t i = 0; i < sides_.size(); ++i)
      if (sides_[i].entry) claims[sides_[i].entry->id.view()].push_back(i);
    if (!claims.empty())
      each([&](std::string_view, const TxnView& v, auto&&) {
        if (!v.Claims()) return;
        auto it = claims.find(v.Entry);
        if (it == claims.end()) return;
        for (size_t i : it->second)
          if (sides_[i].account != v.Account) sides_[i].settled = true;
      });
    Link(part);
    (void)of;
  }

  const std::optional<PairedLine>& Pair(size_t i) const {
    static const std::optional<PairedLine> none;
    return pairs_.empty() ? none : pairs_[i];
  }
  bool Opposite(size_t i) const { return !opposite_.empty() && opposite_[i]; }
  bool Any() const { return !pairs_.empty(); }

 private:
  static constexpr size_t kNone = kNoPartner;
  struct Side {
    std::string_view id, account, status;
    const ledger::Entry* entry;  // in the books: its entry
    std::int64_t amount, day, seq;
    bool fresh;
    const BankTxn* whole;
    bool settled = false, opposite = false;
    size_t partner = kNone;
  };

  // Candidate pairs of the sides gathered, the pairs made of them, and
  // what each searched transaction takes from its pair.
  void Link(std::span<NewTxn> part);

  const BankTxn* Whole(size_t i);

  const Reads* ReadsOfSide(size_t i);

  // The pair's other line is in the books with an entry that does not book
  // this line's side: which account it booked instead, and whether matching
  // may move that side here (the entry was written by the review for that
  // line, on a guess or to the uncategorized account, and no statement line
  // of that account claims it).
  void Misbooked(const Side& me, const Side& other, PairedLine& p);

  const ledger::Book& book_;
  const scan::Classifier& classifier_;
  std::vector<Side> sides_;
  std::vector<std::optional<Reads>> reads_;  // by side, read when first asked
  std::unordered_map<size_t, std::optional<BankTxn>> read_;
  std::vector<std::optional<PairedLine>> pairs_;
  std::vector<bool> opposite_;
};

// A new line paired with a new one: when the search gave one of them an
// entry that books the other too (a transfer typed in by hand), both match
// it.
template <class Claimed>
void ShareMatches(const Pairing& pairs, std::span<const NewTxn> part, Search& search, const Claimed& claimed) {
  std::unordered_map<std::string_view, size_t> at;
  for (size_t i = 0; i < part.size(); ++i)
    if (pairs.Pair(i)) at.emplace(part[i].id, i);
  for (size_t i = 0; i < part.size(); ++i) {
    if (!pairs.Pair(i) || pairs.Pair(i)->Status != "new" || search[i].entry) continue;
    auto other = at.find(pairs.Pair(i)->ID);
    if (other == at.end()) continue;
    const ledger::Entry* e = search[other->second].entry;
    if (!e || !Books(*e, part[i].account, part[i].amount) || claimed(part[i].account, e->id.view())) continue;
    search[i].entry = e;
    search[i].days = days(e->date.view(), part[i].date);
    search[i].receipt = nullptr;
  }
}

}  // namespace qv::modules::bank::detail
