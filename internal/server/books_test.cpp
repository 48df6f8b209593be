#include <chrono>
#include <filesystem>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "internal/ledger/book.h"
#include "internal/modules/bank/bank.h"
#include "internal/server/book_test_util.h"
#include "internal/store/store.h"

namespace qv::server {
namespace {

using base::Json;
using testing::LogCapture;
using testing::Reply;
namespace fs = std::filesystem;

class BookRoutes : public testing::BookAPI {
 protected:
  Reply Delete(const std::string& id, const std::string& password, const std::string& confirm, bool ack = false) {
    return Api("POST", BookPath(id, "/delete"), {{"password", password}, {"confirm", confirm}, {"retention_ack", ack}});
  }
  // Book directories on disk, staging and deleted ones included.
  std::vector<std::string> BookDirs() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path() + "/books")) out.push_back(e.path().filename());
    return out;
  }
};

// Every file under the data directory with its bytes.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().string()] = *base::read_file(e.path().string());
  return out;
}

// A backup copied back over the running program's files, written into them
// (cp -a: same inode) or put in their place (tar x: a new one), keeping the
// backup's times: the next request is refused as a replaced directory and
// nothing is written; the program's own writes are never taken for one.
TEST_F(BookRoutes, FilesCopiedBackFromABackupAreRefusedAndLeftAsCopied) {
  struct Case {
    std::string file;  // under the data directory; "log" for the book's log
    bool in_place;
  };
  for (const Case& c : {Case{"log", true}, Case{"log", false}, Case{"vault.json", true}, Case{"vault.json", false}}) {
    SCOPED_TRACE(c.file + (c.in_place ? " in place" : " new inode"));
    testing::TempDir backup;
    app_.reset();  // a fresh data directory for each case
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    Open();
    cookie_ = SetUpVault();
    std::string id = NewBook();
    Post(id, EntryBody("2025-01-02", Acct(id, "6000"), Acct(id, "1000"), "10.00"));
    const std::string file = c.file == "log" ? "books/" + id + "/log.jsonl" : c.file;
    ASSERT_TRUE(fs::copy_file(dir_.path() + "/" + file, backup.path() + "/copy"));
    fs::last_write_time(backup.path() + "/copy", fs::last_write_time(backup.path() + "/copy") - std::chrono::hours(24));
    // The program goes on after the backup: the log grows, the key file is
    // written again under a new password.
    Post(id, EntryBody("2025-01-03", Acct(id, "6000"), Acct(id, "1000"), "20.00"));
    if (c.file == "vault.json") {
      ASSERT_EQ(Api("POST", "/api/password", {{"current", kPassword}, {"new", "another pass 77"}}).status, 200);
    }

    const std::string target = dir_.path() + "/" + file;
    if (!c.in_place) fs::remove(target);
    fs::copy_file(backup.path() + "/copy", target, fs::copy_options::overwrite_existing);
    fs::last_write_time(target, fs::last_write_time(backup.path() + "/copy"));
    const auto before = Files(dir_.path());

    LogCapture log;
    for (int i = 0; i < 2; ++i) {
      auto r = Api("POST", BookPath(id, "/entries"), EntryBody("2025-01-04", Acct(id, "6000"), Acct(id, "1000"), "5.00"));
      EXPECT_EQ(r.status, 409) << r.res.body;
      EXPECT_EQ(r.error(), "err.data_dir_replaced");
    }
    EXPECT_EQ(Api("POST", "/api/books", {{"name", "Other"}, {"type", "personal"}, {"country", "US"}}).error(),
              "err.data_dir_replaced");
    EXPECT_EQ(Api("POST", "/api/password", {{"current", kPassword}, {"new", "third pass 777"}}).error(),
              "err.data_dir_replaced");
    EXPECT_EQ(Files(dir_.path()), before) << "nothing written";
    ASSERT_EQ(log.lines().size(), 1u) << "said once";
    EXPECT_NE(log.lines()[0].find(file + " changed"), std::string::npos) << log.lines()[0];
  }
}

