#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/num.h"
#include "internal/ledger/amount.h"
#include "internal/modules/biz/payroll.h"
#include "internal/modules/biz/payroll_test_util.h"
#include "internal/modules/biz/test_book.h"

namespace qv::biz {
namespace {

using base::Json;
using testing::KeyOf;
using testing::Reg;
using testing::TestBook;
using testing::Calc;
using testing::Line;
using testing::PostRun;
using testing::Preview;
using testing::PutOK;

// ---- fixtures ------------------------------------------------------------------

// The four employees of the worked examples.
constexpr std::string_view kFL =
    R"({"name":"Flo","state":"FL","filing":"single","pay_freq":"biweekly","pay_type":"salary","rate":52000,"active":true})";
constexpr std::string_view kFLStep2 =
    R"({"name":"Flo Two","state":"FL","filing":"single","w4_step2":true,"pay_freq":"biweekly","pay_type":"salary",)"
    R"("rate":52000,"active":true})";
constexpr std::string_view kNYC =
    R"({"name":"Nia","state":"NY","nyc":true,"filing":"single","pay_freq":"biweekly","pay_type":"salary",)"
    R"("rate":52000,"active":true})";
constexpr std::string_view kYonkers =
    R"({"name":"Yo","state":"NY","yonkers":true,"filing":"married","ny_allowances":2,"pay_freq":"monthly",)"
    R"("pay_type":"hourly","rate":"25.00","active":true})";

// A pay run body of the given lines (JSON objects), paid on `date`.
std::string RunBody(std::string_view lines, std::string_view date = "2026-01-16",
                    std::string_view start = "2026-01-01", std::string_view end = "2026-01-14") {
  return fmt::format(R"({{"date":"{}","period_start":"{}","period_end":"{}","lines":[{}]}})", date, start, end,
                     lines);
}

// The twelve computed figures of a line, in a fixed order.
struct Figures {
  double gross, fed_wh, ss, medicare, state_wh, local_wh, sdi, pfl, futa, suta, net, er_ss, er_medicare;
};

void ExpectFigures(const Json& line, const Figures& f, const std::string& what) {
  const std::vector<std::pair<std::string, double>> want = {
      {"gross_dollars", f.gross}, {"fed_wh", f.fed_wh},     {"ss", f.ss},       {"medicare", f.medicare},
      {"state_wh", f.state_wh},   {"local_wh", f.local_wh}, {"sdi", f.sdi},     {"pfl", f.pfl},
      {"futa", f.futa},           {"suta", f.suta},         {"net", f.net},     {"er_ss", f.er_ss},
      {"er_medicare", f.er_medicare}};
  for (const auto& [key, value] : want) {
    ASSERT_TRUE(line.contains(key)) << what << " " << key;
    // Rounded to cents: the stored double is exactly the literal's.
    EXPECT_EQ(line[key].get<double>(), value) << what << " " << key;
  }
}

// ---- registry ----------------------------------------------------------------------

TEST(PayrollRegistry, ServesBusinessAndNonprofitBooksOnly) {
  for (std::string type : {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"}) {
    const bool want = type != "personal";
    EXPECT_EQ(Reg().GetKind("employee", type) != nullptr, want) << type;
    EXPECT_EQ(Reg().GetKind("payrun", type) != nullptr, want) << type;
    EXPECT_EQ(Reg().GetCalc("payrun_preview", type) != nullptr, want) << type;
    EXPECT_EQ(Reg().GetAction("payrun_post", type) != nullptr, want) << type;
    EXPECT_EQ(Reg().GetCalc("payroll_reports", type) != nullptr, want) << type;
  }
}

// ---- employees -----------------------------------------------------------------------

TEST(Employee, StoresTheCleanedRecordInFieldOrder) {
  TestBook b;
  auto r = b.Put("employee", "e1",
                 R"({"id":"other","name":"  Ann\tLee\n ","state":"FL","nyc":true,"yonkers":true,"filing":"hoh",)"
                 R"("w4_step2":true,"w4_dependents":"$2,000","w4_other_income":100,"w4_deductions":"50.5",)"
                 R"("w4_extra":"10","ny_allowances":50,"pay_freq":"weekly","pay_type":"hourly","rate":"18.25",)"
                 R"("active":true,"hired":"2024-02-29"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(base::json::encode(b.Rec("employee", "e1")).value(),
            R"({"id":"e1","name":"Ann\tLee","state":"FL","nyc":false,"yonkers":false,"filing":"hoh","w4_step2":true,)"
            R"("w4_dependents":"2000.00","w4_other_income":"100.00","w4_deductions":"50.50","w4_extra":"10.00",)"
            R"("ny_allowances":50,"pay_freq":"weekly","pay_type":"hourly","rate":"18.25","active":true,"hired":"2024-02-29"})");

  // New York keeps both residence flags; an empty hire date is fine.
  ASSERT_TRUE(b.Put("employee", "e2",
                    R"({"name":"Ny","state":"NY","nyc":true,"yonkers":true,"filing":"married","pay_freq":"semimonthly",)"
                    R"("pay_type":"salary","rate":1,"hired":""})")
                  .has_value());
  Json ny = b.Rec("employee", "e2");
  EXPECT_TRUE(ny["nyc"].get<bool>());
  EXPECT_TRUE(ny["yonkers"].get<bool>());

  // The name is cut to 80 characters, not bytes.
  std::string name;
  for (int i = 0; i < 90; ++i) name += "张";
  ASSERT_TRUE(b.Put("employee", "e3", R"({"name":")" + name + "\"" + std::string(kFL.substr(13))).has_value());
  EXPECT_EQ(b.Rec("employee", "e3")["name"].get<std::string>(), name.substr(0, 80 * 3));
}

TEST(Employee, RefusalsWriteNothing) {
  // The FL fixture with one member replaced or added.
  auto with = [](std::string_view member) {
    Json j = base::json::parse(kFL).value();
    Json m = base::json::parse(fmt::format("{{{}}}", member)).value();
    for (auto& [k, v] : m.items()) j[k] = v;
    return base::json::encode(j).value();
  };
  struct Row {
    std::string body, key;
  };
  const std::vector<Row> rows = {
      {with(R"("name":"  \n ")"), "err.name_required"},
      {with(R"("state":"TX")"), "err.payroll_state"},
      {with(R"("state":"ny")"), "err.payroll_state"},
      {with(R"("state":"")"), "err.payroll_state"},
      {with(R"("filing":"mfj")"), "err.bad_request"},
      {with(R"("pay_freq":"daily")"), "err.bad_request"},
      {with(R"("pay_type":"piece")"), "err.bad_request"},
      {with(R"("rate":"-0.01")"), "err.bad_request"},
      {with(R"("w4_dependents":-1)"), "err.bad_request"},
      {with(R"("w4_other_income":-1)"), "err.bad_request"},
      {with(R"("w4_deductions":-1)"), "err.bad_request"},
      {with(R"("w4_extra":-1)"), "err.bad_request"},
      {with(R"("ny_allowances":51)"), "err.bad_request"},
      {with(R"("ny_allowances":-1)"), "err.bad_request"},
      {with(R"("ny_allowances":1.5)"), "err.bad_request"},
      {with(R"("hired":"2026-02-30")"), "err.bad_date"},
      {with(R"("hired":"2026-2-3")"), "err.bad_date"},
      {with(R"("salary":1)"), "err.bad_request"},
      {"[1]", "err.bad_request"},
      // Bad input is refused before a later check: the name comes first,
      // the state before the rest, the date last.
      {with(R"("name":"","state":"TX")"), "err.name_required"},
      {with(R"("state":"TX","filing":"x")"), "err.payroll_state"},
      {with(R"("filing":"x","hired":"bad")"), "err.bad_request"},
  };
  for (const auto& row : rows) {
    TestBook b;
    auto r = b.Put("employee", "e1", row.body);
    ASSERT_FALSE(r.has_value()) << row.body;
    EXPECT_EQ(KeyOf(r.error()), row.key) << row.body;
    EXPECT_EQ(b.last_seq(), 1) << row.body;
  }
}

// ---- pay runs -------------------------------------------------------------------------

TEST(PayRun, StoresADraftOfItsInputsOnly) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  auto r = b.Put("payrun", "r1",
                 R"({"id":"x","date":"2026-01-16","period_start":"2026-01-14","period_end":"2026-01-01",)"
                 R"("lines":[{"employee":"fl","hours":3.5,"gross":"100","fed_wh":9,"ss":9,"medicare":9,"state_wh":9,)"
                 R"("local_wh":9,"sdi":9,"pfl":9,"net":9,"er_ss":9,"er_medicare":9,"futa":9,"suta":9,)"
                 R"("gross_dollars":9}],"status":"posted","entry":"e1","account":"id1000"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(base::json::encode(b.Rec("payrun", "r1")).value(),
            R"({"id":"r1","date":"2026-01-16","period_start":"2026-01-14","period_end":"2026-01-01",)"
            R"("lines":[{"employee":"fl","hours":3.5,"gross":"100.00","fed_wh":0,"ss":0,"medicare":0,"state_wh":0,)"
            R"("local_wh":0,"sdi":0,"pfl":0,"net":0,"er_ss":0,"er_medicare":0,"futa":0,"suta":0,"gross_dollars":0}],)"
            R"("status":"draft","entry":"","account":"id1000"})");
}

TEST(PayRun, RefusalsWriteNothing) {
  struct Row {
    std::string body, key;
  };
  const std::vector<Row> rows = {
      {RunBody(""), "err.bad_request"},
      {RunBody(Line("nobody")), "err.bad_request"},
      {RunBody(Line("fl", R"(,"hours":-0.5)")), "err.bad_request"},
      {RunBody(Line("fl", R"(,"gross":"-1")")), "err.bad_request"},
      // Too large for a double: it would read as infinity.
      {RunBody(Line("fl", R"(,"hours":1e400)")), "err.bad_request"},
      {RunBody(Line("fl") + "," + Line("nobody")), "err.bad_request"},
      {RunBody(Line("fl"), ""), "err.bad_date"},
      {RunBody(Line("fl"), "2026-02-29"), "err.bad_date"},
      {RunBody(Line("fl"), "2026-01-16", "2026-13-01"), "err.bad_date"},
      {RunBody(Line("fl"), "2026-01-16", "2026-01-01", ""), "err.bad_date"},
      {RunBody(Line("fl", R"(,"rate":1)")), "err.bad_request"},
      {R"({"date":"2026-01-16","period_start":"2026-01-01","period_end":"2026-01-14"})", "err.bad_request"},
  };
  for (const auto& row : rows) {
    TestBook b;
    PutOK(b, "employee", "fl", kFL);
    auto r = b.Put("payrun", "r1", row.body);
    ASSERT_FALSE(r.has_value()) << row.body;
    EXPECT_EQ(KeyOf(r.error()), row.key) << row.body;
    EXPECT_EQ(b.last_seq(), 2) << row.body;
  }
}

TEST(PayRun, APostedRunIsLockedWhileItsEntryExists) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PostRun(b, "r1", RunBody(Line("fl")));
  const Json posted = b.Rec("payrun", "r1");
  const std::int64_t seq = b.last_seq();

