// Payroll of employees who work in Florida or New York: the employee and
// pay-run records, the computation of a run (federal withholding by the
// annualised percentage method with the W-4 entries, Social Security and
// Medicare, New York State, City and Yonkers withholding, disability and
// paid family leave, and the employer's Social Security, Medicare, federal
// and state unemployment taxes), its posting as one journal entry and the
// Form 941 and W-2 totals of the posted runs.
//
// Figures are floating-point dollars rounded half away from zero to cents
// (r2); Money inputs are cents. Everything here is stateless and reads
// books only through its arguments; the pay-frequency table is a constant.
// Thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/util.h"
#include "internal/taxdata/taxdata.h"

namespace qv::biz {

// Pay periods per year of a `pay_freq`: weekly 52, biweekly 26, semimonthly
// 24, monthly 12; any other text 0.
int PayPeriods(std::string_view freq);

// Kind "employee". Fields in JSON order.
struct Employee {
  std::string id;
  std::string name;           // at most 80 characters, required
  std::string state;          // work state: "FL" or "NY"
  bool nyc = false;           // New York City resident (NY only)
  bool yonkers = false;       // Yonkers resident (NY only)
  std::string filing;         // W-4 status: "single", "married", "hoh"
  bool w4_step2 = false;      // two jobs
  modules::Money w4_dependents;    // step 3, per year
  modules::Money w4_other_income;  // step 4(a), per year
  modules::Money w4_deductions;    // step 4(b), per year
  modules::Money w4_extra;         // step 4(c), per pay period
  int ny_allowances = 0;      // IT-2104, 0..50
  std::string pay_freq;       // a key of the pay-frequency table
  std::string pay_type;       // "salary" or "hourly"
  modules::Money rate;        // annual salary or hourly rate
  bool active = false;
  std::string hired;          // "YYYY-MM-DD" or empty
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Employee& e);

// One employee's line of a pay run: three inputs, then the figures the
// computation fills (0 in a draft).
struct PayLine {
  std::string employee;  // id of an "employee" record
  double hours = 0;      // hours worked (hourly employees)
  modules::Money gross;  // gross pay entered; 0: from the employee's rate
  double fed_wh = 0;
  double ss = 0;
  double medicare = 0;  // additional Medicare included
  double state_wh = 0;
  double local_wh = 0;  // New York City or Yonkers
  double sdi = 0;
  double pfl = 0;
  double net = 0;
  double er_ss = 0;
  double er_medicare = 0;
  double futa = 0;
  double suta = 0;  // NY unemployment insurance or FL reemployment tax
  double gross_dollars = 0;
  // Further inputs of an hourly line: the hours of each workweek of the
  // period (their sum is `hours`), or the overtime hours among `hours`.
  // Written only when given.
  std::vector<double> week_hours;
  double ot_hours = 0;
  // Further figures: the hours and pay at the straight rate and at one and
  // a half times it, and the overtime premium (the half above the straight
  // rate: qualified overtime compensation). Written only when not 0.
  double regular_hours = 0;
  double overtime_hours = 0;
  double regular_pay = 0;
  double overtime_pay = 0;
  double ot_premium = 0;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const PayLine& l);

// Kind "payrun". Fields in JSON order.
struct PayRun {
  std::string id;
  std::string date;          // pay date
  std::string period_start;
  std::string period_end;
  std::vector<PayLine> lines;  // at least one
  std::string status;        // "draft" or "posted"
  std::string entry;         // journal entry made at posting; empty in a draft
  std::string account;       // asset account the net pay came from
  // Supplemental wages (a bonus, a commission) paid apart from the regular
  // wages: "flat" withholds federal tax at the flat rate, "aggregate" adds
  // them to the regular wages of the pay date (or the latest before it)
  // and withholds the difference; empty: regular wages. Written only when
  // set.
  std::string supplemental;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const PayRun& r);

// Hours above this in a period of the pay frequency are overtime when a
// line gives neither each week's hours nor its overtime hours: 40 a week,
// spread evenly over the weeks of the period (80 biweekly, 86 2/3
// semimonthly, 173 1/3 monthly).
double OvertimeAbove(int periods_per_year);

// ---- computation ------------------------------------------------------------

// Bracket tax of x: each rate on the part of x between the previous limit
// (0 first) and its own limit (none: open above). Not rounded.
double progressive(const std::vector<double>& limits, const std::vector<double>& rates, double x);

// Federal income tax withheld from a period's wage g in year y.
double fedWithholding(int y, double g, const Employee& e);

struct NYWithheld {
  double state = 0;
  double local = 0;  // New York City, plus the Yonkers surcharge
};
// New York State and local income tax withheld from a period's wage in
// year y: the state's by the employer's tables of the year (NYS-50-T-NYS,
// exact calculation), the city's by its rate schedule, Yonkers' as its
// share of the state's.
NYWithheld nyWithholding(int y, double g, const Employee& e);
// The same by the given tables: with the employer's withholding rows, the
// exact calculation of NYS-50-T-NYS; without them, the return's rate
// schedule with the supplemental tax above the recapture threshold.
NYWithheld nyWithholding(const taxdata::NYPay& ny, double g, const Employee& e);

// Gross pay of the employee in every posted run of the date's year,
// whatever its date: the pay the year's limits are applied against. A run
// counts as posted only while the book holds its entry.
double ytd(const ledger::Book& book, std::string_view employee, std::string_view date);

// Whether the run is posted and the book still holds its entry: only such
// a run counts in year-to-date pay and the reports, and it is locked.
bool PostedWithEntry(const ledger::Book& book, const PayRun& run);

// A correction of a payroll entry in the journal: refused with
// "err.payroll_entry" (the run's pay date and period) when it changes the
// date, an account or an amount of the entry of a posted run, which the
// reports would not follow. Splitting its expense lines (wages, employer
// taxes) into pieces by function, class or fund is allowed while each
// account keeps its debits and credits and every other line its amount;
// so is any other change, or a change to an entry of no run.
base::Status CheckPayrollEntryChange(const ledger::Book& book, const ledger::Entry& was, const ledger::Entry& now);

// The run with every line's figures filled; inputs, status, entry and
// account unchanged. Refused with "err.bad_request" when a line's employee
// record is gone or a figure comes out as no finite number.
base::Result<PayRun> ComputeRun(const ledger::Book& book, PayRun run);

// Where the tax tables hold no federal payroll figures of the year (the
// withholding tables, the Social Security wage base): a notice naming the
// year and the year whose figures a run of it uses, to check before filing.
// The run is still computed with them. Nothing for a year the tables hold.
std::optional<modules::Bi> PayTablesNotice(int year);
// The notice of a run's pay date ("YYYY-MM-DD"); nothing for a date that
// does not read.
std::optional<modules::Bi> PayTablesNotice(std::string_view date);

// ---- state unemployment of a nonprofit ------------------------------------------

// Whether the book is a nonprofit exempt under 501(c)(3) (its organisation
// type "c3" or "church"): its service is outside FUTA (IRC 3306(c)(8)), and
// a state covers it only by the four-in-20-weeks test.
bool Exempt501c3(const ledger::Book& book);

// Whom a run paid, and for which days: one line of a run that counts.
struct Employed {
  std::string employee;
  std::string start, end;  // the run's pay period, "YYYY-MM-DD" either way round
};

// A book's footing with one state's unemployment insurance in a year.
struct UIFooting {
  std::string state;   // "NY" or "FL"
  // "liable" (contributions at `rate`), "reimbursing" or "not_liable".
  std::string status;
  // Why: "chosen" (the business settings say so), "employer" (a business,
  // or a nonprofit outside 501(c)(3): liable as any employer), "test" (a
  // 501(c)(3) by the four-in-20-weeks test).
  std::string basis;
  double rate = 0;     // a fraction: the assigned rate, else the new-employer rate
  int weeks = 0;       // weeks of the year with four or more employees in the state
  std::string reached; // the first day (in the year) of the 20th such week; empty when not reached
  bool prior_year = false;  // the test was met in the year before
};
void to_json(base::Json& j, const UIFooting& f);

// Weeks (Sunday to Saturday) of a year in which four or more employees
// working in `state` were in employment for some part of a day, from the
// pay periods given (Fla. Stat. 443.1215(1)(c) and 443.1216(4), N.Y. Labor
// Law 560): each line's period days within the year, the employee's state
// read from its record. Sorted by the first day of the week in the year.
std::vector<std::string> WeeksWithFour(const ledger::Book& book, std::string_view state, int year,
                                       const std::vector<Employed>& employed);

// The book's footing with New York's and Florida's unemployment insurance
// (in that order) in a year, given who was employed when in that year and
// the year before. A 501(c)(3) with no choice of its own is liable for the
// whole year once 20 weeks count, in that year or the year before.
std::vector<UIFooting> UIFootings(const ledger::Book& book, int year, const std::vector<Employed>& employed);

// Registers the view the book keeps of each "payrun" record for
// year-to-date pay (Register does it).
void RegisterPayRunView();

namespace detail {

// The registry entries, registered by Register.
base::Result<base::Json> ValidateEmployee(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Result<base::Json> ValidatePayRun(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Status CanDeletePayRun(const modules::Ctx& c, std::string_view id);
base::Status CanDeleteEmployee(const modules::Ctx& c, std::string_view id);
base::Result<modules::ActionResult> PayRunUnpost(const modules::Ctx& c, std::string_view raw);
base::Result<base::Json> PayRunPreview(const modules::Ctx& c, const modules::Query& q);
base::Result<modules::ActionResult> PayRunPost(const modules::Ctx& c, std::string_view raw);
base::Result<base::Json> PayrollReports(const modules::Ctx& c, const modules::Query& q);

}  // namespace detail
}  // namespace qv::biz
