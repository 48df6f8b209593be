// The income plan record, the default plan, yearFrac, annual and the
// household summary.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "internal/modules/outlook/outlook.h"
#include "internal/modules/outlook/test_book.h"

namespace qv::outlook {
namespace {

using testing::KeyOf;
using testing::TestBook;

std::string Jobs(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"mode":"monthly","gross":"100"})";
  return out + "]";
}

TEST(IncomePlan, RefusesBadInput) {
  struct Case {
    const char* name;
    const char* id;
    std::string body;
    const char* key;
  } cases[] = {
      {"year 2019", "2019", "{}", "err.bad_year"},
      {"year 2101", "2101", "{}", "err.bad_year"},
      {"letters", "abc", "{}", "err.bad_year"},
      {"not canonical", "02025", "{}", "err.bad_year"},
      {"unknown member", "2025", R"({"bonus":1})", "err.bad_request"},
      {"13 jobs", "2025", R"({"jobs":)" + Jobs(13) + "}", "err.bad_request"},
      {"weekly", "2025", R"({"jobs":[{"mode":"weekly","gross":"1"}]})", "err.bad_request"},
      {"negative gross", "2025", R"({"jobs":[{"mode":"yearly","gross":"-1"}]})", "err.bad_request"},
      {"negative fed", "2025", R"({"jobs":[{"mode":"w2","fed":"-0.01"}]})", "err.bad_request"},
      {"stub without date", "2025", R"({"jobs":[{"mode":"paystub","gross":"1"}]})", "err.bad_date"},
      {"stub of another year", "2025", R"({"jobs":[{"mode":"paystub","as_of":"2024-06-30"}]})", "err.bad_date"},
      {"stub not a date", "2025", R"({"jobs":[{"mode":"paystub","as_of":"2025-02-30"}]})", "err.bad_date"},
      {"negative other", "2025", R"({"other":"-1"})", "err.bad_amount"},
      {"negative est_fed", "2025", R"({"est_fed":"-5"})", "err.bad_amount"},
      {"negative est_state", "2025", R"({"est_state":"-5"})", "err.bad_amount"},
  };
  for (const auto& c : cases) {
    TestBook book;
    auto r = book.Put("incomeplan", c.id, c.body);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(KeyOf(r.error()), c.key) << c.name;
    EXPECT_EQ(book.Rec("incomeplan", c.id), base::Json()) << c.name << ": nothing stored";
  }
}

TEST(IncomePlan, NegativeAmountCarriesOneEmptyArgument) {
  TestBook book;
  auto r = book.Put("incomeplan", "2025", R"({"other":"-1"})");
  ASSERT_FALSE(r);
  const base::Error* v = r.error().find_validation();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->args(), base::Json::array({""}));
}

