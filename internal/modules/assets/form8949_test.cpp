#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/assets/invest_test_util.h"

namespace qv::assets {
namespace {

using base::Json;
using testing::AddAccount;
using testing::AddTrade;
using testing::TestBook;

std::vector<std::string> Keys(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

TEST(Form8949, PartialReplacementDefersPartOfTheLoss) {
  TestBook b;
  AddAccount(b, "a1", false);
  AddTrade(b, "b1", "a1", "buy", "2025-01-02", "ABC", 100, "1000.00");
  AddTrade(b, "s1", "a1", "sell", "2025-02-01", "ABC", 100, "800.00");
  AddTrade(b, "b2", "a1", "buy", "2025-02-15", "ABC", 40, "300.00");
  auto r = b.Calc("form8949", "2025");
  ASSERT_TRUE(r.has_value());
  const Json& f = *r;
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"broker", "holdings", "long_term_gain", "net_gain", "note", "rows",
                                               "short_term_gain", "summary", "warnings", "year"}));
  ASSERT_EQ(f["rows"].size(), 1u);
  EXPECT_EQ(base::json::encode(f["rows"][0]).value(),
            R"({"account":"a1","symbol":"ABC","description":"100 sh ABC","date_acquired":"2025-01-02",)"
            R"("date_sold":"2025-02-01","proceeds":800,"basis":1000,"adjustment":80,"code":"W","gain":-120,)"
            R"("term":"S","box":"B"})");
  ASSERT_EQ(f["warnings"].size(), 1u);
  EXPECT_TRUE(f["warnings"][0]["en"].get<std::string>().starts_with("2025-02-01 "));
  EXPECT_TRUE(f["warnings"][0]["zh"].get<std::string>().starts_with("2025-02-01 "));
  ASSERT_EQ(f["holdings"].size(), 1u);
  EXPECT_EQ(f["holdings"][0]["cost"], 380);
  EXPECT_EQ(f["short_term_gain"], -120);
  EXPECT_EQ(f["net_gain"], -120);
  EXPECT_EQ(base::json::encode(f["summary"]).value(),
            R"([{"box":"B","label":{"zh":"短期，券商未报成本","en":"Short-term, basis NOT reported"},"count":1,)"
            R"("proceeds":800,"basis":1000,"adjustment":80,"gain":-120}])");
}

TEST(Form8949, ASaleOfTwoLotsReportsBothLosses) {
  TestBook b;
  AddAccount(b, "a1");
  AddTrade(b, "b1", "a1", "buy", "2024-01-01", "ABC", 100, "1000");
  AddTrade(b, "b2", "a1", "buy", "2024-01-04", "ABC", 100, "1000");
  AddTrade(b, "s1", "a1", "sell", "2024-01-06", "ABC", 200, "1600");
  auto f = b.Calc("form8949", "2024");
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ((*f)["rows"].size(), 2u);
  for (const auto& row : (*f)["rows"]) {
    EXPECT_EQ(row["gain"], -200);
    EXPECT_EQ(row["adjustment"], 0);
    EXPECT_EQ(row["code"], "");
  }
  EXPECT_TRUE((*f)["warnings"].empty());
  EXPECT_TRUE((*f)["holdings"].empty());
  EXPECT_EQ((*f)["net_gain"], -400);
  EXPECT_EQ(NetGain(b.book(), 2024), std::make_pair(-400.0, true));
}

TEST(Form8949, TermAndBoxFollowTheHoldingPeriodAndTheBroker) {
  struct Row {
    std::string bought, sold;
    bool reported;
    std::string term, box;
    bool no_1099b = false;
  };
  // Form 8949 instructions: A / D when the 1099-B reports the basis to the
  // IRS, B / E when it does not, C / F when there is no 1099-B.
  const std::vector<Row> rows = {
      {"2024-03-01", "2025-03-01", true, "S", "A"},        {"2024-03-01", "2025-03-02", true, "L", "D"},
      {"2024-02-29", "2025-03-01", true, "S", "A"},        {"2024-02-29", "2025-03-02", true, "L", "D"},
      {"2024-03-01", "2025-03-01", false, "S", "B"},       {"2024-03-01", "2025-03-02", false, "L", "E"},
      {"2024-02-29", "2025-03-01", false, "S", "B"},       {"2024-02-29", "2025-03-02", false, "L", "E"},
      {"2024-03-01", "2025-03-01", false, "S", "C", true}, {"2024-03-01", "2025-03-02", false, "L", "F", true},
      {"2024-03-01", "2025-03-01", true, "S", "C", true},  {"2024-03-01", "2025-03-02", true, "L", "F", true},
  };
  for (const auto& r : rows) {
    const std::string name =
        r.bought + " -> " + r.sold + (r.reported ? " reported" : "") + (r.no_1099b ? " without a 1099-B" : "");
    TestBook b;
    AddAccount(b, "a1", r.reported, r.no_1099b);
    AddTrade(b, "b1", "a1", "buy", r.bought, "ABC", 1, "10");
    AddTrade(b, "s1", "a1", "sell", r.sold, "ABC", 1, "12");
    Json f = Form8949(b.book(), 2025, "2025-06-15");
    ASSERT_EQ(f["rows"].size(), 1u) << name;
    EXPECT_EQ(f["rows"][0]["term"], r.term) << name;
    EXPECT_EQ(f["rows"][0]["box"], r.box) << name;
    EXPECT_EQ(f[r.term == "S" ? "short_term_gain" : "long_term_gain"], 2) << name;
    EXPECT_EQ(f["summary"][0]["box"], r.box) << name;
  }
}

