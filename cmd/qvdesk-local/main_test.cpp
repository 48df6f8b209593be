// The program as the user starts it: a child process with its own pipes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/platform/platform.h"

extern char** environ;

namespace {

const std::string kBin = QVDESK_BIN;

// A private scratch directory, removed afterwards.
struct TempDir : qv::base::TempDir {
  TempDir() : qv::base::TempDir("qv-main-test") {}
};

qv::platform::RunResult RunBinary(std::vector<std::string> args) {
  qv::platform::RunOptions o;
  o.argv = {kBin};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.timeout = std::chrono::seconds(30);
  o.private_tmp = false;
  // A sanitized program cannot start under the address-space cap of an
  // outside program: its shadow memory alone reserves terabytes.
  if (qv::platform::kSanitized) o.max_memory = 0;
  auto r = qv::platform::run_program(o);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : qv::platform::RunResult{};
}

// A running qvdesk-local whose output is read as it comes.
class Child {
 public:
  // env: "NAME=value" texts that replace or join the test's environment.
  explicit Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> env_text = env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      bool replaced = false;
      for (const auto& mine : env)
        replaced = replaced || v.substr(0, v.find('=') + 1) == std::string_view(mine).substr(0, mine.find('=') + 1);
      if (!replaced) env_text.emplace_back(v);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> all{kBin};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> av;
    for (auto& a : all) av.push_back(a.data());
    av.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, kBin.c_str(), &fa, nullptr, av.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && status_ < -1) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads standard output until it holds `lines` lines or the child ends.
  // The bounds here and in Wait only keep a hung child from stopping the
  // run; a busy machine may take its time.
  std::string ReadLines(int lines) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::count(out_text_.begin(), out_text_.end(), '\n') < lines && std::chrono::steady_clock::now() < deadline) {
      if (!Pump(100)) break;
    }
    return out_text_;
  }
  // Waits for the exit status (-1 when killed by a signal).
  int Wait() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      Pump(50);
      int st = 0;
      pid_t w = ::waitpid(pid_, &st, WNOHANG);
      if (w == pid_) {
        while (Pump(0)) {
        }
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
      }
    }
    return -2;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  const std::string& err() const { return err_text_; }

 private:
  // Reads what is there; false when both pipes are closed.
  bool Pump(int timeout_ms) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int live = (out_open_ ? 1 : 0) + (err_open_ ? 1 : 0);
    if (!live) return false;
    if (!out_open_) p[0].fd = -1;
    if (!err_open_) p[1].fd = -1;
    if (::poll(p, 2, timeout_ms) <= 0) return true;
    for (int k = 0; k < 2; ++k) {
      if (!p[k].revents) continue;
      char buf[4096];
      ssize_t n = ::read(p[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? out_text_ : err_text_).append(buf, static_cast<size_t>(n));
      } else {
        (k == 0 ? out_open_ : err_open_) = false;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool out_open_ = true, err_open_ = true;
  int status_ = -3;
  std::string out_text_, err_text_;
};

// Listening sockets on consecutive ports of 127.0.0.1, held until destroyed.
class PortBlock {
 public:
  explicit PortBlock(int count) {
    // ctest runs these tests as parallel processes: the process id keeps two of them off the same
    // block even where random_device is a fixed sequence, and staying under the kernel's ephemeral
    // range (32768 up) keeps a block clear of servers started on port 0 and of outgoing sockets.
    std::seed_seq seed{static_cast<unsigned>(::getpid()), static_cast<unsigned>(std::random_device{}()),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::mt19937 rng(seed);
    for (int attempt = 0; attempt < 200 && fds_.empty(); ++attempt) {
      int base = 20000 + static_cast<int>(rng() % 12000);
      for (int i = 0; i < count + 1; ++i) {
        int fd = Listen(base + i);
        if (fd < 0) {
          Release();
          break;
        }
        fds_.push_back(fd);
      }
      if (!fds_.empty()) first_ = base;
    }
    // The last one only proved the port after the block is free.
    if (!fds_.empty()) {
      ::close(fds_.back());
      fds_.pop_back();
    }
  }
  ~PortBlock() { Release(); }
  int first() const { return first_; }

 private:
  static int Listen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void Release() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }
  std::vector<int> fds_;
  int first_ = 0;
};

// One request on a connection of its own; the reply as it came (head and
// body). Empty when the server did not answer within 20 s.
std::string Http(int port, const std::string& head_lines, const std::string& body = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    std::string req = head_lines + "Host: 127.0.0.1\r\nX-Qv: 1\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      pollfd p{fd, POLLIN, 0};
      char buf[4096];
      while (::poll(&p, 1, 20000) > 0) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
      }
    }
  }
  ::close(fd);
  return reply;
}

