// Internal to the bank module's review: what it offers money a customer
// sends for a sales invoice (invoices.cpp), and the payment it records on
// the invoice when the money is posted.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ledger/book.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/bank/match_search.h"

namespace qv::modules::bank::detail {

// What is offered one new transaction of money in.
struct InvoiceOffer {
  std::optional<InvoiceDue> open;  // an open invoice it pays
  std::string receivable;          // then: the accounts receivable account's id
  bool customer = false;           // it names a customer who has invoices
};

// The offers for the transactions searched (`of`: the whole transaction of
// each, or nullptr), earlier dates first, each payment and invoice offered
// once: a line whose amount and fee make the whole of a payment recorded on
// an invoice into its money account, at most the days of a match away,
// gets that payment's entry in `found` (unless claimed(account, entry), or
// the search offered the entry already); a line naming a customer (its
// payee or description) gets that customer's open invoice of its whole
// amount, else the oldest one it pays a part of; a line naming no customer
// gets the one open invoice of exactly its whole amount, when only one has
// it. Lines the search found an entry for get no invoice, and those
// skip(i) names (a transfer's) nothing at all.
std::vector<InvoiceOffer> OfferInvoices(const ledger::Book& book, std::span<const NewTxn> txns,
                                        std::span<const BankTxn* const> of, std::span<Found> found,
                                        const std::function<bool(std::string_view, std::string_view)>& claimed,
                                        const std::function<bool(size_t)>& skip);

// The write that records the payment on the invoice (InvoiceBook::pay), and
// the one that takes the payment of an entry off its invoice
// (InvoiceBook::unpay).
base::Result<Op> PayInvoice(const ledger::Book& book, std::string_view invoice, const InvoicePaid& paid);
base::Result<std::optional<Op>> UnpayInvoice(const ledger::Book& book, std::string_view entry);

}  // namespace qv::modules::bank::detail
