// The pairing of statement lines into movements between money accounts.
#include "internal/modules/bank/pairing.h"

#include <algorithm>
#include <cstdlib>

namespace qv::modules::bank::detail {

bool Books(const ledger::Line& l, std::string_view account, std::int64_t amount) {
  return l.account.view() == account && ((amount > 0 && l.debit == amount) || (amount < 0 && l.credit == -amount));
}
bool Books(const ledger::Entry& e, std::string_view account, std::int64_t amount) {
  return std::ranges::any_of(e.lines, [&](const ledger::Line& l) { return Books(l, account, amount); });
}

void Pairing::Link(std::span<NewTxn> part) {
  std::unordered_map<std::string_view, size_t, detail::QuickHash> by_id;
  by_id.reserve(sides_.size());
  for (size_t i = 0; i < sides_.size(); ++i) by_id.emplace(sides_[i].id, i);
  // Candidate pairs: opposite amounts, other accounts, at most the days of
  // a match apart, one of them new.
  std::unordered_map<std::int64_t, std::vector<size_t>> in, out;
  for (size_t i = 0; i < sides_.size(); ++i) {
    if (sides_[i].settled) continue;
    (sides_[i].amount > 0 ? in : out)[sides_[i].amount].push_back(i);
  }
  struct Edge {
    std::int64_t apart, first, a, b;
  };
  std::vector<Edge> edges;
  for (auto& [amount, ins] : in) {
    auto outs = out.find(-amount);
    if (outs == out.end()) continue;
    auto by_day = [this](size_t x, size_t y) { return sides_[x].day < sides_[y].day; };
    std::ranges::sort(outs->second, by_day);
    for (size_t a : ins) {
      const Side& x = sides_[a];
      auto from = std::ranges::lower_bound(outs->second, x.day - kMatchDays, {},
                                           [this](size_t k) { return sides_[k].day; });
      for (auto it = from; it != outs->second.end() && sides_[*it].day <= x.day + kMatchDays; ++it) {
        const Side& y = sides_[*it];
        if (x.account == y.account || (!x.fresh && !y.fresh)) continue;
        if (!IsTransfer(a, *it)) {
          // Not read as a transfer: no pair, but never parked either.
          sides_[a].opposite = sides_[*it].opposite = true;
          continue;
        }
        edges.push_back({std::llabs(x.day - y.day), std::min(x.seq, y.seq), static_cast<std::int64_t>(a),
                         static_cast<std::int64_t>(*it)});
      }
    }
  }
  // Nearest dates first; then the earlier written.
  std::ranges::sort(edges, [](const Edge& p, const Edge& q) {
    if (p.apart != q.apart) return p.apart < q.apart;
    if (p.first != q.first) return p.first < q.first;
    return std::pair(p.a, p.b) < std::pair(q.a, q.b);
  });
  for (const Edge& e : edges) {
    Side &x = sides_[static_cast<size_t>(e.a)], &y = sides_[static_cast<size_t>(e.b)];
    if (x.partner != kNone || y.partner != kNone) continue;
    x.partner = static_cast<size_t>(e.b);
    y.partner = static_cast<size_t>(e.a);
  }

  // What each searched transaction takes from its pair.
  pairs_.resize(part.size());
  opposite_.resize(part.size());
  for (size_t i = 0; i < part.size(); ++i) {
    auto at = by_id.find(part[i].id);
    if (at == by_id.end()) continue;
    const Side& me = sides_[at->second];
    if (me.partner == kNone) {
      opposite_[i] = me.opposite;
      continue;
    }
    const Side& other = sides_[me.partner];
    PairedLine p{std::string(other.id), std::string(other.account), std::string(other.status), {}, {}, false};
    if (other.entry) {
      p.Entry = other.entry->id.str();
      if (Books(*other.entry, me.account, me.amount)) {
        part[i].fixed = other.entry;
      } else {
        Misbooked(me, other, p);
        if (p.Repoint) part[i].fixed = other.entry;
      }
    }
    pairs_[i] = std::move(p);
  }
}

const BankTxn* Pairing::Whole(size_t i) {
  Side& s = sides_[i];
  if (s.whole) return s.whole;
  auto [it, added] = read_.try_emplace(i);
  if (added) it->second = ReadTxn(book_, s.id);
  return it->second ? &*it->second : nullptr;
}

bool Pairing::IsTransfer(size_t a, size_t b) {
  const Reads* x = ReadsOfSide(a);
  const Reads* y = ReadsOfSide(b);
  return (x && Fits(book_, *x, sides_[b].account)) || (y && Fits(book_, *y, sides_[a].account));
}

const Reads* Pairing::ReadsOfSide(size_t i) {
  std::optional<Reads>& r = reads_[i];
  if (!r) {
    const BankTxn* t = Whole(i);
    r = t ? ReadsOf(book_, *t, [this](std::string_view vendor, std::string_view text) {
      return classifier_.MatchRule(vendor, text);
    })
          : Reads{};
  }
  return &*r;
}

void Pairing::Misbooked(const Side& me, const Side& other, PairedLine& p) {
  const ledger::Line* side = nullptr;
  int found = 0;
  for (const ledger::Line& l : other.entry->lines)
    if (l.account.view() != other.account && Books(l, l.account.view(), me.amount)) {
      side = &l;
      ++found;
    }
  if (found != 1) {
    for (const ledger::Line& l : other.entry->lines)
      if (l.account.view() != other.account) {
        p.Booked = l.account.str();
        break;
      }
    return;
  }
  p.Booked = side->account.str();
  if (other.status != "posted" || other.entry->source.view() != "bank") return;
  const BankTxn* t = Whole(static_cast<size_t>(&other - sides_.data()));
  if (!t || t->Source == "manual") return;
  for (const Side& s : sides_)
    if (s.entry == other.entry && s.account == p.Booked) return;
  p.Repoint = true;
}

}  // namespace qv::modules::bank::detail
