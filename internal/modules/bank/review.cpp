// Suggestions for new transactions under review: an entry already in the
// books, an open receipt and an account for the other side; and the keyword
// a chosen category is remembered under.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/bank/internal.h"

namespace qv::modules::bank {
namespace {

using base::Json;

constexpr int kMatchDays = 5;    // an entry at most this far from the transaction
constexpr int kReceiptDays = 8;  // a receipt closer than this
constexpr int kBadDays = 9999;

// Descriptions that name a transfer, and which other account they point at.
struct Transfer {
  std::unique_ptr<RE2> re;
  std::string_view target;  // "processor:<name>", "card" or "bank"
};

const std::array<Transfer, 5>& Transfers() {
  static const std::array<Transfer, 5> table = [] {
    auto make = [](std::string_view pattern, std::string_view target) {
      return Transfer{std::make_unique<RE2>(pattern), target};
    };
    return std::array<Transfer, 5>{
        make(R"((?i)square\s*inc|sq \*?deposit|square deposit)", "processor:square"),
        make(R"((?i)paypal (transfer|xfer)|paypal inst xfer)", "processor:paypal"),
        make(R"((?i)stripe (transfer|payout))", "processor:stripe"),
        make(R"((?i)(credit card|card) payment|payment to (chase|amex|american express|citi|capital one|discover|bank of america)|epay|autopay|card ending|crd pmt|cardmember serv|crd autopay)",
             "card"),
        make(R"((?i)payment,? thank you|online payment|autopay payment|mobile payment|general withdrawal|transfer to bank)",
             "bank"),
    };
  }();
  return table;
}

const RE2& KeywordTail() {
  static const RE2 re(R"([#*\d]{3,}.*$)");
  return re;
}

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The chart as transfer guesses read it, made once per call: the active
// accounts in code order with their names lower-cased.
class TransferGuesser {
 public:
  explicit TransferGuesser(const ledger::Book& book) : book_(book) {
    for (const ledger::Account& a : book.accounts())
      if (a.active) chart_.push_back({&a, base::text::lower(a.en + " " + a.zh)});
  }

  std::string Guess(const BankTxn& t) const {
    const ledger::Account* own = book_.Account(t.Account);
    const bool to_bank = (own && own->type == "liability") || t.Kind == "paypal";
    for (const Transfer& row : Transfers()) {
      if (!RE2::PartialMatch(t.Desc, *row.re)) continue;
      for (const Named& n : chart_) {
        const ledger::Account& a = *n.account;
        if (a.id == t.Account) continue;
        bool fits = false;
        if (row.target.starts_with("processor:")) {
          fits = a.type == "asset" && Contains(n.name, row.target.substr(10));
        } else if (row.target == "card") {
          fits = a.type == "liability" && (Contains(n.name, "card") || Contains(n.name, "信用卡"));
        } else {
          fits = to_bank && a.type == "asset" && (a.code == "1000" || a.code == "1002");
        }
        if (fits) return a.id;
      }
    }
    return {};
  }

