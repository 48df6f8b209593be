#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/modules/biz/biz.h"
#include "internal/modules/tax/tax.h"
#include "internal/server/book_test_util.h"

namespace qv::server {
namespace {

using base::Json;
using Query = std::vector<std::pair<std::string, std::string>>;

class ReportRoutes : public testing::BookAPI {
 protected:
  void SetUp() override {
    BookAPI::SetUp();
    id_ = NewBook();
    cash_ = Acct(id_, "1000");
    wages_ = Acct(id_, "4100");
    housing_ = Acct(id_, "6000");
    opening_ = Acct(id_, "3000");
    Post(id_, EntryBody("2024-01-01", cash_, opening_, "1000"));
    Post(id_, EntryBody("2024-02-01", cash_, wages_, "500"));
    Post(id_, EntryBody("2024-02-15", housing_, cash_, "200"));
  }
  testing::Reply Report(const std::string& kind, const Query& q = {}) {
    return Get(BookPath(id_, "/reports/" + kind), q);
  }

  std::string id_, cash_, wages_, housing_, opening_;
};

TEST_F(ReportRoutes, EveryKindAnswersItsFigures) {
  auto trial = Report("trial", {{"as_of", "2024-12-31"}}).json();
  EXPECT_EQ(trial["total_debit"], 150000);
  EXPECT_EQ(trial["total_credit"], 150000);

  auto balance = Report("balance", {{"as_of", "2024-12-31"}}).json();
  EXPECT_EQ(balance["total_assets"], 130000);
  EXPECT_EQ(balance["retained_earnings"], 30000);
  EXPECT_EQ(balance["balanced"], true);

  auto income = Report("income", {{"from", "2024-02-01"}, {"to", "2024-02-28"}}).json();
  EXPECT_EQ(income["net_income"], 30000);
  EXPECT_EQ(Report("income", {{"from", "2024-02-02"}}).json()["net_income"], -20000);

  auto cash = Report("cashflow", {{"from", "2024-02-01"}, {"to", "2024-12-31"}}).json();
  EXPECT_EQ(cash["beginning_cash"], 100000);
  EXPECT_EQ(cash["ending_cash"], 130000);

  auto equity = Report("equity", {{"from", "2024-01-01"}, {"to", "2024-12-31"}}).json();
  EXPECT_EQ(equity["net_income"], 30000);

  auto ledger = Report("ledger", {{"account", cash_}, {"from", "2024-02-01"}}).json();
  EXPECT_EQ(ledger["opening"], 100000);
  EXPECT_EQ(ledger["closing"], 130000);
  EXPECT_EQ(ledger["lines"].size(), 2u);

  auto overview = Report("overview", {{"year", "2024"}}).json();
  EXPECT_EQ(overview["year"], 2024);
  EXPECT_EQ(overview["income"], 50000);
  EXPECT_EQ(overview["entry_count"], 3);

  auto taxlines = Report("taxlines", {{"from", "2024-01-01"}}).json();
  EXPECT_EQ(taxlines, Json::parse(R"({"1040:1a":50000,"NONE":20000})"));
}

// An account's ledger a page at a time: each page is the whole ledger's
// lines from its offset, with the balance before its first line, the count
// of every line, and the whole range's opening and closing; without offset
// or limit the reply is the whole ledger as it always was.
TEST_F(ReportRoutes, TheLedgerComesAPageAtATimeWithEachPagesOpeningBalance) {
  for (int d = 1; d <= 4; ++d) Post(id_, EntryBody(fmt::format("2024-03-{:02d}", d), housing_, cash_, "10"));
  const Json whole = Report("ledger", {{"account", cash_}, {"from", "2024-02-01"}}).json();
  ASSERT_EQ(whole["lines"].size(), 6u);
  EXPECT_FALSE(whole.contains("count"));
  EXPECT_FALSE(whole.contains("page_opening"));
  struct Case {
    std::string offset, limit;
    size_t first, n;
  } cases[] = {
      {"0", "4", 0, 4}, {"4", "4", 4, 2}, {"2", "", 2, 4}, {"", "1", 0, 1},
      {"6", "4", 6, 0}, {"99", "4", 6, 0}, {"x", "-3", 0, 6},
  };
  for (const Case& c : cases) {
    Query q{{"account", cash_}, {"from", "2024-02-01"}};
    if (!c.offset.empty()) q.emplace_back("offset", c.offset);
    if (!c.limit.empty()) q.emplace_back("limit", c.limit);
    const Json page = Report("ledger", q).json();
    const std::string what = c.offset + "/" + c.limit;
    EXPECT_EQ(page["opening"], whole["opening"]) << what;
    EXPECT_EQ(page["closing"], whole["closing"]) << what;
    EXPECT_EQ(page["account"], whole["account"]) << what;
    if (c.offset == "x") {
      EXPECT_EQ(page, whole) << "nothing asked of a page: " << what;
      continue;
    }
    EXPECT_EQ(page["count"], 6) << what;
    EXPECT_EQ(page["offset"], c.first) << what;
    EXPECT_EQ(page["page_opening"], c.first == 0 ? whole["opening"] : whole["lines"][c.first - 1]["balance"]) << what;
    ASSERT_EQ(page["lines"].size(), c.n) << what;
    for (size_t k = 0; k < c.n; ++k) EXPECT_EQ(page["lines"][k], whole["lines"][c.first + k]) << what << " line " << k;
  }
}

TEST_F(ReportRoutes, DatesAndKinds) {
  struct Case {
    std::string kind;
    Query query;
    int status;
    const char* error;
  } cases[] = {
      {"income", {{"from", "2024-1-5"}}, 400, "err.bad_date"},
      {"income", {{"to", "2024-02-30"}}, 400, "err.bad_date"},
      {"trial", {{"as_of", "today"}}, 400, "err.bad_date"},
      {"nosuch", {{"from", "bad"}}, 400, "err.bad_date"},  // dates are checked first
      {"nosuch", {}, 404, "err.not_found"},
      {"ledger", {}, 404, "err.not_found"},
      {"ledger", {{"account", "nope"}}, 404, "err.not_found"},
      {"income", {{"from", ""}}, 200, ""},
  };
  for (const auto& c : cases) {
    auto r = Report(c.kind, c.query);
    EXPECT_EQ(r.status, c.status) << c.kind;
    EXPECT_EQ(r.error(), c.error) << c.kind;
  }
  EXPECT_EQ(Get(BookPath(std::string(32, 'a'), "/reports/trial"), {}).status, 404);

  SetDate(2026, 5, 1);
  EXPECT_EQ(Report("overview", {{"year", "1899"}}).json()["year"], 2026);
  EXPECT_EQ(Report("overview", {{"year", "x"}}).json()["year"], 2026);
  EXPECT_EQ(Report("overview").json()["year"], 2026);
  EXPECT_EQ(Report("overview", {{"year", "2200"}}).json()["year"], 2200);

  // A book without tax-line amounts.
  std::string other = NewBook();
  EXPECT_EQ(Get(BookPath(other, "/reports/taxlines"), {}).res.body, "{}\n");
}

TEST_F(ReportRoutes, YearsCloseAndReopen) {
  struct Case {
    std::string path;
    int status;
    const char* error;
  } cases[] = {
      {"/years/2024/close", 200, ""},
      {"/years/2024/close", 400, "err.already_closed"},
      {"/years/2024/lock", 404, "err.not_found"},
      {"/years/abc/close", 400, "err.bad_year"},
      {"/years/abc/lock", 400, "err.bad_year"},  // the year is read first
      {"/years/1899/close", 400, "err.bad_year"},
      {"/years/99999999999/close", 400, "err.bad_year"},
      {"/years/2024/reopen", 200, ""},
      {"/years/2024/reopen", 400, "err.not_closed"},
  };
  for (const auto& c : cases) {
    auto r = Api("POST", BookPath(id_, c.path));
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(r.res.body, "{\"ok\":true}\n");
    }
  }
  const auto& log = AppTestPeer::Book(*app_, id_).log();
  EXPECT_EQ(log[log.size() - 2].action, "year.closed");
  EXPECT_EQ(log.back().action, "year.reopened");
}

// Closing a year through its route closes it in the reports read after it:
// the next year's trial balance and ledgers no longer hold its income and
// expenses, which are retained earnings; reopening it gives them back.
TEST_F(ReportRoutes, AClosedYearIsRetainedEarningsInTheYearsAfter) {
  Post(id_, EntryBody("2025-03-01", cash_, wages_, "70"));
  auto wages_and_retained = [&] {
    std::pair<Json, Json> got{0, 0};
    const Json trial = Report("trial", {{"as_of", "2025-12-31"}}).json();
    for (const Json& row : trial["rows"]) {
      if (row["account_id"] == wages_) got.first = row["amount"];
      if (row["account_id"] == "") got.second = row["amount"];
    }
    return got;
  };
  EXPECT_EQ(wages_and_retained(), (std::pair<Json, Json>{-57000, 0}));
  ASSERT_EQ(Api("POST", BookPath(id_, "/years/2024/close")).status, 200);
  EXPECT_EQ(wages_and_retained(), (std::pair<Json, Json>{-7000, -30000}));
  auto ledger = Report("ledger", {{"account", wages_}, {"from", "2025-01-01"}}).json();
  EXPECT_EQ(ledger["opening"], 0);
  EXPECT_EQ(ledger["closing"], 7000);
  auto equity = Report("equity", {{"from", "2025-01-01"}, {"to", "2025-12-31"}}).json();
  EXPECT_EQ(equity["rows"].back()["en"], "Retained earnings");
  EXPECT_EQ(equity["rows"].back()["ending"], 30000);
  EXPECT_EQ(equity["retained"]["beginning"], 0);
  EXPECT_EQ(equity["ties_to_balance_sheet"], true);
  ASSERT_EQ(Api("POST", BookPath(id_, "/years/2024/reopen")).status, 200);
  EXPECT_EQ(wages_and_retained(), (std::pair<Json, Json>{-57000, 0}));
}

// A partnership served with the business module: closing a year through
// its route moves its income, by the members' shares, and their
// distributions into each member's capital on the balance sheet and the
// equity statement; reopening it gives them back to retained earnings.
class PartnershipReports : public testing::BookAPI {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    static const modules::Registry registry = [] {
      modules::Registry out;
      tax::testing::ScopedProviders hooks;  // the module's tax hooks stay out of the process-wide lists
      biz::Register(out);
      return out;
    }();
    Open(registry);
    cookie_ = SetUpVault();
  }
  Json Member(const std::string& id, const std::string& name, double pct) {
    auto r = Api("POST", BookPath(id, "/act/member_save"),
                 Json{{"id", ""}, {"name", name}, {"tin_last4", ""}, {"pct", pct}, {"note", ""}});
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
};

TEST_F(PartnershipReports, AClosedYearIsEachMembersCapital) {
  const std::string id = NewBook("mmllc", "US", "Partners");
  const Json ann = Member(id, "Ann", 70), ben = Member(id, "Ben", 30);
  const std::string cash = Acct(id, "1000"), sales = Acct(id, "4000");
  Post(id, EntryBody("2024-01-02", cash, ann["capital"], "1000"));
  Post(id, EntryBody("2024-03-01", cash, sales, "2000"));
  Post(id, EntryBody("2024-12-01", ben["draw"], cash, "100"));
  Post(id, EntryBody("2025-03-01", cash, sales, "500"));
  auto equity_rows = [&](const Json& sheet) {
    std::map<std::string, Json> out;
    for (const Json& r : sheet["equity"]) out[r["en"].get<std::string>()] = r["amount"];
    return out;
  };
  using Rows = std::map<std::string, Json>;
  const Json open = Get(BookPath(id, "/reports/balance"), {{"as_of", "2025-12-31"}}).json();
  EXPECT_EQ(equity_rows(open), (Rows{{"Capital - Ann", 100000}, {"Distributions - Ben", -10000}}));
  EXPECT_EQ(open["retained_earnings"], 250000);
  EXPECT_FALSE(open.contains("closed_into_accounts"));

  ASSERT_EQ(Api("POST", BookPath(id, "/years/2024/close")).status, 200);
  const Json closed = Get(BookPath(id, "/reports/balance"), {{"as_of", "2025-12-31"}}).json();
  // 2,000.00 of 2024 by 70 / 30; Ben's distribution closed into his capital.
  EXPECT_EQ(equity_rows(closed), (Rows{{"Capital - Ann", 240000}, {"Capital - Ben", 50000}}));
  EXPECT_EQ(closed["retained_earnings"], 50000);  // 2025, still open
  EXPECT_EQ(closed["total_equity"], open["total_equity"]);
  EXPECT_EQ(closed["balanced"], true);
  EXPECT_EQ(closed["closed_into_accounts"], true);
  const Json eq = Get(BookPath(id, "/reports/equity"), {{"from", "2025-01-01"}, {"to", "2025-12-31"}}).json();
  EXPECT_EQ(eq["ties_to_balance_sheet"], true);
  ASSERT_EQ(eq["rows"].size(), 2u);  // each member's capital; nothing retained from 2024
  EXPECT_EQ(eq["rows"][0]["beginning"], 240000);
  EXPECT_EQ(eq["rows"][1]["beginning"], 50000);

  ASSERT_EQ(Api("POST", BookPath(id, "/years/2024/reopen")).status, 200);
  EXPECT_EQ(Get(BookPath(id, "/reports/balance"), {{"as_of", "2025-12-31"}}).json(), open);
}

// A business's income statement and overview on the basis asked for, else
// on its own method: a sale on credit of December collected in January is
// 2025's income on the accrual basis and 2026's on the cash basis.
class BusinessReports : public PartnershipReports {};

TEST_F(BusinessReports, ABusinessCountsOnItsMethodOrTheBasisAsked) {
  const std::string id = NewBook("sole_prop", "US", "Consulting");
  const std::string cash = Acct(id, "1000"), owed = Acct(id, "1100"), sales = Acct(id, "4000");
  Post(id, EntryBody("2025-12-20", owed, sales, "500"));
  Post(id, EntryBody("2026-01-05", cash, owed, "500"));
  auto income = [&](const std::string& year, const std::string& basis) {
    Query q = {{"from", year + "-01-01"}, {"to", year + "-12-31"}};
    if (!basis.empty()) q.emplace_back("basis", basis);
    return Get(BookPath(id, "/reports/income"), q).json();
  };
  struct Case {
    const char* name;
    std::string method, basis, year;
    std::int64_t net;
    const char* counted;
  } cases[] = {
      {"books of before the choice", "", "", "2025", 50000, "accrual"},
      {"the cash basis asked", "", "cash", "2025", 0, "cash"},
      {"the cash basis asked, the year paid", "", "cash", "2026", 50000, "cash"},
      {"on the cash method", "cash", "", "2025", 0, "cash"},
      {"on the cash method, the accrual basis asked", "cash", "accrual", "2025", 50000, "accrual"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Api("PUT", BookPath(id, "/rec/bizsettings/main"), Json{{"method", c.method}}).status, 200) << c.name;
    const Json r = income(c.year, c.basis);
    EXPECT_EQ(r["net_income"], c.net) << c.name;
    EXPECT_EQ(r["basis"], c.counted) << c.name;
    EXPECT_EQ(r["method"], c.method) << c.name;
  }
  // The overview of the method's year: January's receipts.
  const Json year = Get(BookPath(id, "/reports/overview"), {{"year", "2026"}}).json();
  EXPECT_EQ(year["income"], 50000);
  EXPECT_EQ(year["months"][0]["income"], 50000);
  EXPECT_EQ(year["basis"], "cash");
  EXPECT_EQ(Get(BookPath(id, "/reports/income"), {{"basis", "received"}}).error(), "err.bad_request");
  // A household's statements name no basis.
  EXPECT_FALSE(Get(BookPath(NewBook(), "/reports/income"), {}).json().contains("basis"));
}

}  // namespace
}  // namespace qv::server