// Stock bought before 2011, and fund shares or dividend reinvestment before
// 2012, are no covered securities (Reg. 1.6045-1(a)(15)): the broker
// reports no basis for them, so box B or E however the account is ticked;
// the row says why. Later lots of the same account stay in A / D.
TEST(Form8949, LotsBoughtBeforeTheyWereCoveredGoToBoxBOrE) {
  struct Row {
    std::string name, bought;
    bool fund;
    std::string sold, box;
    bool noncovered;
  };
  const std::vector<Row> rows = {
      {"stock of 2010, sold 2026", "2010-05-03", false, "2026-03-02", "E", true},
      {"stock of the last day of 2010", "2010-12-31", false, "2026-03-02", "E", true},
      {"stock of 2011", "2011-01-03", false, "2026-03-02", "D", false},
      {"a fund of 2011", "2011-06-01", true, "2026-03-02", "E", true},
      {"a fund of 2012", "2012-01-03", true, "2026-03-02", "D", false},
      {"stock of 2010 sold short-term in 2011", "2010-11-01", false, "2011-03-01", "B", true},
  };
  for (const auto& r : rows) {
    TestBook b;
    AddAccount(b, "a1", true);
    auto put = b.Put("trade", "b1",
                     Json{{"account", "a1"}, {"date", r.bought}, {"action", "buy"}, {"symbol", "MSFT"}, {"qty", 10},
                          {"amount", "300"}, {"fees", "0"}, {"fund", r.fund}});
    ASSERT_TRUE(put.has_value()) << r.name;
    AddTrade(b, "s1", "a1", "sell", r.sold, "MSFT", 10, "4000");
    const Json f = Form8949(b.book(), std::stoi(r.sold.substr(0, 4)), "2026-06-15");
    ASSERT_EQ(f["rows"].size(), 1u) << r.name;
    EXPECT_EQ(f["rows"][0]["box"], r.box) << r.name;
    EXPECT_EQ(f["rows"][0].contains("noncovered"), r.noncovered) << r.name;
  }
  // A sale's mark is the purchase's alone.
  TestBook b;
  AddAccount(b, "a1", true);
  auto sell = b.Put("trade", "s1",
                    Json{{"account", "a1"}, {"date", "2026-03-02"}, {"action", "sell"}, {"symbol", "MSFT"},
                         {"qty", 1}, {"amount", "10"}, {"fees", "0"}, {"fund", true}});
  ASSERT_TRUE(sell.has_value());
  EXPECT_FALSE(sell->contains("fund"));
}

// Two years of sales in a reported account R and an unreported one N.
class TwoYears : public ::testing::Test {
 protected:
  void SetUp() override {
    AddAccount(b, "R", true);
    AddAccount(b, "N", false);
    AddTrade(b, "abc1", "R", "buy", "2023-06-01", "ABC", 10, "100");
    AddTrade(b, "abc2", "R", "sell", "2025-01-10", "ABC", 10, "150");
    AddTrade(b, "xyz1", "N", "buy", "2024-11-01", "XYZ", 10, "100");
    AddTrade(b, "xyz2", "N", "sell", "2024-12-20", "XYZ", 5, "40");
    AddTrade(b, "xyz3", "N", "sell", "2025-01-05", "XYZ", 5, "70");
    AddTrade(b, "def1", "R", "sell", "2024-12-30", "DEF", 3, "30");  // nothing bought: a gap
    AddTrade(b, "ghi1", "N", "buy", "2025-02-01", "GHI", 4, "40");
    AddTrade(b, "ghi2", "N", "sell", "2025-03-01", "GHI", 4, "50");
    AddTrade(b, "jkl1", "R", "buy", "2025-01-02", "JKL", 2, "20");
    AddTrade(b, "jkl2", "R", "sell", "2025-01-20", "JKL", 2, "25.01");
    AddTrade(b, "mmm1", "R", "buy", "2020-01-01", "MMM", 1, "10");
  }
  TestBook b;
};

