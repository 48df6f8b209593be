// Pay runs of a year the tax tables do not hold: still figured, with the
// year whose tables they use said on the run, its preview and the reports.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "internal/modules/biz/payroll.h"
#include "internal/modules/biz/payroll_test_util.h"
#include "internal/modules/biz/test_book.h"

namespace qv::biz {
namespace {

using base::Json;
using testing::Reg;
using testing::TestBook;
using testing::CalcOK;

TEST(PayrollTables, ACarriedYearIsSaidOnTheRunThePreviewAndTheReports) {
  struct Case {
    const char* date;
    bool carried;
  } cases[] = {{"2026-03-13", false}, {"2027-03-12", true}, {"2028-03-10", true}};
  for (const auto& c : cases) {
    TestBook b("sole_prop");
    const std::string year(std::string_view(c.date).substr(0, 4));
    ASSERT_TRUE(b.Put("employee", "e1",
                      R"({"name":"Flo","state":"FL","filing":"single","pay_freq":"biweekly","pay_type":"salary",)"
                      R"("rate":52000,"active":true})"));
    ASSERT_TRUE(b.Put("payrun", "r1",
                      fmt::format(R"({{"date":"{0}","period_start":"{0}","period_end":"{0}","lines":[{{"employee":"e1"}}]}})",
                                  c.date)));
    // The draft's preview: figured all the same.
    const Json draft = CalcOK(b, "payrun_preview", {{"id", {"r1"}}});
    EXPECT_EQ(draft["lines"][0]["gross_dollars"], 2000) << c.date;
    EXPECT_GT(draft["lines"][0]["fed_wh"].get<double>(), 0) << c.date;
    auto posted = b.Act("payrun_post", R"({"id":"r1","account":"id1000"})");
    ASSERT_TRUE(posted.has_value()) << c.date << ": " << posted.error().message();
    const Json preview = CalcOK(b, "payrun_preview", {{"id", {"r1"}}});
    const Json reports = CalcOK(b, "payroll_reports", {{"year", {year}}});
    for (const Json* j : std::initializer_list<const Json*>{&draft, &*posted, &preview, &reports}) {
      ASSERT_EQ(j->contains("tables_note"), c.carried) << c.date;
      if (!c.carried) continue;
      EXPECT_EQ((*j)["tables_note"]["en"],
                "No " + year + " payroll tables are built in yet: withholding, the Social Security wage base and the "
                "other figures use 2026's. Check them against " + year + "'s published figures before filing the 941 or W-2s.")
          << c.date;
      EXPECT_EQ((*j)["tables_note"]["zh"], "还没有内置 " + year + " 年的工资税表：预扣税、社会安全税工资上限等按 2026 年的数字计算，报 941 / W-2 前请按 " +
                                               year + " 年公布的数字核对。")
          << c.date;
    }
  }
}

}  // namespace
}  // namespace qv::biz
