// The built-in United States tax tables and their year lookups.
//
// The tables ship inside the program as one JSON document, parsed into one
// table set `DB`. Yearly sections keep each value as raw JSON text and every
// lookup decodes it afresh, so a section can hold any year and an override
// (update.h) takes effect at the next lookup. A year the tables lack uses the
// nearest earlier year, or the first year when the asked year precedes them
// all, and the lookup reports it as carried.
//
// Thread-safety: lookups never wait for the tables mutex and may run beside
// each other. The table set is replaced whole (never changed in place) by
// LoadOverrides, which holds the tables mutex; each lookup works on the set
// that was current when it started. Amounts are floating-point dollars, not cents.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace qv::taxdata {

// ---- table set ------------------------------------------------------------

struct TableMeta {
  std::string Updated;  // "YYYY-MM-DD" of the last review
  std::string Note;
};

// A section: its citation and its values by key (a year as decimal text, or
// a state code), each kept as raw JSON text. Values are never changed in
// place: an override makes a new map.
struct Section {
  std::string Source;
  std::map<std::string, std::string> Values;
};

struct USTables {
  Section Brackets;
  std::vector<double> Rates;  // the seven federal rates, lowest first
  Section Standard;
  Section SaltLater;
  Section Limits;
  Section Payroll;
  Section Mileage;
  Section Business;
  Section State529;
  Section StateRate;
  Section UEEStates;
  std::vector<std::string> NoIncome;
  std::vector<std::string> Community;
  std::vector<std::string> States;
  Section NYPayroll;
  Section FLPayroll;
  // The breakpoints and thresholds of the Form 1040 worksheets (capital
  // gains, QBI, Forms 8959 and 8960). Optional in a document: empty when a
  // document has none.
  Section Worksheets;
  // Bonus depreciation rates by the date property is placed in service:
  // each year key holds its periods [{from, pct}]. Optional like Worksheets.
  Section Bonus;
};

// Market history for the retirement projection (percent per year).
struct Wealth {
  std::vector<double> SP500;
  std::vector<double> TBill;
  int FirstYear = 0;
  double StockCAGR = 0;
  double StockMean = 0;
  double StockSD = 0;
  double VolMult = 0;
  double TBillCAGR = 0;
  double Inflation = 0;
};

struct WealthSection {
  std::string Source;
  Wealth Values;
};

struct DB {
  TableMeta Meta;
  USTables US;
  WealthSection Wealth;
};

// ---- records of the section values ----------------------------------------

// Filing status → the six bracket upper limits (10 % to 35 %).
using Brackets = std::map<std::string, std::vector<double>>;

struct Standard {
  std::map<std::string, double> Std;  // single, mfs, mfj, qss, hoh
  double AddUnmarried = 0;
  double AddMarried = 0;
  double SaltCap = 0;
  double SaltThr = 0;  // 0: no reduction
};

using Range = std::array<double, 2>;  // [start, end] of a phase-out

struct Limits {
  double IRA = 0;
  double IRACatch = 0;
  double K401 = 0;
  double K401Catch = 0;
  double K4016063 = 0;
  double HSASelf = 0;
  double HSAFamily = 0;
  double HSACatch = 0;
  std::map<std::string, Range> IRAPO;
  std::map<std::string, Range> RothPO;
  std::map<std::string, double> Savers;
  // Tops of the saver's credit's 50 % and 20 % bands (Form 8880 line 10), by
  // filing status; `Savers` is the top of the 10 % band.
  std::map<std::string, double> Savers50;
  std::map<std::string, double> Savers20;
};

// Read only through its own reader; never written out.
struct Payroll {
  double SSRate = 0;
  double SSBase = 0;
  double Medicare = 0;
  double AddlMedicare = 0;
  double AddlThreshold = 0;
  double FUTA = 0;
  double FUTABase = 0;
  double K415 = 0;
  double NECThreshold = 0;
  // "wh_std": the standard deduction the year's withholding tables rest on
  // (IRS Pub. 15-T), by filing status; empty when they use the year's own.
  std::map<std::string, double> WHStd;
  // Supplemental wages (Pub. 15 section 7): the optional flat rate, and the
  // mandatory rate on the part of an employee's supplemental wages of the
  // year above `SuppTopOver`. 0: the tables hold none.
  double SuppRate = 0;
  double SuppTopRate = 0;
  double SuppTopOver = 0;
};

// One standard-mileage period, cents per mile.
struct MileRate {
  std::string From;
  double Business = 0;
  double Medical = 0;
  double Charity = 0;
};

