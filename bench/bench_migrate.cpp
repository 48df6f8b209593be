// The migration file of a book with attachments (random bytes, as photos
// are): the export request and the import of its file into a fresh
// installation, each timed with its peak memory, for two books: 100,000
// posted entries with 200 attachments of 1 MiB, and a household of 25,000
// entries with 88 phone photos of 4 MiB (a file of about 480 MB, near the
// 500 MB limit). The file goes from the export's reply to a file on disk
// and from there into the import a piece at a time, as the browser sends
// it, so the figures are the program's own: VmHWM is reset before each step
// (/proc/self/clear_refs), "step_peak_MiB" is what the step added on top of
// the process's resident memory before it, and "peak_per_file" that figure
// against the file's size (at most a half is the aim).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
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

constexpr const char* kPassword = "bench password 1";
constexpr const char* kPhrase = "bench phrase 22";

// A book: its entries, and its attachments' count and size.
using Shape = std::tuple<int, int, size_t>;

using qv::bench::Installation;

// The source installation of a shape: the book is written straight into the
// store (a hundred thousand requests would measure fsync, not migration),
// then opened by the App as an unlock does.
Installation& source(const Shape& shape) {
  static std::map<Shape, std::unique_ptr<Installation>> made;
  auto& in = made[shape];
  if (in) return *in;
  const auto [entries, blobs, blob_size] = shape;
  in = std::make_unique<Installation>("qv-bench-migrate");
  auto created_vault = qv::vault::Create(kPassword);
  if (!created_vault || !created_vault->file.Save(qv::base::join_path(in->dir.path(), "vault.json")))
    throw std::runtime_error("vault");
  {
    auto st = qv::store::Store::New(in->dir.path()).value();
    auto nb = st->CreateBook(created_vault->master_key.span()).value();
    auto at = qv::base::Time::from_unix(1'700'000'000);
    auto created = qv::ledger::NewBook("Bench", "personal", "US", "USD", at).value();
    std::vector<std::string> accounts;
    for (const auto& a : created.accounts) accounts.push_back(a.id);
    std::vector<qv::store::Event> events;
    events.reserve(static_cast<size_t>(entries + blobs + 1));
    events.push_back({0, "book.created", at, qv::base::json::encode(Json(created)).value()});

    std::mt19937_64 rng(7);
    std::string content(blob_size, '\0');
    for (int i = 0; i < blobs; ++i) {
      for (auto& c : content) c = static_cast<char>(rng());
      std::string bid = st->PutBlob(nb.id, nb.key.span(), qv::base::as_bytes(content)).value();
      Json rec = {{"kind", "attach"},
                  {"id", fmt::format("a{:03}", i)},
                  {"data", {{"blob", bid}, {"mime", "image/jpeg"}, {"name", fmt::format("receipt-{}.jpg", i)}}}};
      events.push_back({0, "rec.put", at, qv::base::json::encode(rec).value()});
    }
    for (int i = 0; i < entries; ++i) {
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
  in->SignIn("/api/unlock", kPassword);
  return *in;
}

// Where each shape's exported file lies.
std::map<Shape, std::string>& exported() {
  static std::map<Shape, std::string> files;
  return files;
}

Shape shapeOf(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<size_t>(state.range(2)) << 20};
}

// The reply's file copied to path a piece at a time; its size.
std::uint64_t save(const server::Response& res, const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || !res.file) throw std::runtime_error("save the export");
  std::vector<char> buf(size_t(1) << 20);
  std::uint64_t at = 0;
  for (;;) {
    const size_t n = res.file->ReadAt(at, buf.data(), buf.size()).value();
    if (n == 0) break;
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("save the export");
    at += n;
  }
  ::close(fd);
  return at;
}

void BM_MigrateExport(benchmark::State& state) {
  const Shape shape = shapeOf(state);
  Installation& src = source(shape);
  const std::string path = qv::base::join_path(src.dir.path(), "exported.qvmig");
  double before = 0, peak = 0;
  std::uint64_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    before = qv::bench::StatusMiB("VmRSS:");
    qv::bench::ResetPeak();
    state.ResumeTiming();
    auto res = src.Call({"POST", "/api/migrate/export", Json{{"password", kPassword}, {"passphrase", kPhrase}}.dump()});
    state.PauseTiming();
    peak = qv::bench::StatusMiB("VmHWM:");
    if (res.status != 200) {
      state.SkipWithError(res.body.c_str());
      break;
    }
    size = save(res, path);
    exported()[shape] = path;
    state.ResumeTiming();
  }
  const double file = static_cast<double>(size) / (1 << 20);
  state.counters["file_MiB"] = file;
  state.counters["peak_MiB"] = peak;
  state.counters["step_peak_MiB"] = peak - before;
  state.counters["peak_per_file"] = file > 0 ? (peak - before) / file : 0;
}

void BM_MigrateImport(benchmark::State& state) {
  const Shape shape = shapeOf(state);
  auto it = exported().find(shape);
  if (it == exported().end()) {
    state.SkipWithError("run with the export first");
    return;
  }
  const std::string path = it->second;
  double before = 0, peak = 0;
  std::uint64_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto there = std::make_unique<Installation>("qv-bench-migrate");
    there->Open();
    there->SignIn("/api/setup", kPassword);
    before = qv::bench::StatusMiB("VmRSS:");
    qv::bench::ResetPeak();
    state.ResumeTiming();
    // The file in pieces of 1 MiB, as the HTTP adapter hands an upload over.
    auto stream = [&](size_t cap, const server::BodySink& sink) -> qv::base::Status {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return qv::base::fail(qv::base::Error::io("open the export"));
      std::vector<char> buf(size_t(1) << 20);
      size = 0;
      qv::base::Status ok;
      for (ssize_t n; ok && (n = ::read(fd, buf.data(), buf.size())) > 0;) {
        size += static_cast<std::uint64_t>(n);
        if (size > cap) ok = qv::base::fail(qv::base::Error::io("too large"));
        if (ok) ok = sink(std::string_view(buf.data(), static_cast<size_t>(n)));
      }
      ::close(fd);
      return ok;
    };
    qv::bench::Call call{"POST", "/api/migrate/import", ""};
    call.headers = {{"X-Confirm-Pass", qv::base::base64_encode(qv::base::as_bytes(kPassword))},
                    {"X-Migrate-Pass", qv::base::base64_encode(qv::base::as_bytes(kPhrase))}};
    call.content_type = "application/octet-stream";
    call.stream = stream;
    auto res = there->Call(std::move(call));
    state.PauseTiming();
    peak = qv::bench::StatusMiB("VmHWM:");
    if (res.status != 200) {
      state.SkipWithError(res.body.c_str());
      break;
    }
    there.reset();
    state.ResumeTiming();
  }
  const double file = static_cast<double>(size) / (1 << 20);
  state.counters["file_MiB"] = file;
  state.counters["peak_MiB"] = peak;
  state.counters["step_peak_MiB"] = peak - before;
  state.counters["peak_per_file"] = file > 0 ? (peak - before) / file : 0;
}

// Entries, attachments, MiB each.
void Shapes(benchmark::internal::Benchmark* b) {
  b->Args({100'000, 200, 1})->Args({25'000, 88, 4})->ArgNames({"entries", "files", "MiB"});
}
BENCHMARK(BM_MigrateExport)->Apply(Shapes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MigrateImport)->Apply(Shapes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
