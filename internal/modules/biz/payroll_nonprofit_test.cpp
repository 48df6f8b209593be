// A nonprofit's payroll: FUTA by its organisation type, state unemployment
// tax by what it owes (a 501(c)(3) only after four or more employees in 20
// weeks of a year, reimbursing, or at an assigned rate), and the business
// settings a nonprofit keeps for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/modules/biz/payroll.h"
#include "internal/modules/biz/payroll_test_util.h"
#include "internal/modules/biz/test_book.h"

namespace qv::biz {
namespace {

using base::Json;
using testing::CalcOK;
using testing::KeyOf;
using testing::Line;
using testing::PostRun;
using testing::Preview;
using testing::PutOK;
using testing::TestBook;

// A salaried employee paid $2,000 every two weeks, in a state.
std::string Salaried(std::string_view state, int n = 0) {
  return fmt::format(R"({{"name":"Staff {} {}","state":"{}","filing":"single","pay_freq":"biweekly",)"
                     R"("pay_type":"salary","rate":52000,"active":true}})",
                     state, n, state);
}

// A nonprofit book of that organisation type ("" leaves the settings out:
// a 501(c)(3)).
TestBook Charity(std::string_view org_type = "") {
  TestBook b("nonprofit");
  if (!org_type.empty())
    b.Event("rec.put", Json(ledger::RecPut{"npsettings", "main",
                                            Json{{"org_type", org_type}, {"legal_name", "Hope"}, {"ein", ""},
                                                 {"address", ""}, {"formed_year", 0}, {"signer", ""},
                                                 {"signer_title", ""}, {"thanks", ""}}}));
  return b;
}

// The body of the k-th biweekly run of 2025 (k from 0) paying `ids`: the
// periods run Sunday to Saturday from 5 January, each paid the Friday after.
std::string Biweekly(int k, const std::vector<std::string>& ids) {
  const std::string start = base::add_days("2025-01-05", 14 * k), end = base::add_days(start, 13);
  std::string lines;
  for (const auto& id : ids) lines += (lines.empty() ? "" : ",") + Line(id);
  return fmt::format(R"({{"date":"{}","period_start":"{}","period_end":"{}","lines":[{}]}})",
                     base::add_days(end, 6), start, end, lines);
}

std::vector<std::string> Staff(TestBook& b, std::string_view state, int n) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) {
    ids.push_back(fmt::format("{}{}", state, i));
    PutOK(b, "employee", ids.back(), Salaried(state, i));
  }
  return ids;
}

Json Reports(const TestBook& b, int year) {
  return CalcOK(b, "payroll_reports", {{"year", {std::to_string(year)}}});
}

// The footing of a state in the reports.
Json UI(const Json& rep, std::string_view state) {
  for (const Json& f : rep.value("ui", Json::array()))
    if (f["state"] == state) return f;
  return Json();
}

// ---- FUTA --------------------------------------------------------------------------------------

// Service for a 501(c)(3) is not employment for FUTA; every other exempt
// organisation owes it as any employer: $12 on a $2,000 run, $42 a year.
TEST(NonprofitPayroll, FutaFollowsTheOrganisationType) {
  struct Row {
    const char* org_type;
    double run, year;
  };
  for (const Row& r : {Row{"c3", 0, 0}, Row{"church", 0, 0}, Row{"c4", 12, 42}, Row{"c6", 12, 42},
                       Row{"c7", 12, 42}}) {
    TestBook b = Charity(r.org_type);
    const auto ids = Staff(b, "FL", 1);
    PutOK(b, "payrun", "r0", Biweekly(0, ids));
    EXPECT_EQ(Preview(b, "r0")["lines"][0]["futa"], r.run) << r.org_type;
    for (int k = 0; k < 26; ++k) PostRun(b, fmt::format("p{}", k), Biweekly(k, ids));
    const Json rep = Reports(b, 2025);
    EXPECT_DOUBLE_EQ(rep["period"]["FUTA"].get<double>(), r.year) << r.org_type;
    // A 501(c)(3) files no Form 940; the others are told to.
    const std::string note = rep["note"]["en"];
    EXPECT_EQ(note.find("940 /") != std::string::npos, r.year > 0) << r.org_type << ": " << note;
    EXPECT_EQ(rep["exempt_501c3"], r.year == 0) << r.org_type;
  }
  // A business owes it as before.
  TestBook shop;
  PutOK(shop, "employee", "fl", Salaried("FL"));
  PutOK(shop, "payrun", "r0", Biweekly(0, {"fl"}));
  EXPECT_EQ(Preview(shop, "r0")["lines"][0]["futa"], 12);
}

