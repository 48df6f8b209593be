// The migration file of a book of 100,000 posted entries with 200
// attachments of 1 MiB each (random bytes, as photos are): the export
// request and the import of its file into a fresh installation, each timed
// with its peak memory. Peaks: VmHWM is reset before each step
// (/proc/self/clear_refs), so "step_peak_MiB" is what the step added on top
// of the process's resident memory before it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/memory.h"
#include "bench/serve.h"
#include "bench/synthetic_book.h"
#include "internal/base/crypto.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/ledger/rules.h"
#include "internal/server/app.h"
#include "internal/store/store.h"
#include "internal/vault/vault.h"

namespace {

using qv::base::Json;
namespace server = qv::server;

constexpr int kEntries = 100'000;
constexpr int kBlobs = 200;
constexpr size_t kBlobSize = size_t(1) << 20;
constexpr const char* kPassword = "bench password 1";
constexpr const char* kPhrase = "bench phrase 22";


// A private scratch directory, removed afterwards.
struct TempDir : qv::base::TempDir {
  TempDir() : qv::base::TempDir("qv-bench-migrate") {}
};

// One installation driven through its request handler, as the browser does.
struct Installation {
  TempDir dir;
  std::unique_ptr<server::App> app;
  server::RootHandler handler;
  std::string cookie;

  void Open() {
    auto a = server::App::New(dir.path(), "0.6.0", server::FileTree{});
    if (!a) throw std::runtime_error(a.error().message());
    app = std::move(*a);
    handler = app->Handler();
  }
  server::Response Call(const std::string& method, const std::string& path, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers = {}, bool binary = false) {
    return qv::bench::Serve(handler, cookie, {method, path, std::move(body), {}, std::move(headers),
                                              binary ? "application/octet-stream" : "application/json"});
  }
  void SignIn(const char* route) {
    auto res = Call("POST", route, Json{{"password", kPassword}}.dump());
    if (res.status != 200) throw std::runtime_error(fmt::format("{}: {} {}", route, res.status, res.body));
  }
};

// The source installation: the book is written straight into the store (a
// hundred thousand requests would measure fsync, not migration), then
// opened by the App as an unlock does.
Installation& source() {
  static std::unique_ptr<Installation> src = [] {
    auto in = std::make_unique<Installation>();
    auto made = qv::vault::Create(kPassword);
    if (!made || !made->file.Save(qv::base::join_path(in->dir.path(), "vault.json"))) throw std::runtime_error("vault");
    {
      auto st = qv::store::Store::New(in->dir.path()).value();
      auto nb = st->CreateBook(made->master_key.span()).value();
      auto at = qv::base::Time::from_unix(1'700'000'000);
      auto created = qv::ledger::NewBook("Bench", "personal", "US", "USD", at).value();
      std::vector<std::string> accounts;
      for (const auto& a : created.accounts) accounts.push_back(a.id);
      std::vector<qv::store::Event> events;
      events.reserve(kEntries + kBlobs + 1);
      events.push_back({0, "book.created", at, qv::base::json::encode(Json(created)).value()});

      std::mt19937_64 rng(7);
      std::string content(kBlobSize, '\0');
      for (int i = 0; i < kBlobs; ++i) {
        for (auto& c : content) c = static_cast<char>(rng());
        std::string bid = st->PutBlob(nb.id, nb.key.span(), qv::base::as_bytes(content)).value();
        Json rec = {{"kind", "attach"},
                    {"id", fmt::format("a{:03}", i)},
                    {"data", {{"blob", bid}, {"mime", "image/jpeg"}, {"name", fmt::format("receipt-{}.jpg", i)}}}};
        events.push_back({0, "rec.put", at, qv::base::json::encode(rec).value()});
      }
      for (int i = 0; i < kEntries; ++i) {
        qv::ledger::Entry e;
        e.id = qv::bench::Hex32(rng);
        e.date = fmt::format("{:04d}-{:02d}-{:02d}", 2015 + i % 10, 1 + i % 12, 1 + i % 28);
        e.memo = fmt::format("Invoice {} for services", i);
        e.payee = "Acme Supplies";
        e.source = "manual";
        std::int64_t cents = 100 + static_cast<std::int64_t>(rng() % 500'000);
        e.lines.push_back({accounts[rng() % accounts.size()], cents, 0, "", "", "", ""});
        e.lines.push_back({accounts[rng() % accounts.size()], 0, cents, "", "", "", ""});
        e.created = e.updated = at;
        events.push_back({0, "entry.posted", at, qv::base::json::encode(Json(e)).value()});
      }
      if (!st->AppendBatch(nb.id, nb.key.span(), events)) throw std::runtime_error("append");
    }
    in->Open();
    in->SignIn("/api/unlock");
    return in;
  }();
  return *src;
}

std::string& exported() {
  static std::string file;
  return file;
}

void BM_MigrateExport(benchmark::State& state) {
  Installation& src = source();
  double before = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    exported().clear();
    exported().shrink_to_fit();
    before = qv::bench::StatusMiB("VmRSS:");
    qv::bench::ResetPeak();
    state.ResumeTiming();
    auto res = src.Call("POST", "/api/migrate/export", Json{{"password", kPassword}, {"passphrase", kPhrase}}.dump());
    state.PauseTiming();
    peak = qv::bench::StatusMiB("VmHWM:");
    if (res.status != 200) {
      state.SkipWithError(res.body.c_str());
      break;
    }
    exported() = std::move(res.body);
    state.ResumeTiming();
  }
  state.counters["file_MiB"] = static_cast<double>(exported().size()) / (1 << 20);
  state.counters["peak_MiB"] = peak;
  state.counters["step_peak_MiB"] = peak - before;
}
BENCHMARK(BM_MigrateExport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_MigrateImport(benchmark::State& state) {
  if (exported().empty()) {
    state.SkipWithError("run with the export first");
    return;
  }
  double before = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto there = std::make_unique<Installation>();
    there->Open();
    there->SignIn("/api/setup");
    std::string file = exported();
    before = qv::bench::StatusMiB("VmRSS:");
    qv::bench::ResetPeak();
    state.ResumeTiming();
    auto res = there->Call("POST", "/api/migrate/import", std::move(file),
                           {{"X-Confirm-Pass", qv::base::base64_encode(qv::base::as_bytes(kPassword))},
                            {"X-Migrate-Pass", qv::base::base64_encode(qv::base::as_bytes(kPhrase))}},
                           true);
    state.PauseTiming();
    peak = qv::bench::StatusMiB("VmHWM:");
    if (res.status != 200) {
      state.SkipWithError(res.body.c_str());
      break;
    }
    there.reset();
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peak;
  state.counters["step_peak_MiB"] = peak - before;
}
BENCHMARK(BM_MigrateImport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
