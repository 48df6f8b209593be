// A pay run's entry through the journal routes: the memo may change, the
// date and amounts only through the run, whose posting the payroll page
// undoes in one step.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "internal/ledger/book.h"
#include "internal/server/biz_test_util.h"
#include "internal/server/book_test_util.h"

namespace qv::server {
namespace {

using base::Json;

class PayrollJournal : public testing::BookAPI {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Open(testing::BizRegistry());
    cookie_ = SetUpVault();
    shop_ = NewBook("sole_prop", "US", "Crew");
    auto emp = Api("PUT", BookPath(shop_, "/rec/employee/new"),
                   {{"name", "Hal"}, {"state", "FL"}, {"filing", "single"}, {"pay_freq", "weekly"},
                    {"pay_type", "hourly"}, {"rate", "25.00"}, {"active", true}});
    ASSERT_EQ(emp.status, 200) << emp.res.body;
    auto run = Api("PUT", BookPath(shop_, "/rec/payrun/new"),
                   {{"date", "2026-02-06"}, {"period_start", "2026-01-31"}, {"period_end", "2026-02-06"},
                    {"lines", Json::array({{{"employee", emp.json()["id"]}, {"hours", 90}, {"gross", "0"}}})}});
    ASSERT_EQ(run.status, 200) << run.res.body;
    run_ = run.json()["id"];
    auto posted = Api("POST", BookPath(shop_, "/act/payrun_post"), {{"id", run_}, {"account", Acct(shop_, "1000")}});
    ASSERT_EQ(posted.status, 200) << posted.res.body;
    entry_ = posted.json()["entry"];
  }

  // The stored entry as a correction sends it, with `cents` added to the
  // first line's debit and to the last line's credit.
  Json Correction(const std::string& memo, std::int64_t cents = 0, const std::string& date = "2026-02-06") {
    const ledger::Entry* e = AppTestPeer::Book(*app_, shop_).FindEntry(entry_);
    EXPECT_NE(e, nullptr);
    Json lines = Json::array();
    for (size_t i = 0; e && i < e->lines.size(); ++i) {
      const auto& l = e->lines[i];
      const std::int64_t dr = l.debit + (i == 0 ? cents : 0), cr = l.credit + (i + 1 == e->lines.size() ? cents : 0);
      Json line{{"account", std::string(l.account.view())}};
      if (dr) line["debit"] = fmt::format("{}.{:02d}", dr / 100, dr % 100);
      if (cr) line["credit"] = fmt::format("{}.{:02d}", cr / 100, cr % 100);
      lines.push_back(line);
    }
    return {{"date", date}, {"memo", memo}, {"payee", ""}, {"lines", lines}};
  }