// ---- state unemployment of a 501(c)(3) ---------------------------------------------------------

// Three employees never make four: neither state's tax is booked all
// year, on the stubs, the entries or the reports.
TEST(NonprofitPayroll, A501c3UnderTheFourEmployeeTestOwesNoStateTax) {
  for (std::string state : {"FL", "NY"}) {
    TestBook b = Charity();
    const auto ids = Staff(b, state, 3);
    for (int k = 0; k < 26; ++k) PostRun(b, fmt::format("p{}", k), Biweekly(k, ids));
    const Json rep = Reports(b, 2025);
    EXPECT_EQ(rep["period"]["SUTA"], 0) << state;
    const Json ui = UI(rep, state);
    EXPECT_EQ(ui["status"], "not_liable") << state;
    EXPECT_EQ(ui["basis"], "test") << state;
    EXPECT_EQ(ui["weeks"], 0) << state;
    EXPECT_NE(ui["text"]["en"].get<std::string>().find("has 0 such weeks so far"), std::string::npos) << ui;
    // Wages and the employer's FICA only: $6,000 and $459 a run.
    const ledger::Entry* e = b.book().FindEntry(std::string(b.Rec("payrun", "p0")["entry"]));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lines[0].debit, 600000) << state;
    EXPECT_EQ(e->lines[1].debit, 45900) << state;
  }
}

// Four employees in each of 20 weeks: the run that reaches the 20th week
// books the tax of the whole year so far, later runs what is left under
// the wage base, and the next year is covered from its first run.
TEST(NonprofitPayroll, TheTwentiethWeekWithFourEmployeesMakesTheWholeYearLiable) {
  struct Row {
    std::string state;
    double whole;  // the year's tax per employee: base × the new-employer rate
  };
  for (const Row& r : {Row{"FL", 189}, Row{"NY", 524.80}}) {
    TestBook b = Charity();
    const auto ids = Staff(b, r.state, 4);
    // Runs 0 to 8 cover 18 weeks.
    for (int k = 0; k < 9; ++k) PostRun(b, fmt::format("p{}", k), Biweekly(k, ids));
    Json rep = Reports(b, 2025);
    EXPECT_EQ(rep["period"]["SUTA"], 0) << r.state;
    EXPECT_EQ(UI(rep, r.state)["weeks"], 18) << r.state;
    // The tenth run's weeks are the 19th and 20th.
    PutOK(b, "payrun", "p9", Biweekly(9, ids));
    const Json line = Preview(b, "p9")["lines"][0];
    EXPECT_NEAR(line["suta"].get<double>(), r.whole, 1e-9) << r.state;
    PostRun(b, "p9", Biweekly(9, ids));
    rep = Reports(b, 2025);
    const Json ui = UI(rep, r.state);
    EXPECT_EQ(ui["status"], "liable") << r.state;
    EXPECT_EQ(ui["reached"], "2025-05-18") << r.state;
    EXPECT_NE(ui["text"]["en"].get<std::string>().find("began 2025-05-18"), std::string::npos) << ui;
    for (int k = 10; k < 26; ++k) PostRun(b, fmt::format("p{}", k), Biweekly(k, ids));
    rep = Reports(b, 2025);
    for (const Json& e : rep["employees"]) EXPECT_NEAR(e["SUTA"].get<double>(), r.whole, 1e-9) << r.state;
    // The year after: covered from January, by last year's weeks.
    PutOK(b, "payrun", "next", Biweekly(27, ids));
    EXPECT_GT(Preview(b, "next")["lines"][0]["suta"].get<double>(), 0) << r.state;
    const Json next = UI(Reports(b, 2026), r.state);
    EXPECT_TRUE(next["prior_year"].get<bool>()) << r.state;
    EXPECT_EQ(next["status"], "liable") << r.state;
  }
}

