// The Monte Carlo simulation of a plan: every simulated year replays one
// historical year of the plan's market, its stock return recentred on the
// plan's expected return and scaled by the volatility multiplier, paired
// with the same year's cash return. The generator is seeded, so a plan
// always gives the same figures.
#include <algorithm>
#include <array>
#include <cmath>

#include "internal/modules/wealth/internal.h"
#include "internal/modules/wealth/wealth.h"

namespace qv::wealth {

using base::Json;

// ---- generator ------------------------------------------------------------------------

namespace {

constexpr std::uint64_t kSeedLow = 0x9e3779b97f4a7c15;
constexpr std::uint64_t kMulHigh = 0x2360ed051fc65da4, kMulLow = 0x4385df649fccf645;
constexpr std::uint64_t kIncHigh = 0x5851f42d4c957f2d, kIncLow = 0x14057b7ef767814f;
constexpr std::uint64_t kCheapMul = 0xda942042e4dd58b5;

}  // namespace

Pcg::Pcg(std::uint64_t seed) : Pcg(seed, kSeedLow) {}

Pcg::Pcg(std::uint64_t high, std::uint64_t low) : state_((U128(high) << 64) | low) {}

std::uint64_t Pcg::Next() {
  // Unsigned arithmetic wraps modulo 2^128, as the step asks.
  state_ = state_ * ((U128(kMulHigh) << 64) | kMulLow) + ((U128(kIncHigh) << 64) | kIncLow);
  auto h = static_cast<std::uint64_t>(state_ >> 64);
  auto l = static_cast<std::uint64_t>(state_);
  h ^= h >> 32;
  h *= kCheapMul;
  h ^= h >> 48;
  h *= l | 1;
  return h;
}

std::uint64_t Pcg::Below(std::uint64_t n) {
  if ((n & (n - 1)) == 0) return Next() & (n - 1);
  // Lemire's multiply-and-shift; products whose low half falls below
  // (2^64 - n) mod n would favour small results and are drawn again.
  U128 p = U128(Next()) * n;
  auto low = static_cast<std::uint64_t>(p);
  if (low < n) {
    std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      p = U128(Next()) * n;
      low = static_cast<std::uint64_t>(p);
    }
  }
  return static_cast<std::uint64_t>(p >> 64);
}

// ---- simulation --------------------------------------------------------------------------

namespace {

constexpr std::array<double, 5> kPercentiles = {0.10, 0.25, 0.50, 0.75, 0.90};

// The values at each percentile's index p x (n - 1), rounded half away
// from zero; the range is reordered. Selecting the indices in ascending order
// gives the values a full sort would put there.
std::array<double, 5> percentiles(std::vector<double>::iterator first, std::vector<double>::iterator last) {
  std::array<double, 5> out{};
  auto n = static_cast<double>(last - first);
  auto from = first;
  for (size_t i = 0; i < kPercentiles.size(); ++i) {
    auto at = first + static_cast<std::ptrdiff_t>(std::round(kPercentiles[i] * (n - 1)));
    if (at >= from) {
      std::nth_element(from, at, last);
      from = at + 1;
    }
    out[i] = *at;
  }
  return out;
}

Simulation noData() {
  Simulation s;
  s.error = "no data";
  return s;
}

}  // namespace

