// Property records of US books: fixed assets with their depreciation
// (the schedule engine, the Form 4562 summary and the year-end posting),
// rental properties with the rental chart of accounts, and the markers
// that say which year-end postings the ledger already holds.
// Brokerage trades matched into Form 8949 with wash sales, and gifts to
// donor-advised funds.
//
// Amounts are integer cents inside; results give dollars (cents / 100).
// The category, percentage and rental tables are constant data built on
// first use; every function here is stateless and thread-safe. Functions
// that take a book only read it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
// "rentals_setup", the kind "fixedasset", the calculation "form4562" and
// the action "dep_post" (the four US household and business types). Then
// the kinds "invacct", "trade", "price" and the calculation "form8949" (the
// same four types), the kinds "dafgift", "dafgrant" and the calculation
// "daf" (personal only). A name already taken stops the program (Registry).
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
// The bonus rate (percent) for an asset placed in service on that date.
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
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const FixedAsset& a);

// Calendar year -> depreciation of that year in cents; absent years are 0.
using DepSchedule = std::map<int, std::int64_t>;

// The full schedule from the placed-in-service year on, disposal ignored:
// section 179, then bonus, then the MACRS table or straight line. Empty for
// "NONE" and for a placed date that does not read. Amounts never go below
// 0 and add up to the basis.
DepSchedule Schedule(const FixedAsset& a);
// The depreciation allowed in a year, disposal taken into account: nothing
// after the disposal year; half a year (buildings: the months to mid-month
// of disposal) in a disposal year after the first; the whole amount
// otherwise. The second form takes the asset's schedule already made.
std::int64_t DepFor(int year, const FixedAsset& a);
std::int64_t DepFor(int year, const FixedAsset& a, const DepSchedule& s);

// ---- fixed assets and Form 4562 ---------------------------------------------------

// One asset laid out for a tax year. Dollar members are cents / 100.
struct AssetRow {
  FixedAsset asset;
  std::string property_name;  // "" when none or when the property is gone
  modules::Bi cat_label;
  double life = 0;
  std::string method;
  double basis = 0;               // cost x bus_pct / 100
  double prior_depreciation = 0;  // prior plus the schedule's earlier years
  double current = 0;             // the year's depreciation
  double remaining = 0;           // never below 0
  double bonus_pct = 0;           // the bonus rate when bonus is taken, else 0
  // The year's depreciation in cents, for the posting.
  std::int64_t current_cents = 0;
};
// The asset's members, then property_name, cat_label, life, method, basis,
// prior_depreciation, current, remaining, bonus_pct.
void to_json(base::Json& j, const AssetRow& r);

// The value to store for a "fixedasset" write, or the refusal:
// "err.bad_request" (decoding, bus_pct outside 0..100, s179 or prior
// negative, s179 above cost), "err.asset_required", "err.bad_date",
// "err.real_no_bonus", "err.not_found" (no such property),
// "err.asset_property" (a personal or nonprofit book without a property).
base::Result<FixedAsset> ValidateAsset(const ledger::Book& book, std::string_view id, std::string_view raw);

// Every asset of the book laid out for the year, sorted by property id and
// then placed date (record order among equals).
std::vector<AssetRow> AssetRows(const ledger::Book& book, int year);

// The Form 4562 summary of the year: members assets, by_category, cats,
// note, posted_entry, sec179_total, total, warnings, year.
base::Json Form4562(const ledger::Book& book, int year);

// The year's depreciation as one entry on 12-31 (debits 8118 for assets of
// a property, 6040 for the others; the credit to 1590), followed by the
// marker "dep-<year>". Refusals: "err.bad_request" (body, a year outside
// 1901..2199, a book outside the US), "err.already_posted",
// "err.rentals_setup" (an account is missing), "err.nothing_to_post", and
// the entry check's own (a closed year).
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

// ---- brokerage trades and lot matching ----------------------------------------------

// A brokerage account (record kind "invacct").
struct InvAcct {
  std::string id;
  std::string name;
  std::string broker;
  bool basis_reported = false;  // the broker reports cost basis: boxes A / D
  bool active = false;          // stored only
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
  std::string acquired;  // "" on a gap row
  std::string sold;
  double proceeds = 0;
  double basis = 0;
  double wash = 0;   // disallowed wash-sale loss, 0 or more
  std::string code;  // "W" when wash > 0
  double gain = 0;   // proceeds - basis + wash
  std::string term;  // "S" or "L"
  std::string box;   // Form 8949 box letter
  bool missing = false;
};
// Members account, symbol, description, date_acquired, date_sold,
// proceeds, basis, adjustment, code, gain, term, box, and missing_basis
// only when true.
void to_json(base::Json& j, const Realized& r);

// Shares of one purchase still held on the as-of date.
struct Holding {
  std::string account;
  std::string account_name;  // "" when the account record is gone
  std::string symbol;
  std::string lot;  // the buy trade's id
  std::string acquired;
  double qty = 0;    // rounded to 6 decimals
  double cost = 0;   // (cost + wash adjustment) x left / bought, to cents
  double price = 0;  // 0 without a price record
  double value = 0;  // 0 when the price is 0
  double unrealized_gain = 0;
  bool long_term = false;
};
void to_json(base::Json& j, const Holding& h);

struct Investments {
  std::vector<Realized> rows;      // event order; a sale's parts in purchase order, its gap row last
  std::vector<Holding> holdings;   // by symbol, then acquired
  std::vector<modules::Bi> warnings;  // each begins with its event's date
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
// asOf and the filing note; members in key order.
base::Json Form8949(const ledger::Book& book, int year, std::string_view asOf);
// The year's net realized gain in dollars (rounded to cents) and whether
// the year had any sale.
std::pair<double, bool> NetGain(const ledger::Book& book, int year);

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
// too when the cost sent is 0.
base::Result<DAFGift> validateGift(const ledger::Book& book, std::string_view id, std::string_view raw);
base::Result<DAFGrant> validateGrant(std::string_view id, std::string_view raw);

// (long-term, deduction in dollars): cash at its amount; stock held more
// than a year at market value; other stock at the lower of cost and value.
std::pair<bool, double> GiftDeduction(const DAFGift& g);
// (cash, stock) deductions of the year's gifts, each rounded to cents.
std::pair<double, double> DAFSums(const ledger::Book& book, int year);
// The year's gifts and grants, deductions, gain avoided, the fund balance
// (all years' gifts less grants) and the holdings as of asOf ranked as
// donation candidates; members in key order.
base::Json DAFSummary(const ledger::Book& book, int year, std::string_view asOf);

}  // namespace qv::assets