TEST_F(BookRoutes, TheProgramsOwnWritesAreNeverTakenForACopyBack) {
  LogCapture log;
  std::string a = NewBook();
  Post(a, EntryBody("2025-01-02", Acct(a, "6000"), Acct(a, "1000"), "10.00"));
  std::string b = NewBook("personal", "US", "Second");
  Post(b, EntryBody("2025-01-02", Acct(b, "6000"), Acct(b, "1000"), "1.00"));
  ASSERT_EQ(Api("POST", "/api/password", {{"current", kPassword}, {"new", "another pass 77"}}).status, 200);
  ASSERT_EQ(Api("POST", "/api/recovery/verify", {{"code", recovery_}}).status, 200);
  Post(a, EntryBody("2025-01-03", Acct(a, "6000"), Acct(a, "1000"), "20.00"));
  ASSERT_EQ(Call("POST", "/api/lock", "", cookie_).status, 200);
  auto u = Call("POST", "/api/unlock", Json{{"password", "another pass 77"}}.dump());
  ASSERT_EQ(u.status, 200) << u.res.body;
  cookie_ = CookieOf(u);
  Post(b, EntryBody("2025-01-04", Acct(b, "6000"), Acct(b, "1000"), "2.00"));
  auto d = Delete(b, "another pass 77", "Second", true);
  ASSERT_EQ(d.status, 200) << d.res.body;
  Post(a, EntryBody("2025-01-05", Acct(a, "6000"), Acct(a, "1000"), "30.00"));
  std::string c = NewBook("personal", "US", "Third");
  Post(c, EntryBody("2025-01-05", Acct(c, "6000"), Acct(c, "1000"), "3.00"));
  EXPECT_FALSE(log.has("replaced"));
}

