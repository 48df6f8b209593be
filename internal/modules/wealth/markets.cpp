// The markets a plan can rest on: four markets of other countries held here
// with their index price returns, and the United States market assembled
// from the tax tables' market history on every use.
#include <cmath>

#include "internal/modules/wealth/internal.h"
#include "internal/modules/wealth/wealth.h"
#include "internal/taxdata/taxdata.h"

namespace qv::wealth {

using base::Json;

namespace {

Market row(std::string key, std::string country, modules::Bi index, modules::Bi cash, modules::Bi pension,
           int first_year, double cash_rate, double inflation, double vol_mult, int pension_age, double scale,
           modules::Bi note, std::string source, std::vector<double> stock) {
  Market m;
  m.Key = std::move(key);
  m.Country = std::move(country);
  m.Index = std::move(index);
  m.CashName = std::move(cash);
  m.PensionLbl = std::move(pension);
  m.FirstYear = first_year;
  m.Stock = std::move(stock);
  m.CashRate = cash_rate;
  m.Inflation = inflation;
  m.VolMult = vol_mult;
  m.PensionAge = pension_age;
  m.Scale = scale;
  m.Note = std::move(note);
  m.Source = std::move(source);
  Stats s = stats(m.Stock);
  m.CAGR = s.CAGR;
  m.Mean = s.Mean;
  m.SD = s.SD;
  m.Years = static_cast<int>(m.Stock.size());
  return m;
}

const modules::Bi kCNDeposit{"一年期定期存款", "1-year time deposit"};
const modules::Bi kCNPension{"基本养老金", "State pension"};

std::vector<Market> build() {
  std::vector<Market> t;
  // The order decides each country's default market.
  t.push_back(row(
      "cn_csi300", "CN", {"沪深300", "CSI 300"}, kCNDeposit, kCNPension, 2006, 0.95, 2, 1, 63, 5,
      {"沪深300 是价格指数（不含分红），2006–2025 年只有 20 年，而且前几年波动极大；默认回报偏保守但波动很宽，"
       "可以结合自己的判断调整。",
       "CSI 300 is a price index (no dividends) with only 20 years of data and very large early swings; the default "
       "return is conservative but the range is wide — adjust to your own view."},
      "Year-end closes 2005–2025: Wikipedia, CSI 300 Index (2025: Investing.com); cash: Bank of China 1-year time "
      "deposit 0.95% (2025); inflation: about 2%, National Bureau of Statistics of China CPI",
      {121.02, 161.55, -65.95, 96.71, -12.51, -25.01, 7.55, -7.65, 51.66, 5.58,
       -11.28, 21.78, -25.31, 36.07, 27.21, -5.2, -21.63, -11.38, 14.68, 17.66}));
  t.push_back(row("cn_sse", "CN", {"上证综指", "SSE Composite"}, kCNDeposit, kCNPension, 1996, 0.95, 2, 1, 63, 5,
                  {"上证综指是价格指数（不含分红），1996–2025 年 30 年。",
                   "SSE Composite is a price index (no dividends), 1996–2025."},
                  "Year-end closes 1995–2025: Wikipedia, SSE Composite Index; cash: Bank of China 1-year time deposit "
                  "0.95% (2025); inflation: about 2%, National Bureau of Statistics of China CPI",
                  {65.15,  30.22,  -3.97,  19.18, 51.73,  -20.62, -17.52, 10.27, -15.4, -8.33,
                   130.44, 96.66,  -65.39, 79.98, -14.31, -21.68, 3.17,   -6.75, 52.87, 9.41,
                   -12.31, 6.56,   -24.59, 22.3,  13.87,  4.8,    -15.13, -3.7,  12.67, 18.41}));
  t.push_back(row(
      "tw_taiex", "TW", {"台湾加权指数", "TAIEX"}, {"一年期定储", "1-year time savings deposit"},
      {"劳保年金 / 劳退", "Labor insurance pension / labor pension"}, 1996, 1.715, 2, 1, 65, 30,
      {"加权指数是价格指数，不含股息；台股殖利率较高（2025 年约 3.74%），用「加权报酬指数」的回报会更高，"
       "可以把股票回报自行调高。劳退个人自提 6% 可以从当年薪资所得中扣除。",
       "TAIEX is a price index without dividends; Taiwan's dividend yield is high (about 3.74% in 2025), so total "
       "returns are higher — raise the stock return if you like. Voluntary labor-pension contributions up to 6% are "
       "excluded from taxable salary."},
      "Year-end closes 1995–2025: Wikipedia, TAIEX (dividend yield 2025: Taiwan Stock Exchange); cash: Bank of Taiwan "
      "1-year time savings deposit 1.715%; inflation: about 2%, DGBAS consumer price index",
      {34.41, 18.08, -21.6, 31.63, -43.85, 17.02, -19.79, 32.3, 4.23,  6.66,  19.48, 8.72, -46.03, 78.34, 9.58,
       -21.18, 8.87, 11.85, 8.08, -10.41, 10.98, 15.01,  -8.6, 23.33, 22.8, 23.66, -22.4, 26.83, 28.47, 25.74}));
  t.push_back(row(
      "ca_tsx", "CA", {"S&P/TSX 综合指数", "S&P/TSX Composite"}, {"3 个月国库券", "3-month T-bills"},
      {"CPP / OAS", "CPP / OAS"}, 1996, 2.27, 2, 1.3, 65, 1,
      {"TSX 是价格指数，不含股息（一般每年 2–3%），默认回报偏保守。TFSA 增长免税，RRSP 供款可抵税；"
       "可以在计划里把每年投入设成两者的供款合计。",
       "TSX here is a price index without dividends (typically 2–3% a year), so the default is conservative. TFSA "
       "growth is tax-free and RRSP contributions are deductible — set the yearly contribution to your combined TFSA "
       "+ RRSP savings."},
      "Year-end closes 1995–2025: Wikipedia, S&P/TSX Composite Index; cash: Bank of Canada 3-month treasury bills "
      "2.27%; inflation: Bank of Canada 2% target",
      {25.74, 13.03, -3.19, 29.72, 6.18, -13.94, -13.97, 24.29, 12.48, 21.91, 14.51, 7.16, -35.03, 30.69, 13.94,
       -10.67, 4, 9.55, 7.42, -11.09, 17.51, 6.03, -11.64, 19.13, 2.17, 21.74, -8.66, 8.12, 17.99, 28.25}));
  return t;
}

}  // namespace

double round2(double v) { return std::round(v * 100) / 100; }

Stats stats(const std::vector<double>& r) {
  if (r.empty()) return {};
  double n = static_cast<double>(r.size());
  double product = 1, sum = 0;
  for (double v : r) {
    product *= 1 + v / 100;
    sum += v;
  }
  double mean = sum / n;
  double squares = 0;
  for (double v : r) squares += (v - mean) * (v - mean);
  // A single value has no spread.
  double sd = r.size() >= 2 ? std::sqrt(squares / (n - 1)) : 0;
  return {round2((std::pow(product, 1 / n) - 1) * 100), round2(mean), round2(sd)};
}

const std::vector<Market>& table() {
  static const std::vector<Market> t = build();
  return t;
}

Market usMarket() {
  const taxdata::Wealth w = taxdata::WealthHistory().Values;
  Market m;
  m.Key = "us_sp500";
  m.Country = "US";
  m.Index = {"S&P 500", "S&P 500"};
  m.CashName = {"SGOV（0–3 个月国库券）", "SGOV (0–3 month T-bills)"};
  m.PensionLbl = {"社安金", "Social Security"};
  m.FirstYear = w.FirstYear;
  m.Stock = w.SP500;
  m.Cash = w.TBill;
  m.CashRate = w.TBillCAGR;
  m.Inflation = w.Inflation;
  m.VolMult = w.VolMult;
  // The published figures, not ones computed from the rounded list.
  m.CAGR = w.StockCAGR;
  m.Mean = w.StockMean;
  m.SD = w.StockSD;
  m.Years = static_cast<int>(w.SP500.size());
  m.PensionAge = 67;
  m.Scale = 1;
  m.Note = {"S&P 500 含股息的年度回报。", "S&P 500 annual total returns (with dividends)."};
  m.Source =
      "Damodaran Online (NYU Stern): S&P 500 with dividends and 3-month T-bills, 1966–2025; inflation: US CPI-U (BLS)";
  return m;
}

std::vector<Market> Markets(std::string_view country) {
  std::vector<Market> out;
  for (const auto& m : table())
    if (m.Country == country) out.push_back(m);
  if (out.empty()) out.push_back(usMarket());
  return out;
}

Market MarketFor(std::string_view country, std::string_view key) {
  std::vector<Market> list = Markets(country);
  for (auto& m : list)
    if (m.Key == key) return std::move(m);
  return std::move(list.front());
}

Market marketByKey(std::string_view key) {
  for (const auto& m : table())
    if (m.Key == key) return m;
  return usMarket();
}

void to_json(Json& j, const Market& m) {
  j = Json{{"key", m.Key},
           {"country", m.Country},
           {"index", m.Index},
           {"cash_name", m.CashName},
           {"pension_label", m.PensionLbl},
           {"first_year", m.FirstYear},
           {"cash_rate", m.CashRate},
           {"inflation", m.Inflation},
           {"vol_mult", m.VolMult},
           {"pension_age", m.PensionAge},
           {"scale", m.Scale},
           {"note", m.Note},
           {"source", m.Source},
           {"stock_cagr", m.CAGR},
           {"stock_mean", m.Mean},
           {"stock_sd", m.SD},
           {"years", m.Years}};
}

}  // namespace qv::wealth
