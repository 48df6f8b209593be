// The nonprofit statement of activities (with the fund balances) and the
// Form 990 guidance of one year over a nonprofit book of 100,000 entries
// spread over three years: 50 funds, half of them restricted, gifts
// credited with their fund as class and expenses classed by fund and
// function, and 1,000 release records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/modules/np/np.h"
#include "internal/store/event.h"

namespace {

using namespace qv;

constexpr int kEntries = 100'000;
constexpr int kFunds = 50;
constexpr int kReleases = 1'000;
constexpr int kYear = 2026;

std::string Hex32(std::mt19937_64& rng) { return fmt::format("{:016x}{:016x}", rng(), rng()); }

ledger::Book MakeBook() {
  std::mt19937_64 rng(11);
  ledger::BookCreated created;
  created.info.name = "Bench";
  created.info.type = "nonprofit";
  created.info.country = "US";
  created.info.currency = "USD";
  std::vector<std::string> income, expenses;
  std::string cash;
  for (const auto& d : charts::For("nonprofit", "US")) {
    ledger::Account a;
    a.id = Hex32(rng);
    a.code = d.code;
    a.type = d.type;
    a.zh = d.zh;
    a.en = d.en;
    a.tax_line = d.tax_line;
    a.active = true;
    if (a.type == "income") income.push_back(a.id);
    if (a.type == "expense") expenses.push_back(a.id);
    if (a.code == "1000") cash = a.id;
    created.accounts.push_back(std::move(a));
  }

  std::vector<store::Event> events;
  events.reserve(kEntries + kFunds + kReleases + 1);
  base::Time t = base::Time::from_unix(1'704'067'200);
  std::int64_t seq = 0;
  auto add = [&](std::string type, const base::Json& data) {
    t = t.add_seconds(1);
    events.push_back({++seq, std::move(type), t, base::json::encode(data).value()});
  };
  add("book.created", base::Json(created));
  for (int f = 0; f < kFunds; ++f) {
    np::Fund fund;
    fund.id = fmt::format("f{}", f);
    fund.name = fmt::format("Fund {}", f);
    fund.restricted = f % 2 == 0;
    fund.kind = fund.restricted ? "purpose" : "";
    fund.active = true;
    add("rec.put", base::Json(ledger::RecPut{"fund", fund.id, base::Json(fund)}));
  }
  const char* funcs[] = {"program", "mgmt", "fund", ""};
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    int y, m, d;
    base::civil_from_days(base::days_from_civil(kYear - 2, 1, 1) + static_cast<int>(rng() % 1095), y, m, d);
    e.date = base::format_date(y, m, d);
    const std::string fund = fmt::format("f{}", rng() % kFunds);
    const std::int64_t amount = 100 + static_cast<std::int64_t>(rng() % 500'000);
    ledger::Line a, b;
    if (n % 3 == 0) {  // a gift
      a.account = cash;
      a.debit = amount;
      b.account = income[rng() % income.size()];
      b.credit = amount;
      b.class_ = fund;
    } else {  // an expense
      a.account = expenses[rng() % expenses.size()];
      a.debit = amount;
      a.class_ = fund;
      a.func = funcs[rng() % 4];
      b.account = cash;
      b.credit = amount;
    }
    e.lines = {std::move(a), std::move(b)};
    add("entry.posted", base::Json(e));
  }
  for (int r = 0; r < kReleases; ++r) {
    np::Release rel;
    rel.id = fmt::format("r{}", r);
    rel.fund = fmt::format("f{}", 2 * (r % (kFunds / 2)));
    int y, m, d;
    base::civil_from_days(base::days_from_civil(kYear - 2, 1, 1) + static_cast<int>(rng() % 1095), y, m, d);
    rel.date = base::format_date(y, m, d);
    rel.amount = 100 + static_cast<std::int64_t>(rng() % 10'000);
    add("rec.put", base::Json(ledger::RecPut{"release", rel.id, base::Json(rel)}));
  }
  auto book = ledger::Replay("0123456789abcdef0123456789abcdef", events);
  if (!book) {
    std::fprintf(stderr, "replay: %s\n", book.error().message().c_str());
    std::abort();
  }
  return std::move(*book);
}

const ledger::Book& TheBook() {
  static const ledger::Book book = MakeBook();
  return book;
}

// What the np_activities calculation computes.
void BM_NpActivities(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  for (auto _ : state) {
    benchmark::DoNotOptimize(np::Activities(b, kYear));
    benchmark::DoNotOptimize(np::FundBalances(b, "2026-12-31"));
  }
}
BENCHMARK(BM_NpActivities)->Unit(benchmark::kMillisecond);

void BM_Form990(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(np::Form990(b, kYear));
}
BENCHMARK(BM_Form990)->Unit(benchmark::kMillisecond);

}  // namespace
