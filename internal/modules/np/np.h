// The nonprofit module: organisation settings, funds (programs with or
// without donor restrictions), releases of restricted net assets, donors,
// gifts with their written acknowledgements, donor statements and the donor
// summary, and grants with their payments and reports. Everything is
// registered for "nonprofit" books only.
//
// A fund's id is also the class of the ledger lines that carry its money, so
// restricted and unrestricted money can be followed through the journal.
// Gifts and grant payments post with the source "donation".
//
// Stateless: every function reads the book it is given and returns values or
// operations; the tables are constant data. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/util.h"

namespace qv::np {

// Registers for "nonprofit" books, in three groups and this order:
// kinds "npsettings", "fund", "release", "donor", action "np_setup";
// kind "gift", actions "gift_save", "gift_delete", calculations
// "gift_receipt", "donor_statement", "donors", actions "receipts_mark",
// "gift_sell", "pledge_pay" and "pledge_tie";
// kind "grant", action "grant_receive", calculation "grants",
// calculation "np_activities", action "funds_release", calculations
// "np_functional", "form990" and "np_net_assets". A name already taken stops the program
// (Registry).
void Register(modules::Registry& r);

// The book types the module serves.
inline const std::vector<std::string> kNonprofit = {"nonprofit"};

// ---- tables ---------------------------------------------------------------------

// An organisation type: the key "org_type" stores and its display names.
struct OrgType {
  std::string_view key, zh, en;
};
inline constexpr std::array<OrgType, 5> kOrgTypes = {{
    {"c3", "501(c)(3) 公益慈善组织", "501(c)(3) public charity"},
    {"church", "教会 / 宗教组织（501(c)(3)）", "Church / religious organization (501(c)(3))"},
    {"c4", "501(c)(4) 社会福利组织", "501(c)(4) social welfare"},
    {"c6", "501(c)(6) 商会 / 行业协会", "501(c)(6) business league"},
    {"c7", "501(c)(7) 社交 / 休闲俱乐部", "501(c)(7) social club"},
}};
bool IsOrgType(std::string_view key);

// One account np_setup adds when the book lacks its code.
struct SetupAccount {
  std::string_view code, type, zh, en, tax_line;
};
// The direct costs of fundraising events (the dinner's catering, the hall)
// carry "NP:6c": Form 990 nets them against the events' gross income, not
// among the functional expenses. Shares given to the organisation are held
// in "Donated securities" until they are sold, never in a bank account.
// Grants the organisation pays go to Part IX lines 1 to 3 by recipient
// ("NP:IX1" to "NP:IX3"; 990-EZ line 10). Payroll books the employer's
// taxes apart from the wages where the chart has "Employer payroll taxes"
// (Part IX line 10).
inline constexpr std::array<SetupAccount, 9> kSetupAccounts = {{
    {"4020", "income", "实物捐赠", "In-kind (noncash) contributions", "NP:1g"},
    {"4030", "income", "网上捐款", "Online donations", "NP:1"},
    {"5810", "expense", "网上捐款手续费", "Online donation processing fees", "NP:exp"},
    {"5410", "expense", "筹款活动直接成本（餐饮、场地）", "Fundraising event direct costs (meals, venue)", "NP:6c"},
    {"1300", "asset", "捐赠的有价证券", "Donated securities", ""},
    {"5310", "expense", "对外资助：国内组织和政府", "Grants to domestic organizations and governments", "NP:IX1"},
    {"5320", "expense", "对外资助：国内个人", "Grants and assistance to domestic individuals", "NP:IX2"},
    {"5330", "expense", "对外资助：国外组织和个人", "Grants and assistance to foreign organizations and individuals",
     "NP:IX3"},
    {"5010", "expense", "雇主工资税", "Employer payroll taxes", "NP:exp"},
}};

// Gift methods, in the order the client offers them.
inline constexpr std::array<std::string_view, 7> kGiftMethods = {"cash",   "check",  "card", "online",
                                                                 "stock",  "inkind", "daf"};

// ---- records ----------------------------------------------------------------------
// JSON keys are the ones bind names, written in declared order; every field
// is always written; amounts as Money texts ("100.00").

// Kind "npsettings", record "main": the organisation.
struct Settings {
  std::string org_type;      // one of kOrgTypes
  std::string legal_name;    // at most 120 characters
  std::string ein;           // at most 12
  std::string address;       // one line, at most 300
  int formed_year = 0;       // 0 (unknown) to 2100
  std::string signer;        // at most 80
  std::string signer_title;  // at most 80
  std::string thanks;        // one line, at most 600

