// Reports over a synthetic book of 100,000 entries: 300 accounts, 2 to 4
// lines per entry, five years of dates. Each benchmark is one report call.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/synthetic_book.h"
#include "internal/ledger/report.h"

namespace {

using namespace qv;
using bench::Hex32;

constexpr int kEntries = 100'000;

ledger::Book MakeBook() {
  std::mt19937_64 rng(42);
  ledger::BookCreated created = bench::NewBook("sole_prop");
  bench::AddMixedChart(created, rng);
  const std::vector<std::string> ids = bench::Ids(created, [](const ledger::Account&) { return true; });

  const char* payees[] = {"Acme Corp", "City Power", "Landlord LLC", "Corner Cafe", "全家便利店", "Airline"};
  const char* memos[] = {"monthly invoice", "office supplies", "", "午餐 with client", "card payment", "deposit"};
  bench::EventLog log(base::Time::from_unix(1'600'000'000));
  log.reserve(kEntries + 1);
  log.Created(created);
  log.set_step(1);
  std::uniform_int_distribution<int> acct(0, static_cast<int>(ids.size()) - 1);
  std::uniform_int_distribution<int> cents(100, 500'000);
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    e.date = bench::RandomDate(rng, 2020, 5 * 365);
    e.memo = memos[n % std::size(memos)];
    e.payee = payees[n % std::size(payees)];
    int debits = 1 + static_cast<int>(rng() % 3);  // 1..3 debit lines, one credit line
    std::int64_t total = 0;
    for (int i = 0; i < debits; ++i) {
      ledger::Line l;
      l.account = ids[static_cast<size_t>(acct(rng))];
      l.debit = cents(rng);
      total += l.debit;
      e.lines.push_back(std::move(l));
    }
    ledger::Line c;
    c.account = ids[static_cast<size_t>(acct(rng))];
    c.credit = total;
    e.lines.push_back(std::move(c));
    log.Post(e);
  }
  return log.Replay();
}

const ledger::Book& TheBook() {
  static const ledger::Book book = MakeBook();
  return book;
}

template <class R>
void Check(benchmark::State& state, const R& r) {
  if (!r) state.SkipWithError(r.error().message().c_str());
  benchmark::DoNotOptimize(r);
}

void BM_TrialBalance(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) Check(state, ledger::TrialBalance(b, "2024-06-30"));
}

void BM_BalanceSheet(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) Check(state, ledger::BalanceSheet(b, "2024-06-30"));
}

void BM_IncomeStatement(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) Check(state, ledger::IncomeStatement(b, "2023-01-01", "2023-12-31"));
}

void BM_CashFlow(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) Check(state, ledger::CashFlow(b, "2023-01-01", "2023-12-31"));
}

void BM_EquityStatement(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) Check(state, ledger::EquityStatement(b, "2023-01-01", "2023-12-31"));
}

void BM_Overview(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) Check(state, ledger::Overview(b, 2023));
}

void BM_SearchText(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(ledger::SortedEntries(b, "", "", "rent", ""));
}

void BM_SearchChinese(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(ledger::SortedEntries(b, "", "", "午餐", ""));
}

void BM_SearchAmount(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(ledger::SortedEntries(b, "", "", "1,234.56", ""));
}

// Every entry in date order, as the export takes them.
void BM_SortedAll(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(ledger::SortedEntries(b, "", "", "", ""));
}

// The floor every whole-book report shares: visiting each entry of the
// book's entry map once and reading its date.
void BM_BaselineEntryWalk(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) {
    int n = 0;
    for (const auto& [id, e] : b.entries()) n += e.date <= "2024-06-30";
    benchmark::DoNotOptimize(n);
  }
}

// The same over the book's dense entry list (the reports read the compact
// rows of the book's entry index instead, and touch the entries only for
// their texts).
void BM_BaselineEntryListWalk(benchmark::State& state) {
  const auto& b = TheBook();
  for (auto _ : state) {
    int n = 0;
    for (const ledger::Entry* e : b.entry_list()) n += e->date <= "2024-06-30";
    benchmark::DoNotOptimize(n);
  }
}

BENCHMARK(BM_BaselineEntryWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineEntryListWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrialBalance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BalanceSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncomeStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CashFlow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EquityStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Overview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchChinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAmount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedAll)->Unit(benchmark::kMillisecond);

}  // namespace
