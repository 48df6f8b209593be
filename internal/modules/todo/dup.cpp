// Duplicate detection: entries of equal amount whose dates lie within a few
// days of each other, whatever their source, account or payee spelling.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <numeric>
#include <tuple>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "internal/base/text.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/payroll.h"
#include "internal/modules/followed.h"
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
  std::string member;     // the LLC member whose own account it moves ("01".."99", "*" for several), or empty
};

// The member number ("01".."99") of a multi-member LLC member's own
// account (31nn capital, 32nn distributions, 65nn guaranteed payments, 26nn
// loan), or empty.
std::string_view memberNumber(const ledger::Book& book, std::string_view account) {
  const ledger::Account* a = book.Account(account);
  if (!a || a->code.size() != 4) return {};
  const std::string_view code = a->code, head = code.substr(0, 2), nn = code.substr(2);
  if ((head != "31" && head != "32" && head != "65" && head != "26") || nn == "00" ||
      !std::isdigit(static_cast<unsigned char>(nn[0])) || !std::isdigit(static_cast<unsigned char>(nn[1])))
    return {};
  return nn;
}

// The member whose own accounts these are: the number, "*" for several,
// empty for none (and on any other book type).
template <class Accounts>
std::string memberOfAccounts(const ledger::Book& book, const Accounts& accounts) {
  if (book.info().type != "mmllc") return {};
  std::string out;
  for (std::string_view account : accounts) {
    const std::string_view nn = memberNumber(book, account);
    if (nn.empty()) continue;
    if (out.empty()) out = nn;
    else if (out != nn) out = "*";
  }
  return out;
}

// The member of a multi-member LLC whose own account the entry moves.
std::string memberOf(const ledger::Book& book, const ledger::Entry& e) {
  std::vector<std::string_view> accounts;
  for (const auto& l : e.lines) accounts.push_back(l.account.view());
  return memberOfAccounts(book, accounts);
}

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
  // Equal payments to two members (distributions, guaranteed payments) are
  // two payments.
  if (!lx.member.empty() && !ly.member.empty() && lx.member != ly.member) return true;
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

namespace {

using Groups = std::vector<std::vector<const ledger::Entry*>>;

// A candidate with its amount and day number worked out once. Its id is
// held apart from its entry, which may be gone by the time the state hears
// of it.
struct Cand {
  std::int64_t amount = 0;
  std::optional<std::int64_t> day;
  const ledger::Entry* e = nullptr;
  base::SharedText id;
};

// By amount, date and id, so that each scan stops early. Day numbers order
// real dates as their texts do and compare faster; a date that does not
// read (no checked entry has one) falls back to its text.
bool candOrder(const Cand& x, const Cand& y) {
  if (x.amount != y.amount) return x.amount < y.amount;
  if (x.day && y.day) {
    if (*x.day != *y.day) return *x.day < *y.day;
  } else if (int c = x.e->date.compare(y.e->date); c != 0) {
    return c < 0;
  }
  return x.id.view() < y.id.view();
}

bool byAmount(const Cand& c, std::int64_t amount) { return c.amount < amount; }
bool belowAmount(std::int64_t amount, const Cand& c) { return amount < c.amount; }

// A save touches an entry or two; beyond this many touched entries the
// state is made again rather than moved one candidate at a time.
constexpr size_t kFollowMost = 64;

}  // namespace

// The duplicate groups of a book. Pairs are only ever of one amount, so a
// change to an entry is met by working again the groups of the amounts it
// had and has; the confirmations, mutes, invoices and pay runs bear on
// every pair, and the chart on which entries are transfers.
class DupState {
 public:
  DupState(const ledger::Book& book, int window) : window_(window) {
    // 1. The candidates.
    cands_.reserve(book.entry_list().size());
    for (const ledger::Entry* e : book.entry_list())
      if (candidate(*e)) cands_.push_back(Cand{e->Amount(), dayOf(e->date), e, e->id});
    // 2. In order.
    std::sort(cands_.begin(), cands_.end(), candOrder);
    amount_of_.reserve(cands_.size());
    for (const Cand& c : cands_) amount_of_.emplace(c.id.view(), c.amount);
    // 3-7.
    regroupAll(book);
  }

  int window() const { return window_; }
  const Groups& groups() const { return groups_; }

  bool Follow(const ledger::Book& book, std::span<const ledger::Touch> touched) {
    std::vector<std::string_view> ids;  // touched entries, each once, in the order first touched
    std::unordered_set<std::string_view> seen;
    bool records = false;
    for (const ledger::Touch& t : touched) {
      switch (t.what) {
        case ledger::Touch::What::None: break;
        case ledger::Touch::What::Other: return false;
        case ledger::Touch::What::Record:
          records = records || t.kind == "dupok" || t.kind == "dupmute" || t.kind == "invoice" || t.kind == "payrun";
          break;
        case ledger::Touch::What::Entry:
          if (seen.insert(t.id).second) ids.push_back(t.id);
          break;
      }
    }
    if (ids.size() > kFollowMost) return false;
    std::set<std::int64_t> dirty;
    // Every touched entry's candidate as it was goes first (found by the
    // amount it had), so that the order below only meets live entries.
    for (std::string_view id : ids) {
      auto had = amount_of_.find(id);
      if (had == amount_of_.end()) continue;
      const std::int64_t amount = had->second;
      dirty.insert(amount);
      auto lo = std::lower_bound(cands_.begin(), cands_.end(), amount, byAmount);
      auto hi = std::upper_bound(lo, cands_.end(), amount, belowAmount);
      auto at = std::find_if(lo, hi, [id](const Cand& c) { return c.id.view() == id; });
      amount_of_.erase(had);  // its key views the candidate's id
      if (at != hi) cands_.erase(at);
    }
    // Then its candidate as it is now, if any.
    for (std::string_view id : ids) {
      const ledger::Entry* e = book.FindEntry(id);
      if (!e || !candidate(*e)) continue;
      Cand c{e->Amount(), dayOf(e->date), e, e->id};
      auto at = cands_.insert(std::upper_bound(cands_.begin(), cands_.end(), c, candOrder), std::move(c));
      amount_of_.emplace(at->id.view(), at->amount);
      dirty.insert(at->amount);
    }
    if (records) {
      regroupAll(book);
      return true;
    }
    for (std::int64_t amount : dirty) regroup(book, amount);
    collect();
    return true;
  }

