// An outside program started from a large, busy process: the time to run
// /bin/true through run_program while this process holds 256 MiB or 1 GiB
// of touched memory, and the slowest step meanwhile of another thread that
// takes fresh memory (as a request being answered does). Starting a child
// must not stop the other threads: the counter other_max_ms is the longest
// that thread waited for one 64 KiB of new memory.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Touched memory the size asked, kept for the whole run (the largest asked).
void HoldMemory(size_t bytes) {
  static std::vector<char*> held;
  static size_t have = 0;
  constexpr size_t kChunk = 1 << 20;
  for (; have < bytes; have += kChunk) {
    char* p = new char[kChunk];
    std::memset(p, 1, kChunk);
    held.push_back(p);
  }
}

void BM_RunProgram(benchmark::State& state) {
  HoldMemory(static_cast<size_t>(state.range(0)) << 20);
  qv::platform::RunOptions o;
  o.argv = {"/bin/true"};
  o.private_tmp = false;
  std::atomic<bool> stop{false};
  std::atomic<double> other_max{0};
  std::thread other([&] {
    constexpr size_t kBytes = 64 * 1024;
    while (!stop) {
      auto t0 = Clock::now();
      void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        std::memset(p, 2, kBytes);
        munmap(p, kBytes);
      }
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (ms > other_max) other_max = ms;
    }
  });
  for (auto _ : state) {
    auto r = qv::platform::run_program(o);
    if (!r || r->exit_code != 0) state.SkipWithError("/bin/true did not run");
  }
  stop = true;
  other.join();
  state.counters["other_max_ms"] = other_max.load();
}
BENCHMARK(BM_RunProgram)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
