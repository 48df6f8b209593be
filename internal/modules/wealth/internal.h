// What the wealth module's source files share: the market statistics and
// lookups behind Markets, the plan's inputs from the books, the generator of
// the simulation and the registry entries' functions. Not for other
// packages: they go through wealth.h and the registry.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/wealth/wealth.h"

namespace qv::wealth {

// Compound growth, mean and sample standard deviation of yearly percent
// returns, each rounded to two decimals; zeros for an empty list, a zero
// deviation for a single value.
struct Stats {
  double CAGR = 0, Mean = 0, SD = 0;
};
Stats stats(const std::vector<double>& returns);

// The four markets of other countries, in table order, their statistics
// filled from their series.
const std::vector<Market>& table();

// The United States market, assembled from the tax tables now in force;
// its statistics are the tables' published figures.
Market usMarket();

// The table row with that key whatever its country, else the United States
// market.
Market marketByKey(std::string_view key);

// Sum of the all-time balances of the asset accounts but home, vehicles and
// rental property, in dollars; 0 when negative. Fails only on overflow.
base::Result<double> liquidAssets(const ledger::Book& book);

// The lots the Stocks page holds on a day, beside the books: their value at
// the stored prices (lots without a price count for nothing), and the part
// of the books' brokerage account ("1100" and the accounts under it) that
// stands for the same lots: its balance, at most the cost of the priced
// lots, as the books carry purchases at cost. Investable wealth and net
// worth count the value in place of that part. Dollars; fails only on
// overflow.
struct StockHoldings {
  double value = 0;
  double carried = 0;
};
base::Result<StockHoldings> stockHoldings(const ledger::Book& book, std::string_view day);

// This year's retirement savings of the owner and spouse (401(k),
// traditional and Roth IRA, HSA) plus the retirement contribution of every
// open business book linked in the year's tax profile; dollars, cents.
double autoContrib(const modules::Ctx& c, int year);

// The milestone amounts: four scaled base amounts, the target when it is
// none of them, then the first larger scaled amount above the target.
std::vector<double> milestones(const Assumptions& a);

// Rounding half away from zero to two decimals (percent and cents alike).
double round2(double v);

// The permuted congruential generator with a 128-bit state and the DXSM
// output step. Not thread-safe: one per call.
class Pcg {
 public:
  // High word = seed, low word a fixed odd-looking constant.
  explicit Pcg(std::uint64_t seed);
  Pcg(std::uint64_t high, std::uint64_t low);
  // Advances the state and returns the next 64-bit output.
  std::uint64_t Next();
  // A uniform draw from 0 to n - 1 (n >= 1), without modulo bias.
  std::uint64_t Below(std::uint64_t n);

 private:
  __extension__ typedef unsigned __int128 U128;
  U128 state_;
};

// ---- the health check's pieces ----

// Income and spending over the twelve months to the local date of `now`:
// from the same date a year before (29 February: 1 March) to that date, both
// included. Spending leaves out tax withheld ("1040:25") and HSA and IRA
// deposits ("S1:13", "S1:20"). Dollars; fails only on overflow.
struct Flow12 {
  double income = 0, spending = 0;
};
base::Result<Flow12> last12(const ledger::Book& book, const base::Time& now);

// The summed all-time balances of the accounts with those codes, in dollars;
// a code the chart lacks adds 0. Fails only on overflow.
base::Result<double> bal(const ledger::Book& book, std::initializer_list<std::string_view> codes);

// Common guideline of retirement savings at an age, in years of income.
double retireMultiple(int age);

// x rounded half away from zero, as a whole number ("3", "-2").
std::string f0(double x);
// x rounded half away from zero to one decimal, in the shortest fixed form
// ("3.3", "4", "0.4").
std::string f1(double x);
// |x| rounded to a whole unit with "," between thousands after the symbol,
// "-" in front when x itself is below 0 ("-$1,234").
std::string moneySym(std::string_view sym, double x);
// "NT$", "¥", "C$" for TWD, CNY, CAD; "$" for any other currency.
std::string currencySym(std::string_view currency);

// Stable sort by status: warn, ok, info, good.
void orderChecks(std::vector<Check>& checks);
// good 2, ok 1, warn 0 points over the checks that are not "info", as a
// percentage of the most they could earn; 0 when none counts.
int healthScore(const std::vector<Check>& checks);

namespace detail {

base::Result<base::Json> ValidatePlan(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Result<base::Json> PlanCalc(const modules::Ctx& c, const modules::Query& q);
base::Result<base::Json> SimCalc(const modules::Ctx& c, const modules::Query& q);
base::Result<base::Json> HealthCalc(const modules::Ctx& c, const modules::Query& q);

}  // namespace detail
}  // namespace qv::wealth