// The port of the banner's address, or -1.
int PortOf(const std::string& banner) {
  auto at = banner.find("127.0.0.1:");
  return at == std::string::npos ? -1 : std::atoi(banner.c_str() + at + 10);
}

// Waits for a file to appear; the bound only keeps a program that never
// writes it from hanging the run, so a busy machine has minutes.
bool Appears(const std::string& path) {
  for (int i = 0; i < 2400; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// An executable shell script.
void Script(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0700);
}

std::string Banner(const std::string& addr, const std::string& data) {
  return "万提簿册 · Qvdesk Ledgers 本机版 0.7.0\n已启动：" + addr + "\n数据目录：" + data + "\n关闭这个窗口即停止。\n";
}

TEST(CommandLine, VersionPrintsOnlyTheVersionAndMakesNothing) {
  TempDir tmp;
  std::string data = tmp.path() + "/never/made";
  for (const char* flag : {"--version", "-version", "-version=true"}) {
    auto r = RunBinary({"--data", data, flag});
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out, "0.7.0\n") << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/never"));
}

TEST(CommandLine, BadOptionsPrintUsageAndExit2) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"-port=abc"}, {"--port"}, {"-no-browser=maybe"}, {"---port", "1"}, {"-port", "1.5"},
  };
  for (const auto& args : cases) {
    auto r = RunBinary(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err.find("Usage of qvdesk-local:"), std::string::npos) << args[0];
    for (const char* help : {"port on 127.0.0.1 (default 8740)", "data directory (default \"", "do not open the browser",
                             "print version"})
      EXPECT_NE(r.err.find(help), std::string::npos) << args[0] << ": " << help;
  }
  auto help = RunBinary({"-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.err.find("Usage of qvdesk-local:"), std::string::npos);
}

TEST(Start, PrintsTheBannerServesAndStopsOnTerminate) {
  TempDir tmp;
  std::string data = tmp.path() + "/d/data";
  PortBlock ports(0);
  int port = ports.first();
  Child c({"--no-browser", "--data=" + data, "-port", std::to_string(port), "extra", "--ignored"});
  std::string out = c.ReadLines(4);
  EXPECT_EQ(out, Banner("http://127.0.0.1:" + std::to_string(port) + "/", data)) << c.err();
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0) << c.err();
}

TEST(Start, TakesTheNextPortWhenTheFirstIsTaken) {
  TempDir tmp;
  PortBlock ports(1);
  Child c({"--no-browser", "--data", tmp.path(), "--port", std::to_string(ports.first())});
  EXPECT_EQ(c.ReadLines(4), Banner("http://127.0.0.1:" + std::to_string(ports.first() + 1) + "/", tmp.path()))
      << c.err();
  c.Signal(SIGINT);
  EXPECT_EQ(c.Wait(), 0);
}

TEST(Start, PortZeroTakesAnyFreePort) {
  TempDir tmp;
  Child c({"--no-browser", "--data", tmp.path(), "--port", "0"});
  std::string out = c.ReadLines(4);
  EXPECT_NE(out.find("已启动：http://127.0.0.1:"), std::string::npos) << out << c.err();
  EXPECT_EQ(out.find("127.0.0.1:0/"), std::string::npos) << out;
  c.Signal(SIGHUP);
  EXPECT_EQ(c.Wait(), 0);
}

TEST(Start, NoFreePortAmongTwentyIsFatal) {
  TempDir tmp;
  PortBlock ports(20);
  int p = ports.first();
  Child c({"--no-browser", "--data", tmp.path(), "--port", std::to_string(p)});
  EXPECT_EQ(c.Wait(), 1);
  EXPECT_NE(c.err().find("no free port near " + std::to_string(p) + ": listen tcp 127.0.0.1:" +
                         std::to_string(p + 19) + ": bind: address already in use"),
            std::string::npos)
      << c.err();
  EXPECT_EQ(c.ReadLines(1), "");
}

TEST(Start, SecondProcessOnTheSameDirectoryExits1) {
  TempDir tmp;
  Child first({"--no-browser", "--data", tmp.path(), "--port", "0"});
  ASSERT_NE(first.ReadLines(4), "");
  Child second({"--no-browser", "--data", tmp.path(), "--port", "0"});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.err().find("is in use"), std::string::npos) << second.err();
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