TEST(IncomePlan, StoresWhatPasses) {
  TestBook book;
  auto r = book.Put("incomeplan", "2100", R"({"year":1999})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["year"], 2100);
  EXPECT_EQ((*r)["jobs"], base::Json::array());
  EXPECT_EQ((*r)["saved"], true);

  ASSERT_TRUE(book.Put("incomeplan", "2025", R"({"jobs":)" + Jobs(12) + "}"));

  auto two = book.Put("incomeplan", "2025",
                      R"({"self_emp":"-500","jobs":[{"mode":"monthly","gross":"1"},{"id":"7","mode":"w2"},)"
                      R"({"mode":"yearly","as_of":"junk","label":"  Acme\u0001 Inc  "},)"
                      R"({"mode":"paystub","as_of":"2025-06-30","who":"kid1"}]})");
  ASSERT_TRUE(two) << two.error().message();
  const auto& jobs = (*two)["jobs"];
  EXPECT_EQ(jobs[0]["id"], "1");
  EXPECT_EQ(jobs[0]["who"], "self");
  EXPECT_FALSE(jobs[0].contains("as_of"));
  EXPECT_EQ(jobs[1]["id"], "7");
  EXPECT_EQ(jobs[2]["id"], "3");
  EXPECT_EQ(jobs[2]["as_of"], "junk");
  EXPECT_EQ(jobs[2]["label"], "Acme Inc");
  EXPECT_EQ(jobs[3]["who"], "kid1");
  EXPECT_EQ((*two)["self_emp"], "-500.00");
  EXPECT_EQ((*two)["last"], base::Json::object());

  Plan p = GetPlan(book.book(), 2025);
  EXPECT_TRUE(p.saved);
  ASSERT_EQ(p.jobs.size(), 4u);
  EXPECT_EQ(p.self_emp, -50000);
}

TEST(IncomePlan, LastYearKeepsAbsentApartFromZero) {
  TestBook book;
  auto r = book.Put("incomeplan", "2025", R"({"last":{"agi":"0","refund":"1200.50"}})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["last"], base::Json::parse(R"({"agi":"0.00","refund":"1200.50"})"));
  Plan p = GetPlan(book.book(), 2025);
  ASSERT_TRUE(p.last.agi);
  EXPECT_EQ(*p.last.agi, 0);
  EXPECT_FALSE(p.last.total_tax);
}

TEST(IncomePlan, DefaultWhenMissing) {
  TestBook book;
  Plan p = GetPlan(book.book(), 2024);
  EXPECT_EQ(p.year, 2024);
  EXPECT_TRUE(p.annualize);
  EXPECT_FALSE(p.saved);
  EXPECT_TRUE(p.jobs.empty());
  EXPECT_EQ(p.other, 0);
}

TEST(IncomePlan, YearFracAndAnnual) {
  EXPECT_DOUBLE_EQ(yearFrac("2024-12-31"), 1);
  EXPECT_DOUBLE_EQ(yearFrac("2025-01-01"), 1.0 / 365);
  EXPECT_DOUBLE_EQ(yearFrac("2024-01-01"), 1.0 / 366);
  EXPECT_DOUBLE_EQ(yearFrac("2100-12-31"), 1);  // 2100 is not a leap year
  EXPECT_DOUBLE_EQ(yearFrac("nonsense"), 1);

  struct Case {
    const char* mode;
    const char* as_of;
    double gross, u;
  } cases[] = {
      {"w2", "", 1000, 0.02},
      {"monthly", "", 12000, 0.15},
      {"yearly", "", 1000, 0.12},
      {"paystub", "2024-12-31", 1000, 0.04},
      {"paystub", "2025-01-01", 365000, 0.04 + 0.1 * (1 - 1.0 / 365)},
  };
  for (const auto& c : cases) {
    Job j;
    j.mode = c.mode;
    j.as_of = c.as_of;
    j.gross = 100000;
    j.fed = 10000;
    Annual a = annual(j);
    EXPECT_NEAR(a.gross, c.gross, 1e-6) << c.mode << c.as_of;
    EXPECT_NEAR(a.fed, c.gross / 10, 1e-6) << c.mode << c.as_of;
    EXPECT_NEAR(a.uncertainty, c.u, 1e-12) << c.mode << c.as_of;
  }
}

TEST(IncomePlan, HouseholdInfo) {
  TestBook book;
  HouseInfo none = householdInfo(book.book(), 2025);
  EXPECT_EQ(none.size, 1);
  EXPECT_EQ(none.state, "");
  EXPECT_TRUE(none.kids.empty());
  EXPECT_FALSE(none.household);

  book.MustPut("member", "m1", R"({"name":"Me","rel":"self","state":"NY","dob":"1980-01-01"})")
      .MustPut("member", "m2", R"({"name":"Wife","rel":"spouse"})")
      .MustPut("member", "m3", R"({"name":"Kid","rel":"child","dob":"2015-05-05"})")
      .MustPut("member", "m4", R"({"name":"Baby","rel":"child"})")
      .MustPut("member", "m5", R"({"name":"Mom","rel":"parent","dob":"1950-01-01"})");
  HouseInfo h = householdInfo(book.book(), 2025);
  EXPECT_EQ(h.size, 5);
  EXPECT_EQ(h.state, "NY");
  ASSERT_EQ(h.kids.size(), 2u);
  EXPECT_EQ(h.kids[0].name, "Kid");
  EXPECT_EQ(h.kids[0].age, 10);
  EXPECT_EQ(h.kids[1].age, -1);
  EXPECT_EQ(base::Json(h.kids[0]).dump(), R"({"id":"m3","name":"Kid","age":10,"dob":"2015-05-05"})");
}

}  // namespace
}  // namespace qv::outlook
