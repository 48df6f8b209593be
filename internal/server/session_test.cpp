// The session as someone other than the owner's page meets it: the cookie
// that browsers send to every port of this host, cookies of the same name
// that another server set, requests that are not the owner at work, and
// the password guessed through a session.
#include <atomic>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/crypto.h"
#include "internal/server/module_test_util.h"

namespace qv::server {
namespace {

using base::Json;
using testing::Reply;
using testing::WithoutSecret;
using namespace std::string_literals;

std::string B64(std::string_view s) { return base::base64_encode(base::as_bytes(s)); }

const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"s;

class Sessions : public testing::ModuleAPI {
 protected:
  void SetUp() override {
    ModuleAPI::SetUp();
    id_ = NewBook();
    Post(id_, EntryBody("2025-03-04", Acct(id_, "6000"), Acct(id_, "1000"), "12.00", "therapy", "A Clinic"));
    auto up = Upload(BookPath(id_, "/blobs"), kPng, {{"X-Mime", "image/png"}});
    ASSERT_EQ(up.status, 200) << up.res.body;
    blob_ = up.json().value("blob", "");
  }
  // A request of the owner's page, changed by `change` before it is sent.
  Reply Asked(const std::string& method, const std::string& path, const std::string& body,
              const std::function<Request(Request)>& change) {
    Request req = change(testing::MakeRequest(method, path, body, cookie_));
    return Send(req);
  }
  size_t Entries() { return Api("GET", BookPath(id_, "/entries")).json().size(); }
  std::string View() { return Api("GET", "/api/status").json().value("view", ""); }
  Reply Picture(const std::string& view, const std::string& cookie) {
    Request req = testing::MakeRequest("GET", BookPath(id_, "/blobs/" + blob_), "");
    req.query.emplace("mime", "image/png");
    if (!view.empty()) req.query.emplace("view", view);
    if (!cookie.empty()) req.headers.emplace_back("Cookie", "qv_s=" + cookie);
    return Send(req);
  }
  std::string id_, blob_;
};

// Every gated route, reads as well as writes, asks for the secret beside the
// cookie: the cookie alone, a wrong secret, or the secret without its
// cookie is "locked", and nothing is read or changed.
TEST_F(Sessions, TheCookieAloneOpensNothing) {
  const std::string entry = EntryBody("2025-03-05", Acct(id_, "6000"), Acct(id_, "1000"), "999.00").dump();
  struct Route {
    const char* method;
    std::string path, body;
  } routes[] = {
      {"GET", "/api/books", ""},
      {"GET", BookPath(id_), ""},
      {"GET", BookPath(id_, "/entries"), ""},
      {"GET", BookPath(id_, "/reports/trial"), ""},
      {"GET", BookPath(id_, "/blobs/" + blob_), ""},
      {"GET", "/api/taxdata", ""},
      {"POST", BookPath(id_, "/entries"), entry},
      {"PATCH", BookPath(id_), R"({"name":"Taken"})"},
      {"POST", "/api/recovery/verify", Json{{"code", recovery_}}.dump()},
  };
  const std::string secret = testing::Secrets::Of(cookie_);
  struct Holder {
    const char* who;
    std::function<Request(Request)> change;
  } holders[] = {
      {"the cookie alone", [](Request r) { return WithoutSecret(std::move(r)); }},
      {"a wrong secret",
       [](Request r) {
         r = WithoutSecret(std::move(r));
         r.headers.emplace_back("X-Qv-Secret", std::string(64, '0'));
         return r;
       }},
      {"the secret without its cookie",
       [&](Request r) {
         std::erase_if(r.headers, [](const auto& h) { return h.first == "Cookie"; });
         return r;
       }},
      {"the secret in a cookie",
       [&](Request r) {
         r = WithoutSecret(std::move(r));
         r.headers.emplace_back("Cookie", "qv_secret=" + secret + "; X-Qv-Secret=" + secret);
         return r;
       }},
  };
  const size_t before = Entries();
  for (const auto& h : holders)
    for (const auto& route : routes) {
      auto r = Asked(route.method, route.path, route.body, h.change);
      EXPECT_EQ(r.status, 401) << h.who << ": " << route.method << " " << route.path;
      EXPECT_EQ(r.error(), "locked") << h.who << ": " << route.method << " " << route.path;
    }
  EXPECT_EQ(Entries(), before);
  EXPECT_EQ(Api("GET", BookPath(id_)).json()["info"]["name"], "Home");

  // The status tells the cookie alone nothing of the books or the session.
  auto s = Asked("GET", "/api/status", "", [](Request r) { return WithoutSecret(std::move(r)); }).json();
  EXPECT_EQ(s["unlocked"], false);
  for (const char* member : {"backups", "data_dir", "view", "must_reset_password"})
    EXPECT_FALSE(s.contains(member)) << member;
  // The owner's page, with both, reads and writes.
  EXPECT_EQ(Api("GET", "/api/status").json()["unlocked"], true);
  EXPECT_EQ(Api("POST", BookPath(id_, "/entries"), Json::parse(entry)).status, 200);
}

// The secret comes in the reply that starts a session, nowhere else, and
// belongs to that session only.
TEST_F(Sessions, TheSecretComesWithTheSessionAndEndsWithIt) {
  auto lock = Api("POST", "/api/lock");
  for (const auto& v : lock.res.header_values("Set-Cookie")) EXPECT_EQ(v.find("secret"), std::string::npos) << v;
  const std::string old_cookie = cookie_, old_secret = testing::Secrets::Of(cookie_);

  auto u = Call("POST", "/api/unlock", Json{{"password", kPassword}}.dump());
  ASSERT_EQ(u.status, 200) << u.res.body;
  const std::string secret = u.json().value("secret", "");
  EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{64}"))) << u.res.body;
  const std::string cookie = CookieOf(u);
  EXPECT_NE(secret, cookie);
  EXPECT_NE(secret, old_secret);
  for (const auto& v : u.res.header_values("Set-Cookie")) EXPECT_EQ(v.find(secret), std::string::npos) << v;

  // The old session's secret does not go with the new cookie, nor the new
  // secret with the old cookie.
  for (const auto& [c, s] : {std::pair{cookie, old_secret}, std::pair{old_cookie, secret}}) {
    Request req = WithoutSecret(testing::MakeRequest("GET", "/api/books", "", c));
    req.headers.emplace_back("X-Qv-Secret", s);
    EXPECT_EQ(Send(req).status, 401);
  }
  cookie_ = cookie;
  EXPECT_EQ(Api("GET", "/api/books").status, 200);
}

// A server on another port of 127.0.0.1 can set cookies named "qv_s" for
// this host (with a narrower path the browser sends its own first): the
// owner's page is judged by its secret and whichever of them is its token.
TEST_F(Sessions, ForeignCookiesOfTheSameNameNeverShutTheOwnerOut) {
  const std::string t = cookie_;
  const std::vector<std::vector<std::string>> shapes = {
      {"qv_s=0; qv_s=" + t},
      {"qv_s=" + t + "; qv_s=0"},
      {"qv_s=; qv_s=" + std::string(64, 'f') + "; other=1; qv_s=" + t},
      {"qv_s=0", "qv_s=" + t},
      {"qv_s=\"" + t + "\"; qv_s=0"},
  };
  for (const auto& cookies : shapes) {
    SCOPED_TRACE(cookies.front());
    auto with = [&](bool secret) {
      Request req = testing::MakeRequest("GET", "/api/books");
      for (const auto& c : cookies) req.headers.emplace_back("Cookie", c);
      if (secret) req.headers.emplace_back("X-Qv-Secret", testing::Secrets::Of(t));
      return req;
    };
    Request owner = with(true), other = with(false);
    EXPECT_EQ(Send(owner).status, 200);
    EXPECT_EQ(Send(other).status, 401);
  }
  // Only foreign ones, however many: locked.
  Request foreign = testing::MakeRequest("GET", "/api/books");
  for (int i = 0; i < 20; ++i) foreign.headers.emplace_back("Cookie", "qv_s=" + std::to_string(i));
  foreign.headers.emplace_back("X-Qv-Secret", testing::Secrets::Of(t));
  EXPECT_EQ(Send(foreign).status, 401);
}

// With the idle lock at a minute and the owner away, requests every 15
// seconds that are not the owner at work let the lock come: the cookie
// alone (the status asked by a page on another port, a plain client), the
// page's own background check, a picture drawn by its view key. The
// owner's own requests keep the program awake.
TEST_F(Sessions, OnlyTheOwnersRequestsKeepTheProgramAwake) {
  std::string view;
  struct Case {
    const char* name;
    std::function<Reply()> ask;
    bool awake;
  } cases[] = {
      {"status with the cookie alone",
       [&] { return Asked("GET", "/api/status", "", [](Request r) { return WithoutSecret(std::move(r)); }); }, false},
      {"books with the cookie alone",
       [&] { return Asked("GET", "/api/books", "", [](Request r) { return WithoutSecret(std::move(r)); }); }, false},
      {"the page's background check",
       [&] {
         return Asked("GET", "/api/status", "", [](Request r) {
           r.headers.emplace_back("X-Qv-Poll", "1");
           return r;
         });
       },
       false},
      {"a picture by its view key", [&] { return Picture(view, cookie_); }, false},
      {"the owner's status", [&] { return Api("GET", "/api/status"); }, true},
      {"the owner's reads", [&] { return Api("GET", BookPath(id_, "/entries")); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Unlock();
    ASSERT_EQ(Api("PUT", "/api/settings", Json{{"idle_minutes", 1}}).status, 200);
    // Read beforehand: asking for it is the owner's request.
    view = View();
    for (int i = 0; i < 4; ++i) {
      Advance(15);
      c.ask();
      app_->AutoLockTick();
    }
    Advance(2);
    app_->AutoLockTick();
    EXPECT_EQ(Api("GET", "/api/books").status == 200, c.awake);
  }
}

// The view key in an attachment's address shows that attachment to the
// browser that holds the cookie, and opens nothing else.
TEST_F(Sessions, TheViewKeyShowsAttachmentsAndNothingElse) {
  const std::string view = View();
  EXPECT_TRUE(std::regex_match(view, std::regex("[0-9a-f]{64}"))) << view;
  EXPECT_NE(view, testing::Secrets::Of(cookie_));

  auto shown = Picture(view, cookie_);
  ASSERT_EQ(shown.status, 200) << shown.res.body;
  EXPECT_EQ(shown.res.body, kPng);
  EXPECT_EQ(Picture(view, "").status, 401) << "without the cookie";
  EXPECT_EQ(Picture(std::string(64, '0'), cookie_).status, 401) << "another key";
  EXPECT_EQ(Picture("", cookie_).status, 401) << "the cookie alone";

  for (const char* path : {"/api/books", "/api/status", "/api/taxdata"}) {
    Request req = testing::MakeRequest("GET", path);
    req.query.emplace("view", view);
    req.headers.emplace_back("Cookie", "qv_s=" + cookie_);
    auto r = Send(req);
    if (std::string(path) == "/api/status")
      EXPECT_EQ(r.json()["unlocked"], false);
    else
      EXPECT_EQ(r.status, 401) << path;
  }
  Api("POST", "/api/lock");
  EXPECT_EQ(Picture(view, cookie_).status, 401) << "after the lock";
}

// Every check of the password counts towards the one lock-out, and during
// it none is answered, not even with the right password.
TEST_F(Sessions, EveryPasswordCheckCountsAndNoneAnswersDuringTheLockOut) {
  using Check = std::function<Reply(const std::string& password)>;
  struct Row {
    const char* name;
    Check check;
  } rows[] = {
      {"export check",
       [&](const std::string& pw) {
         return Api("POST", BookPath(id_, "/export/verify"), {{"password", pw}, {"what", "entries"}});
       }},
      {"book deletion",
       [&](const std::string& pw) {
         return Api("POST", BookPath(id_, "/delete"), {{"password", pw}, {"confirm", "Home"}, {"retention_ack", true}});
       }},
      {"password change",
       [&](const std::string& pw) { return Api("POST", "/api/password", {{"current", pw}, {"new", kPassword}}); }},
      {"new recovery code", [&](const std::string& pw) { return Api("POST", "/api/recovery/new", {{"password", pw}}); }},
      {"migration export",
       [&](const std::string& pw) {
         return Api("POST", "/api/migrate/export", {{"password", pw}, {"passphrase", "moving day 2025"}});
       }},
      {"migration import",
       [&](const std::string& pw) {
         return Upload("/api/migrate/import", "not a file",
                       {{"X-Confirm-Pass", B64(pw)}, {"X-Migrate-Pass", B64("moving day 2025")}});
       }},
      {"recovery code check", [&](const std::string& pw) {
         return Api("POST", "/api/recovery/verify", {{"code", pw == kPassword ? recovery_ : "0000-0000"}});
       }},
  };
  for (size_t i = 0; i < 5; ++i) {
    auto r = rows[i].check("not the password 1");
    EXPECT_EQ(r.status, 401) << rows[i].name;
    EXPECT_EQ(r.error(), "err.wrong_secret") << rows[i].name;
  }
  AdvanceNanos(1'000'000);
  for (const auto& row : rows) {
    auto r = row.check(kPassword);
    EXPECT_EQ(r.status, 429) << row.name;
    EXPECT_EQ(r.error(), "err.too_many_attempts") << row.name;
    EXPECT_EQ(r.args(), Json::array({30})) << row.name;
  }
  EXPECT_EQ(Call("POST", "/api/unlock", Json{{"password", kPassword}}.dump()).status, 429);
  EXPECT_EQ(Entries(), 1u) << "the book is still there";

  // Once the lock-out has run out the right password is taken again.
  Advance(31);
  EXPECT_EQ(rows[0].check(kPassword).status, 200);
}

// Checks asked all at once, as from several clients, meet the lock-out as
// soon as it begins: the fifth wrong password is the last one answered.
TEST_F(Sessions, ChecksAskedAtOnceMeetTheLockOutOnceItBegins) {
  std::atomic<int> answered{0}, refused{0}, other{0};
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < 8; ++c)
      clients.emplace_back([&] {
        for (int i = 0; i < 4; ++i) {
          Request req = testing::MakeRequest("POST", BookPath(id_, "/export/verify"),
                                             Json{{"password", "guess " + std::to_string(i)}, {"what", "x"}}.dump(),
                                             cookie_);
          Reply r;
          handler_(req, r.res);
          if (r.res.status == 401)
            ++answered;
          else if (r.res.status == 429)
            ++refused;
          else
            ++other;
        }
      });
  }
  EXPECT_EQ(answered, 5);
  EXPECT_EQ(refused, 27);
  EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace qv::server
