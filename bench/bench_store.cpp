// Opening a book's log (read, verify the chain, decrypt every event) and
// appending with a flush to disk.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "internal/store/store.h"

namespace {

using qv::store::Event;
using qv::store::Store;

constexpr int kEvents = 100000;

// Starts a new peak-memory measurement (Linux resets VmHWM on "5").
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peak resident memory of the process in KiB (VmHWM), 0 when unknown.
double peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr);
  return 0;
}

// An entry-like payload of a few hundred bytes.
std::string entry_data(int i) {
  return fmt::format(
      R"({{"id":"{:032x}","date":"2025-{:02d}-{:02d}","memo":"Office supplies and printer paper #{}","source":"manual",)"
      R"("lines":[{{"account":"{:032x}","debit":"{}.{:02d}","credit":"0.00","memo":"办公用品"}},)"
      R"({{"account":"{:032x}","debit":"0.00","credit":"{}.{:02d}","memo":""}}]}})",
      i, i % 12 + 1, i % 28 + 1, i, 7000 + i % 40, i % 5000, i % 100, 1000 + i % 3, i % 5000, i % 100);
}

struct Fixture {
  std::string dir;
  std::unique_ptr<Store> store;
  qv::store::NewBook book;

  Fixture() {
    char tmpl[] = "/tmp/bench_store.XXXXXX";
    dir = ::mkdtemp(tmpl);
    store = std::move(*Store::New(dir));
    auto master = *qv::base::random_secret(32);
    book = std::move(*store->CreateBook(master.span()));
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& big_log() {
  static Fixture x;
  static bool filled = [] {
    auto at = qv::base::system_now();
    for (int chunk = 0; chunk < kEvents; chunk += 10000) {
      std::vector<Event> events;
      for (int i = chunk; i < chunk + 10000; ++i)
        events.push_back(Event{0, "entry.posted", at.add_seconds(i), entry_data(i)});
      if (!x.store->AppendBatch(x.book.id, x.book.key.span(), events)) std::abort();
    }
    return true;
  }();
  (void)filled;
  return x;
}

void BM_OpenLog(benchmark::State& state) {
  Fixture& f = big_log();
  reset_peak();
  size_t n = 0;
  for (auto _ : state) {
    auto store = Store::New(f.dir);  // no cached head: a full read as at unlock
    auto events = (*store)->Load(f.book.id, f.book.key.span());
    if (!events || events->size() != kEvents) {
      state.SkipWithError("load failed");
      return;
    }
    n += events->size();
    benchmark::DoNotOptimize(events->back().data.data());
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["peak_KiB"] = peak_kib();
  state.counters["log_MiB"] =
      static_cast<double>(std::filesystem::file_size(f.dir + "/books/" + f.book.id + "/log.jsonl")) / (1 << 20);
}
BENCHMARK(BM_OpenLog)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_AppendWithFsync(benchmark::State& state) {
  Fixture f;
  auto data = *qv::base::json::parse(entry_data(1));
  for (auto _ : state) {
    auto ev = f.store->Append(f.book.id, f.book.key.span(), "entry.posted", data);
    if (!ev) {
      state.SkipWithError("append failed");
      return;
    }
  }
  state.counters["appends/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppendWithFsync)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace
