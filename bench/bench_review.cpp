// A heavy user's statement work through the real program (qvdesk-local
// started over a fresh data directory, driven over HTTP as the client does):
//  - import: a committed bank_import of a statement CSV of `rows` rows
//    (default 100,000; QV_BENCH_ROWS sets another count);
//  - badge: the to-do badge (todo_count, asked on every page drawing) with
//    all those rows awaiting review, median of 5 asks;
//  - bulk: posting them all as the review page does, a page at a time:
//    bank_list of the new rows (at most 1,000), then bank_bulk of those ids
//    with the uncategorized flag, until none is new; the first and the last
//    page's time show whether a page costs what it shows;
//  - journal: a committed journal_import of a template file of `rows` rows
//    (two per entry), beside `ledger print` of the same journal when
//    Ledger is installed.
// QV_BENCH_BIN=<path> measures another build of the program;
// QV_BENCH_IMPORT_ONLY=1 stops BM_StatementReview after the badge;
// QV_BENCH_BOOK_TYPE=sole_prop (or another book type) in place of a
// personal book.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/program.h"
#include "internal/base/file.h"
#include "internal/base/json.h"

namespace {

using qv::base::Json;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

int Rows(const benchmark::State& state) {
  const char* env = std::getenv("QV_BENCH_ROWS");
  return env && *env ? std::atoi(env) : static_cast<int>(state.range(0));
}

std::string StatementCsv(int rows) {
  std::string s = "Date,Description,Amount,Balance\n";
  s.reserve(static_cast<size_t>(rows) * 72);
  for (int i = 0; i < rows; ++i)
    s += fmt::format("{:02d}/{:02d}/2024,POS PURCHASE ACME STORE #{:04d} SPRINGFIELD,-{}.{:02d},{}.{:02d}\n",
                     i % 12 + 1, i % 28 + 1, i % 10000, i % 500 + 1, i % 100, 100000 + i % 9000, i % 100);
  return s;
}

struct Journal {
  std::string csv, ledger;
};

// Two lines an entry: an expense paid from the bank account, in the import
// template and in Ledger's format.
Journal MakeJournal(int rows, const std::vector<Json>& expenses, const Json& bank) {
  Journal j;
  j.csv = "date,entry_no,memo,account_code,debit,credit,description,payee\n";
  for (int n = 0; n < rows / 2; ++n) {
    std::string date = fmt::format("2025-{:02d}-{:02d}", n % 12 + 1, n % 28 + 1);
    const Json& x = expenses[static_cast<size_t>(n) % expenses.size()];
    std::string amount = fmt::format("{}.{:02d}", 10 + n % 900, n % 100);
    j.csv += fmt::format("{},J-{},Bill {},{},{},,line,Vendor {}\n", date, n + 1, n + 1, x["code"].get<std::string>(),
                         amount, n % 50);
    j.csv += fmt::format("{},J-{},Bill {},{},,{},,\n", date, n + 1, n + 1, bank["code"].get<std::string>(), amount);
    j.ledger += fmt::format("{} * Vendor {}\n    ; Bill {}\n    Expenses:{}  ${}\n    Assets:Bank\n\n", date, n % 50,
                            n + 1, x["en"].get<std::string>(), amount);
  }
  return j;
}

// A signed-in program with one book.
struct Session {
  qv::base::TempDir dir{"qv-bench-review"};
  bench::Program p{QVDESK_BIN, dir.path()};
  std::string cookie, book;