 private:
  void regroupAll(const ledger::Book& book) {
    // 3. The confirmations and mutes; what invoices and pay runs posted.
    chk_ = newChecker(book);
    posted_ = postedFor(book);
    by_amount_.clear();
    for (size_t from = 0; from < cands_.size();) {
      size_t to = from + 1;
      while (to < cands_.size() && cands_[to].amount == cands_[from].amount) ++to;
      if (to - from > 1) group(book, from, to);
      from = to;
    }
    collect();
  }

  void regroup(const ledger::Book& book, std::int64_t amount) {
    by_amount_.erase(amount);
    auto lo = std::lower_bound(cands_.begin(), cands_.end(), amount, byAmount);
    auto hi = std::upper_bound(lo, cands_.end(), amount, belowAmount);
    if (hi - lo > 1) group(book, static_cast<size_t>(lo - cands_.begin()), static_cast<size_t>(hi - cands_.begin()));
  }

  // 4-6. The groups of the candidates [from, to), all of one amount: each
  // joined with the following ones inside the window; union-find over
  // positions with path halving. A position takes part (parent set) only
  // once it is joined with another.
  void group(const ledger::Book& book, size_t from, size_t to) {
    const size_t n = to - from;
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> parent(n, kNone);
    std::vector<std::optional<Legs>> legs(n);
    auto find = [&parent](size_t i) {
      if (parent[i] == kNone) parent[i] = i;
      while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
      }
      return i;
    };
    // What the entry brings to the pair test, worked only for entries that
    // have a neighbour inside the window.
    auto legsOf = [&](size_t i) -> const Legs& {
      if (!legs[i]) {
        const ledger::Entry& e = *cands_[from + i].e;
        Legs l;
        if (auto it = posted_.find(e.id.str()); it != posted_.end()) l.link = it->second;
        l.transfer = isTransfer(book, e);
        l.member = memberOf(book, e);
        legs[i] = l;
      }
      return *legs[i];
    };
    for (size_t i = 0; i < n; ++i) {
      const Cand& x = cands_[from + i];
      for (size_t j = i + 1; j < n; ++j) {
        const Cand& y = cands_[from + j];
        if (daysBetween(x.day, y.day) > window_) break;
        if (skip(chk_, x.e->id, x.e->payee, y.e->id, y.e->payee, x.amount)) continue;
        if (related(*x.e, legsOf(i), *y.e, legsOf(j))) continue;
        size_t rx = find(i), ry = find(j);
        if (rx != ry) parent[rx] = ry;
      }
    }
    Groups groups;
    std::vector<size_t> slot(n, kNone);
    for (size_t i = 0; i < n; ++i) {
      if (parent[i] == kNone) continue;
      size_t root = find(i);
      if (slot[root] == kNone) {
        slot[root] = groups.size();
        groups.emplace_back();
      }
      groups[slot[root]].push_back(cands_[from + i].e);
    }
    if (groups.empty()) return;
    for (auto& g : groups) std::sort(g.begin(), g.end(), groupOrder);
    by_amount_[cands_[from].amount] = std::move(groups);
  }

  // 7. Newest first by the first entry's date, then by its id.
  void collect() {
    groups_.clear();
    for (const auto& [amount, groups] : by_amount_) groups_.insert(groups_.end(), groups.begin(), groups.end());
    std::sort(groups_.begin(), groups_.end(), [](const auto& x, const auto& y) {
      if (int c = x.front()->date.compare(y.front()->date); c != 0) return c > 0;
      return x.front()->id.view() < y.front()->id.view();
    });
  }

  const int window_;
  std::vector<Cand> cands_;
  std::unordered_map<std::string_view, std::int64_t> amount_of_;  // candidate id -> amount; keys view cands_' ids
  checker chk_;
  std::unordered_map<std::string, std::string> posted_;
  std::map<std::int64_t, Groups> by_amount_;  // the amounts that have groups
  Groups groups_;
};

std::vector<std::vector<const ledger::Entry*>> Duplicates(const ledger::Book& book, int window) {
  return DupState(book, window).groups();
}

std::shared_ptr<const DupState> KeptDuplicates(const ledger::Book& book, int window) {
  static auto& kept = *new modules::Followed<DupState, 8>;
  return kept.Get(
      book, [window](const DupState& s) { return s.window() == window; },
      [&] { return std::make_shared<DupState>(book, window); });
}

const std::vector<std::vector<const ledger::Entry*>>& DupGroups(const DupState& s) { return s.groups(); }

std::vector<EntryView> DupCheck(const ledger::Book& book, std::string_view date, std::int64_t amount,
                                std::string_view payee, std::string_view exclude,
                                std::span<const std::string> accounts) {
  // The member the new entry pays, where its accounts are known: an equal
  // payment to another member is another payment, as the list has it.
  const std::string member = memberOfAccounts(book, accounts);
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
    if (!member.empty()) {
      const std::string theirs = memberOf(book, *e);
      if (!theirs.empty() && theirs != member) continue;
    }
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
