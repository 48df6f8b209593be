// The real program (qvdesk-local as a child process) answering while a long
// request runs. The data directory holds one book of 100,000 entries in one
// year, written straight into the store. For each long request - a
// 100,000-row statement import, a bulk post of 1,000 rows, the audit
// package's first volume, a receipt read by text recognition and one read
// by the language model (both stood in for by programs that take
// QV_BENCH_WAIT seconds, 5 by default) - GET /api/status and the trial
// balance are asked again and again from another connection while it
// runs; their median and slowest times are the counters. Then POST
// /api/lock is timed while the model call runs. Last, on a book of 3,000
// entries of its own, entries are posted while four clients read the whole
// list of entries again and again.
// QV_BENCH_BIN=<path> measures another build of the program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/ledger/rules.h"
#include "internal/pdf/test_images.h"
#include "internal/store/store.h"
#include "internal/vault/vault.h"

extern char** environ;

namespace {

using qv::base::Json;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 100'000;
constexpr int kImportRows = 100'000;
constexpr int kBulkRows = 1'000;
constexpr const char* kPassword = "bench password 1";

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

int Wait() {
  const char* w = std::getenv("QV_BENCH_WAIT");
  return w && std::atoi(w) > 0 ? std::atoi(w) : 5;
}

// ---- a small HTTP client: one connection per request -----------------------------

struct Reply {
  int status = 0;
  std::string head, body;
  std::string header(std::string_view name) const {
    std::string key = "\r\n" + std::string(name) + ": ";
    auto at = head.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return head.substr(at, head.find("\r\n", at) - at);
  }
  Json json() const { return qv::base::json::parse(body).value_or(Json()); }
};

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The secret of each session a reply started, by its token: sent beside the
// cookie, as the page does.
std::map<std::string, std::string>& Secrets() {
  static std::map<std::string, std::string> m;
  return m;
}

Reply Request(int port, const std::string& method, const std::string& path, std::string_view body = {},
              const std::string& cookie = "", const std::string& type = "application/json",
              const std::vector<std::string>& extra = {}) {
  Reply r;
  int fd = Connect(port);
  if (fd < 0) return r;
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n", method, path);
  if (!cookie.empty()) head += "Cookie: qv_s=" + cookie + "\r\nX-Qv-Secret: " + Secrets()[cookie] + "\r\n";
  if (method != "GET") head += fmt::format("Content-Type: {}\r\nX-Qv: 1\r\nContent-Length: {}\r\n", type, body.size());
  for (const auto& h : extra) head += h + "\r\n";
  head += "\r\n";
  std::string in;
  if (SendAll(fd, head) && SendAll(fd, body)) {
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto end = in.find("\r\n\r\n");
  if (end == std::string::npos || in.size() < 12) return r;
  r.status = std::atoi(in.c_str() + 9);
  r.head = in.substr(0, end + 2);
  r.body = in.substr(end + 4);
  if (r.header("Transfer-Encoding") == "chunked") {
    std::string plain;
    for (size_t at = 0;;) {
      size_t eol = r.body.find("\r\n", at);
      if (eol == std::string::npos) break;
      size_t len = std::strtoul(r.body.c_str() + at, nullptr, 16);
      if (len == 0) break;
      plain.append(r.body, eol + 2, len);
      at = eol + 2 + len + 2;
    }
    r.body = std::move(plain);
  }
  return r;
}

// ---- the stand-ins -----------------------------------------------------------------

// The language model: every request is answered after the wait, as
// Anthropic's messages operation answers.
class Model {
 public:
  Model() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Model() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  void Serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::thread([c] {
        std::string in;
        char buf[65536];
        // Head, then the body by its length.
        for (ssize_t n; in.find("\r\n\r\n") == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
          in.append(buf, static_cast<size_t>(n));
        size_t end = in.find("\r\n\r\n");
        size_t want = 0;
        if (auto at = in.find("ontent-Length: "); at != std::string::npos) want = std::stoul(in.substr(at + 15));
        while (end != std::string::npos && in.size() < end + 4 + want) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          in.append(buf, static_cast<size_t>(n));
        }
        std::this_thread::sleep_for(std::chrono::seconds(Wait()));
        std::string text = R"({"vendor":"Shop","date":"2024-03-05","total":"12.00"})";
        std::string body = Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}}.dump();
        SendAll(c, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                               "Connection: close\r\n\r\n{}",
                               body.size(), body));
        ::close(c);
      }).detach();
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- the data directory: key file and one book of a busy year ------------------------

