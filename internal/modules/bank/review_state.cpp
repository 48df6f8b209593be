// The review state kept per book: the transactions by status, the new ones
// and the book's entries by account and amount, the claimed entries, the
// open receipts and the classifier, made once and brought from state to
// state by what each change touched; and the suggestions and first list
// page answered from it.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/modules/bank/bank.h"
#include "internal/modules/bank/internal.h"
#include "internal/modules/bank/match_search.h"
#include "internal/modules/bank/pairing.h"
#include "internal/modules/bank/suggest.h"

namespace qv::modules::bank {
namespace {

using namespace detail;

// A money account and a signed amount: what a new transaction competes
// for entries under.
using Key = std::pair<std::string_view, std::int64_t>;
struct KeyHash {
  size_t operator()(const Key& k) const {
    return detail::QuickHash{}(k.first) ^ (static_cast<size_t>(k.second) * 0x9E3779B97F4A7C15ULL);
  }
};
using KeySet = std::unordered_set<Key, KeyHash>;

// The signed amount a line counts under: a debit positive, a credit
// negative; 0 for a line of neither.
std::int64_t Signed(const ledger::Line& l) { return l.debit != 0 ? l.debit : -l.credit; }

// A hash of a key cut to 32 bits: what FlatTable keeps of it.
std::uint32_t Hash32(size_t h) {
  const auto w = static_cast<std::uint64_t>(h);
  return static_cast<std::uint32_t>(w ^ (w >> 32));
}

// An open-addressed table of small records, each holding its key and the
// key's Hash32: probed in line, and emptied by moving the records after it
// back, so that a record costs no allocation of its own and a look-up
// mostly one cache line. E has `std::uint32_t hash` and `bool used()`,
// and E{} is an empty place.
template <class E>
class FlatTable {
 public:
  void Reserve(size_t n) {
    if (n * 8 > slots_.size() * 7) Grow(std::bit_ceil(std::max<size_t>(16, n * 8 / 7 + 1)));
  }
  // The record of that hash that `same` accepts, or nullptr.
  template <class Same>
  const E* Find(std::uint32_t hash, Same&& same) const {
    if (size_ == 0) return nullptr;
    for (size_t i = Home(hash);; i = (i + 1) & mask_) {
      const E& e = slots_[i];
      if (!e.used()) return nullptr;
      if (e.hash == hash && same(e)) return &e;
    }
  }
  template <class Same>
  E* Find(std::uint32_t hash, Same&& same) {
    return const_cast<E*>(std::as_const(*this).Find(hash, std::forward<Same>(same)));
  }
  // Puts in a record whose key is absent. Pointers to records are invalid
  // after.
  E& Insert(E e) {
    if ((size_ + 1) * 8 > slots_.size() * 7) Grow(std::max<size_t>(16, slots_.size() * 2));
    return Place(std::move(e));
  }
  // Takes out a record found. Pointers to records are invalid after.
  void Erase(E* at) {
    size_t hole = static_cast<size_t>(at - slots_.data());
    for (size_t j = (hole + 1) & mask_; slots_[j].used(); j = (j + 1) & mask_) {
      // A record stays where it is when its home lies after the hole, up
      // to where it is, around the end; else it fills the hole.
      const size_t home = Home(slots_[j].hash);
      const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
      if (stays) continue;
      slots_[hole] = std::move(slots_[j]);
      hole = j;
    }
    slots_[hole] = E{};
    --size_;
  }

