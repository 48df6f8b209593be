#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/wealth/internal.h"
#include "internal/modules/wealth/test_book.h"
#include "internal/taxdata/taxdata.h"

namespace qv::wealth {
namespace {

using base::Json;
using testing::TestBook;

const Market& row(std::string_view key) {
  for (const auto& m : table())
    if (m.Key == key) return m;
  static const Market none;
  ADD_FAILURE() << "no market " << key;
  return none;
}

TEST(Stats, CompoundMeanAndSampleDeviation) {
  struct Case {
    std::string name;
    std::vector<double> returns;
    double cagr, mean, sd;
  };
  const std::vector<Case> cases = {
      {"ca_tsx", row("ca_tsx").Stock, 6.56, 7.78, 15.73},
      {"one value", {5}, 5, 5, 0},
      {"none", {}, 0, 0, 0},
      // A total loss compounds to -100 % whatever follows.
      {"wiped out", {-100, 50}, -100, -25, 106.07},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stats s = stats(c.returns);
    EXPECT_EQ(s.CAGR, c.cagr);
    EXPECT_EQ(s.Mean, c.mean);
    EXPECT_EQ(s.SD, c.sd);
  }
}

TEST(Markets, TableStatisticsAreFilledFromTheSeries) {
  struct Case {
    std::string key, country;
    int first_year;
    double cagr, mean, sd;
    int years;
  };
  const std::vector<Case> cases = {
      {"cn_csi300", "CN", 2006, 8.39, 18.78, 54.01, 20},
      {"cn_sse", "CN", 1996, 6.78, 13.27, 40.25, 30},
      {"tw_taiex", "TW", 1996, 5.92, 9.07, 25.33, 30},
      {"ca_tsx", "CA", 1996, 6.56, 7.78, 15.73, 30},
  };
  ASSERT_EQ(table().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = table()[i];
    SCOPED_TRACE(c.key);
    EXPECT_EQ(m.Key, c.key);
    EXPECT_EQ(m.Country, c.country);
    EXPECT_EQ(m.FirstYear, c.first_year);
    EXPECT_EQ(m.CAGR, c.cagr);
    EXPECT_EQ(m.Mean, c.mean);
    EXPECT_EQ(m.SD, c.sd);
    EXPECT_EQ(m.Years, c.years);
    EXPECT_TRUE(m.Cash.empty());
    // Series run to 2025.
    EXPECT_EQ(m.FirstYear + m.Years - 1, 2025);
  }
}

TEST(Markets, UnitedStatesComesFromTheTaxTables) {
  const taxdata::Wealth w = taxdata::WealthHistory().Values;
  Market us = usMarket();
  EXPECT_EQ(us.Key, "us_sp500");
  EXPECT_EQ(us.Country, "US");
  EXPECT_EQ(us.FirstYear, w.FirstYear);
  EXPECT_EQ(us.Stock, w.SP500);
  EXPECT_EQ(us.Cash, w.TBill);
  EXPECT_EQ(us.Years, static_cast<int>(w.SP500.size()));
  EXPECT_EQ(us.CashRate, w.TBillCAGR);
  EXPECT_EQ(us.Inflation, w.Inflation);
  EXPECT_EQ(us.VolMult, w.VolMult);
  EXPECT_EQ(us.PensionAge, 67);
  EXPECT_EQ(us.Scale, 1);
  // The published statistics stand, not ones recomputed from the list.
  EXPECT_EQ(us.CAGR, w.StockCAGR);
  EXPECT_EQ(us.Mean, w.StockMean);
  EXPECT_EQ(us.SD, w.StockSD);
  EXPECT_EQ(us.Source,
            "Damodaran Online (NYU Stern): S&P 500 with dividends and 3-month T-bills, 1966–2025; inflation: US CPI-U "
            "(BLS)");
}

TEST(Markets, ByCountry) {
  struct Case {
    std::string country;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"US", {"us_sp500"}}, {"CN", {"cn_csi300", "cn_sse"}}, {"TW", {"tw_taiex"}},
      {"CA", {"ca_tsx"}},   {"XX", {"us_sp500"}},            {"", {"us_sp500"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.country);
    std::vector<std::string> keys;
    for (const auto& m : Markets(c.country)) keys.push_back(m.Key);
    EXPECT_EQ(keys, c.keys);
  }
  std::vector<Market> us = Markets("US");
  ASSERT_EQ(us.size(), 1u);
  EXPECT_EQ(us[0].Stock.size(), us[0].Cash.size());
  EXPECT_FALSE(us[0].Stock.empty());
}

TEST(Markets, ChoiceFallsBackToTheCountrysFirst) {
  struct Case {
    std::string country, key, want;
  };
  const std::vector<Case> cases = {
      {"CN", "", "cn_csi300"},      {"CN", "tw_taiex", "cn_csi300"}, {"CN", "cn_sse", "cn_sse"},
      {"TW", "us_sp500", "tw_taiex"}, {"US", "ca_tsx", "us_sp500"},  {"CA", "CA_TSX", "ca_tsx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.country + " " + c.key);
    EXPECT_EQ(MarketFor(c.country, c.key).Key, c.want);
  }
}

TEST(Markets, ByKeyIgnoresTheCountry) {
  EXPECT_EQ(marketByKey("us_sp500").Key, "us_sp500");
  EXPECT_EQ(marketByKey("tw_taiex").Key, "tw_taiex");
  EXPECT_EQ(marketByKey("cn_sse").Country, "CN");
  EXPECT_EQ(marketByKey("nowhere").Key, "us_sp500");
}

TEST(Markets, JSONLeavesTheSeriesOut) {
  Json j = MarketFor("CA", "");
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "country", "index", "cash_name", "pension_label", "first_year",
                                            "cash_rate", "inflation", "vol_mult", "pension_age", "scale", "note",
                                            "source", "stock_cagr", "stock_mean", "stock_sd", "years"}));
  EXPECT_EQ(j["index"]["en"], "S&P/TSX Composite");
  EXPECT_EQ(j["pension_label"]["zh"], "CPP / OAS");
  EXPECT_EQ(base::json::encode(j["cash_rate"]).value(), "2.27");
}