  auto w = b.Put("payrun", "r1", RunBody(Line("fl", R"(,"gross":1)")));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(KeyOf(w.error()), "err.payrun_posted");
  auto d = b.Del("payrun", "r1");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(KeyOf(d.error()), "err.payrun_posted");
  EXPECT_EQ(b.Rec("payrun", "r1"), posted);
  EXPECT_EQ(b.last_seq(), seq);

  // An employee a run names is kept: the run needs the record.
  PutOK(b, "employee", "gone", kNYC);
  PutOK(b, "payrun", "r2", RunBody(Line("gone")));
  auto gone = b.Del("employee", "gone");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(KeyOf(gone.error()), "err.employee_in_run");

  // With its entry deleted by hand the run may be rewritten, as a draft,
  // and deleted.
  b.Event("entry.deleted", Json{{"id", posted["entry"]}});
  auto again = b.Put("payrun", "r1", RunBody(Line("fl", R"(,"gross":1)")));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ((*again)["status"], "draft");
  EXPECT_EQ((*again)["entry"], "");
  EXPECT_EQ((*again)["lines"][0]["net"], 0);
  EXPECT_TRUE(b.Del("payrun", "r1").has_value());
}

// ---- computation -----------------------------------------------------------------------

TEST(PayrollMath, ProgressiveTaxesEachBracketOnItsPart) {
  struct Row {
    std::vector<double> limits, rates;
    double x, want;
  };
  const std::vector<Row> rows = {
      {{100, 200}, {0.1, 0.2, 0.3}, 0, 0},
      {{100, 200}, {0.1, 0.2, 0.3}, -50, 0},
      {{100, 200}, {0.1, 0.2, 0.3}, 100, 10},
      {{100, 200}, {0.1, 0.2, 0.3}, 150, 20},
      {{100, 200}, {0.1, 0.2, 0.3}, 300, 60},
      // As many limits as rates: nothing above the last one is taxed.
      {{100, 200}, {0.1, 0.2}, 300, 30},
      {{}, {0.05}, 1000, 50},
  };
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(progressive(r.limits, r.rates, r.x), r.want) << r.x;
}

TEST(PayrunPreview, ComputesTheWorkedExamplesWith2026Tables) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PutOK(b, "employee", "fl2", kFLStep2);
  PutOK(b, "employee", "nyc", kNYC);
  PutOK(b, "employee", "yon", kYonkers);
  PutOK(b, "payrun", "r1",
        RunBody(Line("fl") + "," + Line("fl2") + "," + Line("nyc") + "," + Line("yon", R"(,"hours":160)")));
  const std::int64_t seq = b.last_seq();
  const Json run = Preview(b, "r1");
  ASSERT_EQ(run["lines"].size(), 4u);
  //                 gross  fed_wh  ss   med  state   local  sdi  pfl    futa suta net      er_ss er_med
  ExpectFigures(run["lines"][0], {2000, 156.15, 124, 29, 0, 0, 0, 0, 12, 54, 1690.85, 124, 29}, "FL");
  ExpectFigures(run["lines"][1], {2000, 270.19, 124, 29, 0, 0, 0, 0, 12, 54, 1576.81, 124, 29}, "FL step 2");
  // New York by the employer's tables (NYS-50-T-NYS 1/26, exact calculation):
  // 52,000 less 7,400, 586 + 5.4 % of 30,700 a year; married, 48,000 less
  // 7,950 and two exemptions, 586 + 5.4 % of 24,150, Yonkers 16.75 % of it.
  ExpectFigures(run["lines"][2], {2000, 156.15, 124, 29, 86.3, 60.92, 1.2, 8.64, 12, 82, 1533.79, 124, 29}, "NYC");
  ExpectFigures(run["lines"][3], {4000, 131.67, 248, 58, 157.51, 26.38, 2.6, 17.28, 24, 164, 3358.56, 248, 58},
                "Yonkers");
  // Inputs and the run's own fields come back unchanged; nothing is stored.
  EXPECT_EQ(run["lines"][3]["hours"], 160);
  EXPECT_EQ(run["lines"][0]["gross"], "0.00");
  EXPECT_EQ(run["status"], "draft");
  EXPECT_EQ(run["entry"], "");
  EXPECT_EQ(b.last_seq(), seq);
  EXPECT_EQ(b.Rec("payrun", "r1")["lines"][0]["net"], 0);
}

