#include <regex>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/ledger/book.h"
#include "internal/server/test_util.h"
#include "internal/store/store.h"

namespace qv::server {
namespace {

using base::Json;
using testing::LogCapture;
using testing::Reply;

class Auth : public testing::AppFixture {
 protected:
  Reply Unlock(const std::string& password, const std::string& code = "") {
    Json body = Json::object();
    if (!password.empty()) body["password"] = password;
    if (!code.empty()) body["recovery_code"] = code;
    return Call("POST", "/api/unlock", body.dump());
  }
  Json Status(const std::string& cookie) { return Call("GET", "/api/status", "", cookie).json(); }
};

TEST_F(Auth, FreshDirectoryIsNotSetUp) {
  auto s = Status("");
  EXPECT_EQ(s, Json::parse(R"({"initialized":false,"settings":{"lang":"zh-Hans","idle_minutes":15},
                               "unlocked":false,"version":"0.6.0"})"));
  auto r = Unlock(kPassword);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "err.not_setup");
}

TEST_F(Auth, SetupChecksPasswordRulesThenOpensASession) {
  struct Case {
    const char* password;
    const char* error;
    Json args;
  } refused[] = {
      {"abcdefghi", "err.weak_password", Json::array({10})},
      {"0123456789", "err.password_mix", Json()},
      {"abcdefghij", "err.password_mix", Json()},
  };
  for (const auto& c : refused) {
    auto r = Call("POST", "/api/setup", Json{{"password", c.password}}.dump());
    EXPECT_EQ(r.status, 400) << c.password;
    EXPECT_EQ(r.error(), c.error) << c.password;
    EXPECT_EQ(r.args(), c.args) << c.password;
  }
  EXPECT_FALSE(base::exists(dir_.path() + "/vault.json"));

  auto r = Call("POST", "/api/setup", Json{{"password", kPassword}}.dump());
  ASSERT_EQ(r.status, 200) << r.res.body;
  std::string code = r.json()["recovery_code"];
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-Z]{4}(-[0-9A-Z]{4}){7}"))) << code;
  auto cookies = r.res.header_values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_TRUE(std::regex_match(cookies[0], std::regex("qv_s=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict")))
      << cookies[0];
  EXPECT_TRUE(base::exists(dir_.path() + "/vault.json"));

  auto s = Status(CookieOf(r));
  EXPECT_EQ(s["unlocked"], true);
  EXPECT_EQ(s["initialized"], true);
  EXPECT_EQ(s["must_reset_password"], false);
  EXPECT_EQ(s["backups"], Json::parse(R"([{"kind":"recovery","enabled":true,"due":true}])"));
  EXPECT_FALSE(Status("").contains("backups"));

  auto again = Call("POST", "/api/setup", Json{{"password", kPassword}}.dump());
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.error(), "err.already_setup");
}

TEST_F(Auth, WrongSecretsLockOutWithGrowingWaits) {
  std::string cookie = SetUpVault();
  Call("POST", "/api/lock");
  for (int i = 1; i <= 5; ++i) {
    auto r = Unlock("wrong password 1");
    EXPECT_EQ(r.status, 401) << "attempt " << i;
    EXPECT_EQ(r.error(), "err.wrong_secret");
  }
  AdvanceNanos(1'000'000);
  auto r = Unlock(kPassword);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.error(), "err.too_many_attempts");
  EXPECT_EQ(r.args(), Json::array({30}));
  EXPECT_EQ(Call("POST", "/api/recovery/verify", Json{{"code", recovery_}}.dump(), cookie).status, 401);

  Advance(30);
  EXPECT_EQ(Unlock("wrong password 1").status, 401);
  AdvanceNanos(1'000'000);
  r = Unlock(kPassword);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.args(), Json::array({60}));

  Advance(61);
  r = Unlock(kPassword);
  ASSERT_EQ(r.status, 200);
  // The count starts again: two more wrong answers are plain refusals.
  EXPECT_EQ(Unlock("wrong password 1").status, 401);
  EXPECT_EQ(Unlock("wrong password 1").status, 401);
}