  std::string shop_, run_, entry_;
};

TEST_F(PayrollJournal, APayRunsEntryChangesOnlyThroughItsRun) {
  const std::string path = BookPath(shop_, "/entries/" + entry_);
  for (const auto& [what, body] : {std::pair{"an amount", Correction("Payroll", 2500)},
                                   std::pair{"the date", Correction("Payroll", 0, "2026-02-07")}}) {
    auto r = Api("PUT", path, body);
    EXPECT_EQ(r.status, 400) << what << ": " << r.res.body;
    EXPECT_EQ(r.error(), "err.payroll_entry") << what;
    EXPECT_EQ(r.json()["args"], Json::parse(R"(["2026-02-06","2026-01-31","2026-02-06"])")) << what;
  }
  auto memo = Api("PUT", path, Correction("Crew pay, week 5"));
  ASSERT_EQ(memo.status, 200) << memo.res.body;
  EXPECT_EQ(memo.json()["memo"], "Crew pay, week 5");

  // "Correct": the entry goes and the run is a draft of its inputs again.
  const Json later = Correction("too late");
  auto undone = Api("POST", BookPath(shop_, "/act/payrun_unpost"), {{"id", run_}});
  ASSERT_EQ(undone.status, 200) << undone.res.body;
  EXPECT_EQ(undone.json()["status"], "draft");
  EXPECT_EQ(undone.json()["lines"][0]["hours"], 90);
  EXPECT_EQ(Api("PUT", path, later).status, 404);
  auto rep = Get(BookPath(shop_, "/calc/payroll_reports"), {{"year", "2026"}});
  ASSERT_EQ(rep.status, 200) << rep.res.body;
  EXPECT_EQ(rep.json()["form941"]["wages"], 0);
}

// A nonprofit's salaries by function, and a grant paying part of them:
// the wage line of a pay run's entry splits among functions and funds in
// the journal, while a split that changes a total is refused.
TEST_F(PayrollJournal, ANonprofitSplitsAPayRunsWagesByFunctionAndFund) {
  const std::string np = NewBook("nonprofit", "US", "Hope");
  auto emp = Api("PUT", BookPath(np, "/rec/employee/new"),
                 {{"name", "Dee"}, {"state", "NY"}, {"filing", "single"}, {"pay_freq", "biweekly"},
                  {"pay_type", "salary"}, {"rate", "52000"}, {"active", true}});
  ASSERT_EQ(emp.status, 200) << emp.res.body;
  auto run = Api("PUT", BookPath(np, "/rec/payrun/new"),
                 {{"date", "2025-01-24"}, {"period_start", "2025-01-05"}, {"period_end", "2025-01-18"},
                  {"lines", Json::array({{{"employee", emp.json()["id"]}, {"gross", "0"}}})}});
  ASSERT_EQ(run.status, 200) << run.res.body;
  auto posted = Api("POST", BookPath(np, "/act/payrun_post"), {{"id", run.json()["id"]}, {"account", Acct(np, "1000")}});
  ASSERT_EQ(posted.status, 200) << posted.res.body;
  const std::string id = posted.json()["entry"];
  const ledger::Entry* e = AppTestPeer::Book(*app_, np).FindEntry(id);
  ASSERT_NE(e, nullptr);
  // Dr 5000 2,000.00 (wages), Dr 5010 (the employer's FICA only: a
  // 501(c)(3) with one employee owes neither FUTA nor New York's tax).
  ASSERT_EQ(e->lines.size(), 4u);
  ASSERT_EQ(e->lines[0].debit, 200000);
  ASSERT_EQ(e->lines[1].debit, 15300);
  auto body = [&](std::int64_t program, std::int64_t extra) {
    Json lines = Json::array();
    auto money = [](std::int64_t c) { return fmt::format("{}.{:02d}", c / 100, c % 100); };
    lines.push_back({{"account", std::string(e->lines[0].account.view())}, {"debit", money(program)},
                     {"class", "grant-a"}, {"func", "program"}});
    lines.push_back({{"account", std::string(e->lines[0].account.view())}, {"debit", money(200000 - program + extra)},
                     {"func", "mgmt"}});
    for (size_t i = 1; i < e->lines.size(); ++i) {
      const auto& l = e->lines[i];
      const std::int64_t credit = l.credit + (i + 1 == e->lines.size() ? extra : 0);
      Json line{{"account", std::string(l.account.view())}};
      if (l.debit) line["debit"] = money(l.debit);
      if (credit) line["credit"] = money(credit);
      lines.push_back(line);
    }
    return Json{{"date", "2025-01-24"}, {"memo", "Payroll by function"}, {"payee", ""}, {"lines", lines}};
  };
  const std::string path = BookPath(np, "/entries/" + id);
  auto changed = Api("PUT", path, body(150000, 500));
  EXPECT_EQ(changed.status, 400) << changed.res.body;
  EXPECT_EQ(changed.error(), "err.payroll_entry");
  auto split = Api("PUT", path, body(150000, 0));
  ASSERT_EQ(split.status, 200) << split.res.body;
  const ledger::Entry* now = AppTestPeer::Book(*app_, np).FindEntry(id);
  ASSERT_NE(now, nullptr);
  ASSERT_EQ(now->lines.size(), 5u);
  EXPECT_EQ(now->lines[0].class_, "grant-a");
  EXPECT_EQ(now->lines[0].func, "program");
  EXPECT_EQ(now->lines[1].debit, 50000);
  // The run and its reports stand as posted.
  auto rep = Get(BookPath(np, "/calc/payroll_reports"), {{"year", "2025"}});
  ASSERT_EQ(rep.status, 200) << rep.res.body;
  EXPECT_EQ(rep.json()["form941"]["wages"], 2000);
  EXPECT_EQ(rep.json()["unposted"], Json::array());
}

}  // namespace
}  // namespace qv::server
