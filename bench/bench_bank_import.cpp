// Statement import and bulk posting through the action path: the action
// runs against the book, its operations are checked, applied and written to
// a real event log with one flush, as the server does for one request.
// A 10,000-row CSV is committed, then one bulk run posts all 10,000 (a
// category rule gives each its account); the dry run of a 100,000-row CSV
// is reported on its own.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench/bank_book.h"
#include "bench/synthetic_book.h"
#include "internal/base/crypto.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/modules/bank/bank.h"
#include "internal/store/store.h"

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

}  // namespace
