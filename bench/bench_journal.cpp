// The journal import's preview: a 10,000-entry, 30,000-row template file
// (accounts by code, by name and as "Parent:Child") read against a book of
// 100,000 entries, so that every entry is keyed for duplicates and checked
// by the entry rules.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "bench/synthetic_book.h"
#include "internal/modules/bank/journal.h"

namespace {

using namespace qv;
using bench::Hex32;

constexpr int kBookEntries = 100'000;
constexpr int kFileEntries = 10'000;

struct Fixture {
  ledger::Book book;
  std::string file;
};

Fixture Make() {
  std::mt19937_64 rng(21);
  ledger::BookCreated created = bench::NewBook("sole_prop");
  bench::AddChart(created, charts::For("sole_prop", "US"), bench::kZh, bench::RandomIds(rng));
  std::vector<const ledger::Account*> expenses, money;
  for (const auto& a : created.accounts) {
    if (a.type == "expense") expenses.push_back(&a);
    if (a.type == "asset" && a.code < "1100") money.push_back(&a);
  }

  bench::EventLog log(base::Time::from_unix(1'700'000'000), 1);
  log.Created(created);
  std::uniform_int_distribution<std::int64_t> cents(100, 200'000);
  for (int n = 0; n < kBookEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    e.date = bench::RandomDate(rng, 2025, 365);
    e.memo = fmt::format("Bill {}", n);
    e.payee = n % 2 ? "Office Depot" : "Corner Cafe";
    std::int64_t amount = cents(rng);
    e.lines = {{expenses[rng() % expenses.size()]->id, amount, 0, "", "", "", ""},
               {money[rng() % money.size()]->id, 0, amount, "", "", "", ""}};
    log.Post(e);
  }

  // Three lines per entry: two expenses paid from one money account.
  std::string file = "date,entry_no,memo,account_code,debit,credit,description,payee\n";
  file.reserve(static_cast<size_t>(kFileEntries) * 3 * 90);
  for (int n = 0; n < kFileEntries; ++n) {
    std::string date = base::add_days("2026-01-01", static_cast<int>(rng() % 365));
    std::int64_t a = cents(rng), b = cents(rng);
    const ledger::Account& x = *expenses[rng() % expenses.size()];
    const ledger::Account& y = *expenses[rng() % expenses.size()];
    const ledger::Account& m = *money[rng() % money.size()];
    std::string ref = fmt::format("J-{}", n + 1);
    std::string memo = fmt::format("Imported bill {}", n + 1);
    auto amount = [](std::int64_t c) { return fmt::format("{}.{:02}", c / 100, c % 100); };
    file += fmt::format("{},{},{},{},{},,line a,Vendor {}\n", date, ref, memo, x.code, amount(a), n % 50);
    file += fmt::format("{},{},{},\"Expenses:{}\",{},,line b,\n", date, ref, memo, y.en, amount(b));
    file += fmt::format("{},{},{},\"{}\",,{},,\n", date, ref, memo, m.en, amount(a + b));
  }
  return {log.Replay(), std::move(file)};
}

const Fixture& Data() {
  static const Fixture f = Make();
  return f;
}

void BM_JournalPreview(benchmark::State& state) {
  const Fixture& f = Data();
  const std::string blob(64, 'a');
  modules::Ctx ctx{f.book, {}, base::Time::from_unix(1'780'000'000), nullptr};
  ctx.blob = [&f](std::string_view) -> base::Result<base::Bytes> {
    return base::Bytes(f.file.begin(), f.file.end());
  };
  const std::string body = fmt::format(R"({{"blob":"{}","filename":"journal.csv","commit":false}})", blob);
  std::int64_t ready = 0;
  for (auto _ : state) {
    auto out = modules::bank::journalImport(ctx, body).value();
    ready = (*out.result)["ready"].get<std::int64_t>();
    benchmark::DoNotOptimize(base::json::encode(*out.result));
  }
  state.counters["ready"] = static_cast<double>(ready);
}
BENCHMARK(BM_JournalPreview)->Unit(benchmark::kMillisecond);

}  // namespace