TEST_F(TwoYears, EachYearShowsItsOwnRowsBoxesAndWarnings) {
  auto y25 = b.Calc("form8949", "2025");
  ASSERT_TRUE(y25.has_value());
  std::vector<std::string> order;
  for (const auto& r : (*y25)["rows"]) order.push_back(r["box"].get<std::string>() + r["symbol"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"AJKL", "BXYZ", "BGHI", "DABC"}));
  EXPECT_EQ(base::json::encode((*y25)["summary"]).value(),
            R"([{"box":"A","label":{"zh":"短期，券商已报成本","en":"Short-term, basis reported to IRS"},"count":1,)"
            R"("proceeds":25.01,"basis":20,"adjustment":0,"gain":5.01},)"
            R"({"box":"B","label":{"zh":"短期，券商未报成本","en":"Short-term, basis NOT reported"},"count":2,)"
            R"("proceeds":120,"basis":90,"adjustment":0,"gain":30},)"
            R"({"box":"D","label":{"zh":"长期，券商已报成本","en":"Long-term, basis reported to IRS"},"count":1,)"
            R"("proceeds":150,"basis":100,"adjustment":0,"gain":50}])");
  EXPECT_EQ((*y25)["short_term_gain"], 35.01);
  EXPECT_EQ((*y25)["long_term_gain"], 50);
  EXPECT_EQ((*y25)["net_gain"], 85.01);
  EXPECT_TRUE((*y25)["warnings"].empty());
  EXPECT_EQ((*y25)["year"], 2025);

  // 2024: the December sale and the gap row, both short term in box B (the
  // one unreported, the other without basis in the books), by sale date;
  // the gap's warning stays in 2024.
  auto y24 = b.Calc("form8949", "2024");
  ASSERT_TRUE(y24.has_value());
  ASSERT_EQ((*y24)["rows"].size(), 2u);
  EXPECT_EQ((*y24)["rows"][1]["box"], "B");
  EXPECT_EQ((*y24)["rows"][1]["missing_basis"], true);
  EXPECT_EQ((*y24)["rows"][1]["date_acquired"], "");
  EXPECT_EQ((*y24)["rows"][1]["gain"], 30);
  EXPECT_EQ((*y24)["rows"][0]["box"], "B");
  EXPECT_FALSE((*y24)["rows"][0].contains("missing_basis"));
  EXPECT_EQ((*y24)["short_term_gain"], 20);
  EXPECT_EQ((*y24)["long_term_gain"], 0);
  ASSERT_EQ((*y24)["warnings"].size(), 1u);
  EXPECT_TRUE((*y24)["warnings"][0]["en"].get<std::string>().starts_with("2024-12-30 sold 3 DEF"));

  // What is held does not depend on the year asked.
  auto y20 = b.Calc("form8949", "2020");
  ASSERT_TRUE(y20.has_value());
  EXPECT_EQ((*y20)["holdings"], (*y25)["holdings"]);
  ASSERT_EQ((*y20)["holdings"].size(), 1u);
  EXPECT_EQ((*y20)["holdings"][0]["symbol"], "MMM");
  EXPECT_EQ((*y20)["rows"], Json::array());
  EXPECT_EQ((*y20)["summary"], Json::array());
  EXPECT_EQ((*y20)["warnings"], Json::array());
  EXPECT_EQ((*y20)["net_gain"], 0);
}

TEST_F(TwoYears, NetGainIsTheYearsRealizedGain) {
  EXPECT_EQ(NetGain(b.book(), 2025), std::make_pair(85.01, true));
  EXPECT_EQ(NetGain(b.book(), 2024), std::make_pair(20.0, true));
  EXPECT_EQ(NetGain(b.book(), 2023), std::make_pair(0.0, false));
  EXPECT_EQ(NetGain(b.book(), 2026), std::make_pair(0.0, false));
}

TEST(Form8949, EmptyBookGivesEmptyListsAndNoSales) {
  TestBook b("smllc");
  auto f = b.Calc("form8949", "1900");  // outside the range: this year
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ((*f)["year"], 2025);
  EXPECT_EQ(base::json::encode((*f)["holdings"]).value(), "[]");
  EXPECT_EQ(base::json::encode((*f)["rows"]).value(), "[]");
  EXPECT_EQ(base::json::encode((*f)["summary"]).value(), "[]");
  EXPECT_EQ(base::json::encode((*f)["warnings"]).value(), "[]");
  EXPECT_EQ(NetGain(b.book(), 2025), std::make_pair(0.0, false));
}

TEST(Form8949, OfferedToUSHouseholdAndBusinessBooks) {
  struct Row {
    std::string type, name;
    bool want;
  };
  const std::vector<Row> rows = {
      {"personal", "form8949", true}, {"mmllc", "form8949", true}, {"nonprofit", "form8949", false},
      {"personal", "daf", true},      {"sole_prop", "daf", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(testing::Reg().GetCalc(r.name, r.type) != nullptr, r.want) << r.type << " " << r.name;
  for (const char* kind : {"invacct", "trade", "price"}) {
    EXPECT_TRUE(testing::Reg().GetKind(kind, "sole_prop")) << kind;
    EXPECT_FALSE(testing::Reg().GetKind(kind, "nonprofit")) << kind;
  }
  for (const char* kind : {"dafgift", "dafgrant"}) {
    EXPECT_TRUE(testing::Reg().GetKind(kind, "personal")) << kind;
    EXPECT_FALSE(testing::Reg().GetKind(kind, "smllc")) << kind;
  }
}

}  // namespace
}  // namespace qv::assets
