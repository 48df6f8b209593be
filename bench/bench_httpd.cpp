// The HTTP front of the real program (qvdesk-local started as a child
// process on a fresh data directory), driven over loopback sockets:
//   KeepAliveStatus       one kept connection doing GET /api/status; the
//                         per-request median and 99th percentile
//   StatusBesideHostile   GET /api/status on new connections while 64
//                         silent, 64 slow-head and 64 idle kept connections
//                         stay open
//   HeaderFlood           300 MiB of 8 KB header lines that never end the
//                         head, sent by 1 and by 4 connections at once (each
//                         reconnecting when the server closes it); the
//                         child's resident memory above its start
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
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/base/file.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// qvdesk-local on its own data directory; stopped with SIGTERM.
class Program {
 public:
  Program() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> args{QVDESK_BIN, "--no-browser", "--port", "0", "--data", dir_.path()};
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    if (::posix_spawn(&pid_, QVDESK_BIN, &fa, nullptr, av.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The banner's second line holds the address.
    std::string text;
    char buf[512];
    auto until = Clock::now() + std::chrono::seconds(20);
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
  // Resident memory of the program in MiB ("VmRSS", "VmHWM").
  double mib(const char* field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size() + 1)) / 1024.0;
    return 0;
  }

 private:
  qv::base::TempDir dir_{"qv-bench-httpd"};
  pid_t pid_ = -1;
  int port_ = 0;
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

// Reads one reply (head and Content-Length body); false when none came.
bool ReadReply(int fd, std::string& buf) {
  for (;;) {
    size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t len = 0;
      if (auto p = buf.find("Content-Length: "); p != std::string::npos && p < end)
        len = std::stoul(buf.substr(p + 16));
      if (buf.size() >= end + 4 + len) {
        bool ok = buf.rfind("HTTP/1.1 200", 0) == 0;
        buf.erase(0, end + 4 + len);
        return ok;
      }
    }
    char tmp[65536];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

constexpr std::string_view kStatus = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

void Percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void KeepAliveStatus(benchmark::State& state) {
  Program prog;
  if (!prog.ok()) return state.SkipWithError("qvdesk-local did not start");
  int fd = Connect(prog.port());
  std::string buf;
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!SendAll(fd, kStatus) || !ReadReply(fd, buf)) {
      state.SkipWithError("no reply");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  ::close(fd);
  Percentiles(state, ms);
}
BENCHMARK(KeepAliveStatus)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void StatusBesideHostile(benchmark::State& state) {
  Program prog;
  if (!prog.ok()) return state.SkipWithError("qvdesk-local did not start");
  std::vector<int> hostile;
  for (int i = 0; i < 64; ++i) hostile.push_back(Connect(prog.port()));  // silent
  for (int i = 0; i < 64; ++i) {                                         // a head that never ends
    hostile.push_back(Connect(prog.port()));
    SendAll(hostile.back(), "GET /api/status HTTP/1.1\r\nHost: 1");
  }
  for (int i = 0; i < 64; ++i) {  // kept after one request
    hostile.push_back(Connect(prog.port()));
    std::string buf;
    SendAll(hostile.back(), kStatus);
    ReadReply(hostile.back(), buf);
  }
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    int fd = Connect(prog.port());
    std::string buf;
    bool ok = SendAll(fd, kStatus) && ReadReply(fd, buf);
    ::close(fd);
    if (!ok) {
      state.SkipWithError("no reply");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    for (size_t i = 64; i < 128; ++i) SendAll(hostile[i], "2");  // the slow heads go on
  }
  for (int fd : hostile) ::close(fd);
  Percentiles(state, ms);
}
BENCHMARK(StatusBesideHostile)->Iterations(100)->Unit(benchmark::kMicrosecond);

void HeaderFlood(benchmark::State& state) {
  const int conns = static_cast<int>(state.range(0));
  const size_t total = size_t(300) << 20;
  Program prog;
  if (!prog.ok()) return state.SkipWithError("qvdesk-local did not start");
  // Let the program settle (its first requests touch the client files).
  {
    int fd = Connect(prog.port());
    std::string buf;
    SendAll(fd, kStatus);
    ReadReply(fd, buf);
    ::close(fd);
  }
  double start = prog.mib("VmRSS:");
  std::atomic<size_t> sent{0};
  for (auto _ : state) {
    std::vector<std::thread> senders;
    for (int c = 0; c < conns; ++c)
      senders.emplace_back([&] {
        const std::string line = "X-Pad: " + std::string(7991, 'p') + "\r\n";
        while (sent < total) {
          int fd = Connect(prog.port());
          if (fd < 0) return;
          SendAll(fd, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
          while (sent < total && SendAll(fd, line)) sent += line.size();
          ::close(fd);
        }
      });
    for (auto& t : senders) t.join();
  }
  state.counters["sent_MiB"] = static_cast<double>(sent.load()) / (1 << 20);
  state.counters["rss_start_MiB"] = start;
  state.counters["rss_growth_MiB"] = prog.mib("VmRSS:") - start;
  state.counters["peak_growth_MiB"] = prog.mib("VmHWM:") - start;
}
BENCHMARK(HeaderFlood)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
