#include "internal/taxdata/taxdata.h"

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "internal/base/num.h"
#include "internal/taxdata/internal.h"

namespace qv::taxdata {
namespace {

using base::Json;

class TaxTables : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Init().has_value()); }
};

TEST_F(TaxTables, PickUsesTheNearestEarlierYear) {
  struct Case {
    int asked;
    int chosen;
    bool carried;
  } cases[] = {
      {2022, 2023, true}, {2023, 2023, false}, {2024, 2024, false}, {2025, 2025, false},
      {2026, 2026, false}, {2027, 2026, true},  {2031, 2026, true},  {1900, 2023, true},
  };
  // The first bracket's top of each year (Rev. Proc. 2022-38, 2023-34,
  // 2024-40, 2025-32).
  const std::map<int, double> first = {{2023, 11000}, {2024, 11600}, {2025, 11925}, {2026, 12400}};
  auto db = taxdata::Tables();
  for (const auto& c : cases) {
    Brackets b;
    Pick p = pick(db->US.Brackets, c.asked, b);
    EXPECT_EQ(p.year, c.chosen) << c.asked;
    EXPECT_EQ(p.carried, c.carried) << c.asked;
    EXPECT_EQ(b["single"].front(), first.at(c.chosen)) << c.asked;
  }
}

TEST_F(TaxTables, PickOnAStateSectionLeavesTheTargetAlone) {
  Json target = "untouched";
  Pick p = pick(taxdata::Tables()->US.StateRate, 2026, target);
  EXPECT_EQ(p.year, 0);
  EXPECT_TRUE(p.carried);
  EXPECT_EQ(target, "untouched");
}

TEST_F(TaxTables, StandardDeductionAndSaltByYear) {
  struct Case {
    int year;
    double single, mfj, hoh;
    bool carried;
    double cap, thr;
  } cases[] = {
      {2022, 13850, 27700, 20800, true, 10000, 0},  // before the tables: the first year's
      {2023, 13850, 27700, 20800, false, 10000, 0}, {2024, 14600, 29200, 21900, false, 10000, 0},  // the old cap
      {2025, 15750, 31500, 23625, false, 40000, 500000}, {2026, 16100, 32200, 24150, false, 40400, 505000},
      {2027, 16100, 32200, 24150, true, 40804, 510050},  // SALT from the later steps
      {2028, 16100, 32200, 24150, true, 41212, 515151},  {2029, 16100, 32200, 24150, true, 41624, 520303},
      {2030, 16100, 32200, 24150, true, 10000, 0},  // the cap reverts
  };
  for (const auto& c : cases) {
    auto s = Std(c.year);
    EXPECT_EQ(s.Std["single"], c.single) << c.year;
    EXPECT_EQ(s.Std["mfs"], c.single) << c.year;
    EXPECT_EQ(s.Std["mfj"], c.mfj) << c.year;
    EXPECT_EQ(s.Std["qss"], c.mfj) << c.year;
    EXPECT_EQ(s.Std["hoh"], c.hoh) << c.year;
    EXPECT_EQ(s.Carried, c.carried) << c.year;
    EXPECT_EQ(s.SaltCap, c.cap) << c.year;
    EXPECT_EQ(s.SaltThr, c.thr) << c.year;
  }
  auto s26 = Std(2026);
  EXPECT_EQ(s26.AddUnmarried, 2050);
  EXPECT_EQ(s26.AddMarried, 1650);
  auto s25 = Std(2025);
  EXPECT_EQ(s25.AddUnmarried, 2000);
  EXPECT_EQ(s25.AddMarried, 1600);
  // Rev. Proc. 2022-38 §3.15 and 2023-34 §3.15: the 65-or-blind additions.
  EXPECT_EQ(Std(2023).AddUnmarried, 1850);
  EXPECT_EQ(Std(2023).AddMarried, 1500);
  EXPECT_EQ(Std(2024).AddUnmarried, 1950);
  EXPECT_EQ(Std(2024).AddMarried, 1550);
}