struct NYPay {
  std::vector<double> Rates;
  std::vector<double> Single;
  std::vector<double> Married;
  std::vector<double> Hoh;  // head of household; empty: the single tops
  double StdSingle = 0;
  double StdMarried = 0;
  double StdHoh = 0;  // 0: the single amount
  double DependentExemption = 0;  // IT-201 line 36, for each dependent
  // The supplemental tax of Tax Law §601(d-1): from this New York AGI the
  // benefit of the lower brackets is taken back over `RecaptureSpan`
  // dollars of AGI; 0: none.
  double RecaptureAGI = 0;
  double RecaptureSpan = 0;
  // Taxable incomes below this are read from the tax table; 0: none.
  double TableBelow = 0;
  std::vector<double> NYCRates;
  std::vector<double> NYCSingle;
  std::vector<double> NYCMarried;
  double PFLRate = 0;
  double PFLMax = 0;
  double SDIRate = 0;
  double SDIWeekMax = 0;
  double SUIRate = 0;
  double SUIBase = 0;
  // The employer's withholding tables (NYS-50-T-NYS, exact calculation):
  // the yearly deduction allowance by IT-2104 status and the allowance for
  // each exemption; then the yearly rows {over, tax, rate, excess over}:
  // for net wages above `over`, tax + rate x (net wages - excess over), the
  // last row whose `over` lies below the net wages applying. Empty: the
  // tables hold none for the year, and withholding follows the return's
  // rate schedule as before.
  double WHAllowSingle = 0;
  double WHAllowMarried = 0;
  double WHExemption = 0;
  std::vector<std::array<double, 4>> WHSingle;
  std::vector<std::array<double, 4>> WHMarried;
  // Flat rates for supplemental wages withheld apart from regular wages:
  // the state's and New York City's. 0: none given.
  double WHSuppRate = 0;
  double NYCSuppRate = 0;
};

struct FLPay {
  double RTRate = 0;
  double RTBase = 0;
};

// Figures of the Form 1040 worksheets by filing status ("single", "mfs",
// "mfj", "qss", "hoh").
struct Worksheets {
  std::map<std::string, double> CGZero;      // top of the 0 % capital-gain rate
  std::map<std::string, double> CGFifteen;   // top of the 15 % rate
  std::map<std::string, double> QBIThreshold;  // §199A(e)(2) threshold
  std::map<std::string, double> QBIRange;      // its phase-in range
  double QBIMin = 0;        // §199A(i) minimum deduction; 0 before 2026
  double QBIMinIncome = 0;  // ... for at least this much QBI
  double NIITRate = 0;
  std::map<std::string, double> NIITThreshold;
  std::map<std::string, double> AddlMedicareThreshold;
  // Social Security Benefits Worksheet lines 8 and 10.
  std::map<std::string, double> SSBase;
  std::map<std::string, double> SSAdjustedBase;
  // Student loan interest: the MAGI range over which the deduction goes.
  std::map<std::string, Range> StudentLoanPO;
  // Form 2441: the expense limit for one and for two or more qualifying
  // persons; the rate, less one point per step of AGI (or part of one)
  // above the start, not below the floor; from 2026 a second step-down by
  // filing status above its start, not below the second floor (no second
  // step-down where the year has no start); and the most of the employer's
  // benefits left out of wages (half on a separate return). A rate of 0: the
  // year's tables lack the credit.
  double CareLimitOne = 0, CareLimitTwo = 0;
  double CareRate = 0, CareStart = 0, CareStep = 0, CareFloor = 0;
  std::map<std::string, double> CareStart2, CareStep2;
  double CareFloor2 = 0;
  double CareBenefitMax = 0;
  // Form 8863: the American Opportunity credit's 100 % and 25 % expense
  // bands per student and its refundable share; the Lifetime Learning
  // credit's expense limit per return and rate; the MAGI range over which
  // both go. A first band of 0: the year's tables lack the credits.
  double AOTCFull = 0, AOTCQuarter = 0, AOTCRefundable = 0;
  double LLCExpenses = 0, LLCRate = 0;
  std::map<std::string, Range> EducationPO;
  // A child's unearned income (IRC 1(g)): the amount of Form 8814 line 13
  // that goes untaxed (twice it: Form 8615's threshold and the base of Form
  // 8814 line 5), and the gross income up to which the parents may report
  // the child's interest and dividends on their return (Form 8814 line 4).
  // 0: the year's tables lack them.
  double ChildBase = 0, ChildElectionMax = 0;
};

// Lenient decoders of one section value: members that do not fit keep their
// zero value; a value of the wrong shape leaves the target as it was.
void decode(const base::Json& j, Brackets& out);
void decode(const base::Json& j, Standard& out);
void decode(const base::Json& j, Limits& out);
void decode(const base::Json& j, Payroll& out);
void decode(const base::Json& j, std::vector<MileRate>& out);
void decode(const base::Json& j, std::map<std::string, double>& out);
void decode(const base::Json& j, NYPay& out);
void decode(const base::Json& j, FLPay& out);
void decode(const base::Json& j, Worksheets& out);
void decode(const base::Json& j, base::Json& out);

// ---- start-up --------------------------------------------------------------