TEST(PayrunPreview, YonkersSurchargeIsAShareOfTheUnroundedStateTax) {
  TestBook b;
  PutOK(b, "employee", "yon",
        R"({"name":"Y","state":"NY","yonkers":true,"filing":"single","pay_freq":"monthly","pay_type":"salary",)"
        R"("rate":50003})");
  PutOK(b, "payrun", "r1", RunBody(Line("yon")));
  // State 177.9968 a month: 16.75 % of it is 29.814..., of 178.00 29.815.
  const Json run = Preview(b, "r1");
  EXPECT_EQ(run["lines"][0]["state_wh"], 178);
  EXPECT_EQ(run["lines"][0]["local_wh"], 29.81);
}

TEST(PayrunPreview, YearToDatePayCountsThePostedRunsOfTheYear) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PutOK(b, "employee", "rich", kFL);
  PutOK(b, "employee", "nyc", kNYC);
  // Posted earlier in 2026: 6,500 for fl, 200,000 for rich, 12,000 for nyc.
  PostRun(b, "early", RunBody(Line("fl", R"(,"gross":6500)") + "," + Line("rich", R"(,"gross":200000)") + "," +
                                  Line("nyc", R"(,"gross":12000)"),
                              "2026-03-01"));
  // Never counted: a draft, a run of another year.
  PutOK(b, "payrun", "draft", RunBody(Line("fl", R"(,"gross":50000)"), "2026-03-05"));
  PostRun(b, "lastyear", RunBody(Line("fl", R"(,"gross":50000)"), "2025-12-31"));

  PutOK(b, "payrun", "now",
        RunBody(Line("fl") + "," + Line("rich", R"(,"gross":10000)") + "," + Line("nyc"), "2026-04-01"));
  const Json run = Preview(b, "now");
  EXPECT_EQ(run["lines"][0]["futa"], 3);
  EXPECT_EQ(run["lines"][0]["suta"], 13.5);
  const Json& rich = run["lines"][1];
  EXPECT_EQ(rich["ss"], 0);
  EXPECT_EQ(rich["er_ss"], 0);
  EXPECT_EQ(rich["medicare"], 235);
  EXPECT_EQ(rich["er_medicare"], 145);
  EXPECT_EQ(rich["futa"], 0);
  EXPECT_EQ(rich["suta"], 0);
  // New York's 2026 unemployment wage base is 17,600, so 5,600 is left.
  EXPECT_EQ(run["lines"][2]["suta"], 82);
  EXPECT_EQ(run["lines"][2]["pfl"], 8.64);

  // Whatever the date within the year, the run of that very day included.
  for (std::string date : {"2026-01-01", "2026-03-01", "2026-04-01", "2026-12-31"})
    EXPECT_DOUBLE_EQ(ytd(b.book(), "fl", date), 6500) << date;
  EXPECT_DOUBLE_EQ(ytd(b.book(), "fl", "2025-01-01"), 50000);
  EXPECT_DOUBLE_EQ(ytd(b.book(), "nobody", "2026-12-31"), 0);
}

// Year-to-date pay and the year's totals follow each run as it now stands,
// whether the book keeps the run's view or the run was put before there
// was a reader (read from its text then), and pass over a run that does
// not read.
TEST(PayrunPreview, YearToDatePayAndTotalsFollowEachRunAsItNowStands) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PostRun(b, "early", RunBody(Line("fl", R"(,"gross":6500)"), "2026-03-01"));
  auto put = [&](std::string_view id, const Json& data) {
    b.Event("rec.put", Json(ledger::RecPut{"payrun", std::string(id), data}));
  };
  Json early = b.Rec("payrun", "early");
  struct Step {
    const char* what;
    std::function<void()> change;
    double want;
  } steps[] = {
      {"as posted", [] {}, 6500},
      {"rewritten",
       [&] {
         early["lines"][0]["gross_dollars"] = 7000;
         put("early", early);
       },
       7000},
      {"a second run put before there was a reader",
       [&] {
         ledger::RegisterRecordView("payrun", nullptr);
         Json second = early;
         second["date"] = "2026-03-15";
         second["lines"][0]["gross_dollars"] = 100;
         put("second", second);
         RegisterPayRunView();
       },
       7100},
      {"a run that does not read",
       [&] {
         Json bad = early;
         bad["lines"] = "none";
         put("bad", bad);
       },
       7100},
      {"the first run rewritten as a draft",
       [&] {
         early["status"] = "draft";
         put("early", early);
       },
       100},
      {"the second run removed", [&] { b.Event("rec.del", Json(ledger::RecDel{"payrun", "second"})); }, 0},
  };
  for (const Step& s : steps) {
    s.change();
    EXPECT_DOUBLE_EQ(ytd(b.book(), "fl", "2026-04-01"), s.want) << s.what;
    auto reports = Calc(b, "payroll_reports", {{"year", {"2026"}}});
    ASSERT_TRUE(reports.has_value()) << s.what;
    EXPECT_EQ((*reports)["form941"]["wages"], s.want) << s.what;
  }
}

TEST(PayrunPreview, APostedRunCountsNoMoreOnceItsEntryIsDeleted) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PostRun(b, "early", RunBody(Line("fl", R"(,"gross":6500)"), "2026-03-01"));
  // Its entry deleted in the journal, the run is a draft again: nothing of
  // it was paid, so the books and the reports agree.
  b.Event("entry.deleted", Json{{"id", b.Rec("payrun", "early")["entry"]}});
  PutOK(b, "payrun", "now", RunBody(Line("fl"), "2026-04-01"));
  EXPECT_EQ(Preview(b, "now")["lines"][0]["futa"], 12);
  auto r = Calc(b, "payroll_reports", {{"year", {"2026"}}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["form941"]["wages"], 0);
}

TEST(PayrunPreview, CapsPaidFamilyLeaveAtTheYearlyMaximum) {
  TestBook b;
  PutOK(b, "employee", "nyc", kNYC);
  // 0.432 % of 94,000 is 406.08: 5.83 of the 411.91 maximum is left.
  PostRun(b, "early", RunBody(Line("nyc", R"(,"gross":94000)"), "2026-06-01"));
  PutOK(b, "payrun", "now", RunBody(Line("nyc"), "2026-07-01"));
  EXPECT_EQ(Preview(b, "now")["lines"][0]["pfl"], 5.83);
}