// Nothing the second process could delete lets it in: the lock is on the
// data directory itself.
TEST(Start, RemovingFilesOfTheDataDirectoryLetsNoSecondProcessIn) {
  TempDir tmp;
  Child first({"--no-browser", "--data", tmp.path(), "--port", "0"});
  ASSERT_NE(first.ReadLines(4), "");
  for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
    if (e.is_regular_file()) std::filesystem::remove(e.path());
  std::filesystem::remove(tmp.path() + "/.lock");
  Child second({"--no-browser", "--data", tmp.path(), "--port", "0"});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.err().find("is in use"), std::string::npos) << second.err();
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

TEST(Start, ADataDirectoryMadeBeforehandBecomesOwnerOnly) {
  TempDir tmp;
  std::string data = tmp.path() + "/mine";
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  Child c({"--no-browser", "--data", data, "--port", "0"});
  ASSERT_NE(c.ReadLines(4), "") << c.err();
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
}

TEST(Start, DamagedKeyFileIsFatal) {
  TempDir tmp;
  {
    FILE* f = std::fopen((tmp.path() + "/vault.json").c_str(), "w");
    std::fputs("{oops", f);
    std::fclose(f);
  }
  Child c({"--no-browser", "--data", tmp.path(), "--port", "0"});
  EXPECT_EQ(c.Wait(), 1);
  EXPECT_NE(c.err().find("vault file corrupted: "), std::string::npos) << c.err();
}

// ---- killed while writing ------------------------------------------------------

struct HttpReply {
  int status = 0;  // 0: no answer (the connection failed or closed first)
  std::string cookie, body;
};

// The secret of each session a reply started, by its token: sent beside
// the cookie, as the page does.
std::map<std::string, std::string>& Secrets() {
  static std::map<std::string, std::string> m;
  return m;
}

// One request on a fresh connection to the program on 127.0.0.1, its reply
// taken apart.
HttpReply Request(int port, const std::string& method, const std::string& path, const std::string& body,
                  const std::string& cookie = "", const std::string& extra = "") {
  HttpReply r;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return r;
  }
  std::string req = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Qv: 1\r\nConnection: close\r\n", method,
                                path, port);
  if (!cookie.empty()) req += "Cookie: qv_s=" + cookie + "\r\nX-Qv-Secret: " + Secrets()[cookie] + "\r\n";
  if (method != "GET")
    req += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n",
                       extra.empty() ? "application/json" : "application/octet-stream", body.size());
  req += extra + "\r\n" + body;
  for (size_t off = 0; off < req.size();) {
    ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return r;
    }
    off += static_cast<size_t>(n);
  }
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  auto end = text.find("\r\n\r\n");
  if (text.size() < 12 || end == std::string::npos) return r;
  r.status = std::atoi(text.c_str() + 9);
  if (auto c = text.find("qv_s="); c != std::string::npos) r.cookie = text.substr(c + 5, text.find(';', c) - c - 5);
  r.body = text.substr(end + 4);
  if (auto j = qv::base::json::parse(r.body); !r.cookie.empty() && j && j->is_object() && (*j)["secret"].is_string())
    Secrets()[r.cookie] = (*j)["secret"];
  return r;
}

// The program over a data directory, signed in.
struct Signed {
  Child child;
  int port = 0;
  std::string cookie;

  Signed(const std::string& data, bool setup) : child({"--no-browser", "--data", data, "--port", "0"}) {
    std::string out = child.ReadLines(4);
    auto at = out.find("http://127.0.0.1:");
    EXPECT_NE(at, std::string::npos) << child.err();
    if (at == std::string::npos) return;
    port = std::atoi(out.c_str() + at + 17);
    const std::string pw = R"({"password":"crash test password 1"})";
    if (setup) {
      EXPECT_EQ(Request(port, "POST", "/api/setup", pw).status, 200);
    }
    auto u = Request(port, "POST", "/api/unlock", pw);
    EXPECT_EQ(u.status, 200) << u.body;
    cookie = u.cookie;
  }
  qv::base::Json Call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto r = Request(port, method, path, body, cookie);
    EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
    auto j = qv::base::json::parse(r.body);
    return j ? *j : qv::base::Json();
  }
  // The entries of the (only) book.
  size_t Entries() { return Call("GET", "/api/books")[0]["entries"].get<size_t>(); }
  void Kill() {
    child.Signal(SIGKILL);
    child.Wait();
  }
};

std::string AccountId(const qv::base::Json& book, std::string_view code) {
  for (const auto& a : book["accounts"])
    if (a["code"] == code) return a["id"].get<std::string>();
  ADD_FAILURE() << "no account " << code;
  return "";
}

