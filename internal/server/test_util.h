// Helpers shared by the server's tests: a temporary data directory, an App
// over it with a movable clock, and requests built as the web client sends
// them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/server/app.h"
#include "internal/vault/vault.h"

namespace qv::server::testing {

// A private scratch directory, removed afterwards.
struct TempDir : base::TempDir {
  TempDir() : base::TempDir("qv-server-test") {}
};

// Log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    base::set_log_sink([this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
    });
  }
  ~LogCapture() { base::set_log_sink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // True when some line holds the text.
  bool has(std::string_view text) const {
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

struct Reply {
  int status = 0;
  Response res;
  base::Json json() const {
    auto j = base::json::parse(res.body);
    return j ? *j : base::Json();
  }
  std::string error() const {
    auto j = json();
    return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : "";
  }
  base::Json args() const {
    auto j = json();
    return j.is_object() && j.contains("args") ? j["args"] : base::Json();
  }
};

// The secret of every session the tests started, by its token: the page
// that signs in keeps its secret and sends it beside the cookie, and so do
// the requests built here for a known cookie.
class Secrets {
 public:
  static void Keep(const std::string& token, const std::string& secret) {
    std::lock_guard lock(mu());
    all()[token] = secret;
  }
  // "" for a token no reply started.
  static std::string Of(const std::string& token) {
    std::lock_guard lock(mu());
    auto it = all().find(token);
    return it == all().end() ? "" : it->second;
  }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, std::string>& all() {
    static std::map<std::string, std::string> m;
    return m;
  }
};

// The session token a reply set (its secret kept), or "".
inline std::string SessionOf(const Response& res) {
  for (const auto& v : res.header_values("Set-Cookie")) {
    if (v.rfind("qv_s=", 0) != 0) continue;
    std::string token = v.substr(5, v.find(';') - 5);
    auto j = base::json::parse(res.body);
    if (!token.empty() && j && j->is_object() && (*j)["secret"].is_string()) Secrets::Keep(token, (*j)["secret"]);
    return token;
  }
  return "";
}

// A request as the page sends it; with a cookie that a reply set, its
// session's secret goes with it.
inline Request MakeRequest(std::string method, std::string path, std::string body = "", std::string cookie = "") {
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.headers.emplace_back("Host", "127.0.0.1:8740");
  if (req.method != "GET" && req.method != "HEAD") {
    req.headers.emplace_back("Content-Type", "application/json");
    req.headers.emplace_back("X-Qv", "1");
  }
  if (!cookie.empty()) {
    req.headers.emplace_back("Cookie", "qv_s=" + cookie);
    if (std::string secret = Secrets::Of(cookie); !secret.empty()) req.headers.emplace_back("X-Qv-Secret", secret);
  }
  req.set_body(std::move(body));
  return req;
}

// The same request as anyone holding the cookie alone sends it: a server on
// another port of this host, or a program outside the browser.
inline Request WithoutSecret(Request req) {
  std::erase_if(req.headers, [](const auto& h) { return header_name_equal(h.first, "X-Qv-Secret"); });
  return req;
}

// An App over a fresh data directory with a clock the test moves.
class AppFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vault::SetNewWrapIterations(static_cast<int>(vault::kMinIterations)); }

  void SetUp() override { Open(); }

  // The App again over the same data directory (locked where it was set up),
  // with the modules a test needs.
  void Open(modules::Registry registry = {}) {
    handler_ = nullptr;
    app_.reset();
    auto a = App::New(dir_.path(), "0.6.0", files_, std::move(registry));
    ASSERT_TRUE(a.has_value()) << a.error().message();
    app_ = std::move(*a);
    app_->Now = [this] { return now_; };
    app_->Ticks = [this] { return ticks_; };
    handler_ = app_->Handler();
  }

  Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& cookie = "") {
    Request req = MakeRequest(method, path, body, cookie);
    return Send(req);
  }
  Reply Send(Request& req) {
    Reply r;
    handler_(req, r.res);
    r.status = r.res.status;
    // A reply sent from a file arrives as its body.
    if (r.res.file) {
      auto sent = r.res.content();
      EXPECT_TRUE(sent.has_value()) << sent.error().message();
      if (sent) r.res.body = std::move(*sent);
    }
    return r;
  }
  // The session token a reply set (its secret kept), or "".
  static std::string CookieOf(const Reply& r) { return SessionOf(r.res); }
  // Time passing: the wall clock and the clock that only runs forward.
  void Advance(std::int64_t seconds) {
    now_ = now_.add_seconds(seconds);
    ticks_ += seconds * 1'000'000'000;
  }
  void AdvanceNanos(std::int64_t ns) {
    now_ = now_.add_nanos(ns);
    ticks_ += ns;
  }
  // The wall clock set to another time (a correction by the network), with
  // no time passing.
  void SetWall(std::int64_t seconds) { now_ = now_.add_seconds(seconds); }

  // Sets up with kPassword; returns the session token and keeps the code.
  std::string SetUpVault() {
    auto r = Call("POST", "/api/setup", R"({"password":")" + std::string(kPassword) + R"("})");
    EXPECT_EQ(r.status, 200) << r.res.body;
    recovery_ = r.json().value("recovery_code", "");
    return CookieOf(r);
  }

  static constexpr const char* kPassword = "correct horse 42";
  TempDir dir_;
  FileTree files_;
  base::Time now_ = base::Time::from_unix(1'750'000'000);
  std::int64_t ticks_ = 1'000'000'000;
  std::unique_ptr<App> app_;
  RootHandler handler_;
  std::string recovery_;
};

}  // namespace qv::server::testing