 private:
  // Multiplied so that keys that differ in a few bits spread.
  size_t Home(std::uint32_t hash) const { return static_cast<std::uint32_t>(hash * 0x9E3779B1u) >> shift_; }
  E& Place(E e) {
    size_t i = Home(e.hash);
    while (slots_[i].used()) i = (i + 1) & mask_;
    slots_[i] = std::move(e);
    ++size_;
    return slots_[i];
  }
  void Grow(size_t capacity) {
    ledger::detail::Array<E> old = std::exchange(slots_, ledger::detail::Array<E>(capacity));
    mask_ = capacity - 1;
    shift_ = 32 - std::countr_zero(capacity);
    size_ = 0;
    for (E& e : old)
      if (e.used()) Place(std::move(e));
  }
  ledger::detail::Array<E> slots_;
  size_t mask_ = 0, size_ = 0;
  int shift_ = 32;
};

// What the review list and every search of a book read beside the wanted
// transactions: the transactions by status, the new ones by account and
// amount, the entries reviewed ones claim, the entries by account and
// amount, the open receipts and the classifier. Made from the book once,
// then brought from state to state by what each event touched
// (Book::TouchedSince), so that a page costs what it asks rather than what
// the book holds. It points into the book (entries) and holds the views of
// the transactions it indexes, so the strings it keys on live as long as
// it does. A state is made on the first request after a book opens: its
// transactions lie in one array, by number, their ids in one text, and
// their indices hold numbers, so that making it costs few allocations and
// little new memory.
class Kept {
 public:
  explicit Kept(const ledger::Book& book) {
    receipts_.emplace(book);
    suggester_.emplace(book);
    const size_t count = book.RecCount("banktxn");
    txns_.reserve(count);
    ids_.reserve(count * 32);  // the book's ids are 32 bytes
    by_id_.Reserve(count);
    rows_.reserve(count);
    // In write order, as they lie in memory.
    book.EachViewRecord("banktxn", [&](const std::string& id, const ledger::Record& rec) { AddTxn(id, rec, rows_); });
    std::ranges::sort(rows_, Later{this});
    entries_.reserve(book.entries().size());
    by_key_.reserve(book.entries().size() * 2);  // mostly two lines an entry, of amounts seldom shared
    for (const ledger::Entry* e : book.entry_list()) AddEntry(*e);
  }

  // Brings the state to the book's, from the touches since the state it
  // was at; false when it cannot follow (the chart or the book itself
  // changed) and must be made anew.
  bool Follow(const ledger::Book& book, std::span<const ledger::Touch> touches) {
    bool receipts = false, classifier = false;
    RowChanges rows;
    std::unordered_set<std::string_view, detail::QuickHash> txns;  // each looked at once, as it is now
    for (const ledger::Touch& t : touches) {
      switch (t.what) {
        case ledger::Touch::What::None: break;
        case ledger::Touch::What::Other: return false;
        case ledger::Touch::What::Entry: classifier = ReEntry(book, t.id) || classifier; break;
        case ledger::Touch::What::Record:
          if (t.kind == "banktxn" && txns.insert(t.id).second) ReTxn(book, t.id, rows);
          else if (t.kind == "receipt") receipts = classifier = true;
          else if (t.kind == "catrule") classifier = true;
          break;
      }
    }
    Patch(rows);
    PackIds();
    if (receipts) receipts_.emplace(book);
    if (classifier) suggester_.emplace(book);
    if (!touches.empty()) {
      std::lock_guard lock(last_mu_);
      last_.reset();
      last_asked_.clear();
    }
    return true;
  }

  // Every status with its number of transactions.
  const std::map<std::string, int>& counts() const { return counts_; }
  // The ids of the first `limit` transactions, or new transactions: latest
  // date first, then by id. The new ones are picked from the one list as
  // it is gone through: a row is a few bytes, and a second list would be
  // as much memory again to fill when the state is made.
  std::vector<std::string> FirstIDs(bool only_new, size_t limit) const {
    std::vector<std::string> out;
    out.reserve(std::min(limit, rows_.size()));
    for (const Row& r : rows_) {
      if (out.size() == limit) break;
      if (!only_new || r.fresh) out.emplace_back(Id(r.txn));
    }
    return out;
  }

