// Property records of US books: fixed assets with their depreciation
// (the schedule engine, the Form 4562 summary and the year-end posting),
// rental properties with the rental chart of accounts, and the markers
// that say which year-end postings the ledger already holds. Loans of
// every book type with their amortisation and payments, vehicles and trips
// with the standard-mileage deduction, and charity driving. Brokerage
// trades matched into Form 8949 with wash sales, and gifts to donor-advised
// funds.
//
// Amounts are integer cents inside; results give dollars (cents / 100).
// The category, percentage and rental tables are constant data built on
// first use; every function here is stateless and thread-safe. Functions
// that take a book only read it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/util.h"

namespace qv::assets {

// Registers, in this order: the kinds "property" (personal, sole_prop,
// smllc, mmllc) and "posted" (those and nonprofit), the action
// "rentals_setup", the kind "fixedasset", the calculation "form4562", the
// action "dep_post", the kind "bonusclass" and the action "bonus_class"
// (the four US household and business types). Then
// the loan, mileage and charity-driving entries (RegisterLoans,
// RegisterMileage, RegisterCharity below); then the kinds "invacct",
// "trade", "price" and the calculation "form8949" (the same four types),
// the kinds "dafgift", "dafgrant" and the calculation "daf" (personal only),
// the calculations "rental_summary" and "schedule_e" (the four US types).
// Last it appends its hook functions (hooks.h): to the business module's
// CLineProviders (with its line notes and Schedule C warnings), then to the
// tax module's ItemProviders and AGIProviders,
// so the tax and business modules must have registered first. A name
// already taken stops the program (Registry).
void Register(modules::Registry& r);

// ---- depreciation engine ------------------------------------------------------

// A depreciation category. method: "SL_MM" (straight line, mid-month),
// "200DB_HY" / "150DB_HY" (declining balance, half-year), "NONE".
struct AssetCat {
  modules::Bi label;
  double life = 0;  // recovery period in years; 0 for land
  std::string method;
};
void to_json(base::Json& j, const AssetCat& c);

// The nine categories by key, ascending.
const std::map<std::string, AssetCat, std::less<>>& Categories();
// The category of a key; an empty one (no label, life 0, no method) for an
// unknown key.
const AssetCat& Category(std::string_view key);
// True for the three building categories, which take neither bonus nor
// section 179.
bool realProperty(std::string_view cat);
// The MACRS half-year percentages of "200DB_HY/5", "200DB_HY/7" and
// "150DB_HY/15", recovery year 1 first; nullptr for any other key.
const std::vector<double>* MacrsTable(std::string_view key);
// The bonus rate (percent) for an asset placed in service on that date, from
// the tax data.
double BonusPct(std::string_view placed);

// A fixed asset as stored (record kind "fixedasset").
struct FixedAsset {
  std::string id;
  std::string property;  // a "property" record id; empty for a business asset
  std::string name;
  std::string cat;
  std::string placed;  // "YYYY-MM-DD"
  modules::Money cost;
  double bus_pct = 0;  // business-use percent; 0 is stored as 100
  bool bonus = false;
  modules::Money s179;
  modules::Money prior;   // depreciation taken before the books held it
  std::string disposed;   // "YYYY-MM-DD" or empty
  std::string note;
  // A vehicle over 6,000 lb gross weight: no passenger auto limits.
  bool over_6000_lb = false;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const FixedAsset& a);

// Listed property (a vehicle) used 50 % or less for business: ADS straight
// line, half-year, with neither bonus nor section 179.
bool listedAtHalfOrLess(const FixedAsset& a);
// A vehicle of 6,000 lb or less, under the passenger auto limits.
bool passengerAuto(const FixedAsset& a);
// The passenger auto limit of a calendar year in cents, already times the
// business share, for the year's place in the recovery (first year, second,
// third, later); nothing for other assets, before the placed year, or when
// the tax data of the placed year holds no limits. dollars: the limit
// before the business share.
struct AutoLimit {
  std::int64_t cents = 0;
  double dollars = 0;
};
std::optional<AutoLimit> AutoLimitFor(const FixedAsset& a, int year);
// Whether the asset may be section 179 property at all by its use: more
// than 50 % business use in the year placed in service (Reg. 1.179-1(d)).
bool section179Use(const FixedAsset& a);
// The section 179 expense the schedule takes (the cost elected, Form 4562
// line 6(c)): at most the business-use basis (and the first-year auto
// limit); none at 50 % business use or less or for property disposed of in
// the year it was placed in service. Whether the year's business income
// allows the deduction is Schedule C's to say (biz::Sec179For).
std::int64_t Sec179Taken(const FixedAsset& a);
// The bonus depreciation the schedule takes in the year placed in service,
// in cents: the bonus rate of the date placed on what section 179 left of
// the business-use basis, before any passenger auto limit; 0 where no bonus
// is taken or the property gets no depreciation that year.
std::int64_t BonusTakenCents(const FixedAsset& a);

// Calendar year -> depreciation of that year in cents; absent years are 0.
using DepSchedule = std::map<int, std::int64_t>;

// The full schedule from the placed-in-service year on, disposal ignored:
// section 179, then bonus, then the MACRS table or straight line (ADS
// straight line for listed property used 50 % or less), each year of a
// passenger auto at most its limit, and what the limits held back taken
// after the recovery period at the later years' limit (through 2199). Empty
// for "NONE" and for a placed date that does not read. Amounts never go
// below 0 and add up to the basis (a passenger auto: at most the basis).
DepSchedule Schedule(const FixedAsset& a);
// The depreciation allowed in a year, disposal taken into account: nothing
// after the disposal year, and nothing at all for property disposed of in
// the year it was placed in service; half a year (buildings: the months to
// mid-month of disposal) in a disposal year after the first; the whole
// amount otherwise. The second form takes the asset's schedule already made.
std::int64_t DepFor(int year, const FixedAsset& a);
std::int64_t DepFor(int year, const FixedAsset& a, const DepSchedule& s);

// ---- fixed assets and Form 4562 ---------------------------------------------------

// One asset laid out for a tax year. Dollar members are cents / 100.
struct AssetRow {
  FixedAsset asset;
  std::string property_name;  // "" when none or when the property is gone
  modules::Bi cat_label;
  double life = 0;
  std::string method;             // the category's; "SL_HY" for listed property at 50 % or less
  double basis = 0;               // cost x bus_pct / 100
  double prior_depreciation = 0;  // prior plus the schedule's earlier years
  double current = 0;             // the year's depreciation
  double remaining = 0;           // never below 0; 0 once disposed of
  double bonus_pct = 0;           // the bonus rate when bonus is taken, else 0
  modules::Bi dep_note;           // the limit or rule applied; empty when none
  // The sale date of the asset's property, when the asset has no disposal
  // date of its own: the asset goes with the property and is depreciated
  // as disposed of on that day. Empty otherwise.
  std::string property_sold;
  // The year's depreciation in cents, for the posting; the depreciation of
  // the years before it (prior_depreciation) in cents.
  std::int64_t current_cents = 0;
  std::int64_t prior_cents = 0;
};
// The asset's members, then property_name, cat_label, life, method, basis,
// prior_depreciation, current, remaining, bonus_pct, dep_note when it is
// not empty and property_sold when it is not empty.
void to_json(base::Json& j, const AssetRow& r);

// The value to store for a "fixedasset" write, or the refusal:
// "err.bad_request" (decoding, bus_pct outside 0..100, s179 or prior
// negative, s179 above cost), "err.asset_required", "err.bad_date",
// "err.real_no_bonus", "err.not_found" (no such property),
// "err.asset_property" (a personal or nonprofit book without a property).
base::Result<FixedAsset> ValidateAsset(const ledger::Book& book, std::string_view id, std::string_view raw);

// Every "fixedasset" record that reads, in record order (as RecAll reads
// them), with bonus as its class decides (ApplyBonusClasses).
std::vector<FixedAsset> ReadAssets(const ledger::Book& book);
// The same as stored.
std::vector<FixedAsset> ReadStoredAssets(const ledger::Book& book);

// ---- bonus depreciation by class ---------------------------------------------------

// The property class a category's bonus election covers (IRC 168(k)(7)):
// its recovery period in years ("5", "7", "15"); "" for buildings and land,
// which take no bonus.
std::string BonusClass(std::string_view cat);
modules::Bi BonusClassLabel(std::string_view cls);
// Sets bonus on every asset of a class placed in service in a year alike:
// as the year's choice for the class says (kind "bonusclass"), else bonus
// when one of them takes it or one was placed in service after January
// 19, 2025 (the default since), else none (as books of earlier years
// were kept). Assets of no class keep their flag.
void ApplyBonusClasses(const ledger::Book& book, std::vector<FixedAsset>& assets);
// What the class of `a` decides for it, the stored assets of the book but
// `a`'s own record counted with `a` as given (a write about to be stored).
bool ClassTakesBonus(const ledger::Book& book, const FixedAsset& a);
// The classes of the assets placed in service in the year (from the rows
// of that year): a list of {assets, bonus, chosen (the year's choice says
// it), class, label, rates (the bonus rates of their dates)}, by class.
base::Json BonusClasses(const ledger::Book& book, const std::vector<AssetRow>& rows, int year);
// The statement each class elected out needs with the return.
std::vector<modules::Bi> BonusWarnings(const base::Json& classes, int year);
// "bonus_class": {year, class ("5", "7" or "15"), out}. Stores the year's
// choice for the class and sets the bonus flag of every asset of the class
// placed in service that year. Refusals: "err.bad_request" (body, year,
// class, a book outside the US), "err.year_closed" [year].
base::Result<modules::ActionResult> BonusClassAction(const ledger::Book& book, std::string_view raw);
// Registers the kind "bonusclass" (written only by the action) and the
// action "bonus_class", for the four US household and business types.
void RegisterBonusClasses(modules::Registry& r);

// The first year the books hold: the earliest year of an entry other than
// an opening balance, or the year the book was made when that is earlier
// (or there is no entry). "prior" of an asset is the depreciation claimed
// before it.
int BooksFirstYear(const ledger::Book& book);

// Every asset of the book laid out for the year, sorted by property id and
// then placed date (record order among equals). An asset of a property
// that is sold, without a disposal date of its own, is disposed of with it.
// The depreciation before the year is the asset's own schedule; where
// "prior" is typed, from the books' first year on it stands for the
// schedule's years before that year (never both).
std::vector<AssetRow> AssetRows(const ledger::Book& book, int year);

// The Form 4562 summary of the request book's year: members assets,
// bonus_classes (BonusClasses), by_category, cats, line14 (the bonus of the
// assets placed in the year),
// line17 (MACRS of the assets placed in earlier years), listed (vehicles,
// Part V), note, part3 (one row per asset placed in the year on its line
// of Part III section B, 19b to 19i: basis for depreciation, month placed,
// life, convention, method, the year's MACRS, its property), posted_entry,
// sec179 (lines 8 to 13 of a
// business book, biz::Sec179For), sec179_note (when the business income
// cut the deduction or a carryover was used; left out otherwise),
// posted_stale, posted_total and postable_total while the year is posted
// (CheckPosted: whether the entry still books the rows' amounts),
// sec179_total, total (the deduction allowed: the rows' amounts with the
// section 179 allowed in place of the cost elected), warnings, year.
base::Json Form4562(const modules::Ctx& c, int year);

// The year's depreciation as one entry on 12-31 (debits 8118 for assets of
// a property, 6040 for the others; the credit to 1590), followed by the
// marker "dep-<year>". With "replace" (optional, false) a posted year's
// entry is deleted and the current figure posted in its place (nothing but
// the deletion when it is now 0). Refusals: "err.bad_request" (body, a year
// outside 1901..2199, a book outside the US), "err.already_posted" (posted,
// without "replace"), "err.rentals_setup" (an account is missing),
// "err.nothing_to_post", and the entry check's own (a closed year).
base::Result<modules::ActionResult> DepPost(const ledger::Book& book, std::string_view raw);

// ---- year-end posting markers -------------------------------------------------------

// True while the marker "<prefix>-<year>" exists, reads, and names an entry
// the book still holds.
bool isPosted(const ledger::Book& book, std::string_view prefix, int year);
// The marker's entry id while isPosted; "" otherwise.
std::string postedEntry(const ledger::Book& book, std::string_view prefix, int year);

// ---- rental properties ----------------------------------------------------------------

// Use of a property in one year. fair is absent until entered (JSON null).
struct Days {
  std::optional<int> fair;
  int personal = 0;
  bool qjv = false;
  void bind(base::json::Fields& f);
};
base::Status read_value(const base::Json& j, Days& out);
void to_json(base::Json& j, const Days& d);

// A rental property (record kind "property"); journal lines whose class is
// its id belong to it.
struct Property {
  std::string id;
  std::string name;
  std::string address;
  int ptype = 0;  // a key of propertyTypes; 0 is stored as 1
  int units = 0;  // 1..999; 0 is stored as 1
  std::string acquired;
  std::string placed;
  modules::Money purchase;
  modules::Money closing;
  modules::Money land;
  double own_pct = 0;  // 0 is stored as 100
  bool active = false;
  std::string sold;
  std::map<std::string, Days> days;  // by four-digit year
  std::string note;
  // The gain (negative: loss) on its sale as the owner worked it out on
  // Form 4797: the books hold no sale price. Counted in the year of `sold`;
  // 0 is none typed, left out of the JSON.
  modules::Money sale_gain;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Property& p);

// Schedule E property types by key (1..8).
const std::map<int, modules::Bi>& propertyTypes();

// The 25 accounts of the rental chart, in the order they are added.
const std::vector<charts::Def>& rentalChart();

// A rental line: labels and the line numbers of Schedule E and Form 8825
// ("" where the form has none).
struct RentalLine {
  std::string key;
  modules::Bi label;
  std::string sched_e;
  std::string f8825;
};
// The 19 rental line keys in form order; "RENT:" + key is their tax line.
const std::vector<RentalLine>& rentalLines();

// The value to store for a "property" write, or "err.bad_request",
// "err.name_required" or "err.bad_date".
base::Result<Property> validateProperty(std::string_view id, std::string_view raw);

// The may-delete check of a property: "err.in_use" while a journal line
// carries its id as class. Assets, loans and trips of it do not hold it.
base::Status CanDeleteProperty(const ledger::Book& book, std::string_view id);

// The account events that bring every row into the chart, in row order:
// nothing for an active account of that code, "account.updated" to
// reactivate an inactive one, "account.added" (a new id, the industry
// given) for a missing one. Fails only when no random id can be made.
base::Result<std::vector<modules::Op>> addAccounts(const ledger::Book& book, const std::vector<charts::Def>& rows,
                                                   std::string_view industry);

// True when the chart holds account 8000, active or not.
bool HasRentalAccounts(const ledger::Book& book);

// Whether the property was held during the year: bought or placed in
// service by the year's end (or no date of either typed), and not sold
// before the year began.
bool HeldIn(const Property& p, int year);

// ---- rental summary and Schedule E ------------------------------------------------------

// Property id (the line class; "" for unassigned money) -> rental line key
// (the tax line after "RENT:") -> cents. A property present with zero sums
// still had lines in the year.
using RentalMap = std::map<std::string, std::map<std::string, std::int64_t>>;

// The year's lines on rental accounts (entries whose date begins with the
// year): credit minus debit on income accounts, debit minus credit on the
// others, under the line's class as it stands.
RentalMap rentalAmounts(const ledger::Book& book, int year);
// What the ledger does not hold yet: the year's depreciation of assets tied
// to a property unless "dep" is posted, and the standard-mileage deduction
// of rental trips unless "mile" is posted (non-zero amounts only).
RentalMap extraRental(const modules::Ctx& ctx, const ledger::Book& book, int year);

// The rentals page's figures per property: enabled, properties, totals,
// warnings, year. Money whose class names no property record is shown
// under the pseudo property "未指定 / Not assigned", last. Never fails.
base::Json RentalSummary(const modules::Ctx& ctx, const ledger::Book& book, int year);
// Schedule E (Form 8825 on "mmllc" books): columns (the active properties
// held during the year, and those with money in it), form, lines,
// net_total, note, sales, warnings, year. Unassigned money as for
// RentalSummary; sales lists the properties sold in the year (id, name,
// sold, the depreciation allowed through the sale (Form 4797 line 22), the
// gain typed on it or null, and unrecaptured_1250: the smaller of a gain
// and that depreciation), each with a warning on its gain. Never fails.
base::Json ScheduleE(const modules::Ctx& ctx, const ledger::Book& book, int year);

// The depreciation allowed on a sold property's assets through its sale
// (Form 4797 line 22), from the rows of the year of the sale: those of its
// assets not disposed of on their own in an earlier year. Cents.
std::int64_t DepreciationThroughSale(const std::vector<AssetRow>& rows, const Property& p);

// ---- loans and amortisation -------------------------------------------------------

// One payment recorded by "loan_pay". It counts while its entry is still in
// the book; deleting the entry takes it out of every balance and total.
struct LoanPay {
  std::string date;
  modules::Money amount;
  modules::Money principal;
  modules::Money interest;
  modules::Money escrow;
  std::string entry;
  void bind(base::json::Fields& f);
};
base::Status read_value(const base::Json& j, LoanPay& out);
void to_json(base::Json& j, const LoanPay& p);

// A loan or mortgage (record kind "loan").
struct Loan {
  std::string id;
  std::string name;
  std::string lender;  // the payee of payment entries
  std::string kind;    // mortgage, auto, student, business, heloc, other
  modules::Money principal;
  double rate = 0;  // annual percent
  int months = 0;
  std::string first;  // date of the first payment
  modules::Money payment;  // monthly principal and interest
  modules::Money escrow;   // monthly escrow
  std::optional<modules::Money> opening;  // balance when bookkeeping began; JSON null when absent
  std::string property;
  std::string liability;    // account ids
  std::string int_account;
  std::string esc_account;  // may be empty
  bool new_car = false;
  bool active = false;
  std::string note;
  // The entry that posted the money borrowed (the loan's liability
  // credited); only "loan_borrow" sets it. Left out of the JSON when empty.
  std::string borrowed;
  std::vector<LoanPay> payments;  // oldest first; only "loan_pay" adds to it
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Loan& l);

// The level monthly payment in cents of a principal in cents over n months
// at an annual rate in percent; principal / n without interest.
std::int64_t MonthlyPayment(std::int64_t principal, int months, double rate);
// The date n months after a valid date, the day clamped to the end of the
// month it lands in (2023-01-31 + 1 is 2023-02-28). A date that does not
// read comes back unchanged.
std::string addMonths(std::string_view date, int n);

// One row of an amortisation table, in dollars.
struct SchedRow {
  int n = 0;
  std::string date;
  double payment = 0;
  double interest = 0;
  double principal = 0;
  double balance = 0;  // after this payment
};
void to_json(base::Json& j, const SchedRow& r);

// The table of a loan's terms (recorded payments and the opening balance
// play no part) and its interest and principal by year ("2025" ->
// [interest, principal], dollars rounded to cents after every addition).
struct Amortisation {
  std::vector<SchedRow> rows;
  std::map<std::string, std::array<double, 2>> by_year;
};
Amortisation LoanSchedule(const Loan& loan);

// The balance now in cents: the opening balance (or the principal) less the
// principal of every payment whose entry the book still holds.
std::int64_t liveBalance(const Loan& loan, const ledger::Book& book);

// The value to store for a "loan" write, or the refusal: "err.bad_request"
// (decoding, an unknown kind), "err.loan_terms", "err.bad_date",
// "err.loan_accounts", "err.not_found" (no such property). The payments
// always come from the stored record of that id (none for a new loan).
base::Result<Loan> validateLoan(const ledger::Book& book, std::string_view id, std::string_view raw);

// "loan_pay": the payment's entry (principal to the liability, interest and
// escrow to their accounts with the loan's property as class, the money
// from the body's account), then the loan with the payment appended. The
// result holds balance, escrow, interest and principal in dollars.
// Refusals: "err.bad_request", "err.not_found" (no such loan),
// "err.bad_date", "err.amount_positive", "err.loan_short",
// "err.loan_accounts", and the entry check's own.
base::Result<modules::ActionResult> LoanPayAction(const ledger::Book& book, std::string_view raw);
// Action "loan_borrow": {id, account, date (optional)}. Posts the money
// borrowed: debit `account` (where it went: a bank account, the car, the
// house), credit the loan's liability, the principal, on `date` or else a
// month before the first payment. Only for a loan without an opening balance
// whose borrowing is not in the books yet.
base::Result<modules::ActionResult> LoanBorrowAction(const ledger::Book& book, std::string_view raw);
// Whether the loan's borrowing is in the books: an opening balance (the
// books held the loan already) or a live borrowing entry.
bool loanBooked(const Loan& loan, const ledger::Book& book);

// One loan in the year's summary: the record, then its figures in dollars.
struct LoanYear {
  Loan loan;
  double balance = 0;
  double year_end_balance = 0;
  int payments_count = 0;
  double interest_paid = 0;
  double principal_paid = 0;
  double escrow_paid = 0;
  std::string payoff_date;  // "" when the table has no row
  // Neither an opening balance nor a borrowing in the books: the liability
  // account then misses the loan ("unbooked", written only when true).
  bool unbooked = false;
};
void to_json(base::Json& j, const LoanYear& y);

// The loans of a year with the student-loan and new-car caps. JSON in key
// order: car_interest, loans, total_interest, warnings, year.
struct LoansSummary {
  int year = 0;
  std::vector<LoanYear> loans;  // record order
  double total_interest = 0;
  double car_interest = 0;  // new-car interest, at most 10,000
  std::vector<modules::Bi> warnings;
};
void to_json(base::Json& j, const LoansSummary& s);
LoansSummary LoansYear(const ledger::Book& book, int year);

// The year's deductible new-car loan interest in dollars: car_interest of
// LoansYear for 2025 to 2028, 0 for any other year.
double CarLoanInterest(const ledger::Book& book, int year);
// The average balances of the year's home mortgages (loans of kind
// "mortgage" or "heloc" tied to no rental property) by the average of the
// first and last balance (Pub 936): Table 1's qualified loans (line 13:
// debt from before 2017-12-16 up to $1,000,000, later debt within $750,000
// less that; halved for "mfs") and the total (line 14). Nothing without
// such a loan outstanding in the year.
std::optional<std::pair<double, double>> HomeDebt(const ledger::Book& book, int year, bool mfs);
// Property id -> cents of principal paid in the year (live payments) on the
// loans tied to a property.
std::map<std::string, std::int64_t> loanPrincipalByProperty(const ledger::Book& book, int year);

// The "loan_schedule" reply of a loan: by_year, payment, rows,
// total_interest; "err.not_found" for an id that names no loan.
base::Result<base::Json> LoanScheduleOf(const ledger::Book& book, std::string_view id);

// Registers the kind "loan", the calculations "loans" and "loan_schedule"
// and the action "loan_pay", for all five book types.
void RegisterLoans(modules::Registry& r);

// ---- vehicles, trips and standard mileage --------------------------------------------

// Odometer readings of one year. read is false until a value with exactly
// two numbers was read into it, so a malformed value can be refused.
struct Odometer {
  double start = 0;
  double end = 0;
  bool read = false;
};
base::Status read_value(const base::Json& j, Odometer& out);
void to_json(base::Json& j, const Odometer& o);

// A vehicle (record kind "vehicle").
struct Vehicle {
  std::string id;
  std::string name;
  std::string placed;  // date placed in service, optional
  std::string method;  // "standard" or "actual"
  bool active = false;
  std::map<std::string, Odometer> odo;  // by four-digit year
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Vehicle& v);

// A trip (record kind "trip"). miles are one way; round_trip doubles them.
struct Trip {
  std::string id;
  std::string date;
  std::string vehicle;   // a vehicle id or ""
  std::string purpose;   // a key of tripPurposes
  std::string property;  // rental trips only
  std::string org;       // charity trips only; a "charityorg" id or ""
  std::string from;
  std::string to;
  double miles = 0;
  bool round_trip = false;
  modules::Money gas;
  modules::Money tolls;
  modules::Money parking;
  std::string note;
  void bind(base::json::Fields& f);
  double TotalMiles() const { return round_trip ? miles * 2 : miles; }
};
void to_json(base::Json& j, const Trip& t);

// A trip purpose: its label and which standard rate values it ("business",
// "medical", "charity", or "" for none).
struct TripPurpose {
  std::string key;
  modules::Bi label;
  std::string rate;
};
// business, rental, medical, charity, commute, personal.
const std::vector<TripPurpose>& tripPurposes();
// The purpose of a key, or nullptr.
const TripPurpose* tripPurpose(std::string_view key);

// Cents per mile for a purpose on a date, from the tax tables' rate period
// in force that day; 0 for commuting, personal and unknown purposes, and
// for a date before the first year the tables hold rates for (no other
// year's rate stands in for it). A year after the last uses the last
// year's rates (see mileageRatesYear).
double rateFor(std::string_view purpose, std::string_view date);

// The table year whose mileage rates value trips of `year`: the year itself
// when the tables hold it, the latest year before it when they do not, and
// 0 when the year lies before the tables' first year.
int mileageRatesYear(int year);
// What a page shows beside mileage of `year` whose rates are not the
// year's own: the carry-over, naming both years, or that the year has no
// rates at all; nothing when the tables hold the year.
std::optional<modules::Bi> mileageRatesNote(int year);

// The value to store for a "vehicle" write, or "err.bad_request",
// "err.name_required", "err.bad_date", "err.odometer".
base::Result<Vehicle> validateVehicle(std::string_view id, std::string_view raw);
// "err.in_use" while a trip names the vehicle.
base::Status CanDeleteVehicle(const ledger::Book& book, std::string_view id);
// The value to store for a "trip" write, or "err.bad_request",
// "err.bad_date", "err.trip_purpose", "err.mileage_no_rates" [year, first
// table year] (a deductible purpose dated before the rate tables),
// "err.trip_miles", "err.not_found" (vehicle, charity), "err.trip_property".
base::Result<Trip> validateTrip(const ledger::Book& book, std::string_view id, std::string_view raw);

// A standard-mileage rate period (cents per mile).
struct MileRate {
  std::string from;
  double business = 0;
  double medical = 0;
  double charity = 0;
};
void to_json(base::Json& j, const MileRate& r);

// The miles of one vehicle, purpose and property in a year.
struct MileRow {
  std::string vehicle;
  std::string vehicle_name;  // "" when the vehicle record is gone
  std::string purpose;
  modules::Bi label;
  std::string property;
  double miles = 0;     // rounded to 0.1
  double miles_h2 = 0;  // of them, on trips from 1 July on
  double deduction = 0;  // dollars, the parking and tolls included
  bool actual_method = false;
  // The parking and tolls typed on the row's trips (dollars), which the
  // standard rate leaves to be added (Rev. Proc. 2019-46 sec. 4.04); none
  // for commuting and personal trips.
  double parking_tolls = 0;
};
void to_json(base::Json& j, const MileRow& r);

// One vehicle's year. The optional members are JSON null without a usable
// odometer reading (the year present, end above start).
struct VehRow {
  std::string id;
  std::string name;
  std::string method;
  std::optional<double> total_miles;
  double business_miles = 0;
  double commuting_miles = 0;
  std::optional<double> other_personal_miles;
  std::optional<double> business_pct;
  std::string placed;
  double odo_start = 0;
  double odo_end = 0;
  int trips = 0;  // its rows in the summary
};
void to_json(base::Json& j, const VehRow& r);

// The standard-mileage summary of a year.
struct MileSum {
  int year = 0;
  std::vector<MileRate> rates;  // 1 January's, then 31 December's when it differs
  std::vector<MileRow> rows;    // by vehicle id, then purpose
  std::vector<VehRow> vehicles;  // record order
  std::map<std::string, double> deductions;  // business, charity, medical, rental
  int trip_count = 0;
  std::vector<modules::Bi> warnings;
  std::string posted_entry;  // the year's "mile" posting while it counts
  modules::Bi note;
  // The table year whose rates value the trips (mileageRatesYear): another
  // year's when the tables do not hold this one, 0 before their first year.
  int rates_year = 0;
  // While the year is posted: what the posted entry booked (its debits,
  // dollars), what posting now would book, and whether the two differ (a
  // trip logged or changed since): the entry is then out of date and
  // "mile_post" with "replace" puts the current figure in its place.
  double posted_total = 0;
  double postable_total = 0;
  bool posted_stale = false;
};
void to_json(base::Json& j, const MileSum& s);
MileSum MileageSummary(const ledger::Book& book, int year);

// A year-end posting as it stands beside the figure it posted: the debit
// lines of the posted entry against those posting now would make (account
// code, class, cents each, in no order that matters). The memo is what
// posting writes on the line; lines compare without it, as it is no part
// of the figure.
struct PostedLine {
  std::string code;
  std::string class_;
  std::int64_t cents = 0;
  std::string memo;
  auto key() const { return std::tie(code, class_, cents); }
  bool operator==(const PostedLine& o) const { return key() == o.key(); }
  auto operator<=>(const PostedLine& o) const { return key() <=> o.key(); }
};
struct PostedCheck {
  std::string entry;          // the posted entry
  std::int64_t posted = 0;    // its debits
  std::int64_t current = 0;   // what posting now would debit
  bool stale = false;         // the lines differ
};
// Compares the debit lines of the entry with the lines wanted.
PostedCheck CheckPosted(const ledger::Book& book, std::string_view entry, std::vector<PostedLine> want);
// The debit lines "mile_post" books for the summary (business rows not in a
// household book, rental rows), by account code.
std::vector<PostedLine> MileLines(const ledger::Book& book, const MileSum& sum);
// The debit lines "dep_post" books for the year's rows.
std::vector<PostedLine> DepLines(const std::vector<AssetRow>& rows);
// The year's posted depreciation beside the year's rows (AssetRows, worked
// out here when `rows` is null); nothing while the year is not posted.
std::optional<PostedCheck> DepPosted(const ledger::Book& book, int year, const std::vector<AssetRow>* rows = nullptr);

// What "dep_post" and "mile_post" share. ReplacePosted starts the action:
// a year posted ("<prefix>-<year>") is refused with "err.already_posted"
// unless `replace`, else the deletion of its entry (`was`) is the first op.
// PostYearEnd ends it: the lines as one entry on 12-31 (each account by its
// code, "err.rentals_setup" when the chart lacks it), the credit of their
// total to the account id `credit`, then the marker; with nothing to post,
// "err.nothing_to_post", or just the deletion when an entry is replaced
// (result entry "" and total 0).
struct Reposting {
  modules::ActionResult out;
  const ledger::Entry* was = nullptr;
};
base::Result<Reposting> ReplacePosted(const ledger::Book& book, std::string_view prefix, int year, bool replace);
base::Result<modules::ActionResult> PostYearEnd(const ledger::Book& book, std::string_view prefix, int year,
                                                modules::ActionResult out, const std::vector<PostedLine>& lines,
                                                std::string_view credit, std::string memo);

// "mile_post": the year's business and rental mileage as one entry on
// 12-31 (business rows to 6010, none in a personal book; rental rows to
// 8102 with their property as class; the credit to the body's account),
// then the marker "mile-<year>". With "replace" (optional, false) a posted
// year's entry is deleted and the current figure posted in its place (the
// credit to the old entry's account when the body names none; nothing but
// the deletion when the figure is now 0). Refusals: "err.bad_request"
// (body, a year outside 1901..2199, a book outside the US),
// "err.mileage_no_rates" [year, first table year] (a year before the rate
// tables), "err.already_posted" (posted, without "replace"),
// "err.rentals_setup", "err.nothing_to_post", and the entry check's own
// (a closed year).
base::Result<modules::ActionResult> MilePost(const ledger::Book& book, std::string_view raw);

// Registers the kinds "vehicle" and "trip" and the calculation "mileage"
// (all five book types) and the action "mile_post" (personal, sole_prop,
// smllc, mmllc).
void RegisterMileage(modules::Registry& r);

// ---- charity driving ------------------------------------------------------------------

// A charity driven for (record kind "charityorg").
struct CharityOrg {
  std::string id;
  std::string name;
  std::string ein;
  std::string contact;
  std::string note;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const CharityOrg& c);

// A reimbursement received from a charity (record kind "creimb"). from and
// to are the period it covers, stored only: the date received decides.
struct Reimb {
  std::string id;
  std::string org;
  std::string date;
  modules::Money amount;
  std::string from;
  std::string to;
  std::string note;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Reimb& r);

// The value to store, or "err.bad_request", "err.name_required".
base::Result<CharityOrg> validateCharityOrg(std::string_view id, std::string_view raw);
// The value to store, or "err.bad_request" (also a missing charity or an
// amount not above 0), "err.bad_date".
base::Result<Reimb> validateReimb(const ledger::Book& book, std::string_view id, std::string_view raw);

// The claim for one charity (all when org is empty) over a period (open
// ends when empty; dates compared as text, both ends included): the trips
// with their claims and standard deductions, the reimbursements received in
// the period, and the totals. A JSON object in key order.
base::Json CharityDrive(const ledger::Book& book, std::string_view org, std::string_view from, std::string_view to);
// The deductible charity driving of a year in dollars: per charity (and for
// the trips without one) the standard deduction less the reimbursements
// received in the year, never below 0, summed. Trips of a deleted charity
// count nowhere.
double CharityDeductible(const ledger::Book& book, int year);

// Registers the kinds "charityorg" and "creimb" and the calculation
// "charity_drive", for all five book types.
void RegisterCharity(modules::Registry& r);
// ---- brokerage trades and lot matching ----------------------------------------------

// A brokerage account (record kind "invacct").
struct InvAcct {
  std::string id;
  std::string name;
  std::string broker;
  bool basis_reported = false;  // the 1099-B reports cost basis: boxes A / D, else B / E
  bool active = false;          // stored only
  bool no_1099b = false;        // no 1099-B at all (a foreign broker, private shares): boxes C / F
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const InvAcct& a);

// A buy or a sell (record kind "trade"). A buy's id names the purchase it
// opens.
struct Trade {
  std::string id;
  std::string account;  // an "invacct" record id
  std::string date;
  std::string action;  // "buy" or "sell"
  std::string symbol;
  double qty = 0;
  modules::Money amount;  // gross: shares x price
  modules::Money fees;
  std::string note;
  // A buy of fund shares (a mutual fund or ETF) or through a dividend
  // reinvestment plan: a covered security from 2012 rather than 2011
  // (Reg. 1.6045-1(a)(15)). Left out of the JSON when false.
  bool fund = false;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Trade& t);

// The current price of a symbol (record kind "price"); id is the symbol.
struct Price {
  std::string id;
  double price = 0;  // dollars per share
  std::string date;  // stored only
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Price& p);

// One matched part of a sale, or the part no purchase covers (missing).
// Dollar members are whole cents / 100.
struct Realized {
  std::string account;
  std::string symbol;
  std::string desc;      // fmtQty(shares) + " sh " + symbol
  std::string acquired;  // "" on a gap row; a replacement share's tacked date (IRC §1223(3))
  std::string sold;
  double proceeds = 0;
  double basis = 0;
  double wash = 0;   // disallowed wash-sale loss, 0 or more
  std::string code;  // "W" when wash > 0
  double gain = 0;   // proceeds - basis + wash
  std::string term;  // "S" or "L"
  std::string box;   // Form 8949 box letter
  bool missing = false;
  // Shares bought before they were covered securities (stock before 2011,
  // fund shares and dividend reinvestment before 2012): the broker reports
  // no basis for them, so box B or E whatever the account's tick.
  bool noncovered = false;
};
// Members account, symbol, description, date_acquired, date_sold,
// proceeds, basis, adjustment, code, gain, term, box, and missing_basis
// and noncovered only when true.
void to_json(base::Json& j, const Realized& r);

// Shares of one purchase still held on the as-of date.
struct Holding {
  std::string account;
  std::string account_name;  // "" when the account record is gone
  std::string symbol;
  std::string lot;  // the buy trade's id
  std::string acquired;
  double qty = 0;    // rounded to 6 decimals
  double cost = 0;   // cost + wash adjustment less what sold and given shares took, dollars
  double price = 0;  // 0 without a price record
  double value = 0;  // 0 when the price is 0
  double unrealized_gain = 0;
  bool long_term = false;  // of the next share to go, replacement shares by their tacked date
};
void to_json(base::Json& j, const Holding& h);

struct Investments {
  std::vector<Realized> rows;      // event order; a sale's parts in purchase order, its gap row last
  std::vector<Holding> holdings;   // by symbol, then acquired
  std::vector<modules::Bi> warnings;  // each begins with its event's date
  // The shares each stock gift took out of the purchases, by gift id: one
  // piece per holding period, with its basis (cost and wash adjustment).
  struct GiftPiece {
    double shares = 0, basis = 0;  // basis in dollars
    std::string acquired;          // where the holding period starts
  };
  std::map<std::string, std::vector<GiftPiece>, std::less<>> gifts;
};

// The Form 8949 boxes A..F with their labels.
const std::map<std::string, modules::Bi, std::less<>>& boxLabels();

// A symbol as stored: Unicode white space trimmed, upper-cased per code
// point.
std::string NormSymbol(std::string_view s);
// True when both dates read and later is strictly after acquired plus one
// calendar year (February 29 plus a year is March 1).
bool longTerm(std::string_view acquired, std::string_view later);
// Shares rounded to 6 decimals in the shortest plain decimal ("10", "2.5",
// "0.333333").
std::string fmtQty(double shares);

// Record checks. "err.bad_request" (decoding; a price id empty or over 12
// bytes, a negative price), "err.name_required", "err.not_found" (a trade's
// account), "err.bad_date", "err.trade" (action, symbol of 1..12 bytes,
// qty above 0, amount and fees not negative).
base::Result<InvAcct> ValidateInvAcct(std::string_view id, std::string_view raw);
base::Result<Trade> ValidateTrade(const ledger::Book& book, std::string_view id, std::string_view raw);
base::Result<Price> ValidatePrice(std::string_view id, std::string_view raw);
// "err.in_use" while a trade names the account; stock gifts do not hold it.
base::Status CanDeleteInvAcct(const ledger::Book& book, std::string_view id);

// The first day shares bought are covered securities, whose basis a broker
// reports (Reg. 1.6045-1(a)(15)): 2011 for stock, 2012 for fund shares and
// dividend reinvestment plans.
std::string_view CoveredFrom(bool fund);

// Every sale of the book matched first-in first-out to the purchases of its
// account and symbol, wash-sale losses moved into the basis of replacement
// shares bought within 30 days either side (in any account; never shares
// the same sale sells), stock gifts to a donor-advised fund taken out of
// the purchases, and the shares left valued at the stored prices on the
// as-of date. Reads the records only; never fails: sales beyond the
// recorded purchases give a zero-basis gap row and a warning.
Investments Compute(const ledger::Book& book, std::string_view asOf);

// ---- Form 8949 and net gain ------------------------------------------------------------

// The year's rows (by box, then date sold), box totals A..F of the boxes
// used, short, long and net gain, the year's warnings, the holdings as of
// asOf, the filing note and each confirmed 1099-B of the year beside the
// trades of its account ("broker": tax::BrokerDocs with the account's
// name); members in key order.
base::Json Form8949(const ledger::Book& book, int year, std::string_view asOf);
// The year's net realized gain in dollars (rounded to cents) and whether
// the year had any sale.
std::pair<double, bool> NetGain(const ledger::Book& book, int year);
// The same from the book's lots as Compute worked them (at any as-of date).
std::pair<double, bool> NetGain(const Investments& all, int year);

// ---- donor-advised funds ----------------------------------------------------------------

// A contribution to a donor-advised fund (record kind "dafgift"): cash, or
// shares given at market value. The stock members are empty or 0 on a cash
// gift.
struct DAFGift {
  std::string id;
  std::string date;
  std::string type;  // "cash" or "stock"
  modules::Money amount;  // cash given; 0 for stock
  std::string account;    // an "invacct" record id, or "" (shares held elsewhere)
  std::string symbol;
  double qty = 0;
  std::string lot;  // the buy trade the shares come from, or ""
  modules::Money fmv;
  modules::Money cost;
  std::string acquired;
  std::string daf;  // the fund's name
  std::string note;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const DAFGift& g);

// A grant from the fund to a charity (record kind "dafgrant").
struct DAFGrant {
  std::string id;
  std::string date;
  std::string charity;
  modules::Money amount;
  std::string note;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const DAFGrant& g);

// Record checks: "err.bad_request" (decoding, a type neither cash nor stock,
// a grant without charity or amount), "err.bad_date", "err.amount_positive"
// (cash), "err.daf_stock" (symbol, qty, fmv, cost), "err.not_found" (the
// account, or a lot that is not a purchase of the symbol). A gift naming a
// lot takes its acquired date and account from that purchase, and its cost
// too when the cost sent is 0 (the gift of its last shares the rest of it).
base::Result<DAFGift> validateGift(const ledger::Book& book, std::string_view id, std::string_view raw);
base::Result<DAFGrant> validateGrant(std::string_view id, std::string_view raw);

// (long-term, deduction in dollars): cash at its amount; stock held more
// than a year at market value; other stock at the lower of cost and value.
std::pair<bool, double> GiftDeduction(const DAFGift& g);
// (cash, stock) deductions of the year's gifts, each rounded to cents.
std::pair<double, double> DAFSums(const ledger::Book& book, int year);
// The part of the year's stock deduction that is not capital gain property
// (shares held a year or less, or worth no more than their cost): Pub 526's
// 50 % limit rather than the 30 % one. Rounded to cents.
double DAFStockAtCost(const ledger::Book& book, int year);
// The year's gifts and grants, deductions, gain avoided, the fund balance
// (all years' gifts less grants), the holdings as of asOf ranked as
// donation candidates and all of them as the lots a gift may name ("lots");
// members in key order.
base::Json DAFSummary(const ledger::Book& book, int year, std::string_view asOf);

}  // namespace qv::assets
