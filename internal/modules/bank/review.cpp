// Suggestions for new transactions under review: an entry already in the
// books, an open receipt and an account for the other side; and the keyword
// a chosen category is remembered under.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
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
#include <utility>
#include <unordered_set>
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
  // "processor:<name>", "card" (the line names a card), "card_statement"
  // (a payment of some kind: on a card's own statement, that card's payment
  // line), "bank", or "pair" (a move between two own accounts). The last
  // two name no account: only the other line of a pair tells it.
  std::string_view target;
};

const std::array<Transfer, 7>& Transfers() {
  static const std::array<Transfer, 7> table = [] {
    auto make = [](std::string_view pattern, std::string_view target) {
      return Transfer{std::make_unique<RE2>(pattern), target};
    };
    return std::array<Transfer, 7>{
        make(R"((?i)square\s*inc|sq \*?deposit|square deposit)", "processor:square"),
        make(R"((?i)paypal (transfer|xfer)|paypal inst xfer)", "processor:paypal"),
        make(R"((?i)stripe (transfer|payout))", "processor:stripe"),
        // A phone bill or a gym pays by autopay too: only words that name a
        // card, or a card issuer with its payment, point at a card.
        make(R"((?i)(credit card|card) (payment|pmt|autopay|e-?pay)|payment to (chase|amex|american express|citi|capital one|discover|bank of america)|card ending|crd (pmt|autopay|e-?pay)|credit crd|cardmember serv|(amex|american express|discover|capital one)\W.*(e-?pay|autopay|payment|pmt))",
             "card"),
        make(R"((?i)autopay|e-?pay|payment|pmt)", "card_statement"),
        make(R"((?i)payment,? thank you|online payment|autopay payment|mobile payment|general withdrawal|transfer to bank)",
             "bank"),
        make(R"((?i)\b(transfer|xfer|trnsfr)\s+(to|from)\b|\bwithdrawal to\b|\bdeposit from\b|online (banking )?transfer)",
             "pair"),
    };
  }();
  return table;
}

const RE2& KeywordTail() {
  static const RE2 re(R"([#*\d]{3,}.*$)");
  return re;
}

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

