// The pairing of statement lines gives the pairs of the plain rule, every
// candidate pair listed and sorted, on fixtures crowded with lines of one
// amount and day where most choices are ties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "internal/modules/bank/pairing.h"

namespace qv::modules::bank::detail {
namespace {

// The rule written plainly: every in/out combination within the days that
// may pair, sorted nearest first, then by the earlier written line of the
// pair, then by the in line and the out line; each taken when neither line
// is paired yet.
template <class Reads>
void PlainMatch(const std::vector<PairSide>& sides, const Reads& reads, std::vector<size_t>& partner,
                std::vector<bool>& opposite) {
  partner.assign(sides.size(), kNoPartner);
  opposite.assign(sides.size(), false);
  struct Edge {
    std::int64_t apart;
    size_t first, a, b;
  };
  std::vector<Edge> edges;
  for (size_t a = 0; a < sides.size(); ++a)
    for (size_t b = 0; b < sides.size(); ++b) {
      const PairSide &x = sides[a], &y = sides[b];
      if (x.settled || y.settled || x.amount <= 0 || y.amount != -x.amount) continue;
      if (std::llabs(x.day - y.day) > kMatchDays || x.account == y.account || (!x.fresh && !y.fresh)) continue;
      if (!reads(a, y.account) && !reads(b, x.account)) {
        opposite[a] = opposite[b] = true;
        continue;
      }
      edges.push_back({std::llabs(x.day - y.day), std::min(a, b), a, b});
    }
  std::ranges::sort(edges, [](const Edge& p, const Edge& q) {
    return std::tuple(p.apart, p.first, p.a, p.b) < std::tuple(q.apart, q.first, q.a, q.b);
  });
  for (const Edge& e : edges) {
    if (partner[e.a] != kNoPartner || partner[e.b] != kNoPartner) continue;
    partner[e.a] = e.b;
    partner[e.b] = e.a;
  }
}

struct Crowd {
  std::string what;
  int lines, amounts, days, accounts;
  double fresh, settled, reads;  // the share of lines new, settled, and of readings that point at the account
};

TEST(Pairing, SameAsEveryCombinationSorted) {
  const std::vector<Crowd> crowds = {
      {"one amount, one day, two accounts, all read as moves", 60, 1, 1, 2, 1.0, 0.0, 1.0},
      {"one amount within the days, half in the books", 80, 1, 6, 2, 0.5, 0.0, 1.0},
      {"one amount, three accounts, some readings", 80, 1, 4, 3, 0.7, 0.1, 0.3},
      {"two amounts, many days, few readings", 120, 2, 15, 3, 0.6, 0.1, 0.1},
      {"a few amounts over a month, four accounts", 150, 3, 30, 4, 0.8, 0.05, 0.5},
      {"mostly in the books", 100, 1, 8, 2, 0.2, 0.2, 0.7},
      {"no reading at all", 50, 1, 3, 2, 0.9, 0.0, 0.0},
      {"lines farther apart than the days of a match", 40, 1, 40, 2, 0.8, 0.0, 0.9},
  };
  std::mt19937_64 rng(105);
  int pairs = 0, marked = 0;
  for (const Crowd& c : crowds) {
    for (int round = 0; round < 40; ++round) {
      std::uniform_real_distribution<double> share(0, 1);
      std::vector<PairSide> sides(static_cast<size_t>(c.lines));
      for (PairSide& s : sides) {
        s.amount = (1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(c.amounts))) * 100 * (rng() % 2 ? 1 : -1);
        s.day = 20'000 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(c.days));
        s.account = static_cast<std::uint32_t>(rng() % static_cast<unsigned>(c.accounts));
        s.fresh = share(rng) < c.fresh;
        s.settled = share(rng) < c.settled;
      }
      // What each line reads as, per account: fixed for the round.
      std::vector<std::vector<char>> table(sides.size(), std::vector<char>(static_cast<size_t>(c.accounts)));
      for (auto& row : table)
        for (char& r : row) r = share(rng) < c.reads;
      auto reads = [&table](size_t i, std::uint32_t account) { return table[i][account] != 0; };
      std::vector<size_t> want_partner, got_partner;
      std::vector<bool> want_opposite, got_opposite;
      PlainMatch(sides, reads, want_partner, want_opposite);
      MatchSides(sides, reads, got_partner, got_opposite);
      ASSERT_EQ(got_partner, want_partner) << c.what << ", round " << round;
      ASSERT_EQ(got_opposite, want_opposite) << c.what << ", round " << round;
      for (size_t i = 0; i < sides.size(); ++i) {
        pairs += want_partner[i] != kNoPartner;
        marked += want_opposite[i];
      }
    }
  }
  // The fixtures reach both answers often.
  EXPECT_GT(pairs, 5000);
  EXPECT_GT(marked, 1000);
}

// Thousands of lines of one amount on one day: each line pairs with the
// earliest written line of the other account, and a line is read once per
// account, not once per line it meets.
TEST(Pairing, ACrowdOfOneAmountPairsInWriteOrder) {
  constexpr size_t kSide = 5000;
  std::vector<PairSide> sides;
  for (size_t i = 0; i < kSide; ++i) {
    sides.push_back({-2500, 20'000 + static_cast<std::int64_t>(i % 3), 0, true, false});
    sides.push_back({2500, 20'000 + static_cast<std::int64_t>(i % 3), 1, true, false});
  }
  size_t asked = 0;
  std::vector<size_t> partner;
  std::vector<bool> opposite;
  MatchSides(
      sides,
      [&asked](size_t, std::uint32_t) {
        ++asked;
        return true;
      },
      partner, opposite);
  for (size_t i = 0; i < sides.size(); ++i) ASSERT_EQ(partner[i], i ^ 1) << i;
  EXPECT_LE(asked, sides.size() * 2);
}

}  // namespace
}  // namespace qv::modules::bank::detail
