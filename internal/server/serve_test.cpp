// The real server over real sockets: the App behind the HTTP listener, and
// clients that behave as another local process may (silent, slow, idle,
// flooding, or sending heads whose framing is ambiguous).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/platform.h"
#include "internal/server/front.h"
#include "internal/server/httpd.h"
#include "internal/server/module_test_util.h"

namespace qv::server {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

// The header lines of a signed-in request: the session's cookie and its
// secret; none without a cookie.
std::string Session(const std::string& cookie) {
  if (cookie.empty()) return "";
  return "Cookie: qv_s=" + cookie + "\r\nX-Qv-Secret: " + testing::Secrets::Of(cookie) + "\r\n";
}

// One client connection. Reads wait at most 20 s: long enough for a loaded
// machine, short enough that a server that never answers fails the test.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return ok_; }
  int fd() const { return fd_; }

  // False once the server has closed or reset the connection.
  bool Send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  struct Reply {
    int status = 0;  // 0: no reply
    std::string head;
    std::string body;
  };
  // One reply, its body by Content-Length.
  Reply Read() {
    Reply r;
    while (buf_.find("\r\n\r\n") == std::string::npos)
      if (!Fill(20000)) return r;
    size_t end = buf_.find("\r\n\r\n");
    r.head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    if (r.head.rfind("HTTP/1.", 0) == 0 && r.head.size() >= 12) r.status = std::atoi(r.head.c_str() + 9);
    size_t len = 0;
    if (auto p = r.head.find("Content-Length: "); p != std::string::npos) len = std::stoul(r.head.substr(p + 16));
    while (buf_.size() < len)
      if (!Fill(20000)) break;
    r.body = buf_.substr(0, std::min(len, buf_.size()));
    buf_.erase(0, r.body.size());
    return r;
  }
  Reply Get(const std::string& path, const std::string& cookie = "") {
    Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         Session(cookie) + "\r\n");
    return Read();
  }
  Reply Call(const std::string& method, const std::string& path, const std::string& body,
             const std::string& cookie = "") {
    Send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nX-Qv: 1\r\n" +
         Session(cookie) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n");
    Send(body);
    return Read();
  }

  // Waits up to `ms` for the server to close; true when it did.
  bool ClosedWithin(int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      if (!Fill(static_cast<int>(left))) return closed_;
      buf_.clear();
    }
  }
  // True when the server has not closed the connection (nothing waits).
  bool StillOpen() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

 private:
  // False on close, reset or timeout (closed_ tells which).
  bool Fill(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
  bool closed_ = false;
  std::string buf_;
};

class Served : public testing::ModuleAPI {
 protected:
  void Serve(HttpLimits limits = {}) {
    srv_ = std::make_unique<HttpServer>(app_->Handler(), limits, SecurityHeaders());
    auto p = srv_->Bind("127.0.0.1", 0);
    ASSERT_TRUE(p) << p.error().message();
    port_ = *p;
    thread_ = std::thread([this] { EXPECT_TRUE(srv_->Serve()); });
  }
  void TearDown() override {
    if (srv_) {
      EXPECT_TRUE(srv_->Shutdown(std::chrono::seconds(20)));
    }
    if (thread_.joinable()) thread_.join();
    srv_.reset();
  }
  std::unique_ptr<Client> Connect() {
    auto c = std::make_unique<Client>(port_);
    EXPECT_TRUE(c->ok());
    return c;
  }
  // A fresh connection's answer to GET /api/status.
  int StatusOnNewConnection() { return Connect()->Get("/api/status").status; }

  std::unique_ptr<HttpServer> srv_;
  std::thread thread_;
  int port_ = 0;
};

// ---- bodies ------------------------------------------------------------------

TEST_F(Served, DeeplyNestedBodiesAre400AndTheServerGoesOn) {
  Serve();
  auto nested = [](const std::string& member, size_t depth) {
    return "{\"" + member + "\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    bool signed_in;
  };
  const Case cases[] = {
      {"POST", "/api/unlock", nested("password", 200000), false},
      {"POST", "/api/setup", nested("password", 200000), false},
      {"PUT", "/api/settings", nested("lang", 200000), false},
      {"POST", "/api/books", nested("name", 100000), true},
      {"POST", "/api/books", nested("name", 513), true},
  };
  auto c = Connect();
  for (const auto& tc : cases) {
    auto r = c->Call(tc.method, tc.path, tc.body, tc.signed_in ? cookie_ : "");
    EXPECT_EQ(r.status, 400) << tc.path << " " << r.body;
    EXPECT_NE(r.body.find("err.bad_request"), std::string::npos) << tc.path;
  }
  EXPECT_EQ(c->Get("/api/status").status, 200);
  EXPECT_EQ(c->Get("/api/books", cookie_).status, 200);
}

