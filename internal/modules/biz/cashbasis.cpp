// A business on the cash method: what its Schedule C and statements count
// beside the journal, which books sales on credit when they are made.
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/invoices_internal.h"

namespace qv::biz {
namespace {

using i128 = __int128;
using IdSet = std::unordered_set<std::string, ledger::StringHash, std::equal_to<>>;

// a x b / c rounded half away from zero; c above 0.
i128 mulDiv(i128 a, i128 b, i128 c) {
  const i128 p = a * b;
  const i128 q = p / c, r = p % c;
  if (2 * (r < 0 ? -r : r) >= c) return p < 0 ? q - 1 : q + 1;
  return q;
}

bool receivable(const ledger::Account& a) {
  constexpr std::string_view k = "1100";
  const bool under = a.code.size() > k.size() && a.code.starts_with(k) && a.code[k.size()] == '.';
  return a.type == "asset" && (a.code == k || a.parent == k || under);
}

bool onProfit(const ledger::Account& a) { return a.type == "income" || a.type == "expense"; }

}  // namespace

std::vector<ledger::BasisLine> CashBasisLines(const ledger::Book& book, std::string_view from, std::string_view to) {
  std::vector<ledger::BasisLine> out;
  IdSet receivables;
  for (const ledger::Account& a : book.accounts())
    if (receivable(a)) receivables.insert(a.id);
  if (receivables.empty()) return out;
  const ledger::Account* sales = book.AccountByCode("4000");
  const std::string fallback = sales ? sales->id : "";

  // Each invoice's sale, and what each of its payments brought in of each
  // income account: the payments so far of the whole, each account's share
  // rounded, less what the payments before brought. The sales tax in a
  // payment is no income.
  IdSet sale;
  ledger::StringMap<std::vector<std::pair<std::string, i128>>> received;
  for (const Invoice& inv : ledger::RecAll<Invoice>(book, "invoice")) {
    if (inv.status != "sent" && inv.status != "paid") continue;
    if (!inv.entry.empty()) sale.insert(inv.entry);
    const std::int64_t total = inv.Totals().total;
    if (!inv.payments || total <= 0) continue;
    const std::map<std::string, i128> income = detail::IncomeByAccount(inv, fallback);
    i128 before = 0;
    for (const InvPayment& p : *inv.payments) {
      const i128 after = before + p.amount.cents;
      auto& shares = received[p.entry];
      for (const auto& [account, cents] : income) {
        if (account.empty() || cents <= 0) continue;
        const i128 share = mulDiv(after, cents, total) - mulDiv(before, cents, total);
        if (share != 0) shares.emplace_back(account, share);
      }
      before = after;
    }
  }

  auto add = [&out](const ledger::Entry& e, const std::string& account, i128 net) {
    if (net != 0) out.push_back({e.date.str(), account, static_cast<std::int64_t>(net)});
  };
  for (const ledger::Entry* e : book.entry_list()) {
    const std::string_view date = e->date.view();
    if ((!from.empty() && date < from) || (!to.empty() && date > to)) continue;
    bool on_receivable = false, money = false;
    i128 in = 0;  // credits less debits on receivables: what the entry took in against them
    for (const ledger::Line& l : e->lines) {
      if (receivables.contains(l.account.view())) {
        on_receivable = true;
        in += static_cast<i128>(l.credit) - l.debit;
        continue;
      }
      const ledger::Account* a = book.Account(l.account.view());
      if (a && a->type == "asset") money = true;
    }
    if (!on_receivable) continue;
    auto drop_profit_lines = [&] {
      for (const ledger::Line& l : e->lines)
        if (const ledger::Account* a = book.Account(l.account.view()); a && onProfit(*a))
          add(*e, a->id, -(static_cast<i128>(l.debit) - l.credit));
    };
    // 1. An invoice's sale counts when it is paid, not when it is sent.
    if (sale.contains(e->id.view())) {
      drop_profit_lines();
      continue;
    }
    // 2. A payment recorded on an invoice brings in the invoice's income
    // accounts; its fee (a processor's) stays as booked.
    if (auto p = received.find(e->id.view()); p != received.end()) {
      for (const auto& [account, cents] : p->second) add(*e, account, -cents);
      continue;
    }
    // 3. Money taken in against receivables (or paid back out of them, a
    // refund) without an invoice counts as gross receipts when it moves.
    if (money) {
      if (!fallback.empty()) add(*e, fallback, -in);
      continue;
    }
    // 4. What moves no money (a credit to a customer, a bad debt written
    // off, a sale booked by hand) counts only when money follows: a debt
    // never received was never income.
    drop_profit_lines();
  }
  return out;
}

}  // namespace qv::biz
