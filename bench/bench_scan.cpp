// The receipt module's book-wide decisions over a synthetic book of 100,000
// entries in one year (the worst case for the yearly check and the densest
// date windows), 2,000 open receipts (half of them read, with 1 KB of read
// text), 1,000 attachments and 50 rules.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/ledger/report.h"
#include "internal/modules/scan/scan.h"
#include "internal/store/event.h"

namespace {

using namespace qv;

constexpr int kEntries = 100'000;
constexpr int kReceipts = 2'000;
constexpr int kAttachments = 1'000;
constexpr int kRules = 50;

std::string Hex32(std::mt19937_64& rng) { return fmt::format("{:016x}{:016x}", rng(), rng()); }

std::string DateIn2024(std::mt19937_64& rng) {
  int y, m, d;
  base::civil_from_days(base::days_from_civil(2024, 1, 1) + static_cast<int>(rng() % 366), y, m, d);
  return base::format_date(y, m, d);
}

ledger::Book MakeBook() {
  std::mt19937_64 rng(7);
  ledger::BookCreated created;
  created.info.name = "Bench";
  created.info.type = "sole_prop";
  created.info.country = "US";
  created.info.currency = "USD";
  std::vector<std::string> expenses, paying;
  for (const auto& d : charts::For("sole_prop", "US")) {
    ledger::Account a;
    a.id = Hex32(rng);
    a.code = d.code;
    a.type = d.type;
    a.en = d.en;
    a.zh = d.zh;
    a.active = true;
    if (d.type == "expense") expenses.push_back(a.id);
    if (d.code == "1000" || d.code == "2000") paying.push_back(a.id);
    created.accounts.push_back(std::move(a));
  }

  std::vector<store::Event> events;
  base::Time t = base::Time::from_unix(1'700'000'000);
  auto add = [&](std::string type, const base::Json& data) {
    std::int64_t seq = static_cast<std::int64_t>(events.size()) + 1;
    events.push_back({seq, std::move(type), t, base::json::encode(data).value()});
  };
  add("book.created", base::Json(created));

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
    add("entry.posted", base::Json(e));
  }
  for (int n = 0; n < kAttachments; ++n) {
    std::string id = Hex32(rng);
    add("rec.put", base::Json(ledger::RecPut{"attach", id,
                                             base::Json{{"id", id},
                                                        {"entry", entry_ids[rng() % entry_ids.size()]},
                                                        {"blob", Hex32(rng) + Hex32(rng)},
                                                        {"mime", "image/jpeg"},
                                                        {"size", 1000},
                                                        {"filename", "r.jpg"}}}));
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
    add("rec.put", base::Json(ledger::RecPut{"receipt", r.ID, base::Json(r)}));
  }
  for (int n = 0; n < kRules; ++n) {
    scan::Rule r{fmt::format("rule{}", n),
                 fmt::format("vendor{}, shop{}", n, n),
                 "any",
                 expenses[n % expenses.size()],
                 "",
                 100,
                 0};
    add("rec.put", base::Json(ledger::RecPut{"catrule", r.ID, base::Json(r)}));
  }
  return ledger::Replay("0123456789abcdef0123456789abcdef", events).value();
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
