// The audit file package of a busy year: 100,000 entries with 200 receipt
// JPEGs of about 1.5 MB, 20 of them turned by Exif (so decoded, turned
// and encoded again). The plan, volume 1 (statements, detail, ledger and
// its share of the receipts) and a later volume; the peak resident size is
// reported as a counter.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/pdf/test_images.h"
#include "internal/server/audit.h"
#include "internal/store/event.h"

namespace {

using namespace qv;

constexpr int kEntries = 100'000;
constexpr int kReceipts = 200;
constexpr int kTurned = 20;
constexpr const char* kBookID = "0123456789abcdef0123456789abcdef";

struct Fixture {
  ledger::Book book;
  std::string upright;  // about 1.5 MB
  std::string turned;   // the same with Exif orientation 6
};

std::string noiseJPEG() {
  std::mt19937 rng(7);
  return pdf::testing::jpeg(1100, 900, [&](int, int) {
    auto v = static_cast<unsigned char>(rng());
    return pdf::testing::Rgba{v, static_cast<unsigned char>(v ^ 0x5A), static_cast<unsigned char>(rng()), 255};
  });
}

Fixture* Make() {
  auto* fx = new Fixture;
  fx->upright = noiseJPEG();
  fx->turned = pdf::testing::withOrientation(fx->upright, 6);
  std::mt19937_64 rng(5);
  ledger::BookCreated created;
  created.info.name = "Bench Shop";
  created.info.type = "sole_prop";
  created.info.country = "US";
  created.info.currency = "USD";
  std::vector<std::string> expense, pay, income;
  int n = 0;
  for (const auto& d : charts::For("sole_prop", "US")) {
    ledger::Account a;
    a.id = fmt::format("{:032x}", ++n);
    a.code = d.code;
    a.type = d.type;
    a.en = d.en;
    a.tax_line = d.tax_line;
    a.active = true;
    if (a.type == "expense") expense.push_back(a.id);
    if (a.code == "1000" || a.code == "2000") pay.push_back(a.id);
    if (a.type == "income") income.push_back(a.id);
    created.accounts.push_back(std::move(a));
  }
  std::vector<store::Event> events;
  base::Time t = base::Time::from_unix(1'704'100'000);
  auto add = [&](std::string type, const base::Json& data) {
    std::int64_t seq = static_cast<std::int64_t>(events.size()) + 1;
    events.push_back({seq, std::move(type), t, base::json::encode(data).value()});
  };
  add("book.created", base::Json(created));
  std::vector<std::string> ids;
  for (int i = 0; i < kEntries; ++i) {
    ledger::Entry e;
    e.id = fmt::format("{:032x}", 0x100000 + i);
    e.date = base::format_date(2024, 1 + i % 12, 1 + static_cast<int>(rng() % 28));
    e.payee = fmt::format("Vendor {}", rng() % 500);
    e.memo = fmt::format("Purchase number {}", i);
    std::int64_t amt = 100 + static_cast<std::int64_t>(rng() % 500'000);
    const bool sale = i % 5 == 0;
    ledger::Line dr, cr;
    dr.account = sale ? pay[0] : expense[rng() % expense.size()];
    cr.account = sale ? income[rng() % income.size()] : pay[rng() % pay.size()];
    dr.debit = amt;
    cr.credit = amt;
    e.lines = {dr, cr};
    e.created = e.updated = t;
    add("entry.posted", base::Json(e));
    if (!sale) ids.push_back(e.id);
  }
  for (int i = 0; i < kReceipts; ++i) {
    const std::string& entry = ids[static_cast<std::size_t>(i) * (ids.size() / kReceipts)];
    bool turned = i % (kReceipts / kTurned) == 0;
    // Each file has a blob id of its own; the reader serves two pictures.
    base::Json data{{"entry", entry},
                    {"blob", fmt::format("{}{:03d}", turned ? "t" : "u", i)},
                    {"mime", "image/jpeg"},
                    {"filename", fmt::format("receipt{}.jpg", i)},
                    {"size", turned ? fx->turned.size() : fx->upright.size()}};
    add("rec.put", base::Json(ledger::RecPut{"attach", fmt::format("att{:03d}", i), data}));
  }
  auto b = ledger::Replay(kBookID, events);
  if (!b) {
    fmt::print(stderr, "replay: {}\n", b.error().message());
    std::abort();
  }
  fx->book = std::move(*b);
  return fx;
}

const Fixture& Fx() {
  static const Fixture* fx = Make();
  return *fx;
}
const bool kBuilt = (Fx(), true);

server::auditSel Year() { return *server::parseSel({{"year", "2024"}}); }

server::BlobReader Reader() {
  return [](std::string_view blob) -> base::Result<base::Bytes> {
    const std::string& s = blob.starts_with("t") ? Fx().turned : Fx().upright;
    return base::Bytes(s.begin(), s.end());
  };
}

void Peak(benchmark::State& state) {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024;
}

void BM_AuditPlan(benchmark::State& state) {
  for (auto _ : state) {
    auto p = server::planAudit(kBookID, Fx().book, Year());
    benchmark::DoNotOptimize(p);
  }
  auto p = server::planAudit(kBookID, Fx().book, Year());
  state.SetLabel(fmt::format("{} entries, {} receipts, {} volumes", p.entries.size(), p.receipts.size(), p.vols.size()));
}
BENCHMARK(BM_AuditPlan)->Unit(benchmark::kMillisecond);

void renderBench(benchmark::State& state, int vol) {
  auto plan = server::planAudit(kBookID, Fx().book, Year());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = server::renderVolume(Fx().book, plan, vol, base::Time::from_unix(1'740'000'000), Reader());
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
  Peak(state);
}

void BM_AuditVolume1(benchmark::State& state) { renderBench(state, 1); }
BENCHMARK(BM_AuditVolume1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AuditLaterVolume(benchmark::State& state) { renderBench(state, 2); }
BENCHMARK(BM_AuditLaterVolume)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