// Each entry debits 125 lines of the largest amount: eight fit within the
// book's limit, the ninth does not, and every report still adds up.
TEST_F(Served, EntriesPastTheBookAmountLimitAreRefusedAndReportsStayReadable) {
  Serve();
  std::string id = NewBook();
  std::string cash = Acct(id, "1000"), wages = Acct(id, "4100");
  Json lines = Json::array();
  for (int i = 0; i < 125; ++i) lines.push_back({{"account", cash}, {"debit", "9999999999999.99"}});
  for (int i = 0; i < 125; ++i) lines.push_back({{"account", wages}, {"credit", "9999999999999.99"}});
  std::string body = Json{{"date", "2025-03-01"}, {"lines", lines}}.dump();
  auto c = Connect();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(c->Call("POST", BookPath(id, "/entries"), body, cookie_).status, 200) << i;
  auto refused = c->Call("POST", BookPath(id, "/entries"), body, cookie_);
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("\"err.bad_amount\""), std::string::npos) << refused.body;
  for (const std::string& report :
       std::vector<std::string>{"trial", "balance", "income", "cashflow", "equity", "ledger?account=" + cash,
                                "overview?year=2025", "taxlines"}) {
    auto r = c->Get(BookPath(id, "/reports/" + report), cookie_);
    EXPECT_EQ(r.status, 200) << report << " " << r.body;
  }
}

// A full or read-only disk refuses the change with its own message, keeps
// the log as it was, and the next change goes through without a restart.
TEST_F(Served, AFullOrReadOnlyDiskSaysTheChangeWasNotSaved) {
  Serve();
  std::string id = NewBook();
  std::string body = EntryBody("2025-03-01", Acct(id, "1000"), Acct(id, "4100"), "10.00").dump();
  auto c = Connect();
  struct Case {
    const char* step;
    int error;
    const char* logged;
  } cases[] = {
      {"write", ENOSPC, "No space left on device"},
      {"fsync", ENOSPC, "No space left on device"},
      {"write", EDQUOT, "Disk quota exceeded"},
      {"write", EROFS, "Read-only file system"},
  };
  size_t posted = 0;
  for (const auto& tc : cases) {
    testing::LogCapture log;
    AppTestPeer::Store(*app_).InjectFault({tc.step, 0, tc.error});
    auto r = c->Call("POST", BookPath(id, "/entries"), body, cookie_);
    EXPECT_EQ(r.status, 507) << tc.logged;
    EXPECT_NE(r.body.find("\"err.not_saved\""), std::string::npos) << r.body;
    EXPECT_TRUE(log.has("not saved: ")) << tc.logged;
    EXPECT_TRUE(log.has(tc.logged)) << tc.logged;
    EXPECT_EQ(AppTestPeer::Book(*app_, id).entries().size(), posted);
    ASSERT_EQ(c->Call("POST", BookPath(id, "/entries"), body, cookie_).status, 200) << tc.logged;
    ++posted;
  }
  ModuleAPI::Reopen();
  Unlock();
  EXPECT_EQ(AppTestPeer::Book(*app_, id).entries().size(), posted) << "the log holds exactly what was answered";
}

// The right password against a key file whose wrap was damaged, or whose
// vault id was changed, is an integrity failure: logged, and not counted as
// a wrong guess. A wrong password still is one.
TEST_F(Served, RightPasswordAgainstADamagedKeyFileIsAnIntegrityError) {
  NewBook();  // a book whose key confirms the master key
  std::string path = dir_.path() + "/vault.json";
  const vault::File good = vault::Load(path).value();
  struct Case {
    const char* name;
    std::function<void(vault::File&)> damage;
  } cases[] = {
      {"wrap tag changed", [](vault::File& f) { f.wraps[0].sealed.back() ^= 1; }},
      {"vault id changed", [](vault::File& f) { f.vault_id[5] = f.vault_id[5] == '0' ? '1' : '0'; }},
  };
  for (const auto& tc : cases) {
    handler_ = nullptr;
    app_.reset();
    vault::File f = good;
    tc.damage(f);
    ASSERT_TRUE(f.Save(path));
    Reopen();
    Serve();
    testing::LogCapture log;
    auto c = Connect();
    for (int i = 0; i < 6; ++i) {
      auto r = c->Call("POST", "/api/unlock", Json{{"password", kPassword}}.dump());
      EXPECT_EQ(r.status, 500) << tc.name << " " << r.body;
      EXPECT_NE(r.body.find("\"err.tampered\""), std::string::npos) << tc.name << " " << r.body;
    }
    EXPECT_TRUE(log.has("integrity error: key file damaged: password wrap does not open")) << tc.name;
    auto wrong = c->Call("POST", "/api/unlock", Json{{"password", "not the password 1"}}.dump());
    EXPECT_EQ(wrong.status, 401) << tc.name << ": six right passwords were not counted";
    TearDown();
  }
}

