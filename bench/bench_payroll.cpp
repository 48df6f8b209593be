// The preview and the posting of a pay run of 500 employees, Florida and
// New York mixed (salaried and hourly, city and Yonkers residents), in a
// business book that already holds 25 posted runs of the same 500 earlier
// in the year, so every line reads its year-to-date pay.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench/synthetic_book.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/payroll.h"
#include "internal/modules/modules.h"

namespace {

using namespace qv;
using bench::Die;

constexpr int kEmployees = 500;
constexpr int kPostedRuns = 25;

const modules::Registry& Reg() {
  static const modules::Registry r = [] {
    modules::Registry out;
    biz::Register(out);
    return out;
  }();
  return r;
}

modules::Ctx Ctx(const ledger::Book& b) { return modules::Ctx{b, {}, base::Time::from_unix(1'780'000'000), nullptr}; }

// Day d of 2026 (1 = January 1) as a date.
std::string DateOf(int d) { return bench::DayOf(2026, d - 1); }

// Run n of the year's biweekly runs; the run to time is the 26th.
std::string RunBody(int n) {
  const std::string start = DateOf(2 + 14 * n);
  base::Json lines = base::Json::array();
  for (int i = 0; i < kEmployees; ++i)
    lines.push_back(base::Json{{"employee", fmt::format("emp{:03d}", i)}, {"hours", i % 3 == 0 ? 80 : 0}});
  return base::json::encode(base::Json{{"date", DateOf(15 + 14 * n)},
                                       {"period_start", start},
                                       {"period_end", DateOf(15 + 14 * n)},
                                       {"lines", lines}})
      .value();
}

class Builder {
 public:
  Builder() {
    ledger::BookCreated created = bench::NewBook("sole_prop");
    bench::AddChart(created, charts::For("sole_prop", "US"), 0, bench::CountedIds());
    bank_ = bench::IdOf(created, "1000");
    bench::EventLog log(base::Time::from_unix(1'767'225'600));
    log.Created(created);
    book_ = log.Replay();
  }

  void Apply(const modules::Op& op) {
    const std::string data = base::json::encode(op.data).value();
    if (auto r = book_.Apply(book_.last_seq() + 1, op.type, base::Time::from_unix(1'767'225'600), data); !r)
      Die(op.type, r.error());
  }

  void Put(std::string_view kind, std::string_view id, std::string_view body) {
    auto v = Reg().GetKind(kind, "sole_prop")->validate(Ctx(book_), id, body);
    if (!v) Die(kind, v.error());
    Apply(modules::PutJson(kind, id, *v).value());
  }

  modules::ActionResult Post(std::string_view id) const {
    auto r = Reg().GetAction("payrun_post", "sole_prop")
                 ->run(Ctx(book_), fmt::format(R"({{"id":"{}","account":"{}"}})", id, bank_));
    if (!r) Die("payrun_post", r.error());
    return std::move(*r);
  }

  ledger::Book Build() {
    for (int i = 0; i < kEmployees; ++i) {
      const bool ny = i % 2 == 1;
      const bool hourly = i % 3 == 0;
      Put("employee", fmt::format("emp{:03d}", i),
          base::json::encode(base::Json{{"name", fmt::format("Employee {}", i)},
                                        {"state", ny ? "NY" : "FL"},
                                        {"nyc", ny && i % 5 == 1},
                                        {"yonkers", ny && i % 7 == 1},
                                        {"filing", i % 4 == 0 ? "married" : "single"},
                                        {"w4_step2", i % 6 == 0},
                                        {"ny_allowances", i % 3},
                                        {"pay_freq", "biweekly"},
                                        {"pay_type", hourly ? "hourly" : "salary"},
                                        {"rate", hourly ? 20 + i % 40 : 30000 + 250 * i},
                                        {"active", true}})
              .value());
    }
    for (int n = 0; n < kPostedRuns; ++n) {
      const std::string id = fmt::format("run{:02d}", n);
      Put("payrun", id, RunBody(n));
      for (const auto& op : Post(id).ops) Apply(op);
    }
    Put("payrun", "draft", RunBody(kPostedRuns));
    return std::move(book_);
  }

 private:
  ledger::Book book_;
  std::string bank_;
};

// Built once, before the first timed iteration.
const ledger::Book& Book() {
  static const ledger::Book b = Builder().Build();
  return b;
}
const bool kBuilt = (Book(), true);

void BM_PayrunPreview(benchmark::State& state) {
  const ledger::Book& b = Book();
  const modules::Calc* calc = Reg().GetCalc("payrun_preview", "sole_prop");
  const modules::Query q{{"id", {"draft"}}};
  for (auto _ : state) {
    auto r = calc->run(Ctx(b), q);
    if (!r) Die("payrun_preview", r.error());
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(fmt::format("{} lines, {} posted runs", kEmployees, kPostedRuns));
}
BENCHMARK(BM_PayrunPreview)->Unit(benchmark::kMillisecond);

// The action up to the operations the server appends: the computation, the
// entry check and the run's record.
void BM_PayrunPost(benchmark::State& state) {
  const ledger::Book& b = Book();
  const modules::Action* post = Reg().GetAction("payrun_post", "sole_prop");
  std::string bank;
  for (const auto& a : b.accounts())
    if (a.code == "1000") bank = a.id;
  const std::string body = fmt::format(R"({{"id":"draft","account":"{}"}})", bank);
  for (auto _ : state) {
    auto r = post->run(Ctx(b), body);
    if (!r) Die("payrun_post", r.error());
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(fmt::format("{} lines, {} posted runs", kEmployees, kPostedRuns));
}
BENCHMARK(BM_PayrunPost)->Unit(benchmark::kMillisecond);

// The year's Form 941 and W-2 totals over the 25 posted runs.
void BM_PayrollReports(benchmark::State& state) {
  const ledger::Book& b = Book();
  const modules::Calc* calc = Reg().GetCalc("payroll_reports", "sole_prop");
  const modules::Query q{{"year", {"2026"}}};
  for (auto _ : state) {
    auto r = calc->run(Ctx(b), q);
    if (!r) Die("payroll_reports", r.error());
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(fmt::format("{} employees, {} posted runs", kEmployees, kPostedRuns));
}
BENCHMARK(BM_PayrollReports)->Unit(benchmark::kMillisecond);

}  // namespace
