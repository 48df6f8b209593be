// Opening a data directory that holds one book of 100,000 entries (2 to 4
// lines each over 300 accounts, as posted one by one through the entry
// route), two ways:
//  - BM_OpenBook: the store-to-book path inside this process (read, verify
//    the chain, decrypt, replay) as the unlock takes it: time, events per
//    second, page faults and the memory the step added; BM_LoadThenReplay
//    the same through the whole list of events;
//  - BM_UnlockProcess: the program as the user runs it: start qvdesk-local
//    over the directory, unlock with the password, ask for the trial
//    balance, stop it; each step's time and the child's peak resident
//    memory. Run under `taskset -c 0,1` for the two-core figure;
//    QV_BENCH_BIN=<path> measures another build of the program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/ledger/rules.h"
#include "internal/store/mem_backend.h"
#include "internal/store/store.h"
#include "internal/vault/vault.h"

extern char** environ;

namespace {

using qv::base::Json;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 100'000;
constexpr int kAccounts = 300;
constexpr const char* kPassword = "bench password 1";

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size() + 1)) / 1024.0;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt);
}

// The data directory: key file and one book, written straight into the
// store (a hundred thousand requests would measure fsync). Each entry is
// cleaned by the same rules and encoded the same way as the entry route
// does, and each event is appended on its own, as the entry route does,
// into a store in memory whose log is then written to disk at once. With QV_BENCH_DATA set, the directory it names
// is made once and used again by later runs (for profiling the open alone).
struct DataDir {
  qv::base::TempDir tmp{"qv-bench-unlock"};
  std::string dir;
  std::string book_id;
  qv::base::SecureBytes master;
  std::uintmax_t log_bytes = 0;

  DataDir() {
    const char* keep = std::getenv("QV_BENCH_DATA");
    dir = keep && *keep ? keep : tmp.path();
    std::string vault_path = qv::base::join_path(dir, "vault.json");
    if (std::filesystem::exists(vault_path)) {
      auto vf = qv::vault::Load(vault_path).value();
      master = vf.UnlockPassword(kPassword).value();
      book_id = qv::store::Store::New(dir).value()->List().value().at(0);
    } else {
      Make(vault_path);
    }
    log_bytes = std::filesystem::file_size(qv::base::join_path(dir, "books/" + book_id + "/log.jsonl"));
  }