std::optional<std::int64_t> DayOf(std::string_view date) {
  auto d = base::parse_date(date);
  if (!d) return std::nullopt;
  return base::date_days(*d);
}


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
    const bool on_card = own && own->type == "liability";
    const bool to_bank = on_card || t.Kind == "paypal";
    for (const Transfer& row : Transfers()) {
      // A payment the card's own statement shows is one of a pair of lines,
      // which the review pairs itself; a bare "payment" names no account.
      if (row.target == "pair" || row.target == "card_statement") continue;
      if (!RE2::PartialMatch(t.Desc, *row.re)) continue;
      for (const Named& n : chart_) {
        const ledger::Account& a = *n.account;
        if (a.id == t.Account) continue;
        bool fits = false;
        if (row.target.starts_with("processor:")) {
          fits = a.type == "asset" && Contains(n.name, row.target.substr(10));
        } else if (row.target == "card") {
          fits = IsCard(a, n.name);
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

  static bool IsCard(const ledger::Account& a, std::string_view name) {
    return a.type == "liability" && (Contains(name, "card") || Contains(name, "信用卡"));
  }

  const ledger::Book& book_;
  std::vector<Named> chart_;
};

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

}  // namespace

void to_json(Json& j, const PairedLine& v) {
  j = Json{{"id", v.ID},         {"account", v.Account}, {"status", v.Status},
           {"entry", v.Entry},   {"booked", v.Booked},   {"repoint", v.Repoint}};
}

void to_json(Json& j, const Suggestion& v) {
  j = Json{{"match", v.Match ? Json(*v.Match) : Json()},
           {"receipt", v.Receipt ? Json(*v.Receipt) : Json()},
           {"sug_category", v.Category},
           {"sug_source", v.Source}};
  if (v.Pair) j["pair"] = *v.Pair;
}

int days(std::string_view a, std::string_view b) {
  auto x = DayOf(a), y = DayOf(b);
  if (!x || !y) return kBadDays;
  return static_cast<int>(std::llabs(*x - *y));
}

// A receipt close enough to a transaction of its total: within a week of
// its date; one whose date was not read, paid any time in the weeks before
// its upload, up to a week after the upload.
bool receiptNear(const scan::Receipt& r, std::string_view date) {
  if (!r.Date.empty()) return days(r.Date, date) < kReceiptDays;
  auto up = DayOf(r.Uploaded), d = DayOf(date);
  return up && d && *d >= *up - scan::kUndatedDays && *d < *up + kReceiptDays;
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

 private:
  std::vector<Found> found_;
};

// A line of an entry that books `amount` (signed as the transaction sees
// it) to the account: a debit for money in, a credit for money out.
bool Books(const ledger::Line& l, std::string_view account, std::int64_t amount) {
  return l.account.view() == account && ((amount > 0 && l.debit == amount) || (amount < 0 && l.credit == -amount));
}
bool Books(const ledger::Entry& e, std::string_view account, std::int64_t amount) {
  return std::ranges::any_of(e.lines, [&](const ledger::Line& l) { return Books(l, account, amount); });
}

bool IsMoney(const ledger::Book& book, std::string_view id) {
  const ledger::Account* a = id.empty() ? nullptr : book.Account(id);
  return a && isMoneyType(*a);
}

// What a line's words and choices say of the other account of a move of
// money it is one half of.
struct Reads {
  enum : std::uint8_t { kAny = 1, kAsset = 2, kCard = 4, kSquare = 8, kPaypal = 16, kStripe = 32 };
  std::uint8_t kinds = 0;
  std::string picked;  // the account the user picked, or the line was booked to
  std::string ruled;   // the account a category rule names
};

// The reading of a line, with the rule match of the caller's classifier.
template <class MatchRule>
Reads ReadsOf(const ledger::Book& book, const BankTxn& t, const MatchRule& match_rule) {
  Reads r;
  if (t.Kind == "square_deposit") r.kinds |= Reads::kAsset;  // the processor pays into a bank
  const ledger::Account* own = book.Account(t.Account);
  const bool on_card = own && own->type == "liability";
  const bool to_bank = on_card || t.Kind == "paypal";
  for (const Transfer& row : Transfers()) {
    // "Payment" and the words of a payment received name a move only on a
    // card's (or a wallet's) own statement: a bank line so worded pays a bill.
    if (row.target == "card_statement" && !(on_card && t.Amount > 0)) continue;
    if (row.target == "bank" && !to_bank) continue;
    if (!RE2::PartialMatch(t.Desc, *row.re)) continue;
    if (row.target == "processor:square") r.kinds |= Reads::kSquare;
    else if (row.target == "processor:paypal") r.kinds |= Reads::kPaypal;
    else if (row.target == "processor:stripe") r.kinds |= Reads::kStripe;
    else if (row.target == "card") r.kinds |= Reads::kCard;
    else if (row.target == "pair") r.kinds |= Reads::kAny;
    else r.kinds |= Reads::kAsset;
  }
  if ((t.Source == "manual" || t.Status != "new") && t.Category != t.Account && IsMoney(book, t.Category))
    r.picked = t.Category;
  if (auto rule = match_rule(t.Payee.empty() ? t.Desc : t.Payee, t.Desc);
      rule && rule->Account != t.Account && IsMoney(book, rule->Account))
    r.ruled = rule->Account;
  return r;
}

// Whether a line so read is one half of a move to or from the other account.
bool Fits(const ledger::Book& book, const Reads& r, std::string_view other) {
  if ((!r.picked.empty() && other == r.picked) || (!r.ruled.empty() && other == r.ruled)) return true;
  if (r.kinds & Reads::kAny) return true;
  if (r.kinds == 0) return false;
  const ledger::Account* a = book.Account(other);
  if (!a) return false;
  const std::string name = base::text::lower(a->en + " " + a->zh);
  if (a->type == "liability") return (r.kinds & Reads::kCard) && (Contains(name, "card") || Contains(name, "信用卡"));
  if (a->type != "asset") return false;
  return (r.kinds & Reads::kAsset) || ((r.kinds & Reads::kSquare) && Contains(name, "square")) ||
         ((r.kinds & Reads::kPaypal) && Contains(name, "paypal")) || ((r.kinds & Reads::kStripe) && Contains(name, "stripe"));
}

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
    std::unordered_map<std::string_view, size_t, detail::QuickHash> by_id;
    by_id.reserve(sides_.size());
    for (size_t i = 0; i < sides_.size(); ++i) by_id.emplace(sides_[i].id, i);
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

    // Candidate pairs: opposite amounts, other accounts, at most the days of
    // a match apart, one of them new.
    std::unordered_map<std::int64_t, std::vector<size_t>> in, out;
    for (size_t i = 0; i < sides_.size(); ++i) {
      if (sides_[i].settled) continue;
      (sides_[i].amount > 0 ? in : out)[sides_[i].amount].push_back(i);
    }
    struct Edge {
      std::int64_t apart, first, a, b;
    };
    std::vector<Edge> edges;
    for (auto& [amount, ins] : in) {
      auto outs = out.find(-amount);
      if (outs == out.end()) continue;
      auto by_day = [this](size_t x, size_t y) { return sides_[x].day < sides_[y].day; };
      std::ranges::sort(outs->second, by_day);
      for (size_t a : ins) {
        const Side& x = sides_[a];
        auto from = std::ranges::lower_bound(outs->second, x.day - kMatchDays, {},
                                             [this](size_t k) { return sides_[k].day; });
        for (auto it = from; it != outs->second.end() && sides_[*it].day <= x.day + kMatchDays; ++it) {
          const Side& y = sides_[*it];
          if (x.account == y.account || (!x.fresh && !y.fresh)) continue;
          if (!IsTransfer(a, *it)) {
            // Not read as a transfer: no pair, but never parked either.
            sides_[a].opposite = sides_[*it].opposite = true;
            continue;
          }
          edges.push_back({std::llabs(x.day - y.day), std::min(x.seq, y.seq), static_cast<std::int64_t>(a),
                           static_cast<std::int64_t>(*it)});
        }
      }
    }
    // Nearest dates first; then the earlier written.
    std::ranges::sort(edges, [](const Edge& p, const Edge& q) {
      if (p.apart != q.apart) return p.apart < q.apart;
      if (p.first != q.first) return p.first < q.first;
      return std::pair(p.a, p.b) < std::pair(q.a, q.b);
    });
    for (const Edge& e : edges) {
      Side &x = sides_[static_cast<size_t>(e.a)], &y = sides_[static_cast<size_t>(e.b)];
      if (x.partner != kNone || y.partner != kNone) continue;
      x.partner = static_cast<size_t>(e.b);
      y.partner = static_cast<size_t>(e.a);
    }

    // What each searched transaction takes from its pair.
    pairs_.resize(part.size());
    opposite_.resize(part.size());
    for (size_t i = 0; i < part.size(); ++i) {
      auto at = by_id.find(part[i].id);
      if (at == by_id.end()) continue;
      const Side& me = sides_[at->second];
      if (me.partner == kNone) {
        opposite_[i] = me.opposite;
        continue;
      }
      const Side& other = sides_[me.partner];
      PairedLine p{std::string(other.id), std::string(other.account), std::string(other.status), {}, {}, false};
      if (other.entry) {
        p.Entry = other.entry->id.str();
        if (Books(*other.entry, me.account, me.amount)) {
          part[i].fixed = other.entry;
        } else {
          Misbooked(me, other, p);
          if (p.Repoint) part[i].fixed = other.entry;
        }
      }
      pairs_[i] = std::move(p);
    }
    (void)of;
  }

  const std::optional<PairedLine>& Pair(size_t i) const {
    static const std::optional<PairedLine> none;
    return pairs_.empty() ? none : pairs_[i];
  }
  bool Opposite(size_t i) const { return !opposite_.empty() && opposite_[i]; }
  bool Any() const { return !pairs_.empty(); }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  struct Side {
    std::string_view id, account, status;
    const ledger::Entry* entry;  // in the books: its entry
    std::int64_t amount, day, seq;
    bool fresh;
    const BankTxn* whole;
    bool settled = false, opposite = false;
    size_t partner = kNone;
  };

  const BankTxn* Whole(size_t i) {
    Side& s = sides_[i];
    if (s.whole) return s.whole;
    auto [it, added] = read_.try_emplace(i);
    if (added) it->second = ReadTxn(book_, s.id);
    return it->second ? &*it->second : nullptr;
  }

  // Whether the two lines read as one move: either one's words or choices
  // point at the other's account.
  bool IsTransfer(size_t a, size_t b) {
    const Reads* x = ReadsOfSide(a);
    const Reads* y = ReadsOfSide(b);
    return (x && Fits(book_, *x, sides_[b].account)) || (y && Fits(book_, *y, sides_[a].account));
  }
  const Reads* ReadsOfSide(size_t i) {
    std::optional<Reads>& r = reads_[i];
    if (!r) {
      const BankTxn* t = Whole(i);
      r = t ? ReadsOf(book_, *t, [this](std::string_view vendor, std::string_view text) {
        return classifier_.MatchRule(vendor, text);
      })
            : Reads{};
    }
    return &*r;
  }

  // The pair's other line is in the books with an entry that does not book
  // this line's side: which account it booked instead, and whether matching
  // may move that side here (the entry was written by the review for that
  // line, on a guess or to the uncategorized account, and no statement line
  // of that account claims it).
  void Misbooked(const Side& me, const Side& other, PairedLine& p) {
    const ledger::Line* side = nullptr;
    int found = 0;
    for (const ledger::Line& l : other.entry->lines)
      if (l.account.view() != other.account && Books(l, l.account.view(), me.amount)) {
        side = &l;
        ++found;
      }
    if (found != 1) {
      for (const ledger::Line& l : other.entry->lines)
        if (l.account.view() != other.account) {
          p.Booked = l.account.str();
          break;
        }
      return;
    }
    p.Booked = side->account.str();
    if (other.status != "posted" || other.entry->source.view() != "bank") return;
    const BankTxn* t = Whole(static_cast<size_t>(&other - sides_.data()));
    if (!t || t->Source == "manual") return;
    for (const Side& s : sides_)
      if (s.entry == other.entry && s.account == p.Booked) return;
    p.Repoint = true;
  }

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

