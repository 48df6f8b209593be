// The wealth module of personal books: the stock markets a plan may rest on
// with their yearly return histories, the household's retirement plan, its
// projection at fixed returns and its Monte Carlo simulation, and the
// household's financial health check.
//
// Thread-safety: the market table is built once (at the latest by Register)
// and only read afterwards. The United States market is assembled from the
// tax tables on every use and never kept. Every other function is stateless
// and reads books only through its arguments; the simulation's generator
// belongs to the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/modules/modules.h"
#include "internal/modules/util.h"

namespace qv::wealth {

// Registers, in this order: kind "wealthplan", calculations "wealth_plan",
// "wealth_mc" and "wealth_health", all for "personal" books.
void Register(modules::Registry& r);

// ---- markets -----------------------------------------------------------------------

// One market: a stock index with its yearly returns, a cash rate, inflation
// and local defaults. JSON: every field but Stock and Cash, which never
// leave the server.
struct Market {
  std::string Key;       // "us_sp500", "cn_csi300", ...
  std::string Country;   // book country it belongs to
  modules::Bi Index;     // stock index
  modules::Bi CashName;  // cash or short-bond instrument
  modules::Bi PensionLbl;
  int FirstYear = 0;          // calendar year of the first value of both series
  std::vector<double> Stock;  // yearly stock returns, percent
  std::vector<double> Cash;   // yearly cash returns, same years; empty when none
  double CashRate = 0;        // default cash / bond return, percent
  double Inflation = 0;       // default inflation, percent
  double VolMult = 0;         // default multiplier of historical deviations
  int PensionAge = 0;         // default public-pension age
  double Scale = 0;           // money scale against US dollars
  modules::Bi Note;           // caveat shown under the projection
  std::string Source;         // where the figures come from
  double CAGR = 0;            // compound growth of Stock, percent, 2 decimals
  double Mean = 0;            // arithmetic mean of Stock
  double SD = 0;              // sample standard deviation of Stock
  int Years = 0;              // values in Stock
};
void to_json(base::Json& j, const Market& m);

// The markets a book of that country may choose, in table order; a country
// without markets of its own (the United States among them) gets exactly the
// United States market. Never empty.
std::vector<Market> Markets(std::string_view country);
// The country's market with that key, or the country's first market when
// none matches (an empty key, another country's key).
Market MarketFor(std::string_view country, std::string_view key);

// ---- the plan ------------------------------------------------------------------------

// Kind "wealthplan", record "main". Empty fields (0, "", null) take their
// defaults in GetPlan. JSON: every key in this order, empty optionals null.
struct Plan {
  int birth_year = 0;                             // 0 or 1900..2030
  int retire_age = 0;                             // 0..100
  int end_age = 0;                                // 0..120
  std::optional<modules::Money> start;            // null or >= 0
  std::optional<modules::Money> contrib;          // null or >= 0
  std::optional<double> contrib_growth;           // -10..20
  modules::Money spend;                           // >= 0, per year in today's money
  modules::Money ss;                              // >= 0, pension per year in today's money
  int ss_age = 0;                                 // 0..75
  modules::Money target;                          // >= 0
  std::string alloc;                              // "", "rule", "fixed"
  int rule_base = 0;                              // 0..130
  double stock_pct = 0;                           // 0..100
  std::optional<double> return_;                  // JSON "return"; -10..30
  std::optional<double> bond;                     // -5..20
  std::optional<double> inflation;                // -5..20
  std::optional<double> vol_mult;                 // 0..3
  int sims = 0;                                   // 0..20000
  std::string market;                             // "" or a market of the book's country
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Plan& p);

// The plan with every field resolved. Money is in the book's currency as
// real dollars; rates in percent.
struct Assumptions {
  int birth_year = 0;
  int age = 0;   // year - birth_year
  int year = 0;  // current calendar year
  int retire_age = 0;
  int end_age = 0;
  double start = 0;
  // The books' liquid assets with the Stocks page's lots at their stored
  // prices (stockHoldings); of it, that value of the lots.
  double start_auto = 0;
  double start_stocks = 0;
  double contrib = 0;
  double contrib_auto = 0;
  double contrib_growth = 0;
  double spend = 0;
  double ss = 0;
  int ss_age = 0;
  double target = 0;
  std::string alloc;
  int rule_base = 0;
  double stock_pct = 0;
  double return_ = 0;  // JSON "return"
  double bond = 0;
  double inflation = 0;
  double vol_mult = 0;
  double volatility = 0;  // the market's SD x vol_mult, 2 decimals
  int sims = 0;
  bool need_birth_year = false;  // the age was assumed
  std::string market;
  std::string currency;
  double scale = 0;

