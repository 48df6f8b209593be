// The 1099-NEC report and the deduction limits of one year over a sole
// proprietor's book of 100,000 entries, all in that year: 300 vendors
// marked for a 1099 whose names are the payees of most entries (with
// other case and spaces around), 2 to 4 lines per entry over the business
// chart with its sub-accounts, some paid by card, some uncategorized.
// Every year's check is reported, so large office bills give many de
// minimis warnings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/synthetic_book.h"
#include "internal/base/text.h"
#include "internal/modules/biz/biz.h"

namespace {

using namespace qv;
using bench::Hex32;

constexpr int kEntries = 100'000;
constexpr int kVendors = 300;
constexpr int kYear = 2026;

ledger::Book MakeBook() {
  std::mt19937_64 rng(7);
  ledger::BookCreated created = bench::NewBook("sole_prop");
  bench::AddChart(created, charts::Full("sole_prop", "US"), bench::kEveryField, bench::RandomIds(rng));
  const std::vector<std::string> expenses = bench::IdsOfType(created, "expense");
  const std::vector<std::string> cash = bench::Ids(
      created, [](const ledger::Account& a) { return a.code == "1000" || a.code == "1010" || a.code == "1050"; });
  const std::string card = bench::IdOf(created, "2000");

  bench::EventLog log(base::Time::from_unix(1'767'225'600), 1);
  log.reserve(kEntries + kVendors + 1);
  log.Created(created);
  std::vector<std::string> names;
  for (int v = 0; v < kVendors; ++v) {
    names.push_back(fmt::format("Contractor {} Services", v));
    biz::Vendor vendor;
    vendor.id = fmt::format("v{}", v);
    vendor.name = names.back();
    vendor.is_1099 = true;
    log.Put("vendor", vendor.id, base::Json(vendor));
  }

  std::uniform_int_distribution<size_t> expense(0, expenses.size() - 1);
  // Amounts spread evenly on a log scale from $1 to $5,000: mostly small
  // bills, a few large ones (about one line in twelve is over $2,500).
  std::uniform_real_distribution<double> magnitude(2, 5.69897);
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    e.date = bench::RandomDate(rng, kYear, 365);
    const std::string& name = names[rng() % names.size()];
    // Most payees are vendors, written as people type them.
    switch (n % 5) {
      case 0: e.payee = " " + base::text::lower(name) + " "; break;
      case 4: e.payee = fmt::format("Shop {}", rng() % 2000); break;
      default: e.payee = name; break;
    }
    const int debits = 1 + static_cast<int>(rng() % 3);
    std::int64_t total = 0;
    for (int i = 0; i < debits; ++i) {
      ledger::Line l;
      l.account = expenses[expense(rng)];
      l.debit = static_cast<std::int64_t>(std::pow(10.0, magnitude(rng)));
      total += l.debit;
      e.lines.push_back(std::move(l));
    }
    ledger::Line c;
    c.account = n % 3 == 0 ? card : cash[rng() % cash.size()];
    c.credit = total;
    e.lines.push_back(std::move(c));
    log.Post(e);
  }
  return log.Replay();
}

const ledger::Book& TheBook() {
  static const ledger::Book book = MakeBook();
  return book;
}

void BM_NEC1099(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(biz::NEC1099(b, kYear));
}
BENCHMARK(BM_NEC1099)->Unit(benchmark::kMillisecond);

void BM_DeductionLimits(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(biz::DeductionLimits(b, kYear));
}
BENCHMARK(BM_DeductionLimits)->Unit(benchmark::kMillisecond);

}  // namespace