// ---- the year's limits ----------------------------------------------------------------

// A run of one employee: its pay date and one line per gross ("" = the
// rate's share).
struct YearRun {
  std::string date;
  std::vector<std::string> gross = {""};
};

// Posts the runs of `employee` in the order given, as r0, r1, ...
void PostYear(TestBook& b, std::string_view employee, const std::vector<YearRun>& runs) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::string lines;
    for (const auto& g : runs[i].gross)
      lines += (lines.empty() ? "" : ",") + Line(employee, g.empty() ? "" : R"(,"gross":")" + g + "\"");
    PostRun(b, fmt::format("r{}", i), RunBody(lines, runs[i].date, runs[i].date, runs[i].date));
  }
}

// Pay dates of a whole year: `count` runs `step` days apart from `first`,
// or on the 15th and the last day of each month when `step` is 0.
std::vector<YearRun> Dates(int year, int count, int step, unsigned first_day = 2) {
  using namespace std::chrono;
  std::vector<YearRun> out;
  for (int k = 0; k < count; ++k) {
    year_month_day d;
    if (step == 0) {
      const auto ym = std::chrono::year(year) / month(static_cast<unsigned>(k / 2 + 1));
      d = k % 2 == 0 ? ym / day(15) : year_month_day(ym / last);
    } else {
      d = year_month_day(sys_days(std::chrono::year(year) / January / day(first_day)) + days(step * k));
    }
    out.push_back({fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                               static_cast<unsigned>(d.day()))});
  }
  return out;
}

constexpr std::string_view kNY100 =
    R"({"name":"Ned","state":"NY","filing":"single","pay_freq":"biweekly","pay_type":"salary","rate":100000})";
constexpr std::string_view kNY100Semi =
    R"({"name":"Ned","state":"NY","filing":"single","pay_freq":"semimonthly","pay_type":"salary","rate":100000})";
constexpr std::string_view kNY250 =
    R"({"name":"Ana","state":"NY","filing":"single","pay_freq":"semimonthly","pay_type":"salary","rate":250000})";

// Every yearly limit holds against everything already posted in the year
// and the earlier lines of the same run, whatever the dates and the order
// of entry: two runs on one date add up as one run of their sum.
TEST(PayrollYear, LimitsHoldWhateverTheDatesAndOrderOfRuns) {
  struct Case {
    const char* what;
    std::string_view employee;
    std::vector<YearRun> runs;                 // posted in this order
    std::vector<std::pair<const char*, double>> year;  // the employee's year totals
  };
  const std::vector<Case> cases = {
      // Only 1,000 of the 7,000 bases is left on 03-20: 6 and 27, then 0.
      {"FUTA and reemployment tax, two runs on one date", kFL,
       {{"2026-03-06", {"6000"}}, {"2026-03-20"}, {"2026-03-20", {"2000"}}},
       {{"Gross", 10000}, {"FUTA", 42}, {"SUTA", 189}}},
      {"the same as two lines of one run", kFL,
       {{"2026-03-06", {"6000"}}, {"2026-03-20", {"", "2000"}}},
       {{"Gross", 10000}, {"FUTA", 42}, {"SUTA", 189}}},
      // 6,000 posted, then 03-20, then a forgotten 02-20 run: it counts both.
      {"a late run", kFL,
       {{"2026-03-06", {"6000"}}, {"2026-03-20"}, {"2026-02-20"}},
       {{"Gross", 10000}, {"FUTA", 42}, {"SUTA", 189}}},
      // 6,999.99 takes 42.00 and 189.00 already (41.99994, 188.99973): the
      // cent that reaches the base owes nothing more.
      {"a run reaching the base to the cent", kFL,
       {{"2026-03-06", {"6999.99"}}, {"2026-03-20", {"0.01"}}, {"2026-04-03"}},
       {{"FUTA", 42}, {"SUTA", 189}}},
      // 4,500 of the 184,500 base left: 279, then nothing.
      {"Social Security base, two runs on one date", kFL,
       {{"2026-06-05", {"180000"}}, {"2026-06-19", {"5000"}}, {"2026-06-19", {"5000"}}},
       {{"SS", 11439}, {"ErSS", 11439}}},
      // Wages of 215,000: 0.9 % of the 15,000 above 200,000 on top of 1.45 %.
      {"Additional Medicare, two runs on one date", kFL,
       {{"2026-11-06", {"195000"}}, {"2026-11-20", {"10000"}}, {"2026-11-20", {"10000"}}},
       {{"Medicare", 3117.5 + 135}, {"ErMed", 3117.5}}},
      // Two runs of one date share the period's weekly cap (0.60 x 2).
      {"disability's weekly cap on one date", kNY100,
       {{"2026-03-06"}, {"2026-03-06", {"500"}}, {"2026-03-20", {"500"}}},
       {{"SDI", 1.2 + 0 + 1.2}}},
      // The cap less what was deducted: 16.62 a period would pass 411.91.
      {"paid family leave 2026, biweekly", kNY100, Dates(2026, 26, 14),
       {{"Gross", 100000}, {"PFL", 411.91}}},
      {"paid family leave 2025, semimonthly", kNY100Semi, Dates(2025, 24, 0),
       {{"Gross", 100000}, {"PFL", 354.53}}},
      // Unemployment on a base reached in the year is the rate times the
      // base: 4.1 % of 12,800 (2025) and of 17,600 (2026).
      {"NY unemployment 2025", kNY100Semi, Dates(2025, 24, 0), {{"SUTA", 524.8}}},
      {"NY unemployment 2026, a salary's periods add up to it", kNY250, Dates(2026, 24, 0),
       {{"Gross", 250000}, {"SUTA", 721.6}, {"SS", 11439}}},
  };
  for (const auto& c : cases) {
    TestBook b;
    PutOK(b, "employee", "e", c.employee);
    PostYear(b, "e", c.runs);
    auto r = Calc(b, "payroll_reports", {{"year", {c.runs.front().date.substr(0, 4)}}});
    ASSERT_TRUE(r.has_value()) << c.what;
    ASSERT_EQ((*r)["employees"].size(), 1u) << c.what;
    for (const auto& [key, want] : c.year)
      EXPECT_NEAR((*r)["employees"][0][key].get<double>(), want, 1e-6) << c.what << " " << key;
  }
}

// Posted or draft, a run's line sees the posted runs of the year and the
// lines before it in the same run.
TEST(PayrollYear, APreviewCountsEveryPostedRunOfTheYearAndEarlierLines) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PostYear(b, "fl", {{"2026-03-20", {"6000"}}, {"2026-12-31", {"500"}}});
  PutOK(b, "payrun", "now", RunBody(Line("fl", R"(,"gross":300)") + "," + Line("fl", R"(,"gross":300)"), "2026-01-16"));
  const Json run = Preview(b, "now");
  // 500 of the base left: 300, then 200.
  EXPECT_EQ(run["lines"][0]["futa"], 1.8);
  EXPECT_EQ(run["lines"][1]["futa"], 1.2);
  EXPECT_DOUBLE_EQ(ytd(b.book(), "fl", "2026-01-01"), 6500);
}