TEST_F(Auth, PasswordChecksOutsideUnlockRaiseTheCountAndAreRefusedDuringTheLockOut) {
  std::string cookie = SetUpVault();
  for (int i = 0; i < 5; ++i) {
    auto r = Call("POST", "/api/password", Json{{"current", "not it at all"}, {"new", "another one 7"}}.dump(), cookie);
    EXPECT_EQ(r.status, 401) << i;
    EXPECT_EQ(r.error(), "err.wrong_secret");
  }
  auto r = Call("POST", "/api/password", Json{{"current", kPassword}, {"new", "another one 7"}}.dump(), cookie);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.error(), "err.too_many_attempts");
  EXPECT_EQ(Unlock(kPassword).status, 429);
}

TEST_F(Auth, RecoveryCodeUnlockForcesAPasswordChange) {
  std::string first = SetUpVault();
  Call("POST", "/api/lock", "", first);
  auto r = Unlock("", recovery_);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["must_reset_password"], true);
  EXPECT_EQ(r.json()["ok"], true);
  EXPECT_TRUE(r.json()["secret"].is_string()) << "the recovery unlock starts a session as any unlock";
  std::string cookie = CookieOf(r);
  EXPECT_EQ(Status(cookie)["must_reset_password"], true);

  Advance(10);
  auto refused = Call("POST", "/api/recovery/new", Json{{"password", kPassword}}.dump(), cookie);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.error(), "err.must_reset_password");

  auto changed = Call("POST", "/api/password", R"({"new":"brand new pass 9"})", cookie);
  ASSERT_EQ(changed.status, 200) << changed.res.body;
  cookie = CookieOf(changed);
  EXPECT_EQ(Status(cookie)["must_reset_password"], false);
  EXPECT_EQ(Call("POST", "/api/recovery/new", Json{{"password", "brand new pass 9"}}.dump(), cookie).status, 200);

  Call("POST", "/api/lock", "", cookie);
  EXPECT_EQ(Unlock(kPassword).status, 401);
  EXPECT_EQ(Unlock("brand new pass 9").status, 200);
}

TEST_F(Auth, MustResetRefusalStillCountsAsActivity) {
  std::string first = SetUpVault();
  ASSERT_EQ(Call("PUT", "/api/settings", R"({"idle_minutes":1})", first).status, 200);
  std::string cookie = CookieOf(Unlock("", recovery_));
  Advance(50);
  EXPECT_EQ(Call("POST", "/api/recovery/new", Json{{"password", kPassword}}.dump(), cookie).status, 403);
  Advance(50);
  app_->AutoLockTick();
  EXPECT_EQ(Status(cookie)["unlocked"], true);
}

TEST_F(Auth, BodyWithPasswordAndCodeUsesThePassword) {
  SetUpVault();
  Call("POST", "/api/lock");
  EXPECT_EQ(Unlock("wrong password 1", recovery_).status, 401);
  auto r = Unlock(kPassword, "garbage");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["must_reset_password"], false);
}

TEST_F(Auth, UnlockingAgainEndsEveryEarlierSession) {
  std::string a = SetUpVault();
  auto r = Unlock(kPassword);
  ASSERT_EQ(r.status, 200);
  std::string b = CookieOf(r);
  EXPECT_EQ(Status(a)["unlocked"], false);
  EXPECT_EQ(Status(b)["unlocked"], true);
  EXPECT_EQ(Call("POST", "/api/password", R"({"current":"x","new":"y"})", a).status, 401);
}

TEST_F(Auth, SessionCookieAndSecretMustMatchExactly) {
  std::string tok = SetUpVault();
  std::string secret = testing::Secrets::Of(tok);
  auto off = [](const std::string& s) { return s.substr(0, 63) + (s[63] == '0' ? '1' : '0'); };
  auto status = [&](const std::string& cookie, const std::string& sec) {
    Request req = testing::MakeRequest("GET", "/api/status");
    if (!cookie.empty()) req.headers.emplace_back("Cookie", "qv_s=" + cookie);
    if (!sec.empty()) req.headers.emplace_back("X-Qv-Secret", sec);
    return Send(req).json()["unlocked"];
  };
  for (const auto& c : {off(tok), tok.substr(0, 63), tok + "0", std::string()}) EXPECT_EQ(status(c, secret), false) << c;
  for (const auto& s : {off(secret), secret.substr(0, 63), secret + "0", std::string()}) EXPECT_EQ(status(tok, s), false) << s;
  EXPECT_EQ(status(tok, secret), true);
  // Of several cookies of the name, the one that is the session's counts.
  EXPECT_EQ(status(off(tok) + "; qv_s=" + tok, secret), true);
  EXPECT_EQ(status(off(tok) + "; qv_s=" + tok.substr(0, 63), secret), false);
}

