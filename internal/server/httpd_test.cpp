#include "internal/server/httpd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "internal/server/test_util.h"

namespace qv::server {
namespace {

// A bare HTTP/1.1 client over one connection, so keep-alive can be seen.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Conn() { ::close(fd_); }
  bool ok() const { return ok_; }
  void Send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // One reply: the head (status line and headers) and the body by its
  // Content-Length. An empty head means the connection closed.
  std::pair<std::string, std::string> Read() {
    while (buf_.find("\r\n\r\n") == std::string::npos)
      if (!Fill()) return {};
    size_t end = buf_.find("\r\n\r\n");
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    size_t len = 0;
    auto p = head.find("Content-Length: ");
    if (p != std::string::npos) len = std::stoul(head.substr(p + 16));
    while (buf_.size() < len)
      if (!Fill()) break;
    std::string body = buf_.substr(0, len);
    buf_.erase(0, std::min(len, buf_.size()));
    return {head, body};
  }
  bool Closed() { return buf_.empty() && !Fill(); }

 private:
  bool Fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
  std::string buf_;
};

class Httpd : public ::testing::Test {
 protected:
  void Start(RootHandler h) {
    srv_ = std::make_unique<HttpServer>(std::move(h), HttpLimits{}, Headers{{"X-Frame-Options", "DENY"}});
    auto p = srv_->Bind("127.0.0.1", 0);
    ASSERT_TRUE(p) << p.error().message();
    port_ = *p;
    thread_ = std::thread([this] { EXPECT_TRUE(srv_->Serve()); });
  }
  void TearDown() override {
    if (srv_) {
      EXPECT_TRUE(srv_->Shutdown(std::chrono::seconds(5)));
    }
    if (thread_.joinable()) thread_.join();
  }
  std::unique_ptr<HttpServer> srv_;
  std::thread thread_;
  int port_ = 0;
};

// Echoes what it saw; reads the body with a cap of 10 bytes when asked.
void Echo(Request& req, Response& res) {
  res.set_header("X-Frame-Options", "DENY");
  res.body = req.method + " " + req.path + " q=" + req.query_value("q");
  if (req.header("X-Read") == "1") {
    auto b = req.read_body(10);
    res.body += b ? " body=" + *b : " fail=" + b.error().message();
  }
}

TEST_F(Httpd, ServesAndStaysInStepAfterRefusedOrUnreadBodies) {
  Start(Echo);
  Conn c(port_);
  ASSERT_TRUE(c.ok());
  c.Send("GET /x?q=1 HTTP/1.1\r\nHost: a\r\n\r\n");
  auto [h1, b1] = c.Read();
  EXPECT_EQ(b1, "GET /x q=1");
  EXPECT_EQ(h1.find("X-Frame-Options: DENY"), h1.rfind("X-Frame-Options: DENY")) << h1;  // once only

  std::string big(100000, 'x');
  c.Send("POST /y HTTP/1.1\r\nHost: a\r\nX-Read: 1\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
  auto [h2, b2] = c.Read();
  EXPECT_EQ(b2, "POST /y q= fail=http: request body too large");

  c.Send("POST /z HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello");  // never read by the handler
  EXPECT_EQ(c.Read().second, "POST /z q=");

  c.Send("PUT /w HTTP/1.1\r\nHost: a\r\nX-Read: 1\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(c.Read().second, "PUT /w q= body=abc");

  c.Send("DELETE /v HTTP/1.1\r\nHost: a\r\nX-Read: 1\r\n\r\n");
  EXPECT_EQ(c.Read().second, "DELETE /v q= body=");
}

TEST_F(Httpd, ByteRangesAreIgnored) {
  Start(Echo);
  Conn c(port_);
  c.Send("GET /abc HTTP/1.1\r\nHost: a\r\nRange: bytes=0-2\r\n\r\n");
  auto [h, b] = c.Read();
  EXPECT_EQ(h.rfind("HTTP/1.1 200", 0), 0u) << h;
  EXPECT_EQ(b, "GET /abc q=");
}

TEST_F(Httpd, AThrowingHandlerGetsTheStandard500) {
  testing::LogCapture log;
  Start([](Request&, Response&) { throw std::runtime_error("boom"); });
  Conn c(port_);
  c.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  auto [h, b] = c.Read();
  EXPECT_EQ(h.rfind("HTTP/1.1 500", 0), 0u) << h;
  EXPECT_EQ(b, kInternalBody);
  EXPECT_TRUE(log.has("internal error: boom"));
}

TEST_F(Httpd, LibraryRefusalsCarryTheAlwaysHeaders) {
  Start(Echo);
  Conn c(port_);
  c.Send("BREW / HTTP/1.1\r\nHost: a\r\n\r\n");
  auto [h, b] = c.Read();
  EXPECT_EQ(h.rfind("HTTP/1.1 400", 0), 0u) << h;
  EXPECT_NE(h.find("X-Frame-Options: DENY"), std::string::npos) << h;
}

TEST_F(Httpd, OversizedHeadIs431) {
  Start(Echo);
  Conn c(port_);
  std::string head = "GET / HTTP/1.1\r\nHost: a\r\n";
  for (int i = 0; i < 10; ++i) head += "X-Pad-" + std::to_string(i) + ": " + std::string(7000, 'p') + "\r\n";
  c.Send(head + "\r\n");
  auto [h, b] = c.Read();
  EXPECT_EQ(h.rfind("HTTP/1.1 431", 0), 0u) << h;
}

TEST_F(Httpd, PortHeldByAnotherListenerIsRefused) {
  Start(Echo);
  HttpServer second(Echo);
  auto p = second.Bind("127.0.0.1", port_);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(),
            "listen tcp 127.0.0.1:" + std::to_string(port_) + ": bind: address already in use");
}

TEST_F(Httpd, ShutdownClosesIdleKeepAliveConnections) {
  Start(Echo);
  Conn idle(port_);
  idle.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_FALSE(idle.Read().first.empty());
  ASSERT_TRUE(srv_->Shutdown(std::chrono::seconds(5)));
  EXPECT_TRUE(idle.Closed());
  thread_.join();
  srv_.reset();
}

TEST(HttpdStop, ShutdownBeforeServeEndsServeAtOnce) {
  HttpServer s(Echo);
  ASSERT_TRUE(s.Bind("127.0.0.1", 0));
  EXPECT_TRUE(s.Shutdown(std::chrono::milliseconds(100)));
  EXPECT_TRUE(s.Serve());
}

}  // namespace
}  // namespace qv::server