// A salary's last period of the year takes the rounding; the others are
// the salary's share.
TEST(PayrollYear, ASalarysLastPeriodTakesTheRounding) {
  TestBook b;
  PutOK(b, "employee", "e", kNY250);
  std::vector<YearRun> runs = Dates(2026, 24, 0);
  runs.pop_back();
  PostYear(b, "e", runs);
  EXPECT_EQ(b.Rec("payrun", "r22")["lines"][0]["gross_dollars"], 10416.67);
  // An entered gross is no period of the salary.
  PostRun(b, "bonus", RunBody(Line("e", R"(,"gross":"1000")"), "2026-12-20"));
  PutOK(b, "payrun", "last", RunBody(Line("e") + "," + Line("e"), "2026-12-31"));
  const Json run = Preview(b, "last");
  EXPECT_EQ(run["lines"][0]["gross_dollars"], 10416.59);
  EXPECT_EQ(run["lines"][1]["gross_dollars"], 10416.67);
}

// The W-2 boxes and the 941 lines an employer copies, for the 250,000
// New York employee paid twice a month.
TEST(PayrollYear, ReportsTheW2BoxesAndThe941Lines) {
  TestBook b;
  PutOK(b, "employee", "e", kNY250);
  PostYear(b, "e", Dates(2026, 24, 0));
  auto r = Calc(b, "payroll_reports", {{"year", {"2026"}}});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ((*r)["w2"].size(), 1u);
  const Json& w2 = (*r)["w2"][0];
  const Json& emp = (*r)["employees"][0];
  // Medicare 1.45 % per period (151.04 x 24) and 0.9 % of the 50,000 above
  // 200,000.
  EXPECT_EQ(base::json::encode(w2).value(),
            fmt::format(R"({{"name":"Ana","state":"NY","wages":250000,"fed_withheld":{},"ss_wages":184500,)"
                        R"("ss_withheld":11439,"medicare_wages":250000,"medicare_withheld":4074.96,"sdi":{},"pfl":411.91,)"
                        R"("state_wages":250000,"state_withheld":{},"local_withheld":0,"qualified_overtime":0}})",
                        base::json::encode(Json(base::round_cents(emp["Fed"].get<double>()))).value(),
                        base::json::encode(Json(base::round_cents(emp["SDI"].get<double>()))).value(),
                        base::json::encode(Json(base::round_cents(emp["StateWH"].get<double>()))).value()));
  EXPECT_EQ(w2["sdi"], 31.2);

  // The year's 941 lines: 5a 184,500 x 12.4 %, 5c 250,000 x 2.9 %, 5d
  // 50,000 x 0.9 %; line 7 the cents the paychecks differ by.
  const Json& f = (*r)["form941"];
  EXPECT_EQ(f["ss_wages"], 184500);
  EXPECT_EQ(f["ss_wages_tax"], 22878);
  EXPECT_EQ(f["medicare_wages"], 250000);
  EXPECT_EQ(f["medicare_wages_tax"], 7250);
  EXPECT_EQ(f["addl_medicare_wages"], 50000);
  EXPECT_EQ(f["addl_medicare_tax"], 450);
  EXPECT_EQ(f["fractions_of_cents"], -0.08);
  EXPECT_NEAR(f["taxes_before_adjustments"].get<double>() + f["fractions_of_cents"].get<double>(),
              f["total_deposits_due"].get<double>(), 1e-9);

  // Each quarter's lines add up to its paychecks, and the quarters to the
  // year; the Social Security base is reached in September.
  double ss_wages = 0, addl = 0, deposits = 0;
  for (int q = 1; q <= 4; ++q) {
    auto rq = Calc(b, "payroll_reports", {{"year", {"2026"}}, {"quarter", {std::to_string(q)}}});
    ASSERT_TRUE(rq.has_value());
    const Json& fq = (*rq)["form941"];
    const Json& p = (*rq)["period"];
    EXPECT_NEAR(fq["taxes_before_adjustments"].get<double>() + fq["fractions_of_cents"].get<double>(),
                base::round_cents(p["Fed"].get<double>() + p["SS"].get<double>() + p["ErSS"].get<double>() +
                                  p["Medicare"].get<double>() + p["ErMed"].get<double>()),
                1e-9)
        << q;
    ss_wages += fq["ss_wages"].get<double>();
    addl += fq["addl_medicare_wages"].get<double>();
    deposits += fq["total_deposits_due"].get<double>();
    if (q == 4) {
      EXPECT_EQ(fq["ss_wages"], 0);
    }
  }
  EXPECT_NEAR(ss_wages, 184500, 1e-6);
  EXPECT_NEAR(addl, 50000, 1e-6);
  EXPECT_NEAR(deposits, f["total_deposits_due"].get<double>(), 1e-6);
}

// 180,000 and two runs of 5,000 in June: the quarter's Social Security
// wages are the base.
TEST(PayrollYear, TheQuartersSocialSecurityWagesStopAtTheBase) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PostYear(b, "fl", {{"2026-06-05", {"180000"}}, {"2026-06-19", {"5000"}}, {"2026-06-19", {"5000"}}});
  auto r = Calc(b, "payroll_reports", {{"year", {"2026"}}, {"quarter", {"2"}}});
  ASSERT_TRUE(r.has_value());
  const Json& f = (*r)["form941"];
  EXPECT_EQ(f["ss_wages"], 184500);
  EXPECT_EQ(f["ss_wages_tax"], 22878);
  EXPECT_EQ(f["ss_tax"], 22878);
  EXPECT_EQ(f["fractions_of_cents"], 0);
  // A Florida employee has no state wages.
  EXPECT_EQ((*r)["w2"][0]["state_wages"], 0);
}

TEST(PayrunPreview, GrossPayComesFromTheEntryOrTheRate) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PutOK(b, "employee", "hourly",
        R"({"name":"H","state":"FL","filing":"single","w4_extra":"15","pay_freq":"weekly","pay_type":"hourly",)"
        R"("rate":"20.00"})");
  PutOK(b, "payrun", "r1",
        RunBody(Line("fl", R"(,"gross":"1234.56")") + "," + Line("hourly") + "," +
                Line("hourly", R"(,"hours":10.005)")));
  const Json run = Preview(b, "r1");
  EXPECT_EQ(run["lines"][0]["gross_dollars"], 1234.56);
  // No hours: every wage-based figure is 0, but the extra withholding stays.
  ExpectFigures(run["lines"][1], {0, 15, 0, 0, 0, 0, 0, 0, 0, 0, -15, 0, 0}, "no hours");
  // 20 x 10.005 = 200.10 after rounding.
  EXPECT_EQ(run["lines"][2]["gross_dollars"], 200.1);
}