TEST_F(BookRoutes, CreateMatchesNamesWithoutCaseAndTakesTheCountrysCurrency) {
  EXPECT_EQ(Api("GET", "/api/books").res.body, "[]\n");

  auto r = Api("POST", "/api/books", {{"Name", "A"}, {"type", "personal"}, {"country", "TW"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  Json info = r.json();
  std::string id = info["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(info["name"], "A");
  EXPECT_EQ(info["currency"], "TWD");
  EXPECT_EQ(info["created"], now_.rfc3339());

  auto got = Api("GET", BookPath(id));
  ASSERT_EQ(got.status, 200);
  Json b = got.json();
  EXPECT_EQ(b["info"], info);
  EXPECT_EQ(b["accounts"].size(), 31u);
  EXPECT_EQ(b["closed_years"], Json::array());
  std::vector<std::string> keys;
  for (const auto& [k, v] : b.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"accounts", "closed_years", "info"}));

  Json row = info;
  row["entries"] = 0;
  EXPECT_EQ(Api("GET", "/api/books").json(), Json::array({row}));

  // The book is on disk: it opens again at the next unlock.
  Call("POST", "/api/lock", "", cookie_);
  auto u = Call("POST", "/api/unlock", Json{{"password", kPassword}}.dump());
  ASSERT_EQ(u.status, 200);
  cookie_ = CookieOf(u);
  EXPECT_EQ(Api("GET", BookPath(id)).json()["info"], info);
}

TEST_F(BookRoutes, TheBankReviewStateIsMadeAtUnlockAndLetGoAtLock) {
  const std::string banked = NewBook("personal", "US", "Banked");
  NewBook("personal", "US", "Plain");
  const Json txn{{"kind", "banktxn"},
                 {"id", "t1"},
                 {"data", {{"id", "t1"}, {"account", Acct(banked, "1000")}, {"date", "2024-01-02"},
                           {"amount", "-5.00"}, {"fee", "0.00"}, {"fit", "f1"}, {"kind", "bank"}, {"status", "new"}}}};
  ASSERT_EQ(AppTestPeer::Apply(*app_, banked, "rec.put", txn).status, 200);
  modules::bank::KeepReviewState(AppTestPeer::Book(*app_, banked));
  Call("POST", "/api/lock", "", cookie_);
  EXPECT_EQ(modules::bank::ForgetKeptStates(), 0u) << "locking lets it go";
  auto u = Call("POST", "/api/unlock", Json{{"password", kPassword}}.dump());
  ASSERT_EQ(u.status, 200);
  EXPECT_EQ(modules::bank::ForgetKeptStates(), 1u) << "made at unlock for the book with a transaction alone";
}

TEST_F(BookRoutes, CreateRefusals) {
  struct Case {
    Json body;
    const char* error;
  } cases[] = {
      {{{"name", "A"}, {"type", "personal"}, {"country", "TW"}, {"note", "x"}}, "err.bad_request"},
      {{{"name", 5}, {"type", "personal"}, {"country", "TW"}}, "err.bad_request"},
      {{{"name", "  "}, {"type", "personal"}, {"country", "TW"}}, "err.name_required"},
      {{{"name", "A"}, {"type", "corp"}, {"country", "TW"}}, "err.bad_book_type"},
      {{{"name", "A"}, {"type", "personal"}, {"country", "JP"}}, "err.bad_country"},
      {{{"name", "A"}, {"type", "personal"}, {"country", "US"}, {"currency", "dollars"}}, "err.bad_currency"},
  };
  for (const auto& c : cases) {
    auto r = Api("POST", "/api/books", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
  EXPECT_EQ(Api("GET", "/api/books").json(), Json::array());
  EXPECT_TRUE(BookDirs().empty());
}

TEST_F(BookRoutes, FailedCreationLeavesNoDirectory) {
  LogCapture log;
  AppTestPeer::Store(*app_).InjectFault({"fsync"});
  auto r = Api("POST", "/api/books", {{"name", "A"}, {"type", "personal"}, {"country", "US"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.error(), "err.internal");
  EXPECT_TRUE(log.has("internal error: "));
  EXPECT_TRUE(BookDirs().empty());
  EXPECT_EQ(Api("GET", "/api/books").json(), Json::array());
}

TEST_F(BookRoutes, ListIsOldestFirstWithEntryCounts) {
  std::string first = NewBook("personal", "US", "First");
  Advance(5);
  std::string second = NewBook("personal", "US", "Second");
  Post(second, EntryBody("2025-01-02", Acct(second, "1000"), Acct(second, "3000"), "5"));
  auto list = Api("GET", "/api/books").json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], first);
  EXPECT_EQ(list[0]["entries"], 0);
  EXPECT_EQ(list[1]["id"], second);
  EXPECT_EQ(list[1]["entries"], 1);
  EXPECT_EQ(list[1].back(), 1);  // "entries" follows the book header
}

TEST_F(BookRoutes, RenameAndUnknownBooks) {
  std::string id = NewBook();
  auto r = Api("PATCH", BookPath(id), {{"name", "  Household  "}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["name"], "Household");
  EXPECT_EQ(r.json()["id"], id);
  EXPECT_EQ(Api("PATCH", BookPath(id), {{"name", ""}}).error(), "err.name_required");
  EXPECT_EQ(Api("PATCH", BookPath(id), {{"name", "x"}, {"type", "smllc"}}).error(), "err.bad_request");
  const auto& log = AppTestPeer::Book(*app_, id).log();
  EXPECT_EQ(log.back().action, "book.renamed");

  std::string none(32, 'a');
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", BookPath(none)}, {"PATCH", BookPath(none)}, {"POST", BookPath(none, "/delete")}}) {
    auto nf = Api(method, path, {{"name", "x"}});
    EXPECT_EQ(nf.status, 404) << method << " " << path;
    EXPECT_EQ(nf.error(), "err.not_found");
  }
}

TEST_F(BookRoutes, ClosedYearsListsOnlyYearsStillClosed) {
  std::string id = NewBook();
  ASSERT_EQ(Api("POST", BookPath(id, "/years/2023/close")).status, 200);
  ASSERT_EQ(Api("POST", BookPath(id, "/years/2021/close")).status, 200);
  EXPECT_EQ(Api("GET", BookPath(id)).json()["closed_years"], Json::array({2021, 2023}));
  ASSERT_EQ(Api("POST", BookPath(id, "/years/2023/reopen")).status, 200);
  ASSERT_EQ(Api("POST", BookPath(id, "/years/2021/reopen")).status, 200);
  EXPECT_EQ(Api("GET", BookPath(id)).json()["closed_years"], Json::array());
}

TEST_F(BookRoutes, DeleteNeedsTheExactNameAndThePassword) {
  std::string id = NewBook("personal", "US", "Home");
  EXPECT_EQ(Delete(id, kPassword, "home").error(), "err.confirm_name");
  EXPECT_EQ(Delete(id, kPassword, "Hom").error(), "err.confirm_name");

  // Wrong passwords count towards the unlock lock-out and keep the book;
  // during the lock-out the right one is refused as well.
  for (int i = 0; i < 5; ++i) {
    auto r = Delete(id, "wrong password 1", " Home ");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.error(), "err.wrong_secret");
  }
  EXPECT_EQ(Api("GET", BookPath(id)).status, 200);
  auto refused = Delete(id, kPassword, "\tHome ");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.error(), "err.too_many_attempts");
  EXPECT_EQ(Call("POST", "/api/unlock", Json{{"password", kPassword}}.dump()).status, 429);
  EXPECT_EQ(Api("GET", BookPath(id)).status, 200);

  Advance(31);
  auto r = Delete(id, kPassword, "\tHome ");  // no entries: no retention date
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.res.body, "{\"ok\":true}\n");
  EXPECT_EQ(Api("GET", BookPath(id)).status, 404);
  EXPECT_EQ(Api("GET", "/api/books").json(), Json::array());
  EXPECT_TRUE(BookDirs().empty());
}

TEST_F(BookRoutes, RetentionDateGuardsDeletion) {
  std::string id = NewBook("sole_prop", "US", "Shop");
  Post(id, EntryBody("2023-06-01", Acct(id, "1000"), Acct(id, "3000"), "10"));
  Post(id, EntryBody("2024-03-01", Acct(id, "1000"), Acct(id, "3000"), "10"));

  SetDate(2027, 12, 31);
  auto r = Delete(id, kPassword, "Shop");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "err.retention");
  EXPECT_EQ(r.args(), Json::array({"2028-04-15"}));

  // One employee record doubles the period; its contents do not matter.
  Response put = AppTestPeer::Apply(*app_, id, "rec.put", {{"id", "e1"}, {"kind", "employee"}, {"data", {{"x", 1}}}});
  ASSERT_EQ(put.status, 200) << put.body;
  SetDate(2031, 12, 31);
  r = Delete(id, kPassword, "Shop");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.args(), Json::array({"2032-04-15"}));

  // On the date itself, or acknowledged, the password check comes next.
  SetDate(2032, 4, 15);
  EXPECT_EQ(Delete(id, "wrong password 1", "Shop").status, 401);
  SetDate(2031, 12, 31);
  EXPECT_EQ(Delete(id, "wrong password 1", "Shop", true).status, 401);
  EXPECT_EQ(Delete(id, kPassword, "Shop", true).status, 200);
}