  void Make(const std::string& vault_path) {
    std::filesystem::create_directories(dir);
    auto made = qv::vault::Create(kPassword);
    if (!made || !made->file.Save(vault_path)) throw std::runtime_error("vault");
    master = std::move(made->master_key);
    auto mem = std::make_shared<qv::store::MemBackend>();
    auto st = qv::store::Store::NewWith(mem);
    auto nb = st->CreateBook(master.span()).value();
    book_id = nb.id;

    auto at = qv::base::Time::from_unix(1'600'000'000);
    auto created = qv::ledger::NewBook("Bench books", "sole_prop", "US", "USD", at).value();
    std::vector<qv::store::Event> events;
    events.reserve(kEntries + kAccounts + 1);
    events.push_back({0, "book.created", at, qv::base::json::encode(Json(created)).value()});
    qv::ledger::Book book = qv::ledger::Replay(book_id, events).value();

    std::mt19937_64 rng(42);
    static const char* kTypes[] = {"asset", "liability", "equity", "income", "expense"};
    for (int i = 0; book.accounts().size() < static_cast<size_t>(kAccounts); ++i) {
      qv::ledger::Account a;
      a.code = std::to_string(9000 + i);
      a.type = kTypes[i % 5];
      a.zh = fmt::format("科目 {}", i);
      a.en = fmt::format("Account {}", i);
      auto added = book.NewAccount(a).value();
      at = at.add_seconds(1);
      events.push_back({0, "account.added", at, qv::base::json::encode(Json(added)).value()});
      if (!book.Apply(static_cast<std::int64_t>(events.size()), events.back().type, at, events.back().data))
        throw std::runtime_error("account");
    }
    std::vector<std::string> ids;
    for (const auto& a : book.accounts()) ids.push_back(a.id);

    static const char* kPayees[] = {"Acme Supplies", "City Water", "Blue Bottle Coffee", "", "Office Depot",
                                    "全家便利店"};
    static const char* kMemos[] = {"", "monthly invoice", "office supplies", "午餐 with client", "card payment"};
    for (int i = 0; i < kEntries; ++i) {
      qv::ledger::Entry e;
      e.date = fmt::format("{:04d}-{:02d}-{:02d}", 2015 + i % 10, 1 + i % 12, 1 + i % 28);
      e.payee = kPayees[i % std::size(kPayees)];
      e.memo = i % 7 == 0 ? fmt::format("Invoice {} for services", i) : kMemos[i % std::size(kMemos)];
      e.source = "manual";
      int lines = 2 + static_cast<int>(rng() % 3);
      std::int64_t total = 0;
      for (int l = 0; l + 1 < lines; ++l) {
        std::int64_t cents = 100 + static_cast<std::int64_t>(rng() % 500'000);
        total += cents;
        e.lines.push_back({ids[rng() % ids.size()], cents, 0, l == 0 && i % 2 ? "first line" : "", "", "", ""});
      }
      e.lines.push_back({ids[rng() % ids.size()], 0, total, "", "", "", ""});
      auto checked = book.CheckEntry(std::move(e)).value();
      at = at.add_seconds(37);
      events.push_back({0, "entry.posted", at, qv::base::json::encode(Json(checked)).value()});
    }
    for (const auto& ev : events)
      if (!st->AppendBatch(book_id, nb.key.span(), std::span<const qv::store::Event>(&ev, 1)))
        throw std::runtime_error("append");
    auto files = qv::store::FileBackend::Open(qv::base::join_path(dir, "books")).value();
    if (!files->CreateBook(book_id, mem->WrappedKey(book_id).value()) ||
        !files->AppendLines(book_id, 1, mem->Log(book_id), nullptr))
      throw std::runtime_error("write the book");
    events.clear();
    events.shrink_to_fit();
    malloc_trim(0);
  }
};

DataDir& data() {
  static DataDir d;
  return d;
}

// One way of turning the data directory's book into a Book; the events
// it read.
using OpenFn = size_t (*)(qv::store::Store& st, const DataDir& d, std::span<const std::uint8_t> key,
                          std::optional<qv::ledger::Book>& out);

size_t open_book(qv::store::Store& st, const DataDir& d, std::span<const std::uint8_t> key,
                 std::optional<qv::ledger::Book>& out) {
  auto book = qv::ledger::OpenBook(st, d.book_id, key);
  if (!book) throw std::runtime_error(book.error().error.message());
  out.emplace(std::move(*book));
  return static_cast<size_t>(out->last_seq());
}

// The event list first, then the book from it.
size_t load_then_replay(qv::store::Store& st, const DataDir& d, std::span<const std::uint8_t> key,
                        std::optional<qv::ledger::Book>& out) {
  auto loaded = st.Load(d.book_id, key);
  if (!loaded) throw std::runtime_error(loaded.error().message());
  auto book = qv::ledger::Replay(d.book_id, *loaded);
  if (!book) throw std::runtime_error(book.error().message());
  out.emplace(std::move(*book));
  return loaded->size();
}

void Open(benchmark::State& state, OpenFn fn) {
  DataDir& d = data();
  double peak = 0, before = 0, faults = 0;
  size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    before = status_mib("VmRSS:");
    reset_peak();
    double f0 = minor_faults();
    std::optional<qv::ledger::Book> book;
    state.ResumeTiming();
    auto st = qv::store::Store::New(d.dir).value();  // no cached head, as at unlock
    auto key = st->BookKey(d.master.span(), d.book_id).value();
    try {
      events = fn(*st, d, key.span(), book);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(book->last_seq());
    state.PauseTiming();
    peak = status_mib("VmHWM:");
    faults = minor_faults() - f0;
    book.reset();  // dropping it at lock time is not measured
    state.ResumeTiming();
  }
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["page_faults"] = faults;
  state.counters["step_peak_MiB"] = peak - before;
  state.counters["log_MiB"] = static_cast<double>(d.log_bytes) / (1 << 20);
}

// Store to book as the unlock does it.
void BM_OpenBook(benchmark::State& state) { Open(state, open_book); }
BENCHMARK(BM_OpenBook)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same through the whole event list (Load, then Replay).
void BM_LoadThenReplay(benchmark::State& state) { Open(state, load_then_replay); }
BENCHMARK(BM_LoadThenReplay)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---- the whole program -------------------------------------------------------

struct Reply {
  int status = 0;
  std::string cookie;
  std::string body;
};

// The secret of each session a reply started, by its token: sent beside the
// cookie, as the page does.
std::map<std::string, std::string>& Secrets() {
  static std::map<std::string, std::string> m;
  return m;
}

// One HTTP/1.1 exchange on a fresh connection, read until the server closes it.
Reply http(int port, const std::string& method, const std::string& path, const std::string& body,
           const std::string& cookie) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("connect");
  }
  std::string req = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Qv: 1\r\nConnection: close\r\n", method,
                                path, port);
  if (!cookie.empty()) req += "Cookie: qv_s=" + cookie + "\r\nX-Qv-Secret: " + Secrets()[cookie] + "\r\n";
  if (method != "GET") req += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body.size());
  req += "\r\n" + body;
  for (size_t off = 0; off < req.size();) {
    ssize_t n = ::write(fd, req.data() + off, req.size() - off);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("write");
    }
    off += static_cast<size_t>(n);
  }
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  Reply r;
  if (text.size() > 12) r.status = std::atoi(text.c_str() + 9);
  if (auto c = text.find("qv_s="); c != std::string::npos) r.cookie = text.substr(c + 5, text.find(';', c) - c - 5);
  if (auto b = text.find("\r\n\r\n"); b != std::string::npos) r.body = text.substr(b + 4);
  if (auto j = qv::base::json::parse(r.body); !r.cookie.empty() && j && j->is_object() && (*j)["secret"].is_string())
    Secrets()[r.cookie] = (*j)["secret"];
  return r;
}