// A reimbursing employer books no tax on the stubs whatever its weeks; a
// chosen rate is used as a business uses it; "not liable" books none.
TEST(NonprofitPayroll, TheOrganisationsOwnFootingHolds) {
  struct Row {
    std::string settings, state;
    double run, year;  // the first run's tax and the year's, per employee
    const char* text;
  };
  const Row rows[] = {
      {R"({"fl_rt_status":"reimbursing"})", "FL", 0, 0, "bills the organization for the benefits"},
      {R"({"sui_status":"reimbursing"})", "NY", 0, 0, "bills the organization for the benefits"},
      {R"({"fl_rt_status":"liable","fl_rt_rate":1.5})", "FL", 30, 105, "reemployment tax at 1.5%"},
      {R"({"sui_status":"liable","sui_rate":3.4})", "NY", 68, 435.2, "unemployment insurance at 3.4%"},
      {R"({"fl_rt_status":"not_liable"})", "FL", 0, 0, "set as not liable"},
  };
  for (const Row& r : rows) {
    TestBook b = Charity();
    PutOK(b, "bizsettings", "main", r.settings);
    // Five employees in 24 weeks: the test alone would make it liable.
    const auto ids = Staff(b, r.state, 5);
    for (int k = 0; k < 12; ++k) PostRun(b, fmt::format("p{}", k), Biweekly(k, ids));
    const Json rep = Reports(b, 2025);
    EXPECT_NEAR(rep["employees"][0]["SUTA"].get<double>(), r.year, 1e-9) << r.settings;
    const Json ui = UI(rep, r.state);
    EXPECT_EQ(ui["basis"], "chosen") << r.settings;
    EXPECT_NE(ui["text"]["en"].get<std::string>().find(r.text), std::string::npos) << ui;
    // The next year's first stub, as a business with the same rate has it.
    PutOK(b, "payrun", "d", Biweekly(30, ids));
    EXPECT_EQ(Preview(b, "d")["lines"][0]["suta"], r.run) << r.settings;
  }
}

// Another type of nonprofit owes the state's tax as any employer, from its
// first employee.
TEST(NonprofitPayroll, OtherOrganisationTypesAreLiableAsEmployers) {
  TestBook b = Charity("c4");
  const auto ids = Staff(b, "FL", 1);
  PutOK(b, "payrun", "r0", Biweekly(0, ids));
  EXPECT_EQ(Preview(b, "r0")["lines"][0]["suta"], 54);
  const Json ui = UI(Reports(b, 2025), "FL");
  EXPECT_EQ(ui["status"], "liable");
  EXPECT_EQ(ui["basis"], "employer");
}

// The weeks are Sunday to Saturday; a period counts every week it touches
// within the year, and an employee of another state counts for nothing.
TEST(NonprofitPayroll, WeeksCountFourPeopleInThePeriodsOfTheYear) {
  TestBook b = Charity();
  const auto fl = Staff(b, "FL", 3);
  const auto ny = Staff(b, "NY", 1);
  std::vector<std::string> all = fl;
  all.push_back(ny[0]);
  // Wednesday 2024-12-25 to Tuesday 2025-01-07: in 2025 the weeks of 29
  // December (from 1 January) and of 5 January.
  std::vector<Employed> employed;
  for (const auto& id : all) employed.push_back(Employed{id, "2024-12-25", "2025-01-07"});
  EXPECT_TRUE(WeeksWithFour(b.book(), "FL", 2025, employed).empty());
  employed.push_back(Employed{"FL9", "2025-01-07", "2025-01-07"});
  PutOK(b, "employee", "FL9", Salaried("FL", 9));
  EXPECT_EQ(WeeksWithFour(b.book(), "FL", 2025, employed), (std::vector<std::string>{"2025-01-05"}));
  // Backwards dates read the same; the year before sees its own days.
  employed.back() = Employed{"FL9", "2025-01-01", "2024-12-30"};
  EXPECT_EQ(WeeksWithFour(b.book(), "FL", 2025, employed), (std::vector<std::string>{"2025-01-01"}));
  EXPECT_EQ(WeeksWithFour(b.book(), "FL", 2024, employed), (std::vector<std::string>{"2024-12-29"}));
}

// ---- the settings a nonprofit keeps ----------------------------------------------------------