TEST(PlanCalc, OffersTheCountrysMarkets) {
  TestBook ca("CA");
  Json r = ca.Calc("wealth_plan");
  ASSERT_EQ(r["markets"].size(), 1u);
  const Json& m = r["markets"][0];
  EXPECT_EQ(m["key"], "ca_tsx");
  EXPECT_EQ(m["stock_cagr"], 6.56);
  EXPECT_EQ(m["stock_mean"], 7.78);
  EXPECT_EQ(m["stock_sd"], 15.73);
  EXPECT_EQ(m["years"], 30);
  EXPECT_FALSE(m.contains("stock"));
  EXPECT_FALSE(m.contains("cash"));

  TestBook cn("CN");
  r = cn.Calc("wealth_plan");
  ASSERT_EQ(r["markets"].size(), 2u);
  EXPECT_EQ(r["markets"][0]["key"], "cn_csi300");
  EXPECT_EQ(r["markets"][0]["stock_cagr"], 8.39);
  EXPECT_EQ(r["markets"][0]["stock_mean"], 18.78);
  EXPECT_EQ(r["markets"][0]["stock_sd"], 54.01);
  EXPECT_EQ(r["markets"][0]["years"], 20);
  EXPECT_EQ(r["markets"][1]["key"], "cn_sse");
  EXPECT_EQ(r["markets"][1]["stock_cagr"], 6.78);
  EXPECT_EQ(r["markets"][1]["stock_mean"], 13.27);
  EXPECT_EQ(r["markets"][1]["stock_sd"], 40.25);
  EXPECT_EQ(r["markets"][1]["years"], 30);
}

TEST(PlanCalc, HistoryIsOfTheChosenMarket) {
  TestBook cn("CN");
  cn.MustPut("wealthplan", "main", R"({"market":"cn_sse"})");
  Json h = cn.Calc("wealth_plan")["history"];
  EXPECT_EQ(h["first_year"], 1996);
  EXPECT_EQ(h["years"], 30);
  EXPECT_EQ(h["stock_cagr"], 6.78);
  EXPECT_EQ(h["stock_mean"], 13.27);
  EXPECT_EQ(h["stock_sd"], 40.25);
  EXPECT_EQ(h["tbill_cagr"], 0.95);
  EXPECT_EQ(h["index"]["en"], "SSE Composite");
  EXPECT_EQ(h["cash_name"]["en"], "1-year time deposit");
  EXPECT_EQ(h["pension_label"]["en"], "State pension");
  EXPECT_EQ(h["note"]["en"], "SSE Composite is a price index (no dividends), 1996–2025.");
  EXPECT_FALSE(h["source"].get<std::string>().empty());
}

}  // namespace
}  // namespace qv::wealth
