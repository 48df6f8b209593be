// Suggestions for new transactions under review: an entry already in the
// books, an open receipt and an account for the other side; and the keyword
// a chosen category is remembered under.
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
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

  EntryIndex(const ledger::Book& book, std::span<const BankTxn* const> wanted) {
    for (const BankTxn* t : wanted) by_account_[t->Account][t->Amount.cents];
    for (const ledger::Entry* e : book.entry_list()) {
      std::optional<std::int64_t> day;
      for (size_t i = 0; i < e->lines.size(); ++i) {
        const ledger::Line& l = e->lines[i];
        auto acct = by_account_.find(l.account);
        if (acct == by_account_.end()) continue;
        std::int64_t signed_amount = l.debit != 0 ? l.debit : -l.credit;
        auto list = acct->second.find(signed_amount);
        if (list == acct->second.end() || signed_amount == 0) continue;
        // Twice in one entry is still one candidate.
        if (!list->second.empty() && list->second.back().e == e) continue;
        if (!day) day = DayOf(e->date);
        if (!day) break;  // an entry without a real date is never near anything
        list->second.push_back({*day, e});
      }
    }
    for (auto& [account, lists] : by_account_)
      for (auto& [amount, list] : lists)
        std::ranges::stable_sort(list, [](const Item& a, const Item& b) {
          if (a.day != b.day) return a.day < b.day;
          return a.e->created < b.e->created;
        });
  }

  std::span<const Item> For(std::string_view account, std::int64_t amount) const {
    auto acct = by_account_.find(account);
    if (acct == by_account_.end()) return {};
    auto list = acct->second.find(amount);
    if (list == acct->second.end()) return {};
    return list->second;
  }

 private:
  ledger::StringMap<std::unordered_map<std::int64_t, std::vector<Item>>> by_account_;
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
  return entryClaimed(ledger::RecAll<BankTxn>(book, "banktxn"));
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

Suggestions Suggest(const ledger::Book& book, std::span<const BankTxn> txns) {
  Suggestions out;
  // Earlier transactions take entries and receipts first; equal dates keep
  // the order given.
  std::vector<const BankTxn*> order;
  for (const BankTxn& t : txns)
    if (t.Status == "new") order.push_back(&t);
  if (order.empty()) return out;
  std::ranges::stable_sort(order, [](const BankTxn* a, const BankTxn* b) { return a->Date < b->Date; });

  // The list is every transaction record: reading them again would double
  // the cost of a call.
  const ledger::StringMap<IDSet> claimed = entryClaimed(txns);
  const EntryIndex entries(book, order);
  const scan::Classifier classifier(book);
  const TransferGuesser transfers(book);

  // Open receipts with a total, in the order List gives them, by total.
  std::vector<scan::Receipt> receipts;
  for (auto& r : scan::List(book, 0, "open"))
    if (r.Total > 0) receipts.push_back(std::move(r));
  std::unordered_map<std::int64_t, std::vector<size_t>> by_total;
  for (size_t i = 0; i < receipts.size(); ++i) by_total[receipts[i].Total].push_back(i);
  std::vector<bool> receipt_taken(receipts.size());
  std::unordered_set<const ledger::Entry*> entry_taken;

  for (const BankTxn* t : order) {
    Suggestion s;
    const IDSet* own_claims = nullptr;
    if (auto it = claimed.find(t->Account); it != claimed.end()) own_claims = &it->second;

    // The nearest fitting entry; between equally near ones the first in
    // journal order.
    auto day = DayOf(t->Date);
    const ledger::Entry* chosen = nullptr;
    int best = kMatchDays + 1;
    if (day && t->Amount != 0) {
      auto list = entries.For(t->Account, t->Amount.cents);
      auto from = std::ranges::lower_bound(list, *day - kMatchDays, {}, &EntryIndex::Item::day);
      for (auto p = from; p != list.end() && p->day <= *day + kMatchDays; ++p) {
        int d = static_cast<int>(std::llabs(p->day - *day));
        if (d >= best || entry_taken.contains(p->e) || (own_claims && own_claims->contains(p->e->id))) continue;
        chosen = p->e;
        best = d;
      }
    }
    if (chosen) {
      entry_taken.insert(chosen);
      s.Match = scan::EntryRow{chosen->id, chosen->date, chosen->payee, chosen->memo, chosen->Amount(), best};
    } else if (t->Amount < 0) {
      // Money out with no entry yet: a receipt of the same total close by.
      if (auto it = by_total.find(-t->Amount.cents); it != by_total.end()) {
        for (size_t i : it->second) {
          const scan::Receipt& r = receipts[i];
          if (receipt_taken[i] || days(r.Date.empty() ? r.Uploaded : r.Date, t->Date) >= kReceiptDays) continue;
          receipt_taken[i] = true;
          s.Receipt = r;
          break;
        }
      }
    }

    if (t->Source == "manual" && !t->Category.empty()) {
      s.Category = t->Category;
      s.Source = "manual";
    } else if (t->Lines.empty()) {
      // Prepared lines already say where the money goes.
      scan::Classification c = classifier.Classify(t->Payee.empty() ? t->Desc : t->Payee, t->Desc, "",
                                                   t->Amount <= 0 ? "receipt" : "invoice");
      if (!c.Account.empty()) {
        s.Category = std::move(c.Account);
        s.Source = std::move(c.Source);
      } else if (s.Receipt && !s.Receipt->Account.empty()) {
        s.Category = s.Receipt->Account;
        s.Source = "receipt";
      } else if (std::string other = transfers.Guess(*t); !other.empty()) {
        s.Category = std::move(other);
        s.Source = "transfer";
      }
    }
    out[t->ID] = std::move(s);
  }
  return out;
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
