// The list of entries left to sort ("bank_uncategorized", asked by the
// dashboard on every drawing) over a book of 100,000 entries in one year,
// 1,000 of them posted to the uncategorized accounts, with payees that
// the history and 50 category rules suggest accounts for. Made afresh, and
// asked again of the unchanged book (what is kept per book state).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench/synthetic_book.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/scan/scan.h"

namespace {

using namespace qv;

constexpr int kEntries = 100'000;
constexpr int kLeftToSort = 1'000;
constexpr int kRules = 50;

ledger::Book MakeBook() {
  std::mt19937_64 rng(31);
  ledger::BookCreated created = bench::NewBook("sole_prop");
  bench::AddChart(created, charts::For("sole_prop", "US"), bench::kZh, bench::RandomIds(rng));
  const std::vector<std::string> expenses = bench::IdsOfType(created, "expense");
  std::string u_out;
  for (auto [code, type, en] : {std::tuple{"4998", "income", "Uncategorized income"},
                                std::tuple{"6998", "expense", "Uncategorized expense"}}) {
    ledger::Account a;
    a.id = bench::Hex32(rng);
    a.code = code;
    a.type = type;
    a.en = en;
    a.note = "uncategorized";
    a.active = true;
    u_out = a.id;
    created.accounts.push_back(std::move(a));
  }
  const std::vector<std::string> money = bench::Ids(created, modules::bank::isMoneyType);

  bench::EventLog log(base::Time::from_unix(1'700'000'000), 1);
  log.Created(created);
  std::uniform_int_distribution<std::int64_t> cents(100, 20'000);
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = bench::Hex32(rng);
    e.date = bench::RandomDate(rng, 2024, 366);
    e.payee = fmt::format("Vendor {}", rng() % 800);
    e.memo = fmt::format("Card purchase {}", n);
    const std::int64_t amount = cents(rng);
    const bool left = n % (kEntries / kLeftToSort) == 0;
    e.lines = {{left ? u_out : expenses[rng() % expenses.size()], amount, 0, "", "", "", ""},
               {money[rng() % money.size()], 0, amount, "", "", "", ""}};
    log.Post(e);
  }
  for (int n = 0; n < kRules; ++n) {
    scan::Rule r{fmt::format("rule{}", n), fmt::format("vendor {}", 700 + n), "any", expenses[n % expenses.size()],
                 "", 100, 0};
    log.Put("catrule", r.ID, base::Json(r));
  }
  return log.Replay();
}

const ledger::Book& Book() {
  static const ledger::Book b = MakeBook();
  return b;
}

void BM_UncategorizedFresh(benchmark::State& state) {
  const ledger::Book& b = Book();
  size_t rows = 0;
  for (auto _ : state) {
    auto out = modules::bank::uncategorizedRows(b);
    rows = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_UncategorizedFresh)->Unit(benchmark::kMillisecond);

// The calculation as the server calls it, again and again on one state.
void BM_UncategorizedAgain(benchmark::State& state) {
  const ledger::Book& b = Book();
  size_t rows = 0;
  for (auto _ : state) {
    auto out = modules::bank::bankUncategorized(b).value();
    rows = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_UncategorizedAgain)->Unit(benchmark::kMillisecond);

}  // namespace
