#include <algorithm>

#include <gtest/gtest.h>

#include "internal/charts/charts.h"
#include "internal/server/book_test_util.h"

namespace qv::server {
namespace {

using base::Json;

class ActivityRoutes : public testing::BookAPI {};

TEST_F(ActivityRoutes, LogIsNewestFirstAndSearchable) {
  std::string id = NewBook();
  std::string cash = Acct(id, "1000"), wages = Acct(id, "4100");
  for (int i = 0; i < 6; ++i) Post(id, EntryBody("2025-01-0" + std::to_string(i + 1), cash, wages, "1", "m"));
  ASSERT_EQ(Api("POST", BookPath(id, "/export/verify"), {{"password", kPassword}, {"what", "Entries"}}).status, 200);
  size_t total = AppTestPeer::Book(*app_, id).log().size();
  ASSERT_EQ(total, 8u);

  auto all = Get(BookPath(id, "/log"), {}).json();
  EXPECT_EQ(all["total"], 8);
  ASSERT_EQ(all["items"].size(), 8u);
  EXPECT_EQ(all["items"][0]["action"], "audit:export");
  EXPECT_EQ(all["items"][7]["action"], "book.created");

  auto found = Get(BookPath(id, "/log"), {{"q", " EXPORT "}}).json();
  EXPECT_EQ(found["total"], 8);
  ASSERT_EQ(found["items"].size(), 1u);
  EXPECT_EQ(found["items"][0]["by"], "local");
  EXPECT_EQ(Get(BookPath(id, "/log"), {{"q", "LOCAL"}}).json()["items"].size(), 1u);  // "by" is searched too
  EXPECT_EQ(Get(BookPath(id, "/log"), {{"q", "nothing like it"}}).json()["items"], Json::array());
  EXPECT_EQ(Get(BookPath(id, "/log"), {{"limit", "3"}}).json()["items"].size(), 3u);
}

TEST_F(ActivityRoutes, LogLimitDefaultsTo500) {
  std::string id = NewBook();
  for (int i = 0; i < 520; ++i)
    ASSERT_EQ(AppTestPeer::Apply(*app_, id, "audit", {{"action", "note"}, {"detail", std::to_string(i)}}).status, 200);
  struct Case {
    const char* limit;
    size_t count;
  } cases[] = {{"0", 500}, {"-3", 500}, {"x", 500}, {"5001", 500}, {"5000", 521}, {"510", 510}, {"1", 1}};
  for (const auto& c : cases) EXPECT_EQ(Get(BookPath(id, "/log"), {{"limit", c.limit}}).json()["items"].size(), c.count) << c.limit;
}

TEST_F(ActivityRoutes, UpgradeAddsTheMissingAccountsOnce) {
  std::string id = NewBook("sole_prop", "US", "Shop");
  size_t before = AppTestPeer::Book(*app_, id).accounts().size();
  auto full = charts::Full("sole_prop", "US");
  ASSERT_GT(full.size(), before);

  auto r = Api("POST", BookPath(id, "/accounts/upgrade"));
  ASSERT_EQ(r.status, 200) << r.res.body;
  Json added = r.json()["added"];
  EXPECT_EQ(added.size(), full.size() - before);
  EXPECT_TRUE(std::is_sorted(added.begin(), added.end()));
  EXPECT_EQ(r.json()["accounts"].size(), full.size());
  for (const auto& d : full) EXPECT_NE(AppTestPeer::Book(*app_, id).AccountByCode(d.code), nullptr) << d.code;

  const auto& log = AppTestPeer::Book(*app_, id).log();
  EXPECT_EQ(log.back().action, "audit:upgrade_chart");
  EXPECT_EQ(log.back().by, "");
  EXPECT_TRUE(log.back().detail.starts_with(std::to_string(added.size()) + " accounts: ")) << log.back().detail;

  size_t log_size = log.size();
  auto again = Api("POST", BookPath(id, "/accounts/upgrade"));
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.json()["added"], Json::array());
  EXPECT_EQ(AppTestPeer::Book(*app_, id).log().size(), log_size);

  for (const auto& [type, country] : std::vector<std::pair<std::string, std::string>>{{"nonprofit", "US"}, {"sole_prop", "TW"}}) {
    std::string b = NewBook(type, country);
    auto refused = Api("POST", BookPath(b, "/accounts/upgrade"));
    EXPECT_EQ(refused.status, 400) << type << country;
    EXPECT_EQ(refused.error(), "err.no_full_chart") << type << country;
  }
}

// A household book made before its chart had the estimated tax accounts
// gets them from the upgrade, and nothing of a business chart.
TEST_F(ActivityRoutes, UpgradeGivesAnOldHouseholdBookItsNewAccounts) {
  std::string id = NewBook("personal", "US", "Home");
  for (const std::string code : {"5610", "5630"}) {
    const ledger::Account* a = AppTestPeer::Book(*app_, id).AccountByCode(code);
    ASSERT_NE(a, nullptr) << code;
    ASSERT_EQ(AppTestPeer::Apply(*app_, id, "account.deleted", Json{{"id", a->id}}).status, 200) << code;
  }
  auto r = Api("POST", BookPath(id, "/accounts/upgrade"));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["added"], (Json{"5610", "5630"}));
  EXPECT_EQ(AppTestPeer::Book(*app_, id).AccountByCode("5610")->tax_line, "1040:26");
  EXPECT_EQ(AppTestPeer::Book(*app_, id).AccountByCode("6130.01"), nullptr);
  EXPECT_EQ(AppTestPeer::Book(*app_, id).accounts().size(), charts::For("personal", "US").size());
}

}  // namespace
}  // namespace qv::server