struct DataDir {
  qv::base::TempDir tmp{"qv-bench-serve"};
  std::string dir = tmp.path();
  std::string bin = qv::base::join_path(tmp.path(), "bin");

  explicit DataDir(int entries = kEntries) {
    auto made = qv::vault::Create(kPassword);
    if (!made || !made->file.Save(qv::base::join_path(dir, "vault.json"))) throw std::runtime_error("vault");
    auto st = qv::store::Store::New(dir).value();
    auto nb = st->CreateBook(made->master_key.span()).value();
    auto at = qv::base::Time::from_unix(1'704'100'000);
    auto created = qv::ledger::NewBook("Bench shop", "sole_prop", "US", "USD", at).value();
    std::vector<qv::store::Event> events;
    events.push_back({0, "book.created", at, qv::base::json::encode(Json(created)).value()});
    qv::ledger::Book book = qv::ledger::Replay(nb.id, events).value();
    std::vector<std::string> expense, pay, income;
    for (const auto& a : book.accounts()) {
      if (a.type == "expense") expense.push_back(a.id);
      if (a.type == "income") income.push_back(a.id);
      if (a.code == "1000" || a.code == "2000") pay.push_back(a.id);
    }
    std::mt19937_64 rng(11);
    for (int i = 0; i < entries; ++i) {
      qv::ledger::Entry e;
      e.date = fmt::format("2024-{:02d}-{:02d}", 1 + i % 12, 1 + static_cast<int>(rng() % 28));
      e.payee = fmt::format("Vendor {}", rng() % 500);
      e.memo = fmt::format("Purchase number {}", i);
      e.source = "manual";
      std::int64_t cents = 100 + static_cast<std::int64_t>(rng() % 500'000);
      const bool sale = i % 5 == 0;
      e.lines = {{sale ? pay[0] : expense[rng() % expense.size()], cents, 0, "", "", "", ""},
                 {sale ? income[rng() % income.size()] : pay[rng() % pay.size()], 0, cents, "", "", "", ""}};
      auto checked = book.CheckEntry(std::move(e)).value();
      at = at.add_seconds(37);
      events.push_back({0, "entry.posted", at, qv::base::json::encode(Json(checked)).value()});
    }
    if (!st->AppendBatch(nb.id, nb.key.span(), events)) throw std::runtime_error("append");

    // Text recognition that takes its time.
    std::filesystem::create_directories(bin);
    std::string script = fmt::format(
        "#!/bin/sh\nif [ \"$1\" = --list-langs ]; then printf 'List (1):\\neng\\n'; exit 0; fi\n"
        "cat > /dev/null\nsleep {}\nprintf 'Shop\\n2024-03-05\\nTotal 12.00\\n'\n",
        Wait());
    if (!qv::base::write_file_atomic(qv::base::join_path(bin, "tesseract"), script, 0755))
      throw std::runtime_error("tesseract stand-in");
  }
};

// qvdesk-local over the data directory; stopped with SIGTERM.
class Program {
 public:
  Program(const DataDir& d, const Model& model) {
    const char* other = std::getenv("QV_BENCH_BIN");
    std::string exe = other && *other ? other : QVDESK_BIN;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> args{exe, "--no-browser", "--port", "0", "--data", d.dir};
    std::vector<std::string> env{"PATH=" + d.bin + ":/usr/bin:/bin", "QV_ANTHROPIC_BASE=" + model.origin(),
                                 "HOME=" + d.dir};
    std::vector<char*> av, ev;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(e.data());
    ev.push_back(nullptr);
    if (::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, av.data(), ev.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string text;
    char buf[512];
    auto until = Clock::now() + std::chrono::seconds(30);
    while (text.find("/\n", text.find("http://")) == std::string::npos && Clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (auto at = text.find("127.0.0.1:"); at != std::string::npos) port_ = std::atoi(text.c_str() + at + 10);
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0 && port_ > 0; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string Csv(int rows) {
  std::string s = "Date,Description,Amount,Balance\n";
  for (int i = 0; i < rows; ++i)
    s += fmt::format("{:02d}/{:02d}/2024,POS PURCHASE ACME STORE #{:04d} SPRINGFIELD,-{}.{:02d},{}.{:02d}\n",
                     i % 12 + 1, i % 28 + 1, i % 10000, i % 500 + 1, i % 100, 100000 + i % 9000, i % 100);
  return s;
}

// ---- one signed-in session over the book ---------------------------------------------

struct Session {
  int port;
  std::string cookie, book, bank, receipt;

  explicit Session(int p) : port(p) {
    Reply u = Request(port, "POST", "/api/unlock", Json{{"password", kPassword}}.dump());
    std::string set = u.header("Set-Cookie");
    if (u.status != 200 || set.size() < 5) throw std::runtime_error("unlock: " + u.body);
    cookie = set.substr(5, set.find(';') - 5);
    Secrets()[cookie] = u.json().value("secret", "");
    Json books = Get("/api/books").json();
    book = books.at(0).value("id", "");
    const Json shown = Get("/api/books/" + book).json();
    for (const auto& a : shown["accounts"])
      if (a.value("code", "") == "1000") bank = a.value("id", "");
    if (bank.empty()) throw std::runtime_error("no bank account: " + Get("/api/books/" + book).body.substr(0, 300));
  }
  Reply Get(const std::string& path) const { return Request(port, "GET", path, {}, cookie); }
  Reply Post(const std::string& path, const Json& body) const {
    return Request(port, "POST", path, body.dump(), cookie);
  }
  Reply Put(const std::string& path, const Json& body) const { return Request(port, "PUT", path, body.dump(), cookie); }
  std::string Blob(const std::string& bytes, const std::string& mime) const {
    Reply r = Request(port, "POST", "/api/books/" + book + "/blobs", bytes, cookie, "application/octet-stream",
                      {"X-Mime: " + mime});
    return r.json().value("blob", "");
  }
  Reply Act(const std::string& name, const Json& body) const { return Post("/api/books/" + book + "/act/" + name, body); }
};

struct Probe {
  std::vector<double> status, report;
};

// Runs the long request on its own thread and asks for the status and the
// trial balance from this one until it has answered.
Probe Beside(const Session& s, const std::function<Reply()>& slow, double& slow_ms, int& slow_status) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    auto t0 = Clock::now();
    Reply r = slow();
    slow_ms = ms_since(t0);
    slow_status = r.status;
    done = true;
  });
  Probe p;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the request is under way
  while (!done) {
    auto t0 = Clock::now();
    Request(s.port, "GET", "/api/status", {}, s.cookie);
    if (done) break;
    p.status.push_back(ms_since(t0));
    t0 = Clock::now();
    Request(s.port, "GET", "/api/books/" + s.book + "/reports/trial", {}, s.cookie);
    if (done) break;
    p.report.push_back(ms_since(t0));
  }
  t.join();
  return p;
}

void Report(benchmark::State& state, Probe& p, double slow_ms, int slow_status) {
  auto put = [&](const char* name, std::vector<double>& v) {
    if (v.empty()) {
      state.counters[std::string(name) + "_max_ms"] = slow_ms;  // never answered while it ran
      return;
    }
    std::sort(v.begin(), v.end());
    state.counters[std::string(name) + "_median_ms"] = v[v.size() / 2];
    state.counters[std::string(name) + "_max_ms"] = v.back();
  };
  put("status", p.status);
  put("report", p.report);
  state.counters["request_ms"] = slow_ms;
  state.counters["request_status"] = slow_status;
}

// The long request's reply, when it failed.
void Failed(benchmark::State& state, const Reply& r) {
  if (r.status != 200) state.SkipWithError(("long request: " + std::to_string(r.status) + " " + r.body.substr(0, 200)).c_str());
}

struct World {
  explicit World(int entries = kEntries) : data(entries) {}
  DataDir data;
  Model model;
  Program prog{data, model};
};

World& world() {
  static World w;
  return w;
}

// A session with w's program, or none when it cannot be had (the
// benchmark then says why).
std::optional<Session> Connect(World& w, benchmark::State& state) {
  if (!w.prog.ok()) {
    state.SkipWithError("qvdesk-local did not start");
    return std::nullopt;
  }
  try {
    return std::optional<Session>(std::in_place, w.prog.port());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return std::nullopt;
  }
}

void Run(benchmark::State& state, const std::function<Reply(const Session&)>& prepare_and_run,
         const std::function<void(const Session&)>& prepare = {}) {
  const std::optional<Session> made = Connect(world(), state);
  if (!made) return;
  const Session& s = *made;
  if (prepare) prepare(s);
  for (auto _ : state) {
    double ms = 0;
    int status = 0;
    Reply last;
    Probe p = Beside(
        s,
        [&] {
          last = prepare_and_run(s);
          return last;
        },
        ms, status);
    Report(state, p, ms, status);
    Failed(state, last);
  }
}

void BM_BesideImport(benchmark::State& state) {
  std::string blob;
  Run(
      state,
      [&](const Session& s) {
        return s.Act("bank_import", Json{{"account", s.bank}, {"blob", blob}, {"filename", "bank.csv"}});
      },
      [&](const Session& s) { blob = s.Blob(Csv(kImportRows), "text/csv"); });
}
BENCHMARK(BM_BesideImport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BesideBulkPage(benchmark::State& state) {
  Json ids = Json::array();
  Run(
      state, [&](const Session& s) { return s.Act("bank_bulk", Json{{"ids", ids}}); },
      [&](const Session& s) {
        const Json txns = s.Get("/api/books/" + s.book + "/rec/banktxn").json();
        for (const auto& t : txns) {
          if (ids.size() >= static_cast<size_t>(kBulkRows)) break;
          if (t.value("status", "") == "new") ids.push_back(t.value("id", ""));
        }
      });
}
BENCHMARK(BM_BesideBulkPage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BesideAuditVolume(benchmark::State& state) {
  std::string ticket;
  Run(
      state,
      [&](const Session& s) {
        return s.Get(fmt::format("/api/books/{}/audit/pdf?year=2024&vol=1&ticket={}", s.book, ticket));
      },
      [&](const Session& s) {
        ticket = s.Post("/api/books/" + s.book + "/export/verify",
                        Json{{"password", kPassword}, {"what", "audit"}, {"method", "password"}})
                     .json()
                     .value("ticket", "");
      });
}
BENCHMARK(BM_BesideAuditVolume)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The package's second volume, after the first: the plan is made already.
void BM_BesideAuditVolume2(benchmark::State& state) {
  std::string ticket;
  Run(
      state,
      [&](const Session& s) {
        return s.Get(fmt::format("/api/books/{}/audit/pdf?year=2024&vol=2&ticket={}", s.book, ticket));
      },
      [&](const Session& s) {
        ticket = s.Post("/api/books/" + s.book + "/export/verify",
                        Json{{"password", kPassword}, {"what", "audit"}, {"method", "password"}})
                     .json()
                     .value("ticket", "");
        s.Get(fmt::format("/api/books/{}/audit/pdf?year=2024&vol=1&ticket={}", s.book, ticket));
      });
}
BENCHMARK(BM_BesideAuditVolume2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A receipt photo to read, made once.
std::string& ReceiptID(const Session& s) {
  static std::string id;
  if (id.empty()) {
    std::string png = qv::pdf::testing::png(40, 20, [](int, int) { return qv::pdf::testing::Rgba{200, 200, 200, 255}; });
    std::string blob = s.Blob(png, "image/png");
    id = s.Put("/api/books/" + s.book + "/rec/receipt/new",
               Json{{"blob", blob}, {"mime", "image/png"}, {"filename", "r.png"}, {"size", png.size()}})
             .json()
             .value("id", "");
  }
  return id;
}

void BM_BesideTextRecognition(benchmark::State& state) {
  Run(state, [&](const Session& s) { return s.Act("scan_extract", Json{{"id", ReceiptID(s)}, {"engine", "local"}}); });
}
BENCHMARK(BM_BesideTextRecognition)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BesideModelCall(benchmark::State& state) {
  Run(
      state, [&](const Session& s) { return s.Act("scan_extract", Json{{"id", ReceiptID(s)}, {"engine", "ai"}}); },
      [&](const Session& s) {
        s.Put("/api/books/" + s.book + "/rec/scansettings/main",
              Json{{"engine", "ai"}, {"provider", "anthropic"}, {"model", ""}, {"key", "sk-bench-0123456789"}});
      });
}
BENCHMARK(BM_BesideModelCall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lock while the model call runs: its own time, and what the call then
// gets (401: nothing is written after the lock).
void BM_LockDuringModelCall(benchmark::State& state) {
  World& w = world();
  if (!w.prog.ok()) return state.SkipWithError("qvdesk-local did not start");
  Session s(w.prog.port());
  for (auto _ : state) {
    int status = 0;
    std::thread t([&] { status = s.Act("scan_extract", Json{{"id", ReceiptID(s)}, {"engine", "ai"}}).status; });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto t0 = Clock::now();
    Reply r = Request(s.port, "POST", "/api/lock", "{}");
    state.counters["lock_ms"] = ms_since(t0);
    state.counters["lock_status"] = r.status;
    t.join();
    state.counters["request_status"] = status;
  }
}
BENCHMARK(BM_LockDuringModelCall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a writer beside a stream of readers -----------------------------------------------

constexpr int kListEntries = 3'000;
constexpr int kListReaders = 4;
constexpr int kPosts = 40;

// Entries posted one after another while four clients ask for the book's
// whole list of entries again and again (a few tabs open, or a page asking
// several things at once): a post waits for the reads already running, not
// for every read that comes after it. Counters: one read alone (median of
// five) and the posts' median, 90th percentile and slowest times.
void BM_PostBesideReads(benchmark::State& state) {
  static World w(kListEntries);
  const std::optional<Session> made = Connect(w, state);
  if (!made) return;
  const Session& s = *made;
  std::string expense;
  const Json shown = s.Get("/api/books/" + s.book).json();
  for (const auto& a : shown["accounts"])
    if (expense.empty() && a.value("type", "") == "expense") expense = a.value("id", "");
  const std::string list = "/api/books/" + s.book + "/entries";
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> alone;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    if (s.Get(list).status != 200) return state.SkipWithError("the list of entries did not answer");
    alone.push_back(ms_since(t0));
  }
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<double> posts;
    int failed = 0;
    std::string why;  // the first failure
    {
      std::vector<std::jthread> readers;
      for (int r = 0; r < kListReaders; ++r)
        readers.emplace_back([&] {
          while (!stop) {
            s.Get(list);
            ++reads;
          }
        });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reads under way
      for (int i = 0; i < kPosts; ++i) {
        Json body{{"date", "2024-06-15"},
                  {"memo", fmt::format("Posted beside the reads {}", i)},
                  {"payee", "Bench"},
                  {"lines", Json::array({Json{{"account", expense}, {"debit", "12.34"}},
                                         Json{{"account", s.bank}, {"credit", "12.34"}}})}};
        auto t0 = Clock::now();
        Reply r = s.Post(list, body);
        posts.push_back(ms_since(t0));
        if (r.status != 200 && failed++ == 0) why = std::to_string(r.status) + " " + r.body.substr(0, 200);
      }
      stop = true;
    }
    if (failed > 0) state.SkipWithError(fmt::format("{} posts failed, the first: {}", failed, why).c_str());
    std::sort(posts.begin(), posts.end());
    state.counters["read_alone_ms"] = median(alone);
    state.counters["post_median_ms"] = posts[posts.size() / 2];
    state.counters["post_p90_ms"] = posts[posts.size() * 9 / 10];
    state.counters["post_max_ms"] = posts.back();
    state.counters["reads"] = reads.load();
  }
}
BENCHMARK(BM_PostBesideReads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
