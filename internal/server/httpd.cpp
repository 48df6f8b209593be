// The only file that includes the HTTP library.
#include "internal/server/httpd.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "internal/base/log.h"

namespace qv::server {
namespace {

using Clock = std::chrono::steady_clock;

std::string reason(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

// A bind of our own before the library's: the library reports only that
// binding failed, and the start-up log line wants the reason.
base::Status probe_bind(const std::string& host, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return {};
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail(base::Code::Io, fmt::format("listen tcp {}:{}: socket: {}", host, port, reason(errno)));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  int err = errno;
  ::close(fd);
  if (rc != 0) return base::fail(base::Code::Io, fmt::format("listen tcp {}:{}: bind: {}", host, port, reason(err)));
  return {};
}

int port_of(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return -1;
}

size_t head_bytes(const httplib::Request& r) {
  size_t n = r.method.size() + r.target.size() + r.version.size() + 4;
  for (const auto& [k, v] : r.headers) n += k.size() + v.size() + 4;
  return n;
}

}  // namespace

struct HttpServer::Impl {
  RootHandler handler;
  HttpLimits limits;
  httplib::Server svr;
  int port = -1;

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool started = false;
  bool done = false;
  std::multiset<int> busy;  // peer ports of connections whose request is in the handler

  void run(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader);
  void close_idle_connections();
};

HttpServer::HttpServer(RootHandler handler, HttpLimits limits, Headers always) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->limits = limits;
  auto& svr = impl_->svr;
  int threads = limits.threads;
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // The library's default also sets SO_REUSEPORT, which would let a second
  // process share our port and defeat the search for a free one.
  svr.set_socket_options([](socket_t fd) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  });
  svr.set_read_timeout(limits.header_read.count());
  svr.set_write_timeout(limits.reply_write.count());
  svr.set_keep_alive_timeout(limits.idle.count());
  svr.set_keep_alive_max_count(std::numeric_limits<int>::max());
  // Bodies are read by the handlers under their own caps; the library must
  // not answer 413 before a handler runs.
  svr.set_payload_max_length(std::numeric_limits<size_t>::max());
  httplib::Headers defaults;
  for (auto& [k, v] : always) defaults.emplace(k, v);
  svr.set_default_headers(std::move(defaults));