 private:
  struct Named {
    const ledger::Account* account;
    std::string name;
  };
  const ledger::Book& book_;
  std::vector<Named> chart_;
};

std::optional<std::int64_t> DayOf(std::string_view date) {
  auto d = base::parse_date(date);
  if (!d) return std::nullopt;
  return base::date_days(*d);
}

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

}  // namespace

void to_json(Json& j, const Suggestion& v) {
  j = Json{{"match", v.Match ? Json(*v.Match) : Json()},
           {"receipt", v.Receipt ? Json(*v.Receipt) : Json()},
           {"sug_category", v.Category},
           {"sug_source", v.Source}};
}

int days(std::string_view a, std::string_view b) {
  auto x = DayOf(a), y = DayOf(b);
  if (!x || !y) return kBadDays;
  return static_cast<int>(std::llabs(*x - *y));
}

ledger::StringMap<IDSet> entryClaimed(std::span<const BankTxn> txns) {
  ledger::StringMap<IDSet> out;
  for (const BankTxn& t : txns)
    if (!t.Entry.empty() && (t.Status == "posted" || t.Status == "matched")) out[t.Account].insert(t.Entry);
  return out;
}

ledger::StringMap<IDSet> entryClaimed(const ledger::Book& book) {
  ledger::StringMap<IDSet> out;
  EachTxn(book, [&out](const std::string&, const TxnView& v) {
    if (v.Claims()) out[v.Account].insert(v.Entry);
  });
  return out;
}

std::string transferGuess(const ledger::Book& book, const BankTxn& t) { return TransferGuesser(book).Guess(t); }

std::string ruleKeyword(const BankTxn& t) {
  std::string s = t.Payee.empty() ? t.Desc : t.Payee;
  RE2::Replace(&s, KeywordTail(), "");
  size_t first = s.find_first_not_of(" -*#");
  size_t last = s.find_last_not_of(" -*#");
  s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
  std::ranges::replace(s, ',', ' ');
  if (base::text::rune_count(s) > 40) s = base::text::cut(s, 40);
  return std::string(base::text::trim_space(s));
}

scan::Classification scanClassify(const ledger::Book& book, const scan::Classifier& classifier,
                                  std::string_view vendor, std::string_view text, std::string_view doc_type) {
  scan::Classification c = classifier.Classify(vendor, text, "", doc_type);
  // The account kept for what is not yet sorted is no suggestion.
  if (const ledger::Account* a = c.Account.empty() ? nullptr : book.Account(c.Account); a && a->note == "uncategorized")
    return {};
  return c;
}

scan::Classification scanClassify(const ledger::Book& book, std::string_view vendor, std::string_view text,
                                  std::string_view doc_type) {
  return scanClassify(book, scan::Classifier(book), vendor, text, doc_type);
}

namespace {

// What the search for entries and receipts reads of a new transaction.
struct NewTxn {
  std::string_view id, date, account;
  std::int64_t amount = 0;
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
// follows the order of `txns`.
class Search {
 public:
  Search(const EntryIndex& entries, const OpenReceipts& receipts, std::span<const NewTxn> txns,
         const Claims& claimed) {
    std::vector<std::pair<detail::DateKey, size_t>> order;
    order.reserve(txns.size());
    for (size_t i = 0; i < txns.size(); ++i) order.emplace_back(detail::DateKey(txns[i].date), i);
    std::ranges::stable_sort(order, [](const auto& a, const auto& b) { return a.first < b.first; });
    found_.resize(txns.size());
    if (txns.empty()) return;

    std::vector<bool> receipt_taken(receipts.list.size());
    std::unordered_set<const ledger::Entry*> entry_taken;

    for (const auto& [key, i] : order) {
      const NewTxn& t = txns[i];
      Found& f = found_[i];
      // The nearest fitting entry; between equally near ones the first in
      // journal order.
      auto day = DayOf(t.date);
      int best = kMatchDays + 1;
      if (day && t.amount != 0) {
        auto list = entries.For(t.account, t.amount);
        auto from = std::ranges::lower_bound(list, *day - kMatchDays, {}, &EntryIndex::Item::day);
        for (auto p = from; p != list.end() && p->day <= *day + kMatchDays; ++p) {
          int d = static_cast<int>(std::llabs(p->day - *day));
          if (d >= best || entry_taken.contains(p->e) || claimed.contains({t.account, p->e->id.view()})) continue;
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
            if (receipt_taken[r] || days(rec.Date.empty() ? rec.Uploaded : rec.Date, t.date) >= kReceiptDays) continue;
            receipt_taken[r] = true;
            f.receipt = &rec;
            break;
          }
        }
      }
    }
  }

  const Found& operator[](size_t i) const { return found_[i]; }

 private:
  std::vector<Found> found_;
};

// The suggestion of one new transaction from what the search found for it.
class Suggester {
 public:
  explicit Suggester(const ledger::Book& book) : classifier_(book), transfers_(book) {}

  Suggestion For(const BankTxn& t, const Found& f) const {
    Suggestion s;
    if (f.entry) {
      const ledger::Entry& e = *f.entry;
      s.Match = scan::EntryRow{e.id, e.date, e.payee, e.memo, e.Amount(), f.days};
    } else if (f.receipt) {
      s.Receipt = *f.receipt;
    }
    if (t.Source == "manual" && !t.Category.empty()) {
      s.Category = t.Category;
      s.Source = "manual";
    } else if (t.Lines.empty()) {
      // Prepared lines already say where the money goes.
      scan::Classification c = classifier_.Classify(t.Payee.empty() ? t.Desc : t.Payee, t.Desc, "",
                                                    t.Amount <= 0 ? "receipt" : "invoice");
      if (!c.Account.empty()) {
        s.Category = std::move(c.Account);
        s.Source = std::move(c.Source);
      } else if (s.Receipt && !s.Receipt->Account.empty()) {
        s.Category = s.Receipt->Account;
        s.Source = "receipt";
      } else if (std::string other = transfers_.Guess(t); !other.empty()) {
        s.Category = std::move(other);
        s.Source = "transfer";
      }
    }
    return s;
  }