// What the estimate and the worksheet read for 2023 and 2024 is each
// year's own: Notices 2022-55 and 2023-75, Rev. Procs. 2022-24 and 2023-23
// (HSA), the SSA's wage bases, Rev. Procs. 2022-38 and 2023-34.
TEST_F(TaxTables, TheYearsBefore2025HaveTheirOwnFigures) {
  struct Case {
    int year;
    double ira, k401, hsaSelf, hsaFamily, iraSingleStart, ssBase, k415, cgZeroMFJ, cgFifteenSingle, qbiMFJ,
        studentLoanMFJStart, sec179, autoBonus;
  } cases[] = {
      {2023, 6500, 22500, 3850, 7750, 73000, 160200, 66000, 89250, 492300, 364200, 155000, 1160000, 20200},
      {2024, 7000, 23000, 4150, 8300, 77000, 168600, 69000, 94050, 518900, 383900, 165000, 1220000, 20400},
  };
  for (const auto& c : cases) {
    const auto lim = Lim(c.year);
    EXPECT_FALSE(lim.carried) << c.year;
    EXPECT_EQ(lim.value.IRA, c.ira) << c.year;
    EXPECT_EQ(lim.value.K401, c.k401) << c.year;
    EXPECT_EQ(lim.value.K4016063, lim.value.K401Catch) << c.year << ": no 60-63 catch-up before 2025";
    EXPECT_EQ(lim.value.HSASelf, c.hsaSelf) << c.year;
    EXPECT_EQ(lim.value.HSAFamily, c.hsaFamily) << c.year;
    EXPECT_EQ(lim.value.IRAPO.at("single")[0], c.iraSingleStart) << c.year;
    const auto pay = Pay(c.year);
    EXPECT_FALSE(pay.carried) << c.year;
    EXPECT_EQ(pay.value.SSBase, c.ssBase) << c.year;
    EXPECT_EQ(pay.value.K415, c.k415) << c.year;
    EXPECT_TRUE(pay.value.WHStd.empty()) << c.year << ": the withholding tables use the year's own";
    const auto ws = Sheets(c.year);
    EXPECT_FALSE(ws.carried) << c.year;
    EXPECT_EQ(ws.value.CGZero.at("mfj"), c.cgZeroMFJ) << c.year;
    EXPECT_EQ(ws.value.CGFifteen.at("single"), c.cgFifteenSingle) << c.year;
    EXPECT_EQ(ws.value.QBIThreshold.at("mfj"), c.qbiMFJ) << c.year;
    EXPECT_EQ(ws.value.StudentLoanPO.at("mfj")[0], c.studentLoanMFJStart) << c.year;
    EXPECT_EQ(ws.value.NIITThreshold.at("mfj"), 250000) << c.year;
    const auto biz = Biz(c.year);
    EXPECT_FALSE(biz.carried) << c.year;
    EXPECT_EQ(biz.value.at("sec179_limit"), c.sec179) << c.year;
    EXPECT_EQ(biz.value.at("auto_dep_bonus"), c.autoBonus) << c.year;
  }
}

TEST_F(TaxTables, MileagePeriodInForce) {
  struct Case {
    const char* date;
    const char* from;
    bool carried;
    double business, medical, charity;
  } cases[] = {
      {"2026-06-30", "2026-01-01", false, 72.5, 20.5, 14},
      {"2026-07-01", "2026-07-01", false, 76, 23.5, 14},
      {"2025-12-31", "2025-01-01", false, 70, 21, 14},
      {"2027-03-15", "2026-07-01", true, 76, 23.5, 14},
      {"2024-05-01", "2024-01-01", false, 67, 21, 14},
      {"2023-12-31", "2023-01-01", false, 65.5, 22, 14},
      {"2022-06-30", "2022-01-01", false, 58.5, 18, 14},
      {"2022-07-01", "2022-07-01", false, 62.5, 22, 14},
      {"2021-12-31", "2022-01-01", true, 58.5, 18, 14},  // before the tables: the first year, carried
      {"2026", "2026-01-01", false, 72.5, 20.5, 14},  // a bare year: the first period
      {"", "2022-01-01", true, 58.5, 18, 14},         // too short for a year: the first table year
      {"20", "2022-01-01", true, 58.5, 18, 14},
  };
  for (const auto& c : cases) {
    auto m = Mileage(c.date);
    EXPECT_EQ(m.From, c.from) << c.date;
    EXPECT_EQ(m.Carried, c.carried) << c.date;
    EXPECT_EQ(m.Business, c.business) << c.date;
    EXPECT_EQ(m.Medical, c.medical) << c.date;
    EXPECT_EQ(m.Charity, c.charity) << c.date;
  }
}

