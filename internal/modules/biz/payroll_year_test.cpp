// A year of payroll as an employer meets it: New York withholding by the
// employer's tables, a bonus paid as supplemental wages, overtime, a posted
// run corrected, a paid employee kept for the W-2, and the monthly tax
// liability Form 941 asks of a depositor.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/modules/biz/payroll.h"
#include "internal/modules/biz/payroll_test_util.h"
#include "internal/modules/biz/test_book.h"

namespace qv::biz {
namespace {

using base::Json;
using testing::KeyOf;
using testing::Reg;
using testing::TestBook;
using testing::CalcOK;
using testing::Line;
using testing::PostRun;
using testing::Preview;
using testing::PutOK;

// ---- fixtures ------------------------------------------------------------------

std::string Emp(std::string_view state, std::string_view filing, int allowances, std::string_view freq,
                std::string_view type, std::string_view rate, std::string_view extra = "") {
  return fmt::format(R"({{"name":"E {0} {1}","state":"{0}","filing":"{1}","ny_allowances":{2},"pay_freq":"{3}",)"
                     R"("pay_type":"{4}","rate":"{5}","active":true{6}}})",
                     state, filing, allowances, freq, type, rate, extra);
}

// A run paid on `date` of the given lines (JSON objects), with more
// members of the run in `extra`.
std::string RunOf(std::string_view date, std::string_view lines, std::string_view extra = "") {
  return fmt::format(R"({{"date":"{0}","period_start":"{0}","period_end":"{0}","lines":[{1}]{2}}})", date, lines,
                     extra);
}

Json Reports(const TestBook& b, int year, int quarter = 0) {
  modules::Query q{{"year", {std::to_string(year)}}};
  if (quarter) q["quarter"] = {std::to_string(quarter)};
  return CalcOK(b, "payroll_reports", q);
}

// Every other Friday of 2025 from 3 January: 26 pay dates.
std::vector<std::string> Fridays2025() {
  std::vector<std::string> out;
  const int per_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int m = 1, d = 3;
  while (m <= 12) {
    out.push_back(fmt::format("2025-{:02d}-{:02d}", m, d));
    d += 14;
    while (m <= 12 && d > per_month[m - 1]) d -= per_month[m++ - 1];
  }
  return out;
}

// ---- New York withholding ----------------------------------------------------------

// NYS-50-T-NYS, exact calculation: the year's wages less the deduction
// allowance (7,400 single, 7,950 married) and 1,000 an exemption, taxed by
// Table II of the pay date's edition (1/23 for 2025, 1/26 for 2026).
TEST(NYWithholding, FollowsTheEmployersTablesOfThePayDatesYear) {
  struct Row {
    const char* what;
    const char* filing;
    int allowances;
    const char* freq;
    const char* salary;
    const char* date;
    double state;
  } rows[] = {
      // 200,600 of net wages: 9,832 + 6.50 % of 42,950 (2025), 9,673 + 6.40 % (2026).
      {"a high earner", "single", 0, "biweekly", "208000", "2025-03-14", 485.53},
      {"a high earner", "single", 0, "biweekly", "208000", "2026-03-13", 477.76},
      // 43,600: 600 + 5.5 % of 29,700; 586 + 5.4 % in 2026.
      {"single, one allowance", "single", 1, "biweekly", "52000", "2025-03-14", 85.90},
      {"single, one allowance", "single", 1, "biweekly", "52000", "2026-03-13", 84.22},
      // 50,050: married rows start from the single brackets; the 1/23 edition's
      // married row prints 5.55 % (600 + 5.55 % of 36,150).
      {"married, two allowances", "married", 2, "biweekly", "60000", "2025-11-21", 100.24},
      {"married, two allowances", "married", 2, "biweekly", "60000", "2026-01-16", 97.62},
      // 169,050: 9,546 + 8.11 % of 11,400.
      {"married, a recapture row", "married", 3, "semimonthly", "180000", "2025-06-13", 436.27},
      // 392,050: 27,600 + 7.35 % of 18,850.
      {"married, above the recapture", "married", 0, "biweekly", "400000", "2026-06-12", 1114.83},
      // Head of household withholds as single: 32,600 of net wages.
      {"head of household", "hoh", 0, "weekly", "40000", "2025-06-13", 31.32},
      // Method III: 10.45 % of the whole 1,192,600.
      {"above the top row", "single", 0, "monthly", "1200000", "2025-06-13", 10385.56},
      {"below the allowance", "single", 0, "weekly", "7000", "2025-06-13", 0},
  };
  for (const auto& r : rows) {
    TestBook b;
    PutOK(b, "employee", "e", Emp("NY", r.filing, r.allowances, r.freq, "salary", r.salary));
    PutOK(b, "payrun", "r", RunOf(r.date, Line("e")));
    const Json line = Preview(b, "r")["lines"][0];
    EXPECT_EQ(line["state_wh"], r.state) << r.what << " " << r.date;
    EXPECT_EQ(line["local_wh"], 0) << r.what << " " << r.date;
  }
}

// The Yonkers surcharge is 16.75 % of the state figure; New York City's
// own schedule is unchanged by the state's tables.
TEST(NYWithholding, YonkersAndTheCityFollowTheStatesFigure) {
  TestBook b;
  PutOK(b, "employee", "yon", Emp("NY", "single", 1, "biweekly", "salary", "52000", R"(,"yonkers":true)"));
  PutOK(b, "employee", "nyc", Emp("NY", "single", 0, "biweekly", "salary", "52000", R"(,"nyc":true)"));
  PutOK(b, "payrun", "r", RunOf("2026-03-13", Line("yon") + "," + Line("nyc")));
  const Json run = Preview(b, "r");
  EXPECT_EQ(run["lines"][0]["state_wh"], 84.22);
  EXPECT_EQ(run["lines"][0]["local_wh"], 14.11);  // 16.75 % of 84.2231
  EXPECT_EQ(run["lines"][1]["state_wh"], 86.30);
  EXPECT_EQ(run["lines"][1]["local_wh"], 60.92);
}

// Tables without the employer's rows (a document of an earlier release)
// withhold as before: by the return's schedule.
TEST(NYWithholding, TablesWithoutTheEmployersRowsKeepTheReturnsSchedule) {
  taxdata::NYPay ny = taxdata::NY(2026).value;
  ASSERT_FALSE(ny.WHSingle.empty());
  Employee e;
  e.state = "NY";
  e.filing = "single";
  e.pay_freq = "biweekly";
  EXPECT_EQ(nyWithholding(ny, 2000, e).state, 86.30);
  ny.WHSingle.clear();
  ny.WHMarried.clear();
  EXPECT_EQ(nyWithholding(ny, 2000, e).state, 85.04);
}

// The published rows run on from one another within a few dollars: a
// mistyped rate or amount would break the chain.
TEST(NYWithholding, TheTablesRowsJoin) {
  for (int year : {2025, 2026}) {
    const taxdata::NYPay ny = taxdata::NY(year).value;
    EXPECT_EQ(ny.WHAllowSingle, 7400) << year;
    EXPECT_EQ(ny.WHAllowMarried, 7950) << year;
    EXPECT_EQ(ny.WHExemption, 1000) << year;
    EXPECT_EQ(ny.WHSuppRate, 0.117) << year;
    for (const auto* rows : {&ny.WHSingle, &ny.WHMarried}) {
      ASSERT_GE(rows->size(), 13u) << year;
      for (size_t i = 1; i < rows->size(); ++i) {
        const auto& a = (*rows)[i - 1];
        const auto& b = (*rows)[i];
        EXPECT_GT(b[0], a[0]) << year << " row " << i;
        if (b[3] == 0) continue;  // Method III taxes the whole from here
        // The 1/23 edition's married row over 13,900 prints 5.55 % where the
        // next row's amount carries on from 5.50 %: the table is used as printed.
        const bool printed = year == 2025 && rows == &ny.WHMarried && i == 4;
        EXPECT_NEAR(a[1] + a[2] * (b[0] - a[3]), b[1], printed ? 34 : 3) << year << " row " << i;
        EXPECT_EQ(b[3], b[0]) << year << " row " << i;
      }
    }
  }
}

// Posted every other Friday of 2025, the high earner's W-2 box 17 is the
// tables' 485.53 a run; a bonus at the supplemental rate adds 11.70 %.
TEST(NYWithholding, TheYearsW2AddsUpTheRuns) {
  TestBook b;
  PutOK(b, "employee", "hi", Emp("NY", "single", 0, "biweekly", "salary", "208000"));
  const auto dates = Fridays2025();
  ASSERT_EQ(dates.size(), 26u);
  for (size_t i = 0; i < dates.size(); ++i) PostRun(b, fmt::format("r{}", i), RunOf(dates[i], Line("hi")));
  Json w2 = Reports(b, 2025)["w2"][0];
  EXPECT_EQ(w2["wages"], 208000);
  EXPECT_EQ(w2["state_withheld"], 12623.78);
  PostRun(b, "bonus", RunOf("2025-12-19", Line("hi", R"(,"gross":"20000")"), R"(,"supplemental":"flat")"));
  w2 = Reports(b, 2025)["w2"][0];
  EXPECT_EQ(w2["state_withheld"], 14963.78);
  EXPECT_EQ(w2["fed_withheld"], 26 * 1506.42 + 4400);
}

// ---- supplemental wages --------------------------------------------------------

// A $20,000 bonus to the single $208,000 employee (biweekly, 2025) paid as
// a run of its own on the regular pay date.
TEST(Supplemental, ABonusIsWithheldAtTheFlatRateOrByTheAggregateProcedure) {
  struct Case {
    const char* what;
    const char* marking;  // the run's "supplemental"
    bool regular_first;   // the regular run of the date posted before
    double fed, state;
  } cases[] = {
      // Regular wages: the bonus annualised as if it were a period's pay.
      {"not marked", "", true, 5626.82, 1433.12},
      // 22 % and New York's 11.70 %.
      {"flat", "flat", true, 4400, 2340},
      // Tax on 28,000 as one period's pay (8,493.47; New York 2,021.12)
      // less what the 8,000 had withheld (1,506.42; 485.53).
      {"aggregate", "aggregate", true, 6987.05, 1535.59},
      // No regular wages paid this year: the bonus as a period's pay.
      {"aggregate without regular wages", "aggregate", false, 5626.82, 1433.12},
  };
  for (const auto& c : cases) {
    TestBook b;
    PutOK(b, "employee", "hi", Emp("NY", "single", 0, "biweekly", "salary", "208000"));
    if (c.regular_first) PostRun(b, "pay", RunOf("2025-12-19", Line("hi")));
    const std::string marking = *c.marking ? fmt::format(R"(,"supplemental":"{}")", c.marking) : "";
    PutOK(b, "payrun", "bonus", RunOf("2025-12-19", Line("hi", R"(,"gross":"20000")"), marking));
    const Json line = Preview(b, "bonus")["lines"][0];
    EXPECT_EQ(line["fed_wh"], c.fed) << c.what;
    EXPECT_EQ(line["state_wh"], c.state) << c.what;
    // Social Security, Medicare and the state's other figures as for any pay.
    EXPECT_EQ(line["medicare"], 290) << c.what;
    EXPECT_EQ(line["sdi"], c.regular_first ? 0 : 1.2) << c.what;
    EXPECT_EQ(b.Rec("payrun", "bonus").value("supplemental", ""), c.marking) << c.what;
  }
}

// The part of the year's supplemental wages above $1,000,000 is withheld
// at 37 % whichever way the rest is; New York City withholds its 4.25 %
// and Yonkers its share of the state's.
TEST(Supplemental, ThePartAboveAMillionTakesTheTopRate) {
  TestBook b;
  PutOK(b, "employee", "nyc", Emp("NY", "single", 0, "biweekly", "salary", "208000", R"(,"nyc":true)"));
  PutOK(b, "employee", "yon", Emp("NY", "single", 0, "biweekly", "salary", "208000", R"(,"yonkers":true)"));
  PostRun(b, "big", RunOf("2026-03-13", Line("nyc", R"(,"gross":"990000")"), R"(,"supplemental":"flat")"));
  PutOK(b, "payrun", "more",
        RunOf("2026-06-12", Line("nyc", R"(,"gross":"20000")") + "," + Line("yon", R"(,"gross":"20000")"),
            R"(,"supplemental":"flat")"));
  const Json run = Preview(b, "more");
  // 10,000 at 22 % and 10,000 at 37 %; the other employee's first bonus.
  EXPECT_EQ(run["lines"][0]["fed_wh"], 5900);
  EXPECT_EQ(run["lines"][1]["fed_wh"], 4400);
  EXPECT_EQ(run["lines"][0]["state_wh"], 2340);
  EXPECT_EQ(run["lines"][0]["local_wh"], 850);
  EXPECT_EQ(run["lines"][1]["local_wh"], 391.95);  // 1.95975 % of 20,000
  // A marking outside the three is refused.
  auto bad = b.Put("payrun", "x", RunOf("2026-06-12", Line("nyc"), R"(,"supplemental":"bonus")"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(KeyOf(bad.error()), "err.bad_request");
}

// ---- overtime ------------------------------------------------------------------------

TEST(Overtime, HoursAboveFortyAWeekArePaidAtTimeAndAHalf) {
  struct Case {
    const char* what;
    const char* freq;
    const char* line;  // the line's hours members
    double gross, regular_hours, overtime_hours, regular_pay, overtime_pay, premium;
  } cases[] = {
      // 88 hours in two weeks, 8 above 80: 2,000 + 8 x 37.50.
      {"the period's total", "biweekly", R"("hours":88)", 2300, 80, 8, 2000, 300, 100},
      // 45 and 35 hours: 5 over in the first week, though 80 in all.
      {"each week's hours", "biweekly", R"("week_hours":[45,35])", 2062.5, 75, 5, 1875, 187.5, 62.5},
      {"overtime hours given", "biweekly", R"("hours":80,"ot_hours":3)", 2037.5, 77, 3, 1925, 112.5, 37.5},
      {"a week", "weekly", R"("hours":45)", 1187.5, 40, 5, 1000, 187.5, 62.5},
      // 40 hours a week over 52 / 24 weeks: 86 2/3.
      {"half a month", "semimonthly", R"("hours":90)", 2291.63, 86.67, 3.33, 2166.75, 124.88, 41.63},
      {"a month within its hours", "monthly", R"("hours":160)", 4000, 160, 0, 4000, 0, 0},
  };
  for (const auto& c : cases) {
    TestBook b;
    PutOK(b, "employee", "h", Emp("FL", "single", 0, c.freq, "hourly", "25.00"));
    PutOK(b, "payrun", "r", RunOf("2026-03-13", fmt::format(R"({{"employee":"h",{}}})", c.line)));
    const Json line = Preview(b, "r")["lines"][0];
    EXPECT_EQ(line["gross_dollars"], c.gross) << c.what;
    EXPECT_EQ(line.value("regular_hours", 0.0), c.regular_hours) << c.what;
    EXPECT_EQ(line.value("overtime_hours", 0.0), c.overtime_hours) << c.what;
    EXPECT_EQ(line.value("regular_pay", 0.0), c.regular_pay) << c.what;
    EXPECT_EQ(line.value("overtime_pay", 0.0), c.overtime_pay) << c.what;
    EXPECT_EQ(line.value("ot_premium", 0.0), c.premium) << c.what;
  }
}

// Each week's hours make the period's hours; more than a week holds, or
// overtime above the hours, is refused.
TEST(Overtime, TheLinesHoursAreChecked) {
  TestBook b;
  PutOK(b, "employee", "h", Emp("FL", "single", 0, "biweekly", "hourly", "25.00"));
  PutOK(b, "payrun", "r", RunOf("2026-03-13", Line("h", R"(,"hours":1,"week_hours":[48,40],"ot_hours":2)")));
  const Json stored = b.Rec("payrun", "r")["lines"][0];
  EXPECT_EQ(stored["hours"], 88);
  EXPECT_EQ(stored["week_hours"], Json::parse("[48,40]"));
  EXPECT_FALSE(stored.contains("ot_hours"));
  for (const char* bad : {R"(,"week_hours":[169])", R"(,"week_hours":[-1,40])", R"(,"hours":10,"ot_hours":11)",
                          R"(,"week_hours":[1,1,1,1,1,1,1])"}) {
    auto r = b.Put("payrun", "x", RunOf("2026-03-13", Line("h", bad)));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(KeyOf(r.error()), "err.bad_request") << bad;
  }
}

// The year keeps the overtime premium for the W-2's qualified overtime;
// a salaried employee has none.
TEST(Overtime, TheW2CarriesTheYearsPremium) {
  TestBook b;
  PutOK(b, "employee", "h", Emp("FL", "single", 0, "biweekly", "hourly", "25.00"));
  PutOK(b, "employee", "s", Emp("FL", "single", 0, "biweekly", "salary", "52000"));
  PostRun(b, "r1", RunOf("2026-01-16", Line("h", R"(,"hours":88)") + "," + Line("s")));
  PostRun(b, "r2", RunOf("2026-01-30", Line("h", R"(,"week_hours":[45,35])") + "," + Line("s")));
  const Json w2 = Reports(b, 2026)["w2"];
  ASSERT_EQ(w2.size(), 2u);
  EXPECT_EQ(w2[0]["qualified_overtime"], 162.5);
  EXPECT_EQ(w2[0]["wages"], 4362.5);
  EXPECT_EQ(w2[1]["qualified_overtime"], 0);
}

// ---- a posted run corrected ---------------------------------------------------------

// 90 hours posted where 80 were worked: "Correct" removes the entry and
// makes the run a draft again; posted anew, the reports count only it.
TEST(Correction, UndoingAPostingReturnsTheRunToADraftAndTheReportsFollow) {
  TestBook b;
  PutOK(b, "employee", "h", Emp("FL", "single", 0, "weekly", "hourly", "25.00"));
  PostRun(b, "r", RunOf("2026-02-06", Line("h", R"(,"hours":90)")));
  const std::string entry = b.Rec("payrun", "r")["entry"];
  EXPECT_EQ(Reports(b, 2026)["form941"]["wages"], 2875);  // 40 x 25 + 50 x 37.50

  auto undone = b.Act("payrun_unpost", R"({"id":"r"})");
  ASSERT_TRUE(undone.has_value()) << undone.error().message();
  EXPECT_EQ(b.book().FindEntry(entry), nullptr);
  const Json draft = b.Rec("payrun", "r");
  EXPECT_EQ(draft["status"], "draft");
  EXPECT_EQ(draft["entry"], "");
  EXPECT_EQ(draft["lines"][0]["hours"], 90);
  EXPECT_EQ(draft["lines"][0]["net"], 0);
  EXPECT_EQ(Reports(b, 2026)["form941"]["wages"], 0);

  PostRun(b, "r", RunOf("2026-02-06", Line("h", R"(,"hours":40)")));
  const Json rep = Reports(b, 2026);
  EXPECT_EQ(rep["form941"]["wages"], 1000);
  EXPECT_EQ(rep["w2"][0]["wages"], 1000);
  // A draft has no posting to undo.
  auto again = b.Act("payrun_unpost", R"({"id":"nothing"})");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(KeyOf(again.error()), "err.bad_request");
}

// A run whose entry was deleted in the journal counts nowhere: entering
// the pay again does not double it, and the run itself may be posted anew.
TEST(Correction, ARunWhoseEntryIsGoneCountsNowhere) {
  TestBook b;
  PutOK(b, "employee", "s", Emp("FL", "single", 0, "biweekly", "salary", "52000"));
  PostRun(b, "r", RunOf("2026-02-06", Line("s", R"(,"gross":"20000")")));
  b.Event("entry.deleted", Json{{"id", b.Rec("payrun", "r")["entry"]}});
  Json rep = Reports(b, 2026);
  EXPECT_EQ(rep["form941"]["wages"], 0);
  EXPECT_EQ(rep["unposted"], Json::parse(R"(["r"])"));
  EXPECT_EQ(Preview(b, "r")["status"], "draft");
  EXPECT_DOUBLE_EQ(ytd(b.book(), "s", "2026-12-31"), 0);

  PostRun(b, "again", RunOf("2026-02-06", Line("s")));
  rep = Reports(b, 2026);
  EXPECT_EQ(rep["form941"]["wages"], 2000);
  EXPECT_EQ(rep["w2"][0]["wages"], 2000);
  // The old run posts again as it stands.
  auto posted = b.Act("payrun_post", R"({"id":"r","account":"id1000"})");
  ASSERT_TRUE(posted.has_value()) << posted.error().message();
  EXPECT_EQ(Reports(b, 2026)["form941"]["wages"], 22000);
}

// The journal may change a payroll entry's memo, not its date or amounts.
TEST(Correction, TheJournalRefusesChangingAPayrollEntrysAmounts) {
  TestBook b;
  PutOK(b, "employee", "h", Emp("FL", "single", 0, "biweekly", "hourly", "25.00"));
  PostRun(b, "r", RunOf("2026-02-06", Line("h", R"(,"hours":90)")));
  const ledger::Entry* was = b.book().FindEntry(std::string(b.Rec("payrun", "r")["entry"]));
  ASSERT_NE(was, nullptr);
  struct Change {
    const char* what;
    std::function<void(ledger::Entry&)> edit;
    bool refused;
  } changes[] = {
      {"the memo", [](ledger::Entry& e) { e.memo = "Crew pay"; }, false},
      {"an amount moved between lines",
       [](ledger::Entry& e) {
         e.lines[0].debit -= 100;
         e.lines[2].credit -= 100;
       },
       true},
      {"the date", [](ledger::Entry& e) { e.date = "2026-02-07"; }, true},
      {"the bank account", [](ledger::Entry& e) { e.lines[2].account = "id1010"; }, true},
  };
  for (const auto& c : changes) {
    ledger::Entry now = *was;
    c.edit(now);
    auto st = CheckPayrollEntryChange(b.book(), *was, now);
    EXPECT_EQ(!st.has_value(), c.refused) << c.what;
    if (st) continue;
    EXPECT_EQ(KeyOf(st.error()), "err.payroll_entry") << c.what;
    EXPECT_EQ(st.error().find_validation()->args().dump(), R"(["2026-02-06","2026-02-06","2026-02-06"])") << c.what;
  }
}

// ---- a paid employee ----------------------------------------------------------------

TEST(PaidEmployee, CannotBeDeletedAndKeepsTheW2) {
  TestBook b;
  PutOK(b, "employee", "paid", Emp("NY", "single", 0, "biweekly", "salary", "52000"));
  PutOK(b, "employee", "drafted", Emp("FL", "single", 0, "biweekly", "salary", "52000"));
  PutOK(b, "employee", "new", Emp("FL", "single", 0, "biweekly", "salary", "52000"));
  PostRun(b, "r", RunOf("2025-08-15", Line("paid")));
  PutOK(b, "payrun", "d", RunOf("2025-08-29", Line("drafted")));
  const std::int64_t seq = b.last_seq();
  for (auto [id, key] : {std::pair{"paid", "err.employee_paid"}, std::pair{"drafted", "err.employee_in_run"}}) {
    auto del = b.Del("employee", id);
    ASSERT_FALSE(del.has_value()) << id;
    EXPECT_EQ(KeyOf(del.error()), key) << id;
  }
  EXPECT_EQ(b.last_seq(), seq);
  EXPECT_TRUE(b.Del("employee", "new").has_value());
  // No longer employed: the W-2 keeps the name and state the pay went to.
  PutOK(b, "employee", "paid",
        R"({"name":"E NY single","state":"NY","filing":"single","pay_freq":"biweekly","pay_type":"salary",)"
        R"("rate":"52000","active":false})");
  const Json w2 = Reports(b, 2025)["w2"][0];
  EXPECT_EQ(w2["name"], "E NY single");
  EXPECT_EQ(w2["state"], "NY");
  EXPECT_EQ(w2["state_wages"], 2000);
}

// ---- Form 941 deposits ------------------------------------------------------------

// Liability: income tax withheld and both halves of Social Security and
// Medicare. A Florida salary of 52,000 biweekly in 2026 owes 462.15 a run
// (156.15 + 2 x 124 + 2 x 29).
TEST(Deposits, EachMonthsLiabilityByPayDateAndWhatLine16Asks) {
  TestBook b;
  PutOK(b, "employee", "s", Emp("FL", "single", 0, "biweekly", "salary", "52000"));
  for (const char* d : {"2026-01-02", "2026-01-16", "2026-01-30", "2026-02-13", "2026-02-27", "2026-03-13",
                        "2026-03-27", "2026-04-10", "2026-04-24", "2026-05-08", "2026-05-22", "2026-06-05",
                        "2026-06-19"})
    PostRun(b, d, RunOf(d, Line("s")));
  Json q1 = Reports(b, 2026, 1);
  EXPECT_EQ(q1["deposits"]["months"], Json::parse("[1386.45, 924.3, 924.3]"));
  EXPECT_EQ(q1["form941"]["total_deposits_due"], 3235.05);
  // Over $2,500, but the quarter before owed nothing: the first box may be
  // ticked; a monthly depositor gives the months.
  EXPECT_EQ(q1["deposits"]["line16"], "monthly");
  EXPECT_EQ(q1["deposits"]["first_box_allowed"], true);
  EXPECT_EQ(q1["deposits"]["days"].size(), 7u);
  const Json q2 = Reports(b, 2026, 2);
  EXPECT_EQ(q2["deposits"]["months"], Json::parse("[924.3, 924.3, 924.3]"));
  EXPECT_EQ(q2["deposits"]["first_box_allowed"], false);
  EXPECT_EQ(q2["deposits"]["line16"], "monthly");
  EXPECT_EQ(Reports(b, 2026, 3)["deposits"]["line16"], "first_box");
  EXPECT_EQ(Reports(b, 2026)["deposits"]["months"].size(), 12u);
}

// Schedule B: more than $50,000 in the lookback period, or $100,000 piled
// up within a month (semiweekly from the next day, and all the next year).
TEST(Deposits, ASemiweeklyDepositorFilesScheduleB) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> runs;  // date, gross
    int year, quarter;
    std::string line16, from;
  } cases[] = {
      {"the lookback over $50,000", {{"2024-09-13", "200000"}, {"2026-02-13", "20000"}}, 2026, 1, "schedule_b",
       "2026-01-01"},
      {"the lookback a year earlier", {{"2023-09-15", "200000"}, {"2026-02-13", "20000"}}, 2026, 1, "monthly", ""},
      // About $61,000 a run: the second of the month passes $100,000.
      {"$100,000 in a month", {{"2026-05-08", "120000"}, {"2026-05-22", "120000"}, {"2026-08-14", "2000"}}, 2026, 2,
       "schedule_b", "2026-05-23"},
      {"the quarter after", {{"2026-05-08", "120000"}, {"2026-05-22", "120000"}, {"2026-08-14", "2000"}}, 2026, 3,
       "schedule_b", "2026-05-23"},
      {"the year after", {{"2025-05-09", "400000"}, {"2026-02-13", "2000"}}, 2026, 1, "schedule_b", "2026-01-01"},
      {"a month under $100,000", {{"2026-05-08", "100000"}, {"2026-05-22", "100000"}}, 2026, 2, "monthly", ""},
  };
  for (const auto& c : cases) {
    TestBook b;
    PutOK(b, "employee", "s", Emp("FL", "single", 0, "biweekly", "salary", "52000"));
    for (const auto& [date, gross] : c.runs) PostRun(b, date, RunOf(date, Line("s", R"(,"gross":")" + gross + "\"")));
    const Json d = Reports(b, c.year, c.quarter)["deposits"];
    EXPECT_EQ(d["line16"], c.line16) << c.what;
    EXPECT_EQ(d["semiweekly_from"], c.from) << c.what;
  }
}

}  // namespace
}  // namespace qv::biz