// Parses both built-in documents (benefit thresholds first, then the tables)
// and puts them in force, dropping any loaded overrides and local benefit
// figures. Fails with "taxdata benefits: …" or "taxdata: …" and the parser's
// message; the program then stops. Lookups made before Init use the built-in
// documents as well.
base::Status Init();

// The table set in force. Never null; shared, so it stays valid for as long
// as the caller keeps it, whatever reloads happen meanwhile.
std::shared_ptr<const DB> Tables();

// Parses a tax-tables document (the built-in one, or one given by a test).
base::Result<DB> ParseTables(std::string_view doc);
// The table set in the document's shape (without the market history's
// "default_glide"); section values are passed through as stored.
base::Json ToJson(const DB& db);

// ---- lookups ---------------------------------------------------------------

// The year a yearly lookup used and whether it differs from the one asked.
struct Pick {
  int year = 0;
  bool carried = true;
};

// The raw value of the year `pick` would choose, with its key; no key when the
// section has no year keys.
struct PickedRaw {
  Pick pick;
  std::string key;
  const std::string* raw = nullptr;  // points into the section
};
PickedRaw pick_raw(const Section& s, int year);

// Chooses the greatest year key not after `year` (the smallest key when all
// are later) and decodes its value into `out`. With no year keys at all it
// returns year 0, carried, and leaves `out` untouched. A value that does not
// fit leaves the unread fields as they were.
template <class T>
Pick pick(const Section& s, int year, T& out) {
  auto r = pick_raw(s, year);
  if (r.raw) {
    auto j = base::json::parse(*r.raw);
    if (j) decode(*j, out);
  }
  return r.pick;
}

// The `_meta.updated` date of the built-in tables (overrides never change it).
std::string Updated();

// A number that changes each time the tables or the benefit figures in
// force are replaced (after the new ones are in force): what is kept of
// figures worked with them names it.
std::uint64_t Generation();

struct FedBracketsResult {
  Brackets brackets;
  std::vector<double> rates;
  bool carried = true;
  int year = 0;  // the year whose brackets these are (0 with none)
};
FedBracketsResult FedBrackets(int year);

struct StdResult {
  std::map<std::string, double> Std;  // filing status → standard deduction
  bool Carried = true;                // of the standard deduction only
  double AddUnmarried = 0;
  double AddMarried = 0;
  double SaltCap = 0;
  double SaltThr = 0;
};
// Standard deduction of the year; the SALT cap and threshold come from
// `salt_later` for the years it lists exactly, are 10000 and 0 before 2025
// and after 2029, and otherwise are the picked row's.
StdResult Std(int year);

template <class T>
struct Yearly {
  T value{};
  bool carried = true;
  int year = 0;  // the year whose figures these are (0 with none)
};
Yearly<Limits> Lim(int year);
Yearly<Payroll> Pay(int year);
Yearly<std::map<std::string, double>> Biz(int year);
std::string BizSource();
Yearly<NYPay> NY(int year);
Yearly<FLPay> FL(int year);
Yearly<Worksheets> Sheets(int year);

struct MileageResult {
  std::string From;  // first day of the period in force; empty with no periods
  bool Carried = true;
  double Business = 0;
  double Medical = 0;
  double Charity = 0;
};
// The rate period in force on a "YYYY-MM-DD" date: the last period of the
// date's table year that has started by the date, else its first period.
MileageResult Mileage(std::string_view date);

// The bonus depreciation rate (percent) of property placed in service on a
// "YYYY-MM-DD" date: the last period of the date's table year that has
// started by the date; 0 before every period and with no table.
double BonusRate(std::string_view date);

// The state's 529 rule ([kind, single, joint, basis], or [kind] alone);
// empty for a code without an entry.
std::vector<base::Json> State529(std::string_view code);

struct StateRateResult {
  double Rate = 0;  // percent
  bool Found = false;
};
StateRateResult StateRate(std::string_view code);

struct UEEResult {
  std::string ZH;
  std::string EN;
  bool Floor2 = false;  // only the part above 2 % of AGI counts
  bool Found = false;
};
UEEResult UEEState(std::string_view code);

bool NoIncomeTax(std::string_view code);
bool CommunityProperty(std::string_view code);
// Exact, case-sensitive; the empty code is not valid.
bool ValidState(std::string_view code);
// The 51 codes in table order.
std::vector<std::string> States();
// The seven federal rates, lowest first.
std::vector<double> Rates();
// The market history and its citation.
WealthSection WealthHistory();

// One row of the tax-data page's source list.
struct SourceInfo {
  std::string Key;
  std::string Source;
  std::optional<std::vector<std::string>> Keys;  // none for "wealth"
  base::Json ToJson() const;
};
// Eleven sections in page order, the worksheet figures, then "wealth".
std::vector<SourceInfo> Sources();

}  // namespace qv::taxdata
