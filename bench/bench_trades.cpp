// Lot matching over a book of 100,000 brokerage trades: 200 symbols in 3
// accounts over five years, prices on a random walk so that about half of
// the sales lose and many fall within 30 days of another purchase, and
// 1,000 stock gifts to a donor-advised fund. The matching itself, one
// year's Form 8949 reply, and the fund summary with its candidates.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/synthetic_book.h"
#include "internal/modules/assets/assets.h"

namespace {

using namespace qv;

constexpr int kTrades = 100'000;
constexpr int kSymbols = 200;
constexpr int kAccounts = 3;
constexpr int kGifts = 1'000;
constexpr int kDays = 5 * 365;

struct Stats {
  int buys = 0, sells = 0, losing = 0, washed = 0;
};
Stats g_stats;

// Record ids as the record routes make them: 32 hexadecimal characters.
std::string Id(int n) { return fmt::format("{:032x}", 0x9e3779b97f4a7c15ULL * static_cast<unsigned>(n + 1)); }

ledger::Book MakeBook() {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> step(0, 0.03);
  bench::EventLog log(base::Time::from_unix(1'735'700'000));
  log.Created(bench::NewBook("personal"));
  for (int a = 0; a < kAccounts; ++a) {
    assets::InvAcct acct;
    acct.id = Id(a);
    acct.name = fmt::format("Broker {}", a);
    acct.basis_reported = a != 2;
    log.Put("invacct", acct.id, base::Json(acct));
  }
  std::vector<double> price(kSymbols);
  for (auto& p : price) p = 10 + static_cast<double>(rng() % 190);
  // Shares held per account and symbol, so that sales mostly stay covered.
  std::map<std::pair<int, int>, double> held;
  std::vector<std::string> buy_ids;
  for (int i = 0; i < kTrades; ++i) {
    const int sym = static_cast<int>(rng() % kSymbols);
    const int acct = static_cast<int>(rng() % kAccounts);
    price[static_cast<size_t>(sym)] *= std::exp(step(rng));
    assets::Trade tr;
    tr.id = Id(1000 + i);
    tr.account = Id(acct);
    tr.date = bench::DayOf(2020, 1 + static_cast<std::int64_t>(i) * kDays / kTrades);  // from January 2
    tr.symbol = fmt::format("S{:03d}", sym);
    double& h = held[{acct, sym}];
    const bool sell = rng() % 5 < 2 && h >= 1;
    tr.action = sell ? "sell" : "buy";
    tr.qty = sell ? std::min(h, static_cast<double>(1 + rng() % 60)) : static_cast<double>(1 + rng() % 100);
    h += sell ? -tr.qty : tr.qty;
    tr.amount = static_cast<std::int64_t>(std::llround(tr.qty * price[static_cast<size_t>(sym)] * 100));
    tr.fees = static_cast<std::int64_t>(rng() % 500);
    (sell ? g_stats.sells : g_stats.buys)++;
    if (!sell) buy_ids.push_back(tr.id);
    log.Put("trade", tr.id, base::Json(tr));
  }
  for (int s = 0; s < kSymbols; ++s) {
    assets::Price p;
    p.id = fmt::format("S{:03d}", s);
    p.price = std::round(price[static_cast<size_t>(s)] * 100) / 100;
    log.Put("price", p.id, base::Json(p));
  }
  for (int i = 0; i < kGifts; ++i) {
    assets::DAFGift g;
    g.id = fmt::format("g{:04d}", i);
    g.type = "stock";
    const int sym = static_cast<int>(rng() % kSymbols);
    g.account = Id(static_cast<int>(rng() % kAccounts));
    g.symbol = fmt::format("S{:03d}", sym);
    g.date = bench::DayOf(2020, 1 + static_cast<std::int64_t>(rng() % kDays));
    g.qty = static_cast<double>(1 + rng() % 5);
    g.fmv = 100000;
    g.cost = 50000;
    if (i % 4 == 0) g.lot = buy_ids[rng() % buy_ids.size()];
    log.Put("dafgift", g.id, base::Json(g));
  }
  return log.Replay();
}

const ledger::Book& Book() {
  static const ledger::Book b = [] {
    ledger::Book book = MakeBook();
    // How the generated trades fall, for the label.
    assets::Investments inv = assets::Compute(book, "2025-06-15");
    for (const auto& r : inv.rows) {
      if (r.proceeds < r.basis) ++g_stats.losing;
      if (r.code == "W") ++g_stats.washed;
    }
    return book;
  }();
  return b;
}
const bool kBuilt = (Book(), true);

std::string Label() {
  return fmt::format("{} buys, {} sells; {} losing parts, {} wash sales", g_stats.buys, g_stats.sells,
                     g_stats.losing, g_stats.washed);
}

void BM_Compute(benchmark::State& state) {
  const ledger::Book& b = Book();
  size_t rows = 0;
  for (auto _ : state) {
    assets::Investments inv = assets::Compute(b, "2025-06-15");
    rows = inv.rows.size();
    benchmark::DoNotOptimize(inv);
  }
  state.counters["trades_per_s"] = benchmark::Counter(kTrades, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(Label());
}
BENCHMARK(BM_Compute)->Unit(benchmark::kMillisecond);

// What the calculation route sends for one year: the result encoded.
void BM_Form8949Reply(benchmark::State& state) {
  const ledger::Book& b = Book();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = base::json::encode(assets::Form8949(b, 2023, "2025-06-15")).value();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["reply_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_Form8949Reply)->Unit(benchmark::kMillisecond);

void BM_DAFSummary(benchmark::State& state) {
  const ledger::Book& b = Book();
  for (auto _ : state) {
    base::Json r = assets::DAFSummary(b, 2023, "2025-06-15");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DAFSummary)->Unit(benchmark::kMillisecond);

}  // namespace
