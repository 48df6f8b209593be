// The words that name a transfer, and the transfer answers of bank.h.
#include "internal/modules/bank/transfers.h"

#include "internal/modules/scan/scan.h"

namespace qv::modules::bank {
namespace detail {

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
        // A wallet's withdrawal to a bank card, or its top-up from one, and
        // the bank's line of it.
        make(R"((?i)\b(transfer|xfer|trnsfr)\s+(to|from)\b|\bwithdrawal to\b|\bdeposit from\b|online (banking )?transfer|提现|转出到银行卡|零钱充值|余额充值|普通充值)",
             "pair"),
    };
  }();
  return table;
}

bool IsMoney(const ledger::Book& book, std::string_view id) {
  const ledger::Account* a = id.empty() ? nullptr : book.Account(id);
  return a && isMoneyType(*a);
}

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

}  // namespace detail

using namespace detail;

std::string transferGuess(const ledger::Book& book, const BankTxn& t) { return TransferGuesser(book).Guess(t); }

bool readsAsTransfer(const ledger::Book& book, const BankTxn& t, std::string_view other) {
  const Reads r = ReadsOf(book, t, [&book](std::string_view vendor, std::string_view text) {
    return scan::MatchRule(book, vendor, text);
  });
  return Fits(book, r, other);
}

}  // namespace qv::modules::bank
