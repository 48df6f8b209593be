// The 1099-NEC report and the deduction limits of one year over a sole
// proprietor's book of 100,000 entries, all in that year: 300 vendors
// marked for a 1099 whose names are the payees of most entries (with
// other case and spaces around), 2 to 4 lines per entry over the business
// chart with its sub-accounts, some paid by card, some uncategorized.
// Every year's check is reported, so large office bills give many de
// minimis warnings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/modules/biz/biz.h"
#include "internal/store/event.h"

namespace {

using namespace qv;

constexpr int kEntries = 100'000;
constexpr int kVendors = 300;
constexpr int kYear = 2026;

std::string Hex32(std::mt19937_64& rng) { return fmt::format("{:016x}{:016x}", rng(), rng()); }

ledger::Book MakeBook() {
  std::mt19937_64 rng(7);
  ledger::BookCreated created;
  created.info.name = "Bench";
  created.info.type = "sole_prop";
  created.info.country = "US";
  created.info.currency = "USD";
  std::vector<std::string> expenses, cash;
  std::string card, startup;
  for (const auto& d : charts::Full("sole_prop", "US")) {
    ledger::Account a;
    a.id = Hex32(rng);
    a.code = d.code;
    a.type = d.type;
    a.zh = d.zh;
    a.en = d.en;
    a.tax_line = d.tax_line;
    a.parent = d.parent;
    a.note = d.note;
    a.active = true;
    if (a.type == "expense") expenses.push_back(a.id);
    if (a.code == "1000" || a.code == "1010" || a.code == "1050") cash.push_back(a.id);
    if (a.code == "2000") card = a.id;
    created.accounts.push_back(std::move(a));
  }

  std::vector<store::Event> events;
  events.reserve(kEntries + kVendors + 1);
  base::Time t = base::Time::from_unix(1'767'225'600);
  std::int64_t seq = 0;
  auto add = [&](std::string type, const base::Json& data) {
    t = t.add_seconds(1);
    events.push_back({++seq, std::move(type), t, base::json::encode(data).value()});
  };
  add("book.created", base::Json(created));
  std::vector<std::string> names;
  for (int v = 0; v < kVendors; ++v) {
    names.push_back(fmt::format("Contractor {} Services", v));
    biz::Vendor vendor;
    vendor.id = fmt::format("v{}", v);
    vendor.name = names.back();
    vendor.is_1099 = true;
    add("rec.put", base::Json(ledger::RecPut{"vendor", vendor.id, base::Json(vendor)}));
  }

  std::uniform_int_distribution<size_t> expense(0, expenses.size() - 1);
  // Amounts spread evenly on a log scale from $1 to $5,000: mostly small
  // bills, a few large ones (about one line in twelve is over $2,500).
  std::uniform_real_distribution<double> magnitude(2, 5.69897);
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    int y, m, d;
    base::civil_from_days(base::days_from_civil(kYear, 1, 1) + static_cast<int>(rng() % 365), y, m, d);
    e.date = base::format_date(y, m, d);
    const std::string& name = names[rng() % names.size()];
    // Most payees are vendors, written as people type them.
    switch (n % 5) {
      case 0: e.payee = " " + base::text::lower(name) + " "; break;
      case 4: e.payee = fmt::format("Shop {}", rng() % 2000); break;
      default: e.payee = name; break;
    }
    const int debits = 1 + static_cast<int>(rng() % 3);
    std::int64_t total = 0;
    for (int i = 0; i < debits; ++i) {
      ledger::Line l;
      l.account = expenses[expense(rng)];
      l.debit = static_cast<std::int64_t>(std::pow(10.0, magnitude(rng)));
      total += l.debit;
      e.lines.push_back(std::move(l));
    }
    ledger::Line c;
    c.account = n % 3 == 0 ? card : cash[rng() % cash.size()];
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

void BM_NEC1099(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(biz::NEC1099(b, kYear));
}
BENCHMARK(BM_NEC1099)->Unit(benchmark::kMillisecond);

void BM_DeductionLimits(benchmark::State& state) {
  const ledger::Book& b = TheBook();
  for (auto _ : state) benchmark::DoNotOptimize(biz::DeductionLimits(b, kYear));
}
BENCHMARK(BM_DeductionLimits)->Unit(benchmark::kMillisecond);

}  // namespace