TEST_F(Auth, LockNeedsNoSessionAndClearsTheCookie) {
  std::string cookie = SetUpVault();
  auto r = Call("POST", "/api/lock");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.res.body, "{\"ok\":true}\n");
  EXPECT_EQ(r.res.header("Set-Cookie"), "qv_s=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  EXPECT_EQ(Status(cookie)["unlocked"], false);
  auto after = Unlock(kPassword);
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(Status(cookie)["unlocked"], false);  // an old cookie stays dead
  EXPECT_EQ(Status(CookieOf(after))["unlocked"], true);
}

TEST_F(Auth, IdleTimeoutLocksAtTheNextTick) {
  LogCapture log;
  std::string cookie = SetUpVault();
  ASSERT_EQ(Call("PUT", "/api/settings", R"({"idle_minutes":1})", cookie).status, 200);
  Advance(60);
  app_->AutoLockTick();
  EXPECT_FALSE(log.has("idle timeout"));
  Advance(1);
  app_->AutoLockTick();
  EXPECT_TRUE(log.has("idle timeout: locked"));
  auto r = Call("POST", "/api/recovery/verify", Json{{"code", recovery_}}.dump(), cookie);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.error(), "locked");

  // Locked: the task neither locks again nor logs.
  size_t lines = log.lines().size();
  Advance(600);
  app_->AutoLockTick();
  EXPECT_EQ(log.lines().size(), lines);
}

TEST_F(Auth, SignedInRequestsAndStatusKeepTheAppAwake) {
  std::string cookie = SetUpVault();
  ASSERT_EQ(Call("PUT", "/api/settings", R"({"idle_minutes":1})", cookie).status, 200);
  Advance(50);
  Status(cookie);
  Advance(50);
  app_->AutoLockTick();
  EXPECT_EQ(Status(cookie)["unlocked"], true);
}