// ---- damaged attachments -------------------------------------------------------

// Four attachments damaged four ways: each download is an integrity failure
// (logged), and the export refuses, naming them, before it writes anything.
TEST_F(Served, DamagedAttachmentsAreIntegrityFailuresAndStopTheExport) {
  using namespace std::string_literals;
  app_->MigrateIterations = vault::kMinIterations;
  Serve();
  std::string id = NewBook();
  auto c = Connect();
  const std::string png = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"s;
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    std::string content = png + std::to_string(i);
    c->Send("POST " + BookPath(id, "/blobs") +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\nX-Qv: 1\r\nX-Mime: image/png\r\n" +
            Session(cookie_) + "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content);
    auto up = c->Read();
    ASSERT_EQ(up.status, 200) << up.body;
    ids.push_back(base::json::parse(up.body)->value("blob", ""));
    std::string rec = Json{{"text", "file " + std::to_string(i)}, {"blob", ids.back()}}.dump();
    ASSERT_EQ(c->Call("PUT", BookPath(id, "/rec/note/n" + std::to_string(i)), rec, cookie_).status, 200);
  }
  auto file = [&](int i) { return dir_.path() + "/books/" + id + "/blobs/" + ids[i] + ".bin"; };
  std::string sealed = *base::read_file(file(0));
  sealed[sealed.size() / 2] ^= 1;
  ASSERT_TRUE(base::write_file_atomic(file(0), sealed));                                // a flipped byte
  std::filesystem::resize_file(file(1), std::filesystem::file_size(file(1)) - 5);       // truncated
  std::filesystem::copy_file(file(4), file(2), std::filesystem::copy_options::overwrite_existing);  // replaced
  std::filesystem::remove(file(3));                                                     // deleted

  testing::LogCapture log;
  for (int i = 0; i < 4; ++i) {
    auto r = c->Get(BookPath(id, "/blobs/" + ids[i]), cookie_);
    EXPECT_EQ(r.status, 500) << i;
    EXPECT_NE(r.body.find("\"err.tampered\""), std::string::npos) << i << r.body;
  }
  EXPECT_EQ(log.lines().size(), 4u);
  for (const auto& l : log.lines()) EXPECT_NE(l.find("integrity error: "), std::string::npos) << l;
  EXPECT_EQ(c->Get(BookPath(id, "/blobs/" + ids[4]), cookie_).status, 200);
  EXPECT_EQ(c->Get(BookPath(id, "/blobs/" + std::string(64, 'a')), cookie_).status, 404) << "an id no record names";

  size_t events = AppTestPeer::Book(*app_, id).last_seq();
  auto r = c->Call("POST", "/api/migrate/export", Json{{"password", kPassword}, {"passphrase", "migrate pass 1"}}.dump(),
                   cookie_);
  EXPECT_EQ(r.status, 500);
  auto j = base::json::parse(r.body);
  ASSERT_TRUE(j) << r.body;
  EXPECT_EQ((*j)["error"], "err.attachments_damaged");
  std::string named = (*j)["args"][0];
  for (int i = 0; i < 4; ++i) EXPECT_NE(named.find("Home: " + ids[i].substr(0, 12)), std::string::npos) << named;
  EXPECT_EQ(named.find(ids[4].substr(0, 12)), std::string::npos) << named;
  EXPECT_EQ(AppTestPeer::Book(*app_, id).last_seq(), events) << "nothing written";

  // Deleting the records that point at the lost files leaves a book that
  // exports whole: the damaged ones still are named, the deleted is not.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(c->Call("DELETE", BookPath(id, "/rec/note/n" + std::to_string(i)), "", cookie_).status, 200);
  r = c->Call("POST", "/api/migrate/export", Json{{"password", kPassword}, {"passphrase", "migrate pass 1"}}.dump(),
              cookie_);
  named = base::json::parse(r.body)->value("args", Json::array())[0];
  EXPECT_EQ(named.find(ids[3].substr(0, 12)), std::string::npos) << named;
  EXPECT_NE(named.find(ids[0].substr(0, 12)), std::string::npos) << named;
}

