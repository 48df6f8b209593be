// A small charity's four years (2023 to 2026), each closed in turn, with the
// figures worked by hand: a pledge paid in two later years, a restricted
// fund spent and released after its year was closed, a fund whose
// restriction is lifted later, donated shares sold the next year, grants
// paid to other charities, an event's direct costs, and the books starting
// at the end of 2022.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ledger/report.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/np/np.h"
#include "internal/modules/np/test_book.h"

namespace qv::np {
namespace {

using base::Json;
using ledger::testing::cr;
using ledger::testing::dr;
using testing::cls;
using testing::KeyOf;
using testing::TestBook;

std::string Y(int year) { return std::to_string(year); }

bool HasText(const Json& list, std::string_view part) {
  for (const Json& t : list)
    if (t["en"].get<std::string>().find(part) != std::string::npos) return true;
  return false;
}

// The year's line of a form's list ("ez_lines", "revenue_lines"); 0 when
// the line is not given.
double Line(const Json& lines, std::string_view line) {
  for (const Json& l : lines)
    if (l["line"] == line) return l["amount"].get<double>();
  return 0;
}

class CharityYears : public ::testing::Test {
 protected:
  void SetUp() override {
    b.MustAct("np_setup", "{}");
    b.MustPut("npsettings", "main", R"({"org_type":"c3","ein":"12-3456789"})");
    for (const char* d : {"ann", "dana", "cal"}) b.MustPut("donor", d, std::string(R"({"name":")") + d + R"("})");
    b.MustPut("fund", "roof", R"({"name":"Roof","restricted":true})");
    b.MustPut("fund", "arts", R"({"name":"Arts","restricted":true})");
    b.MustPut("fund", "future", R"({"name":"Next years","restricted":true,"kind":"time"})");
    b.MustPut("fund", "hall", R"({"name":"Hall","restricted":false})");
    // The books begin with the balance at the end of 2022.
    Post("2022-12-31", {dr("id1000", 500000), cr("id3000", 500000)});
    // 2023: $30,000 of gifts.
    Post("2023-05-01", {dr("id1000", 3000000), cr("id4000", 3000000)});
    Post("2023-06-01", {dr("id5100", 1000000), cr("id1000", 1000000)});
    // 2024: $48,000 of gifts, $2,000 for the arts, $1,000 for the roof of
    // which $400 is spent, shares worth $12,000 and a $12,000 pledge for
    // the next years: gross receipts $75,000.
    Post("2024-02-01", {dr("id1000", 4700000), cr("id4000", 4700000)});
    Post("2024-02-02", {cls(dr("id1000", 100000), "hall"), cls(cr("id4000", 100000), "hall")});
    Post("2024-03-01", {cls(dr("id1000", 200000), "arts"), cls(cr("id4010", 200000), "arts")});
    Post("2024-04-01", {cls(dr("id1000", 100000), "roof"), cls(cr("id4010", 100000), "roof")});
    Post("2024-09-01", {cls(dr("id5300", 40000), "roof"), cls(cr("id1000", 40000), "roof")});
    shares = b.MustAct("gift_save", GiftBody("ann", "2024-10-01", "12000", "stock", b.Acct("1300")->id))["id"];
    pledge = b.MustAct("gift_save", GiftBody("dana", "2024-11-15", "12000", "check", "id1200", "future"))["id"];
    Close(2023);
    Close(2024);
  }
  void Post(std::string date, std::vector<ledger::Line> lines, std::string payee = "") {
    ledger::Entry e = ledger::testing::entry("e" + std::to_string(++n), std::move(date), std::move(lines));
    e.payee = std::move(payee);
    b.Event("entry.posted", Json(e));
  }
  static std::string GiftBody(std::string donor, std::string date, std::string amount, std::string method,
                          std::string account, std::string fund = "") {
    return Json{{"donor", donor}, {"date", date},       {"amount", amount},
                {"method", method}, {"account", account}, {"fund", fund}, {"inkind_desc", "100 shares"}}
        .dump();
  }
  void Close(int year) { b.Event("year.closed", Json{{"year", year}}); }
  Json Act(int year) { return b.MustCalc("np_activities", {{"year", {Y(year)}}}); }
  Json F990(int year) { return b.MustCalc("form990", {{"year", {Y(year)}}}); }
  Json Statement(int year) { return b.MustCalc("donor_statement", {{"donor", {"dana"}}, {"year", {Y(year)}}}); }
  // 2025: the shares sold for $12,600, half the pledge paid, $179,400 of
  // gifts, $8,000 granted to a food bank; the roof's release is run.
  void Year2025() {
    b.MustAct("gift_sell", Json{{"id", shares}, {"date", "2025-01-15"}, {"proceeds", "12600"}, {"account", "id1000"}}
                               .dump());
    b.MustAct("pledge_pay", Json{{"id", pledge}, {"date", "2025-03-10"}, {"amount", "6000"}, {"account", "id1000"}}
                                .dump());
    Post("2025-04-01", {dr("id1000", 17940000), cr("id4000", 17940000)});
    Post("2025-06-01", {dr(b.Acct("5310")->id, 800000), cr("id1000", 800000)}, "River Food Bank");
  }
  // 2026: the pledge's second half, $250,000 of gifts, a dinner grossing
  // $10,000 with $4,800 of catering, payroll, rent and $8,000 granted to a
  // shelter.
  void Year2026() {
    b.MustAct("pledge_pay", Json{{"id", pledge}, {"date", "2026-03-10"}, {"amount", "6000"}, {"account", "id1000"}}
                                .dump());
    Post("2026-02-01", {dr("id1000", 25000000), cr("id4000", 25000000)});
    Post("2026-04-01", {dr("id1000", 1000000), cr("id4400", 1000000)});
    Post("2026-04-01", {dr(b.Acct("5410")->id, 480000), cr("id1000", 480000)});
    Post("2026-05-01", {dr("id5000", 12000000), cr("id1000", 12000000)});
    Post("2026-05-02", {dr("id5100", 2362500), cr("id1000", 2362500)});
    Post("2026-05-03", {dr(b.Acct("5310")->id, 800000), cr("id1000", 800000)}, "Harbor Shelter");
  }

  TestBook b;
  int n = 0;
  std::string shares, pledge;
};

// The pledge is revenue of 2024 (restricted) and acknowledged to the donor
// as paid: $6,000 in 2025 and $6,000 in 2026, nothing deductible in 2024.
TEST_F(CharityYears, PledgeIsAcknowledgedWhenAndAsPaid) {
  Year2025();
  Close(2025);
  Year2026();
  struct Row {
    int year;
    double total, deductible;
    size_t rows, pledges;
    std::string payment_date;
  } rows[] = {
      {2024, 0, 0, 0, 1, ""},
      {2025, 6000, 6000, 1, 0, "2025-03-10"},
      {2026, 6000, 6000, 1, 0, "2026-03-10"},
  };
  for (const Row& r : rows) {
    const Json st = Statement(r.year);
    EXPECT_EQ(st["total"], r.total) << r.year;
    EXPECT_EQ(st["deductible"], r.deductible) << r.year;
    ASSERT_EQ(st["gifts"].size(), r.rows) << r.year;
    EXPECT_EQ(st["pledges"].size(), r.pledges) << r.year;
    if (r.rows == 1) {
      EXPECT_EQ(st["gifts"][0]["date"], r.payment_date);
      EXPECT_EQ(st["gifts"][0]["amount"], "6000.00");
      EXPECT_EQ(st["gifts"][0]["deductible"], 6000);
      EXPECT_EQ(st["gifts"][0]["pledge_payment"], true);
      EXPECT_TRUE(HasText(st["texts"], "pledge payments are what you paid in " + Y(r.year)));
    }
    const Json donors = b.MustCalc("donors", {{"year", {Y(r.year)}}});
    for (const Json& d : donors["donors"])
      if (d["id"] == "dana") {
        EXPECT_EQ(d["total"], r.total) << r.year;
      }
  }
  // The year it was made, the statement names it as a promise.
  const Json made = Statement(2024);
  EXPECT_EQ(made["pledges"][0]["amount"], "12000.00");
  EXPECT_EQ(made["pledges"][0]["paid"], 0);
  EXPECT_TRUE(HasText(made["texts"], "Your pledge of $12,000.00 made on 2024-11-15 is a promise, not a gift "
                                     "deductible for 2024"));
  const Json receipt = b.MustCalc("gift_receipt", {{"id", {pledge}}});
  EXPECT_EQ(receipt["pledge"], true);
  EXPECT_EQ(receipt["deductible"], 0);
  // The statement of activities recognises it when made.
  const Json a24 = Act(2024);
  EXPECT_EQ(a24["revenue_total"]["with"], 15000);  // arts 2,000 + roof 1,000 + pledge 12,000
  // The receivable is paid down.
  EXPECT_EQ(ledger::Balance(b.book(), "id1200", "", "2026-12-31").value(), 0);
}

// A payment is refused on what is not a pledge, of nothing, into the
// receivable itself, or in a closed year; deleting a pledge of open years
// takes its payments with it.
TEST_F(CharityYears, PledgePaymentsRefusedAndDeleted) {
  auto pay = [&](const std::string& id, const std::string& date, const std::string& amount, const std::string& to) {
    return b.Act("pledge_pay", Json{{"id", id}, {"date", date}, {"amount", amount}, {"account", to}}.dump());
  };
  struct Case {
    std::string name, id, date, amount, account, key;
  } cases[] = {
      {"not a pledge", shares, "2025-03-10", "10", "id1000", "err.bad_request"},
      {"unknown gift", "nope", "2025-03-10", "10", "id1000", "err.not_found"},
      {"nothing paid", pledge, "2025-03-10", "0", "id1000", "err.amount_positive"},
      {"into the receivable", pledge, "2025-03-10", "10", "id1200", "err.gift_account"},
      {"closed year", pledge, "2024-12-20", "10", "id1000", "err.year_closed"},
  };
  for (const Case& c : cases) {
    auto r = pay(c.id, c.date, c.amount, c.account);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(KeyOf(r.error()), c.key) << c.name;
  }
  EXPECT_FALSE(b.Rec("gift", pledge).contains("payments"));
  // A pledge of an open year with one payment: deleted together.
  const std::string open = b.MustAct("gift_save", GiftBody("cal", "2025-02-01", "900", "check", "id1200"))["id"];
  const Json paid = b.MustAct("pledge_pay", Json{{"id", open}, {"date", "2025-05-01"}, {"amount", "300"},
                                                 {"account", "id1000"}}.dump());
  const std::string entry = paid["payments"][0]["entry"];
  ASSERT_NE(b.book().FindEntry(entry), nullptr);
  b.MustAct("gift_delete", Json{{"id", open}}.dump());
  EXPECT_EQ(b.book().FindEntry(entry), nullptr);
  EXPECT_EQ(ledger::Balance(b.book(), "id1200", "", "2025-12-31").value(), 1200000);
}

// Closed years keep their figures: a release dated in one is refused, the
// release met in a closed year is dated in the first open year, and lifting
// a fund's restriction moves its money from that year on.
TEST_F(CharityYears, ClosedYearsStayAsFiled) {
  ASSERT_EQ(Act(2024)["end"]["with"], 15000);
  auto put = b.Put("release", "new1", R"({"fund":"roof","date":"2024-12-31","amount":"400"})");
  ASSERT_FALSE(put);
  EXPECT_EQ(KeyOf(put.error()), "err.year_closed");
  auto dated = b.Act("funds_release", R"({"date":"2024-12-31"})");
  ASSERT_FALSE(dated);
  EXPECT_EQ(KeyOf(dated.error()), "err.year_closed");
  // Released as met, the $400 spent in 2024 lands on 1 January 2025.
  EXPECT_EQ(b.MustAct("funds_release", R"({"date":""})"), Json::parse(R"({"released":400,"moved":1})"));
  EXPECT_EQ(Act(2024)["end"]["with"], 15000);
  EXPECT_EQ(Act(2024)["released"], 0);
  EXPECT_EQ(Act(2025)["released"], 400);
  Year2025();
  Close(2025);
  EXPECT_EQ(Act(2025)["end"]["with"], 14600);
  // The release in the closed year can be neither changed nor deleted.
  std::string rid;
  for (const std::string& id : b.book().RecIDs("release")) rid = id;
  ASSERT_FALSE(rid.empty());
  EXPECT_EQ(KeyOf(b.Del("release", rid).error()), "err.year_closed");

  // Lifting the arts fund's restriction in 2026: 2024 and 2025 keep it; its
  // $2,000 moves across in 2026.
  const Json without24 = Act(2024)["end"]["without"];
  b.MustPut("fund", "arts", R"({"name":"Arts","restricted":false})");
  EXPECT_EQ(b.Rec("fund", "arts")["classes"], Json::parse(R"([{"through":2025,"restricted":true}])"));
  EXPECT_EQ(Act(2024)["end"]["with"], 15000);
  EXPECT_EQ(Act(2024)["end"]["without"], without24);
  EXPECT_EQ(Act(2025)["end"]["with"], 14600);
  const Json a26 = Act(2026);
  EXPECT_EQ(a26["begin"]["with"], 14600);
  EXPECT_EQ(a26["released"], 2000);
  EXPECT_EQ(a26["end"]["with"], 12600);
  EXPECT_TRUE(a26["balanced"]);
  // An edit that keeps its class keeps the closed years' class too.
  b.MustPut("fund", "arts", R"({"name":"Arts program","restricted":false})");
  EXPECT_EQ(b.Rec("fund", "arts")["classes"], Json::parse(R"([{"through":2025,"restricted":true}])"));
  EXPECT_EQ(Act(2025)["end"]["with"], 14600);
  // Restricted again, it has the class the closed years filed: nothing
  // moves.
  b.MustPut("fund", "arts", R"({"name":"Arts","restricted":true})");
  EXPECT_FALSE(b.Rec("fund", "arts").contains("classes"));
  EXPECT_EQ(Act(2026)["released"], 0);
  EXPECT_EQ(Act(2026)["end"]["with"], 14600);
  // Restricting a fund whose money the closed years count as unrestricted
  // would restate them: refused.
  auto hall = b.Put("fund", "hall", R"({"name":"Hall","restricted":true})");
  ASSERT_FALSE(hall);
  EXPECT_EQ(KeyOf(hall.error()), "err.year_closed");
  EXPECT_EQ(hall.error().find_validation()->args().dump(), "[2025]");
  EXPECT_EQ(b.Rec("fund", "hall")["restricted"], false);
}

// Gross receipts by year and the form each year files; the 990-EZ and
// Form 990 lines the sale, the grants and the event give.
TEST_F(CharityYears, GrossReceiptsFormsAndLines) {
  Year2025();
  Close(2025);
  Year2026();
  struct Row {
    int year;
    double gross, normally;
    std::string form;
  } rows[] = {
      {2023, 30000, 30000, "990-N"},
      // 2022 lies before the books: the average of 2023 and 2024.
      {2024, 75000, 52500, "990-EZ"},
      // The shares count at their $12,600, not their $600 gain.
      {2025, 192000, 99000, "990-EZ"},
      {2026, 260000, 175666.67, "990"},
  };
  for (const Row& r : rows) {
    const Json f = F990(r.year);
    EXPECT_EQ(f["gross_receipts"], r.gross) << r.year;
    EXPECT_EQ(f["normally"], r.normally) << r.year;
    EXPECT_EQ(f["form"], r.form) << r.year;
  }
  // The missing-year note names 2022 and asks for its receipts; 2023 has
  // the note for two years missing.
  const Json f24 = F990(2024);
  EXPECT_EQ(f24["missing_years"], Json::array({2022}));
  EXPECT_TRUE(HasText(f24["warnings"], "These books begin after 2022"));
  EXPECT_TRUE(HasText(f24["warnings"], "enter 2022's actual gross receipts as an entry dated in 2022"));
  EXPECT_TRUE(HasText(F990(2023)["warnings"], "No income in these books for the prior two years"));
  EXPECT_EQ(F990(2025)["missing_years"], Json::array());

  // 2025 on the 990-EZ: the sale on lines 5a-5c, not line 4; the grant on
  // line 10, listed in Schedule O.
  const Json f25 = F990(2025);
  const Json& ez = f25["ez_lines"];
  EXPECT_EQ(Line(ez, "1"), 179400);
  EXPECT_EQ(Line(ez, "4"), 0);
  EXPECT_EQ(Line(ez, "5a"), 12600);
  EXPECT_EQ(Line(ez, "5b"), 12000);
  EXPECT_EQ(Line(ez, "5c"), 600);
  EXPECT_EQ(Line(ez, "9"), 180000);
  EXPECT_EQ(Line(ez, "10"), 8000);
  EXPECT_EQ(Line(ez, "16"), 0);
  EXPECT_EQ(Line(ez, "17"), 8000);
  EXPECT_EQ(Line(f25["revenue_lines"], "3"), 0);
  EXPECT_EQ(Line(f25["revenue_lines"], "7a"), 12600);
  EXPECT_EQ(Line(f25["revenue_lines"], "7c"), 600);
  EXPECT_TRUE(HasText(f25["guidance"], "Form 990-EZ line 10; list each recipient with the amount and purpose in "
                                       "Schedule O"));
  EXPECT_EQ(f25["grants_paid"],
            Json::parse(R"([{"line":"1","recipient":"River Food Bank","amount":8000}])"));

  // 2026 on the full Form 990: Part IX by line, the grant on line 1, the
  // dinner's catering netted on Part VIII line 8b and not counted again.
  const Json f26 = F990(2026);
  EXPECT_EQ(f26["functional"]["total"], 151625);
  const Json fn = b.MustCalc("np_functional", {{"year", {"2026"}}});
  std::vector<std::pair<std::string, double>> lines;
  for (const Json& row : fn["rows"]) lines.emplace_back(row["line"], row["total"].get<double>());
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, double>>{{"5–10", 120000}, {"16", 23625}, {"1", 8000}}));
  EXPECT_EQ(Line(f26["revenue_lines"], "8b"), 4800);
  EXPECT_TRUE(HasText(f26["guidance"], "Grants of $8000.00 to “Harbor Shelter” are more than $5,000: answer Yes "
                                       "on Part IV line 21 and list them on Schedule I, Part II"));
  // The statement of activities still counts the catering as an expense.
  EXPECT_EQ(Act(2026)["expenses"], 156425);
}

}  // namespace
}  // namespace qv::np