// A started qvdesk-local over the data directory; stopped and reaped by Stop.
class Program {
 public:
  explicit Program(const std::string& dir) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // QV_BENCH_BIN names another build of the program to measure.
    const char* other = std::getenv("QV_BENCH_BIN");
    std::string bin = other && *other ? other : QVDESK_BIN;
    std::vector<std::string> args{bin, "-data", dir, "-port", "18740", "-no-browser"};
    std::vector<char*> av;
    for (auto& s : args) av.push_back(s.data());
    av.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, bin.c_str(), &fa, nullptr, av.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = out[0];
    if (rc != 0) throw std::runtime_error("spawn");
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // Waits for the banner and returns the port it names.
  int Port() {
    std::string text;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (auto at = text.find("http://127.0.0.1:"); at != std::string::npos && text.find('/', at + 17) != std::string::npos)
        return std::atoi(text.c_str() + at + 17);
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    throw std::runtime_error("no banner");
  }
  struct Used {
    double peak_mib = 0;  // peak resident memory
    double cpu_ms = 0;    // processor time of all its threads, which a busy machine stretches less than the clock
  };
  // Stops the program and returns what it used. The peak is read from the
  // live process: the one wait4 reports can be this process's own, which a
  // spawned child starts out sharing.
  Used Stop() {
    Used u;
    std::ifstream in(fmt::format("/proc/{}/status", pid_));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmHWM:", 0) == 0) u.peak_mib = std::stod(line.substr(6)) / 1024.0;
    ::kill(pid_, SIGTERM);
    rusage r{};
    ::wait4(pid_, nullptr, 0, &r);
    pid_ = -1;
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    u.cpu_ms = ms(r.ru_utime) + ms(r.ru_stime);
    return u;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

void BM_UnlockProcess(benchmark::State& state) {
  DataDir& d = data();
  double start_ms = 0, unlock_ms = 0, trial_ms = 0;
  Program::Used used;
  for (auto _ : state) {
    auto t0 = Clock::now();
    Program p(d.dir);
    int port = p.Port();
    start_ms = ms_since(t0);
    auto t1 = Clock::now();
    Reply u = http(port, "POST", "/api/unlock", Json{{"password", kPassword}}.dump(), "");
    unlock_ms = ms_since(t1);
    auto t2 = Clock::now();
    Reply tb = http(port, "GET", fmt::format("/api/books/{}/reports/trial", d.book_id), "", u.cookie);
    trial_ms = ms_since(t2);
    state.PauseTiming();
    used = p.Stop();
    if (u.status != 200 || tb.status != 200) {
      state.SkipWithError(fmt::format("unlock {} {}; trial balance {}", u.status, u.body, tb.status).c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["start_ms"] = start_ms;
  state.counters["unlock_ms"] = unlock_ms;
  state.counters["trial_ms"] = trial_ms;
  state.counters["unlock_trial_ms"] = unlock_ms + trial_ms;
  state.counters["peak_MiB"] = used.peak_mib;
  state.counters["cpu_ms"] = used.cpu_ms;
}
BENCHMARK(BM_UnlockProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

}  // namespace