TEST_F(TaxTables, StateFacts) {
  EXPECT_EQ(StateRate("NJ").Rate, 5.525);
  EXPECT_TRUE(StateRate("NJ").Found);
  EXPECT_EQ(StateRate("NY").Rate, 6);
  EXPECT_EQ(StateRate("TX").Rate, 0);
  EXPECT_FALSE(StateRate("TX").Found);
  EXPECT_FALSE(StateRate("nj").Found);

  auto pa = UEEState("PA");
  EXPECT_TRUE(pa.Found);
  EXPECT_FALSE(pa.Floor2);
  EXPECT_EQ(pa.EN, "Pennsylvania: Schedule UE, no 2% floor, any occupation");
  EXPECT_EQ(pa.ZH, "宾州 Schedule UE，没有 2% 门槛，任何职业都可以");
  auto ca = UEEState("CA");
  EXPECT_TRUE(ca.Found);
  EXPECT_TRUE(ca.Floor2);
  auto wa = UEEState("WA");
  EXPECT_FALSE(wa.Found);
  EXPECT_TRUE(wa.ZH.empty() && wa.EN.empty() && !wa.Floor2);

  EXPECT_TRUE(State529("XX").empty());
  EXPECT_EQ(Json(State529("NM")), Json::parse(R"(["full"])"));
  EXPECT_EQ(Json(State529("AL")), Json::parse(R"(["ded", 5000, 10000, "return"])"));
  EXPECT_EQ(Json(State529("CO")), Json::parse(R"(["ded", 26200, 39200, "beneficiary"])"));
  EXPECT_EQ(Json(State529("IN")), Json::parse(R"(["credit", 1500, 1500, "return"])"));
  EXPECT_EQ(Json(State529("UT")), Json::parse(R"(["credit", 112.05, 224.1, "beneficiary"])"));
  EXPECT_EQ(Json(State529("CA")), Json::parse(R"(["none"])"));

  struct Member {
    const char* code;
    bool valid, no_tax, community;
  } members[] = {
      {"DC", true, false, false}, {"TX", true, true, true},    {"WA", true, true, true},
      {"NY", true, false, false}, {"WI", true, false, true},   {"NH", true, true, false},
      {"", false, false, false},  {"dc", false, false, false}, {"XX", false, false, false},
  };
  for (const auto& m : members) {
    EXPECT_EQ(ValidState(m.code), m.valid) << m.code;
    EXPECT_EQ(NoIncomeTax(m.code), m.no_tax) << m.code;
    EXPECT_EQ(CommunityProperty(m.code), m.community) << m.code;
  }
  auto states = States();
  ASSERT_EQ(states.size(), 51u);
  EXPECT_EQ(states.front(), "AL");
  EXPECT_EQ(states[8], "DC");
  EXPECT_EQ(states.back(), "WY");
}