// A night with the lid closed: the idle task does not run, while the ticks
// (a clock that counts suspended time) count the night. Whatever the first
// request after the lid opens (the page's own check, the owner's status, a
// signed-in request), it finds the books locked, before the idle task's
// next round.
TEST_F(Auth, IdleLockCountsTheTimeTheComputerSlept) {
  LogCapture log;
  std::string cookie = SetUpVault();
  struct Case {
    const char* name;
    std::function<Reply(const std::string&)> first;
  } cases[] = {
      {"the page's check", [this](const std::string& c) {
         Request req = testing::MakeRequest("GET", "/api/status", "", c);
         req.headers.emplace_back("X-Qv-Poll", "1");
         return Send(req);
       }},
      {"the owner's status", [this](const std::string& c) { return Call("GET", "/api/status", "", c); }},
      {"a signed-in request", [this](const std::string& c) { return Call("GET", "/api/books", "", c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (cookie.empty()) cookie = CookieOf(Unlock(kPassword));
    ASSERT_FALSE(cookie.empty());
    Advance(60);  // awake
    app_->AutoLockTick();
    ASSERT_EQ(Status(cookie)["unlocked"], true);
    size_t lines = log.lines().size();
    Advance(8 * 3600);  // asleep
    auto r = c.first(cookie);
    if (r.status == 200) EXPECT_EQ(r.json()["unlocked"], false);
    else EXPECT_EQ(r.error(), "locked");
    EXPECT_EQ(Status(cookie)["unlocked"], false);
    EXPECT_EQ(log.lines().size(), lines + 1);
    EXPECT_TRUE(log.has("idle timeout: locked"));
    cookie.clear();
  }
}

// The wall clock corrected by a day or a year either way neither lengthens
// nor shortens the idle lock or the lock-out: both run on the clock that
// only goes forward.
TEST_F(Auth, IdleLockAndLockOutIgnoreWallClockChanges) {
  constexpr std::int64_t kDay = 86'400, kYear = 365 * kDay;
  for (std::int64_t shift : {-kDay, kDay, -kYear, kYear}) {
    SCOPED_TRACE(shift);
    std::string cookie = CookieOf(Unlock(kPassword));
    if (cookie.empty()) cookie = SetUpVault();
    ASSERT_EQ(Call("PUT", "/api/settings", R"({"idle_minutes":1})", cookie).status, 200);
    SetWall(shift);
    Advance(30);
    app_->AutoLockTick();
    EXPECT_EQ(Status(cookie)["unlocked"], true) << "active half a minute ago";
    Advance(61);
    app_->AutoLockTick();
    EXPECT_EQ(Status(cookie)["unlocked"], false) << "idle past the minute";

    for (int i = 1; i <= 5; ++i) ASSERT_EQ(Unlock("wrong password 1").status, 401);
    SetWall(shift);
    AdvanceNanos(1'000'000);
    auto r = Unlock(kPassword);
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.args(), Json::array({30}));
    Advance(31);
    SetWall(-shift);
    ASSERT_EQ(Unlock(kPassword).status, 200) << "the lock-out ran out after 30 s";
    Call("POST", "/api/lock");
  }
}

// A verification stored while the clock ran ahead is taken back to the
// time of the request that reads it, so the 90-day reminder comes due.
TEST_F(Auth, VerifiedOnIsNeverInTheFuture) {
  std::string cookie = SetUpVault();
  SetWall(365 * 86'400);
  ASSERT_EQ(Call("POST", "/api/recovery/verify", Json{{"code", recovery_}}.dump(), cookie).status, 200);
  SetWall(-365 * 86'400);
  auto s = Status(cookie);
  auto at = base::Time::parse_rfc3339(s["backups"][0]["last_verified"].get<std::string>());
  ASSERT_TRUE(at.has_value());
  EXPECT_LE(*at, now_) << "not after the request";
  // 91 days on the calendar with the session kept in use (idle time would
  // lock it).
  SetWall(91 * 86'400);
  EXPECT_EQ(Status(cookie)["backups"][0]["due"], true);
}

TEST_F(Auth, SettingsLanguageWithoutSessionIdleMinutesWithOne) {
  std::string path = dir_.path() + "/settings.json";
  auto r = Call("PUT", "/api/settings", R"({"lang":"en"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.res.body, "{\"lang\":\"en\",\"idle_minutes\":15}\n");
  EXPECT_EQ(base::read_file(path).value(), "{\n  \"lang\": \"en\",\n  \"idle_minutes\": 15\n}");

  EXPECT_EQ(Call("PUT", "/api/settings", R"({"idle_minutes":30})").status, 401);
  EXPECT_EQ(Call("PUT", "/api/settings", R"({"lang":"fr"})").status, 400);
  EXPECT_EQ(Call("PUT", "/api/settings", R"({"idle_minutes":30.5})").status, 400);
  EXPECT_EQ(Call("PUT", "/api/settings", R"({"theme":"dark"})").status, 400);

  std::string cookie = SetUpVault();
  EXPECT_EQ(Call("PUT", "/api/settings", R"({"idle_minutes":241})", cookie).status, 400);
  EXPECT_EQ(Call("PUT", "/api/settings", R"({"idle_minutes":240,"lang":"bi"})", cookie).res.body,
            "{\"lang\":\"bi\",\"idle_minutes\":240}\n");
  std::filesystem::remove(path);
  EXPECT_EQ(Call("PUT", "/api/settings", R"({"idle_minutes":0})", cookie).status, 200);
  EXPECT_EQ(base::read_file(path).value(), "{\n  \"lang\": \"bi\",\n  \"idle_minutes\": 240\n}");

  Open();
  EXPECT_EQ(Status("")["settings"], Json::parse(R"({"lang":"bi","idle_minutes":240})"));
}

TEST_F(Auth, SettingsFileIsReadLeniently) {
  struct Case {
    const char* file;
    const char* lang;
    int idle;
  } cases[] = {
      {R"({"lang":"en","idle_minutes":0})", "en", 15},
      {R"({"lang":"en","idle_minutes":-5})", "en", 15},
      {R"({"lang":"en","idle_minutes":500})", "en", 15},
      {R"({"lang":"xx","idle_minutes":30})", "xx", 30},
      {R"({"lang":5,"idle_minutes":30,"extra":true})", "zh-Hans", 30},
      {"not json", "zh-Hans", 15},
  };
  for (const auto& c : cases) {
    app_.reset();
    ASSERT_TRUE(base::write_file_atomic(dir_.path() + "/settings.json", c.file));
    Open();
    EXPECT_EQ(Status("")["settings"], Json({{"lang", c.lang}, {"idle_minutes", c.idle}})) << c.file;
  }
}

TEST_F(Auth, RecoveryCodeVerifyAndRenew) {
  std::string cookie = SetUpVault();
  Advance(5);
  auto v = Call("POST", "/api/recovery/verify", Json{{"code", recovery_}}.dump(), cookie);
  ASSERT_EQ(v.status, 200) << v.res.body;
  EXPECT_EQ(v.json()["ok"], true);
  EXPECT_EQ(v.json()["backups"][0]["due"], false);
  EXPECT_TRUE(v.json()["backups"][0].contains("last_verified"));

  EXPECT_EQ(Call("POST", "/api/recovery/new", Json{{"password", "wrong password 1"}}.dump(), cookie).status, 401);
  auto n = Call("POST", "/api/recovery/new", Json{{"password", kPassword}}.dump(), cookie);
  ASSERT_EQ(n.status, 200);
  std::string fresh = n.json()["recovery_code"];
  EXPECT_NE(fresh, recovery_);
  auto backups = Status(cookie)["backups"][0];
  EXPECT_FALSE(backups.contains("last_verified"));
  EXPECT_EQ(backups["due"], true);

  auto old = Call("POST", "/api/recovery/verify", Json{{"code", recovery_}}.dump(), cookie);
  EXPECT_EQ(old.status, 401);
  EXPECT_EQ(old.error(), "err.wrong_secret");
  EXPECT_EQ(Call("POST", "/api/recovery/verify", Json{{"code", fresh}}.dump(), cookie).status, 200);
}

TEST_F(Auth, PasswordChangeRules) {
  std::string cookie = SetUpVault();
  auto weak = Call("POST", "/api/password", Json{{"current", kPassword}, {"new", "short1"}}.dump(), cookie);
  EXPECT_EQ(weak.status, 400);
  EXPECT_EQ(weak.error(), "err.weak_password");
  auto mix = Call("POST", "/api/password", Json{{"current", kPassword}, {"new", "onlyletterss"}}.dump(), cookie);
  EXPECT_EQ(mix.error(), "err.password_mix");
  auto ok = Call("POST", "/api/password", Json{{"current", kPassword}, {"new", "second pass 2"}}.dump(), cookie);
  EXPECT_EQ(ok.status, 200);
  // What held the session before the change (its cookie and secret) meets
  // the lock; the page that changed it goes on in a new session.
  EXPECT_EQ(Status(cookie)["unlocked"], false);
  EXPECT_EQ(Call("GET", "/api/books", "", cookie).status, 401);
  std::string next = CookieOf(ok);
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(ok.json()["secret"], testing::Secrets::Of(next));
  EXPECT_EQ(Status(next)["unlocked"], true);
  Call("POST", "/api/lock");
  EXPECT_EQ(Unlock("second pass 2").status, 200);
}

TEST_F(Auth, KeyCheckMismatchIsAnIntegrityErrorAndNotCounted) {
  SetUpVault();
  app_.reset();
  auto f = vault::Load(dir_.path() + "/vault.json").value();
  f.key_check = "0000000000000000";
  ASSERT_TRUE(f.Save(dir_.path() + "/vault.json"));
  Open();
  LogCapture log;
  for (int i = 0; i < 6; ++i) {
    auto r = Unlock(kPassword);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.error(), "err.tampered");
  }
  EXPECT_TRUE(log.has("integrity error: key file damaged: the key check does not match"));
  EXPECT_EQ(Status("")["unlocked"], false);
}

TEST_F(Auth, DamagedKeyFileStopsTheStart) {
  app_.reset();
  ASSERT_TRUE(base::write_file_atomic(dir_.path() + "/vault.json", "{not json"));
  auto a = App::New(dir_.path(), "0.6.0", FileTree());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message().rfind("vault file corrupted: ", 0), 0u) << a.error().message();
}

TEST_F(Auth, OneProcessPerDataDirectory) {
  auto second = App::New(dir_.path(), "0.6.0", FileTree());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(base::Code::Conflict));
}

// Books made the way the server makes them: a key wrapped by the master key
// and a first "book.created" event.
class Books : public Auth {
 protected:
  // A book with its creation event and then `more` events of the given
  // type and payload.
  std::string MakeBook(const std::string& name, const std::string& type = "", const Json& payload = {}) {
    auto st = store::Store::New(dir_.path()).value();
    auto nb = st->CreateBook(master_.span()).value();
    ledger::BookCreated bc;
    bc.info = {nb.id, name, "personal", "US", "USD", now_};
    Json data = bc;
    auto ev = st->Append(nb.id, nb.key.span(), "book.created", data);
    EXPECT_TRUE(ev) << ev.error().message();
    if (!type.empty()) {
      EXPECT_TRUE(st->Append(nb.id, nb.key.span(), type, payload));
    }
    return nb.id;
  }
  void SetUp() override {
    app_.reset();
    auto c = vault::Create(kPassword).value();
    ASSERT_TRUE(c.file.Save(dir_.path() + "/vault.json"));
    master_ = std::move(c.master_key);
  }
  base::SecureBytes master_;
};

TEST_F(Books, UnlockOpensEveryBookOrNone) {
  MakeBook("Home");
  std::string bad = MakeBook("Shop");
  Open();
  auto ok = Unlock(kPassword);
  ASSERT_EQ(ok.status, 200) << ok.res.body;

  // Flip one character inside the sealed event of the second book.
  std::string log_path = dir_.path() + "/books/" + bad + "/log.jsonl";
  std::string text = base::read_file(log_path).value();
  size_t at = text.find("\"sealed\":\"") + 20;
  text[at] = text[at] == 'A' ? 'B' : 'A';
  ASSERT_TRUE(base::write_file_atomic(log_path, text));
  // A log changed under the running program is refused as a replaced data
  // directory; started again, the program reads the damaged log at unlock.
  EXPECT_EQ(Unlock(kPassword).error(), "err.data_dir_replaced");
  Open();

  LogCapture log;
  auto r = Unlock(kPassword);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.error(), "err.tampered");
  EXPECT_TRUE(log.has("integrity error: ")) << (log.lines().empty() ? "" : log.lines()[0]);
  EXPECT_EQ(Status(CookieOf(ok))["unlocked"], false);
  EXPECT_EQ(Status(CookieOf(r))["unlocked"], false);
  EXPECT_EQ(CookieOf(r), "");
}

TEST_F(Books, UnlockOpensMoreBooksThanItOpensAtOnce) {
  std::set<std::string> made;
  for (int i = 0; i < 9; ++i) made.insert(MakeBook(fmt::format("Book {}", i)));
  Open();
  auto u = Unlock(kPassword);
  ASSERT_EQ(u.status, 200) << u.res.body;
  Json list = Call("GET", "/api/books", "", CookieOf(u)).json();
  std::set<std::string> opened, names;
  for (const auto& row : list) {
    opened.insert(row["id"].get<std::string>());
    names.insert(row["name"].get<std::string>());
  }
  EXPECT_EQ(opened, made);
  EXPECT_EQ(names.size(), 9u);
}

TEST_F(Books, BookKeyThatDoesNotOpenIsInternal) {
  std::string id = MakeBook("Home");
  ASSERT_TRUE(base::write_file_atomic(dir_.path() + "/books/" + id + "/key.json", R"({"version":1,"wrapped":"AAAA"})"));
  Open();
  LogCapture log;
  auto r = Unlock(kPassword);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.error(), "err.internal");
  EXPECT_TRUE(log.has("internal error: cannot open book key " + id));
}

TEST_F(Books, LogThatVerifiesButDoesNotReplayIsInternalNotNotFound) {
  ledger::Account ghost;
  ghost.id = std::string(32, 'f');
  ghost.code = "9999";
  ghost.type = "expense";
  ghost.zh = ghost.en = "Ghost";
  Json payload = ghost;
  MakeBook("Home", "account.updated", payload);
  Open();
  LogCapture log;
  auto r = Unlock(kPassword);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.error(), "err.internal");
  EXPECT_TRUE(log.has("internal error: book ")) << (log.lines().empty() ? "" : log.lines()[0]);
  EXPECT_EQ(Status("")["unlocked"], false);
}

}  // namespace
}  // namespace qv::server