TEST(PayrunPreview, UsesTheNearestTableYear) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PutOK(b, "employee", "nyc", kNYC);
  // 2027 has no tables: 2026's. 2022 precedes them: the federal rows of
  // 2023, the first year held (Pub 15-T 2023: 52,000 less 13,850, 1,100 +
  // 12 % of 27,150 = 4,358 a year, 167.62 a fortnight), New York's of 2025,
  // its first; Florida's first year is 2026. 2024 has its own (52,000 less
  // 14,600: 1,160 + 12 % of 25,800 = 4,256, 163.69).
  PutOK(b, "payrun", "y27", RunBody(Line("fl"), "2027-01-15"));
  PutOK(b, "payrun", "y22", RunBody(Line("fl") + "," + Line("nyc"), "2022-01-14"));
  PutOK(b, "payrun", "y24", RunBody(Line("fl"), "2024-01-12"));
  EXPECT_EQ(Preview(b, "y27")["lines"][0]["fed_wh"], 156.15);
  const Json old = Preview(b, "y22");
  ExpectFigures(old["lines"][0], {2000, 167.62, 124, 29, 0, 0, 0, 0, 12, 54, 1679.38, 124, 29}, "FL 2022");
  EXPECT_EQ(old["lines"][1]["state_wh"], 88.02);
  EXPECT_EQ(old["lines"][1]["suta"], 82);
  EXPECT_EQ(Preview(b, "y24")["lines"][0]["fed_wh"], 163.69);
}

// Pub 15-T (2025), Worksheet 1A and the annual percentage method tables: the
// adjusted annual wage less 8,600 (12,900 married) against tables whose zero
// bracket ends at 6,400 single, 17,100 married and 13,900 head of household,
// that is the wage less a 15,000 / 30,000 / 22,500 deduction. P.L. 119-21
// raised the 2025 standard deduction but the IRS kept these tables.
TEST(PayrunPreview, WithholdsTwentyTwentyFiveByItsPublishedTables) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PutOK(b, "employee", "fl2", kFLStep2);
  PutOK(b, "employee", "nyc", kNYC);
  PutOK(b, "employee", "mfj",
        R"({"name":"M","state":"FL","filing":"married","pay_freq":"biweekly","pay_type":"salary","rate":52000})");
  PutOK(b, "employee", "hoh",
        R"({"name":"H","state":"FL","filing":"hoh","pay_freq":"biweekly","pay_type":"salary","rate":52000})");
  PutOK(b, "payrun", "r25",
        RunBody(Line("fl") + "," + Line("fl2") + "," + Line("nyc") + "," + Line("mfj") + "," + Line("hoh"),
                "2025-06-13", "2025-05-31", "2025-06-13"));
  const Json run = Preview(b, "r25");
  //                 gross  fed_wh  ss   med  state  local  sdi  pfl   futa suta net      er_ss er_med
  // Single: 52,000 - 15,000 = 37,000; 1,192.50 + 12% x 25,075 = 4,201.50 a year.
  ExpectFigures(run["lines"][0], {2000, 161.6, 124, 29, 0, 0, 0, 0, 12, 54, 1685.4, 124, 29}, "FL 2025");
  // Step 2 ticked: the checkbox table's zero bracket ends at 7,500.
  EXPECT_EQ(run["lines"][1]["fed_wh"], 278.73);
  // New York by the tables of 2025 (NYS-50-T-NYS 1/23: 600 + 5.5 % of
  // 30,700), paid family leave 0.388 % and the 12,800 unemployment wage base.
  ExpectFigures(run["lines"][2], {2000, 161.6, 124, 29, 88.02, 60.92, 1.2, 7.76, 12, 82, 1527.5, 124, 29},
                "NYC 2025");
  // Married: 10 % of 22,000; head of household: 1,700 + 12 % x 12,500.
  EXPECT_EQ(run["lines"][3]["fed_wh"], 84.62);
  EXPECT_EQ(run["lines"][4]["fed_wh"], 123.08);
  Employee single;
  single.filing = "single";
  single.pay_freq = "biweekly";
  EXPECT_EQ(fedWithholding(2025, 2000, single), 161.6);
  EXPECT_EQ(fedWithholding(2026, 2000, single), 156.15);
}

// Tables without the employer's withholding rows (a document of an earlier
// release) withhold by the return's schedule: above 107,650 of New York AGI
// (the year's wages here) the tax includes the supplemental tax of Tax Law
// §601(d-1); withholding stays within a few dollars of that tax over the
// year. 2026, no allowances.
TEST(PayrunPreview, WithoutTheEmployersRowsWithholdsTheReturnsSupplementalTax) {
  taxdata::NYPay ny = taxdata::NY(2026).value;
  ny.WHSingle.clear();
  ny.WHMarried.clear();
  struct Row {
    const char* filing;
    const char* freq;
    double salary, tax, per_period;
  };
  const std::vector<Row> rows = {
      // Below the threshold: the brackets alone, 4,190.10 + 5.9 % x 11,350.
      {"single", "weekly", 100000, 4859.75, 93.46},
      // 6,629.75 + (5.9 % x 122,000 - 6,629.75) x 0.4470.
      {"single", "weekly", 130000, 6883.76, 132.38},
      // 8,163.75 + (8,732 - 8,163.75) x 0.9670.
      {"single", "weekly", 156000, 8713.25, 167.56},
      // Past the phase-in: 5.9 % of all of the 192,000.
      {"single", "biweekly", 200000, 11328, 435.69},
      // Married, second bracket of recapture: 9,712.80 + 333 + 807 x 0.7690.
      {"married", "biweekly", 200000, 10666.383, 410.25},
  };
  for (const auto& r : rows) {
    Employee e;
    e.state = "NY";
    e.filing = r.filing;
    e.pay_freq = r.freq;
    const int P = PayPeriods(r.freq);
    const double wh = nyWithholding(ny, r.salary / P, e).state;
    EXPECT_EQ(wh, r.per_period) << r.filing << " " << r.salary;
    EXPECT_NEAR(wh * P, r.tax, 1) << r.filing << " " << r.salary;
  }
}

TEST(PayrunPreview, FollowsTheEmployersRatesAndNonprofitRules) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PutOK(b, "employee", "nyc", kNYC);
  PutOK(b, "bizsettings", "main", R"({"sui_rate":3,"fl_rt_rate":1})");
  PutOK(b, "payrun", "r1", RunBody(Line("fl") + "," + Line("nyc")));
  Json run = Preview(b, "r1");
  EXPECT_EQ(run["lines"][0]["suta"], 20);
  EXPECT_EQ(run["lines"][1]["suta"], 60);

  // A 501(c)(3) (a nonprofit of no other type) owes no FUTA, and with two
  // employees no state unemployment tax either; the employee's figures
  // stay as they are.
  const double ny_net = run["lines"][1]["net"];
  TestBook np("nonprofit");
  PutOK(np, "employee", "fl", kFL);
  PutOK(np, "employee", "nyc", kNYC);
  PutOK(np, "payrun", "r1", RunBody(Line("fl") + "," + Line("nyc")));
  run = Preview(np, "r1");
  ExpectFigures(run["lines"][0], {2000, 156.15, 124, 29, 0, 0, 0, 0, 0, 0, 1690.85, 124, 29}, "nonprofit FL");
  EXPECT_EQ(run["lines"][1]["futa"], 0);
  EXPECT_EQ(run["lines"][1]["suta"], 0);
  EXPECT_EQ(run["lines"][1]["net"], ny_net);
}

