// Replay of a book of 100,000 posted entries (2 to 4 lines each, 300
// accounts) from its event list: events per second, page faults and peak
// memory, for the first replay of a process and for repeated ones.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/synthetic_book.h"

namespace {

using qv::bench::Hex32;

constexpr int kAccounts = 300;
constexpr int kEntries = 100'000;

// The event list as the store hands it out: compact JSON payloads.
const std::vector<qv::store::Event>& events() {
  static const std::vector<qv::store::Event> list = [] {
    std::mt19937_64 rng(42);
    qv::bench::EventLog log(qv::base::Time::from_unix(1'600'000'000));
    log.reserve(kEntries + 1);
    static const char* kTypes[] = {"asset", "liability", "equity", "income", "expense"};

    qv::ledger::BookCreated created;
    created.info = {"", "Bench books", "smllc", "US", "USD", log.now()};
    std::vector<std::string> ids;
    for (int i = 0; i < kAccounts; ++i) {
      qv::ledger::Account a;
      a.id = Hex32(rng);
      a.code = std::to_string(1000 + i * 10);
      a.type = kTypes[i * 5 / kAccounts];
      a.zh = fmt::format("科目 {}", i);
      a.en = fmt::format("Account {}", i);
      a.tax_line = a.type == std::string("expense") ? "C:27a" : "";
      a.active = true;
      ids.push_back(a.id);
      created.accounts.push_back(std::move(a));
    }
    log.Created(created);
    log.set_step(37);

    static const char* kPayees[] = {"Acme Supplies", "City Water", "Blue Bottle Coffee", "", "Office Depot"};
    for (int i = 0; i < kEntries; ++i) {
      qv::ledger::Entry e;
      e.id = Hex32(rng);
      e.date = fmt::format("{:04d}-{:02d}-{:02d}", 2015 + i % 10, 1 + i % 12, 1 + i % 28);
      e.payee = kPayees[i % 5];
      e.memo = i % 3 == 0 ? "" : fmt::format("Invoice {} for services", i);
      e.source = i % 4 == 0 ? "bank" : "manual";
      int lines = 2 + static_cast<int>(rng() % 3);
      std::int64_t total = 0;
      for (int l = 0; l + 1 < lines; ++l) {
        std::int64_t cents = 100 + static_cast<std::int64_t>(rng() % 500'000);
        total += cents;
        e.lines.push_back({ids[rng() % kAccounts], cents, 0, l == 0 ? "first line" : "", "", "", ""});
      }
      e.lines.push_back({ids[rng() % kAccounts], 0, total, "", "", "", ""});
      log.Post(e);
    }
    return std::move(log).take();
  }();
  return list;
}

// Peak resident memory of the process in KiB (VmHWM), or 0.
double peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

// Minor page faults of the process so far.
double minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt);
}

// The first replay of a process, as at unlock: the heap is still cold, so
// every page the book fills is a page fault, and those are most of the
// time on a virtual machine. Run it alone in a new process
// (--benchmark_filter=BM_ReplayFirst) for a clean figure; with
// GLIBC_TUNABLES=glibc.malloc.hugetlb=1 the heap gets huge pages.
void BM_ReplayFirst(benchmark::State& state) {
  const auto& list = events();
  double faults = 0;
  for (auto _ : state) {
    double f0 = minor_faults();
    auto book = qv::ledger::Replay("0123456789abcdef0123456789abcdef", list);
    if (!book) {
      state.SkipWithError(book.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(book->last_seq());
    state.PauseTiming();
    faults += minor_faults() - f0;
    book = qv::base::fail(qv::base::Code::Other, "dropped");
    state.ResumeTiming();
  }
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(list.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["page_faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
  state.counters["peak_KiB"] = peak_kib();
}
BENCHMARK(BM_ReplayFirst)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Replay(benchmark::State& state) {
  const auto& list = events();
  size_t bytes = 0;
  for (const auto& e : list) bytes += e.data.size();
  for (auto _ : state) {
    auto book = qv::ledger::Replay("0123456789abcdef0123456789abcdef", list);
    if (!book) {
      state.SkipWithError(book.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(book->last_seq());
    // Opening a book is measured; dropping it at lock time is not.
    state.PauseTiming();
    book = qv::base::fail(qv::base::Code::Other, "dropped");
    state.ResumeTiming();
  }
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(list.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["payload_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_KiB"] = peak_kib();
}
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