  Suggestions Suggest(const ledger::Book& book, std::span<const BankTxn> wanted) const;
  // possibleDuplicates of the book at this state: looked up, not searched.
  IDSet Duplicates(std::span<const BankTxn> txns) const;
  // Suggest's last answer, kept: the bulk posting of a page asks what the
  // list of that page asked, at the same state.
  Suggestions SuggestKeeping(const ledger::Book& book, std::span<const BankTxn> wanted) const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // A transaction indexed, by its number (its place in txns_); a place
  // without a view is free.
  struct Txn {
    std::shared_ptr<const void> hold;  // the view, alive while indexed
    std::int64_t seq = 0;
    std::uint32_t id_at = 0, id_size = 0;  // its id in ids_
    std::uint32_t next = kNone;            // the next new one under its key, when it is new
    const TxnView* v() const { return static_cast<const TxnView*>(hold.get()); }
  };
  struct IdSlot {
    std::uint32_t hash = 0;
    std::uint32_t txn = kNone;
    bool used() const { return txn != kNone; }
  };
  // The new transactions under a key (the account a kept name), as a list
  // through Txn::next.
  struct FreshSlot {
    Key key;
    std::uint32_t hash = 0;
    std::uint32_t head = kNone;
    bool used() const { return head != kNone; }
  };
  struct EntryRec {
    const ledger::Entry* e = nullptr;
    std::vector<Key> keys;  // its lines' keys, each once, names kept
    bool votes = false;     // it has a payee: the classifier counts it
  };
  struct Item {
    const ledger::Entry* e;
    std::optional<std::int64_t> day;
    const EntryRec* rec;
  };
  // A transaction in the lists, which run latest date first, then by id.
  // The date's first sixteen bytes and the id's first eight, as numbers,
  // settle most comparisons without reading either.
  struct Row {
    std::uint64_t date_hi = 0, date_lo = 0;
    std::uint64_t id_hi = 0;
    std::uint32_t txn = 0;
    std::uint8_t date_size = 0;  // past 16: the date is compared as text
    bool fresh = false;          // it is new
  };
  struct Later {
    const Kept* kept;
    bool operator()(const Row& a, const Row& b) const {
      if (a.date_size > 16 || b.date_size > 16) {
        const std::string_view x = kept->txns_[a.txn].v()->Date, y = kept->txns_[b.txn].v()->Date;
        if (x != y) return x > y;
      } else {
        if (a.date_hi != b.date_hi) return a.date_hi > b.date_hi;
        if (a.date_lo != b.date_lo) return a.date_lo > b.date_lo;
        if (a.date_size != b.date_size) return a.date_size > b.date_size;
      }
      if (a.id_hi != b.id_hi) return a.id_hi < b.id_hi;
      return kept->Id(a.txn) < kept->Id(b.txn);
    }
  };
  static Row RowOf(std::string_view date, std::string_view id, std::uint32_t txn, bool fresh) {
    Row r;
    const detail::DateKey d(date);
    r.date_hi = d.hi;
    r.date_lo = d.lo;
    r.date_size = static_cast<std::uint8_t>(std::min<size_t>(date.size(), 17));
    unsigned char b[8] = {};
    std::memcpy(b, id.data(), std::min<size_t>(8, id.size()));
    for (unsigned char c : b) r.id_hi = r.id_hi << 8 | c;
    r.txn = txn;
    r.fresh = fresh;
    return r;
  }

  std::string_view Id(std::uint32_t txn) const {
    const Txn& t = txns_[txn];
    return {ids_.data() + t.id_at, t.id_size};
  }
  static std::uint32_t IdHash(std::string_view id) { return Hash32(detail::QuickHash{}(id)); }
  static std::uint32_t KeyHash32(const Key& k) { return Hash32(KeyHash{}(k)); }
  const FreshSlot* FreshOf(const Key& k) const {
    return fresh_.Find(KeyHash32(k), [&k](const FreshSlot& s) { return s.key == k; });
  }
  FreshSlot* FreshOf(const Key& k) {
    return fresh_.Find(KeyHash32(k), [&k](const FreshSlot& s) { return s.key == k; });
  }