TEST(PayrunPreview, RefusesWhatItCannotCompute) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PutOK(b, "employee", "gone", kNYC);
  PutOK(b, "employee", "hourly",
        R"({"name":"H","state":"FL","filing":"single","pay_freq":"weekly","pay_type":"hourly","rate":"9999999999999"})");
  PutOK(b, "payrun", "orphan", RunBody(Line("fl") + "," + Line("gone")));
  PutOK(b, "payrun", "absurd", RunBody(Line("hourly", R"(,"hours":1e300)")));
  // An employee deleted while a run named them (as earlier releases let).
  b.Event("rec.del", Json(ledger::RecDel{"employee", "gone"}));

  for (std::string id : {"orphan", "absurd"}) {
    auto r = Calc(b, "payrun_preview", {{"id", {id}}});
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(KeyOf(r.error()), "err.bad_request") << id;
    auto p = b.Act("payrun_post", fmt::format(R"({{"id":"{}","account":"id1000"}})", id));
    ASSERT_FALSE(p.has_value()) << id;
    EXPECT_EQ(KeyOf(p.error()), "err.bad_request") << id;
  }
  for (const modules::Query& q : {modules::Query{{"id", {"nope"}}}, modules::Query{}}) {
    auto r = Calc(b, "payrun_preview", q);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), base::Code::NotFound);
  }
}

TEST(PayrunPreview, APostedRunKeepsItsStoredFigures) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PostRun(b, "r1", RunBody(Line("fl")));
  const Json stored = b.Rec("payrun", "r1");
  // Later changes to the rates or the employee do not reach it.
  PutOK(b, "bizsettings", "main", R"({"fl_rt_rate":5})");
  PutOK(b, "employee", "fl", std::string(kFL).replace(kFL.find("52000"), 5, "99999"));
  EXPECT_EQ(Preview(b, "r1"), stored);
  EXPECT_EQ(stored["lines"][0]["suta"], 54);
}

// ---- posting -----------------------------------------------------------------------------

// The lines of an entry as "Dr|Cr code amount", in entry order.
std::vector<std::string> Lines(const TestBook& b, std::string_view entry_id) {
  std::vector<std::string> out;
  const ledger::Entry* e = b.book().FindEntry(entry_id);
  if (!e) {
    ADD_FAILURE() << "no entry " << entry_id;
    return out;
  }
  for (const auto& l : e->lines) {
    const ledger::Account* a = b.book().Account(l.account);
    out.push_back(fmt::format("{} {} {}", l.debit ? "Dr" : "Cr", a ? a->code : "?",
                              ledger::FormatPlain(l.debit ? l.debit : l.credit)));
  }
  return out;
}

TEST(PayrunPost, PostsOneBalancedEntryAndLocksTheRun) {
  struct Row {
    std::string type;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"sole_prop", {"Dr 6160 2000.00", "Dr 6120 219.00", "Cr 1000 1690.85", "Cr 2200 528.15"}},
      {"mmllc", {"Dr 6160 2000.00", "Dr 6120 219.00", "Cr 1000 1690.85", "Cr 2200 528.15"}},
      // A 501(c)(3) owes neither FUTA nor, with one employee, Florida's tax;
      // its employer taxes are booked apart from the wages.
      {"nonprofit", {"Dr 5000 2000.00", "Dr 5010 153.00", "Cr 1000 1690.85", "Cr 2200 462.15"}},
  };
  for (const auto& row : rows) {
    TestBook b(row.type);
    PutOK(b, "employee", "fl", kFL);
    PutOK(b, "payrun", "r1", RunBody(Line("fl")));
    const std::int64_t seq = b.last_seq();
    auto r = b.Act("payrun_post", R"({"id":"r1","account":"id1000"})");
    ASSERT_TRUE(r.has_value()) << row.type << ": " << r.error().message();
    EXPECT_EQ(b.last_seq(), seq + 2) << row.type;

    const Json stored = b.Rec("payrun", "r1");
    EXPECT_EQ(*r, stored) << row.type;
    EXPECT_EQ(stored["status"], "posted") << row.type;
    EXPECT_EQ(stored["account"], "id1000") << row.type;
    EXPECT_EQ(stored["lines"][0]["net"], 1690.85) << row.type;
    const std::string entry_id = stored["entry"].get<std::string>();
    EXPECT_EQ(entry_id.size(), 32u) << row.type;
    EXPECT_EQ(Lines(b, entry_id), row.lines) << row.type;
    const ledger::Entry* e = b.book().FindEntry(entry_id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->date, "2026-01-16");
    EXPECT_EQ(e->memo, "Payroll 2026-01-01 – 2026-01-14");
    EXPECT_EQ(e->source, "payroll");
    EXPECT_EQ(e->payee, "");
  }
}

TEST(PayrunPost, AddsUpEveryLineOfTheRun) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PutOK(b, "employee", "nyc", kNYC);
  PutOK(b, "employee", "yon", kYonkers);
  PostRun(b, "r1", RunBody(Line("fl") + "," + Line("nyc") + "," + Line("yon", R"(,"hours":160)")));
  // Wages 8,000; employer 219 + 247 + 494; net 1,690.85 + 1,533.79 + 3,358.56.
  EXPECT_EQ(Lines(b, b.Rec("payrun", "r1")["entry"].get<std::string>()),
            (std::vector<std::string>{"Dr 6160 8000.00", "Dr 6120 960.00", "Cr 1000 6583.20", "Cr 2200 2376.80"}));
}

TEST(PayrunPost, RefusalsEmitNothing) {
  struct Row {
    std::string what, body, key;
    Json args = Json::array();
  };
  const std::vector<Row> rows = {
      {"bad json", R"({"id":"r1","account":"id1000","x":1})", "err.bad_request"},
      {"no run", R"({"id":"nope","account":"id1000"})", "err.bad_request"},
      {"posted run", R"({"id":"done","account":"id1000"})", "err.bad_request"},
      {"liability", R"({"id":"r1","account":"id2200"})", "err.bad_request"},
      {"receivable", R"({"id":"r1","account":"id1100"})", "err.bad_request"},
      {"inventory", R"({"id":"r1","account":"id1200"})", "err.bad_request"},
      {"accumulated depreciation", R"({"id":"r1","account":"id1590"})", "err.bad_request"},
      {"no account", R"({"id":"r1","account":"nope"})", "err.bad_request"},
      {"inactive bank", R"({"id":"r1","account":"id1090"})", "err.inactive_account", Json::array({"1090"})},
      {"closed year", R"({"id":"y25","account":"id1000"})", "err.year_closed", Json::array({2025})},
      {"zero pay", R"({"id":"zero","account":"id1000"})", "err.line_one_side", Json::array({1})},
  };
  for (const auto& row : rows) {
    TestBook b;
    PutOK(b, "employee", "fl", kFL);
    PutOK(b, "employee", "idle", R"({"name":"I","state":"FL","filing":"single","pay_freq":"weekly","pay_type":"hourly"})");
    PostRun(b, "done", RunBody(Line("fl")));
    PutOK(b, "payrun", "r1", RunBody(Line("fl")));
    PutOK(b, "payrun", "y25", RunBody(Line("fl"), "2025-06-30"));
    PutOK(b, "payrun", "zero", RunBody(Line("idle")));
    b.Account("1090", "asset");
    ledger::Account off = *b.book().Account("id1090");
    off.active = false;
    b.Event("account.updated", Json(off));
    b.Event("year.closed", Json{{"year", 2025}});
    const std::int64_t seq = b.last_seq();
    auto r = b.Act("payrun_post", row.body);
    ASSERT_FALSE(r.has_value()) << row.what;
    EXPECT_EQ(KeyOf(r.error()), row.key) << row.what;
    EXPECT_EQ(r.error().find_validation()->args(), row.args) << row.what;
    EXPECT_EQ(b.last_seq(), seq) << row.what;
    EXPECT_EQ(b.Rec("payrun", "r1")["status"], "draft") << row.what;
  }
}