 private:
  scan::Classifier classifier_;
  TransferGuesser transfers_;
};

bool Claiming(std::string_view status) { return status == "posted" || status == "matched"; }

}  // namespace

Suggestions Suggest(const ledger::Book& book, std::span<const BankTxn> txns) {
  Suggestions out;
  std::vector<NewTxn> fresh;
  std::vector<const BankTxn*> of;
  Claims claimed;
  for (const BankTxn& t : txns) {
    if (t.Status == "new") {
      fresh.push_back({t.ID, t.Date, t.Account, t.Amount});
      of.push_back(&t);
    } else if (!t.Entry.empty() && Claiming(t.Status)) {
      claimed.emplace(t.Account, t.Entry);
    }
  }
  if (fresh.empty()) return out;
  const EntryIndex entries(book, std::span<const NewTxn>(fresh));
  const OpenReceipts receipts(book);
  const Search search(entries, receipts, fresh, claimed);
  const Suggester suggester(book);
  for (size_t i = 0; i < fresh.size(); ++i) out[of[i]->ID] = suggester.For(*of[i], search[i]);
  return out;
}

namespace {

// A money account and a signed amount: what a new transaction competes
// for entries under.
using Key = std::pair<std::string_view, std::int64_t>;
struct KeyHash {
  size_t operator()(const Key& k) const {
    return detail::QuickHash{}(k.first) ^ (static_cast<size_t>(k.second) * 0x9E3779B97F4A7C15ULL);
  }
};
using KeySet = std::unordered_set<Key, KeyHash>;

// What every search of one state of a book reads beside the entries: the
// new transactions, the entries reviewed ones claim, the open receipts and
// the classifier, made in one pass over the transactions. The review
// page's list and the bulk posting of the same page share it. It points
// into the book, so it is only ever used for the book object and state it
// was made from.
struct Prepared {
  struct Fresh {
    NewTxn t;
    const TxnView* view;
  };
  explicit Prepared(const ledger::Book& book) : receipts(book), suggester(book) {
    fresh.reserve(book.RecCount("banktxn"));
    EachTxn(book, [&](const std::string& id, const TxnView& v) {
      if (v.IsNew()) fresh.push_back({{id, v.Date, v.Account, v.Amount}, &v});
      else if (v.Claims()) claims.emplace_back(v.Account, v.Entry);
    });
  }

  std::vector<Fresh> fresh;  // the new transactions, in write order
  std::vector<std::pair<std::string_view, std::string_view>> claims;  // (money account, entry id)
  OpenReceipts receipts;
  Suggester suggester;
  // The last answer and what it was asked about: the bulk posting of a page
  // asks what the list of that page asked.
  mutable std::mutex last_mu;
  mutable std::string last_asked;
  mutable std::shared_ptr<const Suggestions> last;
};

// What a search answer depends on of the wanted transactions, as one text.
std::string Asked(std::span<const BankTxn> wanted) {
  std::string out;
  for (const BankTxn& t : wanted) {
    if (t.Status != "new") continue;
    out += fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1e", t.ID, t.Account, t.Date, t.Amount,
                       t.Source, t.Category, t.Lines.size(), t.Payee, t.Desc);
  }
  return out;
}

// The last few books' prepared states, by book object and stamp.
class PreparedCache {
 public:
  std::shared_ptr<const Prepared> Get(const ledger::Book& book) {
    {
      std::lock_guard lock(mu_);
      for (const Slot& s : slots_)
        if (s.book == &book && s.stamp == book.stamp() && s.prepared) return s.prepared;
    }
    auto made = std::make_shared<const Prepared>(book);
    std::lock_guard lock(mu_);
    // The book's older state goes first, else the longest unused.
    Slot* slot = nullptr;
    for (Slot& s : slots_)
      if (s.book == &book) slot = &s;
    if (!slot) slot = &*std::ranges::min_element(slots_, {}, &Slot::used);
    *slot = Slot{&book, book.stamp(), ++clock_, made};
    return made;
  }

