// Internal to the bank module's review: the words that name a move of money
// between two of the book's accounts, and what a line's words and choices
// say of the other account of such a move. The transfer guess of a
// suggestion and the pairing of two statement lines both read them here.
// The patterns are compiled once and only read afterwards; thread-safe.
#pragma once

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/text.h"
#include "internal/ledger/book.h"
#include "internal/modules/bank/bank.h"

namespace qv::modules::bank::detail {

// Descriptions that name a transfer, and which other account they point at.
struct Transfer {
  std::unique_ptr<RE2> re;
  // "processor:<name>", "card" (the line names a card), "card_statement"
  // (a payment of some kind: on a card's own statement, that card's payment
  // line), "bank", or "pair" (a move between two own accounts). The last
  // two name no account: only the other line of a pair tells it.
  std::string_view target;
};

// The table, in the order it is read.
const std::array<Transfer, 7>& Transfers();

inline bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Whether the id names a money account of the book.
bool IsMoney(const ledger::Book& book, std::string_view id);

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
bool Fits(const ledger::Book& book, const Reads& r, std::string_view other);

}  // namespace qv::modules::bank::detail
