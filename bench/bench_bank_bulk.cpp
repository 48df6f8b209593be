// Accept all over big statements, through the action path: the statements
// are imported, then one bank_bulk run with the uncategorized fallback takes
// every new row; the run's operations are checked, applied and written to a
// real event log with one flush, as the server does for one request. Only
// the bulk run is timed.
//
// One account: a checking statement of N rows. Three accounts: checking,
// savings and a card sharing N rows, one row in ten of checking half of a
// transfer whose other half is on the savings or the card statement (the
// pairs the run books once).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bank_book.h"
#include "bench/synthetic_book.h"
#include "internal/base/crypto.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/modules/bank/bank.h"
#include "internal/store/store.h"

namespace {

using namespace qv;
using base::Json;

// The book, and its statements brought in as the import action takes them.
struct Bench : bench::BankBook {
  Bench() : BankBook("qv-bench-bulk") {}

  void Import(std::string_view account, const std::string& csv) {
    const std::string blob = Upload(csv);
    Act("bank_import", Json{{"account", account}, {"blob", blob}, {"filename", "statement.csv"}, {"dry_run", false}});
  }
};

// A statement of a bank account or a card: date, description, amount.
struct Csv {
  std::string text = "Date,Description,Amount\n";
  void Row(int day, std::string_view desc, std::int64_t cents) {
    const std::string date = base::add_days("2020-01-01", day);
    text += fmt::format("{}/{}/{},{},{}{}.{:02d}\n", date.substr(5, 2), date.substr(8, 2), date.substr(0, 4), desc,
                        cents < 0 ? "-" : "", std::abs(cents) / 100, std::abs(cents) % 100);
  }
};

// Everyday spending: shops, bills and a pay cheque now and then.
void Spending(Csv& csv, int i, int day) {
  static const char* descs[] = {"POS PURCHASE ACME STORE #{:04d} SPRINGFIELD", "SHELL OIL {:04d}", "COSTCO WHSE #{:04d}",
                                "VERIZON WIRELESS AUTOPAY {:04d}",           "UBER TRIP {:04d}", "CHECK {:04d}",
                                "AMAZON MKTPLACE {:04d}",                    "CORNER CAFE {:04d}"};
  const std::string desc = fmt::format(fmt::runtime(descs[i % 8]), i % 10000);
  csv.Row(day, desc, -(100 + (i * 7919) % 20000));
}

Json AllIds(const ledger::Book& book) {
  Json ids = Json::array();
  for (const auto& id : book.RecIDs("banktxn")) ids.push_back(id);
  return ids;
}

void Run(benchmark::State& state, Bench& b) {
  Json ids = AllIds(b.book);
  state.ResumeTiming();
  Json r = b.Act("bank_bulk", Json{{"ids", ids}, {"uncategorized", true}});
  state.PauseTiming();
  state.counters["rows"] = static_cast<double>(ids.size());
  for (const char* k : {"matched", "posted", "uncategorized", "skipped"})
    state.counters[k] = r.value(k, Json(0)).get<double>();
}

void BM_BulkOneAccount(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Bench b;
    Csv checking;
    for (int i = 0; i < rows; ++i) Spending(checking, i, i / 100);
    b.Import("id1000", checking.text);
    Run(state, b);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BulkOneAccount)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BulkThreeAccounts(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Bench b;
    Csv checking, savings, card;
    // Half the rows on checking, a quarter on each of the others; one
    // checking row in ten moves money to savings or pays the card, the
    // other half of it a day later on that statement.
    int n = 0;
    for (int i = 0; n < rows; ++i) {
      const int day = i / 50;
      if (i % 10 == 3) {
        const std::int64_t cents = 50'000 + i % 997 * 100;
        if (i % 20 == 3) {
          checking.Row(day, fmt::format("ONLINE TRANSFER TO SAV ...4321 REF {:06d}", i), -cents);
          savings.Row(day + 1, fmt::format("ONLINE TRANSFER FROM CHK ...1234 REF {:06d}", i), cents);
        } else {
          checking.Row(day, fmt::format("Payment to Chase card ending in 1234 REF {:06d}", i), -cents);
          card.Row(day + 1, "Payment Thank You-Mobile", cents);
        }
        n += 2;
        continue;
      }
      Csv& to = i % 4 == 1 ? savings : i % 4 == 2 ? card : checking;
      Spending(to, i, day);
      ++n;
    }
    b.Import("id1000", checking.text);
    b.Import("id1010", savings.text);
    b.Import("id2000", card.text);
    Run(state, b);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BulkThreeAccounts)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