 private:
  struct Slot {
    const ledger::Book* book = nullptr;
    std::uint64_t stamp = 0;
    std::uint64_t used = 0;
    std::shared_ptr<const Prepared> prepared;
  };
  std::mutex mu_;
  std::array<Slot, 4> slots_;
  std::uint64_t clock_ = 0;
};

PreparedCache& Cache() {
  static PreparedCache cache;
  return cache;
}

Suggestions SuggestWith(const ledger::Book& book, const Prepared& p, std::span<const BankTxn> wanted) {
  Suggestions out;
  // The wanted transactions by their views: found by address below.
  std::unordered_map<const TxnView*, const BankTxn*> want;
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
  for (const auto& [view, t] : want) keys.emplace(view->Account, view->Amount);
  std::unordered_set<std::int64_t> receipt_totals;  // money out of these totals
  std::unordered_set<const ledger::Entry*> candidates;
  for (;;) {
    // Entries with a line under a key; the other lines' keys may join.
    KeySet linked;
    for (const ledger::Entry* e : book.entry_list()) {
      bool hit = false;
      for (const ledger::Line& l : e->lines) {
        std::int64_t amount = l.debit != 0 ? l.debit : -l.credit;
        if (amount != 0 && keys.contains({l.account.view(), amount})) hit = true;
      }
      if (!hit) continue;
      candidates.insert(e);
      for (const ledger::Line& l : e->lines) {
        std::int64_t amount = l.debit != 0 ? l.debit : -l.credit;
        if (amount != 0 && !keys.contains({l.account.view(), amount})) linked.emplace(l.account.view(), amount);
      }
    }
    for (const Key& k : keys)
      if (k.second < 0) receipt_totals.insert(-k.second);
    size_t before = keys.size();
    for (const Prepared::Fresh& f : p.fresh) {
      Key k{f.t.account, f.t.amount};
      if (keys.contains(k)) continue;
      if (linked.contains(k) || (f.t.amount < 0 && receipt_totals.contains(-f.t.amount))) keys.insert(k);
    }
    if (keys.size() == before) break;
  }

  std::vector<NewTxn> part;
  std::vector<const BankTxn*> of;
  for (const Prepared::Fresh& f : p.fresh) {
    if (!keys.contains({f.t.account, f.t.amount})) continue;
    part.push_back(f.t);
    auto w = want.find(f.view);
    of.push_back(w == want.end() ? nullptr : w->second);
  }
  std::unordered_set<std::string_view, detail::QuickHash> candidate_ids;
  for (const ledger::Entry* e : candidates) candidate_ids.insert(e->id.view());
  Claims claimed;
  for (const auto& c : p.claims)
    if (candidate_ids.contains(c.second)) claimed.insert(c);

  const EntryIndex entries(book, std::span<const NewTxn>(part));
  const Search search(entries, p.receipts, part, claimed);
  for (size_t i = 0; i < part.size(); ++i)
    if (of[i]) out[of[i]->ID] = p.suggester.For(*of[i], search[i]);
  return out;
}

}  // namespace

Suggestions SuggestFor(const ledger::Book& book, std::span<const BankTxn> wanted) {
  bool any = false;
  for (const BankTxn& t : wanted) any = any || t.Status == "new";
  if (!any) return {};
  auto prepared = Cache().Get(book);
  std::string asked = Asked(wanted);
  {
    std::lock_guard lock(prepared->last_mu);
    if (prepared->last && prepared->last_asked == asked) return *prepared->last;
  }
  auto answer = std::make_shared<const Suggestions>(SuggestWith(book, *prepared, wanted));
  std::lock_guard lock(prepared->last_mu);
  prepared->last_asked = std::move(asked);
  prepared->last = answer;
  return *answer;
}

Suggestions SuggestForUncached(const ledger::Book& book, std::span<const BankTxn> wanted) {
  const Prepared prepared(book);
  return SuggestWith(book, prepared, wanted);
}

void detail::WarmPatterns() {
  bool ok = KeywordTail().ok();
  for (const Transfer& t : Transfers()) ok = ok && t.re->ok();
  if (!ok) {
    base::log_line("bank: a fixed pattern does not compile");
    std::exit(1);
  }
}

}  // namespace qv::modules::bank
