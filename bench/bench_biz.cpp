// Schedule C of one year over a sole proprietor's book of 100,000 entries,
// all in that year: 300 accounts on Schedule C lines, 2 to 4 lines per
// entry, every 20th entry a client gift to one of a few hundred payees, and
// two expense accounts in business use.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/synthetic_book.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"

namespace {

using namespace qv;
using bench::Hex32;

constexpr int kEntries = 100'000;
constexpr int kYear = 2026;

ledger::Book MakeBook() {
  std::mt19937_64 rng(42);
  ledger::BookCreated created = bench::NewBook("sole_prop");
  bench::AddMixedChart(created, rng);
  const std::vector<std::string> ids = bench::Ids(created, [](const ledger::Account&) { return true; });
  const std::vector<std::string> expenses = bench::IdsOfType(created, "expense");
  ledger::Account gifts;
  gifts.id = Hex32(rng);
  gifts.code = "6210";
  gifts.type = "expense";
  gifts.en = "Client gifts";
  gifts.zh = "客户礼品";
  gifts.tax_line = "C:27a";
  gifts.active = true;
  const std::string gift_id = gifts.id;
  created.accounts.push_back(std::move(gifts));

  const char* payees[] = {"Acme Corp", "City Power", "Landlord LLC", "Corner Cafe", "全家便利店", "Airline"};
  const char* memos[] = {"monthly invoice", "office supplies", "", "午餐 with client", "card payment", "deposit"};
  bench::EventLog log(base::Time::from_unix(1'767'225'600), 1);
  log.reserve(kEntries + 3);
  log.Created(created);
  for (int i = 0; i < 2; ++i)
    log.Put("bizuse", fmt::format("use{}", i),
            base::Json{{"account", expenses[static_cast<size_t>(i * 7)]}, {"pct", 60 + i * 15}, {"note", ""}});

  std::uniform_int_distribution<int> acct(0, static_cast<int>(ids.size()) - 1);
  std::uniform_int_distribution<int> cents(100, 500'000);
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    e.date = bench::RandomDate(rng, kYear, 365);
    e.memo = memos[n % std::size(memos)];
    const bool gift = n % 20 == 0;
    e.payee = gift ? fmt::format(" Client {} ", rng() % 400) : payees[n % std::size(payees)];
    int debits = 1 + static_cast<int>(rng() % 3);  // 1..3 debit lines, one credit line
    std::int64_t total = 0;
    for (int i = 0; i < debits; ++i) {
      ledger::Line l;
      l.account = gift && i == 0 ? gift_id : ids[static_cast<size_t>(acct(rng))];
      l.debit = gift && i == 0 ? 1'000 + static_cast<std::int64_t>(rng() % 3'000) : cents(rng);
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

void BM_ScheduleC(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  const modules::Ctx ctx{b, {{"0123456789abcdef0123456789abcdef", &b}}, base::Time::from_unix(1'780'000'000), nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(biz::ScheduleC(ctx, b, kYear));
}

BENCHMARK(BM_ScheduleC)->Unit(benchmark::kMillisecond);

}  // namespace
