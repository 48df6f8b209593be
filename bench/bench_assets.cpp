// The Form 4562 summary of a book holding 10,000 fixed assets of every
// category, placed in service over thirty years, a fifth of them disposed
// of, a third of them on one of twenty rental properties: the calculation
// and the encoding of its reply.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "bench/synthetic_book.h"
#include "internal/modules/assets/assets.h"

namespace {

using namespace qv;

constexpr int kAssets = 10'000;
constexpr int kProperties = 20;

ledger::Book MakeBook() {
  std::mt19937_64 rng(5);
  ledger::BookCreated created = bench::NewBook("sole_prop");
  bench::AddChart(created, charts::For("sole_prop", "US"), 0, bench::CountedIds());
  bench::EventLog log(base::Time::from_unix(1'735'700'000));
  log.Created(created);
  for (int p = 0; p < kProperties; ++p) {
    assets::Property prop;
    prop.id = fmt::format("prop{:02d}", p);
    prop.name = fmt::format("Rental {}", p);
    log.Put("property", prop.id, base::Json(prop));
  }
  std::vector<std::string> cats;
  for (const auto& [key, c] : assets::Categories()) cats.push_back(key);
  for (int i = 0; i < kAssets; ++i) {
    assets::FixedAsset a;
    a.id = fmt::format("asset{:05d}", i);
    a.name = fmt::format("Asset {}", i);
    a.cat = cats[static_cast<size_t>(i) % cats.size()];
    const int year = 1996 + static_cast<int>(rng() % 30);
    a.placed = base::format_date(year, 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
    a.cost = static_cast<std::int64_t>(rng() % 50'000'000) + 100;
    a.bus_pct = assets::realProperty(a.cat) ? 100 : 50 + static_cast<double>(rng() % 51);
    a.bonus = !assets::realProperty(a.cat) && rng() % 2 == 0;
    if (i % 3 == 0) a.property = fmt::format("prop{:02d}", i % kProperties);
    if (i % 5 == 0) a.disposed = base::format_date(year + 1 + static_cast<int>(rng() % 10), 6, 30);
    log.Put("fixedasset", a.id, base::Json(a));
  }
  return log.Replay();
}

// Built once, before the first timed iteration.
const ledger::Book& Book() {
  static const ledger::Book b = MakeBook();
  return b;
}
const bool kBuilt = (Book(), true);

// The request a calculation runs under: the book alone, at a fixed time.
modules::Ctx Ctx(const ledger::Book& b) { return modules::Ctx{b, {}, base::Time::from_unix(1'780'000'000), nullptr}; }

void BM_Form4562(benchmark::State& state) {
  const modules::Ctx ctx = Ctx(Book());
  for (auto _ : state) {
    base::Json r = assets::Form4562(ctx, 2025);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(fmt::format("{} assets", kAssets));
}
BENCHMARK(BM_Form4562)->Unit(benchmark::kMillisecond);

// What the calculation route sends: the result encoded.
void BM_Form4562Reply(benchmark::State& state) {
  const modules::Ctx ctx = Ctx(Book());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = base::json::encode(assets::Form4562(ctx, 2025)).value();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["reply_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_Form4562Reply)->Unit(benchmark::kMillisecond);

}  // namespace