TEST(PayrunPost, NeedsThePayrollAccounts) {
  for (std::string code : {"6120", "6160", "2200"}) {
    TestBook b;
    PutOK(b, "employee", "fl", kFL);
    PutOK(b, "payrun", "r1", RunBody(Line("fl")));
    b.Event("account.deleted", Json{{"id", "id" + code}});
    const std::int64_t seq = b.last_seq();
    auto r = b.Act("payrun_post", R"({"id":"r1","account":"id1000"})");
    ASSERT_FALSE(r.has_value()) << code;
    EXPECT_EQ(KeyOf(r.error()), "err.missing_account") << code;
    EXPECT_EQ(r.error().find_validation()->args(), Json::array({"6160 / 6120 / 2200"})) << code;
    EXPECT_EQ(b.last_seq(), seq) << code;
  }
  // The same text on a nonprofit book without its 5000.
  TestBook np("nonprofit");
  PutOK(np, "employee", "fl", kFL);
  PutOK(np, "payrun", "r1", RunBody(Line("fl")));
  np.Event("account.deleted", Json{{"id", "id5000"}});
  auto r = np.Act("payrun_post", R"({"id":"r1","account":"id1000"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().find_validation()->args(), Json::array({"6160 / 6120 / 2200"}));
}

// ---- reports --------------------------------------------------------------------------------

TEST(PayrollReports, TotalsPostedRunsByQuarterAndEmployee) {
  TestBook b;
  PutOK(b, "employee", "fl", kFL);
  PutOK(b, "employee", "nyc", kNYC);
  PutOK(b, "employee", "gone", kFL);
  PostRun(b, "q1", RunBody(Line("nyc") + "," + Line("gone", R"(,"gross":1000)"), "2026-03-31"));
  PostRun(b, "q2a", RunBody(Line("fl"), "2026-04-01"));
  PostRun(b, "q2b", RunBody(Line("fl") + "," + Line("nyc"), "2026-06-30"));
  PostRun(b, "q3", RunBody(Line("fl"), "2026-07-01"));
  PostRun(b, "other", RunBody(Line("fl"), "2025-06-30"));
  PutOK(b, "payrun", "draft", RunBody(Line("fl"), "2026-05-01"));
  // An employee deleted after being paid (as earlier releases let).
  b.Event("rec.del", Json(ledger::RecDel{"employee", "gone"}));

  auto q2 = Calc(b, "payroll_reports", {{"year", {"2026"}}, {"quarter", {"2"}}});
  ASSERT_TRUE(q2.has_value()) << q2.error().message();
  EXPECT_EQ((*q2)["year"], 2026);
  EXPECT_EQ((*q2)["quarter"], 2);
  // Q2: fl twice, nyc once.
  const Json& p = (*q2)["period"];
  EXPECT_EQ(p["Name"], "");
  EXPECT_DOUBLE_EQ(p["Gross"].get<double>(), 6000);
  EXPECT_DOUBLE_EQ(p["Fed"].get<double>(), 3 * 156.15);
  EXPECT_DOUBLE_EQ(p["StateWH"].get<double>(), 86.3);
  EXPECT_DOUBLE_EQ(p["Local"].get<double>(), 60.92);
  EXPECT_DOUBLE_EQ(p["SUTA"].get<double>(), 54 + 54 + 82);
  EXPECT_EQ(base::json::encode((*q2)["form941"]).value(),
            R"({"addl_medicare_tax":0,"addl_medicare_wages":0,"fed_withheld":468.45,"fractions_of_cents":0,)"
            R"("medicare_tax":174,"medicare_wages":6000,"medicare_wages_tax":174,"ss_tax":744,"ss_wages":6000,)"
            R"("ss_wages_tax":744,"taxes_before_adjustments":1386.45,"total_deposits_due":1386.45,"wages":6000})");
  EXPECT_EQ((*q2)["note"]["en"],
            "Estimates — check before filing 941 / 940 / NYS-45 / RT-6 and W-2; federal payroll taxes are usually "
            "deposited monthly or semiweekly via EFTPS");

  // Employees cover the whole year, sorted by name; a deleted one has none.
  const Json& emps = (*q2)["employees"];
  ASSERT_EQ(emps.size(), 3u);
  EXPECT_EQ(emps[0]["Name"], "");
  EXPECT_EQ(emps[0]["State"], "");
  EXPECT_DOUBLE_EQ(emps[0]["Gross"].get<double>(), 1000);
  EXPECT_EQ(emps[1]["Name"], "Flo");
  EXPECT_EQ(emps[1]["State"], "FL");
  EXPECT_DOUBLE_EQ(emps[1]["Gross"].get<double>(), 6000);
  EXPECT_EQ(emps[2]["Name"], "Nia");
  EXPECT_DOUBLE_EQ(emps[2]["Gross"].get<double>(), 4000);
  std::vector<std::string> keys;
  for (const auto& [k, v] : emps[2].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Name", "State", "Gross", "Fed", "SS", "Medicare", "StateWH", "Local",
                                            "SDI", "PFL", "ErSS", "ErMed", "FUTA", "SUTA"}));

  // Quarter missing or not a number: the whole year; any other number is
  // echoed and may match nothing.
  struct Row {
    modules::Query q;
    int quarter;
    double gross;
  };
  const std::vector<Row> rows = {
      {{{"year", {"2026"}}}, 0, 11000},
      {{{"year", {"2026"}}, {"quarter", {"x"}}}, 0, 11000},
      {{{"year", {"2026"}}, {"quarter", {"1.5"}}}, 0, 11000},
      {{{"year", {"2026"}}, {"quarter", {"1"}}}, 1, 3000},
      {{{"year", {"2026"}}, {"quarter", {"3"}}}, 3, 2000},
      {{{"year", {"2026"}}, {"quarter", {"5"}}}, 5, 0},
      {{{"year", {"2026"}}, {"quarter", {"-1"}}}, -1, 0},
  };
  for (const auto& row : rows) {
    auto r = Calc(b, "payroll_reports", row.q);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["quarter"], row.quarter) << row.quarter;
    EXPECT_DOUBLE_EQ((*r)["period"]["Gross"].get<double>(), row.gross) << row.quarter;
    EXPECT_EQ((*r)["employees"].size(), 3u) << row.quarter;
  }
  auto q5 = Calc(b, "payroll_reports", {{"year", {"2026"}}, {"quarter", {"5"}}});
  for (const auto& [k, v] : (*q5)["period"].items())
    if (v.is_number()) {
      EXPECT_EQ(v, 0) << k;
    }
  EXPECT_EQ((*q5)["form941"]["total_deposits_due"], 0);

  // A year without posted runs.
  auto none = Calc(b, "payroll_reports", {{"year", {"2024"}}});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ((*none)["employees"], Json::array());
  EXPECT_EQ((*none)["period"]["Gross"], 0);
}

}  // namespace
}  // namespace qv::biz