  Impl* self = impl_.get();
  svr.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    const auto& m = req.method;
    if (m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE") return httplib::Server::HandlerResponse::Unhandled;
    self->run(req, res, nullptr);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto with_body = [self](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& rd) {
    self->run(req, res, &rd);
  };
  svr.Post(".*", with_body);
  svr.Put(".*", with_body);
  svr.Patch(".*", with_body);
  svr.Delete(".*", with_body);
}

HttpServer::~HttpServer() = default;

void HttpServer::Impl::run(const httplib::Request& hreq, httplib::Response& hres,
                           const httplib::ContentReader* reader) {
  {
    std::lock_guard lock(mu);
    busy.insert(hreq.remote_port);
  }
  struct Unbusy {
    Impl* self;
    int port;
    ~Unbusy() {
      std::lock_guard lock(self->mu);
      auto it = self->busy.find(port);
      if (it != self->busy.end()) self->busy.erase(it);
    }
  } unbusy{this, hreq.remote_port};

  // Byte ranges are not offered: the library would cut every reply by them.
  const_cast<httplib::Request&>(hreq).ranges.clear();

  Response res;
  if (head_bytes(hreq) > limits.max_header_bytes) {
    res.status = 431;
    res.set_header("Content-Type", "text/plain; charset=utf-8");
    res.body = "431 Request Header Fields Too Large";
  } else {
    Request req;
    req.method = hreq.method;
    req.path = hreq.path;
    for (const auto& [k, v] : hreq.headers) req.headers.emplace_back(k, v);
    for (const auto& [k, v] : hreq.params) req.query.emplace(k, v);

    bool chunked = hreq.get_header_value("Transfer-Encoding") == "chunked";
    bool has_body = reader && (chunked || (hreq.has_header("Content-Length") &&
                                           hreq.get_header_value("Content-Length") != "0"));
    bool called = false;
    auto deadline = Clock::now() + limits.request_read;
    req.read_body = [&](size_t cap) -> base::Result<std::string> {
      called = true;
      if (!has_body) return std::string();
      std::string buf;
      bool over = false, late = false;
      bool ok = (*reader)([&](const char* d, size_t n) {
        if (Clock::now() > deadline) {
          late = true;
          return false;
        }
        // Past the cap the rest is read and dropped, so the connection
        // stays in step for its next request.
        if (over || buf.size() + n > cap) {
          over = true;
          buf.clear();
          return true;
        }
        buf.append(d, n);
        return true;
      });
      if (late) return base::fail(base::Code::Io, "http: request body not read in time");
      if (over) return base::fail(base::Code::Io, "http: request body too large");
      if (!ok) return base::fail(base::Code::Io, "http: request body read failed");
      return buf;
    };

    try {
      handler(req, res);
    } catch (const std::exception& e) {
      base::logf("internal error: {}", e.what());
      res = Response{};
      res.status = 500;
      res.set_header("Content-Type", "application/json; charset=utf-8");
      res.body = std::string(kInternalBody);
    } catch (...) {
      base::logf("internal error: {}", "unknown exception");
      res = Response{};
      res.status = 500;
      res.set_header("Content-Type", "application/json; charset=utf-8");
      res.body = std::string(kInternalBody);
    }
    if (has_body && !called) {
      // An unread body would be taken for the next request on the connection.
      (*reader)([&](const char*, size_t) { return Clock::now() <= deadline; });
    }
  }

  hres.status = res.status;
  for (const auto& [k, v] : res.headers) hres.headers.erase(k);
  for (const auto& [k, v] : res.headers) hres.headers.emplace(k, v);
  hres.body = std::move(res.body);
}

void HttpServer::Impl::close_idle_connections() {
  // The library keeps an idle keep-alive connection waiting for its next
  // request until the idle limit, even after it stopped accepting. Our own
  // accepted sockets are found among the process's descriptors by their
  // local port; those not inside a handler are shut so their tasks end.
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  std::set<int> fds;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end && *end == '\0' && e->d_name[0] != '\0') fds.insert(static_cast<int>(fd));
  }
  ::closedir(d);
  std::lock_guard lock(mu);
  for (int fd : fds) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || port_of(local) != port) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (busy.count(port_of(peer))) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
}

base::Result<int> HttpServer::Bind(const std::string& host, int port) {
  if (port < 0 || port > 65535) return base::fail(base::Code::Io, fmt::format("listen tcp {}:{}: invalid port", host, port));
  TRY(probe_bind(host, port));
  int got = -1;
  if (port == 0) {
    got = impl_->svr.bind_to_any_port(host);
  } else if (impl_->svr.bind_to_port(host, port)) {
    got = port;
  }
  if (got < 0) return base::fail(base::Code::Io, fmt::format("listen tcp {}:{}: bind: failed", host, port));
  impl_->port = got;
  return got;
}

base::Status HttpServer::Serve() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return {};
    impl_->started = true;
  }
  bool ok = impl_->svr.listen_after_bind();
  bool stopping;
  {
    std::lock_guard lock(impl_->mu);
    impl_->done = true;
    stopping = impl_->stopping;
  }
  impl_->cv.notify_all();
  if (!ok && !stopping) return base::fail(base::Code::Io, "http: accepting connections failed");
  return {};
}

bool HttpServer::Shutdown(std::chrono::milliseconds grace) {
  auto deadline = Clock::now() + grace;
  bool started;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) {
      // A second call only waits.
      started = false;
    } else {
      impl_->stopping = true;
      started = impl_->started;
    }
  }
  if (started) {
    // Serve has begun; the library accepts a stop only once it is running.
    while (!impl_->svr.is_running() && Clock::now() < deadline) {
      std::unique_lock lock(impl_->mu);
      if (impl_->done) break;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (impl_->svr.is_running()) impl_->svr.stop();
    impl_->close_idle_connections();
  }
  std::unique_lock lock(impl_->mu);
  if (!impl_->started) return true;
  return impl_->cv.wait_until(lock, deadline, [&] { return impl_->done; });
}

}  // namespace qv::server
