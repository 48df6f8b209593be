// Money a customer sends for a sales invoice: offered as the payment already
// recorded on the invoice (its fee aside), or as the payment of the open
// invoice, never as a second sale.
#include <algorithm>
#include <array>
#include <map>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/base/text.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/bank/invoice_offer.h"

namespace qv::modules::bank {
namespace {

InvoiceBook& Hooks() {
  static InvoiceBook hooks;
  return hooks;
}

// A name as the offers compare it: letters and digits in lower case (other
// scripts kept as they are), without a legal form that ends it, so that
// "Acme Corp." on a statement finds the customer "ACME Corp, LLC".
std::string NameKey(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kForms = {"llc", "inc",     "corp",        "co",      "ltd",
                                                              "pllc", "llp",    "lp",          "pc",      "company",
                                                              "corporation", "incorporated", "limited", "plc"};
  std::vector<std::string> words(1);
  for (unsigned char ch : base::text::lower(name)) {
    if (std::isalnum(ch) || ch >= 0x80) {
      words.back() += static_cast<char>(ch);
    } else if (ch != '.' && !words.back().empty()) {
      words.emplace_back();  // a full stop joins "L.L.C." into one word
    }
  }
  if (words.back().empty()) words.pop_back();
  while (words.size() > 1 && std::ranges::find(kForms, words.back()) != kForms.end()) words.pop_back();
  std::string out;
  for (const std::string& w : words) out += w;
  return out;
}

}  // namespace

void SetInvoiceBook(InvoiceBook b) { Hooks() = std::move(b); }

std::vector<InvoiceDue> Invoices(const ledger::Book& book) {
  return Hooks().list ? Hooks().list(book) : std::vector<InvoiceDue>{};
}

namespace detail {

base::Result<Op> PayInvoice(const ledger::Book& book, std::string_view invoice, const InvoicePaid& paid) {
  if (!Hooks().pay) return std::unexpected(V("err.bad_request"));
  return Hooks().pay(book, invoice, paid);
}

base::Result<std::optional<Op>> UnpayInvoice(const ledger::Book& book, std::string_view entry) {
  if (!Hooks().unpay) return std::nullopt;
  return Hooks().unpay(book, entry);
}

std::vector<InvoiceOffer> OfferInvoices(const ledger::Book& book, std::span<const NewTxn> txns,
                                        std::span<const BankTxn* const> of, std::span<Found> found,
                                        const std::function<bool(std::string_view, std::string_view)>& claimed,
                                        const std::function<bool(size_t)>& skip) {
  std::vector<InvoiceOffer> out(txns.size());
  // Only money in is a customer's.
  const bool any_in = std::ranges::any_of(of, [](const BankTxn* t) { return t && t->Amount - t->Fee > 0; });
  if (!any_in) return out;
  const std::vector<InvoiceDue> invoices = Invoices(book);
  if (invoices.empty()) return out;
  const ledger::Account* receivable = book.AccountByCode("1100");

  // Customers by their names' keys, each with the invoices it has, and
  // the open invoices, oldest first: a line is compared with each customer
  // once, whatever the number of invoices.
  struct Customer {
    std::string key;
    std::vector<size_t> invoices;
  };
  std::vector<Customer> customers;
  std::vector<size_t> open_ones;
  // The payments recorded, by money account and amount.
  std::map<std::pair<std::string_view, std::int64_t>, std::vector<const InvoicePaid*>> paid;
  for (size_t k = 0; k < invoices.size(); ++k) {
    std::string key = NameKey(invoices[k].customer);
    if (key.size() >= 3) {
      auto c = std::ranges::find(customers, key, &Customer::key);
      if (c == customers.end()) c = customers.insert(c, Customer{std::move(key), {}});
      c->invoices.push_back(k);
    }
    if (invoices[k].balance > 0) open_ones.push_back(k);
    for (const InvoicePaid& p : invoices[k].payments) paid[{p.account, p.amount}].push_back(&p);
  }
  std::unordered_set<const ledger::Entry*> taken;
  for (const Found& f : found)
    if (f.entry) taken.insert(f.entry);
  std::vector<bool> invoice_taken(invoices.size());

  // Earlier dates first, as the search takes entries.
  std::vector<std::pair<DateKey, size_t>> order;
  for (size_t i = 0; i < txns.size(); ++i) order.emplace_back(DateKey(txns[i].date), i);
  std::ranges::stable_sort(order, [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<bool> named(invoices.size());
  for (const auto& [key, i] : order) {
    const BankTxn* t = of[i];
    if (!t || t->Status != "new" || skip(i)) continue;
    const std::int64_t gross = t->Amount - t->Fee;
    if (gross <= 0) continue;
    const std::string text = NameKey(t->Payee) + " " + NameKey(t->Desc);
    named.assign(invoices.size(), false);
    for (const Customer& c : customers) {
      if (text.find(c.key) == std::string::npos) continue;
      out[i].customer = true;
      for (size_t k : c.invoices) named[k] = true;
    }
    if (found[i].entry) continue;

    // 1. A payment recorded on an invoice, the whole the customer paid, of
    // which the processor kept its fee: the nearest such entry.
    if (auto p = paid.find({t->Account, gross}); t->Fee != 0 && p != paid.end()) {
      const ledger::Entry* best = nullptr;
      int best_days = kMatchDays + 1;
      for (const InvoicePaid* pay : p->second) {
        const int d = days(pay->date, t->Date);
        if (d >= best_days) continue;
        const ledger::Entry* e = book.FindEntry(pay->entry);
        if (!e || taken.contains(e) || claimed(t->Account, pay->entry)) continue;
        best = e;
        best_days = d;
      }
      if (best) {
        taken.insert(best);
        found[i].entry = best;
        found[i].days = best_days;
        continue;
      }
    }

    // 2. An open invoice of the customer it names: of that amount, else
    // one it pays a part of; one no customer is named for only when it is
    // the one open invoice of exactly that amount.
    if (!receivable || !t->Lines.empty() || (t->Source == "manual" && !t->Category.empty())) continue;
    std::optional<size_t> pick;
    for (size_t k : open_ones)
      if (!pick && named[k] && !invoice_taken[k] && invoices[k].balance == gross) pick = k;
    for (size_t k : open_ones)
      if (!pick && named[k] && !invoice_taken[k] && invoices[k].balance > gross) pick = k;
    if (!pick && !out[i].customer) {
      for (size_t k : open_ones) {
        if (invoice_taken[k] || invoices[k].balance != gross) continue;
        if (pick) {
          pick.reset();  // two alike: the user says which
          break;
        }
        pick = k;
      }
    }
    if (!pick) continue;
    invoice_taken[*pick] = true;
    out[i].open = invoices[*pick];
    out[i].receivable = receivable->id;
  }
  return out;
}

}  // namespace detail
}  // namespace qv::modules::bank
