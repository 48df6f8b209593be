// Suggestions for new transactions under review: an entry already in the
// books, an open receipt and an account for the other side; and the keyword
// a chosen category is remembered under.
#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/modules/bank/internal.h"
#include "internal/modules/bank/pairing.h"
#include "internal/modules/bank/suggest.h"
#include "internal/modules/taxpay.h"

namespace qv::modules::bank {
namespace {

using base::Json;

const RE2& KeywordTail() {
  static const RE2 re(R"([#*\d]{3,}.*$)");
  return re;
}

}  // namespace

namespace detail {

Suggestion Suggester::For(const BankTxn& t, const Found& f, const std::optional<PairedLine>& pair,
                           bool opposite, const InvoiceOffer* offer) const {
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
    TaxPayment(t, s.Category, s.Source);
  }
  // A customer's money settles an invoice. What the customer's earlier
  // entries say (the invoices' own sales among them) would count the sale
  // a second time: no such guess for a customer with invoices.
  if (offer && !pair) {
    if (offer->open) {
      s.Invoice = offer->open;
      s.Category = offer->receivable;
      s.Source = "invoice";
    } else if (offer->customer && s.Source == "history") {
      s.Category.clear();
      s.Source.clear();
    }
  }
  return s;
}

void Suggester::TaxPayment(const BankTxn& t, std::string& category, std::string& source) const {
  if (t.Amount >= 0 || !tax_payments_) return;
  const TaxAuthority who = TaxAuthorityOf(t.Payee + " " + t.Desc);
  if (who == TaxAuthority::kNone) return;
  const ledger::Account* now = category.empty() ? nullptr : book_->Account(category);
  const bool schedule_c = now && (now->tax_line.starts_with("C:") || now->tax_line.starts_with("1065:"));
  if (now && !schedule_c && source == "rule") return;
  const ledger::Account* est = employer_ ? nullptr : EstTaxAccount(*book_, who == TaxAuthority::kFederal);
  if (est) {
    category = est->id;
    source = "tax";
  } else if (schedule_c) {
    category.clear();
    source.clear();
  }
}

void WarmPatterns() {
  bool ok = KeywordTail().ok();
  for (const Transfer& t : Transfers()) ok = ok && t.re->ok();
  if (!ok) {
    base::log_line("bank: a fixed pattern does not compile");
    std::exit(1);
  }
}

}  // namespace detail

using namespace detail;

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
  if (v.Invoice) j["invoice"] = *v.Invoice;
}

void to_json(Json& j, const InvoiceDue& v) {
  j = Json{{"id", v.id}, {"number", v.number}, {"customer", v.customer}, {"balance", Money(v.balance)}};
}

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
  const std::vector<InvoiceOffer> offers = OfferInvoices(book, fresh, of, search.all(), is_claimed,
                                                         [&pairs](size_t i) { return pairs.Pair(i).has_value(); });
  for (size_t i = 0; i < fresh.size(); ++i)
    out[of[i]->ID] = suggester.For(*of[i], search[i], pairs.Pair(i), pairs.Opposite(i), &offers[i]);
  return out;
}

}  // namespace qv::modules::bank
