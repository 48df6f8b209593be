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

}  // namespace
}  // namespace qv::server