  // Gifts to the organisation are deductible charitable contributions:
  // org_type empty, "c3" or "church".
  bool Deductible() const;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Settings& v);

// The class a fund had through a year, kept when its class changed after
// that year was closed.
struct FundClass {
  int through = 0;
  bool restricted = false;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const FundClass& v);
base::Status read_value(const base::Json& j, FundClass& out);

// Kind "fund": a fund or program; its id is the class of ledger lines.
struct Fund {
  std::string id;
  std::string name;          // at most 80, required
  bool restricted = false;   // donor-restricted
  std::string kind;          // "purpose", "time" or "perpetual"; empty when not restricted
  std::string purpose;       // at most 300
  bool active = false;       // stored as sent; nothing here reads it
  // A time restriction: the date the money becomes available, "YYYY-MM-DD"
  // or empty (then spending for the purpose releases it). Written only when
  // set.
  std::string available;
  // The classes of closed years before a change of `restricted` (ascending
  // by year; later years have `restricted`). Kept by the module, written
  // only when there are some.
  std::vector<FundClass> classes;
  // Whether the fund is donor-restricted in a year.
  bool RestrictedIn(int year) const;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Fund& v);

// Kind "release": restricted net assets of a fund released on a date. A
// record only; no entry is posted for it.
struct Release {
  std::string id;
  std::string fund;      // a restricted fund
  std::string date;      // "YYYY-MM-DD"
  modules::Money amount; // more than zero
  std::string memo;      // at most 200
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Release& v);

// Kind "donor": a donor, also the funder of a grant.
struct Donor {
  std::string id;
  std::string name;     // at most 120, required
  std::string kind;     // "individual", "business", "foundation", "government", "other"
  std::string email;    // at most 120
  std::string phone;    // at most 40
  std::string address;  // one line, at most 300
  std::string note;     // at most 500
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Donor& v);

// A payment received on a grant (grant_receive) or on a pledge
// (pledge_pay).
struct GrantPay {
  std::string date;
  modules::Money amount;
  std::string entry;  // the entry that recorded it
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const GrantPay& v);
base::Status read_value(const base::Json& j, GrantPay& out);

// Kind "gift": one donation, written with its journal entry by gift_save.
struct Gift {
  std::string id;           // empty in a gift_save request for a new gift
  std::string donor;        // an existing donor
  std::string date;         // "YYYY-MM-DD"
  modules::Money amount;    // more than zero
  std::string method;       // one of kGiftMethods; "check" when empty
  std::string fund;         // a fund, or empty (unrestricted)
  std::string account;      // debited: an asset, or for "inkind" an asset or expense
  std::string revenue;      // an income account, or empty for the automatic choice
  modules::Money fee;       // withheld by the payment service; 0 <= fee < amount
  std::string check_no;     // at most 30
  modules::Money quid;      // goods or services the donor received; 0..amount
  std::string quid_desc;    // at most 200
  std::string inkind_desc;  // at most 300; required for "inkind"
  std::string campaign;     // at most 80
  std::string receipt_sent; // date the acknowledgement was sent, or empty
  std::string entry;        // the gift's journal entry; set by the module
  std::string note;         // at most 300
  // An in-kind gift of services rather than goods (false for other
  // methods). Written only when true.
  bool services = false;
  // The entry that recorded the sale of the shares of a stock gift; set by
  // gift_sell, kept by gift_save. Written only when set.
  std::string sale_entry;
  // The payments on a pledge (a gift booked to a receivable); set by
  // pledge_pay, kept by gift_save. Written only when there are some.
  std::vector<GrantPay> payments;

