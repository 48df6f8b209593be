// Internal to the bank module's review: the search for what a new
// transaction may be offered, an entry already in the books (same money
// account and amount, within days) or an open receipt of its total, each
// offered once. What it reads of the book is given to it; it keeps
// nothing between calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/ledger/book.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/bank/internal.h"
#include "internal/modules/scan/scan.h"

namespace qv::modules::bank::detail {

constexpr int kMatchDays = 5;    // an entry at most this far from the transaction
constexpr int kReceiptDays = 8;  // a receipt closer than this
constexpr int kBadDays = 9999;

// The day number of a "YYYY-MM-DD" date; nothing when it is not a real date.
std::optional<std::int64_t> DayOf(std::string_view date);

// A receipt close enough to a transaction of its total: within a week of
// its date; one whose date was not read, paid any time in the weeks before
// its upload, up to a week after the upload.
bool receiptNear(const scan::Receipt& r, std::string_view date);

// The entries that could match the new transactions, by money account and
// signed amount (a debit positive, a credit negative), each list in journal
// order: date, then creation time. Only the accounts and amounts of the
// transactions are gathered, in one pass over the journal.
class EntryIndex {
 public:
  struct Item {
    std::int64_t day;
    const ledger::Entry* e;
  };

  template <class T>
  EntryIndex(const ledger::Book& book, std::span<const T> wanted) {
    // Few money accounts: found by comparing, not hashing, on every line.
    for (const T& t : wanted) {
      Amounts* a = Find(t.account);
      if (!a) a = &accounts_.emplace_back(std::string(t.account), Amounts{}).second;
      (*a)[t.amount];
    }
    for (const ledger::Entry* e : book.entry_list()) {
      std::optional<std::int64_t> day;
      for (size_t i = 0; i < e->lines.size(); ++i) {
        const ledger::Line& l = e->lines[i];
        Amounts* acct = Find(l.account.view());
        if (!acct) continue;
        std::int64_t signed_amount = l.debit != 0 ? l.debit : -l.credit;
        auto list = acct->find(signed_amount);
        if (list == acct->end() || signed_amount == 0) continue;
        // Twice in one entry is still one candidate.
        if (!list->second.empty() && list->second.back().e == e) continue;
        if (!day) day = DayOf(e->date);
        if (!day) break;  // an entry without a real date is never near anything
        list->second.push_back({*day, e});
      }
    }
    for (auto& [account, lists] : accounts_)
      for (auto& [amount, list] : lists)
        std::ranges::stable_sort(list, [](const Item& a, const Item& b) {
          if (a.day != b.day) return a.day < b.day;
          return a.e->created < b.e->created;
        });
  }

  // One made list by list (Put) from what is kept of the book.
  EntryIndex() = default;
  // The list of an account and amount, already in journal order.
  void Put(std::string_view account, std::int64_t amount, std::vector<Item> list) {
    Amounts* a = Find(account);
    if (!a) a = &accounts_.emplace_back(std::string(account), Amounts{}).second;
    (*a)[amount] = std::move(list);
  }

  std::span<const Item> For(std::string_view account, std::int64_t amount) const {
    const Amounts* acct = Find(account);
    if (!acct) return {};
    auto list = acct->find(amount);
    if (list == acct->end()) return {};
    return list->second;
  }

