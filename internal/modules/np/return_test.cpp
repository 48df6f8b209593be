// A charity with staff beside its return: Part IX without donated services
// and agreeing with the 990-EZ, the payroll's lines 7 and 10, every quid
// pro quo payment flagged for its statement, Schedule A, the label of the
// "normally" figure and the letters' sentences.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "internal/ledger/test_helpers.h"
#include "internal/modules/np/np.h"
#include "internal/modules/np/test_book.h"

namespace qv::np {
namespace {

using base::Json;
using ledger::testing::cr;
using ledger::testing::dr;
using testing::cls;
using testing::TestBook;

// A 501(c)(3) of New York in 2025 (the issue's treasurer): salaries split
// by function, rent, a gala whose dinner cost $1,200, $2,500 of donated CPA
// services, and gifts with and without something received.
class CharityReturn : public ::testing::Test {
 protected:
  void SetUp() override {
    b.MustAct("np_setup", "{}");
    b.MustPut("npsettings", "main", R"({"org_type":"c3","ein":"12-3456789","formed_year":2020})");
    for (const char* d : {"ann", "bo", "cy", "cpa", "eve"})
      b.MustPut("donor", d, std::string(R"({"name":")") + d + R"("})");
  }
  Json Gift(const char* donor, const std::string& more) {
    Json body = Json::parse(std::string(R"({"account":"id1000","date":"2025-04-12","donor":")") + donor + R"("})");
    body.update(Json::parse("{" + more + "}"));
    return b.MustAct("gift_save", body.dump());
  }
  void Post(std::string date, std::vector<ledger::Line> lines, std::string source = "manual") {
    ledger::Entry e = ledger::testing::entry("e" + std::to_string(++n), std::move(date), std::move(lines));
    e.source = source;
    b.Event("entry.posted", Json(e));
  }
  // A pay run's entry as payroll posts it: wages on 5000, the employer's
  // taxes on 5010 (or with the wages when `apart` is false).
  void Payroll(std::string date, std::int64_t wages, std::int64_t taxes, bool apart = true) {
    std::vector<ledger::Line> lines;
    if (apart) {
      lines = {dr("id5000", wages), dr("id5010", taxes)};
    } else {
      lines = {dr("id5000", wages + taxes)};
    }
    lines.push_back(cr("id1000", wages - 20000));
    lines.push_back(cr("id2200", 20000 + taxes));
    Post(std::move(date), std::move(lines), "payroll");
  }
  Json F(int year = 2025) { return b.MustCalc("form990", {{"year", {std::to_string(year)}}}); }
  Json Fn(int year = 2025) { return b.MustCalc("np_functional", {{"year", {std::to_string(year)}}}); }
  static std::map<std::string, double> Lines(const Json& lines) {
    std::map<std::string, double> out;
    for (const Json& l : lines) out[l["line"].get<std::string>()] = l["amount"].get<double>();
    return out;
  }
  static bool Says(const Json& list, std::string_view text) {
    for (const Json& w : list)
      if (w["en"].get<std::string>().find(text) != std::string::npos) return true;
    return false;
  }
  TestBook b;
  int n = 0;
};

// Part IX leaves the donated services out, as Part VIII and the 990-EZ do,
// and agrees with line 17; the statement of activities' expenses come to it
// less the services and the dinner's cost; the ratio is Part IX's.
TEST_F(CharityReturn, PartIXAgreesWithTheReturnAndReconcilesToTheStatement) {
  Gift("ann", R"("amount":"500","quid":"100","quid_desc":"dinner","campaign":"Gala")");
  Gift("cpa", R"("amount":"2500","method":"inkind","services":true,"inkind_desc":"Audit review","account":"id5500")");
  Post("2025-04-13", {cls(dr(b.Acct("5410")->id, 120000), "", "fund"), cr("id1000", 120000)});
  Post("2025-12-20", {cls(dr("id5000", 600000), "", "program"), cls(dr("id5000", 200000), "", "mgmt"),
                      cr("id1000", 800000)});
  Post("2025-12-21", {cls(dr("id5100", 100000), "", "mgmt"), cr("id1000", 100000)});
  const Json fn = Fn();
  EXPECT_EQ(fn["totals"]["total"], 9000);
  // The CPA's review is neither a row nor unassigned.
  for (const Json& r : fn["rows"]) EXPECT_NE(r["code"], "5500") << r;
  EXPECT_EQ(fn["totals"]["unassigned"], 0);
  EXPECT_EQ(fn["warnings"], Json::array());
  EXPECT_EQ(fn["program_ratio"], 66.67);
  EXPECT_EQ(fn["reconcile"], (Json{{"expenses", 12700},
                                   {"donated_services", 2500},
                                   {"event_costs", 1200},
                                   {"gaming_costs", 0},
                                   {"goods_costs", 0},
                                   {"other", 0},
                                   {"part_ix", 9000}}));
  const Json f = F();
  EXPECT_EQ(Lines(f["ez_lines"])["17"], fn["totals"]["total"].get<double>());
  EXPECT_EQ(f["functional"], fn["totals"]);
  EXPECT_EQ(f["program_ratio"], 66.67);
  EXPECT_EQ(b.MustCalc("np_activities", {{"year", {"2025"}}})["expenses"], 12700);
}

// Payroll's employer taxes booked apart: Part IX line 7 for the salaries
// and 10 for the taxes, both in 990-EZ line 12; a pay run of the year that
// booked them together keeps the salaries account on lines 5-10.
TEST_F(CharityReturn, SalariesAndPayrollTaxesOnLinesSevenAndTen) {
  Payroll("2025-01-24", 280000, 21420);
  Payroll("2025-02-07", 280000, 21420);
  Json fn = Fn();
  ASSERT_EQ(fn["rows"].size(), 2u);
  EXPECT_EQ(fn["rows"][0]["code"], "5000");
  EXPECT_EQ(fn["rows"][0]["line"], "7");
  EXPECT_EQ(fn["rows"][1]["code"], "5010");
  EXPECT_EQ(fn["rows"][1]["line"], "10");
  EXPECT_EQ(fn["rows"][1]["total"], 428.4);
  EXPECT_EQ(Lines(F()["ez_lines"])["12"], 6028.4);
  // An earlier year's runs booked together do not matter; this year's do.
  Payroll("2024-12-27", 280000, 21420, false);
  EXPECT_EQ(Fn()["rows"][0]["line"], "7");
  Payroll("2025-02-21", 280000, 21420, false);
  EXPECT_EQ(Fn()["rows"][0]["line"], "5–10");
  // Without employer taxes of its own the salaries account is lines 5-10.
  EXPECT_EQ(Fn(2024)["rows"][0]["line"], "5–10");
}

// An old book without the employer payroll taxes account gets it from the
// nonprofit pages' setup, as it got the other accounts.
TEST_F(CharityReturn, AnOldBookGetsThePayrollTaxesAccount) {
  b.Event("account.deleted", Json{{"id", b.Acct("5010")->id}});
  auto ops = b.Ops("np_setup", "{}");
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0].data["code"], "5010");
  EXPECT_EQ((*ops)[0].data["en"], "Employer payroll taxes");
  EXPECT_EQ((*ops)[0].data["type"], "expense");
  EXPECT_EQ(PartIXLine("5010"), "10");
}

// Every quid pro quo payment over $75 needs its written statement (IRC
// 6115), the $150 ticket with a $60 dinner too; donated services need
// none; a $75 ticket is not over $75.
TEST_F(CharityReturn, EveryQuidProQuoPaymentOverSeventyFiveIsFlagged) {
  const std::string gala = Gift("ann", R"("amount":"500","quid":"100","quid_desc":"dinner")")["id"];
  const std::string ticket = Gift("bo", R"("amount":"150","quid":"60","quid_desc":"dinner")")["id"];
  Gift("bo", R"("amount":"75","quid":"30","quid_desc":"lunch")");
  Gift("cpa", R"("amount":"2500","method":"inkind","services":true,"inkind_desc":"Audit review","account":"id5500")");
  const std::string online = Gift("cy", R"("amount":"250","method":"online")")["id"];
  Gift("eve", R"("amount":"100")");

  Json donors = b.MustCalc("donors", {{"year", {"2025"}}});
  std::vector<std::string> need = donors["need_statement"];
  std::ranges::sort(need);
  std::vector<std::string> want = {gala, ticket, online};
  std::ranges::sort(want);
  EXPECT_EQ(need, want);
  std::vector<std::string> quid = donors["quid_pro_quo"];
  std::ranges::sort(quid);
  std::vector<std::string> want_quid = {gala, ticket};
  std::ranges::sort(want_quid);
  EXPECT_EQ(quid, want_quid);
  std::map<std::string, int> rows;
  for (const Json& d : donors["donors"]) rows[d["id"]] = d["need_receipt"];
  EXPECT_EQ(rows, (std::map<std::string, int>{{"ann", 1}, {"bo", 1}, {"cpa", 0}, {"cy", 1}, {"eve", 0}}));

  Json w = F()["warnings"];
  EXPECT_TRUE(Says(w, "1 gift of $250+ has no receipt sent")) << w;
  EXPECT_TRUE(Says(w, "2 quid pro quo payments over $75 (dinner tickets, say) have no written statement sent")) << w;
  // Marked as sent, they leave both lists.
  b.MustAct("receipts_mark", Json{{"ids", Json::array({gala, ticket})}, {"date", "2025-12-31"}}.dump());
  donors = b.MustCalc("donors", {{"year", {"2025"}}});
  EXPECT_EQ(donors["need_statement"], Json::array({online}));
  EXPECT_FALSE(Says(F()["warnings"], "quid pro quo")) << F()["warnings"];

  // Gifts to a 501(c)(4) are not deductible: no disclosure is owed.
  b.MustPut("npsettings", "main", R"({"org_type":"c4"})");
  b.MustAct("gift_save", Json{{"donor", "eve"}, {"date", "2025-05-01"}, {"amount", "150"}, {"quid", "60"},
                              {"account", "id1000"}}
                             .dump());
  EXPECT_EQ(b.MustCalc("donors", {{"year", {"2025"}}})["quid_pro_quo"], Json::array());
}

// Schedule A goes with every 990 or 990-EZ of a 501(c)(3), never with the
// e-Postcard nor another type's return.
TEST_F(CharityReturn, ScheduleAIsNamedForA501c3) {
  Post("2025-03-01", {dr("id1000", 6855000), cr("id4000", 6855000)});
  Json f = F();
  ASSERT_EQ(f["form"], "990-EZ");
  EXPECT_TRUE(Says(f["guidance"], "attaches Schedule A (Public Charity Status and Public Support)")) << f["guidance"];
  b.MustPut("npsettings", "main", R"({"org_type":"c4","formed_year":2020})");
  EXPECT_FALSE(Says(F()["guidance"], "Schedule A"));
  b.MustPut("npsettings", "main", R"({"org_type":"c3","formed_year":2020})");
  EXPECT_FALSE(Says(F(2024)["guidance"], "Schedule A"));
}

// What the "normally" figure is, for its label: this year's alone when the
// books hold no earlier year.
TEST_F(CharityReturn, TheNormallyFigureSaysWhatItIs) {
  Post("2025-03-01", {dr("id1000", 4000000), cr("id4000", 4000000)});
  EXPECT_EQ(F()["normally_basis"], "this_year");
  Post("2024-03-01", {dr("id1000", 4000000), cr("id4000", 4000000)});
  Post("2023-03-01", {dr("id1000", 4000000), cr("id4000", 4000000)});
  EXPECT_EQ(F()["normally_basis"], "three_years");
  b.MustPut("npsettings", "main", R"({"org_type":"c3","formed_year":2025})");
  EXPECT_EQ(F()["normally_basis"], "first_year");
  b.MustPut("npsettings", "main", R"({"org_type":"c3","formed_year":2024})");
  EXPECT_EQ(F()["normally_basis"], "first_two");
}

// A description that ends its own sentence is not stopped twice.
TEST_F(CharityReturn, ALettersSentenceEndsOnce) {
  const std::string stock =
      Gift("ann", R"("amount":"3000","method":"stock","inkind_desc":"20 shares of XYZ Corp.","account":"id1010")")["id"];
  const std::string goods =
      Gift("bo", R"("amount":"80","method":"inkind","inkind_desc":"Two boxes of books. ","account":"id5300")")["id"];
  for (const std::string& id : {stock, goods}) {
    const Json r = b.MustCalc("gift_receipt", {{"id", {id}}});
    const std::string en = r["texts"][1]["en"], zh = r["texts"][1]["zh"];
    EXPECT_EQ(en.find(".."), std::string::npos) << en;
    EXPECT_EQ(en.find(". ."), std::string::npos) << en;
    EXPECT_EQ(zh.find(".。"), std::string::npos) << zh;
  }
  EXPECT_NE(b.MustCalc("gift_receipt", {{"id", {stock}}})["texts"][1]["en"].get<std::string>().find(
                "securities: 20 shares of XYZ Corp. We do not"),
            std::string::npos);
}

}  // namespace
}  // namespace qv::np
