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
  explicit Suggester(const ledger::Book& book)
      : book_(&book),
        employer_(book.RecCount("employee") > 0),
        tax_payments_(book.info().country == "US" && book.info().type != "mmllc" && book.info().type != "nonprofit"),
        classifier_(book),
        transfers_(book) {}

  // `offer`: what the offers for a customer's money gave the line, if any.
  Suggestion For(const BankTxn& t, const Found& f, const std::optional<PairedLine>& pair = {},
                 bool opposite = false, const InvoiceOffer* offer = nullptr) const;

  const scan::Classifier& classifier() const { return classifier_; }

 private:
  // Money paid to the IRS or a state's revenue department: the owner's
  // estimated tax account in place of what the classifier said, unless a
  // rule names an account off Schedule C; never a Schedule C line. An
  // employer's book is offered no estimated tax account: its payments to
  // them are mostly the payroll taxes it deposits.
  void TaxPayment(const BankTxn& t, std::string& category, std::string& source) const;

  const ledger::Book* book_;
  bool employer_;
  // Whether TaxPayment may change anything in this book: a US book, not a
  // partnership's (a pass-through entity may owe the state a tax of its
  // own: its book keeps what it says) nor a nonprofit's.
  bool tax_payments_;
  scan::Classifier classifier_;
  TransferGuesser transfers_;
};

// Whether a transaction in that status claims its entry.
inline bool Claiming(std::string_view status) { return status == "posted" || status == "matched"; }

}  // namespace qv::modules::bank::detail
