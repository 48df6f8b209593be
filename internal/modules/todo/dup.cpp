// Duplicate detection: entries of equal amount whose dates lie within a few
// days of each other, whatever their source, account or payee spelling.
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "internal/base/text.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/payroll.h"
#include "internal/modules/todo/todo.h"

namespace qv::todo {

using base::Json;

namespace {

inline constexpr int kNoDays = 9999;

// Day number of a date, or nothing when it does not read.
std::optional<std::int64_t> dayOf(std::string_view date) {
  auto d = base::parse_date(date);
  if (!d) return std::nullopt;
  return base::date_days(*d);
}

int daysBetween(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  if (!a || !b) return kNoDays;
  std::int64_t d = *a > *b ? *a - *b : *b - *a;
  return d > kNoDays ? kNoDays : static_cast<int>(d);
}

std::string muteKey(std::string_view payee, std::int64_t cents) {
  std::string k(payee);
  k += '|';
  k += std::to_string(cents);
  return k;
}

// Earlier date, then earlier creation, then smaller id: the order inside a
// group (the id keeps equal times from shuffling between runs).
bool groupOrder(const ledger::Entry* x, const ledger::Entry* y) {
  if (int c = x->date.compare(y->date); c != 0) return c < 0;
  if (x->created != y->created) return x->created < y->created;
  return x->id.view() < y->id.view();
}

// What a candidate brings to the test of whether two entries are legs of
// one movement rather than one movement recorded twice.
struct Legs {
  std::string_view link;  // the invoice or pay run the entry was posted for, or empty
  bool transfer = false;  // every line on a money account
};

// The entries an invoice or a pay run posted, by entry id: its own entry and
// an invoice's payments.
std::unordered_map<std::string, std::string> postedFor(const ledger::Book& book) {
  std::unordered_map<std::string, std::string> out;
  for (const auto& inv : ledger::RecAll<biz::Invoice>(book, "invoice")) {
    const std::string key = "invoice:" + inv.id;
    if (!inv.entry.empty()) out[inv.entry] = key;
    if (inv.payments)
      for (const auto& p : *inv.payments)
        if (!p.entry.empty()) out[p.entry] = key;
  }
  for (const auto& run : ledger::RecAll<biz::PayRun>(book, "payrun"))
    if (!run.entry.empty()) out[run.entry] = "payrun:" + run.id;
  return out;
}

bool isTransfer(const ledger::Book& book, const ledger::Entry& e) {
  if (e.lines.size() < 2) return false;
  for (const auto& l : e.lines) {
    const ledger::Account* a = book.Account(l.account.view());
    if (!a || !modules::bank::isMoneyType(*a)) return false;
  }
  return true;
}

// Some account is debited by one entry and credited by the other: an
// invoice and its payment (receivable), a transfer and the next one out of
// the same account, an entry and its reversal. One payment recorded twice
// moves every shared account the same way.
bool oppositeSides(const ledger::Entry& x, const ledger::Entry& y) {
  for (const auto& a : x.lines)
    for (const auto& b : y.lines)
      if (a.account.view() == b.account.view() && ((a.debit > 0 && b.credit > 0) || (a.credit > 0 && b.debit > 0)))
        return true;
  return false;
}

// The same accounts on the same sides.
bool sameMovement(const ledger::Entry& x, const ledger::Entry& y) {
  auto covered = [](const ledger::Entry& p, const ledger::Entry& q) {
    for (const auto& a : p.lines) {
      bool found = false;
      for (const auto& b : q.lines)
        if (a.account.view() == b.account.view() && (a.debit > 0) == (b.debit > 0)) found = true;
      if (!found) return false;
    }
    return true;
  };
  return covered(x, y) && covered(y, x);
}

// Two entries of one amount that belong together and are not a duplicate:
// those of one invoice or one pay run, two pay runs, legs of one movement,
// and a transfer between money accounts beside anything but the same
// transfer.
bool related(const ledger::Entry& x, const Legs& lx, const ledger::Entry& y, const Legs& ly) {
  if (!lx.link.empty() && lx.link == ly.link) return true;
  if (x.source.view() == "payroll" && y.source.view() == "payroll") return true;
  if (oppositeSides(x, y)) return true;
  if (lx.transfer || ly.transfer) return !(lx.transfer && ly.transfer && sameMovement(x, y));
  return false;
}

}  // namespace

void to_json(Json& j, const EntryView& v) {
  j = Json{{"id", v.id},          {"date", v.date},     {"payee", v.payee},       {"memo", v.memo},
           {"amount", v.amount},  {"source", v.source}, {"accounts", v.accounts}, {"locked", v.locked}};
}

EntryView view(const ledger::Book& book, const ledger::Entry& e) {
  EntryView v;
  v.id = e.id.str();
  v.date = e.date.str();
  v.payee = e.payee.str();
  v.memo = e.memo.str();
  v.amount = e.Amount();
  v.source = e.source.view().empty() ? "manual" : e.source.str();
  std::vector<std::string_view> seen;
  for (const auto& l : e.lines) {
    std::string_view id = l.account.view();
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    const ledger::Account* a = book.Account(id);
    if (!a) continue;
    v.accounts.push_back(a->code + " " + a->zh + " / " + a->en);
  }
  auto year = ledger::YearOf(v.date);
  v.locked = year && book.IsClosed(*year);
  return v;
}

std::string norm(std::string_view text) {
  // U+FFFD, which stands for an invalid byte, is a symbol and drops out.
  std::string out;
  for (char32_t cp : base::text::runes(base::text::lower(text))) {
    if (base::text::is_letter(cp) || base::text::is_digit(cp)) base::text::append_rune(out, cp);
  }
  return out;
}

int days(std::string_view a, std::string_view b) { return daysBetween(dayOf(a), dayOf(b)); }

bool candidate(const ledger::Entry& e) {
  std::string_view src = e.source.view();
  return src != "opening" && src != "auto" && e.Amount() > 0;
}

std::string pairKey(std::string_view a, std::string_view b) {
  if (b < a) std::swap(a, b);
  std::string k(a);
  k += '|';
  k += b;
  return k;
}

checker newChecker(const ledger::Book& book) {
  checker c;
  for (const auto& p : ledger::RecAll<DupOK>(book, "dupok")) c.ok.insert(pairKey(p.a, p.b));
  for (const auto& m : ledger::RecAll<DupMute>(book, "dupmute")) c.mute.insert(muteKey(m.payee, m.amount));
  return c;
}

bool skip(const checker& c, std::string_view x_id, std::string_view x_payee, std::string_view y_id,
          std::string_view y_payee, std::int64_t amount) {
  if (!c.ok.empty() && c.ok.contains(pairKey(x_id, y_id))) return true;
  if (c.mute.empty()) return false;
  for (std::string_view payee : {x_payee, y_payee}) {
    std::string p = norm(payee);
    if (!p.empty() && c.mute.contains(muteKey(p, amount))) return true;
  }
  return false;
}

std::vector<std::vector<const ledger::Entry*>> Duplicates(const ledger::Book& book, int window) {
  // 1. The candidates, with their amounts and day numbers worked out once.
  struct Cand {
    const ledger::Entry* e;
    std::int64_t amount;
    std::optional<std::int64_t> day;
    Legs legs;
  };
  const auto posted = postedFor(book);
  std::vector<Cand> cands;
  cands.reserve(book.entry_list().size());
  for (const ledger::Entry* e : book.entry_list()) {
    std::int64_t amount = e->Amount();
    std::string_view src = e->source.view();
    if (amount <= 0 || src == "opening" || src == "auto") continue;
    Legs legs;
    if (auto it = posted.find(e->id.str()); it != posted.end()) legs.link = it->second;
    legs.transfer = isTransfer(book, *e);
    cands.push_back({e, amount, dayOf(e->date), legs});
  }
  // 2. By amount, date and id, so that each scan below stops early. Day
  // numbers order real dates as their texts do and compare faster; a date
  // that does not read (no checked entry has one) falls back to its text.
  std::sort(cands.begin(), cands.end(), [](const Cand& x, const Cand& y) {
    if (x.amount != y.amount) return x.amount < y.amount;
    if (x.day && y.day) {
      if (*x.day != *y.day) return *x.day < *y.day;
    } else if (int c = x.e->date.compare(y.e->date); c != 0) {
      return c < 0;
    }
    return x.e->id.view() < y.e->id.view();
  });
  // 3. The confirmations and mutes.
  const checker chk = newChecker(book);
  // 4-5. Join each candidate with the following ones of its amount inside
  // the window; union-find over positions with path halving. A position
  // takes part (parent set) only once it is joined with another.
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> parent(cands.size(), kNone);
  auto find = [&parent](size_t i) {
    if (parent[i] == kNone) parent[i] = i;
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  };
  for (size_t i = 0; i < cands.size(); ++i) {
    const Cand& x = cands[i];
    for (size_t j = i + 1; j < cands.size(); ++j) {
      const Cand& y = cands[j];
      if (y.amount != x.amount || daysBetween(x.day, y.day) > window) break;
      if (skip(chk, x.e->id, x.e->payee, y.e->id, y.e->payee, x.amount)) continue;
      if (related(*x.e, x.legs, *y.e, y.legs)) continue;
      size_t rx = find(i), ry = find(j);
      if (rx != ry) parent[rx] = ry;
    }
  }
  // 6. The members of each component.
  std::vector<std::vector<const ledger::Entry*>> groups;
  std::vector<size_t> slot(cands.size(), kNone);
  for (size_t i = 0; i < cands.size(); ++i) {
    if (parent[i] == kNone) continue;
    size_t root = find(i);
    if (slot[root] == kNone) {
      slot[root] = groups.size();
      groups.emplace_back();
    }
    groups[slot[root]].push_back(cands[i].e);
  }
  for (auto& g : groups) std::sort(g.begin(), g.end(), groupOrder);
  // 7. Newest first by the first entry's date, then by its id.
  std::sort(groups.begin(), groups.end(), [](const auto& x, const auto& y) {
    if (int c = x.front()->date.compare(y.front()->date); c != 0) return c > 0;
    return x.front()->id.view() < y.front()->id.view();
  });
  return groups;
}

std::vector<EntryView> DupCheck(const ledger::Book& book, std::string_view date, std::int64_t amount,
                                std::string_view payee, std::string_view exclude) {
  // 1. The window of the settings.
  const int window = config(book).dup_days;
  // 2. The entry being entered stands as "new".
  const checker chk = newChecker(book);
  const auto day = dayOf(date);
  // 3-4. Every other candidate of that amount inside the window.
  std::vector<const ledger::Entry*> found;
  for (const ledger::Entry* e : book.entry_list()) {
    if (e->id.view() == exclude || !candidate(*e) || e->Amount() != amount) continue;
    if (daysBetween(dayOf(e->date), day) > window) continue;
    if (!exclude.empty() && chk.ok.contains(pairKey(exclude, e->id))) continue;
    if (skip(chk, "new", payee, e->id, e->payee, amount)) continue;
    found.push_back(e);
  }
  // 5. Newest first, then by id.
  std::sort(found.begin(), found.end(), [](const ledger::Entry* x, const ledger::Entry* y) {
    if (int c = x->date.compare(y->date); c != 0) return c > 0;
    return x->id.view() < y->id.view();
  });
  std::vector<EntryView> out;
  out.reserve(found.size());
  for (const ledger::Entry* e : found) out.push_back(view(book, *e));
  return out;
}

}  // namespace qv::todo