  // One copy of each account id the keys name: a key outlives the
  // transaction or entry it came from.
  // Runs of transactions and lines share an account: the last name is
  // tried first.
  std::string_view Name(std::string_view id) {
    if (id == last_name_) return last_name_;
    auto it = names_.find(id);
    if (it == names_.end()) it = names_.emplace(id).first;
    last_name_ = *it;
    return last_name_;
  }

  // The rows to take out of the list (by their transactions' numbers) and
  // to put in, gathered over a change and then patched in one pass: the
  // list is an array, cheap to go through, costly to change row by row.
  struct RowChanges {
    std::vector<Row> added;
    std::unordered_set<std::uint32_t> gone;
  };
  void Patch(RowChanges& c) {
    // Taken out first: a row put in may reuse the number of one gone.
    if (!c.gone.empty()) std::erase_if(rows_, [&c](const Row& r) { return c.gone.contains(r.txn); });
    if (c.added.empty()) return;
    std::ranges::sort(c.added, Later{this});
    const auto mid = static_cast<std::ptrdiff_t>(rows_.size());
    rows_.insert(rows_.end(), c.added.begin(), c.added.end());
    std::inplace_merge(rows_.begin(), rows_.begin() + mid, rows_.end(), Later{this});
  }

  // Indexes a transaction, its row added to `rows`.
  template <class Rows>
  void AddTxn(const std::string& id, const ledger::Record& rec, Rows& rows) {
    if (!rec.view) return;  // a record that does not read is in no list
    std::uint32_t at = 0;
    if (free_.empty()) {
      at = static_cast<std::uint32_t>(txns_.size());
      txns_.emplace_back();
    } else {
      at = free_.back();
      free_.pop_back();
    }
    Txn& t = txns_[at];
    t.hold = rec.view;
    const TxnView& v = *t.v();
    t.seq = rec.seq;
    t.id_at = static_cast<std::uint32_t>(ids_.size());
    t.id_size = static_cast<std::uint32_t>(id.size());
    ids_.insert(ids_.end(), id.begin(), id.end());
    by_id_.Insert({IdHash(id), at});
    if (last_count_ == counts_.end() || last_count_->first != v.Status)
      last_count_ = counts_.try_emplace(v.Status, 0).first;
    ++last_count_->second;
    const bool fresh = v.IsNew();
    rows.push_back(RowOf(v.Date, id, at, fresh));
    if (fresh || v.Claims()) ++pairing_[Name(v.Account)];
    if (fresh) {
      const Key k{v.Account, v.Amount};
      if (FreshSlot* s = FreshOf(k)) {
        t.next = std::exchange(s->head, at);
      } else {
        const Key kept{Name(v.Account), v.Amount};
        fresh_.Insert({kept, KeyHash32(kept), at});
        fresh_accounts_.insert(kept.first);
        t.next = kNone;
      }
    } else if (v.Claims()) {
      claims_.emplace(v.Entry, std::pair{Name(v.Account), at});
      if (booked_made_) booked_.emplace(DayKey{v.Account, v.Date, v.Amount.cents}, at);
    }
  }

  void RemoveTxn(std::uint32_t at, RowChanges& rows) {
    Txn& t = txns_[at];
    const TxnView& v = *t.v();
    if (auto c = counts_.find(v.Status); c != counts_.end() && --c->second == 0) {
      if (last_count_ == c) last_count_ = counts_.end();
      counts_.erase(c);
    }
    rows.gone.insert(at);
    if (v.IsNew() || v.Claims())
      if (auto p = pairing_.find(v.Account); p != pairing_.end() && --p->second == 0) pairing_.erase(p);
    if (v.IsNew()) {
      // Lists under a key are short: the one before it is found by walking.
      FreshSlot* s = FreshOf({v.Account, v.Amount});
      if (s->head == at) {
        s->head = t.next;
        if (s->head == kNone) fresh_.Erase(s);
      } else {
        std::uint32_t before = s->head;
        while (txns_[before].next != at) before = txns_[before].next;
        txns_[before].next = t.next;
      }
    } else if (v.Claims()) {
      auto [from, to] = claims_.equal_range(v.Entry);
      for (auto c = from; c != to; ++c)
        if (c->second.second == at) {
          claims_.erase(c);
          break;
        }
      if (booked_made_) {
        auto [first, last] = booked_.equal_range(DayKey{v.Account, v.Date, v.Amount.cents});
        for (auto b = first; b != last; ++b)
          if (b->second == at) {
            booked_.erase(b);
            break;
          }
      }
    }
    by_id_.Erase(by_id_.Find(IdHash(Id(at)), [at](const IdSlot& s) { return s.txn == at; }));
    dead_ids_ += t.id_size;
    t = Txn{};
    free_.push_back(at);
  }

