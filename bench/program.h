// A qvdesk-local program started for a benchmark, and HTTP requests to it:
// for figures measured end to end, as the user meets them.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace bench {

struct Reply {
  int status = 0;
  std::string cookie;
  std::string body;
};

// The secret of each session a reply started, by its token: sent beside the
// cookie, as the page does.
inline std::map<std::string, std::string>& Secrets() {
  static std::map<std::string, std::string> m;
  return m;
}

// One HTTP/1.1 exchange on a fresh connection, read until the server
// closes it. extra: more header lines, each ended by "\r\n".
inline Reply Http(int port, const std::string& method, const std::string& path, const std::string& body,
                  const std::string& cookie, const std::string& type = "application/json",
                  const std::string& extra = "") {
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
  if (method != "GET") req += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", type, body.size());
  req += extra;
  req += "\r\n";
  req += body;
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
  // The reply's "secret" member, as the JSON encoder writes it.
  if (auto at = r.body.find("\"secret\":\""); !r.cookie.empty() && at != std::string::npos)
    Secrets()[r.cookie] = r.body.substr(at + 10, r.body.find('"', at + 10) - at - 10);
  return r;
}

// A started qvdesk-local over a data directory; stopped and reaped when it
// goes. QV_BENCH_BIN names another build of the program to measure.
class Program {
 public:
  Program(const std::string& bin_default, const std::string& dir) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* other = std::getenv("QV_BENCH_BIN");
    std::string bin = other && *other ? other : bin_default;
    std::vector<std::string> args{bin, "-data", dir, "-port", "18760", "-no-browser"};
    std::vector<char*> av;
    for (auto& s : args) av.push_back(s.data());
    av.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, bin.c_str(), &fa, nullptr, av.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = out[0];
    if (rc != 0) throw std::runtime_error("spawn");
    port_ = ReadPort();
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The program's peak resident memory so far, in MiB.
  double PeakMiB() const {
    std::ifstream in(fmt::format("/proc/{}/status", pid_));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
  }
  // The program's processor time so far (user and system, all threads), in
  // ms: beside wall times, what the machine's other load does not inflate.
  double CpuMs() const {
    std::ifstream in(fmt::format("/proc/{}/stat", pid_));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  int ReadPort() {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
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

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

}  // namespace bench