  // amount - quid in cents, or 0 when that is not positive; 0 for donated
  // services (never deductible) and for a grant from a donor-advised fund
  // (its advisor took the deduction when giving to the fund).
  std::int64_t Deductible() const;
  // Property rather than money: goods given in kind, or securities.
  bool Noncash() const { return (method == "inkind" && !services) || method == "stock"; }
  // What a Form 990 counts as a contribution (line 1): the gift less what
  // the donor received, nothing for donated services.
  std::int64_t Contribution() const;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Gift& v);


// A report a grantee owes the funder.
struct GrantReport {
  std::string due;   // "YYYY-MM-DD", required
  std::string kind;  // free text, at most 60
  bool done = false;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const GrantReport& v);
base::Status read_value(const base::Json& j, GrantReport& out);


// Kind "grant": an award from a funder (a donor).
struct Grant {
  std::string id;
  std::string funder;        // an existing donor
  std::string name;          // at most 120, required
  modules::Money amount;     // award, 0 or more
  std::string awarded;       // date or empty
  std::string start;         // date or empty
  std::string end;           // date or empty
  std::string fund;          // a fund, or empty
  bool government = false;
  std::vector<GrantReport> reports;  // at most 50
  std::vector<GrantPay> payments;    // changed only by grant_receive
  std::string note;                  // at most 500
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Grant& v);

// ---- shared readers ------------------------------------------------------------------

// The "npsettings" record "main" (empty when absent or not decodable) with
// "c3" in an empty org_type and the book's name in an empty legal_name.
Settings GetSettings(const ledger::Book& book);

// Every decodable fund of a book by id.
class FundMap {
 public:
  // The fund, or an empty (unrestricted) fund for an unknown id.
  const Fund& operator[](std::string_view id) const;
  bool contains(std::string_view id) const { return funds_.find(id) != funds_.end(); }
  const std::map<std::string, Fund, std::less<>>& all() const { return funds_; }

