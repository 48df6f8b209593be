#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "internal/modules/intl/test_books.h"

namespace qv::intl {
namespace {

using base::Json;
using testing::Calc;
using testing::LineAmount;
using testing::TestBook;
using testing::WarningsEn;

constexpr std::int64_t D = 100;  // cents per unit, to write amounts as whole units

std::vector<std::string> Keys(const Json& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.at("key").get<std::string>());
  return out;
}

const std::string kProvinceWarning = "Provincial tax isn't calculated here; your tax software computes it by province";
// The sentence of a chosen province: its tax is left out too.
std::string LeftOut(std::string_view province) {
  return fmt::format("{} provincial tax isn't included here: only federal tax is estimated; your tax software computes it",
                     province);
}

// ---- every calculator -------------------------------------------------------------------

TEST(IntlCalcs, AnswerOnAnEmptyBookWithTheirNote) {
  struct Row {
    std::string calc, type, country;
    bool source, warnings;
  };
  const std::vector<Row> rows = {
      {"ca_tax", "personal", "CA", true, true}, {"t2125", "sole_prop", "CA", false, false},
      {"cn_iit", "personal", "CN", true, true}, {"cn_biz", "sole_prop", "CN", true, true},
      {"cn_biz", "smllc", "CN", true, true},    {"tw_tax", "personal", "TW", false, true},
      {"tw_biz", "smllc", "TW", false, false},
  };
  for (const auto& row : rows) {
    ledger::Book b = TestBook(row.type, row.country).Build();
    Json r = Calc(row.calc, b, "2025");
    ASSERT_TRUE(r.is_object()) << row.calc;
    EXPECT_FALSE(r.at("note").at("zh").get<std::string>().empty()) << row.calc;
    EXPECT_FALSE(r.at("note").at("en").get<std::string>().empty()) << row.calc;
    EXPECT_EQ(r.contains("source"), row.source) << row.calc;
    ASSERT_EQ(r.contains("warnings"), row.warnings) << row.calc;
    if (row.warnings) {
      EXPECT_TRUE(r["warnings"].is_array()) << row.calc;
    }
    auto text = base::json::encode(r);
    ASSERT_TRUE(text.has_value()) << row.calc;
    EXPECT_EQ(text->find("\"note\":null"), std::string::npos) << "absent notes are left out: " << *text;
  }
}

TEST(IntlCalcs, YearComesFromTheQueryElseTheRequestTime) {
  ledger::Book b = TestBook("personal", "TW").Build();
  EXPECT_EQ(Calc("tw_tax", b, "2023")["year"], 2023);
  EXPECT_EQ(Calc("tw_tax", b, "")["year"], 2025);
  EXPECT_EQ(Calc("tw_tax", b, "abc")["year"], 2025);
  EXPECT_EQ(Calc("tw_tax", b, "2200")["year"], 2025);
}

TEST(IntlCalcs, ReadOnlyTheCalendarYear) {
  ledger::Book b = TestBook("personal", "TW")
                       .Post("TW:50", 1'000 * D, "2024-12-31")
                       .Post("TW:50", 2'000 * D, "2025-01-01")
                       .Post("TW:50", 4'000 * D, "2025-12-31")
                       .Post("TW:50", 8'000 * D, "2026-01-01")
                       .Build();
  EXPECT_EQ(LineAmount(Calc("tw_tax", b, "2025")["income"], "50"), 6000);
}

// ---- Canada -------------------------------------------------------------------------------

TEST(CATax, EmptyBookGivesTheBasicPersonalCreditOnly) {
  Json r = Calc("ca_tax", TestBook("personal", "CA").Build(), "2025");
  EXPECT_EQ(Keys(r["lines"]),
            (std::vector<std::string>{"10100", "11500", "11900", "12000", "12100", "12600", "12700", "13000",
                                      "13500", "15000", "20800", "20805", "21200", "21400", "21900", "22200",
                                      "22215", "22900", "23600", "25300", "26000", "30000", "30300", "30800",
                                      "31000", "31200", "31217", "31260", "33099", "34900", "42100", "42120",
                                      "43700", "44800", "45000"}));
  for (const auto& l : r["lines"]) {
    EXPECT_EQ(l["amount"].get<double>(), l["key"] == "30000" ? 16129 : 0) << l["key"];
    EXPECT_FALSE(l.contains("note"));
  }
  EXPECT_EQ(r["tax_before_credits"], 0);
  EXPECT_EQ(r["credits"].get<double>(), 2338.71);  // 16129 × 14.5 % = 2338.705, a half cent up
  EXPECT_EQ(r["federal_tax"], 0);
  EXPECT_EQ(r["params_year"], 2025);
  EXPECT_EQ(r["rrsp_limit"], 32490);
  EXPECT_EQ(r["source"], "CRA indexation 2025; Bill C-4 (14.5% for 2025)");
  EXPECT_EQ(WarningsEn(r), std::vector<std::string>{kProvinceWarning});
  EXPECT_EQ(r["profile"],
            Json::parse(
                R"({"province":"","cpp":"0.00","ei":"0.00","spouse_amount":false,"cpp2":null,"spouse_income":null})"));
}

TEST(CATax, YearsWithoutParametersBorrowANeighbour) {
  struct Row {
    int year, params;
  };
  ledger::Book b = TestBook("personal", "CA").Rec("caprofile", "main", {{"province", "ON"}}).Build();
  for (Row row : std::vector<Row>{{1901, 2025}, {2024, 2025}, {2025, 2025}, {2026, 2026}, {2027, 2026}, {2030, 2026}}) {
    Json r = Calc("ca_tax", b, std::to_string(row.year));
    EXPECT_EQ(r["params_year"], row.params) << row.year;
    EXPECT_EQ(CAParamsYear(row.year), row.params);
    if (row.year == row.params) {
      EXPECT_EQ(WarningsEn(r), std::vector<std::string>{LeftOut("Ontario")}) << row.year;
    } else {
      ASSERT_EQ(r["warnings"].size(), 2u) << row.year;
      EXPECT_EQ(r["warnings"][0]["en"], fmt::format("No {} parameters; using {}", row.year, row.params));
      EXPECT_EQ(r["warnings"][0]["zh"], fmt::format("没有 {} 年的参数，暂用 {} 年", row.year, row.params));
    }
  }
  EXPECT_EQ(Calc("ca_tax", b, "2026")["rrsp_limit"], 33810);
}

TEST(CATax, EmploymentIncomeWorksThroughBracketsAndCredits) {
  ledger::Book b = TestBook("personal", "CA")
                       .Post("CA:10100", 80'000 * D)
                       .Post("CA:43700", 15'000 * D)
                       .Rec("caprofile", "main", {{"province", "BC"}})
                       .Build();
  Json r = Calc("ca_tax", b, "2025");
  // CPP2 owed on the 8,700 above the YMPE: 348 deducted on line 22215.
  // 57375 × 14.5 % + 22277 × 20.5 %; credits (16129 + 1471) × 14.5 %.
  EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "22215"), 348);
  EXPECT_DOUBLE_EQ(r["tax_before_credits"].get<double>(), 12886.16);
  EXPECT_DOUBLE_EQ(r["credits"].get<double>(), 2552);
  EXPECT_DOUBLE_EQ(r["federal_tax"].get<double>(), 10334.16);
  EXPECT_EQ(r["withheld"], 15000);
  for (const char* key : {"10100", "15000"}) EXPECT_EQ(LineAmount(r["lines"], key), 80000);
  for (const char* key : {"23600", "26000"}) EXPECT_EQ(LineAmount(r["lines"], key), 79652);
  EXPECT_EQ(LineAmount(r["lines"], "43700"), 15000);
  EXPECT_EQ(WarningsEn(r), std::vector<std::string>{LeftOut("British Columbia")});
}

TEST(CATax, IncomeLinesGrossUpDividendsAndHalveGains) {
  ledger::Book b = TestBook("personal", "CA")
                       .Post("CA:12000e", 1'000 * D)
                       .Post("CA:12000o", 1'000 * D)
                       .Post("CA:12700", 3'000 * D)
                       .Post("CA:12100", 12'345)
                       .Build();
  Json r = Calc("ca_tax", b, "2025");
  EXPECT_EQ(LineAmount(r["lines"], "12000"), 2530);  // 1380 + 1150
  EXPECT_EQ(LineAmount(r["lines"], "12700"), 1500);
  EXPECT_EQ(LineAmount(r["lines"], "12100"), 123.45);
  EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "15000"), 4153.45);
  // 16129 × 14.5 % + 15.0198 % × 1380 + 9.0301 % × 1150 = 2338.705 + 311.11939
  EXPECT_DOUBLE_EQ(r["credits"].get<double>(), 2649.82);
  EXPECT_EQ(r["federal_tax"], 0);
}

TEST(CATax, Deductions) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::int64_t>> posts;
    std::map<std::string, double> lines;
    bool rrsp_warning;
  };
  const std::vector<Row> rows = {
      {"FHSA capped", {{"CA:13000", 50'000 * D}, {"CA:20805", 9'000 * D}}, {{"20805", 8000}, {"23600", 42000}}, false},
      {"RRSP above the limit deducted in full",
       {{"CA:13000", 100'000 * D}, {"CA:20800", 40'000 * D}},
       {{"20800", 40000}, {"23600", 60000}},
       true},
      // Child care is limited to two-thirds of the earned income.
      {"deductions above income",
       {{"CA:10100", 10'000 * D}, {"CA:21400", 12'000 * D}, {"CA:21900", 5'000 * D}},
       {{"21400", 6666.67}, {"21900", 5000}, {"15000", 10000}, {"23600", 0}, {"26000", 0}},
       false},
      {"medical above 3 % of net income", {{"CA:13000", 80'000 * D}, {"CA:33099", 3'000 * D}}, {{"33099", 600}}, false},
      {"medical above the fixed cap", {{"CA:13000", 200'000 * D}, {"CA:33099", 3'000 * D}}, {{"33099", 166}}, false},
  };
  for (const auto& row : rows) {
    TestBook tb("personal", "CA");
    tb.Rec("caprofile", "main", {{"province", "QC"}});
    for (const auto& [line, cents] : row.posts) tb.Post(line, cents);
    Json r = Calc("ca_tax", tb.Build(), "2025");
    for (const auto& [key, want] : row.lines) EXPECT_DOUBLE_EQ(LineAmount(r["lines"], key), want) << row.name;
    EXPECT_GE(r["federal_tax"].get<double>(), 0) << row.name;
    if (row.rrsp_warning) {
      ASSERT_EQ(r["warnings"].size(), 2u) << row.name;
      EXPECT_EQ(r["warnings"][0]["zh"], "RRSP 供款超过当年上限 $32490；实际额度以 CRA 评估通知（NOA）为准");
      EXPECT_EQ(r["warnings"][0]["en"],
                "RRSP contributions exceed the annual dollar limit; your real room is on your Notice of Assessment");
      EXPECT_EQ(r["warnings"][1]["en"], LeftOut("Quebec")) << row.name;
    } else {
      EXPECT_EQ(WarningsEn(r), std::vector<std::string>{LeftOut("Quebec")}) << row.name;
    }
  }
  Json none = Calc(
      "ca_tax", TestBook("personal", "CA").Post("CA:13000", 10'000 * D).Post("CA:20800", 20'000 * D).Build(), "2025");
  EXPECT_EQ(none["tax_before_credits"], 0);
  EXPECT_EQ(none["federal_tax"], 0);
}

// The spouse amount's base (line 30300, a spouse without income) falls with
// the claimant's own basic personal amount.
TEST(CATax, BasicPersonalAmountPhasesDownBetweenTheUpperThresholds) {
  struct Row {
    double net, bpa;
  };
  for (Row row : std::vector<Row>{{177882, 16129}, {177883, 16128.98}, {215648, 15333.5}, {253414, 14538}, {400000, 14538}}) {
    auto calc = [&](bool spouse) {
      ledger::Book b = TestBook("personal", "CA")
                           .Post("CA:13000", static_cast<std::int64_t>(row.net * D))
                           .Rec("caprofile", "main", {{"spouse_amount", spouse}})
                           .Build();
      return Calc("ca_tax", b, "2025");
    };
    Json alone = calc(false), with = calc(true);
    EXPECT_NEAR(LineAmount(alone["lines"], "30000"), row.bpa, 0.006) << row.net;
    EXPECT_NEAR(with["credits"].get<double>() - alone["credits"].get<double>(), row.bpa * 0.145, 0.011) << row.net;
  }
}

TEST(CATax, SpouseAmountFallsWithTheOwnBasicPersonalAmount) {
  auto credits = [](bool spouse) {
    ledger::Book b = TestBook("personal", "CA")
                         .Post("CA:13000", 300'000 * D)
                         .Rec("caprofile", "main", {{"spouse_amount", spouse}, {"cpp", "100.00"}})
                         .Build();
    return Calc("ca_tax", b, "2025")["credits"].get<double>();
  };
  EXPECT_NEAR(credits(true) - credits(false), 14538 * 0.145, 0.011);
  // Only the base part of box 16 (4.95 of 5.95) earns the credit: 83.19 of 100.
  EXPECT_NEAR(credits(false), (14538 + 83.19) * 0.145, 0.006);
}

// Only federal tax is estimated: the page says so whether or not a province
// is chosen, naming the one chosen; the federal figures do not depend on it.
TEST(CATax, ProvincialTaxIsSaidToBeLeftOut) {
  struct Row {
    std::string province, zh, en;
  };
  const std::vector<Row> rows = {
      {"", "省税没有计算：请在报税软件（Wealthsimple Tax、TurboTax、UFile 等）里按省份计算", kProvinceWarning},
      {"ON", "安大略省的省税没有计算：这里只估算联邦税，请在报税软件（Wealthsimple Tax、TurboTax、UFile 等）里计算",
       LeftOut("Ontario")},
      {"YT", "育空地区的地区税没有计算：这里只估算联邦税，请在报税软件（Wealthsimple Tax、TurboTax、UFile 等）里计算",
       "Yukon territorial tax isn't included here: only federal tax is estimated; your tax software computes it"},
  };
  for (const auto& row : rows) {
    TestBook tb("personal", "CA");
    tb.Post("CA:13500", 70'000 * D);
    if (!row.province.empty()) tb.Rec("caprofile", "main", {{"province", row.province}});
    Json r = Calc("ca_tax", tb.Build(), "2025");
    ASSERT_EQ(r["warnings"].size(), 1u) << row.province;
    EXPECT_EQ(r["warnings"][0]["zh"], row.zh) << row.province;
    EXPECT_EQ(r["warnings"][0]["en"], row.en) << row.province;
    // 70,000 of self-employment: the same federal estimate in every province.
    EXPECT_DOUBLE_EQ(r["federal_tax"].get<double>(), 7144.03) << row.province;
  }
}

// Line 30300: the year's spouse amount (the claimant's basic personal
// amount) less the spouse's net income, never below 0. Without the income
// the box claims the whole amount for a spouse who has none, as stored
// profiles did.
TEST(CATax, SpouseAmountIsTheBasicAmountLessTheSpousesIncome) {
  struct Row {
    const char* name;
    std::int64_t income;
    Json profile;
    double line30300, federal;
  };
  // 100,000 of other income: 17,057.50 before credits, the own amount's
  // credit 2,338.705.
  const std::vector<Row> rows = {
      {"no spouse", 100'000, Json::object(), 0, 14718.80},
      {"the box, no income given", 100'000, {{"spouse_amount", true}}, 16129, 12380.09},
      {"income 0", 100'000, {{"spouse_income", "0.00"}}, 16129, 12380.09},
      {"income 4,000", 100'000, {{"spouse_income", "4000.00"}}, 12129, 12960.09},
      {"income 4,000 with the box", 100'000, {{"spouse_amount", true}, {"spouse_income", "4000.00"}}, 12129, 12960.09},
      {"income at the amount", 100'000, {{"spouse_income", "16129.00"}}, 0, 14718.80},
      {"income above the amount", 100'000, {{"spouse_amount", true}, {"spouse_income", "20000.00"}}, 0, 14718.80},
      // Above the fourth threshold the year's amount is 14,538.
      {"income 4,000, claimant at the top", 300'000, {{"spouse_income", "4000.00"}}, 10538, 70137.21},
  };
  for (const auto& row : rows) {
    ledger::Book b = TestBook("personal", "CA")
                         .Post("CA:13000", row.income * D)
                         .Rec("caprofile", "main", row.profile)
                         .Build();
    Json r = Calc("ca_tax", b, "2025");
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "30300"), row.line30300) << row.name;
    EXPECT_DOUBLE_EQ(r["federal_tax"].get<double>(), row.federal) << row.name;
  }
}

// Schedule 8 and the T1: box 16 splits into the base contributions (4.95 %,
// a credit on line 30800) and the first additional ones (1 %, deducted on
// line 22215 with CPP2, box 16A). CRA 2025: YMPE 71,300, basic exemption
// 3,500, maximum box 16 4,034.10; YAMPE 81,200, CPP2 at most 396. The
// self-employed owe both halves on their net business income with the
// return (line 42100): half the base earns the credit of line 31000, the
// other half and every enhanced contribution are deducted on line 22200;
// employment earnings fill the exemption and the maximums first.
TEST(CATax, EnhancedCPPIsADeductionAndOnlyTheBaseACredit) {
  struct Row {
    const char* name;
    std::int64_t employment, business;
    Json profile;
    double line22200, line22215, line30800, line31000, line42100, net, federal;
  };
  const std::vector<Row> rows = {
      // 678 + 396 deducted; credits (16129 + 1471 + 3356.10 + 1077.48) × 14.5 %
      // = 3,194.87 against 8,319.38 + 11,761.88 + 4,176 × 26 %.
      {"employment 120,000", 120'000, 0,
       {{"province", "ON"}, {"cpp", "4034.10"}, {"ei", "1077.48"}},
       0, 1074, 3356.10, 0, 0, 118926, 17972.14},
      // Box 16A as entered, not computed.
      {"box 16A entered", 120'000, 0,
       {{"province", "ON"}, {"cpp", "4034.10"}, {"ei", "1077.48"}, {"cpp2", "200.00"}},
       0, 878, 3356.10, 0, 0, 119122, 18023.10},
      // Below the YMPE no CPP2 is owed.
      {"employment 60,000", 60'000, 0, {{"province", "ON"}, {"cpp", "3361.75"}}, 0, 565, 2796.75, 0, 0, 59435, 5784.15},
      // The spouse amount's base is the phased basic personal amount, 14,538
      // above the fourth threshold.
      {"employment 260,000 with the spouse amount", 260'000, 0,
       {{"province", "ON"}, {"cpp", "4034.10"}, {"ei", "1077.48"}, {"spouse_amount", true}},
       0, 1074, 3356.10, 0, 0, 258926, 55146.63},
      // 56,500 × 11.9 %: 5,593.50 base and 1,130 first additional; half the
      // base, 2,796.75, is the credit.
      {"self-employment 60,000", 0, 60'000, {{"province", "ON"}}, 3926.75, 0, 0, 2796.75, 6723.50, 56073.25, 5386.39},
      // 67,800 × 11.9 % and 9,900 × 8 %.
      {"self-employment 90,000", 0, 90'000, {{"province", "ON"}}, 5504.10, 0, 0, 3356.10, 8860.20, 84495.90, 11053.82},
      // The employment's 36,500 of contributory earnings come first; the
      // business pays on the next 30,000.
      {"employment 40,000 and self-employment 30,000", 40'000, 30'000,
       {{"province", "ON"}, {"cpp", "2171.75"}, {"ei", "656.00"}},
       2085, 365, 1806.75, 1485, 3570, 67550, 7280.83},
      {"self-employment at the basic exemption", 0, 3'500, {{"province", "ON"}}, 0, 0, 0, 0, 0, 3500, 0},
      {"self-employment 100 above the exemption", 0, 3'600, {{"province", "ON"}}, 6.95, 0, 0, 4.95, 11.90, 3593.05, 0},
      {"self-employment at the YMPE", 0, 71'300, {{"province", "ON"}}, 4712.10, 0, 0, 3356.10, 8068.20, 66587.90, 7382.68},
      {"self-employment at the YAMPE", 0, 81'200, {{"province", "ON"}}, 5504.10, 0, 0, 3356.10, 8860.20, 75695.90, 9249.82},
      // Employment at the YMPE: the business owes only CPP2.
      {"employment at the YMPE and self-employment 20,000", 71'300, 20'000,
       {{"province", "ON"}, {"cpp", "4034.10"}},
       792, 678, 3356.10, 0, 792, 89830, 11934.02},
  };
  for (const auto& row : rows) {
    TestBook tb("personal", "CA");
    if (row.employment) tb.Post("CA:10100", row.employment * D);
    if (row.business) tb.Post("CA:13500", row.business * D);
    Json r = Calc("ca_tax", tb.Rec("caprofile", "main", row.profile).Build(), "2025");
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "22200"), row.line22200) << row.name;
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "22215"), row.line22215) << row.name;
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "30800"), row.line30800) << row.name;
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "31000"), row.line31000) << row.name;
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "42100"), row.line42100) << row.name;
    EXPECT_DOUBLE_EQ(r["cpp_payable"].get<double>(), row.line42100) << row.name;
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "23600"), row.net) << row.name;
    EXPECT_DOUBLE_EQ(r["federal_tax"].get<double>(), row.federal) << row.name;
  }
  // 2026: CPP2 on the earnings between 74,600 and 85,000, at most 416.
  ledger::Book y26 = TestBook("personal", "CA").Post("CA:10100", 90'000 * D, "2026-03-31").Build();
  EXPECT_DOUBLE_EQ(LineAmount(Calc("ca_tax", y26, "2026")["lines"], "22215"), 416);
}

TEST(CATax, DonationCreditRates) {
  struct Row {
    std::int64_t net, donation;
    double credit;
  };
  const std::vector<Row> rows = {
      {80'000, 150, 150 * 0.145},
      {80'000, 1'000, 200 * 0.145 + 800 * 0.29},
      {263'414, 15'200, 200 * 0.145 + 10'000 * 0.33 + 5'000 * 0.29},  // 10,000 of income above the top threshold
  };
  for (const auto& row : rows) {
    auto credits = [&](std::int64_t donation) {
      TestBook tb("personal", "CA");
      tb.Post("CA:13000", row.net * D);
      if (donation) tb.Post("CA:34900", donation * D);
      return Calc("ca_tax", tb.Build(), "2025")["credits"].get<double>();
    };
    EXPECT_NEAR(credits(row.donation) - credits(0), row.credit, 0.011) << row.donation;
  }
}

// An Ontario couple's 2025 returns, one personal book each. The employee:
// a T4 of 92,000 with CPP, CPP2 and EI at the maximums and 16,000 of tax
// deducted, 2,000 of eligible dividends, a 6,000 capital gain, 5,000 moved
// into the RRSP account, child care the spouse with the lower income
// claims. The self-employed spouse: 45,760 of net business income, 8,000
// moved into the FHSA account, the two children's 9,000 of daycare.
TEST(CATax, AnOntarioCouplesReturns) {
  ledger::Book employee = TestBook("personal", "CA")
                              .Post("CA:10100", 92'000 * D)
                              .Post("CA:43700", 16'000 * D)
                              .Post("CA:12000e", 2'000 * D)
                              .Post("CA:12700", 6'000 * D)
                              .Post("CA:21400", 9'000 * D)
                              .Move("1200", "1000", 5'000 * D)
                              .Rec("caprofile", "main",
                                   {{"province", "ON"},
                                    {"years",
                                     {{"2025",
                                       {{"cpp", "4034.10"},
                                        {"cpp2", "396.00"},
                                        {"ei", "1077.48"},
                                        {"spouse_income", "25822.93"}}}}}})
                              .Build();
  Json e = Calc("ca_tax", employee, "2025");
  // 97,760 of total income less 5,000 of RRSP and 1,074 of enhanced CPP;
  // the child care stays with the spouse (s. 63(2)).
  for (auto [key, want] : std::vector<std::pair<const char*, double>>{{"12000", 2760},
                                                                      {"12700", 3000},
                                                                      {"15000", 97760},
                                                                      {"20800", 5000},
                                                                      {"21400", 0},
                                                                      {"22215", 1074},
                                                                      {"23600", 91686},
                                                                      {"26000", 91686},
                                                                      {"30300", 0},
                                                                      {"30800", 3356.10},
                                                                      {"31200", 1077.48},
                                                                      {"31260", 1471},
                                                                      {"42100", 0},
                                                                      {"44800", 0},
                                                                      {"45000", 0}})
    EXPECT_DOUBLE_EQ(LineAmount(e["lines"], key), want) << key;
  EXPECT_DOUBLE_EQ(e["federal_tax"].get<double>(), 11743.71);
  // Box 22 holds Ontario's tax too: the balance is before it, not a refund.
  EXPECT_EQ(e["balance_federal"], false);
  EXPECT_EQ(e["withheld_federal"], nullptr);
  EXPECT_DOUBLE_EQ(e["balance"].get<double>(), -4256.29);
  EXPECT_EQ(e["provincial_tax"], Json::parse(R"({"zh":"安大略省的省税","en":"Ontario's tax"})"));
  EXPECT_EQ(e["lines"][10]["note"]["en"], "Includes $5,000.00 moved into the RRSP account");
  EXPECT_EQ(WarningsEn(e), (std::vector<std::string>{
                               LeftOut("Ontario"),
                               "Child care of $9,000.00 is not deducted: your spouse's income is lower, so your "
                               "spouse deducts it on their own T1"}));

  ledger::Book self_employed = TestBook("personal", "CA")
                                   .Post("CA:13500", 45'760 * D)
                                   .Post("CA:21400", 9'000 * D)
                                   .Move("1220", "1000", 8'000 * D)
                                   .Rec("caprofile", "main",
                                        {{"province", "ON"},
                                         {"years",
                                          {{"2025", {{"spouse_income", "91686.00"}, {"children_under7", 2}}}}}})
                                   .Build();
  Json s = Calc("ca_tax", self_employed, "2025");
  // Schedule 8: (45,760 − 3,500) × 11.9 % = 5,028.94 owed with the return;
  // half the 9.9 % base (2,091.87) is the credit, the rest deducted.
  for (auto [key, want] : std::vector<std::pair<const char*, double>>{{"13500", 45760},
                                                                      {"20805", 8000},
                                                                      {"21400", 9000},
                                                                      {"22200", 2937.07},
                                                                      {"22215", 0},
                                                                      {"23600", 25822.93},
                                                                      {"31000", 2091.87},
                                                                      {"31260", 0},
                                                                      {"42100", 5028.94}})
    EXPECT_DOUBLE_EQ(LineAmount(s["lines"], key), want) << key;
  EXPECT_FALSE(s["lines"][13].contains("note")) << s["lines"][13];  // within every limit
  EXPECT_DOUBLE_EQ(s["federal_tax"].get<double>(), 1102.30);
  EXPECT_DOUBLE_EQ(s["cpp_payable"].get<double>(), 5028.94);
  // Nothing deducted at source: the federal balance is the tax and the CPP.
  EXPECT_EQ(s["balance_federal"], true);
  EXPECT_DOUBLE_EQ(s["balance"].get<double>(), 6131.24);
}

// The balance: federal tax, CPP and EI owed on self-employment, less what
// comes back above the maximums and the federal part of the tax deducted.
// Outside Quebec box 22 holds the provincial tax too: the provincial part
// typed, the balance is federal; else it is before the province's tax.
TEST(CATax, BalanceIsFederalOnlyWhenTheFederalPartOfTheTaxDeductedIsKnown) {
  struct Row {
    const char* name;
    std::string province;
    Json year;
    bool federal;
    double withheld_federal, balance;
  };
  // 80,000 of employment income: 10,334.16 of federal tax; 15,000 deducted.
  const std::vector<Row> rows = {
      {"no provincial part", "ON", Json::object(), false, 0, -4665.84},
      {"provincial part typed", "ON", {{"provincial_withheld", "4000.00"}}, true, 11000, -665.84},
      {"provincial part of 0", "BC", {{"provincial_withheld", "0.00"}}, true, 15000, -4665.84},
      {"more provincial than deducted", "ON", {{"provincial_withheld", "20000.00"}}, true, 0, 10334.16},
      // Quebec's T4 holds federal tax only (provincial on the RL-1).
      {"Quebec", "QC", Json::object(), true, 15000, -4665.84},
  };
  for (const auto& row : rows) {
    ledger::Book b = TestBook("personal", "CA")
                         .Post("CA:10100", 80'000 * D)
                         .Post("CA:43700", 15'000 * D)
                         .Rec("caprofile", "main", {{"province", row.province}, {"years", {{"2025", row.year}}}})
                         .Build();
    Json r = Calc("ca_tax", b, "2025");
    EXPECT_DOUBLE_EQ(r["federal_tax"].get<double>(), 10334.16) << row.name;
    EXPECT_EQ(r["balance_federal"], row.federal) << row.name;
    if (row.federal) {
      EXPECT_DOUBLE_EQ(r["withheld_federal"].get<double>(), row.withheld_federal) << row.name;
    } else {
      EXPECT_TRUE(r["withheld_federal"].is_null()) << row.name;
    }
    EXPECT_DOUBLE_EQ(r["balance"].get<double>(), row.balance) << row.name;
  }
}

// Credits and deductions stop at the year's maximums (2025: box 16 4,034.10,
// box 16A 396, box 18 1,077.48); what two employers deducted above them is
// refunded on lines 44800 and 45000 and counts in the balance.
TEST(CATax, ContributionsAboveTheMaximumsAreRefundedNotCredited) {
  auto calc = [](Json year) {
    ledger::Book b = TestBook("personal", "CA")
                         .Post("CA:10100", 92'000 * D)
                         .Rec("caprofile", "main", {{"province", "ON"}, {"years", {{"2025", std::move(year)}}}})
                         .Build();
    return Calc("ca_tax", b, "2025");
  };
  Json at = calc({{"cpp", "4034.10"}, {"ei", "1077.48"}});
  Json over = calc({{"cpp", "4434.10"}, {"ei", "1477.48"}});
  for (const char* key : {"22215", "23600", "30800", "31200"})
    EXPECT_DOUBLE_EQ(LineAmount(over["lines"], key), LineAmount(at["lines"], key)) << key;
  EXPECT_DOUBLE_EQ(LineAmount(over["lines"], "30800"), 3356.10);
  EXPECT_DOUBLE_EQ(over["federal_tax"].get<double>(), at["federal_tax"].get<double>());
  EXPECT_DOUBLE_EQ(LineAmount(over["lines"], "44800"), 400);
  EXPECT_DOUBLE_EQ(LineAmount(over["lines"], "45000"), 400);
  EXPECT_DOUBLE_EQ(over["cpp_overpaid"].get<double>(), 400);
  EXPECT_DOUBLE_EQ(over["balance"].get<double>(), at["balance"].get<double>() - 800);
  EXPECT_EQ(over["lines"][23]["key"], "30800");
  EXPECT_EQ(over["lines"][23]["note"]["en"], "Box 16 totals $4,434.10; only the year's maximum of $4,034.10 counts");
  // Box 16A above its maximum comes back too; 2026's maximums are higher.
  EXPECT_DOUBLE_EQ(LineAmount(calc({{"cpp", "4034.10"}, {"cpp2", "496.00"}})["lines"], "44800"), 100);
  ledger::Book y26 = TestBook("personal", "CA")
                         .Post("CA:10100", 92'000 * D, "2026-05-31")
                         .Rec("caprofile", "main", {{"years", {{"2026", {{"cpp", "4430.45"}, {"ei", "1123.07"}}}}}})
                         .Build();
  Json r26 = Calc("ca_tax", y26, "2026");
  EXPECT_DOUBLE_EQ(LineAmount(r26["lines"], "30800"), 3519.45);
  EXPECT_DOUBLE_EQ(LineAmount(r26["lines"], "44800"), 200);
  EXPECT_DOUBLE_EQ(LineAmount(r26["lines"], "31200"), 1123.07);
  EXPECT_DOUBLE_EQ(LineAmount(r26["lines"], "45000"), 0);
}

// The T4 and spouse figures belong to their year: the next year's T4 leaves
// the year before as it was, and a year without figures has none. Figures
// saved without a year count for every year without its own, and say so.
TEST(CATax, EachYearHasItsOwnT4Figures) {
  auto book = [](Json profile) {
    return TestBook("personal", "CA")
        .Post("CA:10100", 92'000 * D, "2025-12-31")
        .Post("CA:10100", 95'000 * D, "2026-12-31")
        .Rec("caprofile", "main", std::move(profile))
        .Build();
  };
  const Json y2025 = {{"cpp", "4034.10"}, {"ei", "1077.48"}};
  Json first = Calc("ca_tax", book({{"province", "ON"}, {"years", {{"2025", y2025}}}}), "2025");
  Json both = Calc("ca_tax", book({{"province", "ON"}, {"years", {{"2025", y2025}, {"2026", {{"cpp", "4230.45"}}}}}}),
                   "2025");
  EXPECT_EQ(both["lines"], first["lines"]);
  EXPECT_EQ(both["federal_tax"], first["federal_tax"]);
  EXPECT_DOUBLE_EQ(LineAmount(both["lines"], "30800"), 3356.10);
  EXPECT_EQ(first["undated"], false);
  // 2026 with no figures of its own has no CPP credit.
  Json empty26 = Calc("ca_tax", book({{"province", "ON"}, {"years", {{"2025", y2025}}}}), "2026");
  EXPECT_DOUBLE_EQ(LineAmount(empty26["lines"], "30800"), 0);
  EXPECT_EQ(empty26["figures"]["cpp"], "0.00");
  EXPECT_EQ(empty26["undated"], false);

  // A profile saved without a year: its figures count in both years, which
  // the page shows as needing their year.
  Json old = {{"province", "ON"}, {"cpp", "4034.10"}, {"ei", "1077.48"}};
  for (const char* y : {"2025", "2026"}) {
    Json r = Calc("ca_tax", book(old), y);
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "30800"), 3356.10) << y;
    EXPECT_EQ(r["undated"], true) << y;
    EXPECT_EQ(r["figures"]["cpp"], "4034.10") << y;
  }
  EXPECT_EQ(Calc("ca_tax", book(old), "2025")["lines"], first["lines"]);
  // A year of its own beside them: that year is no longer undated.
  Json mixed = old;
  mixed["years"] = {{"2026", {{"cpp", "4230.45"}}}};
  EXPECT_EQ(Calc("ca_tax", book(mixed), "2026")["undated"], false);
  EXPECT_DOUBLE_EQ(LineAmount(Calc("ca_tax", book(mixed), "2026")["lines"], "30800"), 3519.45);
  EXPECT_EQ(Calc("ca_tax", book(mixed), "2025")["undated"], true);
  EXPECT_EQ(Calc("ca_tax", book({{"province", "ON"}}), "2025")["undated"], false);
}

// Child care by section 63: at most two-thirds of earned income and the
// per-child limits; nothing on the return of the spouse with the higher
// income unless the other was a student, infirm, in prison or separated,
// and then 1/40 of the per-child limits for each week of it.
TEST(CATax, ChildCareFollowsSection63) {
  struct Row {
    const char* name;
    std::int64_t employment, other;
    Json year;
    double line21400;
    std::string note;
  };
  const std::vector<Row> rows = {
      {"no spouse told", 60'000, 0, Json::object(), 9000,
       "Paid $9,000.00; the per-child limits ($8,000 under 7, $5,000 from 7 to 16, $11,000 with the disability "
       "amount) are not checked: enter the children in the profile."},
      {"the lower income", 60'000, 0, {{"spouse_income", "90000.00"}, {"children_under7", 2}}, 9000, ""},
      {"two-thirds of 10,000 earned", 10'000, 50'000, {{"children_under7", 2}}, 6666.67,
       "Paid $9,000.00; at most two-thirds of earned income ($6,666.67)."},
      {"one child of 12", 60'000, 0, {{"children_7to16", 1}}, 5000,
       "Paid $9,000.00; the per-child limits come to $5,000.00."},
      {"the higher income", 60'000, 0, {{"spouse_income", "20000.00"}, {"children_under7", 2}}, 0,
       "Paid $9,000.00; your spouse's net income ($20,000.00) is lower, and the lower-income spouse deducts child "
       "care (Income Tax Act s. 63(2)), so this T1 deducts nothing. If your spouse was a student, infirm, in prison "
       "or separated, choose it in the profile."},
      {"the higher income, a spouse without income", 60'000, 0, {{"spouse_amount", true}, {"children_under7", 1}}, 0,
       "Paid $9,000.00; your spouse's net income ($0.00) is lower, and the lower-income spouse deducts child care "
       "(Income Tax Act s. 63(2)), so this T1 deducts nothing. If your spouse was a student, infirm, in prison or "
       "separated, choose it in the profile."},
      {"the higher income, a student spouse for 10 weeks", 60'000, 0,
       {{"spouse_income", "20000.00"}, {"children_under7", 2}, {"cc_exception", "student"}, {"cc_weeks", 10}}, 4000,
       "Paid $9,000.00; the higher-income spouse deducts only for the 10 weeks your spouse was a student, 1/40 of "
       "the per-child limits a week: $4,000.00."},
      {"the higher income, weeks not told", 60'000, 0,
       {{"spouse_income", "20000.00"}, {"children_under7", 2}, {"cc_exception", "prison"}}, 9000,
       "Paid $9,000.00; the higher-income spouse deducts only for the weeks your spouse was in prison (1/40 of the "
       "per-child limits a week): enter the weeks and the children in the profile."},
  };
  for (const auto& row : rows) {
    ledger::Book b = TestBook("personal", "CA")
                         .Post("CA:10100", row.employment * D)
                         .Post("CA:13000", row.other * D)
                         .Post("CA:21400", 9'000 * D)
                         .Rec("caprofile", "main", {{"province", "ON"}, {"years", {{"2025", row.year}}}})
                         .Build();
    Json r = Calc("ca_tax", b, "2025");
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "21400"), row.line21400) << row.name;
    const Json& line = r["lines"][13];
    ASSERT_EQ(line["key"], "21400");
    EXPECT_EQ(line.contains("note") ? line["note"]["en"].get<std::string>() : "", row.note) << row.name;
    if (line.contains("note")) {
      EXPECT_FALSE(line["note"]["zh"].get<std::string>().empty());
    }
  }
  // On the higher income the deduction moves to the spouse: 9,000 at 20.5 %.
  auto federal = [](const char* spouse_income) {
    ledger::Book b = TestBook("personal", "CA")
                         .Post("CA:10100", 92'000 * D)
                         .Post("CA:21400", 9'000 * D)
                         .Rec("caprofile", "main", {{"years", {{"2025", {{"spouse_income", spouse_income}}}}}})
                         .Build();
    return Calc("ca_tax", b, "2025")["federal_tax"].get<double>();
  };
  EXPECT_NEAR(federal("40000.00") - federal("200000.00"), 1845, 0.005);
}

// Line 12700 is never below 0 (s. 3(b)): a net capital loss carries forward;
// losses of other years come off the year's taxable capital gains (line
// 25300) and what is left carries on.
TEST(CATax, CapitalLossesCarryForward) {
  struct Row {
    const char* name;
    std::int64_t gain, loss;
    Json year;
    double line12700, line25300, line26000, carried;
  };
  const std::vector<Row> rows = {
      // 92,000 of employment income less 396 of CPP2.
      {"a 6,000 gain, an 8,000 loss", 6'000, 8'000, Json::object(), 0, 0, 91604, 1000},
      {"a 6,000 gain", 6'000, 0, Json::object(), 3000, 0, 94604, 0},
      {"2,500 carried in", 6'000, 0, {{"capital_losses_in", "2500.00"}}, 3000, 2500, 92104, 0},
      {"5,000 carried in", 6'000, 0, {{"capital_losses_in", "5000.00"}}, 3000, 3000, 91604, 2000},
      {"carried in, a loss of the year", 0, 2'000, {{"capital_losses_in", "5000.00"}}, 0, 0, 91604, 6000},
  };
  auto book = [](std::int64_t gain, std::int64_t loss, Json year) {
    return TestBook("personal", "CA")
        .Post("CA:10100", 92'000 * D)
        .Post("CA:12700", gain * D)
        .Move("4130", "1000", loss * D)
        .Rec("caprofile", "main", {{"province", "ON"}, {"years", {{"2025", std::move(year)}}}})
        .Build();
  };
  const double no_gains = Calc("ca_tax", book(0, 0, Json::object()), "2025")["federal_tax"].get<double>();
  for (const auto& row : rows) {
    Json r = Calc("ca_tax", book(row.gain, row.loss, row.year), "2025");
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "12700"), row.line12700) << row.name;
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "25300"), row.line25300) << row.name;
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "26000"), row.line26000) << row.name;
    EXPECT_DOUBLE_EQ(r["capital_loss_carryforward"].get<double>(), row.carried) << row.name;
    if (row.line12700 == row.line25300) {
      EXPECT_NEAR(r["federal_tax"].get<double>(), no_gains, 0.005) << row.name;
    }
  }
  Json r = Calc("ca_tax", book(6'000, 8'000, Json::object()), "2025");
  EXPECT_EQ(r["lines"][6]["note"]["en"],
            "Losses exceeded gains: a net capital loss of $1,000.00 carries forward (Schedule 3), to apply only "
            "against taxable capital gains of other years (line 25300)");
}

// RRSP and FHSA contributions booked as moves into the chart's own plan
// accounts (sub-accounts included) count; income earned inside a plan, an
// opening balance, a move between the plans and one into the TFSA do not.
TEST(CATax, ContributionsMovedIntoThePlanAccounts) {
  struct Row {
    const char* name;
    std::string debit, credit, date;
    double rrsp, fhsa;
  };
  const std::vector<Row> rows = {
      {"chequing to RRSP", "1200", "1000", "2025-02-01", 5000, 0},
      {"credit card to FHSA", "1220", "2000", "2025-03-01", 0, 5000},
      {"investments to RRSP in kind", "1200", "1100", "2025-04-01", 5000, 0},
      {"TFSA to RRSP", "1200", "1210", "2025-04-01", 5000, 0},
      {"into the RRSP's own sub-account", "1201", "1000", "2025-04-01", 5000, 0},
      {"chequing to TFSA", "1210", "1000", "2025-02-01", 0, 0},
      {"interest inside the RRSP", "1200", "4110", "2025-02-01", 0, 0},
      {"opening balance", "1200", "3000", "2025-01-01", 0, 0},
      {"FHSA to RRSP", "1200", "1220", "2025-02-01", 0, 0},
      {"the year before", "1200", "1000", "2024-12-31", 0, 0},
  };
  for (const auto& row : rows) {
    ledger::Book b = TestBook("personal", "CA")
                         .Account("1201", "asset", "RRSP（银行）", "RRSP at the bank", "", "1200")
                         .Post("CA:10100", 60'000 * D)
                         .Move(row.debit, row.credit, 5'000 * D, row.date)
                         .Build();
    Json r = Calc("ca_tax", b, "2025");
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "20800"), row.rrsp) << row.name;
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "20805"), row.fhsa) << row.name;
  }
  // The FHSA limit takes both ways of booking together; the RRSP warning too.
  ledger::Book both = TestBook("personal", "CA")
                          .Post("CA:10100", 150'000 * D)
                          .Post("CA:20805", 3'000 * D)
                          .Move("1220", "1000", 6'000 * D)
                          .Post("CA:20800", 30'000 * D)
                          .Move("1200", "1000", 3'000 * D)
                          .Build();
  Json r = Calc("ca_tax", both, "2025");
  EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "20805"), 8000);
  EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "20800"), 33000);
  EXPECT_EQ(WarningsEn(r)[0],
            "RRSP contributions exceed the annual dollar limit; your real room is on your Notice of Assessment");
}

// EI on self-employment is owed only after opting in (Schedule 13): 1.64 %
// of the earnings up to the maximum insurable earnings left after
// employment, owed on line 42120 and credited on line 31217.
TEST(CATax, EIOnSelfEmploymentWhenOptedIn) {
  struct Row {
    std::int64_t employment, business;
    bool opted;
    double premium;
  };
  for (Row row : std::vector<Row>{{0, 45'760, true, 750.46}, {0, 45'760, false, 0}, {50'000, 45'760, true, 257.48},
                                  {70'000, 45'760, true, 0}}) {
    ledger::Book b = TestBook("personal", "CA")
                         .Post("CA:10100", row.employment * D)
                         .Post("CA:13500", row.business * D)
                         .Rec("caprofile", "main", {{"years", {{"2025", {{"ei_self", row.opted}}}}}})
                         .Build();
    Json r = Calc("ca_tax", b, "2025");
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "42120"), row.premium) << row.employment;
    EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "31217"), row.premium) << row.employment;
    EXPECT_DOUBLE_EQ(r["ei_payable"].get<double>(), row.premium) << row.employment;
    EXPECT_DOUBLE_EQ(r["balance"].get<double>(),
                     r["federal_tax"].get<double>() + r["cpp_payable"].get<double>() + row.premium)
        << row.employment;
  }
}

// A T1 names its person; a household with a spouse who has income (or whose
// income the profile does not tell) is told that each spouse files a T1.
TEST(CATax, AT1IsOnePersons) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> members;  // rel, name
    Json year;
    std::string person;
    bool told;
  };
  const std::vector<Row> rows = {
      {"no household", {}, Json::object(), "", false},
      {"alone", {{"self", "Ann"}}, Json::object(), "Ann", false},
      {"a spouse, income not told", {{"self", "Ann"}, {"spouse", "Bob"}, {"child", "Cy"}}, Json::object(), "Ann", true},
      {"a spouse with income", {{"spouse", "Bob"}, {"self", "Ann"}}, {{"spouse_income", "30000.00"}}, "Ann", true},
      {"a spouse without income", {{"self", "Ann"}, {"spouse", "Bob"}}, {{"spouse_amount", true}}, "Ann", false},
      {"a spouse's income of 0", {{"self", "Ann"}, {"spouse", "Bob"}}, {{"spouse_income", "0.00"}}, "Ann", false},
  };
  const std::string told =
      "A T1 is one person's return: this one is Ann's. Bob files their own T1 from their own personal book, with "
      "their own income, basic personal amount and CPP on their own self-employment earnings; income booked in this "
      "book counts as Ann's.";
  for (const auto& row : rows) {
    TestBook tb("personal", "CA");
    int n = 0;
    for (const auto& [rel, name] : row.members) tb.Rec("member", "m" + std::to_string(++n), {{"rel", rel}, {"name", name}});
    tb.Rec("caprofile", "main", {{"province", "ON"}, {"years", {{"2025", row.year}}}});
    Json r = Calc("ca_tax", tb.Build(), "2025");
    EXPECT_EQ(r["person"], row.person) << row.name;
    auto w = WarningsEn(r);
    EXPECT_EQ(std::ranges::find(w, told) != w.end(), row.told) << row.name;
  }
}

TEST(CATax, OtherCurrencyBooksAreComputedWithAWarning) {
  for (auto [country, currency] : std::vector<std::pair<std::string, std::string>>{{"CA", "USD"}, {"US", "USD"}}) {
    ledger::Book b = TestBook("personal", country, currency).Build();
    Json r = Calc("ca_tax", b, "2025");
    EXPECT_EQ(WarningsEn(r),
              (std::vector<std::string>{kProvinceWarning, "These books are not in CAD; amounts are treated as CAD"}))
        << country;
  }
}

TEST(CATax, AnUnreadableProfileCountsAsEmpty) {
  ledger::Book b = TestBook("personal", "CA").Rec("caprofile", "main", {{"province", 5}}).Build();
  Json r = Calc("ca_tax", b, "2025");
  EXPECT_EQ(r["profile"]["province"], "");
  EXPECT_EQ(WarningsEn(r), std::vector<std::string>{kProvinceWarning});
}

TEST(T2125, MealsAreHalfDeductibleWithANote) {
  ledger::Book b = TestBook("sole_prop", "CA").Post("CA:T2125:8523", 1'000 * D).Build();
  Json r = Calc("t2125", b, "2025");
  EXPECT_EQ(r["lines"],
            Json::parse(R"j([{"key":"8523","label":{"zh":"餐饮招待（50% 可扣）",)j"
                        R"j("en":"Meals & entertainment (50%)"},"amount":500,)j"
                        R"j("note":{"zh":"全部 $1000.00，只扣 50%","en":"Total $1000.00, 50% deductible"}}])j"));
  EXPECT_EQ(r["expenses"], 500);
  EXPECT_EQ(r["gross"], 0);
  EXPECT_EQ(r["net"], -500);
  EXPECT_EQ(r["year"], 2025);
}

TEST(T2125, LinesInCodeOrderWithEveryAccountNamed) {
  ledger::Book b = TestBook("smllc", "CA")
                       .Account("6015", "expense", "客户餐", "Client meals", "CA:T2125:8523")
                       .Account("4090", "income", "杂项", "Sundry", "CA:T2125:9270")
                       .Post("4000", 20'000 * D)
                       .Post("6010", 300 * D)
                       .Post("6015", 101)
                       .Post("4090", 250 * D)
                       .Post("CA:T2125:8521", 1'234'56)
                       .Build();
  Json r = Calc("t2125", b, "2025");
  EXPECT_EQ(Keys(r["lines"]), (std::vector<std::string>{"8299", "8521", "8523", "9270"}));
  EXPECT_EQ(r["lines"][2]["label"]["en"], "Meals & entertainment (50%) / Client meals");
  EXPECT_EQ(r["lines"][2]["label"]["zh"], "餐饮招待（50% 可扣） / 客户餐");
  EXPECT_EQ(r["lines"][2]["note"]["en"], "Total $301.01, 50% deductible");
  EXPECT_EQ(r["lines"][2]["amount"], 150.51);                          // 150.505 rounded half up
  EXPECT_EQ(r["lines"][3]["label"]["en"], "Sundry / Other expenses");  // chart order
  EXPECT_FALSE(r["lines"][0].contains("note"));
  EXPECT_EQ(r["gross"], 20000);
  // 1234.56 + 150.505 + 250: an income account off line 8299 still counts as expense
  EXPECT_DOUBLE_EQ(r["expenses"].get<double>(), 1635.07);
  EXPECT_DOUBLE_EQ(r["net"].get<double>(), 18364.94);  // from the unrounded sums
  EXPECT_FALSE(r.contains("warnings"));
}

// The home office is no expense of line 9368: it comes off the net income
// before adjustments (line 9369), never below 0, what is left carrying
// forward; line 9946 goes to the T1.
TEST(T2125, HomeOfficeComesOffTheNetIncome) {
  struct Row {
    const char* name;
    std::int64_t gross, expenses, home;
    double before, allowed, carried, net;
  };
  const std::vector<Row> rows = {
      {"a web developer", 58'000, 9'000, 3'240, 49000, 3240, 0, 45760},
      {"more than the income", 2'000, 1'500, 800, 500, 500, 300, 0},
      {"a loss before it", 1'000, 1'500, 800, -500, 0, 800, -500},
      {"none", 1'000, 400, 0, 600, 0, 0, 600},
  };
  for (const auto& row : rows) {
    TestBook tb("sole_prop", "CA");
    tb.Post("4000", row.gross * D).Post("6100", row.expenses * D);
    if (row.home) tb.Post("6180", row.home * D);
    Json r = Calc("t2125", tb.Build(), "2025");
    EXPECT_DOUBLE_EQ(r["expenses"].get<double>(), row.expenses) << row.name;
    EXPECT_DOUBLE_EQ(r["net_before_adjustments"].get<double>(), row.before) << row.name;
    EXPECT_DOUBLE_EQ(r["home_office"].get<double>(), row.allowed) << row.name;
    EXPECT_DOUBLE_EQ(r["home_office_carryforward"].get<double>(), row.carried) << row.name;
    EXPECT_DOUBLE_EQ(r["net"].get<double>(), row.net) << row.name;
    if (row.home) {
      EXPECT_DOUBLE_EQ(LineAmount(r["lines"], "9945"), row.allowed) << row.name;
      EXPECT_EQ(r["lines"].back().contains("note"), row.carried > 0) << row.name;
    }
  }
  // The chart's own account for it, 6180.
  TestBook tb("sole_prop", "CA");
  tb.Post("4000", 2'000 * D).Post("6100", 1'500 * D).Post("6180", 800 * D);
  EXPECT_EQ(Calc("t2125", tb.Build(), "2025")["home_office_account"], true);
  EXPECT_EQ(Calc("t2125", tb.Build(), "2025")["lines"].back()["note"],
            Json::parse(R"({"zh":"全部 $800.00，只能扣到不造成亏损；$300.00 结转下一年",)"
                        R"("en":"Total $800.00; deductible only up to the income, $300.00 carries forward"})"));
}

// ---- mainland China ---------------------------------------------------------------------

TEST(CNIIT, BonusAloneIsMergedWhenThatCostsLess) {
  Json r = Calc("cn_iit", TestBook("personal", "CN").Post("CN:bonus", 36'000 * D).Build(), "2025");
  EXPECT_EQ(r["bonus_method"], "merge");
  EXPECT_EQ(r["tax"], 0);
  EXPECT_EQ(r["tax_separate"], 1080);
  EXPECT_EQ(r["tax_merged"], 0);
  EXPECT_EQ(r["bonus_tax"], 1080);
  EXPECT_EQ(r["bonus_rate"], 3);
  EXPECT_EQ(r["rate"], 3);
  EXPECT_EQ(r["taxable"], 0);
  EXPECT_EQ(LineAmount(r["income"], "bonus"), 36000);
  EXPECT_TRUE(r["warnings"].empty());
}

TEST(CNIIT, WithoutBonusBothTotalsEqualTheTax) {
  ledger::Book b = TestBook("personal", "CN")
                       .Post("CN:wage", 200'000 * D)
                       .Post("CN:si", 20'000 * D)
                       .Post("CN:wh", 10'000 * D)
                       .Build();
  Json r = Calc("cn_iit", b, "2025");
  EXPECT_EQ(r["bonus_method"], "none");
  EXPECT_EQ(r["taxable"], 120000);
  EXPECT_EQ(r["rate"], 10);
  EXPECT_EQ(r["tax"], 9480);  // 10 % × 120000 − 2520
  EXPECT_EQ(r["tax_separate"], 9480);
  EXPECT_EQ(r["tax_merged"], 9480);
  EXPECT_EQ(r["bonus_tax"], 0);
  EXPECT_EQ(r["bonus_rate"], 0);
  EXPECT_EQ(r["withheld"], 10000);
  EXPECT_EQ(r["due"], -520);
  EXPECT_EQ(Keys(r["income"]), (std::vector<std::string>{"wage", "labor", "author", "royalty", "bonus"}));
  EXPECT_EQ(Keys(r["deductions"]), (std::vector<std::string>{"basic", "si", "child", "infant", "elder", "loan", "rent",
                                                             "edu", "med", "pension", "hins", "don"}));
  EXPECT_EQ(Keys(r["other_income"]), (std::vector<std::string>{"div", "rent", "gain", "other"}));
}

TEST(CNIIT, BonusMethod) {
  struct Row {
    std::string name;
    std::int64_t wage;
    std::string choice;
    int year;
    std::string method;
    double tax;
  };
  const std::vector<Row> rows = {
      {"separate costs less", 200'000, "", 2025, "separate", 11480 + 1080},
      {"explicit merge", 200'000, "merge", 2025, "merge", 18280},
      {"explicit separate though merging is cheaper", 0, "separate", 2025, "separate", 1080},
      {"explicit separate still allowed in 2027", 0, "separate", 2027, "separate", 1080},
      {"always merged after 2027", 200'000, "separate", 2028, "merge", 18280},
  };
  for (const auto& row : rows) {
    TestBook tb("personal", "CN");
    tb.Post("CN:bonus", 36'000 * D, std::to_string(row.year) + "-12-01");
    if (row.wage) tb.Post("CN:wage", row.wage * D, std::to_string(row.year) + "-12-01");
    tb.Rec("cnprofile", "main", {{"bonus", row.choice}});
    Json r = Calc("cn_iit", tb.Build(), std::to_string(row.year));
    EXPECT_EQ(r["bonus_method"], row.method) << row.name;
    EXPECT_EQ(r["tax"].get<double>(), row.tax) << row.name;
    EXPECT_EQ(r["bonus_tax"], 1080) << row.name;
  }
}

// MOF / SAT announcement 2023 No. 32: for 2024 to 2027 the reconciliation
// need not be filed by one who owes 400 or less, or whose comprehensive
// income (labour income at 80 %) is 120,000 or less. A wage of 200,000
// gives 11,480 of tax; 110,000 gives 2,480; labour income of 150,000 is
// 120,000 of income, 3,480 of tax.
TEST(CNIIT, NoFilingWhenLittleIsOwedOrTheIncomeIsLow) {
  const std::string small = "Tax is due, but it is 400 or less: under MOF and SAT Announcement 2023 No. 32 the ";
  const std::string low =
      "Tax is due, but comprehensive income is 120,000 or less: under MOF and SAT Announcement 2023 No. 32 the ";
  const std::string rest = " annual reconciliation need not be filed (unless a payer failed to withhold as required)";
  struct Row {
    std::string name;
    int year;
    std::string code;
    std::int64_t income, withheld;
    double due;
    std::string said;  // empty: nothing said
  };
  const std::vector<Row> rows = {
      {"192 owed", 2025, "CN:wage", 200'000, 11'288, 192, small + "2025" + rest},
      {"400 owed", 2024, "CN:wage", 200'000, 11'080, 400, small + "2024" + rest},
      {"401 owed", 2025, "CN:wage", 200'000, 11'079, 401, ""},
      {"owed on a low income", 2027, "CN:wage", 110'000, 0, 2480, low + "2027" + rest},
      {"labour income counted at 80 %", 2025, "CN:labor", 150'000, 0, 3480, low + "2025" + rest},
      {"before 2024", 2023, "CN:wage", 200'000, 11'288, 192, ""},
      {"after 2027", 2028, "CN:wage", 110'000, 0, 2480, ""},
      {"a refund", 2025, "CN:wage", 110'000, 3'000, -520, ""},
  };
  for (const auto& row : rows) {
    const std::string date = std::to_string(row.year) + "-06-30";
    ledger::Book b = TestBook("personal", "CN").Post(row.code, row.income * D, date).Post("CN:wh", row.withheld * D, date).Build();
    Json r = Calc("cn_iit", b, std::to_string(row.year));
    EXPECT_EQ(r["due"].get<double>(), row.due) << row.name;
    if (row.said.empty()) {
      EXPECT_FALSE(r.contains("no_filing")) << row.name;
    } else {
      ASSERT_TRUE(r.contains("no_filing")) << row.name;
      EXPECT_EQ(r["no_filing"]["en"], row.said) << row.name;
      EXPECT_NE(r["no_filing"]["zh"].get<std::string>().find("财政部 税务总局公告 2023 年第 32 号"), std::string::npos);
    }
  }
}

TEST(CNIIT, SpecialAdditionalDeductions) {
  struct Row {
    std::string name;
    int year;
    Json profile;
    std::map<std::string, double> lines;
    std::vector<std::string> warnings;
  };
  const std::string both = "Home-loan interest and rent can't both be claimed; only the loan interest is counted";
  const std::vector<Row> rows = {
      {"children 2022", 2022, {{"children", 1}}, {{"child", 12000}}, {}},
      {"children 2023", 2023, {{"children", 1}}, {{"child", 24000}}, {}},
      {"two children half share", 2025, {{"children", 2}, {"child_pct", 50}}, {{"child", 24000}}, {}},
      {"infant care before it began", 2021, {{"infants", 1}}, {{"infant", 0}}, {}},
      {"infant care in its first year", 2022, {{"infants", 1}}, {{"infant", 12000}}, {}},
      {"infant care raised", 2023, {{"infants", 1}, {"infant_pct", 100}}, {{"infant", 24000}}, {}},
      {"elder share capped", 2025, {{"elder_share", 1500}}, {{"elder", 18000}}, {}},
      {"elder share capped lower before 2023", 2022, {{"elder_share", 1500}}, {{"elder", 12000}}, {}},
      {"six months",
       2025,
       {{"months", 6}, {"children", 1}, {"only_child", true}, {"loan", true}, {"cont_edu", true}, {"cert", true}},
       {{"basic", 60000}, {"child", 12000}, {"elder", 18000}, {"loan", 6000}, {"edu", 2400 + 3600}},
       {}},
      {"loan and rent", 2025, {{"loan", true}, {"rent_tier", 2}}, {{"loan", 12000}, {"rent", 0}}, {both}},
      {"loan half share", 2025, {{"loan", true}, {"loan_pct", 50}}, {{"loan", 6000}}, {}},
      {"rent tiers", 2025, {{"rent_tier", 2}}, {{"rent", 13200}, {"loan", 0}}, {}},
      {"rent tier 3", 2025, {{"rent_tier", 3}}, {{"rent", 9600}}, {}},
      {"rent tier never offered (a record written elsewhere)", 2025, {{"rent_tier", 9}}, {{"rent", 0}}, {}},
  };
  for (const auto& row : rows) {
    ledger::Book b = TestBook("personal", "CN").Rec("cnprofile", "main", row.profile).Build();
    Json r = Calc("cn_iit", b, std::to_string(row.year));
    for (const auto& [key, want] : row.lines)
      EXPECT_EQ(LineAmount(r["deductions"], key), want) << row.name << " " << key;
    EXPECT_EQ(WarningsEn(r), row.warnings) << row.name;
  }
}

TEST(CNIIT, CappedDeductionsFromTheBooks) {
  struct Row {
    std::string line;
    std::int64_t amount;
    std::string key;
    double want;
    bool warning;
  };
  const std::vector<Row> rows = {
      {"CN:med", 10'000, "med", 0, true},
      {"CN:med", 15'000, "med", 0, true},
      {"CN:med", 20'000, "med", 5000, false},
      {"CN:med", 100'000, "med", 80000, false},
      {"CN:pension", 20'000, "pension", 12000, false},
      {"CN:hins", 3'000, "hins", 2400, false},
  };
  for (const auto& row : rows) {
    ledger::Book b = TestBook("personal", "CN").Post("CN:wage", 300'000 * D).Post(row.line, row.amount * D).Build();
    Json r = Calc("cn_iit", b, "2025");
    EXPECT_EQ(LineAmount(r["deductions"], row.key), row.want) << row.line << " " << row.amount;
    EXPECT_EQ(WarningsEn(r).size(), row.warning ? 1u : 0u) << row.line << " " << row.amount;
  }
}

TEST(CNIIT, DonationCapFollowsTheChosenMethod) {
  auto run = [](std::string method) {
    ledger::Book b = TestBook("personal", "CN")
                         .Post("CN:wage", 160'000 * D)
                         .Post("CN:bonus", 60'000 * D)
                         .Post("CN:don", 50'000 * D)
                         .Rec("cnprofile", "main", {{"bonus", method}})
                         .Build();
    return Calc("cn_iit", b, "2025");
  };
  Json sep = run("separate");  // base 100000: 30 % of it
  EXPECT_EQ(LineAmount(sep["deductions"], "don"), 30000);
  EXPECT_EQ(sep["taxable"], 70000);
  Json merged = run("merge");  // 160000 with the bonus
  EXPECT_EQ(LineAmount(merged["deductions"], "don"), 48000);
  EXPECT_EQ(merged["taxable"], 112000);
}

TEST(CNIIT, BandBoundsAreInclusive) {
  Json r = Calc("cn_iit", TestBook("personal", "CN").Post("CN:wage", 96'000 * D).Build(), "2025");
  EXPECT_EQ(r["taxable"], 36000);
  EXPECT_EQ(r["rate"], 3);
  EXPECT_EQ(r["tax"], 1080);
  EXPECT_EQ(CNMonthlyBand(3000).rate, 3);
  EXPECT_EQ(CNMonthlyBand(3000.01).rate, 10);
  EXPECT_EQ(CNAnnualBand(960000).rate, 35);
  EXPECT_EQ(CNAnnualBand(1e12).rate, 45);
  EXPECT_EQ(CNAnnualBand(1e12).quick, 181920);
}

TEST(CNIIT, IncomeShares) {
  ledger::Book b = TestBook("personal", "CN")
                       .Post("CN:labor", 1'000'01)
                       .Post("CN:author", 1'000 * D)
                       .Post("CN:royalty", 333'33)
                       .Build();
  Json r = Calc("cn_iit", b, "2025");
  EXPECT_EQ(LineAmount(r["income"], "labor"), 800.01);  // 800.008
  EXPECT_EQ(LineAmount(r["income"], "author"), 560);
  EXPECT_EQ(LineAmount(r["income"], "royalty"), 266.66);  // 266.664
}

TEST(CNIIT, SeparatelyTaxedIncomeIsShownApartWithWarnings) {
  ledger::Book b = TestBook("personal", "CN", "USD")
                       .Post("CN:div", 500 * D, "2030-03-01")
                       .Post("CN:other", 100 * D, "2030-03-01")
                       .Build();
  Json r = Calc("cn_iit", b, "2030");
  EXPECT_EQ(LineAmount(r["other_income"], "div"), 500);
  EXPECT_EQ(LineAmount(r["other_income"], "other"), 100);
  EXPECT_EQ(r["taxable"], 0);
  EXPECT_EQ(WarningsEn(r),
            (std::vector<std::string>{
                "These books are not in CNY; amounts are treated as CNY",
                "Several reliefs currently run to the end of 2027; later years depend on future announcements",
                "Interest/dividends, rent, property gains and incidental income are taxed separately (usually "
                "withheld) and are not part of the annual reconciliation"}));
  EXPECT_EQ(r["source"],
            "国发〔2023〕13 号；财政部 税务总局公告 2023 年第 12 号、第 30 号；2026 年第 10 号"
            "（2028 年起的优惠政策尚未公告，按到期不延续估算）");
}

TEST(CNIIT, AnUnreadableProfileCountsAsEmpty) {
  ledger::Book b = TestBook("personal", "CN")
                       .Rec("cnprofile", "main", {{"children", 2}, {"months", "six"}})
                       .Post("CN:wage", 100'000 * D)
                       .Build();
  Json r = Calc("cn_iit", b, "2025");
  EXPECT_EQ(r["profile"]["children"], 0);
  EXPECT_EQ(LineAmount(r["deductions"], "child"), 0);
  EXPECT_EQ(r["taxable"], 40000);
}

TEST(CNFor, PolicyFiguresByYear) {
  struct Row {
    int year;
    double child, infant, elder, cap, small_scale;
    bool bonus_separate, half_relief, small_profit, later_suffix;
  };
  const std::vector<Row> rows = {
      {2021, 1000, 0, 2000, 1000, 1, true, false, true, false},
      {2022, 1000, 1000, 2000, 1000, 1, true, false, true, false},
      {2023, 2000, 2000, 3000, 1500, 1, true, true, true, false},
      {2027, 2000, 2000, 3000, 1500, 1, true, true, true, false},
      {2028, 2000, 2000, 3000, 1500, 3, false, false, false, true},
  };
  for (const auto& row : rows) {
    CNRules r = CNFor(row.year);
    EXPECT_EQ(r.child_monthly, row.child) << row.year;
    EXPECT_EQ(r.infant_monthly, row.infant) << row.year;
    EXPECT_EQ(r.elder_monthly, row.elder) << row.year;
    EXPECT_EQ(r.elder_share_cap, row.cap) << row.year;
    EXPECT_EQ(r.small_scale_rate, row.small_scale) << row.year;
    EXPECT_EQ(r.bonus_separate, row.bonus_separate) << row.year;
    EXPECT_EQ(r.half_relief, row.half_relief) << row.year;
    EXPECT_EQ(r.small_profit, row.small_profit) << row.year;
    EXPECT_EQ(r.source.ends_with("按到期不延续估算）"), row.later_suffix) << row.year;
    EXPECT_EQ(r.basic_deduction, 60000);
  }
}

// ---- Taiwan ---------------------------------------------------------------------------------

TEST(TWTax, SingleSalaryEarner) {
  Json r = Calc("tw_tax", TestBook("personal", "TW").Post("TW:50", 1'000'000 * D).Build(), "2025");
  EXPECT_EQ(r["roc_year"], 114);
  EXPECT_EQ(r["params_year"], 2025);
  EXPECT_EQ(Keys(r["deductions"]), (std::vector<std::string>{"exempt", "general", "salary", "savings", "disab",
                                                             "tuition", "preschool", "ltc", "rent", "bl"}));
  EXPECT_EQ(LineAmount(r["deductions"], "exempt"), 97000);
  EXPECT_EQ(LineAmount(r["deductions"], "general"), 131000);
  EXPECT_EQ(r["deductions"][1]["label"]["en"], "Standard deduction");
  EXPECT_EQ(LineAmount(r["deductions"], "salary"), 218000);
  EXPECT_EQ(LineAmount(r["deductions"], "bl"), 0);
  EXPECT_EQ(r["net_income"], 554000);
  EXPECT_EQ(r["tax"], 27700);
  EXPECT_EQ(r["dividend_method"], "combined");
  EXPECT_EQ(r["warnings"], Json::array());
  EXPECT_EQ(Keys(r["income"]), (std::vector<std::string>{"50", "5A", "54", "51", "9A", "76", "92"}));
  EXPECT_EQ(Keys(r["itemized_detail"]), (std::vector<std::string>{"ins", "med", "don", "mort"}));
}

TEST(TWTax, MarriedCoupleWithTwoDependants) {
  ledger::Book b = TestBook("personal", "TW")
                       .Post("TW:50", 2'000'000 * D)
                       .Post("TW:wh", 50'000 * D)
                       .Rec("twprofile", "main", {{"married", true}, {"dependents", 2}, {"earners", 2}})
                       .Build();
  Json r = Calc("tw_tax", b, "2025");
  EXPECT_EQ(LineAmount(r["deductions"], "exempt"), 4 * 97000);
  EXPECT_EQ(LineAmount(r["deductions"], "general"), 2 * 131000);
  EXPECT_EQ(LineAmount(r["deductions"], "salary"), 2 * 218000);
  EXPECT_EQ(LineAmount(r["deductions"], "bl"), 4 * 213000 - (262000 + 388000));
  EXPECT_EQ(r["net_income"], 712000);
  EXPECT_EQ(r["tax"], 29500 + 14640);
  EXPECT_EQ(r["withheld"], 50000);
  EXPECT_EQ(r["due"], -5860);
}

TEST(TWTax, ItemizedOnlyWhenAboveTheStandardDeduction) {
  struct Row {
    std::int64_t medical;
    std::string label;
    double general;
  };
  for (Row row : std::vector<Row>{{131'000, "Standard deduction", 131000}, {131'001, "Itemized deductions", 131001}}) {
    ledger::Book b = TestBook("personal", "TW").Post("TW:50", 1'000'000 * D).Post("TW:med", row.medical * D).Build();
    Json r = Calc("tw_tax", b, "2025");
    EXPECT_EQ(r["deductions"][1]["label"]["en"], row.label);
    EXPECT_EQ(LineAmount(r["deductions"], "general"), row.general);
  }
}

TEST(TWTax, DonationCapFollowsTheIncomeOfEachMethod) {
  auto run = [](bool separate) {
    ledger::Book b = TestBook("personal", "TW")
                         .Post("TW:50", 1'000'000 * D)
                         .Post("TW:54", 500'000 * D)
                         .Post("TW:don", 250'000 * D)
                         .Rec("twprofile", "main", {{"div_separate", separate}})
                         .Build();
    return Calc("tw_tax", b, "2025");
  };
  Json combined = run(false);
  EXPECT_EQ(combined["dividend_method"], "combined");
  EXPECT_EQ(LineAmount(combined["deductions"], "general"), 250000);  // 20 % of 1.5 million is above the gift
  EXPECT_EQ(LineAmount(combined["itemized_detail"], "don"), 250000);
  EXPECT_EQ(combined["net_income"], 935000);
  EXPECT_EQ(combined["tax_combined"], 70900 - 42500);
  EXPECT_EQ(combined["tax_separate"], 24250 + 140000);
  Json separate = run(true);
  EXPECT_EQ(separate["dividend_method"], "separate");
  EXPECT_EQ(LineAmount(separate["deductions"], "general"), 200000);  // 20 % of 1 million
  EXPECT_EQ(LineAmount(separate["itemized_detail"], "don"), 250000);
  EXPECT_EQ(separate["tax"], 164250);
}

TEST(TWTax, DividendsOnALowIncome) {
  for (bool always_separate : {false, true}) {
    ledger::Book b = TestBook("personal", "TW")
                         .Post("TW:54", 100'000 * D)
                         .Rec("twprofile", "main", {{"div_separate", always_separate}})
                         .Build();
    Json r = Calc("tw_tax", b, "2025");
    EXPECT_EQ(r["tax_combined"], 0);  // the 8,500 credit never makes it negative
    EXPECT_EQ(r["tax_separate"], 28000);
    EXPECT_EQ(r["dividend_method"], always_separate ? "separate" : "combined");
    EXPECT_EQ(r["tax"], always_separate ? 28000 : 0);
  }
}

TEST(TWTax, SavingsHomeLoanAndRent) {
  struct Row {
    std::string name;
    bool rent_home;
    std::int64_t interest, mortgage, rent;
    double savings, mort, rent_deduction;
    bool warning;
  };
  const std::vector<Row> rows = {
      {"interest lowers the loan interest", false, 300'000, 350'000, 0, 270000, 30000, 0, false},
      {"loan interest left blocks rent", true, 300'000, 350'000, 100'000, 270000, 30000, 0, true},
      {"loan interest used up by savings", true, 300'000, 200'000, 100'000, 270000, 0, 100000, false},
      {"rent only when renting the home", false, 0, 0, 100'000, 0, 0, 0, false},
      {"rent capped", true, 0, 0, 250'000, 0, 0, 180000, false},
  };
  for (const auto& row : rows) {
    TestBook tb("personal", "TW");
    tb.Post("TW:50", 1'000'000 * D).Rec("twprofile", "main", {{"rent_home", row.rent_home}});
    if (row.interest) tb.Post("TW:5A", row.interest * D);
    if (row.mortgage) tb.Post("TW:mort", row.mortgage * D);
    if (row.rent) tb.Post("TW:rent", row.rent * D);
    Json r = Calc("tw_tax", tb.Build(), "2025");
    EXPECT_EQ(LineAmount(r["deductions"], "savings"), row.savings) << row.name;
    EXPECT_EQ(LineAmount(r["itemized_detail"], "mort"), row.mort) << row.name;
    EXPECT_EQ(LineAmount(r["deductions"], "rent"), row.rent_deduction) << row.name;
    EXPECT_EQ(WarningsEn(r), row.warning
                                 ? std::vector<std::string>{"Rent and home-loan interest can't both be deducted"}
                                 : std::vector<std::string>{})
        << row.name;
  }
}

// The salary special deduction is per earner, at most each one's salary
// when the profile tells them (else the count of earners); the preschool,
// rent and long-term care deductions are not allowed when the rate after
// them is 20 % or more, or when dividends are taxed apart at 28 %.
TEST(TWTax, PerEarnerSalaryAndTheHighRateRules) {
  const std::string barred =
      "The preschool, long-term care and rent deductions are not allowed at a 20% rate or more, with dividends "
      "taxed separately, or with basic income above the AMT exemption";
  struct Row {
    std::string name;
    std::int64_t salary, dividends, rent;
    Json profile;
    double salary_deduction, preschool, ltc, rent_deduction, tax;
    std::vector<std::string> warnings;
  };
  const Json married2 = {{"married", true}, {"dependents", 2}, {"age70", 1}};
  auto with = [](Json base, Json more) {
    base.update(more);
    return base;
  };
  const std::vector<Row> rows = {
      // Combined 70,300; the spouse's 100,000 apart wastes most of the
      // spouse's exemption and leaves 1,027,000 to the rest (81,940), the
      // filer's apart 1,685,000 at 20 % (189,300): combined stays.
      {"married, salaries 2,000,000 and 100,000", 2'100'000, 0, 0,
       with(married2, {{"salaries", Json::array({"2000000", "100000"})}}), 218000 + 100000, 0, 0, 0, 70300, {}},
      {"the count of an older profile", 2'100'000, 0, 0, with(married2, {{"earners", 2}}), 436000, 0, 0, 0, 56140,
       {"A couple may have one spouse's salary, or all of one spouse's income, taxed separately, and the filing "
        "software takes the lowest; fill in each earner's salary and whose practice income it is under Household "
        "info to compare them here"}},
      {"an earner at the cap", 518'000, 0, 0, {{"married", true}, {"salaries", Json::array({"300000", "218000"})}},
       436000, 0, 0, 0, 0, {}},
      {"an earner a dollar under the cap", 517'999, 0, 0,
       {{"married", true}, {"salaries", Json::array({"300000", "217999"})}}, 435999, 0, 0, 0, 0, {}},
      {"salaries told apart from the books", 400'000, 0, 0, {{"salaries", Json::array({"100000"})}}, 100000, 0, 0, 0,
       3600,
       {"The earners' salaries add up to 100000, the books' salary income is 400000; the salary deduction follows "
        "each earner's salary"}},
      {"rent at a 20 % rate", 2'000'000, 0, 200'000, {{"rent_home", true}}, 218000, 0, 0, 0, 163100, {barred}},
      {"long-term care at a 20 % rate", 3'000'000, 0, 0, {{"dependents", 1}, {"ltc", 1}}, 218000, 0, 0, 0, 343700,
       {barred}},
      {"rent with dividends taxed apart", 900'000, 3'000'000, 200'000, {{"rent_home", true}, {"div_separate", true}},
       218000, 0, 0, 0, 862700, {barred}},
      // 1,956,000 − 97,000 − 131,000 − 218,000 − 180,000 = 1,330,000: still 12 %.
      {"net after rent at the top of 12 %", 1'956'000, 0, 180'000, {{"rent_home", true}}, 218000, 0, 0, 180000, 118300,
       {}},
      {"net after rent a dollar into 20 %", 1'956'001, 0, 180'000, {{"rent_home", true}}, 218000, 0, 0, 0, 154300.2,
       {barred}},
      {"rent with the div_separate flag and no dividends", 1'000'000, 0, 180'000,
       {{"rent_home", true}, {"div_separate", true}}, 218000, 0, 0, 180000, 18700, {}},
      // A single parent: 2,100,000 − 194,000 − 131,000 − 218,000 − 150,000
      // = 1,407,000 is taxed at 20 %, so the preschool deduction goes (the
      // basic living expense comparison keeps it: no difference).
      {"preschool at a 20 % rate", 2'100'000, 0, 0, {{"dependents", 1}, {"preschool", 1}}, 218000, 0, 0, 0, 163700,
       {barred}},
      {"preschool at 12 %", 1'500'000, 0, 0, {{"dependents", 1}, {"preschool", 1}}, 218000, 150000, 0, 0, 55540, {}},
      {"preschool with dividends taxed apart", 1'000'000, 100'000, 0,
       {{"dependents", 1}, {"preschool", 1}, {"div_separate", true}}, 218000, 0, 0, 0, 22850 + 28000, {barred}},
  };
  for (const auto& row : rows) {
    TestBook tb("personal", "TW");
    tb.Post("TW:50", row.salary * D).Rec("twprofile", "main", row.profile);
    if (row.dividends) tb.Post("TW:54", row.dividends * D);
    if (row.rent) tb.Post("TW:rent", row.rent * D);
    Json r = Calc("tw_tax", tb.Build(), "2025");
    EXPECT_EQ(LineAmount(r["deductions"], "salary"), row.salary_deduction) << row.name;
    EXPECT_EQ(LineAmount(r["deductions"], "preschool"), row.preschool) << row.name;
    EXPECT_EQ(LineAmount(r["deductions"], "ltc"), row.ltc) << row.name;
    EXPECT_EQ(LineAmount(r["deductions"], "rent"), row.rent_deduction) << row.name;
    EXPECT_DOUBLE_EQ(r["tax"].get<double>(), row.tax) << row.name;
    EXPECT_EQ(WarningsEn(r), row.warnings) << row.name;
  }
}

// Income Tax Act art. 15 II: a husband's salary of 900,000, a wife's
// practice income of 1,500,000, three dependants (a student, a child of
// four, a parent over 70) and a rented home. Combined, 1,031,500 at 12 %:
// 82,480. The salary apart: 900,000 − 97,000 − 218,000 = 585,000 at 5 %,
// 29,250, and the rest 1,500,000 − 436,500 − 262,000 − 25,000 − 150,000 −
// 180,000 = 446,500 at 5 %, 22,325: 51,575. The wife's income apart,
// 1,403,000 at 20 %, bars the preschool and rent deductions: 132,900.
TEST(TWTax, ASpousesIncomeTaxedApartWhenThatCostsLess) {
  struct Row {
    std::string name;
    Json who;  // salaries and practice_of
    std::string method;
    std::vector<std::string> keys;
  };
  const std::vector<Row> rows = {
      {"the filer's salary", {{"salaries", Json::array({"900000"})}, {"practice_of", "spouse"}}, "salary_self",
       {"combined", "salary_self", "all_spouse"}},
      {"the spouse's salary", {{"salaries", Json::array({"0", "900000"})}, {"practice_of", "self"}}, "salary_spouse",
       {"combined", "salary_spouse", "all_self"}},
  };
  for (const auto& row : rows) {
    Json profile = {{"married", true}, {"dependents", 3}, {"age70", 1}, {"students", 1},
                    {"preschool", 1},  {"rent_home", true}};
    profile.update(row.who);
    ledger::Book b = TestBook("personal", "TW")
                         .Post("TW:50", 900'000 * D)
                         .Post("TW:9A", 1'500'000 * D)
                         .Post("TW:tuition", 25'000 * D)
                         .Post("TW:rent", 180'000 * D)
                         .Post("TW:wh", 162'000 * D)
                         .Rec("twprofile", "main", profile)
                         .Build();
    Json r = Calc("tw_tax", b, "2025");
    EXPECT_EQ(Keys(r["filing_methods"]), row.keys) << row.name;
    const Json& m = r["filing_methods"];
    EXPECT_EQ(m[0]["tax"], 82480) << row.name;
    EXPECT_EQ(m[0]["tax_apart"], 0) << row.name;
    EXPECT_EQ(m[1]["net_apart"], 585000) << row.name;
    EXPECT_EQ(m[1]["tax_apart"], 29250) << row.name;
    EXPECT_EQ(m[1]["net_rest"], 446500) << row.name;
    EXPECT_EQ(m[1]["tax_rest"], 22325) << row.name;
    EXPECT_EQ(m[1]["tax"], 51575) << row.name;
    EXPECT_EQ(m[2]["tax"], 132900) << row.name;
    EXPECT_EQ(r["filing_method"], row.method) << row.name;
    EXPECT_EQ(r["tax"], 51575) << row.name;
    EXPECT_EQ(r["due"], -110425) << row.name;
    EXPECT_EQ(r["net_income"], 585000 + 446500) << row.name;
    EXPECT_EQ(LineAmount(r["deductions"], "preschool"), 150000) << row.name;
    EXPECT_EQ(LineAmount(r["deductions"], "rent"), 180000) << row.name;
    EXPECT_EQ(WarningsEn(r), std::vector<std::string>{}) << row.name;
  }
}

// Only a couple is computed apart, and only by what the profile tells;
// where apart costs no less, the combined method stays.
TEST(TWTax, CombinedUnlessTheProfileTellsWhoseIncomeAndApartCostsLess) {
  struct Row {
    std::string name;
    Json profile;
    std::vector<std::string> keys;
    std::string method;
  };
  const std::vector<Row> rows = {
      {"single", {{"salaries", Json::array({"1200000"})}, {"practice_of", "self"}}, {"combined"}, "combined"},
      {"a couple without salaries or whose practice income", {{"married", true}}, {"combined"}, "combined"},
      // Two salaries of 600,000: combined 308,000 at 5 %, 15,400; apart,
      // 285,000 and the rest's 23,000 at 5 %, the same.
      {"two equal salaries", {{"married", true}, {"salaries", Json::array({"600000", "600000"})}},
       {"combined", "salary_self", "salary_spouse"}, "combined"},
  };
  for (const auto& row : rows) {
    ledger::Book b =
        TestBook("personal", "TW").Post("TW:50", 1'200'000 * D).Rec("twprofile", "main", row.profile).Build();
    Json r = Calc("tw_tax", b, "2025");
    EXPECT_EQ(Keys(r["filing_methods"]), row.keys) << row.name;
    EXPECT_EQ(r["filing_method"], row.method) << row.name;
    EXPECT_EQ(r["tax"], r["filing_methods"][0]["tax"]) << row.name;
  }
}

// Premiums other than national health insurance count up to 24,000 for
// each insured person the profile names; an older profile without the count
// takes the household. A married filer with a salary of 1,200,000, premiums
// of 60,000, health insurance 20,000 and medical costs 200,000: one insured
// person leaves 244,000 itemized, below the standard 262,000 (tax 26,300);
// two give 268,000 (26,000).
TEST(TWTax, InsurancePremiumsCappedPerInsuredPerson) {
  struct Row {
    int insured;
    double ins, general, tax;
  };
  for (Row row : std::vector<Row>{{1, 24000 + 20000, 262000, 26300},
                                  {2, 48000 + 20000, 268000, 26000},
                                  {0, 48000 + 20000, 268000, 26000},
                                  {3, 60000 + 20000, 280000, 25400}}) {
    ledger::Book b = TestBook("personal", "TW")
                         .Post("TW:50", 1'200'000 * D)
                         .Post("TW:ins", 60'000 * D)
                         .Post("TW:nhi", 20'000 * D)
                         .Post("TW:med", 200'000 * D)
                         .Rec("twprofile", "main", {{"married", true}, {"insured", row.insured}})
                         .Build();
    Json r = Calc("tw_tax", b, "2025");
    EXPECT_EQ(LineAmount(r["itemized_detail"], "ins"), row.ins) << row.insured;
    EXPECT_EQ(LineAmount(r["deductions"], "general"), row.general) << row.insured;
    EXPECT_EQ(r["tax"], row.tax) << row.insured;
  }
}

TEST(TWTax, SpecialDeductionsFromTheProfile) {
  ledger::Book b =
      TestBook("personal", "TW")
          .Post("TW:tuition", 60'000 * D)
          .Rec("twprofile", "main", {{"disabled", 1}, {"students", 2}, {"preschool", 2}, {"ltc", 1}, {"age70", 1}})
          .Build();
  Json r = Calc("tw_tax", b, "2025");
  EXPECT_EQ(LineAmount(r["deductions"], "exempt"), 145500);
  EXPECT_EQ(LineAmount(r["deductions"], "disab"), 218000);
  EXPECT_EQ(LineAmount(r["deductions"], "tuition"), 50000);
  EXPECT_EQ(LineAmount(r["deductions"], "preschool"), 150000 + 225000);
  EXPECT_EQ(LineAmount(r["deductions"], "ltc"), 180000);
  EXPECT_EQ(r["net_income"], 0);
}

TEST(TWTax, ParameterYears) {
  struct Row {
    int year, params;
    // The warning in Simplified Chinese (the client makes the Traditional form) and in English;
    // empty: no warning.
    std::string zh, en;
  };
  const std::string src = "财政部 2025-11-27 公告 115 年度金额（基本生活费尚未公告，暂用 114 年度）";
  const std::string src_en = "Ministry of Finance notice of 2025-11-27, amounts for ROC year 115 (the basic living "
                             "expense is not announced yet; the year-114 figure is used)";
  // A year the table lacks names both the year shown and the year whose amounts are used.
  const auto carried = [&](int year, int roc) {
    return Row{year, 2026,
               fmt::format("没有内置 {} 年（民国 {} 年）的金额，这里沿用 2026 年（民国 115 年）的金额试算（{}），请以财政部公告为准",
                           year, roc, src),
               fmt::format("No amounts for {} (ROC year {}) are built in: this estimate uses those of 2026 (ROC year "
                           "115; {}); check the Ministry of Finance figures",
                           year, roc, src_en)};
  };
  const std::vector<Row> rows = {
      {2023, 2024,
       "没有内置 2023 年（民国 112 年）的金额，这里沿用 2024 年（民国 113 年）的金额试算（财政部 113 "
       "年度综合所得税结算申报），请以财政部公告为准",
       "No amounts for 2023 (ROC year 112) are built in: this estimate uses those of 2024 (ROC year 113; Ministry of "
       "Finance, income tax filing for ROC year 113); check the Ministry of Finance figures"},
      {2024, 2024, "", ""},
      {2025, 2025, "", ""},
      {2026, 2026, "部分金额是估算或沿用其他年度（" + src + "），请以财政部公告为准",
       "Some amounts are estimates or from another year (" + src_en + "); check the Ministry of Finance figures"},
      carried(2027, 116),
      carried(2028, 117),
      carried(2030, 119),
  };
  ledger::Book b = TestBook("personal", "TW").Build();
  for (const auto& row : rows) {
    Json r = Calc("tw_tax", b, std::to_string(row.year));
    EXPECT_EQ(r["params_year"], row.params) << row.year;
    EXPECT_EQ(r["roc_year"], row.year - 1911);
    if (row.zh.empty()) {
      EXPECT_TRUE(r["warnings"].empty()) << row.year;
    } else {
      ASSERT_EQ(r["warnings"].size(), 1u) << row.year;
      EXPECT_EQ(r["warnings"][0]["en"], row.en) << row.year;
      EXPECT_EQ(r["warnings"][0]["zh"], row.zh) << row.year;
    }
  }
}

TEST(TWTax, OtherCurrencyBooksAreComputedWithAWarning) {
  Json r = Calc("tw_tax", TestBook("personal", "TW", "USD").Post("TW:50", 500'000 * D).Build(), "2025");
  EXPECT_EQ(WarningsEn(r), std::vector<std::string>{"These books are not in TWD; amounts are treated as TWD"});
  EXPECT_EQ(LineAmount(r["income"], "50"), 500000);
}

TEST(TWBiz, PracticeIncomeWithTheYearAsText) {
  ledger::Book b =
      TestBook("sole_prop", "TW").Post("TW:9A", 500'000 * D).Post("6000", 100'000 * D).Post("6990", 20'000'50).Build();
  Json r = Calc("tw_biz", b, "2025");
  EXPECT_EQ(base::json::encode(r["year"]).value(), "\"2025\"");
  EXPECT_EQ(r["income"], 500000);
  EXPECT_EQ(r["expenses"], 120000.5);
  EXPECT_EQ(r["net"], 379999.5);
  EXPECT_FALSE(r.contains("warnings"));
}

}  // namespace
}  // namespace qv::intl