// ---- the head ---------------------------------------------------------------

TEST_F(Served, HeadLinesWithoutEndAre431AtTheLimitAndTheConnectionCloses) {
  Serve();
  auto c = Connect();
  ASSERT_TRUE(c->Send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  // Lines keep coming and the head never ends: the server must answer at
  // its limit and stop reading, long before the 64 MiB are out.
  std::atomic<size_t> sent{0};
  std::thread flood([&] {
    std::string line = "X-Pad: " + std::string(7991, 'p') + "\r\n";
    while (sent < (size_t(64) << 20) && c->Send(line)) sent += line.size();
  });
  auto r = c->Read();
  flood.join();
  EXPECT_EQ(r.status, 431) << r.head;
  EXPECT_NE(r.head.find("X-Frame-Options: DENY"), std::string::npos) << r.head;
  EXPECT_LT(sent.load(), size_t(64) << 20) << "the server read the whole flood";
  EXPECT_EQ(StatusOnNewConnection(), 200);
}

TEST_F(Served, AmbiguousFramingIs400AndCloses) {
  Serve();
  struct Case {
    const char* name;
    std::string head;
  };
  const std::string lock =
      "POST /api/lock HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nX-Qv: 1\r\n";
  const Case cases[] = {
      {"a second Host", "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: example.com\r\n\r\n"},
      {"two lengths", lock + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"},
      {"a length of two values", lock + "Content-Length: 2, 3\r\n\r\n{}"},
      {"a length that is no number", lock + "Content-Length: two\r\n\r\n{}"},
      {"a signed length", lock + "Content-Length: +2\r\n\r\n{}"},
      {"a negative length", lock + "Content-Length: -2\r\n\r\n{}"},
      {"a length of 2^64", lock + "Content-Length: 18446744073709551616\r\n\r\n{}"},
      {"length then chunked", lock + "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"chunked then length", lock + "Transfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"chunked not last", lock + "Transfer-Encoding: chunked, gzip\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"chunked in HTTP/1.0",
       "POST /api/lock HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nX-Qv: 1\r\n"
       "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    auto conn = Connect();
    conn->Send(c.head);
    auto r = conn->Read();
    EXPECT_EQ(r.status, 400) << c.name << "\n" << r.head;
    EXPECT_TRUE(conn->ClosedWithin(20000)) << c.name;
  }
  // The same requests framed plainly are served, and the connection kept.
  auto conn = Connect();
  for (const std::string& framed :
       {lock + "Content-Length: 2\r\n\r\n{}", lock + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"}) {
    conn->Send(framed);
    EXPECT_EQ(conn->Read().status, 200) << framed;
  }
  EXPECT_EQ(conn->Get("/api/status").status, 200);
}

// ---- connections that hold on -----------------------------------------------

// Silent, slow and idle connections cost the server no worker: with 64 of
// each open, a new client is answered while every one of them still is.
TEST_F(Served, SilentSlowAndIdleConnectionsDoNotHoldOthersUp) {
  HttpLimits limits;
  // Deadlines far away: whatever the machine's load, the hostile
  // connections are all still open when the client is answered.
  limits.header_read = limits.request_read = limits.idle = std::chrono::minutes(10);
  Serve(limits);
  std::vector<std::unique_ptr<Client>> silent, slow, idle;
  for (int i = 0; i < 64; ++i) silent.push_back(Connect());
  for (int i = 0; i < 64; ++i) {
    slow.push_back(Connect());
    slow.back()->Send("GET /api/status HTTP/1.1\r\nHost: 1");
  }
  for (int i = 0; i < 64; ++i) {
    idle.push_back(Connect());
    ASSERT_EQ(idle.back()->Get("/api/status").status, 200);
  }
  for (auto& s : slow) s->Send("2");  // one more byte of the head each

  auto start = Clock::now();
  auto c = Connect();
  auto r = c->Get("/api/status");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(r.status, 200);
  std::printf("status answered in %lld ms beside 64 silent, 64 slow and 64 idle connections\n",
              static_cast<long long>(ms));
  int open = 0;
  for (auto* group : {&silent, &slow, &idle})
    for (auto& h : *group) open += h->StillOpen() ? 1 : 0;
  EXPECT_EQ(open, 192) << "answered only after some of them were closed";
}

// The head deadline runs from the connection's opening and bytes that
// trickle in do not extend it; a kept connection is closed after the idle
// time.
TEST_F(Served, HeadDeadlineRunsFromOpeningHoweverBytesTrickle) {
  // Long enough that a busy machine still sends the kept connection's
  // request in time; far shorter than the trickle's 20 s.
  HttpLimits limits;
  limits.header_read = std::chrono::seconds(2);
  limits.idle = std::chrono::seconds(2);
  Serve(limits);

  auto silent = Connect();
  EXPECT_TRUE(silent->ClosedWithin(20000)) << "silent";

  auto slow = Connect();
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    std::string head = "GET /api/status HTTP/1.1\r\nX-Slow: " + std::string(400, 'z');
    for (size_t i = 0; i < head.size() && !stop; ++i) {
      if (!slow->Send(head.substr(i, 1))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // 400 bytes at one per 50 ms would take 20 s: closing earlier shows the
  // deadline did not move with them.
  bool closed = slow->ClosedWithin(15000);
  stop = true;
  trickle.join();
  EXPECT_TRUE(closed) << "slow";

  auto kept = Connect();
  ASSERT_EQ(kept->Get("/api/status").status, 200);
  EXPECT_TRUE(kept->ClosedWithin(20000)) << "idle";
}

TEST_F(Served, IdleConnectionsGiveWayAtTheConnectionLimit) {
  HttpLimits limits;
  limits.max_connections = 4;
  limits.header_read = limits.idle = std::chrono::minutes(10);
  Serve(limits);
  std::vector<std::unique_ptr<Client>> kept;
  for (int i = 0; i < 4; ++i) {
    kept.push_back(Connect());
    ASSERT_EQ(kept.back()->Get("/api/status").status, 200);
  }
  EXPECT_EQ(StatusOnNewConnection(), 200);
  EXPECT_TRUE(kept.front()->ClosedWithin(20000)) << "the longest idle gave way";

  // Connections still waiting for their heads give way too, oldest first.
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(Connect());
  EXPECT_EQ(StatusOnNewConnection(), 200);
}

TEST_F(Served, AcceptedConnectionsSendWithoutDelay) {
  Serve();
  auto c = Connect();
  ASSERT_EQ(c->Get("/api/status").status, 200);
  // The server's end of the connection is among this process's sockets.
  int checked = 0;
  DIR* d = ::opendir("/proc/self/fd");
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == c->fd()) continue;
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port_ || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
      continue;
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_EQ(on, 1);
    ++checked;
  }
  ::closedir(d);
  EXPECT_EQ(checked, 1);
}

// The listening socket and every accepted connection are close-on-exec, and
// a program started while the server listens and holds a connection (text
// recognition, a converter, the browser) sees none of them: after a crash
// it could otherwise keep the port, or a client's connection, open.
TEST_F(Served, ProgramsStartedWhileServingSeeNoSocketOfTheServer) {
  Serve();
  auto c = Connect();
  ASSERT_EQ(c->Get("/api/status").status, 200);  // accepted and kept open
  int listening = 0, accepted = 0;
  DIR* d = ::opendir("/proc/self/fd");
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == c->fd() || fd == ::dirfd(d)) continue;
    sockaddr_in local{};
    socklen_t ll = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port_)
      continue;
    sockaddr_in peer{};
    socklen_t pl = sizeof peer;
    ++(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0 ? accepted : listening);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  ::closedir(d);
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(accepted, 1);

  platform::RunOptions o;
  o.argv = {platform::find_program("ls"), "-l", "/proc/self/fd/"};
  auto r = platform::run_program(o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exit_code, 0) << r->err;
  EXPECT_EQ(r->out.find("socket:"), std::string::npos) << r->out;
  EXPECT_EQ(c->Get("/api/status").status, 200) << "the connection still serves";
}

// Far more clients at once than workers or the connection limit: every one
// is answered (they wait in the system's queue, and idle ones give way).
TEST_F(Served, ManySimultaneousClientsAreAllAnswered) {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  size_t n = std::min<size_t>(1000, (rl.rlim_cur > 300 ? rl.rlim_cur - 300 : 0) / 2);
  if (n < 600) GTEST_SKIP() << "too few file descriptors for the test";
  Serve();
  std::vector<std::unique_ptr<Client>> clients;
  for (size_t i = 0; i < n; ++i) {
    clients.push_back(Connect());
    ASSERT_TRUE(clients.back()->Send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << i;
  }
  size_t answered = 0;
  for (auto& c : clients) answered += c->Read().status == 200 ? 1 : 0;
  EXPECT_EQ(answered, n);
}

}  // namespace
}  // namespace qv::server
