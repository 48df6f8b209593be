// The pairing of statement lines into movements between money accounts.
#include "internal/modules/bank/pairing.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>

namespace qv::modules::bank::detail {

bool Books(const ledger::Line& l, std::string_view account, std::int64_t amount) {
  return l.account.view() == account && ((amount > 0 && l.debit == amount) || (amount < 0 && l.credit == -amount));
}
bool Books(const ledger::Entry& e, std::string_view account, std::int64_t amount) {
  return std::ranges::any_of(e.lines, [&](const ledger::Line& l) { return Books(l, account, amount); });
}

namespace {

// The lines of one amount, day and account that a line may pair with, in
// write order, with a skip list past the ones paired already.
struct Lane {
  std::vector<std::uint32_t> at;    // the lines
  std::vector<std::uint32_t> next;  // from a place, the next place that may be unpaired

  // The first line after `line` not paired yet, or kNoPartner.
  template <class Paired>
  size_t After(size_t line, const Paired& paired) {
    const size_t end = at.size();
    size_t p = static_cast<size_t>(std::ranges::upper_bound(at, line) - at.begin());
    size_t r = p;
    while (r < end && paired(at[r])) r = next[r];
    while (p < end && p != r) p = std::exchange(next[p], static_cast<std::uint32_t>(r));
    return r < end ? at[r] : kNoPartner;
  }
};

struct LaneKey {
  std::uint32_t from;     // the run's first place in the lines by amount, day and account
  std::uint32_t account;  // of the line asking, for a lane of the lines read as moves to it
  std::uint8_t kind;      // kAll, kFresh, kReads, kFreshReads
  bool operator==(const LaneKey&) const = default;
};
struct LaneKeyHash {
  size_t operator()(const LaneKey& k) const {
    return (static_cast<size_t>(k.from) * 0x9E3779B97F4A7C15ULL) ^ (static_cast<size_t>(k.account) << 2) ^ k.kind;
  }
};

}  // namespace

void MatchSides(std::span<const PairSide> sides, const std::function<bool(size_t, std::uint32_t)>& reads,
                std::vector<size_t>& partner, std::vector<bool>& opposite) {
  partner.assign(sides.size(), kNoPartner);
  opposite.assign(sides.size(), false);
  // The lines taking part by amount, day, account, then write order: the
  // lines one line may meet lie in runs of one amount, day and account.
  std::vector<std::uint32_t> order;
  order.reserve(sides.size());
  for (size_t i = 0; i < sides.size(); ++i)
    if (!sides[i].settled) order.push_back(static_cast<std::uint32_t>(i));
  auto place = [&sides](std::uint32_t i) {
    const PairSide& s = sides[i];
    return std::tuple(s.amount, s.day, s.account, i);
  };
  std::ranges::sort(order, {}, place);
  // Each place's run end.
  std::vector<std::uint32_t> run_end(order.size());
  for (size_t p = order.size(); p-- > 0;) {
    const bool last = p + 1 == order.size() || std::get<0>(place(order[p])) != std::get<0>(place(order[p + 1])) ||
                      std::get<1>(place(order[p])) != std::get<1>(place(order[p + 1])) ||
                      std::get<2>(place(order[p])) != std::get<2>(place(order[p + 1]));
    run_end[p] = last ? static_cast<std::uint32_t>(p + 1) : run_end[p + 1];
  }
  // f(from, to) for each run of the amount on the days from..to.
  auto runs = [&](std::int64_t amount, std::int64_t from_day, std::int64_t to_day, auto&& f) {
    auto p = static_cast<size_t>(std::ranges::lower_bound(order, std::pair(amount, from_day), {}, [&sides](std::uint32_t i) {
                                   return std::pair(sides[i].amount, sides[i].day);
                                 }) -
                                 order.begin());
    while (p < order.size() && sides[order[p]].amount == amount && sides[order[p]].day <= to_day) {
      f(p, static_cast<size_t>(run_end[p]));
      p = run_end[p];
    }
  };

  // Whether a line reads as a move to an account: asked once a pair.
  std::unordered_map<std::uint64_t, bool> read;
  auto fits = [&](size_t i, std::uint32_t account) {
    auto [it, added] = read.try_emplace(static_cast<std::uint64_t>(i) << 32 | account, false);
    if (added) it->second = reads(i, account);
    return it->second;
  };
  enum : std::uint8_t { kAll, kFresh, kReads, kFreshReads };
  std::unordered_map<LaneKey, Lane, LaneKeyHash> lanes;
  auto lane = [&](size_t from, size_t to, std::uint8_t kind, std::uint32_t account) -> Lane& {
    const LaneKey key{static_cast<std::uint32_t>(from), kind >= kReads ? account : 0, kind};
    auto [it, added] = lanes.try_emplace(key);
    if (!added) return it->second;
    Lane& l = it->second;
    for (size_t p = from; p < to; ++p) {
      const std::uint32_t i = order[p];
      if ((kind == kFresh || kind == kFreshReads) && !sides[i].fresh) continue;
      if ((kind == kReads || kind == kFreshReads) && !fits(i, account)) continue;
      l.at.push_back(i);
    }
    l.next.resize(l.at.size());
    for (size_t p = 0; p < l.next.size(); ++p) l.next[p] = static_cast<std::uint32_t>(p + 1);
    return l;
  };
  auto paired = [&partner](std::uint32_t i) { return partner[i] != kNoPartner; };

  // A line meets a line of another account of the opposite amount, within
  // the days, one of them new; not read as a move either way, it is marked
  // (never parked), and so is the other, which meets it too.
  for (const std::uint32_t i : order) {
    const PairSide& me = sides[i];
    runs(-me.amount, me.day - kMatchDays, me.day + kMatchDays, [&](size_t from, size_t to) {
      const std::uint32_t other = sides[order[from]].account;
      if (opposite[i] || other == me.account || fits(i, other)) return;
      const size_t all = lane(from, to, me.fresh ? kAll : kFresh, 0).at.size();
      const size_t reading = lane(from, to, me.fresh ? kReads : kFreshReads, me.account).at.size();
      if (reading < all) opposite[i] = true;
    });
  }

  // Nearest dates first. Among pairs as near, the earlier written line of
  // the pair first, and of its possible partners the earliest written not
  // yet paired.
  for (std::int64_t apart = 0; apart <= kMatchDays; ++apart) {
    for (size_t i = 0; i < sides.size(); ++i) {
      const PairSide& me = sides[i];
      if (me.settled || paired(static_cast<std::uint32_t>(i))) continue;
      size_t best = kNoPartner;
      auto meet = [&](size_t from, size_t to) {
        const std::uint32_t other = sides[order[from]].account;
        if (other == me.account) return;
        if (lane(from, to, kAll, 0).After(i, paired) >= best) return;
        const bool mine = fits(i, other);
        Lane& l = me.fresh ? (mine ? lane(from, to, kAll, 0) : lane(from, to, kReads, me.account))
                           : (mine ? lane(from, to, kFresh, 0) : lane(from, to, kFreshReads, me.account));
        best = std::min(best, l.After(i, paired));
      };
      runs(-me.amount, me.day - apart, me.day - apart, meet);
      if (apart != 0) runs(-me.amount, me.day + apart, me.day + apart, meet);
      if (best == kNoPartner) continue;
      partner[i] = best;
      partner[best] = i;
    }
  }
}

void Pairing::Link(std::span<NewTxn> part) {
  std::unordered_map<std::string_view, size_t, detail::QuickHash> by_id;
  by_id.reserve(sides_.size());
  for (size_t i = 0; i < sides_.size(); ++i) by_id.emplace(sides_[i].id, i);
  // Lines pair across accounts: each account a number.
  std::unordered_map<std::string_view, std::uint32_t, detail::QuickHash> numbers;
  std::vector<std::string_view> accounts;
  std::vector<PairSide> lines(sides_.size());
  for (size_t i = 0; i < sides_.size(); ++i) {
    const Side& s = sides_[i];
    auto [it, added] = numbers.try_emplace(s.account, static_cast<std::uint32_t>(accounts.size()));
    if (added) accounts.push_back(s.account);
    lines[i] = {s.amount, s.day, it->second, s.fresh, s.settled};
  }
  std::vector<size_t> partner;
  std::vector<bool> opposite;
  MatchSides(
      lines,
      [&](size_t i, std::uint32_t account) { return Fits(book_, *ReadsOfSide(i), accounts[account]); },
      partner, opposite);
  for (size_t i = 0; i < sides_.size(); ++i) {
    sides_[i].partner = partner[i];
    sides_[i].opposite = opposite[i];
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