  // Stock share from 0 to 1 at that age: "fixed" takes stock_pct / 100 as
  // it stands; otherwise (rule_base - age) / 100 held to 0..1.
  double StockWeight(int age) const;
  // (contribution, withdrawal) of year index i (0 = this year): savings
  // growing yearly until retirement; from then on spending less the pension
  // (once it has started), both grown by inflation, never below 0.
  std::pair<double, double> flows(int i) const;
};
void to_json(base::Json& j, const Assumptions& a);

// The stored plan (empty when there is none or it does not read) and its
// assumptions, filled from the book's market, household, tax profile,
// linked business books and balances. Fails only when a balance sum
// overflows.
base::Result<std::pair<Plan, Assumptions>> GetPlan(const modules::Ctx& c);

// ---- projection at fixed returns -----------------------------------------------------------

struct Row {
  int year = 0;
  int age = 0;             // at the start of the year
  double stock_pct = 0;    // percent, 2 decimals
  double return_ = 0;      // JSON "return": blended percent, 2 decimals
  double contrib = 0;      // cents
  double withdraw = 0;     // cents
  double end = 0;          // nominal balance at year end, cents
  double end_real = 0;     // the same in today's money, cents
};
void to_json(base::Json& j, const Row& r);

struct Milestone {
  double amount = 0;
  int age = -1;  // -1 while never reached
  int year = 0;  // 0 while never reached
};
void to_json(base::Json& j, const Milestone& m);

struct Projection {
  std::vector<Row> rows;  // one per age from age to end_age
  std::vector<Milestone> milestones;
  int broke_age = -1;         // first age whose year ends below 0; -1 when never
  double at_retire_real = 0;  // real value at retirement, cents; 0 when never reached
  double safe_spend = 0;      // 4 % of it, cents
};
void to_json(base::Json& j, const Projection& p);

// Year-by-year projection at the assumptions' fixed returns. Never fails.
Projection Deterministic(const Assumptions& a);

// ---- Monte Carlo ------------------------------------------------------------------------

// Wealth percentiles at one age, in today's money, cents.
struct Band {
  int age = 0;
  double p10 = 0, p25 = 0, p50 = 0, p75 = 0, p90 = 0;
};
void to_json(base::Json& j, const Band& b);

struct Growth {
  double p10 = 0, p50 = 0, p90 = 0;  // percent per year, 2 decimals
};
void to_json(base::Json& j, const Growth& g);

// What MonteCarlo reports. When `error` is not empty the JSON is only
// {"error": error}.
struct Simulation {
  std::string error;
  int sims = 0;
  std::vector<Band> bands;  // ages age + 1 .. end_age + 1
  double success_rate = 0;
  double target_by_retire = 0;
  double target_ever = 0;
  int median_target_age = -1;
  Band at_retire;  // the band of retire_age; all zero when none
  Growth cagr;
  double stock_mean_used = 0;
  double stock_sd_used = 0;
};
void to_json(base::Json& j, const Simulation& s);

// Runs `sims` paths through the plan's market history, each simulated year
// drawing one historical year at random from a generator seeded with
// `seed`; equal seeds and assumptions give equal results. "no data" when
// the market has no stock history, a cash history of another length, or
// the assumptions ask for no path or no year.
Simulation MonteCarlo(std::uint64_t seed, const Assumptions& a);

// The seed of the "wealth_mc" calculation.
inline constexpr std::uint64_t kSeed = 20261201;

// ---- financial health check --------------------------------------------------------------

// One item of the check. JSON: key, title, status, value, advice.
struct Check {
  // "emergency", "savings", "debt", "retire", "plan", "concentration",
  // "taxadv", "estate" or "insurance"
  std::string key;
  modules::Bi title;
  std::string status;  // "warn", "ok", "info" or "good"
  std::string value;   // short figure text
  modules::Bi advice;
};
void to_json(base::Json& j, const Check& c);

// JSON: score, checks, income_12m, spend_12m, net_worth, liquid, note.
// Net worth and the liquid assets count the Stocks page's lots at their
// stored prices in place of what the books' brokerage account carries of
// them.
struct HealthReport {
  int score = 0;              // 0..100; "info" checks do not count
  std::vector<Check> checks;  // warnings first, then ok, info, good; the check order within each
  double income_12m = 0;      // last twelve months, cents
  double spend_12m = 0;       // the same, tax withheld and HSA / IRA deposits left out
  double net_worth = 0;       // all assets less all liabilities, cents
  double liquid = 0;          // start_auto of the plan
  modules::Bi note;
};
void to_json(base::Json& j, const HealthReport& h);

// The check of the book at the context's time: balances, the last twelve
// months, the plan and a 2000-path simulation of it (seed 7; the plan check
// is left out when the market has no history), loans, open brokerage
// purchases, the household with the year's tax-advantaged limits, and the
// document records. Reads only; fails only when a sum of cents overflows.
base::Result<HealthReport> Health(const modules::Ctx& c);

}  // namespace qv::wealth