  Session() {
    auto setup = bench::Http(p.port(), "POST", "/api/setup", Json{{"password", "bench password 1"}}.dump(), "");
    if (setup.status != 200) throw std::runtime_error("setup: " + setup.body);
    auto u = bench::Http(p.port(), "POST", "/api/unlock", Json{{"password", "bench password 1"}}.dump(), "");
    if (u.status != 200) throw std::runtime_error("unlock: " + u.body);
    cookie = u.cookie;
    const char* type = std::getenv("QV_BENCH_BOOK_TYPE");
    auto b = Call("POST", "/api/books",
                  Json{{"name", "Bench"}, {"type", type && *type ? type : "personal"}, {"country", "US"}});
    book = b["id"].get<std::string>();
  }
  Json Call(const std::string& method, const std::string& path, const Json& body = nullptr) {
    auto r = bench::Http(p.port(), method, path, body.is_null() ? "" : body.dump(), cookie);
    if (r.status != 200) throw std::runtime_error(fmt::format("{} {}: {} {}", method, path, r.status, r.body.substr(0, 300)));
    return Json::parse(r.body);
  }
  std::string Path(const std::string& rest) { return "/api/books/" + book + rest; }
  std::string Upload(const std::string& data, const std::string& mime) {
    auto r = bench::Http(p.port(), "POST", Path("/blobs"), data, cookie, "application/octet-stream",
                         "X-Mime: " + mime + "\r\n");
    if (r.status != 200) throw std::runtime_error("upload: " + r.body);
    return Json::parse(r.body)["blob"].get<std::string>();
  }
  Json Accounts() { return Call("GET", Path(""))["accounts"]; }
};

Json BankAccount(const Json& accounts) {
  for (const auto& a : accounts)
    if (a["code"] == "1000") return a;
  throw std::runtime_error("no account 1000");
}

void BM_StatementReview(benchmark::State& state) {
  const int rows = Rows(state);
  const std::string csv = StatementCsv(rows);
  double import_ms = 0, badge_ms = 0, bulk_ms = 0, first_page_ms = 0, last_page_ms = 0, peak = 0;
  double lists_ms = 0, posts_ms = 0, import_cpu_ms = 0, bulk_cpu_ms = 0;
  int pages = 0;
  for (auto _ : state) {
    Session s;
    const Json bank = BankAccount(s.Accounts());
    const std::string blob = s.Upload(csv, "text/csv");
    auto t0 = Clock::now();
    double cpu0 = s.p.CpuMs();
    Json imported = s.Call("POST", s.Path("/act/bank_import"),
                           Json{{"account", bank["id"]}, {"blob", blob}, {"filename", "bank.csv"}, {"dry_run", false}});
    import_ms = MsSince(t0);
    import_cpu_ms = s.p.CpuMs() - cpu0;
    if (imported["new"] != rows) {
      state.SkipWithError(("imported " + imported.dump().substr(0, 200)).c_str());
      break;
    }
    std::vector<double> asks;
    for (int i = 0; i < 5; ++i) {
      auto t = Clock::now();
      Json c = s.Call("GET", s.Path("/calc/todo_count"));
      asks.push_back(MsSince(t));
      if (c["count"].get<int>() < rows) state.SkipWithError("badge does not count the rows");
    }
    std::ranges::sort(asks);
    badge_ms = asks[2];
    if (const char* only = std::getenv("QV_BENCH_IMPORT_ONLY"); only && *only == '1') {
      peak = s.p.PeakMiB();
      continue;
    }

    auto t1 = Clock::now();
    double cpu1 = s.p.CpuMs();
    pages = 0;
    for (;;) {
      auto tp = Clock::now();
      Json list = s.Call("GET", s.Path("/calc/bank_list?status=new"));
      lists_ms += MsSince(tp);
      Json ids = Json::array();
      for (const auto& t : list["txns"]) ids.push_back(t["id"]);
      if (ids.empty()) break;
      auto tb = Clock::now();
      Json r = s.Call("POST", s.Path("/act/bank_bulk"), Json{{"ids", ids}, {"uncategorized", true}});
      posts_ms += MsSince(tb);
      double ms = MsSince(tp);
      if (pages == 0) first_page_ms = ms;
      last_page_ms = ms;
      ++pages;
      if (r["errors"].size() > 0 || r["skipped"] != 0) {
        state.SkipWithError(("bulk: " + r.dump().substr(0, 200)).c_str());
        break;
      }
    }
    bulk_ms = MsSince(t1);
    bulk_cpu_ms = s.p.CpuMs() - cpu1;
    peak = s.p.PeakMiB();
  }
  state.counters["rows"] = rows;
  state.counters["import_ms"] = import_ms;
  state.counters["badge_ms"] = badge_ms;
  state.counters["bulk_ms"] = bulk_ms;
  state.counters["pages"] = pages;
  state.counters["first_page_ms"] = first_page_ms;
  state.counters["last_page_ms"] = last_page_ms;
  state.counters["lists_ms"] = lists_ms;  // of bulk_ms: the bank_list calls
  state.counters["posts_ms"] = posts_ms;  // and the bank_bulk calls
  state.counters["peak_MiB"] = peak;
  // The program's processor time for the import and the bulk posting.
  state.counters["import_cpu_ms"] = import_cpu_ms;
  state.counters["bulk_cpu_ms"] = bulk_cpu_ms;
}
BENCHMARK(BM_StatementReview)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Runs `ledger print` over the journal; its wall time, or 0 when Ledger is
// not installed.
double LedgerPrintMs(const std::string& journal) {
  if (!std::filesystem::exists("/usr/bin/ledger")) return 0;
  qv::base::TempDir dir("qv-bench-ledger");
  std::string path = dir.path() + "/book.ledger";
  std::ofstream(path) << journal;
  auto t0 = Clock::now();
  std::string cmd = "/usr/bin/ledger -f " + path + " print > /dev/null";
  if (std::system(cmd.c_str()) != 0) return -1;
  return MsSince(t0);
}

void BM_JournalImport(benchmark::State& state) {
  const int rows = Rows(state);
  double commit_ms = 0, preview_ms = 0, ledger_ms = 0, commit_cpu_ms = 0;
  for (auto _ : state) {
    Session s;
    Json accounts = s.Accounts();
    std::vector<Json> expenses;
    for (const auto& a : accounts)
      if (a["type"] == "expense" && a["active"] == true) expenses.push_back(a);
    Journal j = MakeJournal(rows, expenses, BankAccount(accounts));
    const std::string blob = s.Upload(j.csv, "text/csv");
    Json body{{"blob", blob}, {"filename", "journal.csv"}, {"commit", false}};
    auto t0 = Clock::now();
    Json preview = s.Call("POST", s.Path("/act/journal_import"), body);
    preview_ms = MsSince(t0);
    if (preview["ready"] != rows / 2) {
      state.SkipWithError(("preview " + preview.dump().substr(0, 300)).c_str());
      break;
    }
    body["commit"] = true;
    auto t1 = Clock::now();
    double cpu1 = s.p.CpuMs();
    Json done = s.Call("POST", s.Path("/act/journal_import"), body);
    commit_ms = MsSince(t1);
    commit_cpu_ms = s.p.CpuMs() - cpu1;
    ledger_ms = LedgerPrintMs(j.ledger);
  }
  state.counters["rows"] = rows;
  state.counters["preview_ms"] = preview_ms;
  state.counters["commit_ms"] = commit_ms;
  state.counters["commit_cpu_ms"] = commit_cpu_ms;  // the program's processor time for it
  state.counters["ledger_print_ms"] = ledger_ms;
}
BENCHMARK(BM_JournalImport)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