  void ReTxn(const ledger::Book& book, std::string_view id, RowChanges& rows) {
    if (const IdSlot* s = by_id_.Find(IdHash(id), [this, id](const IdSlot& slot) { return Id(slot.txn) == id; }))
      RemoveTxn(s->txn, rows);
    if (auto k = book.records().find("banktxn"); k != book.records().end())
      if (auto r = k->second.find(id); r != k->second.end()) AddTxn(r->first, r->second, rows.added);
  }

  // Writes the ids of the transactions indexed anew when most of the text
  // holds ids of transactions gone.
  void PackIds() {
    if (dead_ids_ < 4096 || dead_ids_ * 2 < ids_.size()) return;
    ledger::detail::Array<char> packed;
    packed.reserve(ids_.size() - dead_ids_);
    for (Txn& t : txns_) {
      if (!t.hold) continue;
      const auto at = static_cast<std::uint32_t>(packed.size());
      packed.insert(packed.end(), ids_.begin() + t.id_at, ids_.begin() + t.id_at + t.id_size);
      t.id_at = at;
    }
    ids_ = std::move(packed);
    dead_ids_ = 0;
  }

  // Whether the classifier must be made again: the entry had or has a payee.
  bool AddEntry(const ledger::Entry& e) {
    EntryRec& rec = entries_.try_emplace(std::string(e.id.view())).first->second;
    rec.e = &e;
    rec.votes = !e.payee.empty();
    std::optional<std::int64_t> day;
    bool dated = false;
    rec.keys.reserve(e.lines.size());
    for (const ledger::Line& l : e.lines) {
      std::int64_t amount = Signed(l);
      if (amount == 0) continue;
      Key k{Name(l.account.view()), amount};
      if (std::ranges::find(rec.keys, k) != rec.keys.end()) continue;  // twice in one entry is one candidate
      if (!dated) {
        day = DayOf(e.date);
        dated = true;
      }
      rec.keys.push_back(k);
      by_key_[k].push_back({&e, day, &rec});
    }
    return rec.votes;
  }

  bool ReEntry(const ledger::Book& book, const std::string& id) {
    bool votes = false;
    if (auto it = entries_.find(id); it != entries_.end()) {
      for (const Key& k : it->second.keys) {
        auto list = by_key_.find(k);
        std::erase_if(list->second, [e = it->second.e](const Item& i) { return i.e == e; });
        if (list->second.empty()) by_key_.erase(list);
      }
      votes = it->second.votes;
      entries_.erase(it);
    }
    if (const ledger::Entry* e = book.FindEntry(id)) votes = AddEntry(*e) || votes;
    return votes;
  }