TEST_F(BookRoutes, RetentionCountsFixedAssetsAndNothingElse) {
  std::string id = NewBook();
  Post(id, EntryBody("2024-03-01", Acct(id, "1000"), Acct(id, "3000"), "10"));
  ASSERT_EQ(AppTestPeer::Apply(*app_, id, "rec.put", {{"id", "m"}, {"kind", "member"}, {"data", {{"name", "A"}}}}).status,
            200);
  EXPECT_EQ(RetentionUntil(AppTestPeer::Book(*app_, id)), "2028-04-15");
  ASSERT_EQ(AppTestPeer::Apply(*app_, id, "rec.put", {{"id", "f"}, {"kind", "fixedasset"}, {"data", {{"n", 1}}}}).status,
            200);
  EXPECT_EQ(RetentionUntil(AppTestPeer::Book(*app_, id)), "2032-04-15");
  EXPECT_EQ(RetentionUntil(ledger::Book()), "");
}

TEST_F(BookRoutes, AppendAndApplyRefusesAnEventThatWouldNotApply) {
  LogCapture log;
  std::string id = NewBook();
  auto before = AppTestPeer::Book(*app_, id).last_seq();
  Response res = AppTestPeer::Apply(*app_, id, "account.deleted", {{"id", "no-such-account"}});
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find("err.internal"), std::string::npos);
  EXPECT_TRUE(log.has("internal error: event account.deleted would not apply"));
  EXPECT_EQ(AppTestPeer::Book(*app_, id).last_seq(), before);
  // Nothing reached the log either: the book replays at the next unlock.
  Call("POST", "/api/lock", "", cookie_);
  auto u = Call("POST", "/api/unlock", Json{{"password", kPassword}}.dump());
  ASSERT_EQ(u.status, 200) << u.res.body;
  EXPECT_EQ(AppTestPeer::Book(*app_, id).last_seq(), before);
}

}  // namespace
}  // namespace qv::server
