// The mainland business tax estimate over a company book of 100,000 entries
// in one year: sales (some of them real estate), costs, advertising,
// entertainment, fines and asset purchases on the mainland business chart,
// filed monthly, with total assets taken from the books.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/modules/intl/intl.h"
#include "internal/store/event.h"

namespace {

using namespace qv;

constexpr int kEntries = 100'000;

std::string Hex32(std::mt19937_64& rng) { return fmt::format("{:016x}{:016x}", rng(), rng()); }

ledger::Book MakeBook(const char* period) {
  std::mt19937_64 rng(7);
  ledger::BookCreated created;
  created.info.name = "Bench";
  created.info.type = "smllc";
  created.info.country = "CN";
  created.info.currency = "CNY";
  std::vector<std::string> money, assets, income, expense;
  for (const auto& d : charts::For("smllc", "CN")) {
    ledger::Account a;
    a.id = Hex32(rng);
    a.code = d.code;
    a.type = d.type;
    a.zh = d.zh;
    a.en = d.en;
    a.tax_line = d.tax_line;
    a.parent = d.parent;
    a.active = true;
    if (d.code.starts_with("100") || d.code == "1012")
      money.push_back(a.id);
    else if (d.type == "asset")
      assets.push_back(a.id);
    if (d.type == "income") income.push_back(a.id);
    if (d.type == "expense") expense.push_back(a.id);
    created.accounts.push_back(std::move(a));
  }

  std::vector<store::Event> events;
  events.reserve(kEntries + 2);
  base::Time t = base::Time::from_unix(1'735'700'000);
  events.push_back({1, "book.created", t, base::json::encode(base::Json(created)).value()});
  ledger::RecPut profile{"cnbizprofile", "main", base::Json{{"period", period}, {"urban", 7}}};
  events.push_back({2, "rec.put", t, base::json::encode(base::Json(profile)).value()});

  auto pick = [&rng](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  std::uniform_int_distribution<int> cents(100, 500'000);
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    int y, m, d;
    base::civil_from_days(base::days_from_civil(2025, 1, 1) + static_cast<int>(rng() % 365), y, m, d);
    e.date = base::format_date(y, m, d);
    e.memo = "bench";
    std::int64_t amount = cents(rng);
    ledger::Line dr, cr;
    dr.debit = cr.credit = amount;
    switch (n % 4) {
      case 0:  // a sale
      case 1:
        dr.account = pick(money);
        cr.account = pick(income);
        break;
      case 2:  // a cost
        dr.account = pick(expense);
        cr.account = pick(money);
        break;
      default:  // an asset bought, or depreciation against the contra account
        dr.account = pick(assets);
        cr.account = pick(money);
    }
    e.lines = {dr, cr};
    t = t.add_seconds(1);
    events.push_back({n + 3, "entry.posted", t, base::json::encode(base::Json(e)).value()});
  }
  auto book = ledger::Replay("0123456789abcdef0123456789abcdef", events);
  if (!book) {
    std::fprintf(stderr, "replay: %s\n", book.error().message().c_str());
    std::abort();
  }
  return std::move(*book);
}

void Run(benchmark::State& state, const ledger::Book& b) {
  for (auto _ : state) {
    auto r = intl::CNBusiness(b, 2025);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_CNBizMonthly(benchmark::State& state) {
  static const ledger::Book book = MakeBook("month");
  Run(state, book);
}

void BM_CNBizQuarterly(benchmark::State& state) {
  static const ledger::Book book = MakeBook("quarter");
  Run(state, book);
}

BENCHMARK(BM_CNBizMonthly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CNBizQuarterly)->Unit(benchmark::kMillisecond);

}  // namespace