 private:
  using Amounts = std::unordered_map<std::int64_t, std::vector<Item>>;
  Amounts* Find(std::string_view account) {
    for (auto& [id, amounts] : accounts_)
      if (id == account) return &amounts;
    return nullptr;
  }
  const Amounts* Find(std::string_view account) const {
    for (const auto& [id, amounts] : accounts_)
      if (id == account) return &amounts;
    return nullptr;
  }
  std::vector<std::pair<std::string, Amounts>> accounts_;
};

// What the search for entries and receipts reads of a new transaction.
struct NewTxn {
  std::string_view id, date, account;
  std::int64_t amount = 0;
  // The entry of the other line of its pair, settled before the search:
  // the search gives it that one and offers it to no other.
  const ledger::Entry* fixed = nullptr;
};

// What the search found for one new transaction.
struct Found {
  const ledger::Entry* entry = nullptr;
  int days = 0;
  const scan::Receipt* receipt = nullptr;
};

// The entries that reviewed transactions claim, as (money account, entry
// id) pairs of views into the transactions' texts.
struct ClaimHash {
  using QuickHash = detail::QuickHash;
  size_t operator()(const std::pair<std::string_view, std::string_view>& c) const {
    return QuickHash{}(c.first) * 31 + QuickHash{}(c.second);
  }
};
using Claims = std::unordered_set<std::pair<std::string_view, std::string_view>, ClaimHash>;

// The open receipts with a total, as the search offers them: stored order,
// and by total.
struct OpenReceipts {
  explicit OpenReceipts(const ledger::Book& book) {
    for (auto& r : scan::List(book, 0, "open"))
      if (r.Total > 0) list.push_back(std::move(r));
    for (size_t i = 0; i < list.size(); ++i) by_total[list[i].Total].push_back(i);
  }
  std::vector<scan::Receipt> list;
  std::unordered_map<std::int64_t, std::vector<size_t>> by_total;
};

// The entries and receipts offered to the new transactions (given in write
// order), each entry and receipt offered once: earlier dates take them
// first, equal dates keep the order given. `entries` must index every
// account and amount of txns; the answer points into `receipts`, and
// follows the order of `txns`. claimed(account, entry id) tells whether a
// reviewed transaction of the account claims the entry.
class Search {
 public:
  template <class Claimed>
  Search(const EntryIndex& entries, const OpenReceipts& receipts, std::span<const NewTxn> txns,
         const Claimed& claimed) {
    std::vector<std::pair<detail::DateKey, size_t>> order;
    order.reserve(txns.size());
    for (size_t i = 0; i < txns.size(); ++i) order.emplace_back(detail::DateKey(txns[i].date), i);
    std::ranges::stable_sort(order, [](const auto& a, const auto& b) { return a.first < b.first; });
    found_.resize(txns.size());
    if (txns.empty()) return;

    std::vector<bool> receipt_taken(receipts.list.size());
    std::unordered_set<const ledger::Entry*> entry_taken;
    for (const NewTxn& t : txns)
      if (t.fixed) entry_taken.insert(t.fixed);

    for (const auto& [key, i] : order) {
      const NewTxn& t = txns[i];
      Found& f = found_[i];
      if (t.fixed) {
        f.entry = t.fixed;
        f.days = days(t.fixed->date.view(), t.date);
        continue;
      }
      // The nearest fitting entry; between equally near ones the first in
      // journal order.
      auto day = DayOf(t.date);
      int best = kMatchDays + 1;
      if (day && t.amount != 0) {
        auto list = entries.For(t.account, t.amount);
        auto from = std::ranges::lower_bound(list, *day - kMatchDays, {}, &EntryIndex::Item::day);
        for (auto p = from; p != list.end() && p->day <= *day + kMatchDays; ++p) {
          int d = static_cast<int>(std::llabs(p->day - *day));
          if (d >= best || entry_taken.contains(p->e) || claimed(t.account, p->e->id.view())) continue;
          f.entry = p->e;
          best = d;
        }
      }
      if (f.entry) {
        entry_taken.insert(f.entry);
        f.days = best;
      } else if (t.amount < 0) {
        // Money out with no entry yet: a receipt of the same total close by.
        if (auto it = receipts.by_total.find(-t.amount); it != receipts.by_total.end()) {
          for (size_t r : it->second) {
            const scan::Receipt& rec = receipts.list[r];
            if (receipt_taken[r] || !receiptNear(rec, t.date)) continue;
            receipt_taken[r] = true;
            f.receipt = &rec;
            break;
          }
        }
      }
    }
  }

  const Found& operator[](size_t i) const { return found_[i]; }
  Found& operator[](size_t i) { return found_[i]; }
  std::span<Found> all() { return found_; }

 private:
  std::vector<Found> found_;
};

}  // namespace qv::modules::bank::detail
