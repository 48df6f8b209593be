// Internal to the bank module's review: the suggestion of one new
// transaction made from what the match search and the pairing found for it
// (an entry, a receipt, the other line of a transfer) and, without those,
// an account for the other side from the classifier or the transfer words.
#pragma once

#include <optional>

#include "internal/ledger/book.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/bank/invoice_offer.h"
#include "internal/modules/bank/match_search.h"
#include "internal/modules/bank/transfers.h"
#include "internal/modules/scan/scan.h"

namespace qv::modules::bank::detail {

// The suggestion of one new transaction from what the search found for it.
class Suggester {
 public:
  explicit Suggester(const ledger::Book& book) : classifier_(book), transfers_(book) {}

  // `offer`: what the offers for a customer's money gave the line, if any.
  Suggestion For(const BankTxn& t, const Found& f, const std::optional<PairedLine>& pair = {},
                 bool opposite = false, const InvoiceOffer* offer = nullptr) const;

  const scan::Classifier& classifier() const { return classifier_; }

 private:
  scan::Classifier classifier_;
  TransferGuesser transfers_;
};

// Whether a transaction in that status claims its entry.
inline bool Claiming(std::string_view status) { return status == "posted" || status == "matched"; }

}  // namespace qv::modules::bank::detail