Simulation MonteCarlo(std::uint64_t seed, const Assumptions& a) {
  // 1. The market, looked up by the key the plan resolved.
  Market m = marketByKey(a.market);
  if (m.Stock.empty() || (!m.Cash.empty() && m.Cash.size() != m.Stock.size())) return noData();
  if (a.sims < 1 || a.end_age < a.age) return noData();

  // 2. Preparation. The historical mean recentres the draws on the plan's
  // return, lifted by half the variance so the compound growth matches it.
  double mean = 0;
  for (double v : m.Stock) mean += v;
  mean /= static_cast<double>(m.Stock.size());
  double mu = a.return_ + m.SD * m.SD / 200;
  const int years = a.end_age - a.age + 1;
  const int paths = a.sims;
  const auto stride = static_cast<size_t>(paths);

  // What every path shares for year c: stock share, flows and deflator.
  struct Year {
    double w, in, out, deflator;
  };
  std::vector<Year> plan(static_cast<size_t>(years));
  for (int c = 0; c < years; ++c) {
    auto [in, out] = a.flows(c);
    plan[static_cast<size_t>(c)] = {a.StockWeight(a.age + c), in, out, std::pow(1 + a.inflation / 100, c + 1)};
  }

  Pcg rng(seed);
  std::vector<double> values(static_cast<size_t>(years) * stride);  // year-major: a year's paths side by side
  std::vector<double> growth(stride);
  std::vector<int> reach_ages;
  int successes = 0, by_retire = 0;
  const bool cash = !m.Cash.empty();

  // 3. Paths one after another, years in order, one draw per year even
  // after a path has run dry, so every path sees the same stream position.
  for (int k = 0; k < paths; ++k) {
    double h = a.start, g = 1;
    bool ok = true;
    int reach = -1;
    for (int c = 0; c < years; ++c) {
      const Year& y = plan[static_cast<size_t>(c)];
      auto e = static_cast<size_t>(rng.Below(m.Stock.size()));
      double s = std::max(-100.0, (m.Stock[e] - mean) * a.vol_mult + mu);
      double o = cash ? m.Cash[e] + (a.bond - m.CashRate) : a.bond;
      double G = (s * y.w + o * (1 - y.w)) / 100 + 1;
      double t = h * G + y.in - y.out;
      g *= G;
      if (t <= 0) {
        h = 0;
        if (y.out > 0) ok = false;
      } else {
        h = t;
      }
      double v = h / y.deflator;
      values[static_cast<size_t>(c) * stride + static_cast<size_t>(k)] = v;
      if (reach < 0 && a.target > 0 && v >= a.target) reach = a.age + c + 1;
    }
    // 4. The path's summary.
    if (reach >= 0) {
      reach_ages.push_back(reach);
      if (reach <= a.retire_age) ++by_retire;
    }
    // A path that lost everything grew by -100 %; no root of a negative.
    growth[static_cast<size_t>(k)] = g > 0 ? (std::pow(g, 1.0 / years) - 1) * 100 : -100;
    if (ok) ++successes;
  }

  Simulation out;
  out.sims = paths;
  // 5. Bands per year.
  for (int c = 0; c < years; ++c) {
    auto first = values.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(c) * stride);
    auto p = percentiles(first, first + static_cast<std::ptrdiff_t>(stride));
    Band b{a.age + c + 1, round2(p[0]), round2(p[1]), round2(p[2]), round2(p[3]), round2(p[4])};
    if (b.age == a.retire_age) out.at_retire = b;
    out.bands.push_back(b);
  }
  // 6. The age by which half of all paths reached the target.
  size_t half = stride / 2;
  if (reach_ages.size() > half) {
    std::nth_element(reach_ages.begin(), reach_ages.begin() + static_cast<std::ptrdiff_t>(half), reach_ages.end());
    out.median_target_age = reach_ages[half];
  }
  // 7. Growth percentiles.
  auto gp = percentiles(growth.begin(), growth.end());
  out.cagr = {round2(gp[0]), round2(gp[2]), round2(gp[4])};
  // 8. Rates.
  double n = paths;
  out.success_rate = round2(successes / n * 100);
  out.target_by_retire = round2(by_retire / n * 100);
  out.target_ever = round2(static_cast<double>(reach_ages.size()) / n * 100);
  out.stock_mean_used = round2(mu);
  out.stock_sd_used = round2(a.vol_mult * m.SD);
  return out;
}

// ---- JSON --------------------------------------------------------------------------------

void to_json(Json& j, const Band& b) {
  j = Json{{"age", b.age}, {"p10", b.p10}, {"p25", b.p25}, {"p50", b.p50}, {"p75", b.p75}, {"p90", b.p90}};
}

void to_json(Json& j, const Growth& g) { j = Json{{"p10", g.p10}, {"p50", g.p50}, {"p90", g.p90}}; }

void to_json(Json& j, const Simulation& s) {
  if (!s.error.empty()) {
    j = Json{{"error", s.error}};
    return;
  }
  j = Json{{"sims", s.sims},
           {"bands", s.bands},
           {"success_rate", s.success_rate},
           {"target_by_retire", s.target_by_retire},
           {"target_ever", s.target_ever},
           {"median_target_age", s.median_target_age},
           {"at_retire", s.at_retire},
           {"cagr", s.cagr},
           {"stock_mean_used", s.stock_mean_used},
           {"stock_sd_used", s.stock_sd_used}};
}

}  // namespace qv::wealth