TEST_F(TaxTables, YearlyRecords) {
  auto lim = Lim(2026);
  EXPECT_FALSE(lim.carried);
  EXPECT_EQ(lim.value.IRA, 7500);
  EXPECT_EQ(lim.value.IRACatch, 1100);
  EXPECT_EQ(lim.value.K401, 24500);
  EXPECT_EQ(lim.value.K401Catch, 8000);
  EXPECT_EQ(lim.value.K4016063, 11250);
  EXPECT_EQ(lim.value.HSASelf, 4400);
  EXPECT_EQ(lim.value.HSAFamily, 8750);
  EXPECT_EQ(lim.value.HSACatch, 1000);
  EXPECT_EQ(lim.value.IRAPO["single"], (Range{81000, 91000}));
  EXPECT_EQ(lim.value.IRAPO["mfj_spouse"], (Range{242000, 252000}));
  EXPECT_EQ(lim.value.RothPO["mfj"], (Range{242000, 252000}));
  EXPECT_EQ(lim.value.Savers["mfj"], 80500);
  EXPECT_EQ(Lim(2025).value.IRAPO["single"], (Range{79000, 89000}));
  EXPECT_EQ(Lim(2025).value.RothPO["single"], (Range{150000, 165000}));

  struct PayCase {
    int year;
    double ss_base, k415, nec;
  } pays[] = {{2025, 176100, 70000, 600}, {2026, 184500, 72000, 2000}};
  for (const auto& c : pays) {
    auto p = Pay(c.year).value;
    EXPECT_EQ(p.SSRate, 0.062);
    EXPECT_EQ(p.SSBase, c.ss_base);
    EXPECT_EQ(p.Medicare, 0.0145);
    EXPECT_EQ(p.AddlMedicare, 0.009);
    EXPECT_EQ(p.AddlThreshold, 200000);
    EXPECT_EQ(p.FUTA, 0.006);
    EXPECT_EQ(p.FUTABase, 7000);
    EXPECT_EQ(p.K415, c.k415);
    EXPECT_EQ(p.NECThreshold, c.nec);
  }
  // Pub 15-T (2025) kept its tables on the 15,000 / 30,000 / 22,500 standard
  // deduction; 2026's tables use the year's own.
  EXPECT_EQ(Pay(2025).value.WHStd, (std::map<std::string, double>{{"hoh", 22500}, {"mfj", 30000}, {"single", 15000}}));
  EXPECT_TRUE(Pay(2026).value.WHStd.empty());

  auto biz = Biz(2026);
  EXPECT_FALSE(biz.carried);
  const std::pair<const char*, double> want[] = {
      {"sec179_limit", 2560000}, {"sec179_phaseout", 4090000}, {"sec179_suv", 32000}, {"bonus_pct", 100},
      {"auto_dep_bonus", 20300}, {"auto_dep_nobonus", 12300},  {"de_minimis", 2500},  {"gift_per_recipient", 25},
      {"meals_pct", 50},         {"startup_costs", 5000},      {"sep_limit", 72000},  {"edu_assistance", 5250},
      {"auto_dep_year2", 19800}, {"auto_dep_year3", 11900},    {"auto_dep_later", 7160},
  };
  EXPECT_EQ(biz.value.size(), std::size(want));
  for (const auto& [k, v] : want) EXPECT_EQ(biz.value[k], v) << k;
  EXPECT_FALSE(BizSource().empty());

  auto ny = NY(2026);
  EXPECT_FALSE(ny.carried);
  EXPECT_EQ(ny.value.Rates.size(), 9u);
  EXPECT_EQ(ny.value.Single.size(), 8u);
  EXPECT_EQ(ny.value.Married.size(), 8u);
  EXPECT_EQ(ny.value.NYCRates.size(), 4u);
  EXPECT_EQ(ny.value.NYCSingle.size(), 3u);
  EXPECT_EQ(ny.value.StdSingle, 8000);
  EXPECT_EQ(ny.value.StdMarried, 16050);
  EXPECT_EQ(ny.value.PFLRate, 0.00432);
  EXPECT_EQ(ny.value.PFLMax, 411.91);
  EXPECT_EQ(ny.value.SDIRate, 0.005);
  EXPECT_EQ(ny.value.SDIWeekMax, 0.6);
  EXPECT_EQ(ny.value.SUIRate, 0.041);
  EXPECT_EQ(ny.value.SUIBase, 17600);  // the Labor Department's 2026 wage base
  EXPECT_FALSE(NY(2025).carried);  // 2025 has its own rates
  EXPECT_TRUE(NY(2024).carried);

  auto fl = FL(2027);
  EXPECT_TRUE(fl.carried);
  EXPECT_EQ(fl.value.RTRate, 0.027);
  EXPECT_EQ(fl.value.RTBase, 7000);
}