 private:
  friend FundMap fundMap(const ledger::Book& book);
  std::map<std::string, Fund, std::less<>> funds_;
};
FundMap fundMap(const ledger::Book& book);

// The id of the account with that code, or "" when the book has none.
std::string acct(const ledger::Book& book, std::string_view code);
// x rounded half away from zero to cents.
double r2(double x);

// One "account.added" per kSetupAccounts row whose code the book lacks, in
// table order, each a new active account; empty when all of them exist. An
// internal error only when no random id can be made.
base::Result<std::vector<modules::Op>> ensureAccounts(const ledger::Book& book);

// ---- gifts -----------------------------------------------------------------------------

// A quid pro quo contribution (IRC 6115): a payment over $75 made partly
// for goods or services the donor received, to an organisation gifts to
// which are deductible. The organisation owes a written statement of the
// value received and the deductible part ($10 penalty each, IRC 6714).
// Donated services never are one.
bool QuidProQuo(const Settings& s, const Gift& g);
// Whether a gift calls for a written statement of the organisation: a gift
// of $250 or more (the donor's acknowledgment, IRC 170(f)(8)) or a quid
// pro quo payment. Donated services, never deductible, call for none (a
// thank-you stays possible).
bool NeedsWritten(const Settings& s, const Gift& g);

// A pledge: a gift booked to a receivable (Pledges receivable, 1200, or an
// asset named for receivables) rather than received. The statement of
// activities recognises it when made; the donor deducts, and is
// acknowledged for, each payment in the year it is paid.
bool IsPledge(const ledger::Book& book, const Gift& g);

// One payment on a pledge: recorded with it (pledge_pay), or an entry of the
// journal that took money in against the pledge's receivable naming its
// donor (a bank deposit posted Dr bank / Cr 1200, the donor as payee).
struct PledgePaid {
  std::string date;
  std::int64_t cents = 0;
  std::string entry;
  bool journal = false;  // found in the journal, not recorded with the pledge
};

// Money taken in against a pledge receivable that no pledge takes: the
// entry names no donor, or several donors share its name, or it is more
// than the named donor's open pledges (then `cents` is the rest).
struct Untied {
  std::string entry;
  std::string date;
  std::string payee;
  std::string donor;   // the donor it names; empty when none or several
  std::int64_t cents = 0;
  std::string reason;  // "no_donor", "several_donors" or "over_pledged"
};
void to_json(base::Json& j, const Untied& v);

// The payments of every pledge of the book and what is untied. An entry
// that debits an asset other than a pledge receivable (the money in) and
// credits a pledge's receivable, and that is no gift's own entry nor a
// recorded payment, is a payment of the donor its payee names (the
// donor's name, ignoring case and surrounding space, as typed or chosen in
// a statement's review): it goes to that donor's open pledges on that
// receivable made by its date, oldest first, up to what each still owes.
// Entries are taken by date, then in the order made. `skip` leaves one
// entry out (one about to be tied elsewhere).
struct PledgeLedger {
  std::map<std::string, std::vector<PledgePaid>, std::less<>> paid;  // by pledge id, in date order
  std::vector<Untied> untied;                                        // by date
  // What the pledge still owes: its amount less its payments (0 at least).
  std::int64_t Owed(const Gift& pledge) const;
};
PledgeLedger PledgePayments(const ledger::Book& book, std::string_view skip = {});

// Cleans the gift's texts in place and checks it; the first refusal:
// "err.choose_donor", "err.bad_date", "err.gift", "err.gift_inkind",
// "err.not_found" (fund), "err.gift_account". An empty method becomes "check".
base::Status checkGift(const ledger::Book& book, Gift& g);
// The journal entry of a checked gift: Dr account (amount - fee), Dr the fee
// account (5810, else 5800) with func "fund" when there is a fee, Cr the
// revenue account, every line with the fund as class; id = the gift's entry
// (empty for a new one: the entry check gives it one).
ledger::Entry giftEntry(const ledger::Book& book, const Gift& g);
// The acknowledgement paragraphs of a gift for the organisation.
std::vector<modules::Bi> ReceiptText(const Settings& s, const Gift& g);

// A donor's yearly giving statement (calculation "donor_statement"). In
// JSON each gift also carries its "deductible" dollars and, for a
// deductible organisation, the "statement" its row needs (gifts of $250 or
// more, gifts with something received, services, grants from donor-advised
// funds).
struct Statement {
  Settings org;
  Donor donor;                   // empty when the id is unknown
  int year = 0;
  // Gifts of the year and payments made in the year on pledges (a row of
  // the pledge's terms, dated and valued as the payment), oldest first.
  std::vector<Gift> gifts;
  std::vector<bool> payment;     // by row: a payment on a pledge
  std::vector<Gift> pledges;     // made in the year: promised, not deductible then
  std::vector<std::int64_t> pledged_paid;  // by pledge: paid by the year's end
  // The year's money against pledge receivables naming the donor that no
  // pledge takes ("untied"): not on the statement, shown to the user.
  std::vector<Untied> untied;
  std::int64_t total = 0;        // cents; JSON dollars
  std::int64_t deductible = 0;   // cents; JSON dollars
  std::vector<modules::Bi> texts;
};
void to_json(base::Json& j, const Statement& v);
Statement DonorStatement(const ledger::Book& book, std::string_view donor_id, int year);

// One donor's row of the summary. Sums in cents, written as dollars.
struct DonorRow {
  Donor donor;                  // its fields come first in JSON
  std::int64_t total = 0;       // gifts dated in the year, pledges' payments made in it
  int count = 0;
  std::string last_gift;        // latest gift date in any year
  std::int64_t prev_year = 0;   // gifts dated in the year before
  int need_receipt = 0;         // year's gifts needing a written statement (NeedsWritten) not sent
  bool schedule_b = false;      // Contributions of the year $5,000.00 or more
  std::int64_t schedule_b_amount = 0;  // the donor's Contributions of the year
};
void to_json(base::Json& j, const DonorRow& v);

// Cents each donor contributed in the year, by donor id: gifts less what
// the donor received (nothing for donated services) and the payments of the
// grants the donor funded. Schedule B lists those of $5,000 or more.
std::map<std::string, std::int64_t, std::less<>> Contributions(const ledger::Book& book, int year);

// The donor summary of a year (calculation "donors"): rows by total
// descending, then name.
struct Summary {
  int year = 0;
  std::vector<DonorRow> donors;
  std::int64_t total = 0;  // gifts of known donors in the year, cents; JSON dollars
  int lapsed = 0;          // gave the year before, nothing this year
  // The year's money against pledge receivables that no pledge takes.
  std::vector<Untied> untied;
  // Ids of the year's gifts of known donors that need a written statement
  // not yet sent (NeedsWritten), and of those that are quid pro quo
  // payments (QuidProQuo), in record order.
  std::vector<std::string> need_statement;
  std::vector<std::string> quid_pro_quo;
};
void to_json(base::Json& j, const Summary& v);
Summary DonorSummary(const ledger::Book& book, int year);

// ---- grants ------------------------------------------------------------------------------

struct GrantRow {
  Grant grant;               // its fields come first in JSON
  std::string funder_name;
  double received = 0;       // dollars, payments whose entry still exists
  double remaining = 0;      // dollars, award - received
  std::string next_due;      // earliest due date of reports not done
  int overdue = 0;           // reports not done due before today
};
void to_json(base::Json& j, const GrantRow& v);

struct Deadline {
  std::string grant;  // the grant's name
  std::string due;
  std::string kind;
  bool late = false;  // due before today
};
void to_json(base::Json& j, const Deadline& v);

struct GrantList {
  std::vector<GrantRow> grants;     // awarded descending, undated last
  std::vector<Deadline> deadlines;  // due ascending; within 60 days or late
};
void to_json(base::Json& j, const GrantList& v);
// "Today" is now in the machine's local zone.
GrantList GrantsList(const ledger::Book& book, const base::Time& now);

// ---- statement of activities and fund balances -------------------------------------------

// One amount in the two net-asset columns: without and with donor
// restrictions. Dollars.
struct Col {
  double without = 0;
  double with = 0;
};
void to_json(base::Json& j, const Col& v);

// The sums of a date range, in cents. Income is restricted when its line's
// class is a restricted fund; expenses are always unrestricted.
struct ActSums {
  struct Cents {
    std::int64_t without = 0;
    std::int64_t with = 0;
  };
  std::map<std::string, Cents, std::less<>> income;            // by account id
  std::map<std::string, std::int64_t, std::less<>> released;   // by fund id
  std::int64_t expenses = 0;
  std::int64_t change3000 = 0;  // credit - debit on the account coded 3000
  std::int64_t change3100 = 0;  // and on 3100
  // The sums of the income columns and of the releases.
  Cents IncomeTotal() const;
  std::int64_t ReleasedTotal() const;
};
// The entries and releases dated from..to, both bounds inclusive by text;
// an empty bound is open.
ActSums activity(const ledger::Book& book, std::string_view from, std::string_view to);

struct RevenueRow {
  std::string account;
  std::string code;
  modules::Bi name;
  double without = 0;
  double with = 0;
};
void to_json(base::Json& j, const RevenueRow& v);

// The statement of activities of a calendar year.
struct ActivitiesReport {
  int year = 0;
  std::vector<RevenueRow> revenue;  // non-zero rows by code
  Col revenue_total;
  double released = 0;
  double expenses = 0;
  Col change, begin, end;
  double assets = 0;       // year-end asset balances
  double liabilities = 0;  // year-end liability balances, credit positive
  bool balanced = false;   // assets - liabilities ties to both ends within a cent
};
void to_json(base::Json& j, const ActivitiesReport& v);
ActivitiesReport Activities(const ledger::Book& book, int year);

// One fund's balance; to_release only for a restricted fund.
struct FundRow {
  Fund fund;
  double received = 0;
  double spent = 0;
  double released = 0;
  double balance = 0;
  std::optional<double> to_release;
};
void to_json(base::Json& j, const FundRow& v);
// Every fund in record order as of a date ("" for all dates). A restricted
// fund's to_release is what its restriction met by then and not yet
// released: purpose spending (fixed assets bought with its class count when
// bought), up to what was received; for a time restriction with a date,
// what was received once the date came; never a perpetual corpus.
std::vector<FundRow> FundBalances(const ledger::Book& book, std::string_view as_of);

// Net assets in the two classes as of a date ("" for all dates), cents:
// the accounts 3000 and 3100 with the income and expenses not closed into
// them, income by the class of its line, expenses without restriction, and
// the releases moved across. The balance sheet of a nonprofit shows them in
// place of retained earnings (calculation "np_net_assets", query as_of).
ActSums::Cents NetAssets(const ledger::Book& book, std::string_view as_of);

// ---- functional expenses ----------------------------------------------------------------------

// The Form 990 Part IX line of an expense account code ("24" when not listed).
std::string_view PartIXLine(std::string_view code);
// The line of an account: grants paid by their tax line ("1" to "3"),
// otherwise by code.
std::string_view PartIXLineOf(const ledger::Account& a);
// Costs Part VIII nets against their revenue (event direct costs 8b,
// gaming 9b, cost of goods sold 10b): Part IX leaves them out.
bool NettedInPartVIII(std::string_view tax_line);

struct FunctionalRow {
  std::string account;
  std::string code;
  modules::Bi name;
  std::string line;
  double program = 0, mgmt = 0, fund = 0, unassigned = 0, total = 0;
};
void to_json(base::Json& j, const FunctionalRow& v);

struct FunctionalTotals {
  double program = 0, mgmt = 0, fund = 0, unassigned = 0, total = 0;
};
void to_json(base::Json& j, const FunctionalTotals& v);

// How the statement of activities' expenses of the year come to the Part
// IX total, dollars: less donated services and the direct costs Part VIII
// nets against their revenue; `other` is what is left unexplained (0 when
// the two agree, as they do unless an opening-balance entry holds
// expenses).
struct Reconciliation {
  double expenses = 0;          // the statement of activities' expenses
  double donated_services = 0;
  double event_costs = 0;       // fundraising events' direct costs (8b)
  double gaming_costs = 0;      // 9b
  double goods_costs = 0;       // cost of goods sold (10b)
  double other = 0;
  double part_ix = 0;           // totals.total
};
void to_json(base::Json& j, const Reconciliation& v);

// Part IX: expenses by line and function, without donated services nor
// the costs Part VIII nets; the program ratio worked on its total.
struct FunctionalReport {
  int year = 0;
  std::vector<FunctionalRow> rows;  // by code
  FunctionalTotals totals;
  double program_ratio = 0;  // percent, two decimals
  Reconciliation reconcile;
  std::vector<modules::Bi> warnings;
};
void to_json(base::Json& j, const FunctionalReport& v);
FunctionalReport Functional(const ledger::Book& book, int year);

// ---- Form 990 ------------------------------------------------------------------------------------

// The credits (debits not subtracted) on income accounts in the year's
// entries, dollars; donated services are not gross receipts, and a sale of
// donated securities counts at its proceeds (990-EZ item L adds line 5b
// back), not at its gain.
double grossReceipts(const ledger::Book& book, int year);

// A line of a Form 990 return: its number and label.
struct FormLine {
  std::string_view line, zh, en;
};
// The Form 990 Part VIII revenue lines, from the accounts' tax lines with
// the gifts' own terms applied: what a donor received at an event is the
// event's gross income (8a), the rest a contribution (1c); securities are
// noncash (1g); donated services are no revenue. 8b holds the accounts
// with tax line "NP:6c"; gaming ("NP:9", its direct costs "NP:9b") and
// sales of inventory ("NP:10", cost of goods sold "NP:10b") are netted on
// lines 9 and 10 the same way. The sale of donated securities is on line 7
// (securities), not investment income.
inline constexpr std::array<FormLine, 20> kPartVIII = {{
    {"1b", "会费", "Membership dues"},
    {"1c", "筹款活动中收到的捐款", "Fundraising events (contributions)"},
    {"1e", "政府资助", "Government grants"},
    {"1f", "其他捐款、礼物、资助", "All other contributions, gifts, grants"},
    {"1g", "其中：非现金捐赠", "Of which noncash"},
    {"2", "项目服务收入", "Program service revenue"},
    {"3", "投资收益", "Investment income"},
    {"7a", "出售资产（证券）总额", "Gross amount from sales of assets other than inventory (securities)"},
    {"7b", "减：成本（或其他计税依据）及出售费用", "Less: cost or other basis and sales expenses"},
    {"7c", "出售资产的收益（或损失）", "Gain or (loss) from sales of assets"},
    {"8a", "筹款活动总收入（不含 1c 的捐款）", "Fundraising events: gross income (not including contributions on line 1c)"},
    {"8b", "减：筹款活动直接费用", "Less: direct expenses of fundraising events"},
    {"8c", "筹款活动净收入", "Net income from fundraising events"},
    {"9a", "博彩活动总收入", "Gaming activities: gross income"},
    {"9b", "减：博彩活动直接费用", "Less: direct expenses of gaming activities"},
    {"9c", "博彩活动净收入", "Net income from gaming activities"},
    {"10a", "销售存货总额", "Gross sales of inventory, less returns and allowances"},
    {"10b", "减：销货成本", "Less: cost of goods sold"},
    {"10c", "销售存货的净收入", "Net income from sales of inventory"},
    {"11", "其他收入", "Other revenue"},
}};

// The Form 990-EZ Part I lines the books fill.
inline constexpr std::array<FormLine, 26> kEZPartI = {{
    {"1", "捐款、礼物、资助", "Contributions, gifts, grants, and similar amounts received"},
    {"2", "项目服务收入", "Program service revenue"},
    {"3", "会费", "Membership dues and assessments"},
    {"4", "投资收益", "Investment income"},
    {"5a", "出售资产（存货除外）总额", "Gross amount from sale of assets other than inventory"},
    {"5b", "减：成本（或其他计税依据）及出售费用", "Less: cost or other basis and sales expenses"},
    {"5c", "出售资产的收益（或损失）", "Gain or (loss) from sale of assets"},
    {"6a", "博彩总收入", "Gaming: gross income"},
    {"6b", "筹款活动总收入（不含第 1 行的捐款）", "Fundraising events: gross income (not including contributions on line 1)"},
    {"6c", "减：直接费用（筹款费用除外）", "Less: direct expenses other than fundraising expenses"},
    {"6d", "筹款活动净收入", "Net income from fundraising events"},
    {"7a", "销售存货总额（扣除退货和折让）", "Gross sales of inventory, less returns and allowances"},
    {"7b", "减：销货成本", "Less: cost of goods sold"},
    {"7c", "销售存货的毛利（或亏损）", "Gross profit or (loss) from sales of inventory"},
    {"8", "其他收入", "Other revenue"},
    {"9", "总收入", "Total revenue"},
    {"10", "支付的资助及类似款项（在 Schedule O 列出）", "Grants and similar amounts paid (list in Schedule O)"},
    {"12", "工资、其他报酬和员工福利", "Salaries, other compensation, and employee benefits"},
    {"13", "专业服务费和付给独立承包人的款项", "Professional fees and other payments to independent contractors"},
    {"14", "场地、租金、水电和维护", "Occupancy, rent, utilities, and maintenance"},
    {"16", "其他费用", "Other expenses"},
    {"17", "总费用", "Total expenses"},
    {"18", "本年盈余（或亏损）", "Excess or (deficit) for the year"},
    {"19", "年初净资产", "Net assets or fund balances at beginning of year"},
    {"20", "净资产的其他变动", "Other changes in net assets or fund balances"},
    {"21", "年末净资产", "Net assets or fund balances at end of year"},
}};

// Which return of the Form 990 family a year needs, and what to fix first.
// Reads only.
base::Result<base::Json> Form990(const ledger::Book& book, int year);

}  // namespace qv::np
