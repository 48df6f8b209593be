// The review page's list where the book, not the page, sets the cost:
//  - first visit: bank_list as the page asks it, with the review state the
//    book keeps made anew (as on the first visit after unlock), over a book
//    of N entries over ten years typed or imported from a journal, with no
//    statement line (/0) or a first statement of 1,000 new lines on its
//    bank account (/1000);
//  - crowd: bank_list of the new lines of two accounts each holding N lines
//    of one amount within five days, every one read as a transfer (the
//    transfer pairing meets every line of the other side), with the growth
//    of the process's peak memory over the call.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/memory.h"
#include "bench/synthetic_book.h"
#include "internal/base/json.h"
#include "internal/modules/bank/bank.h"

namespace {

using namespace qv;
using bench::Hex32;
using modules::bank::BankTxn;


BankTxn NewLine(std::mt19937_64& rng, const std::string& account, std::string date, std::int64_t cents,
                std::string desc) {
  BankTxn x;
  x.ID = Hex32(rng);
  x.Account = account;
  x.Kind = "bank";
  x.Fit = "fit" + x.ID;
  x.Status = "new";
  x.Date = std::move(date);
  x.Amount = cents;
  x.Desc = std::move(desc);
  return x;
}

// `entries` entries over 2017-2026, each an expense or an income against the
// bank account; then `lines` new statement lines of that account, a third
// of them of an entry's amount a few days after it.
ledger::Book JournalBook(int entries, int lines) {
  modules::bank::RegisterViews();
  std::mt19937_64 rng(105);
  ledger::BookCreated created = bench::NewBook("personal");
  bench::AddChart(created, charts::For("personal", "US"), bench::kZh, bench::RandomIds(rng));
  const std::vector<std::string> expenses = bench::IdsOfType(created, "expense");
  const std::vector<std::string> incomes = bench::IdsOfType(created, "income");
  const std::string bank = bench::IdOf(created, "1000");
  bench::EventLog log(base::Time::from_unix(1'500'000'000), 1);
  log.reserve(static_cast<size_t>(entries + lines) + 1);
  log.Created(created);
  const char* payees[] = {"Shell", "Costco", "Landlord", "Corner Cafe", "Employer", "Amazon", ""};
  std::vector<ledger::Entry> kept;
  for (int n = 0; n < entries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    e.date = bench::RandomDate(rng, 2017 + n * 10 / entries, 365);
    e.payee = payees[n % std::size(payees)];
    e.memo = fmt::format("Bill {}", n + 1);
    const std::int64_t amount = 100 + static_cast<std::int64_t>(rng() % 200'000);
    if (n % 10 == 0)
      e.lines = {{bank, amount, 0, "", "", "", ""}, {incomes[rng() % incomes.size()], 0, amount, "", "", "", ""}};
    else
      e.lines = {{expenses[rng() % expenses.size()], amount, 0, "", "", "", ""}, {bank, 0, amount, "", "", "", ""}};
    log.Post(e);
    if (n >= entries - 3 * lines) kept.push_back(std::move(e));
  }
  for (int n = 0; n < lines; ++n) {
    BankTxn x = NewLine(rng, bank, bench::RandomDate(rng, 2026, 365), -static_cast<std::int64_t>(100 + rng() % 50'000),
                        "POS PURCHASE ACME STORE");
    if (n % 3 == 0 && !kept.empty()) {
      const ledger::Entry& e = kept[rng() % kept.size()];
      x.Date = base::add_days(e.date, static_cast<int>(rng() % 4));
      x.Amount = e.lines[1].account == bank ? -e.lines[1].credit : e.lines[0].debit;
    }
    log.Put("banktxn", x.ID, base::Json(x));
  }
  return log.Replay();
}

const ledger::Book& JournalBookOf(int entries, int lines) {
  static std::map<std::pair<int, int>, ledger::Book> books;
  auto it = books.find({entries, lines});
  if (it == books.end()) it = books.emplace(std::pair(entries, lines), JournalBook(entries, lines)).first;
  return it->second;
}

void BM_FirstVisit(benchmark::State& state) {
  const ledger::Book& b = JournalBookOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const modules::Query page{{"status", {""}}, {"account", {""}}};
  size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    modules::bank::ForgetKeptStates(b);
    state.ResumeTiming();
    auto out = modules::bank::bankList(b, page).value();
    rows = out["txns"].size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["entries"] = static_cast<double>(state.range(0));
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FirstVisit)
    ->Args({1'000, 0})
    ->Args({100'000, 0})
    ->Args({1'000, 1'000})
    ->Args({100'000, 1'000})
    ->Unit(benchmark::kMillisecond);

// Two accounts, `per_side` lines each of one amount over five days: money
// moved from checking to savings, each line worded as a transfer.
ledger::Book CrowdBook(int per_side) {
  modules::bank::RegisterViews();
  std::mt19937_64 rng(8000);
  ledger::BookCreated created = bench::NewBook("personal");
  bench::AddChart(created, charts::For("personal", "US"), bench::kZh, bench::RandomIds(rng));
  const std::string checking = bench::IdOf(created, "1000"), savings = bench::IdOf(created, "1010");
  bench::EventLog log(base::Time::from_unix(1'700'000'000), 1);
  log.Created(created);
  for (int n = 0; n < per_side; ++n) {
    const std::string day = bench::DayOf(2024, 60 + n % 5);
    BankTxn out = NewLine(rng, checking, day, -25'000, "ONLINE TRANSFER TO SAVINGS");
    BankTxn in = NewLine(rng, savings, bench::DayOf(2024, 60 + (n + 2) % 5), 25'000, "ONLINE TRANSFER FROM CHECKING");
    log.Put("banktxn", out.ID, base::Json(out));
    log.Put("banktxn", in.ID, base::Json(in));
  }
  return log.Replay();
}

void BM_Crowd(benchmark::State& state) {
  const ledger::Book b = CrowdBook(static_cast<int>(state.range(0)));
  const modules::Query page{{"status", {"new"}}};
  double grew = 0;
  size_t paired = 0;
  for (auto _ : state) {
    state.PauseTiming();
    modules::bank::ForgetKeptStates(b);
    bench::ResetPeak();
    const double before = bench::StatusMiB("VmRSS:");
    state.ResumeTiming();
    auto out = modules::bank::bankList(b, page).value();
    state.PauseTiming();
    grew = std::max(grew, bench::StatusMiB("VmHWM:") - before);
    paired = 0;
    for (const auto& t : out["txns"]) paired += t.contains("pair");
    benchmark::DoNotOptimize(out);
    state.ResumeTiming();
  }
  state.counters["per_side"] = static_cast<double>(state.range(0));
  state.counters["paired_shown"] = static_cast<double>(paired);
  state.counters["peak_growth_MiB"] = grew;
  modules::bank::ForgetKeptStates(b);
}
BENCHMARK(BM_Crowd)->Arg(1'000)->Arg(4'000)->Arg(8'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