// Tax by the bracket table, as the federal tax helper computes it.
double tax_by(const FedBracketsResult& t, const std::string& status, double income) {
  const auto& tops = t.brackets.at(status);
  double tax = 0, low = 0;
  for (size_t i = 0; i < t.rates.size(); ++i) {
    double high = i < tops.size() ? tops[i] : INFINITY;
    if (income > low) tax += (std::min(income, high) - low) * t.rates[i];
    low = high;
  }
  return base::round_cents(tax);
}

TEST_F(TaxTables, BracketsReproducePublishedTaxes) {
  struct Case {
    int year;
    const char* status;
    double income, tax;
  } cases[] = {
      // The rate schedules of Rev. Proc. 2022-38 and 2023-34 print the tax
      // at each bracket's bottom: 2023 single over 182,100 "37,104 plus
      // 32 %", mfj over 364,200 "74,208 plus 32 %"; 2024 mfj over 383,900
      // "78,221 plus 32 %", hoh over 100,500 "15,469 plus 24 %".
      {2023, "single", 182100, 37104.00}, {2023, "mfj", 364200, 74208.00}, {2024, "mfj", 383900, 78221.00},
      {2024, "hoh", 100500, 15469.00},
      {2025, "single", 1000000, 327020.25}, {2025, "single", 50000, 5914.00}, {2025, "mfj", 50000, 5523.00},
      {2026, "single", 640600, 192979.25},  {2026, "mfj", 768700, 206583.50}, {2026, "hoh", 640600, 191171},
      {2026, "mfs", 384350, 103291.75},
  };
  for (const auto& c : cases) {
    auto t = FedBrackets(c.year);
    EXPECT_FALSE(t.carried);
    ASSERT_EQ(t.rates, (std::vector<double>{0.1, 0.12, 0.22, 0.24, 0.32, 0.35, 0.37}));
    for (const auto& [status, tops] : t.brackets) EXPECT_EQ(tops.size(), 6u) << c.year << " " << status;
    EXPECT_DOUBLE_EQ(tax_by(t, c.status, c.income), c.tax) << c.year << " " << c.status;
  }
  EXPECT_EQ(FedBrackets(2024).brackets.count("qss"), 0u);
}

TEST_F(TaxTables, MarketHistoryMatchesItsStatistics) {
  auto w = WealthHistory();
  const Wealth& v = w.Values;
  ASSERT_EQ(v.SP500.size(), 60u);
  ASSERT_EQ(v.TBill.size(), 60u);
  EXPECT_EQ(v.FirstYear, 1966);
  EXPECT_EQ(v.VolMult, 1.3);
  EXPECT_EQ(v.Inflation, 3.1);
  auto cagr = [](const std::vector<double>& r) {
    double g = 1;
    for (double x : r) g *= 1 + x / 100;
    return (std::pow(g, 1.0 / static_cast<double>(r.size())) - 1) * 100;
  };
  double mean = std::accumulate(v.SP500.begin(), v.SP500.end(), 0.0) / 60;
  double ss = 0;
  for (double x : v.SP500) ss += (x - mean) * (x - mean);
  double sd = std::sqrt(ss / 59);
  auto one = [](double x) { return base::round_half_away(x * 10) / 10; };
  EXPECT_EQ(one(cagr(v.SP500)), v.StockCAGR);
  EXPECT_EQ(one(mean), v.StockMean);
  EXPECT_EQ(one(sd), v.StockSD);
  EXPECT_EQ(one(cagr(v.TBill)), v.TBillCAGR);
}

TEST_F(TaxTables, StateSectionsCoverTheRightStates) {
  auto db = taxdata::Tables();
  std::vector<std::string> taxed;
  for (const auto& s : db->US.States) {
    EXPECT_EQ(db->US.State529.Values.count(s), 1u) << s;
    if (!NoIncomeTax(s)) taxed.push_back(s);
  }
  EXPECT_EQ(db->US.State529.Values.size(), 51u);
  std::sort(taxed.begin(), taxed.end());
  std::vector<std::string> rated;
  for (const auto& [k, v] : db->US.StateRate.Values) rated.push_back(k);
  EXPECT_EQ(rated, taxed);
  EXPECT_EQ(rated.size(), 42u);
}

