// The audit file package of a busy year: 100,000 entries with 200 receipt
// JPEGs of about 1.5 MB, 20 of them turned by Exif (so decoded, turned
// and encoded again). The plan, volume 1 (statements, detail and the start
// of the ledger), a later volume, and every volume of the package one after
// another: the slowest, the largest and the most memory any one needed
// (peak resident size reset before each), against the 18 MiB budget.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>

#include <random>
#include <string>
#include <vector>

#include "bench/memory.h"
#include "bench/synthetic_book.h"
#include "internal/pdf/test_images.h"
#include "internal/server/audit.h"

namespace {

using namespace qv;
using bench::kBookID;

constexpr int kEntries = 100'000;
constexpr int kReceipts = 200;
constexpr int kTurned = 20;

struct Fixture {
  ledger::Book book;
  std::string upright;  // about 1.5 MB
  std::string turned;   // the same with Exif orientation 6
};

std::string noiseJPEG() {
  std::mt19937 rng(7);
  return pdf::testing::jpeg(1100, 900, [&](int, int) {
    auto v = static_cast<unsigned char>(rng());
    return pdf::testing::Rgba{v, static_cast<unsigned char>(v ^ 0x5A), static_cast<unsigned char>(rng()), 255};
  });
}

Fixture* Make() {
  auto* fx = new Fixture;
  fx->upright = noiseJPEG();
  fx->turned = pdf::testing::withOrientation(fx->upright, 6);
  std::mt19937_64 rng(5);
  ledger::BookCreated created = bench::NewBook("sole_prop");
  created.info.name = "Bench Shop";
  bench::AddChart(created, charts::For("sole_prop", "US"), bench::kTaxLine, bench::CountedIds());
  const std::vector<std::string> expense = bench::IdsOfType(created, "expense");
  const std::vector<std::string> income = bench::IdsOfType(created, "income");
  const std::vector<std::string> pay =
      bench::Ids(created, [](const ledger::Account& a) { return a.code == "1000" || a.code == "2000"; });
  bench::EventLog log(base::Time::from_unix(1'704'100'000));
  log.Created(created);
  std::vector<std::string> ids;
  for (int i = 0; i < kEntries; ++i) {
    ledger::Entry e;
    e.id = bench::Counted(0x100000 + i);
    e.date = base::format_date(2024, 1 + i % 12, 1 + static_cast<int>(rng() % 28));
    e.payee = fmt::format("Vendor {}", rng() % 500);
    e.memo = fmt::format("Purchase number {}", i);
    std::int64_t amt = 100 + static_cast<std::int64_t>(rng() % 500'000);
    const bool sale = i % 5 == 0;
    ledger::Line dr, cr;
    dr.account = sale ? pay[0] : expense[rng() % expense.size()];
    cr.account = sale ? income[rng() % income.size()] : pay[rng() % pay.size()];
    dr.debit = amt;
    cr.credit = amt;
    e.lines = {dr, cr};
    e.created = e.updated = log.now();
    log.Post(e);
    if (!sale) ids.push_back(e.id);
  }
  for (int i = 0; i < kReceipts; ++i) {
    const std::string& entry = ids[static_cast<std::size_t>(i) * (ids.size() / kReceipts)];
    bool turned = i % (kReceipts / kTurned) == 0;
    // Each file has a blob id of its own; the reader serves two pictures.
    base::Json data{{"entry", entry},
                    {"blob", fmt::format("{}{:03d}", turned ? "t" : "u", i)},
                    {"mime", "image/jpeg"},
                    {"filename", fmt::format("receipt{}.jpg", i)},
                    {"size", turned ? fx->turned.size() : fx->upright.size()}};
    log.Put("attach", fmt::format("att{:03d}", i), data);
  }
  fx->book = log.Replay();
  return fx;
}

const Fixture& Fx() {
  static const Fixture* fx = Make();
  return *fx;
}
const bool kBuilt = (Fx(), true);

server::auditSel Year() { return *server::parseSel({{"year", "2024"}}); }

server::BlobReader Reader() {
  return [](std::string_view blob) -> base::Result<base::Bytes> {
    const std::string& s = blob.starts_with("t") ? Fx().turned : Fx().upright;
    return base::Bytes(s.begin(), s.end());
  };
}

void Peak(benchmark::State& state) {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024;
}

void BM_AuditPlan(benchmark::State& state) {
  for (auto _ : state) {
    auto p = server::planAudit(kBookID, Fx().book, Year());
    benchmark::DoNotOptimize(p);
  }
  auto p = server::planAudit(kBookID, Fx().book, Year());
  state.SetLabel(fmt::format("{} entries, {} receipts, {} volumes", p.entries.size(), p.receipts.size(), p.vols.size()));
}
BENCHMARK(BM_AuditPlan)->Unit(benchmark::kMillisecond);

void renderBench(benchmark::State& state, int vol) {
  auto plan = server::planAudit(kBookID, Fx().book, Year());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = server::renderVolume(Fx().book, plan, vol, base::Time::from_unix(1'740'000'000), Reader());
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
  Peak(state);
}

void BM_AuditVolume1(benchmark::State& state) { renderBench(state, 1); }
BENCHMARK(BM_AuditVolume1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AuditLaterVolume(benchmark::State& state) { renderBench(state, 2); }
BENCHMARK(BM_AuditLaterVolume)->Unit(benchmark::kMillisecond)->Iterations(2);


void BM_AuditEveryVolume(benchmark::State& state) {
  auto plan = server::planAudit(kBookID, Fx().book, Year());
  const int n = static_cast<int>(plan.vols.size());
  double slowest = 0, largest = 0, memory = 0;
  int over = 0, body = 0;
  for (auto _ : state) {
    for (int vol = 1; vol <= n; ++vol) {
      if (!plan.body[static_cast<std::size_t>(vol - 1)].empty()) ++body;
      bench::ResetPeak();
      const double before = bench::StatusMiB("VmRSS:");
      auto t0 = std::chrono::steady_clock::now();
      auto out = server::renderVolume(Fx().book, plan, vol, base::Time::from_unix(1'740'000'000), Reader());
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      const double mib = out ? static_cast<double>(out->size()) / (1 << 20) : 0;
      slowest = std::max(slowest, ms);
      largest = std::max(largest, mib);
      memory = std::max(memory, bench::StatusMiB("VmHWM:") - before);
      if (!out || out->size() > std::size_t(18'874'368)) ++over;
    }
  }
  state.counters["volumes"] = n;
  state.counters["body_volumes"] = body;
  state.counters["slowest_ms"] = slowest;
  state.counters["largest_MiB"] = largest;
  state.counters["most_memory_MiB"] = memory;
  state.counters["over_budget"] = over;
}
BENCHMARK(BM_AuditEveryVolume)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