// A process killed (SIGKILL) while it posts entries one by one keeps every
// entry it answered; at most the one in flight is kept unanswered.
TEST(Crash, KilledWhilePostingKeepsEveryAnsweredEntry) {
  TempDir tmp;
  std::mt19937 rng(std::random_device{}());
  std::string id;
  size_t answered = 0;
  for (int round = 0; round < 3; ++round) {
    Signed p(tmp.path(), round == 0);
    if (round == 0) id = p.Call("POST", "/api/books", R"({"name":"Crash","type":"personal","country":"US"})")["id"];
    EXPECT_EQ(p.Entries(), answered) << "round " << round;
    auto book = p.Call("GET", "/api/books/" + id);
    const std::string body = fmt::format(
        R"({{"date":"2025-03-01","memo":"m","lines":[{{"account":"{}","debit":"12.34"}},{{"account":"{}","credit":"12.34"}}]}})",
        AccountId(book, "6100"), AccountId(book, "1000"));
    std::atomic<bool> killed = false;
    // 1 once this round has an answered entry, -1 when its posting stopped before one.
    std::atomic<int> started = 0;
    std::thread killer([&] {
      // The kill falls at a random moment after the first answer, however slow the machine is
      // to answer it.
      started.wait(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 300));
      killed = true;
      p.child.Signal(SIGKILL);
    });
    while (true) {
      auto r = Request(p.port, "POST", "/api/books/" + id + "/entries", body, p.cookie);
      if (r.status != 200) break;
      ++answered;
      if (started.exchange(1) == 0) started.notify_one();
    }
    if (started.exchange(-1) == 0) started.notify_one();
    killer.join();
    EXPECT_TRUE(killed);
    p.child.Wait();
    Signed again(tmp.path(), false);
    size_t kept = again.Entries();
    EXPECT_GE(kept, answered) << "an answered entry was lost in round " << round;
    EXPECT_LE(kept, answered + 1) << round;
    answered = kept;
    again.child.Signal(SIGTERM);
    again.child.Wait();
  }
  EXPECT_GT(answered, 0u);
}

// A process killed at any moment of a journal import keeps all of the
// import's entries with its batch record, or none of them.
TEST(Crash, KilledDuringAJournalImportKeepsAllOrNone) {
  TempDir tmp;
  constexpr int kEntries = 3000;
  std::string csv = "date,entry_no,memo,account_code,debit,credit,description,payee\n";
  for (int n = 0; n < kEntries; ++n)
    for (const char* side : {"6100,{}.00,", "1000,,{}.00"})
      csv += fmt::format("2025-03-{:02d},J{},Bill {} {},", n % 28 + 1, n, n, std::string(200, 'x')) +
             fmt::format(fmt::runtime(side), n % 90 + 10) + ",line,Vendor\n";
  // A new book with the file uploaded; its id and the file's blob id.
  auto prepare = [&csv](Signed& p) {
    std::string id = p.Call("POST", "/api/books", R"({"name":"Crash","type":"personal","country":"US"})")["id"];
    auto up = Request(p.port, "POST", "/api/books/" + id + "/blobs", csv, p.cookie, "X-Mime: text/csv\r\n");
    EXPECT_EQ(up.status, 200) << up.body;
    auto j = qv::base::json::parse(up.body);
    return std::pair{id, j ? (*j)["blob"].get<std::string>() : std::string()};
  };
  auto commit = [](const std::string& blob) {
    return fmt::format(R"({{"blob":"{}","filename":"j.csv","commit":true}})", blob);
  };
  auto entries = [](Signed& p, const std::string& id) -> size_t {
    for (const auto& b : p.Call("GET", "/api/books"))
      if (b["id"] == id) return b["entries"].get<size_t>();
    return 0;
  };
  // How long a whole import takes here: the kills are spread over it.
  double full_ms = 0;
  {
    Signed p(tmp.path(), true);
    auto [id, blob] = prepare(p);
    auto t0 = std::chrono::steady_clock::now();
    p.Call("POST", "/api/books/" + id + "/act/journal_import", commit(blob));
    full_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(entries(p, id), static_cast<size_t>(kEntries));
    p.child.Signal(SIGTERM);
    p.child.Wait();
  }
  for (int round = 0; round < 4; ++round) {
    std::string id;
    {
      Signed p(tmp.path(), false);
      auto prepared = prepare(p);
      id = prepared.first;
      std::thread killer([&] {
        auto delay = std::chrono::microseconds(static_cast<long>(full_ms * 1000 * (0.4 + 0.2 * round)));
        std::this_thread::sleep_for(delay);
        p.child.Signal(SIGKILL);
      });
      Request(p.port, "POST", "/api/books/" + id + "/act/journal_import", commit(prepared.second), p.cookie);
      killer.join();
      p.child.Wait();
    }
    Signed again(tmp.path(), false);
    size_t kept = entries(again, id);
    auto batches = again.Call("GET", "/api/books/" + id + "/rec/importbatch");
    EXPECT_TRUE(kept == 0 || kept == kEntries) << "round " << round << ": " << kept << " kept";
    EXPECT_EQ(batches.size() * kEntries, kept) << round;
    again.child.Signal(SIGTERM);
    again.child.Wait();
  }
}