  // Ids and other texts hashed as the bank's lists hash them: ids are
  // random, so a few of their bytes tell them apart.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return detail::QuickHash{}(s); }
  };
  template <class V>
  using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  std::unordered_set<std::string, ledger::StringHash, std::equal_to<>> names_;
  std::string_view last_name_;  // one of names_
  ledger::detail::Array<Txn> txns_;
  std::vector<std::uint32_t> free_;      // places of txns_ free
  ledger::detail::Array<char> ids_;      // the transactions' ids, one after another
  size_t dead_ids_ = 0;              // bytes of ids_ no transaction's
  FlatTable<IdSlot> by_id_;
  std::map<std::string, int> counts_;
  std::map<std::string, int>::iterator last_count_ = counts_.end();  // the status counted last
  ledger::detail::Array<Row> rows_;  // in list order
  FlatTable<FreshSlot> fresh_;            // new transactions by key
  std::unordered_set<std::string_view, detail::QuickHash> fresh_accounts_;  // every account a new one had
  // Entry -> (account, transaction) of the reviewed transactions claiming
  // it; the entry's id is read from the claiming transaction's view.
  std::unordered_multimap<std::string_view, std::pair<std::string_view, std::uint32_t>, detail::QuickHash> claims_;
  // Per account, its transactions that may pair (new, or claiming an
  // entry): lines pair only across accounts.
  std::unordered_map<std::string_view, std::uint32_t, detail::QuickHash> pairing_;
  // The transactions claiming an entry by account, date and amount (the
  // texts in their views): what a new one may repeat. Made when first
  // asked, then followed with the rest.
  struct DayKey {
    std::string_view account, date;
    std::int64_t cents;
    bool operator==(const DayKey&) const = default;
  };
  struct DayKeyHash {
    size_t operator()(const DayKey& k) const {
      const size_t a = detail::QuickHash{}(k.account), d = detail::QuickHash{}(k.date);
      return a ^ (d * 0x9E3779B97F4A7C15ULL) ^ (static_cast<size_t>(k.cents) * 0xC2B2AE3D27D4EB4FULL);
    }
  };
  mutable std::mutex booked_mu_;
  mutable bool booked_made_ = false;
  mutable std::unordered_multimap<DayKey, std::uint32_t, DayKeyHash> booked_;
  TextMap<EntryRec> entries_;
  std::unordered_map<Key, std::vector<Item>, KeyHash> by_key_;
  std::optional<OpenReceipts> receipts_;
  std::optional<Suggester> suggester_;

