// The federal deduction worksheet and the tax-saving tips of one year for a
// household (self, spouse, two children, a saved profile, six confirmed tax
// documents) over a personal book of 100,000 entries in that year on 300
// accounts carrying tax lines.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "bench/synthetic_book.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"

namespace {

using namespace qv;
using bench::Hex32;

constexpr int kEntries = 100'000;
constexpr size_t kTaxAccounts = 300;

ledger::Book MakeBook() {
  std::mt19937_64 rng(29);
  ledger::BookCreated created = bench::NewBook("personal");
  bench::AddChart(created, charts::For("personal", "US"), bench::kZh | bench::kTaxLine | bench::kParent,
                  bench::RandomIds(rng));
  const std::string bank = bench::IdOf(created, "1000");
  std::vector<ledger::Account> lined;
  for (const auto& a : created.accounts)
    if (!a.tax_line.empty()) lined.push_back(a);
  // More accounts on the same lines, as a household that books in detail has.
  for (size_t i = 0; lined.size() < kTaxAccounts; ++i) {
    ledger::Account a = lined[i % lined.size()];
    a.id = Hex32(rng);
    a.code = fmt::format("9{:04d}", i);
    a.parent.clear();
    lined.push_back(a);
    created.accounts.push_back(std::move(a));
  }

  bench::EventLog log(base::Time::from_unix(1'735'700'000), 1);
  log.Created(created);
  auto member = [](std::string id, std::string name, std::string rel, std::string dob, base::Json flags,
                   base::Json years) {
    return base::Json{{"id", id},         {"name", name},     {"rel", rel},     {"dob", dob},     {"state", "CA"},
                      {"work_state", ""}, {"occupation", ""}, {"flags", flags}, {"years", years}, {"note", ""}};
  };
  log.Put(
      "member", "a",
      member("a", "Ann", "self", "1980-04-01", {{"workplace_plan", true}, {"hdhp", "family"}, {"educator", true}},
             {{"2025", {{"k401", "10000.00"}, {"ira_trad", "1000.00"}, {"ira_roth", "0.00"}, {"hsa", "2000.00"}}}}));
  log.Put("member", "s",
          member("s", "Sam", "spouse", "1964-09-01", {{"workplace_plan", true}},
                 {{"2025", {{"k401", "5000.00"}, {"ira_trad", "0.00"}, {"ira_roth", "0.00"}, {"hsa", "0.00"}}}}));
  log.Put("member", "k1", member("k1", "Kid", "child", "2014-02-01", base::Json::object(), base::Json::object()));
  log.Put("member", "k2", member("k2", "Jo", "child", "2019-06-01", base::Json::object(), base::Json::object()));
  log.Put("taxprofile", "2025",
          {{"year", 2025},
           {"filing_status", "mfj"},
           {"force_itemize", false},
           {"children", 2},
           {"items", {{"tips", "4000.00"}, {"charity_carryover", "300.00"}}},
           {"links", base::Json::array()},
           {"saved", true}});
  auto doc = [&](std::string id, std::string form, base::Json fields) {
    log.Put("taxdoc", id,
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
    e.date = bench::RandomDate(rng, 2025, 365);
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
    log.Post(e);
  }
  return log.Replay();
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