namespace qv::np {
namespace {

// Sales of inventory are netted on Part VIII line 10 (990-EZ line 7): their
// cost of goods sold is no Part IX expense, and the sales count gross.
TEST(PartVIIINetting, CostOfGoodsSoldStaysOutOfPartIX) {
  TestBook b;
  ledger::Account sales = ledger::testing::acct("id4600", "4600", "income", "T-shirt sales");
  sales.tax_line = "NP:10";
  ledger::Account cogs = ledger::testing::acct("id5450", "5450", "expense", "Cost of T-shirts sold");
  cogs.tax_line = "NP:10b";
  b.Event("account.added", Json(sales));
  b.Event("account.added", Json(cogs));
  b.Event("entry.posted", Json(ledger::testing::entry("s", "2026-05-01", {dr("id1000", 100000), cr("id4600", 100000)})));
  b.Event("entry.posted", Json(ledger::testing::entry("c", "2026-05-01", {dr("id5450", 40000), cr("id1000", 40000)})));
  b.Event("entry.posted", Json(ledger::testing::entry("r", "2026-05-02", {dr("id5100", 30000), cr("id1000", 30000)})));
  const Json f = b.MustCalc("form990", {{"year", {"2026"}}});
  EXPECT_EQ(f["gross_receipts"], 1000);
  EXPECT_EQ(Line(f["revenue_lines"], "10a"), 1000);
  EXPECT_EQ(Line(f["revenue_lines"], "10b"), 400);
  EXPECT_EQ(Line(f["revenue_lines"], "10c"), 600);
  EXPECT_EQ(Line(f["ez_lines"], "7a"), 1000);
  EXPECT_EQ(Line(f["ez_lines"], "7b"), 400);
  EXPECT_EQ(Line(f["ez_lines"], "7c"), 600);
  EXPECT_EQ(Line(f["ez_lines"], "9"), 600);
  EXPECT_EQ(Line(f["ez_lines"], "17"), 300);
  EXPECT_EQ(f["functional"]["total"], 300);
}

}  // namespace
}  // namespace qv::np