// The suggestion of one new transaction from what the search found for it.
class Suggester {
 public:
  explicit Suggester(const ledger::Book& book) : classifier_(book), transfers_(book) {}

  Suggestion For(const BankTxn& t, const Found& f, const std::optional<PairedLine>& pair = {},
                 bool opposite = false) const {
    Suggestion s;
    if (f.entry) {
      const ledger::Entry& e = *f.entry;
      s.Match = scan::EntryRow{e.id, e.date, e.payee, e.memo, e.Amount(), f.days};
    } else if (f.receipt) {
      s.Receipt = *f.receipt;
    }
    s.Pair = pair;
    s.Opposite = opposite;
    if (t.Source == "manual" && !t.Category.empty()) {
      s.Category = t.Category;
      s.Source = "manual";
    } else if (pair) {
      // One movement between two own accounts: the other side is the other
      // line's account, unless its entry is in the books on another one
      // (the row says so rather than offer a second posting).
      if (pair->Booked.empty() && t.Lines.empty()) {
        s.Category = pair->Account;
        s.Source = "transfer";
      }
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

  const scan::Classifier& classifier() const { return classifier_; }

 private:
  scan::Classifier classifier_;
  TransferGuesser transfers_;
};

bool Claiming(std::string_view status) { return status == "posted" || status == "matched"; }

}  // namespace

bool readsAsTransfer(const ledger::Book& book, const BankTxn& t, std::string_view other) {
  const Reads r = ReadsOf(book, t, [&book](std::string_view vendor, std::string_view text) {
    return scan::MatchRule(book, vendor, text);
  });
  return Fits(book, r, other);
}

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
  const Suggester suggester(book);
  // The pairing keeps views into these: made whole before it starts.
  std::vector<std::optional<TxnView>> views;
  views.reserve(txns.size());
  for (const BankTxn& t : txns) {
    views.push_back(TxnViewOf(t));
    if (!views.back()) views.back() = ReadTxnViewOf(EncodeTxn(t));
  }
  const Pairing pairs(book, suggester.classifier(), fresh, of, [&](auto&& f) {
    for (size_t i = 0; i < txns.size(); ++i)
      if (views[i]) f(txns[i].ID, *views[i], [&txns, i] { return &txns[i]; });
  });
  auto is_claimed = [&claimed](std::string_view account, std::string_view entry) {
    return claimed.contains({account, entry});
  };
  Search search(entries, receipts, fresh, is_claimed);
  ShareMatches(pairs, fresh, search, is_claimed);
  for (size_t i = 0; i < fresh.size(); ++i)
    out[of[i]->ID] = suggester.For(*of[i], search[i], pairs.Pair(i), pairs.Opposite(i));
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
    EachTxn(book, [&](const std::string& id, const TxnView& v) {
      f(id, v, [&want, &v]() -> const BankTxn* {
        auto w = want.find(&v);
        return w == want.end() ? nullptr : w->second;
      });
    });
  });
  Search search(entries, *receipts_, part, claimed);
  ShareMatches(pairs, part, search, claimed);
  for (size_t i = 0; i < part.size(); ++i)
    if (of[i]) out[of[i]->ID] = suggester_->For(*of[i], search[i], pairs.Pair(i), pairs.Opposite(i));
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
    auto kept = states_.Find(book, [&](auto& s) -> std::shared_ptr<Kept> {
      if (s.stamp == book.stamp()) return s.state;
      // Followed in place only when no caller holds it: readers of one
      // state of a book may run side by side, but the book changes only
      // while none of them runs.
      if (s.state.use_count() == 1)
        if (auto touched = book.TouchedSince(s.stamp); touched && s.state->Follow(book, *touched)) {
          s.stamp = book.stamp();
          return s.state;
        }
      s.state.reset();  // possibly followed part way
      return nullptr;
    });
    if (kept) return kept;
    auto made = std::make_shared<Kept>(book);
    states_.Put(book, made);
    return made;
  }
  size_t Forget() { return states_.Forget(); }
  size_t Forget(const ledger::Book& book) { return states_.Forget(book); }

 private:
  detail::BookStates<Kept, kKeptReviewStates> states_;
};

KeptCache& Cache() {
  static KeptCache cache;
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

detail::KeptPage detail::KeptFirstPage(const ledger::Book& book, bool only_new, size_t limit) {
  auto kept = Cache().Get(book);
  return {kept->FirstIDs(only_new, limit), kept->counts()};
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
