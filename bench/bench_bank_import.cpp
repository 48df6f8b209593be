// Statement import and bulk posting through the action path: the action
// runs against the book, its operations are checked, their data format
// found, applied and written to a real event log with one flush, as the
// server does for one request. A 10,000-row CSV is committed, then one bulk
// run posts all 10,000 (a category rule gives each its account); the dry
// run of a 100,000-row CSV is reported on its own.
// BM_ServerImport100k commits a 100,000-row CSV into a sole proprietor's
// empty book through the program's own request handler: the server's whole
// write path, as a user's import takes it. BM_FormatCheck is the data format
// check alone over the events of an import and of a bulk posting.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bank_book.h"
#include "bench/serve.h"
#include "bench/synthetic_book.h"
#include "internal/base/crypto.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/ledger/format.h"
#include "internal/modules/bank/bank.h"
#include "internal/server/app.h"
#include "internal/store/store.h"
#include "internal/vault/vault.h"

namespace {

using namespace qv;
using base::Json;

std::string Csv(int rows) {
  std::string s = "Date,Description,Amount,Balance\n";
  for (int i = 0; i < rows; ++i)
    s += fmt::format("{:02d}/{:02d}/2024,POS PURCHASE ACME STORE #{:04d} SPRINGFIELD,-{}.{:02d},{}.{:02d}\n",
                     i % 12 + 1, i % 28 + 1, i % 10000, i % 500 + 1, i % 100, 100000 + i % 9000, i % 100);
  return s;
}

// The book, with one rule that categorizes every row of the statement.
struct Bench : bench::BankBook {
  Bench()
      : BankBook("qv-bench-import",
                 {modules::Op{"rec.put", Json(ledger::RecPut{"catrule", "r1",
                                                             Json{{"id", "r1"},
                                                                  {"keyword", "ACME STORE"},
                                                                  {"mode", "any"},
                                                                  {"account", "id6100"},
                                                                  {"pay_account", ""},
                                                                  {"priority", 100},
                                                                  {"hits", 0}}})}}) {}
};

Json Import(const std::string& blob, bool dry) {
  return Json{{"account", "id1000"}, {"blob", blob}, {"filename", "bank.csv"}, {"dry_run", dry}};
}

void BM_ImportCommit10k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Bench b;
    std::string blob = b.Upload(Csv(10'000));
    state.ResumeTiming();
    Json r = b.Act("bank_import", Import(blob, false));
    if (r["new"] != 10'000) state.SkipWithError("not all new");
  }
}
BENCHMARK(BM_ImportCommit10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BulkPost10k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Bench b;
    b.Act("bank_import", Import(b.Upload(Csv(10'000)), false));
    Json ids = Json::array();
    for (const auto& id : b.book.RecIDs("banktxn")) ids.push_back(id);
    state.ResumeTiming();
    Json r = b.Act("bank_bulk", Json{{"ids", ids}});
    if (r["posted"] != 10'000) state.SkipWithError(r.dump().substr(0, 200).c_str());
  }
}
BENCHMARK(BM_BulkPost10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportDryRun100k(benchmark::State& state) {
  Bench b;
  std::string blob = b.Upload(Csv(100'000));
  for (auto _ : state) {
    Json r = b.Act("bank_import", Import(blob, true));
    if (r["found"] != 100'000) state.SkipWithError("rows lost");
  }
}
BENCHMARK(BM_ImportDryRun100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The events an action asks for, as the server has them to write; the book
// is left as it was.
std::vector<store::Event> EventsOf(Bench& b, std::string_view action, const Json& body) {
  modules::Ctx ctx{b.book, {}, base::system_now(),
                   [&](std::string_view id) { return b.st->GetBlob(b.id, b.key.span(), id); }};
  auto out = bench::BankRegistry().GetAction(action, "personal")->run(ctx, base::json::encode(body).value());
  if (!out) throw std::runtime_error(out.error().message());
  std::vector<store::Event> events;
  for (const auto& op : out->ops)
    events.push_back(store::Event{0, op.type, {}, op.text.empty() ? base::json::encode(op.data).value() : op.text});
  return events;
}

// The data format check alone over the events of a committed import of a
// 100,000-row CSV (the statement and its lines), or of the bulk posting of
// 10,000 of them (each line's entry and the line marked posted).
void BM_FormatCheck(benchmark::State& state, bool bulk) {
  std::vector<store::Event> events;
  {
    Bench b;
    if (!bulk) {
      events = EventsOf(b, "bank_import", Import(b.Upload(Csv(100'000)), false));
    } else {
      b.Act("bank_import", Import(b.Upload(Csv(10'000)), false));
      Json ids = Json::array();
      for (const auto& id : b.book.RecIDs("banktxn")) ids.push_back(id);
      events = EventsOf(b, "bank_bulk", Json{{"ids", ids}});
    }
  }
  for (auto _ : state) {
    int need = 1;
    for (const store::Event& ev : events) need = std::max(need, ledger::FormatNeeded(ev.type, ev.data));
    benchmark::DoNotOptimize(need);
  }
  state.counters["events"] = static_cast<double>(events.size());
}
BENCHMARK_CAPTURE(BM_FormatCheck, import100k, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FormatCheck, bulk10k, true)->Unit(benchmark::kMillisecond);

constexpr const char* kPassword = "bench password 1";

// A signed-in installation over a fresh data directory with the bank
// module.
void SignIn(bench::Installation& in) {
  auto made = vault::Create(kPassword);
  if (!made || !made->file.Save(base::join_path(in.dir.path(), "vault.json"))) throw std::runtime_error("vault");
  modules::Registry registry;
  modules::bank::Register(registry);
  in.Open(std::move(registry));
  in.SignIn("/api/unlock", kPassword);
}

// Each run a sole proprietor's new book, the statement uploaded to it; only
// the committed import is timed.
void BM_ServerImport100k(benchmark::State& state) {
  bench::Installation in("qv-bench-import-app");
  SignIn(in);
  const std::string csv = Csv(100'000);
  for (auto _ : state) {
    state.PauseTiming();
    Json book = in.Ask({"POST", "/api/books", Json{{"name", "Shop"}, {"type", "sole_prop"}, {"country", "US"}}.dump()});
    const std::string path = "/api/books/" + book["id"].get<std::string>();
    std::string bank;
    const Json held = in.Ask({"GET", path, ""});
    for (const Json& a : held["accounts"])
      if (a["code"] == "1000") bank = a["id"].get<std::string>();
    Json blob = in.Ask({"POST", path + "/blobs", csv, {}, {{"X-Mime", "text/csv"}}, "application/octet-stream"});
    Json body{{"account", bank}, {"blob", blob["blob"]}, {"filename", "bank.csv"}, {"dry_run", false}};
    state.ResumeTiming();
    Json r = in.Ask({"POST", path + "/act/bank_import", body.dump()});
    if (r["new"] != 100'000) state.SkipWithError("not all new");
  }
}
BENCHMARK(BM_ServerImport100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