// The browser is started with standard streams only: were it to inherit
// the listening socket it would keep the port after the program ends, and
// the next start would move to another port.
TEST(Start, TheBrowserGetsNoSocketOfTheServer) {
  TempDir tmp;
  std::string bin = tmp.path() + "/bin";
  std::filesystem::create_directories(bin);
  Script(bin + "/xdg-open", "ls -l /proc/$$/fd/ > " + bin + "/fds.tmp; mv " + bin + "/fds.tmp " + bin + "/fds");
  Child c({"--data", tmp.path() + "/data", "--port", "0"}, {"PATH=" + bin + ":/usr/bin:/bin"});
  ASSERT_NE(c.ReadLines(4), "") << c.err();
  ASSERT_TRUE(Appears(bin + "/fds")) << "the browser was not started";
  std::ifstream in(bin + "/fds");
  std::string fds((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(fds.find(" 0 -> "), std::string::npos) << fds;
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
}

// A HEIC photo is converted inside the data directory; when the process is
// killed in the middle, the photo stays there (not in the shared temporary
// folder) and the next start removes it.
TEST(Start, APhotoLeftByAKillDuringConversionIsRemovedAtTheNextStart) {
  TempDir tmp;
  std::string bin = tmp.path() + "/bin", data = tmp.path() + "/data", systmp = tmp.path() + "/systmp";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(systmp);
  // The converter says where it was given the photo, then hangs.
  Script(bin + "/heif-convert", "echo \"$3\" > " + bin + "/in.tmp; mv " + bin + "/in.tmp " + bin + "/in\n" +
                                    "echo $$ > " + bin + "/pid\nexec sleep 60");
  const std::vector<std::string> env = {"PATH=" + bin + ":/usr/bin:/bin", "TMPDIR=" + systmp};
  const std::string photo = std::string("\x00\x00\x00\x18", 4) + "ftypheic" + std::string(4, '\0') + "mif1heic my photo";

  std::string in_path;
  {
    Child c({"--no-browser", "--data", data, "--port", "0"}, env);
    int port = PortOf(c.ReadLines(4));
    ASSERT_GT(port, 0) << c.err();
    std::string setup = Http(port, "POST /api/setup HTTP/1.1\r\nContent-Type: application/json\r\n",
                             R"({"password":"correct horse 12"})");
    auto at = setup.find("qv_s=");
    ASSERT_NE(at, std::string::npos) << setup;
    std::string cookie = setup.substr(at, setup.find(';', at) - at);
    auto made = qv::base::json::parse(setup.substr(setup.find("\r\n\r\n") + 4));
    ASSERT_TRUE(made && made->is_object() && (*made)["secret"].is_string()) << setup;
    std::string secret = (*made)["secret"];
    std::thread convert([&] {
      Http(port, "POST /api/convert/heic HTTP/1.1\r\nContent-Type: application/octet-stream\r\nCookie: " + cookie +
                     "\r\nX-Qv-Secret: " + secret + "\r\n",
           photo);
    });
    bool started = Appears(bin + "/in") && Appears(bin + "/pid");
    if (started) {
      std::ifstream(bin + "/in") >> in_path;
      c.Signal(SIGKILL);
      c.Wait();
    }
    convert.join();
    pid_t converter = 0;
    std::ifstream(bin + "/pid") >> converter;
    if (converter > 0) ::kill(converter, SIGKILL);  // outlives the server in its own group
    ASSERT_TRUE(started) << c.err();
  }
  EXPECT_TRUE(in_path.starts_with(data + "/work/qvheic")) << in_path;
  std::string left;
  {
    std::ifstream f(in_path);
    left.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(left, photo) << "the photo a kill leaves behind, before the next start";
  EXPECT_TRUE(std::filesystem::is_empty(systmp)) << "nothing in the shared temporary folder";

  Child again({"--no-browser", "--data", data, "--port", "0"}, env);
  ASSERT_GT(PortOf(again.ReadLines(4)), 0) << again.err();
  EXPECT_FALSE(std::filesystem::exists(in_path));
  EXPECT_TRUE(std::filesystem::is_empty(data + "/work"));
  struct stat st {};
  ASSERT_EQ(::stat((data + "/work").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0);
}

}  // namespace
