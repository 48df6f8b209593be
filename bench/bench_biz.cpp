// Schedule C of one year over a sole proprietor's book of 100,000 entries,
// all in that year: 300 accounts on Schedule C lines, 2 to 4 lines per
// entry, every 20th entry a client gift to one of a few hundred payees, and
// two expense accounts in business use.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"
#include "internal/store/event.h"

namespace {

using namespace qv;

constexpr int kEntries = 100'000;
constexpr int kYear = 2026;

std::string Hex32(std::mt19937_64& rng) { return fmt::format("{:016x}{:016x}", rng(), rng()); }

struct Kind {
  const char* type;
  int first_code;
  int count;
};

ledger::Book MakeBook() {
  std::mt19937_64 rng(42);
  const Kind kinds[] = {{"asset", 1000, 20},    {"asset", 1100, 40},  {"liability", 2000, 40},
                        {"equity", 3000, 10},   {"income", 4000, 60}, {"expense", 6000, 130}};
  const char* words[] = {"Rent", "Office", "Travel", "Meals", "Supplies", "Fees", "Loan", "Sales", "Interest"};
  ledger::BookCreated created;
  created.info.name = "Bench";
  created.info.type = "sole_prop";
  created.info.country = "US";
  created.info.currency = "USD";
  std::vector<std::string> ids;
  std::vector<std::string> expenses;
  for (const Kind& k : kinds)
    for (int i = 0; i < k.count; ++i) {
      ledger::Account a;
      a.id = Hex32(rng);
      a.code = std::to_string(k.first_code + i);
      a.type = k.type;
      a.en = fmt::format("{} {}", words[i % std::size(words)], i);
      a.zh = i % 3 == 0 ? "办公费用" : "";
      a.tax_line = k.type[0] == 'i' || k.type[0] == 'e' ? fmt::format("C:{}", i % 30) : "";
      a.active = true;
      ids.push_back(a.id);
      if (a.type == "expense") expenses.push_back(a.id);
      created.accounts.push_back(std::move(a));
    }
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
  std::vector<store::Event> events;
  events.reserve(kEntries + 3);
  base::Time t = base::Time::from_unix(1'767'225'600);
  std::int64_t seq = 0;
  auto add = [&](std::string type, const base::Json& data) {
    t = t.add_seconds(1);
    events.push_back({++seq, std::move(type), t, base::json::encode(data).value()});
  };
  add("book.created", base::Json(created));
  for (int i = 0; i < 2; ++i)
    add("rec.put", base::Json(ledger::RecPut{"bizuse", fmt::format("use{}", i),
                                             base::Json{{"account", expenses[static_cast<size_t>(i * 7)]},
                                                        {"pct", 60 + i * 15},
                                                        {"note", ""}}}));

  std::uniform_int_distribution<int> acct(0, static_cast<int>(ids.size()) - 1);
  std::uniform_int_distribution<int> cents(100, 500'000);
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    int day = static_cast<int>(rng() % 365);
    int y, m, d;
    base::civil_from_days(base::days_from_civil(kYear, 1, 1) + day, y, m, d);
    e.date = base::format_date(y, m, d);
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
    add("entry.posted", base::Json(e));
  }
  auto book = ledger::Replay("0123456789abcdef0123456789abcdef", events);
  if (!book) {
    std::fprintf(stderr, "replay: %s\n", book.error().message().c_str());
    std::abort();
  }
  return std::move(*book);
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
