// The receipt module's book-wide decisions over a synthetic book of 100,000
// entries in one year (the worst case for the yearly check and the densest
// date windows), 2,000 open receipts (half of them read, with 1 KB of read
// text), 1,000 attachments and 50 rules.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "bench/synthetic_book.h"
#include "internal/ledger/report.h"
#include "internal/modules/scan/scan.h"

namespace {

using namespace qv;
using bench::Hex32;

constexpr int kEntries = 100'000;
constexpr int kReceipts = 2'000;
constexpr int kAttachments = 1'000;
constexpr int kRules = 50;

std::string DateIn2024(std::mt19937_64& rng) { return bench::RandomDate(rng, 2024, 366); }

ledger::Book MakeBook() {
  std::mt19937_64 rng(7);
  ledger::BookCreated created = bench::NewBook("sole_prop");
  bench::AddChart(created, charts::For("sole_prop", "US"), bench::kZh, bench::RandomIds(rng));
  const std::vector<std::string> expenses = bench::IdsOfType(created, "expense");
  const std::vector<std::string> paying =
      bench::Ids(created, [](const ledger::Account& a) { return a.code == "1000" || a.code == "2000"; });

  bench::EventLog log(base::Time::from_unix(1'700'000'000));
  log.Created(created);

  const char* payees[] = {"Shell", "Costco", "Office Depot", "Corner Cafe", "全家便利店", "Uber", "Amazon", ""};
  std::uniform_int_distribution<std::int64_t> cents(100, 20'000);
  std::vector<std::string> entry_ids;
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    e.date = DateIn2024(rng);
    e.payee = payees[n % std::size(payees)];
    std::int64_t amount = cents(rng);
    e.lines = {{expenses[rng() % expenses.size()], amount, 0, "", "", "", ""},
               {paying[rng() % paying.size()], 0, amount, "", "", "", ""}};
    entry_ids.push_back(e.id);
    log.Post(e);
  }
  for (int n = 0; n < kAttachments; ++n) {
    std::string id = Hex32(rng);
    log.Put("attach", id,
            base::Json{{"id", id},
                       {"entry", entry_ids[rng() % entry_ids.size()]},
                       {"blob", Hex32(rng) + Hex32(rng)},
                       {"mime", "image/jpeg"},
                       {"size", 1000},
                       {"filename", "r.jpg"}});
  }
  const std::string text(1024, 'x');
  for (int n = 0; n < kReceipts; ++n) {
    scan::Receipt r;
    r.ID = Hex32(rng);
    r.Blob = Hex32(rng) + Hex32(rng);
    r.Mime = "image/jpeg";
    r.Filename = "IMG_0001.jpg";
    r.Uploaded = "2024-12-31";
    r.Status = n % 2 ? "review" : "new";
    if (n % 2) r.OCRText = text;
    r.Vendor = payees[n % std::size(payees)];
    r.Date = DateIn2024(rng);
    r.Total = cents(rng);
    r.DocType = "receipt";
    log.Put("receipt", r.ID, base::Json(r));
  }
  for (int n = 0; n < kRules; ++n) {
    scan::Rule r{fmt::format("rule{}", n),
                 fmt::format("vendor{}, shop{}", n, n),
                 "any",
                 expenses[n % expenses.size()],
                 "",
                 100,
                 0};
    log.Put("catrule", r.ID, base::Json(r));
  }
  return log.Replay();
}

const ledger::Book& Book() {
  static const ledger::Book b = MakeBook();
  return b;
}

void BM_Linkable(benchmark::State& state) {
  const ledger::Book& b = Book();
  size_t pairs = 0;
  for (auto _ : state) {
    auto out = scan::Linkable(b, base::Time::from_unix(1'735'000'000));
    pairs = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_Linkable)->Unit(benchmark::kMillisecond);

void BM_Reconcile(benchmark::State& state) {
  const ledger::Book& b = Book();
  for (auto _ : state) benchmark::DoNotOptimize(scan::Reconcile(b, 2024, 7500));
}
BENCHMARK(BM_Reconcile)->Unit(benchmark::kMillisecond);

// The same with the reply built, as the calculation sends it.
void BM_ReconcileJson(benchmark::State& state) {
  const ledger::Book& b = Book();
  size_t missing = 0;
  for (auto _ : state) {
    auto check = scan::Reconcile(b, 2024, 7500);
    missing = check.Missing.size();
    benchmark::DoNotOptimize(base::Json(check));
  }
  state.counters["missing"] = static_cast<double>(missing);
}
BENCHMARK(BM_ReconcileJson)->Unit(benchmark::kMillisecond);

void BM_ListOpen(benchmark::State& state) {
  const ledger::Book& b = Book();
  for (auto _ : state) benchmark::DoNotOptimize(scan::List(b, 2024, "open"));
}
BENCHMARK(BM_ListOpen)->Unit(benchmark::kMillisecond);

// One request of the bank review: the classifier built once, then a
// hundred transactions classified with it.
void BM_ClassifyHundred(benchmark::State& state) {
  const ledger::Book& b = Book();
  for (auto _ : state) {
    scan::Classifier c(b);
    for (int i = 0; i < 100; ++i)
      benchmark::DoNotOptimize(c.Classify(i % 2 ? "Shell" : "Unknown vendor", "card purchase", "", "receipt"));
  }
}
BENCHMARK(BM_ClassifyHundred)->Unit(benchmark::kMillisecond);

}  // namespace