TEST(NonprofitPayroll, ANonprofitKeepsOnlyThePayrollsSettings) {
  TestBook b = Charity();
  PutOK(b, "bizsettings", "main",
        R"({"owner":"Ann","home_office_sqft":200,"sui_rate":3.4,"fl_rt_rate":1.2,"sui_status":"liable",)"
        R"("fl_rt_status":"reimbursing","method":"cash"})");
  EXPECT_EQ(base::json::encode(b.Rec("bizsettings", "main")).value(),
            R"({"industries":null,"home_office_sqft":0,"se_health":"0.00","owner_dob":"","retire_plan":"",)"
            R"("retire_contrib":"0.00","sui_rate":3.4,"fl_rt_rate":1.2,"sui_status":"liable",)"
            R"("fl_rt_status":"reimbursing","owner":""})");
  for (std::string bad : {R"({"sui_status":"maybe"})", R"({"fl_rt_status":"Liable"})", R"({"sui_rate":21})"}) {
    auto r = b.Put("bizsettings", "main", bad);
    ASSERT_FALSE(r.has_value()) << bad;
  }
  // A business owes the tax at its rate: no footing of its own is kept.
  TestBook shop;
  PutOK(shop, "bizsettings", "main", R"({"sui_status":"not_liable","sui_rate":2})");
  EXPECT_FALSE(shop.Rec("bizsettings", "main").contains("sui_status"));
}


// ---- splitting a pay run's entry -------------------------------------------------------------

// Salaries by time and a grant paying part of them: the expense lines of a
// pay run's entry split among functions and funds in the journal, while
// every account keeps its total and the other lines their amounts.
TEST(NonprofitPayroll, AnEntrysWageLinesSplitByFunctionAndFund) {
  TestBook b = Charity();
  const auto ids = Staff(b, "FL", 2);
  PostRun(b, "r", Biweekly(0, ids));
  const ledger::Entry* was = b.book().FindEntry(std::string(b.Rec("payrun", "r")["entry"]));
  ASSERT_NE(was, nullptr);
  ASSERT_EQ(was->lines.size(), 4u);  // Dr 5000 4,000, Dr 5010 306, Cr 1000, Cr 2200
  ASSERT_EQ(was->lines[0].debit, 400000);
  // The line with `cents` of it moved to a piece of its own, with a class
  // and a function.
  auto split = [](ledger::Entry& e, size_t i, std::int64_t cents, std::string cls, std::string func) {
    ledger::Line piece = e.lines[i];
    (piece.debit ? piece.debit : piece.credit) = cents;
    (e.lines[i].debit ? e.lines[i].debit : e.lines[i].credit) -= cents;
    piece.class_ = std::move(cls);
    piece.func = std::move(func);
    e.lines[i].func = "mgmt";
    e.lines.push_back(std::move(piece));
  };
  struct Change {
    const char* what;
    std::function<void(ledger::Entry&)> edit;
    bool refused;
  } changes[] = {
      {"the wages split by function and fund", [&](ledger::Entry& e) { split(e, 0, 300000, "grant", "program"); },
       false},
      {"the employer's taxes split too",
       [&](ledger::Entry& e) {
         split(e, 0, 300000, "grant", "program");
         split(e, 1, 22950, "grant", "program");
       },
       false},
      {"a piece that adds to the total",
       [&](ledger::Entry& e) {
         split(e, 0, 300000, "grant", "program");
         e.lines.back().debit += 100;
         e.lines[2].credit += 100;
       },
       true},
      {"a piece on another account",
       [&](ledger::Entry& e) {
         split(e, 0, 100000, "", "program");
         e.lines.back().account = "id5100";
       },
       true},
      {"the pay account split", [&](ledger::Entry& e) { split(e, 2, 1000, "", ""); }, true},
      {"the split dated otherwise",
       [&](ledger::Entry& e) {
         split(e, 0, 300000, "grant", "program");
         e.date = "2025-01-25";
       },
       true},
  };
  for (const auto& c : changes) {
    ledger::Entry now = *was;
    c.edit(now);
    auto st = CheckPayrollEntryChange(b.book(), *was, now);
    EXPECT_EQ(!st.has_value(), c.refused) << c.what;
    if (!st) {
      EXPECT_EQ(KeyOf(st.error()), "err.payroll_entry") << c.what;
    }
  }
}

}  // namespace
}  // namespace qv::biz