  mutable std::mutex last_mu_;
  mutable std::string last_asked_;
  mutable std::shared_ptr<const Suggestions> last_;
};

Suggestions Kept::Suggest(const ledger::Book& book, std::span<const BankTxn> wanted) const {
  Suggestions out;
  // The wanted transactions by their views: found by address below.
  std::unordered_map<const TxnView*, const BankTxn*> want;
  want.reserve(wanted.size());
  for (const BankTxn& t : wanted)
    if (t.Status == "new")
      if (const TxnView* v = book.RecView<TxnView>("banktxn", t.ID)) want.emplace(v, &t);
  if (want.empty()) return out;

  // Only the transactions that can compete with the wanted ones take part:
  // those under the same account and amount, those that may take the same
  // receipts (money out of the same total), and those under the account and
  // amount of another line of an entry any of them could take, until no
  // more join. The others never reach an entry or receipt these could, so
  // the search over the ones kept gives each of them what the search over
  // all gives.
  KeySet keys;
  std::vector<Key> todo;
  auto has_fresh = [this](const Key& k) { return FreshOf(k) != nullptr; };
  auto join = [&](const Key& k) {
    if (keys.insert(k).second) todo.push_back(k);
  };
  for (const auto& [view, t] : want) join({view->Account, view->Amount});
  std::unordered_set<std::int64_t> receipt_totals;  // money out of these totals
  while (!todo.empty()) {
    Key k = todo.back();
    todo.pop_back();
    // Entries with a line under the key; the other lines' keys may join.
    if (auto list = by_key_.find(k); list != by_key_.end())
      for (const Item& item : list->second)
        for (const Key& other : item.rec->keys)
          if (!keys.contains(other) && has_fresh(other)) join(other);
    if (k.second < 0 && receipt_totals.insert(-k.second).second)
      for (std::string_view account : fresh_accounts_)
        if (Key same{account, k.second}; !keys.contains(same) && has_fresh(same)) join(same);
  }

  // The transactions taking part, in write order.
  std::vector<std::pair<std::int64_t, std::uint32_t>> taking;
  for (const Key& k : keys)
    if (const FreshSlot* f = FreshOf(k))
      for (std::uint32_t n = f->head; n != kNone; n = txns_[n].next) taking.emplace_back(txns_[n].seq, n);
  std::ranges::sort(taking, [this](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return Id(a.second) < Id(b.second);
  });
  std::vector<NewTxn> part;
  std::vector<const BankTxn*> of;
  part.reserve(taking.size());
  of.reserve(taking.size());
  for (const auto& [seq, n] : taking) {
    const TxnView* v = txns_[n].v();
    part.push_back({Id(n), v->Date, v->Account, v->Amount});
    auto w = want.find(v);
    of.push_back(w == want.end() ? nullptr : w->second);
  }
  // An entry the search reaches is under a key taking part: the claims of
  // those entries are those of the candidates.
  auto claimed = [this](std::string_view account, std::string_view entry) {
    auto [from, to] = claims_.equal_range(entry);
    return std::any_of(from, to, [account](const auto& c) { return c.second.first == account; });
  };

  // The entries under the keys taking part, in journal order: date,
  // creation time, then their place in the journal's list.
  EntryIndex entries;
  const ledger::detail::EntryIndex& places = book.entry_index();
  KeySet listed;
  for (const NewTxn& t : part) {
    Key k{t.account, t.amount};
    if (!listed.insert(k).second) continue;
    std::vector<EntryIndex::Item> list;
    if (auto items = by_key_.find(k); items != by_key_.end()) {
      std::vector<std::pair<size_t, EntryIndex::Item>> placed;
      for (const Item& i : items->second)
        if (i.day) placed.push_back({places.PositionOf(i.e), {*i.day, i.e}});
      std::ranges::sort(placed, [](const auto& a, const auto& b) {
        if (a.second.day != b.second.day) return a.second.day < b.second.day;
        if (a.second.e->created != b.second.e->created) return a.second.e->created < b.second.e->created;
        return a.first < b.first;
      });
      list.reserve(placed.size());
      for (const auto& p : placed) list.push_back(p.second);
    }
    entries.Put(t.account, t.amount, std::move(list));
  }

  const Pairing pairs(book, suggester_->classifier(), part, of, [&](auto&& f) {
    // Under one account nothing pairs: the transactions are not gone through.
    if (pairing_.size() < 2) return;
    EachTxn(book, [&](const std::string& id, const TxnView& v) {
      f(id, v, [&want, &v]() -> const BankTxn* {
        auto w = want.find(&v);
        return w == want.end() ? nullptr : w->second;
      });
    });
  });
  Search search(entries, *receipts_, part, claimed);
  ShareMatches(pairs, part, search, claimed);
  const std::vector<InvoiceOffer> offers =
      OfferInvoices(book, part, of, search.all(), claimed, [&pairs](size_t i) { return pairs.Pair(i).has_value(); });
  for (size_t i = 0; i < part.size(); ++i)
    if (of[i]) out[of[i]->ID] = suggester_->For(*of[i], search[i], pairs.Pair(i), pairs.Opposite(i), &offers[i]);
  return out;
}

IDSet Kept::Duplicates(std::span<const BankTxn> txns) const {
  std::lock_guard lock(booked_mu_);
  if (!booked_made_) {
    booked_.reserve(claims_.size());
    for (const auto& [entry, claim] : claims_) {
      const TxnView& v = *txns_[claim.second].v();
      booked_.emplace(DayKey{v.Account, v.Date, v.Amount.cents}, claim.second);
    }
    booked_made_ = true;
  }
  IDSet out;
  if (booked_.empty()) return out;
  for (const BankTxn& t : txns) {
    if (t.Status != "new") continue;
    auto [from, to] = booked_.equal_range(DayKey{t.Account, t.Date, t.Amount.cents});
    for (auto b = from; b != to; ++b)
      if (txns_[b->second].v()->Statement != t.Statement) {
        out.insert(t.ID);
        break;
      }
  }
  return out;
}

// What a search answer depends on of the wanted transactions, as one text.
std::string Asked(std::span<const BankTxn> wanted) {
  std::string out;
  for (const BankTxn& t : wanted) {
    if (t.Status != "new") continue;
    fmt::format_to(std::back_inserter(out), "{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1e", t.ID, t.Account,
                   t.Date, t.Amount, t.Source, t.Category, t.Lines.size(), t.Payee, t.Desc);
  }
  return out;
}

Suggestions Kept::SuggestKeeping(const ledger::Book& book, std::span<const BankTxn> wanted) const {
  std::string asked = Asked(wanted);
  {
    std::lock_guard lock(last_mu_);
    if (last_ && last_asked_ == asked) return *last_;
  }
  auto answer = std::make_shared<const Suggestions>(Suggest(book, wanted));
  std::lock_guard lock(last_mu_);
  last_asked_ = std::move(asked);
  last_ = answer;
  return *answer;
}

// The last few books' kept states, by book object, each at the stamp it
// was brought to.
class KeptCache {
 public:
  std::shared_ptr<const Kept> Get(const ledger::Book& book) {
    return states_.Get(
        book, [](const Kept&) { return true; }, [&] { return std::make_shared<Kept>(book); });
  }
  size_t Forget() { return states_.Forget(); }
  size_t Forget(const ledger::Book& book) { return states_.Forget(book); }