TEST_F(TaxTables, BonusRateOfTheDatePlacedInService) {
  const std::vector<std::pair<std::string, double>> rows = {
      {"2004-12-31", 0},  {"2006-06-01", 0},   {"2008-01-01", 50},  {"2010-09-08", 50}, {"2010-09-09", 100},
      {"2011-12-31", 100}, {"2012-01-01", 50}, {"2016-05-01", 50},  {"2017-09-27", 50}, {"2017-09-28", 100},
      {"2020-01-01", 100}, {"2023-06-01", 80}, {"2024-06-01", 60},  {"2025-01-19", 40}, {"2025-01-20", 100},
      {"2031-01-01", 100}, {"", 0},
  };
  for (const auto& [date, pct] : rows) EXPECT_EQ(BonusRate(date), pct) << date;
}

TEST_F(TaxTables, SourcesListTheSectionsThenWealth) {
  auto src = Sources();
  ASSERT_EQ(src.size(), 14u);
  const char* keys[] = {"brackets",   "standard",   "limits",     "payroll",    "mileage",
                        "business",   "state_529",  "state_rate", "uee_states", "ny_payroll",
                        "fl_payroll", "worksheets", "bonus",      "wealth"};
  for (size_t i = 0; i < src.size(); ++i) {
    EXPECT_EQ(src[i].Key, keys[i]);
    EXPECT_FALSE(src[i].Source.empty()) << keys[i];
  }
  EXPECT_EQ(*src[0].Keys, (std::vector<std::string>{"2023", "2024", "2025", "2026"}));
  ASSERT_GE(src[6].Keys->size(), 3u);
  EXPECT_EQ(std::vector<std::string>(src[6].Keys->begin(), src[6].Keys->begin() + 3),
            (std::vector<std::string>{"AK", "AL", "AR"}));
  EXPECT_EQ(*src[11].Keys, (std::vector<std::string>{"2023", "2024", "2025", "2026"}));
  EXPECT_EQ(src[12].Keys->front(), "2005");
  EXPECT_FALSE(src[13].Keys.has_value());
  EXPECT_FALSE(src[13].ToJson().contains("keys"));
  EXPECT_EQ(src[0].ToJson()["keys"], Json::parse(R"(["2023","2024","2025","2026"])"));
}

TEST_F(TaxTables, WrittenBackInTheDocumentShape) {
  auto db = taxdata::Tables();
  Json j = ToJson(*db);
  EXPECT_EQ(j["_meta"]["updated"], "2026-12-01");
  EXPECT_EQ(Updated(), "2026-12-01");
  EXPECT_FALSE(j["wealth"]["values"].contains("default_glide"));
  EXPECT_EQ(j["us"]["ny_payroll"]["values"]["2026"]["sui_note"].get<std::string>().substr(0, 16), "2026 New York UI");
  std::vector<std::string> order;
  for (const auto& [k, v] : j["us"].items()) order.push_back(k);
  EXPECT_EQ(order,
            (std::vector<std::string>{"brackets", "rates", "standard", "salt_later", "limits", "payroll", "mileage",
                                      "business", "state_529", "state_rate", "uee_states", "no_income_tax",
                                      "community_property", "states", "ny_payroll", "fl_payroll", "worksheets",
                                      "bonus"}));
  // What is written reads back as the same tables.
  auto again = ParseTables(base::json::encode(j).value());
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(ToJson(*again), j);
}

