// The rental summary and Schedule E of one year over a personal book of
// 100,000 entries in that year: twenty properties, a third of the journal
// lines on rental accounts (some with no or a stray class), 200 fixed
// assets (two thirds on a property) and 2,000 trips, nothing posted yet.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/synthetic_book.h"
#include "internal/modules/assets/assets.h"
#include "internal/modules/modules.h"

namespace {

using namespace qv;
using bench::kBookID;

constexpr int kEntries = 100'000;
constexpr int kProperties = 20;
constexpr int kAssets = 200;
constexpr int kTrips = 2'000;
constexpr int kYear = 2025;

ledger::Book MakeBook() {
  std::mt19937_64 rng(7);
  ledger::BookCreated created = bench::NewBook("personal");
  created.info.id = kBookID;
  auto ids = bench::CountedIds();
  bench::AddChart(created, charts::For("personal", "US"), bench::kTaxLine, ids);
  bench::AddChart(created, assets::rentalChart(), bench::kTaxLine, ids);
  std::vector<std::string> rental, other;
  for (const auto& a : created.accounts) (a.tax_line.starts_with("RENT:") ? rental : other).push_back(a.id);

  bench::EventLog log(base::Time::from_unix(1'767'225'600), 1);
  log.reserve(kEntries + kProperties + kAssets + kTrips + 3);
  log.Created(created);
  std::vector<std::string> props;
  for (int p = 0; p < kProperties; ++p) {
    assets::Property prop;
    prop.id = fmt::format("prop{:02d}", p);
    prop.name = fmt::format("Rental {}", p);
    prop.ptype = 1;
    prop.units = 1;
    prop.own_pct = p % 4 == 0 ? 50 : 100;
    prop.active = true;
    if (p % 2 == 0) prop.days[std::to_string(kYear)] = assets::Days{300, p % 3, false};
    props.push_back(prop.id);
    log.Put("property", prop.id, base::Json(prop));
  }
  std::vector<std::string> cats;
  for (const auto& [key, c] : assets::Categories()) cats.push_back(key);
  for (int i = 0; i < kAssets; ++i) {
    assets::FixedAsset a;
    a.id = fmt::format("asset{:03d}", i);
    a.name = fmt::format("Asset {}", i);
    a.cat = cats[static_cast<size_t>(i) % cats.size()];
    a.placed = base::format_date(2015 + static_cast<int>(rng() % 11), 1 + static_cast<int>(rng() % 12), 1);
    a.cost = static_cast<std::int64_t>(rng() % 5'000'000) + 100;
    a.bus_pct = 100;
    if (i % 3 != 0) a.property = props[static_cast<size_t>(i) % props.size()];
    log.Put("fixedasset", a.id, base::Json(a));
  }
  log.Put("vehicle", "v1", base::Json{{"name", "Car"}, {"method", "standard"}});
  const char* purposes[] = {"rental", "business", "medical", "charity", "personal"};
  for (int i = 0; i < kTrips; ++i) {
    const std::string purpose = purposes[i % std::size(purposes)];
    base::Json trip{{"date", base::format_date(kYear, 1 + i % 12, 1 + i % 28)},
                    {"vehicle", "v1"},
                    {"purpose", purpose},
                    {"miles", 5 + static_cast<double>(rng() % 200)},
                    {"property", purpose == "rental" ? props[static_cast<size_t>(i) % props.size()] : ""}};
    log.Put("trip", fmt::format("trip{:04d}", i), trip);
  }

  // Two lines an entry; two entries in three touch a rental account.
  for (int i = 0; i < kEntries; ++i) {
    ledger::Entry e;
    e.id = fmt::format("e{:06d}", i);
    e.date = bench::RandomDate(rng, kYear, 365);
    const std::int64_t cents = 100 + static_cast<std::int64_t>(rng() % 300'000);
    ledger::Line a, b;
    a.account = i % 3 == 2 ? other[rng() % other.size()] : rental[rng() % rental.size()];
    b.account = other[rng() % other.size()];
    if (i % 3 != 2) {
      const int pick = static_cast<int>(rng() % 50);
      a.class_ = pick == 0 ? "" : pick == 1 ? "stray" : props[static_cast<size_t>(pick) % props.size()];
    }
    a.debit = cents;
    b.credit = cents;
    e.lines = {std::move(a), std::move(b)};
    log.Post(e);
  }
  return log.Replay();
}

const ledger::Book& TheBook() {
  static const ledger::Book book = MakeBook();
  return book;
}
const bool kBuilt = (TheBook(), true);

modules::Ctx CtxOf(const ledger::Book& b) {
  return modules::Ctx{b, {{kBookID, &b}}, base::Time::from_unix(1'780'000'000), nullptr};
}

void BM_RentalSummary(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  const modules::Ctx ctx = CtxOf(b);
  for (auto _ : state) benchmark::DoNotOptimize(assets::RentalSummary(ctx, b, kYear));
  state.SetLabel(fmt::format("{} entries", kEntries));
}
BENCHMARK(BM_RentalSummary)->Unit(benchmark::kMillisecond);

void BM_ScheduleE(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  const modules::Ctx ctx = CtxOf(b);
  for (auto _ : state) benchmark::DoNotOptimize(assets::ScheduleE(ctx, b, kYear));
  state.SetLabel(fmt::format("{} entries", kEntries));
}
BENCHMARK(BM_ScheduleE)->Unit(benchmark::kMillisecond);

// The two halves both calculations share: the ledger pass and the
// unposted depreciation and mileage.
void BM_RentalAmounts(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(assets::rentalAmounts(b, kYear));
}
BENCHMARK(BM_RentalAmounts)->Unit(benchmark::kMillisecond);

void BM_ExtraRental(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  const modules::Ctx ctx = CtxOf(b);
  for (auto _ : state) benchmark::DoNotOptimize(assets::extraRental(ctx, b, kYear));
}
BENCHMARK(BM_ExtraRental)->Unit(benchmark::kMillisecond);

}  // namespace