 private:
  modules::Followed<Kept, kKeptReviewStates> states_;
};

KeptCache& Cache() {
  // Never destroyed: an App let go during the process's exit still forgets
  // the states, whichever statics are gone by then.
  static KeptCache& cache = *new KeptCache;
  return cache;
}

}  // namespace

size_t ForgetKeptStates() { return Cache().Forget() + detail::ForgetUncategorized(); }

size_t ForgetKeptStates(const ledger::Book& book) {
  return Cache().Forget(book) + detail::ForgetUncategorized(book);
}

base::Status KeepReviewState(const ledger::Book& book) {
  if (book.RecCount("banktxn") == 0) return {};
  // The state's arrays of a large book come from mappings the system may
  // refuse: then nothing is kept, and the page makes it when first asked.
  try {
    (void)Cache().Get(book);
  } catch (const std::exception& e) {
    return base::fail(base::Error::internal(fmt::format("review state not made: {}", e.what())));
  }
  return {};
}

std::vector<base::Status> KeepReviewStates(std::span<const ledger::Book* const> books) {
  std::vector<base::Status> out(books.size());
  std::vector<std::jthread> makers;
  makers.reserve(books.size());
  for (size_t i = 1; i < books.size(); ++i) {
    try {
      makers.emplace_back([&out, &books, i] { out[i] = KeepReviewState(*books[i]); });
    } catch (const std::system_error&) {
      out[i] = KeepReviewState(*books[i]);  // no thread to be had (its stack is memory too)
    }
  }
  if (!books.empty()) out[0] = KeepReviewState(*books[0]);
  makers.clear();  // joined
  return out;
}

Suggestions SuggestFor(const ledger::Book& book, std::span<const BankTxn> wanted) {
  bool any = false;
  for (const BankTxn& t : wanted) any = any || t.Status == "new";
  if (!any) return {};
  return Cache().Get(book)->SuggestKeeping(book, wanted);
}

Suggestions SuggestForUncached(const ledger::Book& book, std::span<const BankTxn> wanted) {
  return Kept(book).Suggest(book, wanted);
}

IDSet detail::KeptDuplicates(const ledger::Book& book, std::span<const BankTxn> txns) {
  return Cache().Get(book)->Duplicates(txns);
}

detail::KeptPage detail::KeptFirstPage(const ledger::Book& book, bool only_new, size_t limit) {
  // A book without statement lines (its entries typed or imported from a
  // journal) lists none: its state, an index of every entry, is made when
  // lines arrive and a search needs it.
  if (book.RecCount("banktxn") == 0) return {};
  auto kept = Cache().Get(book);
  return {kept->FirstIDs(only_new, limit), kept->counts()};
}

}  // namespace qv::modules::bank