TEST_F(TaxTables, WorksheetFiguresByYear) {
  // Rev. Proc. 2024-40 and 2025-32: the capital-gain breakpoints and the
  // QBI threshold; P.L. 119-21 widened the phase-in range from 2026.
  auto y25 = Sheets(2025);
  EXPECT_FALSE(y25.carried);
  EXPECT_EQ(y25.value.CGZero.at("single"), 48350);
  EXPECT_EQ(y25.value.CGZero.at("hoh"), 64750);
  EXPECT_EQ(y25.value.CGFifteen.at("mfs"), 300000);
  EXPECT_EQ(y25.value.CGFifteen.at("qss"), 600050);
  EXPECT_EQ(y25.value.QBIThreshold.at("mfj"), 394600);
  EXPECT_EQ(y25.value.QBIRange.at("single"), 50000);
  EXPECT_EQ(y25.value.QBIMin, 0);
  EXPECT_EQ(y25.value.NIITRate, 0.038);
  EXPECT_EQ(y25.value.NIITThreshold.at("qss"), 250000);
  EXPECT_EQ(y25.value.AddlMedicareThreshold.at("qss"), 200000);
  auto y26 = Sheets(2026);
  EXPECT_EQ(y26.value.CGZero.at("mfj"), 98900);
  EXPECT_EQ(y26.value.CGFifteen.at("single"), 545500);
  EXPECT_EQ(y26.value.CGFifteen.at("mfs"), 306850);
  EXPECT_EQ(y26.value.QBIThreshold.at("mfs"), 201775);
  EXPECT_EQ(y26.value.QBIThreshold.at("single"), 201750);
  EXPECT_EQ(y26.value.QBIRange.at("mfj"), 150000);
  EXPECT_EQ(y26.value.QBIMin, 400);
  // IRC 1(g): the kiddie-tax amount and the parents' election limit.
  EXPECT_EQ(y25.value.ChildBase, 1350);
  EXPECT_EQ(y25.value.ChildElectionMax, 13500);
  EXPECT_EQ(Sheets(2024).value.ChildBase, 1300);
  EXPECT_EQ(y26.value.ChildElectionMax, 13500);
  EXPECT_TRUE(Sheets(2030).carried);
  EXPECT_EQ(Sheets(2030).value.CGZero.at("single"), 49450);

  // A document without the section still reads, and writes none back.
  Json doc = ToJson(*taxdata::Tables());
  doc["us"].erase("worksheets");
  auto db = ParseTables(base::json::encode(doc).value());
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_TRUE(db->US.Worksheets.Values.empty());
  EXPECT_FALSE(ToJson(*db)["us"].contains("worksheets"));
}

TEST(TablesParse, RefusesBrokenDocuments) {
  const char* docs[] = {
      "{",
      "[]",
      R"({"_meta": {"updated": "2026-12-01", "note": ""}})",
      R"({"_meta": {"updated": 1, "note": ""}, "us": {}, "wealth": {}})",
  };
  for (const char* d : docs) EXPECT_FALSE(ParseTables(d).has_value()) << d;
  EXPECT_TRUE(ParseTables(detail::kTablesDoc).has_value());
}

TEST(PayrollReader, TakesNamedNumbersOnly) {
  Section s;
  s.Values["2026"] = R"({"ss_rate": 0.062, "ss_base": 184500, "medicare": 0.0145, "note": "x"})";
  s.Values["2027"] = R"([1, 2])";
  Payroll p;
  pick(s, 2026, p);
  EXPECT_EQ(p.SSBase, 184500);
  EXPECT_EQ(p.SSRate, 0.062);
  EXPECT_EQ(p.K415, 0);  // a missing key reads 0
  Payroll q;
  q.SSBase = 1;
  Pick r = pick(s, 2027, q);
  EXPECT_EQ(r.year, 2027);
  EXPECT_EQ(q.SSBase, 1);  // not an object: nothing read
}

TEST(PickRaw, PrefersTheWrittenYearOverAPaddedOne) {
  Section s;
  s.Values["02027"] = R"({"k401": 1})";
  s.Values["2027"] = R"({"k401": 2})";
  s.Values["NY"] = "3";
  auto r = pick_raw(s, 2030);
  EXPECT_EQ(r.pick.year, 2027);
  EXPECT_EQ(r.key, "2027");
  Limits l;
  pick(s, 2030, l);
  EXPECT_EQ(l.K401, 2);
}

}  // namespace
}  // namespace qv::taxdata
