// The federal deduction worksheet and the tax-saving tips of one year for a
// household (self, spouse, two children, a saved profile, six confirmed tax
// documents) over a personal book of 100,000 entries in that year on 300
// accounts carrying tax lines.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"
#include "internal/store/event.h"

namespace {

using namespace qv;

constexpr int kEntries = 100'000;
constexpr size_t kTaxAccounts = 300;

std::string Hex32(std::mt19937_64& rng) { return fmt::format("{:016x}{:016x}", rng(), rng()); }

ledger::Book MakeBook() {
  std::mt19937_64 rng(29);
  ledger::BookCreated created;
  created.info.name = "Bench";
  created.info.type = "personal";
  created.info.country = "US";
  created.info.currency = "USD";
  std::vector<ledger::Account> lined;
  std::string bank;
  for (const auto& d : charts::For("personal", "US")) {
    ledger::Account a;
    a.id = Hex32(rng);
    a.code = d.code;
    a.type = d.type;
    a.zh = d.zh;
    a.en = d.en;
    a.tax_line = d.tax_line;
    a.parent = d.parent;
    a.active = true;
    if (d.code == "1000") bank = a.id;
    if (!a.tax_line.empty()) lined.push_back(a);
    created.accounts.push_back(std::move(a));
  }
  // More accounts on the same lines, as a household that books in detail has.
  for (size_t i = 0; lined.size() < kTaxAccounts; ++i) {
    ledger::Account a = lined[i % lined.size()];
    a.id = Hex32(rng);
    a.code = fmt::format("9{:04d}", i);
    a.parent.clear();
    lined.push_back(a);
    created.accounts.push_back(std::move(a));
  }

  std::vector<store::Event> events;
  base::Time t = base::Time::from_unix(1'735'700'000);
  std::int64_t seq = 0;
  auto add = [&](std::string type, const base::Json& data) {
    t = t.add_seconds(1);
    events.push_back({++seq, std::move(type), t, base::json::encode(data).value()});
  };
  add("book.created", base::Json(created));
  auto put = [&](std::string kind, std::string id, base::Json data) {
    add("rec.put", base::Json(ledger::RecPut{std::move(kind), std::move(id), std::move(data)}));
  };
  auto member = [](std::string id, std::string name, std::string rel, std::string dob, base::Json flags,
                   base::Json years) {
    return base::Json{{"id", id},         {"name", name},     {"rel", rel},     {"dob", dob},     {"state", "CA"},
                      {"work_state", ""}, {"occupation", ""}, {"flags", flags}, {"years", years}, {"note", ""}};
  };
  put("member", "a",
      member("a", "Ann", "self", "1980-04-01", {{"workplace_plan", true}, {"hdhp", "family"}, {"educator", true}},
             {{"2025", {{"k401", "10000.00"}, {"ira_trad", "1000.00"}, {"ira_roth", "0.00"}, {"hsa", "2000.00"}}}}));
  put("member", "s",
      member("s", "Sam", "spouse", "1964-09-01", {{"workplace_plan", true}},
             {{"2025", {{"k401", "5000.00"}, {"ira_trad", "0.00"}, {"ira_roth", "0.00"}, {"hsa", "0.00"}}}}));
  put("member", "k1", member("k1", "Kid", "child", "2014-02-01", base::Json::object(), base::Json::object()));
  put("member", "k2", member("k2", "Jo", "child", "2019-06-01", base::Json::object(), base::Json::object()));
  put("taxprofile", "2025",
      {{"year", 2025},
       {"filing_status", "mfj"},
       {"force_itemize", false},
       {"children", 2},
       {"items", {{"tips", "4000.00"}, {"charity_carryover", "300.00"}}},
       {"links", base::Json::array()},
       {"saved", true}});
  auto doc = [&](std::string id, std::string form, base::Json fields) {
    put("taxdoc", id,
        {{"id", id},
         {"year", 2025},
         {"form", form},
         {"person", ""},
         {"issuer", "Bench"},
         {"fields", fields},
         {"blob", ""},
         {"mime", ""},
         {"filename", ""},
         {"status", "confirmed"},
         {"note", ""}});
  };
  doc("w2a", "w2", {{"box1", "98000.00"}, {"box2", "11000.00"}, {"box17", "5200.00"}});
  doc("w2s", "w2", {{"box1", "61000.00"}, {"box2", "6000.00"}, {"box17", "2900.00"}});
  doc("int", "1099-int", {{"box1", "420.00"}});
  doc("div", "1099-div", {{"box1a", "1300.00"}, {"box2a", "250.00"}});
  doc("mort", "1098", {{"box1", "14200.00"}, {"box10", "6100.00"}});
  doc("gift", "donation", {{"cash", "2500.00"}});

  std::uniform_int_distribution<int> cents(100, 200'000);
  for (int n = 0; n < kEntries; ++n) {
    ledger::Entry e;
    e.id = Hex32(rng);
    int y, m, d;
    base::civil_from_days(base::days_from_civil(2025, 1, 1) + static_cast<int>(rng() % 365), y, m, d);
    e.date = base::format_date(y, m, d);
    e.memo = "bench";
    const ledger::Account& a = lined[rng() % lined.size()];
    ledger::Line dr, cr;
    dr.debit = cr.credit = cents(rng);
    // Income arrives in the bank; everything else is paid from it.
    if (a.type == "income") {
      dr.account = bank;
      cr.account = a.id;
    } else {
      dr.account = a.id;
      cr.account = bank;
    }
    e.lines = {dr, cr};
    add("entry.posted", base::Json(e));
  }
  auto book = ledger::Replay("0123456789abcdef0123456789abcdef", events);
  if (!book) {
    std::fprintf(stderr, "replay: %s\n", book.error().message().c_str());
    std::abort();
  }
  return std::move(*book);
}

const ledger::Book& Book() {
  static const ledger::Book book = MakeBook();
  return book;
}

modules::Ctx Ctx(const ledger::Book& b) {
  modules::Ctx c{b, {}, base::Time::from_unix(1'760'000'000), nullptr};
  c.books.emplace(b.info().id, &b);
  return c;
}

void BM_Compute(benchmark::State& state) {
  modules::Ctx c = Ctx(Book());
  for (auto _ : state) {
    auto r = tax::Compute(c, 2025);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_Tips(benchmark::State& state) {
  modules::Ctx c = Ctx(Book());
  for (auto _ : state) {
    auto r = tax::Tips(c, 2025);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_Compute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tips)->Unit(benchmark::kMillisecond);

}  // namespace
