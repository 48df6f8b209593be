// The bank page's calculations over a synthetic book of 100,000 entries in
// one year, 10,000 new transactions waiting for review (a third of them
// with an entry already in the books), 5,000 reviewed ones, 100 statements,
// 2,000 open receipts and 50 category rules.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "bench/synthetic_book.h"
#include "internal/modules/bank/bank.h"

namespace {

using namespace qv;
using bench::Hex32;
using modules::bank::BankTxn;

constexpr int kEntries = 100'000;
constexpr int kNew = 10'000;
constexpr int kReviewed = 5'000;
constexpr int kStatements = 100;
constexpr int kReceipts = 2'000;
constexpr int kRules = 50;

std::string DateIn2024(std::mt19937_64& rng) { return bench::RandomDate(rng, 2024, 366); }

ledger::Book MakeBook() {
  modules::bank::RegisterViews();  // before the book's records are put
  std::mt19937_64 rng(20);
  ledger::BookCreated created = bench::NewBook("sole_prop");
  bench::AddChart(created, charts::For("sole_prop", "US"), bench::kZh, bench::RandomIds(rng));
  const std::vector<std::string> expenses = bench::IdsOfType(created, "expense");
  const std::vector<std::string> money = bench::Ids(created, modules::bank::isMoneyType);

  bench::EventLog log(base::Time::from_unix(1'700'000'000), 1);
  log.Created(created);

  const char* payees[] = {"Shell", "Costco", "Office Depot", "Corner Cafe", "Uber", "Amazon", ""};
  std::uniform_int_distribution<std::int64_t> cents(100, 20'000);
  std::vector<ledger::Entry> entries;
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    e.date = DateIn2024(rng);
    e.payee = payees[n % std::size(payees)];
    std::int64_t amount = cents(rng);
    e.lines = {{expenses[rng() % expenses.size()], amount, 0, "", "", "", ""},
               {money[rng() % money.size()], 0, amount, "", "", "", ""}};
    log.Post(e);
    entries.push_back(std::move(e));
  }

  std::vector<std::string> statements;
  for (int n = 0; n < kStatements; ++n) {
    modules::bank::Statement s;
    s.ID = Hex32(rng);
    s.Account = money[n % money.size()];
    s.Filename = "statement.csv";
    s.Format = "csv";
    s.End = DateIn2024(rng);
    s.Start = s.End.substr(0, 8) + "01";
    s.Closing = modules::Money(static_cast<std::int64_t>(rng() % 1'000'000));
    s.Imported = "2024-12-31";
    log.Put("statement", s.ID, base::Json(s));
    statements.push_back(s.ID);
  }
  const char* descs[] = {"SHELL OIL 5744", "COSTCO WHSE #0117", "SQ *CORNER CAFE", "UBER TRIP", "AMAZON MKTPLACE",
                         "ONLINE PAYMENT THANK YOU", "CHECK 1042"};
  for (int n = 0; n < kNew + kReviewed; ++n) {
    BankTxn x;
    x.ID = Hex32(rng);
    x.Statement = statements[rng() % statements.size()];
    x.Kind = "bank";
    x.Fit = "fit" + x.ID;
    x.Status = n < kNew ? "new" : (n % 2 ? "posted" : "matched");
    if (n % 3 == 0 || n >= kNew) {
      // Read from an entry already in the books: it has a match.
      const ledger::Entry& e = entries[rng() % entries.size()];
      x.Account = e.lines[1].account;
      x.Date = base::add_days(e.date, static_cast<int>(rng() % 5));
      x.Amount = -e.lines[1].credit;
      if (n >= kNew) x.Entry = e.id;
    } else {
      x.Account = money[rng() % money.size()];
      x.Date = DateIn2024(rng);
      x.Amount = -cents(rng);
    }
    x.Desc = descs[n % std::size(descs)];
    log.Put("banktxn", x.ID, base::Json(x));
  }
  for (int n = 0; n < kReceipts; ++n) {
    scan::Receipt r;
    r.ID = Hex32(rng);
    r.Blob = Hex32(rng) + Hex32(rng);
    r.Uploaded = "2024-12-31";
    r.Status = n % 2 ? "review" : "new";
    r.Vendor = payees[n % std::size(payees)];
    r.Date = DateIn2024(rng);
    r.Total = cents(rng);
    r.DocType = "receipt";
    log.Put("receipt", r.ID, base::Json(r));
  }
  for (int n = 0; n < kRules; ++n) {
    scan::Rule r{fmt::format("rule{}", n), fmt::format("vendor{}, shop{}", n, n), "any", expenses[n % expenses.size()],
                 "", 100, 0};
    log.Put("catrule", r.ID, base::Json(r));
  }
  return log.Replay();
}

const ledger::Book& Book() {
  static const ledger::Book b = MakeBook();
  return b;
}

// The page's list: every record read, every new one given its suggestions,
// the latest thousand rows written out.
void BM_BankList(benchmark::State& state) {
  const ledger::Book& b = Book();
  size_t rows = 0;
  for (auto _ : state) {
    auto out = modules::bank::bankList(b, {}).value();
    rows = out["txns"].size();
    benchmark::DoNotOptimize(base::json::encode(out));
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BankList)->Unit(benchmark::kMillisecond);

void BM_Suggest(benchmark::State& state) {
  const ledger::Book& b = Book();
  const auto txns = ledger::RecAll<BankTxn>(b, "banktxn");
  size_t matched = 0;
  for (auto _ : state) {
    auto s = modules::bank::Suggest(b, txns);
    matched = 0;
    for (const auto& [id, one] : s) matched += one.Match.has_value();
    benchmark::DoNotOptimize(s);
  }
  state.counters["matched"] = static_cast<double>(matched);
}
BENCHMARK(BM_Suggest)->Unit(benchmark::kMillisecond);

void BM_ReadTxns(benchmark::State& state) {
  const ledger::Book& b = Book();
  for (auto _ : state) benchmark::DoNotOptimize(ledger::RecAll<BankTxn>(b, "banktxn"));
}
BENCHMARK(BM_ReadTxns)->Unit(benchmark::kMillisecond);

void BM_BankAccounts(benchmark::State& state) {
  const ledger::Book& b = Book();
  for (auto _ : state) benchmark::DoNotOptimize(modules::bank::bankAccounts(b));
}
BENCHMARK(BM_BankAccounts)->Unit(benchmark::kMillisecond);

void BM_BankStatements(benchmark::State& state) {
  const ledger::Book& b = Book();
  for (auto _ : state) benchmark::DoNotOptimize(modules::bank::bankStatements(b));
}
BENCHMARK(BM_BankStatements)->Unit(benchmark::kMillisecond);

}  // namespace
