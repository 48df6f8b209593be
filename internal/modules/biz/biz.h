// The business module: the settings record of a business book with the
// owner's facts, business-use percentages of mixed-use accounts, the
// built-in industry templates that add their accounts to the chart, custom
// industries the user defines, and the Schedule C line list they share.
//
// Template accounts are tagged with their template key ("industry" of an
// Account), custom-industry accounts with "custom:" and the industry id;
// the industry actions change only accounts carrying their own tag and
// never delete one: they hide it by making it inactive.
//
// Everything here is stateless: the template table and the line list are
// built once (at the latest by Register) and only read afterwards, so every
// function is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/ledger/report.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/util.h"

namespace qv::biz {

// Registers, in this order: kinds "bizsettings" and "bizuse", calculation
// "industries", action "industries_set", kind "customind", actions
// "custom_industry_save" and "custom_industry_delete"; kinds "customer",
// "invoice" and "vendor", calculation "nec1099", action "vendor_assign",
// actions "invoice_send",
// "invoice_pay" and "invoice_void", calculation "invoice_aging", the
// bank module's invoices (bank::SetInvoiceBook: a customer's money in a
// statement pays the invoice), calculation "deduction_limits" (every book
// type); then calculations
// "schedule_c", "retire_compare" and "scorp_compare", kind "llcmember",
// actions "member_save" and "member_delete", calculations "members",
// "year_close" (MemberCloses, "mmllc" only) and "payers", action
// "payer_account"; and last appends its element to the tax
// module's AGIProviders and then one to its ItemProviders (tax::Register
// runs first, the property module's Register after). A name already taken
// stops the program (Registry).
// Payroll (payroll.h), for the business types and "nonprofit": kinds
// "employee" and "payrun", calculation "payrun_preview", action
// "payrun_post", calculation "payroll_reports".
void Register(modules::Registry& r);

// ---- book types ------------------------------------------------------------

// The business types, in this order.
inline const std::vector<std::string> kBiz = {"sole_prop", "smllc", "mmllc"};
// The business types and "personal" (business-use percentages).
inline const std::vector<std::string> kBizPersonal = {"sole_prop", "smllc", "mmllc", "personal"};
// The business types and "nonprofit" (vendors, the 1099-NEC report, payroll).
inline const std::vector<std::string> kBizNonprofit = {"sole_prop", "smllc", "mmllc", "nonprofit"};

// ---- records -------------------------------------------------------------------

// The owner's figures of one tax year (Form 7206, Schedule 1 lines 16
// and 17). Fields in JSON order.
struct OwnerYear {
  modules::Money se_health;       // health insurance premiums paid for the year; not negative
  modules::Money retire_contrib;  // the plan contribution made for the year; not negative
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const OwnerYear& y);

// Kind "bizsettings", record "main": the owner's facts that the tax and
// payroll figures need. Fields in JSON order.
struct Settings {
  // Chosen template keys in byte order; null when none. Only industries_set
  // writes it: a record write keeps the stored list.
  std::optional<std::vector<std::string>> industries;
  double home_office_sqft = 0;  // 0..10000
  // Health insurance premiums and plan contribution saved without a year
  // (by the versions before `years`): they count for every year that has
  // no figures of its own, until the owner says whose year they are.
  modules::Money se_health;     // not negative
  std::string owner_dob;        // "YYYY-MM-DD" or empty
  std::string retire_plan;      // "", "none", "sep", "solo401k"
  modules::Money retire_contrib;  // not negative
  double sui_rate = 0;          // New York unemployment rate in percent, 0..20
  double fl_rt_rate = 0;        // Florida RT rate in percent, 0..20
  // A nonprofit's footing with each state's unemployment insurance (New
  // York, Florida): "liable" (contributions at the rate), "reimbursing"
  // (billed for the benefits paid instead), "not_liable", or empty: by the
  // organisation, a 501(c)(3) once it has had four or more employees in 20
  // weeks of a year (UIFooting), any other type as a business is. Kept
  // empty on business books; left out when empty.
  std::string sui_status;
  std::string fl_rt_status;
  std::string owner;            // at most 60 characters
  std::string address;          // the seller's address on invoices, at most 300; left out when empty
  // The payer's legal name on information returns (1099s), at most 80;
  // left out when empty.
  std::string legal_name;
  // The payer's TIN (EIN, or the owner's SSN): nine digits; left out when
  // empty and never sent to the page (a write without one keeps it).
  std::string tin;
  // How the business counts its income and expenses (Schedule C line F):
  // "cash" or "accrual". Empty in books from before the choice, which count
  // as accrual until the owner chooses. Left out when empty.
  std::string method;
  // The owner's figures of each tax year, keyed by the year's decimal text
  // (1901..2199). Left out when empty.
  std::map<std::string, OwnerYear> years;
  void bind(base::json::Fields& f);

  // On the cash method: a sale on credit counts when it is received
  // (CashBasisLines).
  bool Cash() const { return method == "cash"; }
  // The year's own figures; a year without them has the figures saved
  // without a year (all 0 when there are none).
  OwnerYear Year(int year) const;
  // Figures saved without a year are kept (se_health or retire_contrib
  // above 0): the page asks whose year they are.
  bool Undated() const { return se_health.cents > 0 || retire_contrib.cents > 0; }
};
void to_json(base::Json& j, const Settings& s);

// Kind "bizuse", any id, one record per account: the business share of an
// expense account used partly privately.
struct BizUse {
  std::string id;       // the record id
  std::string account;  // an expense account of the book
  double pct = 0;       // 0..100
  std::string note;     // at most 200 characters
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const BizUse& u);

// One account row of a custom industry.
struct CustomAcct {
  std::string account;  // chart account id; empty in a request for a new one
  std::string type;     // "income" or "expense" (stored: the account's type)
  std::string name;     // both names of the account, at most 60 characters
  std::string tax;      // a Schedule C line; "C:1" or "C:6" exactly for income
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const CustomAcct& a);

// Kind "customind" (written only by the custom industry actions).
struct CustomIndustry {
  std::string id;
  std::string name;  // at most 60 characters, required
  std::string note;  // at most 300 characters
  std::vector<CustomAcct> accounts;  // 1 to 40 rows
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const CustomIndustry& c);

// The "bizsettings" record "main", decoded; the zero value (industries
// null) when it is absent or does not decode.
Settings GetSettings(const ledger::Book& book);

// Account id -> business share (pct / 100) of every "bizuse" record, read
// in record order; accounts without a record are absent.
std::map<std::string, double> UsePct(const ledger::Book& book);

// ---- templates ------------------------------------------------------------------

// One account an industry template adds: code, type ("income", "expense" or
// "liability"), names, tax line (may be empty) and note (empty or a marker:
// "gift" capped per payee, "dot80" per-diem meals at 80 %, "tips",
// "actual_only").
struct tmplAcct {
  std::string_view Code, Type, ZH, EN, Tax, Note;
};

// A built-in industry template. JSON: key, zh, en, tips (not the accounts).
struct Industry {
  std::string key, zh, en;
  std::vector<modules::Bi> tips;
  std::vector<tmplAcct> accounts;
};
void to_json(base::Json& j, const Industry& i);

// The 20 templates in table order (the order industries_set walks them).
const std::vector<Industry>& Industries();
// The template with that key, or nullptr.
const Industry* FindIndustry(std::string_view key);

// A Schedule C line: code and labels.
struct CLine {
  std::string_view code, zh, en;
};
// The 19 lines a custom-industry account may use; "C:1" and "C:6" are the
// income lines, the others expense lines.
const std::vector<CLine>& CLines();
bool IsCLine(std::string_view code);
bool IsIncomeLine(std::string_view code);

// ---- Schedule C ---------------------------------------------------------------------
// Dollars as doubles, rounded half away from zero to cents where a field
// says so. JSON keys are the field names, in field order.

// One line of a Schedule C.
struct SchedCLine {
  std::string line;                 // the line code, such as "C:24b"
  modules::Bi label;                // empty texts for a code without a label
  double amount = 0;                // the line's total, rounded to cents
  std::optional<modules::Bi> note;  // left out when absent
};
void to_json(base::Json& j, const SchedCLine& l);

// The SE tax of the book's net profit on a linking household's return, where
// the owner's W-2 wages there (HouseholdWages) make it smaller than the book
// alone gives: the figure that goes on the return (Schedule SE line 12,
// Schedule 1 line 15). JSON: book, name, wages, se_tax, se_tax_half.
struct HouseholdSETax {
  std::string book;  // the household book's id
  std::string name;  // its name
  double wages = 0;
  double se_tax = 0;
  double se_tax_half = 0;
};
void to_json(base::Json& j, const HouseholdSETax& h);

// One business book's year on Schedule C (Form 1065 lines folded onto
// Schedule C lines for a multi-member LLC).
// What a partnership reports apart from its ordinary income (Schedule K and
// each member's K-1). Dollars.
struct SeparateItems {
  double guaranteed = 0;     // Schedule K 4a/4c, K-1 box 4
  double interest = 0;       // box 5
  double sec179 = 0;         // box 12
  double charitable = 0;     // box 13, code A
  double nondeductible = 0;  // box 18, code C: disallowed meals and gifts, fines, ...
};

struct SchedC {
  int year = 0;
  std::vector<SchedCLine> lines;  // every code any step added to, in line order
  double gross_income = 0;        // line 1 - line 2 - line 4 + line 6
  double total_expenses = 0;      // every other line
  double net_profit = 0;
  double se_tax = 0;
  double se_tax_half = 0;
  double qbi_deduction_estimate = 0;  // 0 unless the net profit is positive
  // The qualified business income itself (Form 8995 line 1 (c)): the profit
  // less the deductions it carries; a loss as it is.
  double qbi = 0;
  std::vector<modules::Bi> adjustments;
  std::vector<modules::Bi> warnings;
  std::optional<std::vector<std::string>> industries;  // null without a settings record
  std::string form;                                    // "Schedule C" or "Form 1065"
  // The accounting method the figures follow (line F), as the business
  // settings say it: "cash", "accrual", or "" not chosen yet (the figures
  // then follow the accrual method). JSON "method".
  std::string method;
  // The office's square feet the simplified home office (line 30) counts;
  // JSON "home_office_sqft" only when it counts some.
  double home_office_sqft = 0;
  // The calculation "schedule_c" only (OwnerWagesNote): that the SE tax and
  // QBI leave out the owner's W-2 wages; left out when absent.
  std::optional<modules::Bi> wages_note;
  // The calculation "schedule_c" only (OwnerQBINote): that a household nets
  // this book's QBI with another linked business's; left out when absent.
  std::optional<modules::Bi> qbi_note;
  // The calculation "schedule_c" only (HouseholdSE): the SE tax the return
  // of each household linking the book carries; left out when empty.
  std::vector<HouseholdSETax> household_se;
  // Form 1065 only: page 1 by its own lines ("1065:1a" .. "1065:23", JSON
  // "form1065_lines"), Schedule K's separately stated lines ("K:4a" ..,
  // "schedule_k") and their sums. net_profit is line 23 there.
  std::vector<SchedCLine> form1065;
  std::vector<SchedCLine> schedule_k;
  SeparateItems separate;
  // Schedule C with goods: Part III lines ("C:35" .. "C:42", "part3_lines")
  // and a note when the inventory account never moves ("inventory_note").
  std::vector<SchedCLine> part3;
  std::optional<modules::Bi> inventory_note;
};
void to_json(base::Json& j, const SchedC& s);

// The simplified home office (Rev. Proc. 2013-13) that line 30 takes: the
// rate per square foot and the most square feet it counts.
inline constexpr double kHomeOfficeRate = 5;
inline constexpr double kHomeOfficeMaxSqft = 300;

// The line of Form 1065 page 1 that a "1065:" tax line or provider code
// (or the Schedule C line it folds onto) is reported on, as ScheduleC's
// form1065 lines name it: "1065:21" for the chart's other deductions
// ("1065:20", line 21 since the 2023 form), "1065:16a" for depreciation.
std::string Form1065Line(std::string_view code);

// Extra Schedule C lines another module supplies: (request, the book being
// computed, year) -> line code ("C:" or "1065:") -> dollars.
using CLineProvider = std::function<std::map<std::string, double>(const modules::Ctx&, const ledger::Book&, int year)>;
// Appended by the Register of later modules while the program starts; never
// while serving.
void AddCLineProvider(CLineProvider p);
// The elements in the order they were appended.
const std::vector<CLineProvider>& CLineProviders();

// Notes another module puts on the lines it supplies (a figure valued with
// another year's table): (request, book, year) -> line code -> note. A line
// that ends up on the form shows the last note given for its code.
using CLineNoteProvider =
    std::function<std::map<std::string, modules::Bi>(const modules::Ctx&, const ledger::Book&, int year)>;
// Appended as CLineProviders are; never while serving.
void AddCLineNoteProvider(CLineNoteProvider p);

// Warnings another module puts on a book's Schedule C (a year-end posting
// that no longer matches its page, car costs booked beside the standard
// mileage): (request, book, year) -> texts, after Schedule C's own.
using CWarningProvider =
    std::function<std::vector<modules::Bi>(const modules::Ctx&, const ledger::Book&, int year)>;
// Appended as CLineProviders are; never while serving.
void AddCWarningProvider(CWarningProvider p);

// Section 179 a book elected on its assets (the cost elected, Form 4562
// line 8), in dollars by the year they were placed in service: a part of
// the depreciation CLineProviders or the posted ledger give that year.
// Another module supplies it (the property module); appended while the
// program starts, never while serving.
using Sec179Source = std::function<std::map<int, double>(const ledger::Book&)>;
void AddSec179Source(Sec179Source s);

namespace testing {
// Appends Schedule C line providers (line notes and section 179 sources
// too) for one test and restores the lists when it ends.
class ScopedCLineProviders {
 public:
  ScopedCLineProviders();
  ~ScopedCLineProviders();
  ScopedCLineProviders(const ScopedCLineProviders&) = delete;
  ScopedCLineProviders& operator=(const ScopedCLineProviders&) = delete;
  ScopedCLineProviders& Add(CLineProvider p);
  ScopedCLineProviders& AddNotes(CLineNoteProvider p);
  ScopedCLineProviders& Add179(Sec179Source s);
  ScopedCLineProviders& AddWarnings(CWarningProvider p);

 private:
  size_t size_;
  size_t notes_;
  size_t sec179_size_;
  size_t warnings_;
};
}  // namespace testing

// Form 4562 lines 8 to 13 of a business book's year (section 179 within
// the business income limitation, sec. 179(b)(3)), in dollars rounded to
// cents. No dollar limit or phase-out (lines 1 to 5) is applied: line 9 is
// line 8.
struct Sec179Lines {
  double elected = 0;      // line 8: the cost elected on assets placed in service in the year
  double carried_in = 0;   // line 10: the carryover of disallowed deduction from earlier years
  double income = 0;       // line 11: the business income limitation, not below 0
  double wages = 0;        // the W-2 wages line 11 counts (Schedule C books linked by a household)
  // The net profit (negative: loss) of the household's other businesses
  // that line 11 counts: on a joint return both spouses', otherwise the
  // owner's; those that elect section 179 themselves are left out.
  double other_income = 0;
  double allowed = 0;      // line 12: the section 179 expense deduction
  double carryover = 0;    // line 13: carried over to the next year
  bool joint = false;      // wages and other_income are of both spouses of a joint return
};
void to_json(base::Json& j, const Sec179Lines& l);
// The lines of any business book's year: the elections of the Sec179Sources
// in each year from the first one on, each year's deduction at most that
// year's taxable income from the active conduct of trades or businesses
// (its Schedule C profit before section 179, plus, where a household links
// the book, the owner's W-2 wages and other businesses; on a joint return
// both spouses'), the rest carried to the next year. All 0 without
// elections up to the year. Never fails.
Sec179Lines Sec179For(const modules::Ctx& ctx, const ledger::Book& book, int year);

// The W-2 wages of a household book's self and spouse in a year as another
// module counts them for the household's Schedule SE (the planning module:
// the jobs of its income plan), or nothing to leave them to the W-2s and
// the books (tax::MemberWages). Appended by the Register of later modules
// while the program starts; the first that answers is taken.
using WagesSource = std::function<std::optional<tax::W2Wages>(const ledger::Book& household, int year)>;
void AddWagesSource(WagesSource s);

// The W-2 wages of a household book's self and spouse as its Schedule SE
// counts them: the first WagesSources element that answers, else
// tax::MemberWages.
tax::W2Wages HouseholdWages(const ledger::Book& household, int year);

// Where an open personal book's tax profile of the year links the business
// book and the owner's W-2 wages there (HouseholdWages) make the SE tax of
// the book's net profit smaller than the book alone gives (Schedule SE line
// 8): a note naming those households and wages, which says that the
// Schedule C's SE tax and QBI leave them out and the household's refund
// estimate counts them. Nothing otherwise.
std::optional<modules::Bi> OwnerWagesNote(const modules::Ctx& ctx, const ledger::Book& business, int year,
                                          double net_profit);

// The SE tax of the book's net profit on each linking household's return
// (HouseholdSETax, declared with SchedC).
std::vector<HouseholdSETax> HouseholdSE(const modules::Ctx& ctx, const ledger::Book& business, int year,
                                        double net_profit);

// The owner's birth date ("YYYY-MM-DD"; "" when none is known): the one in
// the book's settings, else that of the household member who owns the book
// (OwnedBySpouse) in the first open personal book whose tax profile of the
// year links it.
std::string OwnerBirthDate(const modules::Ctx& ctx, const ledger::Book& business, int year);

// The year's Schedule C of any book (not only the request's): one pass over
// the year's entries for the accounts on "C:" and "1065:" lines and the
// client gifts, the business-use shares, the meals limit, the $25 gift cap,
// then every CLineProviders element in list order with ctx passed on
// unchanged, the section 179 elected within the business income
// (Sec179For: line 13 "C:13" holds the deduction allowed, not the cost
// elected), the simplified home office. Never fails; changes nothing.
SchedC ScheduleC(const modules::Ctx& ctx, const ledger::Book& book, int year);

// What a business on the cash method counts beside its journal over
// from..to (date texts, both inclusive, an empty bound open), which books a
// sale on credit when it is made: for each entry with a line on accounts
// receivable (1100 and the accounts under it), dated in the range:
//  - an invoice's sale: its income and expense lines taken back;
//  - a payment recorded on an invoice: the invoice's income accounts by
//    their shares of the invoice's total (its sales tax is no income), the
//    payments so far rounded as a whole; its other lines (a processor's
//    fee) as booked;
//  - money taken in against receivables, or paid back out of them, that no
//    invoice records: gross receipts (the account coded 4000);
//  - an entry that moves no money (a credit, a bad debt written off, a
//    sale booked by hand): its income and expense lines taken back, as a
//    debt never received was never income.
// Entries without a receivable line count as they are. Empty for a book
// without accounts receivable. Never fails.
std::vector<ledger::BasisLine> CashBasisLines(const ledger::Book& book, std::string_view from, std::string_view to);

// ---- self-employment tax and plan comparisons --------------------------------------

struct SEResult {
  double tax = 0;   // rounded to cents
  double half = 0;  // half of the unrounded tax, rounded to cents
};
// Self-employment tax of a year's net profit by the year's payroll figures;
// (0, 0) below 400. Never fails.
SEResult SETax(int year, double net);
// The same for a person who also had W-2 wages: Schedule SE line 8, the
// social security part applies only to the wage base those wages left.
SEResult SETax(int year, double net, double ss_wages);

// What a plan lets the owner put in on net earnings from self-employment
// (the profit less the deductible half of the SE tax) by Pub 560's rate
// table and worksheet for the self-employed: a SEP's employer part (20 %,
// within the annual additions limit), and a solo 401(k)'s deferral with
// the catch-up of the owner's age and its employer part. Never negative.
struct PlanRoom {
  double sep = 0;
  double deferral = 0;  // the catch-up included
  double employer = 0;
  double solo() const { return deferral + employer; }
};
PlanRoom PlanLimits(int year, int age, double earnings);

// The owner's SE health insurance and retirement contributions of a
// business's settings for the year (Settings::Year) as the return deducts
// them for that business: the
// contribution within PlanLimits of the business's earnings (a solo 401(k)
// by its own room, every other plan by a SEP's), then the insurance within
// the earnings left (Form 7206: the profit less the half SE tax and the
// retirement contribution attributable to the business). earnings is the
// owner's profit from the business (guaranteed payments included), half the
// deductible half SE tax attributable to it. Dollars, rounded to cents.
struct OwnerDeductions {
  double retire = 0;
  double health = 0;
};
OwnerDeductions OwnerLimits(int year, const Settings& s, double earnings, double half);

// A multi-member LLC's guaranteed payments of the year to the household's
// partner (Schedule K-1 box 4): the member whose name is the self's or the
// spouse's (case and surrounding blanks aside), else the only member whose
// share is the link's. Zero and nobody for any other book.
struct Partner {
  double guaranteed = 0;  // dollars
  bool found = false;
  bool spouse = false;    // the member is the spouse
};
Partner PartnerOf(const ledger::Book& llc, int year, const std::optional<tax::Derived>& household, double link_pct);

// The household's part of each open business book its tax profile links,
// in link order, as its return counts it: the share of the profit, the
// partner's guaranteed payments, whose Schedule SE it is, the owner's
// deductible half SE tax (W-2 wages as given) shared among that owner's
// positive earnings in proportion, and the owner's health insurance and
// retirement contributions within OwnerLimits. The settings amounts are
// the owner's whole, not split by the share: the owner pays them.
struct OwnerPart {
  std::string book;        // the business book's id
  int who = 0;             // 0 the self, 1 the spouse
  double net = 0;          // the book's whole net profit
  double share = 1;        // the link's share, 1 for 0 %
  double profit = 0;       // share x net (K-1 box 1 for a partnership)
  double guaranteed = 0;   // K-1 box 4
  double wages = 0;        // W-2 wages the book paid (Schedule C line 26), all of them
  double half = 0;         // the deductible half SE tax attributable to it
  OwnerDeductions owner;   // within the limits
};
std::vector<OwnerPart> OwnerParts(const modules::Ctx& ctx, int year, const tax::Profile& p,
                                  const std::optional<tax::Derived>& household, const tax::W2Wages& wages);

// Where an open personal book's tax profile of the year links the business
// book together with another linked business whose profit or loss has the
// other sign: a note naming them, which says that the household nets the
// QBI of the businesses (Form 8995) so its deduction differs from this
// book's estimate. Nothing otherwise.
std::optional<modules::Bi> OwnerQBINote(const modules::Ctx& ctx, const ledger::Book& business, int year,
                                        double net_profit);

// Whether the household's spouse owns a business book: the owner named in
// its settings is the spouse member's name (case and surrounding blanks
// aside). Every other business is the taxpayer's.
bool OwnedBySpouse(const ledger::Book& business, const std::optional<tax::Derived>& household);

// One retirement plan of the comparison.
struct RetireOption {
  std::string plan;           // "sep" or "solo401k"
  double employee = 0;        // cents
  double employer = 0;        // cents
  double total = 0;           // cents
  double tax_saved = 0;       // whole dollars
  double future_value = 0;    // whole dollars
  modules::Bi note;
};
void to_json(base::Json& j, const RetireOption& o);

// [sep, solo401k] for a net profit, the owner's age in the year, the
// marginal rate (a fraction) and the years the yearly contribution grows.
std::vector<RetireOption> RetireCompare(double net, int age, int year, double rate, int years);

// Whether electing S-corporation status would pay.
struct SCorp {
  double net = 0;
  double salary = 0;
  double se_tax_now = 0;
  double payroll_tax = 0;
  double extra_costs = 0;
  double savings = 0;  // se_tax_now - payroll tax - extra costs
  bool worth_considering = false;
  std::vector<modules::Bi> notes;
};
void to_json(base::Json& j, const SCorp& s);

SCorp SCorpCompare(int year, double net, double salary, double extra);

// ---- payers and LLC members ------------------------------------------------------------

// Kind "llcmember" (written only by member_save and member_delete): a
// member of a multi-member LLC with the three accounts named after the
// member's number nn (31nn capital, 32nn distributions, 65nn guaranteed
// payments). Fields in JSON order.
// A member's profit share from a date on ("from": "YYYY-MM-DD", or empty
// for the start of the books).
struct Share {
  std::string from;
  double pct = 0;
  void bind(base::json::Fields& f);
};
base::Status read_value(const base::Json& j, Share& out);
void to_json(base::Json& j, const Share& s);

struct Member {
  std::string id;
  std::string name;       // at most 60 characters, required
  std::string tin_last4;  // empty or four ASCII digits
  double pct = 0;         // profit share in percent, 0..100: the latest one
  int n = 0;              // 1..99, fixed at creation
  std::string capital;    // account ids
  std::string draw;
  std::string gp;
  std::string note;  // at most 200 characters
  // The shares by the date they take effect, in date order ("shares", left
  // out when empty). Empty: pct is in force from the start, as records
  // written before shares were dated read. Before the first date the member
  // has not been admitted and holds no share.
  std::vector<Share> shares;
  void bind(base::json::Fields& f);
};
// The member's share in force on the date (0 before admission).
double ShareOn(const Member& m, std::string_view date);
// The first date the member holds a share from; empty: from the start.
std::string Admitted(const Member& m);
void to_json(base::Json& j, const Member& m);

// Somebody who can pay business costs personally.
struct Payer {
  std::string id;       // "owner" or a member's record id
  std::string name;
  std::string loan;     // the loan account's id, or empty
  std::string capital;  // the capital account's id, or empty
  modules::Money owed;  // the loan account's balance over all dates
};
void to_json(base::Json& j, const Payer& p);

// Every decodable "llcmember" record, by member number.
std::vector<Member> Members(const ledger::Book& book);
// The owner of a one-owner business book, or each member of a multi-member
// LLC in Members order; empty for other book types. Never fails.
std::vector<Payer> Payers(const ledger::Book& book);

// ---- member report and K-1 drafts --------------------------------------------------------

// A member's capital account over the year (Schedule K-1 item L). Cents.
struct CapRow {
  std::string member;
  double pct = 0;
  modules::Money beginning;      // the last year's ending
  modules::Money contributions;
  modules::Money net_income;     // the K-1's income items less its loss items
  modules::Money distributions;  // withdrawals and distributions
  modules::Money ending;
  // Other increase (decrease): less the nondeductible expenses ("other").
  modules::Money other;
};
void to_json(base::Json& j, const CapRow& r);

// A member's draft Schedule K-1 figures. Cents.
struct K1 {
  std::string member;
  std::string tin_last4;
  double pct = 0;
  // The share the figures were split by, pct of the members' total in
  // percent with two decimals; only when the shares do not total 100
  // ("used_pct", left out otherwise).
  std::optional<double> used_pct;
  modules::Money box1_ordinary;
  modules::Money box4_guaranteed;
  modules::Money box19_distributions;
  CapRow capital;
  modules::Money box14_se_earnings;  // box 1 + box 4
  // Item J: the share at the year's beginning (or admission) and end.
  double pct_beginning = 0;
  double pct_ending = 0;
  modules::Money box5_interest;
  modules::Money box12_sec179;
  modules::Money box13_charitable;      // code A, cash
  modules::Money box18c_nondeductible;  // code C
};
void to_json(base::Json& j, const K1& k);

struct MemberReportResult {
  int year = 0;
  std::vector<Member> members;
  double pct_total = 0;
  modules::Money ordinary_income;
  std::vector<K1> k1;
  std::vector<CapRow> capital;
  std::vector<modules::Bi> warnings;
  modules::Bi note;
  // How a share changed within the year was applied ("method").
  modules::Bi method;
  // The books' equity at the year's end, and its difference from the sum
  // of the members' endings ("equity", "equity_difference").
  modules::Money equity;
  modules::Money equity_difference;
};
void to_json(base::Json& j, const MemberReportResult& r);

// The year's K-1 drafts and capital roll of a multi-member LLC: each
// year's ordinary income and separately stated items split by the shares in
// force in that year (by days where they changed in it), the capital
// rolled year by year from the first year of the books; members admitted
// after the year have none. Fails only when a figure would not fit in cents
// ("amount overflow").
base::Result<MemberReportResult> MemberReport(const modules::Ctx& ctx, const ledger::Book& book, int year);

// A partnership's year-end closes as its closing entries would make them,
// for every year up to the latest closed one: the year's book net income
// split onto the members' capital accounts by that year's shares (as
// MemberReport splits it; nothing to members not yet admitted, so a year
// before any admission stays in retained earnings), and each member's
// distributions of the year folded into their capital. The ledger's
// balance sheet and equity statement make the moves (calculation
// "year_close"); the books themselves are not changed.
std::vector<ledger::YearClose> MemberCloses(const ledger::Book& book);

// ---- customers and invoices ------------------------------------------------------
// Records of the business types. Amounts in records are cents (Money);
// fields in JSON order.

// Kind "customer".
struct Customer {
  std::string id;       // the record id
  std::string name;     // at most 100 characters, required
  std::string email;    // at most 120
  std::string phone;    // at most 40
  std::string address;  // one line, at most 300
  int terms_days = 0;   // 0..365: the default due date is the date plus this
  std::string note;     // at most 300
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Customer& c);

// One invoice line: price x qty, rounded to a cent.
struct InvLine {
  std::string desc;      // at most 200 characters
  double qty = 0;        // above 0
  modules::Money price;  // unit price, 0 or more
  std::string account;   // an income account id; empty: the account coded 4000
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const InvLine& l);

// One payment invoice_pay recorded.
struct InvPayment {
  std::string date;
  modules::Money amount;
  std::string account;  // the asset account the money went to
  std::string entry;    // the payment's entry
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const InvPayment& p);

// An invoice's figures in cents.
struct InvTotals {
  std::int64_t subtotal = 0;
  std::int64_t tax = 0;
  std::int64_t total = 0;
  std::int64_t paid = 0;
  std::int64_t balance = 0;
};

// Kind "invoice". A record write always stores a draft; the three invoice
// actions move it to "sent", "paid" or "void".
struct Invoice {
  std::string id;
  std::string number;    // at most 30 characters; the next number when empty on a write
  std::string customer;  // a customer record id
  std::string date;      // "YYYY-MM-DD"
  std::string due;       // "YYYY-MM-DD"; the date plus the terms when empty on a write
  std::vector<InvLine> lines;  // 1 to 100
  double tax_rate = 0;         // percent, 0..20
  std::string notes;           // at most 500
  std::string status;          // "draft", "sent", "paid", "void"
  std::string entry;           // the entry invoice_send posted; kept after a void
  std::optional<std::vector<InvPayment>> payments;  // oldest first; null until the first

  // Line amounts price x qty rounded half away from zero to a cent, their
  // sum, the tax on it rounded the same way, total, paid and balance. A
  // written invoice stays far inside int64; figures of a record that does
  // not (a hand-made log) are clamped to the int64 range, never undefined.
  InvTotals Totals() const;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Invoice& inv);

// ---- vendors and 1099-NEC ------------------------------------------------------------

// Kind "vendor" (business types and "nonprofit"); read by the payment
// receipts and the to-do list as well. Fields in JSON order; the four w9
// fields and the four after them are left out when empty (false).
struct Vendor {
  std::string id;
  std::string name;       // at most 100 characters, required; matched against payees
  std::string tin_last4;  // empty or four digits; the last four of tin when tin is kept
  std::string address;    // one line, at most 300
  std::string email;      // at most 120
  bool is_1099 = false;   // only such vendors enter the 1099-NEC report
  std::string kind;       // "", "nec" or "misc_rent"
  std::string note;       // at most 300
  std::string w9_blob;    // attachment id of the W-9: 64 lower-case hex
  std::string w9_filename;  // at most 120
  std::string w9_mime;      // at most 80
  std::string w9_date;      // "YYYY-MM-DD"
  // The full taxpayer identification number from the W-9 (SSN, ITIN or
  // EIN): nine digits. Kept in the encrypted book for the filing export
  // only: never sent to the page (RedactVendor).
  std::string tin;
  // Other names the vendor was paid under: a name it had before a rename
  // (kept by the validator), at most 20 of at most 100 characters.
  std::vector<std::string> aka;
  // What is paid to the vendor on goods accounts (supplies, merchandise,
  // inventory, cost of goods, equipment) is for services all the same.
  bool services = false;
  // The goods accounts (ids) whose payments to this vendor are for services.
  std::vector<std::string> services_accounts;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Vendor& v);
// The record as the page may see it: without tin, with "has_tin" when one
// is kept.
base::Json VendorOut(const Vendor& v);

// The form of a payee or vendor name that the report and the to-do list
// compare: letters and digits in lower case, without the legal form that
// ends it ("LLC", "L.L.C.", "Inc", "Corp", "Co", "Ltd", "PLLC", "LLP", ...),
// so that case, punctuation and those forms never tell two names apart.
// Empty for a name of no letters or digits.
std::string VendorKey(std::string_view name);

// One thing the report left out of a vendor's box 1, or holds over.
struct NECWhy {
  // "goods": paid on a goods account; "grant": a grant, scholarship or
  // fellowship paid by a nonprofit; "card" / "network": paid by a credit
  // card or through a payment network (the processor's 1099-K);
  // "unpaid": a bill on accounts payable not yet paid at the end of the
  // year (it counts when paid).
  std::string reason;
  std::string account;  // the account's id
  std::string code;
  std::string zh, en;
  double amount = 0;  // dollars
};
void to_json(base::Json& j, const NECWhy& w);

// One vendor's year. Dollars.
struct NECRow {
  Vendor vendor;
  double paid = 0;          // paid in the year (by any means), refunds taken off
  double paid_by_card = 0;  // the part of it paid by card or through a payment network
  double left_out = 0;      // the part for goods and grants, paid otherwise
  double reportable = 0;    // paid - paid_by_card - left_out: box 1
  // Reportable at or above the threshold: a 1099-NEC for a contractor, a
  // 1099-MISC (box 1, rents) for a vendor of kind "misc_rent".
  bool required = false;    // a 1099-NEC is due
  bool misc_due = false;    // a 1099-MISC is due instead
  std::string form;         // "1099-NEC" or "1099-MISC"
  bool tin_missing = false;  // no full TIN kept
  // A return is due and no TIN is kept: backup withholding of 24 % applies
  // (IRC 3406(a)(1)(A)) until the payee gives one.
  bool backup_withholding = false;
  double box4 = 0;           // federal income tax withheld, as the books know it: none
  int payments = 0;          // entries of the year counted for the vendor
  std::vector<NECWhy> why;   // by reason, then account code
};
void to_json(base::Json& j, const NECRow& r);

// A payee text of the year that names more than one vendor and that no
// entry's chosen vendor settles: counted for none until the user chooses.
struct NECAmbiguous {
  std::string payee;             // as the first such entry has it
  std::vector<Vendor> vendors;   // the vendors it names, by name then id
  struct Paid {
    std::string entry, date;
    double amount = 0;  // dollars that left the business (card and bank alike)
  };
  std::vector<Paid> entries;     // by date
  double amount = 0;
};
void to_json(base::Json& j, const NECAmbiguous& a);

// Who files: the business settings' legal name (else the book's name),
// address and TIN; on a nonprofit book the nonprofit settings' legal name,
// address and EIN.
struct Payer1099 {
  std::string name, address;
  std::string tin;  // nine digits or empty; not written to JSON
  // What a return needs that is not kept: "name", "address", "tin".
  std::vector<std::string> missing;
};
void to_json(base::Json& j, const Payer1099& p);
Payer1099 PayerOf(const ledger::Book& book);

struct NECReport {
  int year = 0;
  double threshold = 0;       // dollars, from the year's payroll figures
  std::vector<NECRow> rows;   // largest reportable first
  modules::Bi note;
  std::string due;  // 31 January of the next year, moved to a business day (modules::DueDate)
  // Form 1099-MISC (no box 8 or 10 amount): the payee's copy by 31 January,
  // the IRS's by 28 February on paper or 31 March electronically, each
  // moved to a business day.
  std::string misc_recipient, misc_paper, misc_electronic;
  std::vector<NECAmbiguous> ambiguous;  // by payee
  Payer1099 payer;
};
void to_json(base::Json& j, const NECReport& r);

// The 1099 report of a year: every vendor marked is_1099 with what it was
// paid in the year, counted once, on the date the money left:
//  - an entry pays the vendor it names (Entry::vendor), else the vendor
//    whose name or former name has the payee's VendorKey; a payee that
//    names two or more vendors pays none of them (NECAmbiguous);
//  - what it paid for is its expense lines (debit less credit) and its
//    debits to assets coded from "1500" and to inventory; on a goods
//    account that is not reportable, nor a nonprofit's grant (a grant,
//    scholarship or fellowship account; the nonprofit module's own
//    postings are no payments at all);
//  - paid by a credit card or through a payment network
//    (bank::PaysThroughNetwork) it is the processor's to report; put on
//    accounts payable it is paid when a later entry of the vendor pays the
//    bill (its bills first in, first out), at that entry's date and by its
//    means.
// Reads the entries dated up to the end of the year. Never fails.
NECReport NEC1099(const ledger::Book& book, int year);
// The same, kept for the state of the books in c.memo.
std::shared_ptr<const NECReport> NEC1099(const modules::Ctx& c, int year);

// The filing file of a year for form "nec" (1099-NEC: box 1 nonemployee
// compensation, box 4) or "misc" (1099-MISC: box 1 rents, box 4): a header
// row and one row per return due, in the report's order, with the payer's
// and the recipient's name, address and full TIN (nine digits, empty when
// not kept, the last column then naming the backup withholding rule).
// Empty for another form.
std::vector<std::vector<std::string>> Form1099Rows(const ledger::Book& book, int year, std::string_view form);

// ---- payment receipts ------------------------------------------------------------------

// Kind "payrcpt" (business types): the receipt a worker or contractor signs
// for one payment entry. Fields in JSON order.
struct PayReceipt {
  std::string id;
  std::int64_t no = 0;     // 1 or more; printed "PR-" with at least four digits
  std::string entry;       // the paying entry; one receipt per entry
  std::string vendor;      // a vendor record id or empty; payee is then its name
  std::string payee;       // at most 100 characters, required
  std::string work;        // at most 300
  std::string event;       // at most 120
  std::string method;      // "cash", "zelle", "check", "venmo" or "other"
  std::string method_ref;  // at most 40
  std::string paid_by;     // a Payer id when someone paid personally; at most 40
  std::string sig_blob;    // attachment id of the signature image (64 lower-case hex) or empty
  std::string signed_at;   // "YYYY-MM-DD"; empty while unsigned
  std::string signer;      // at most 100; empty while unsigned
  std::string attach;      // the "attach" record of the signed PDF, stored as sent
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const PayReceipt& r);

// Every decodable "payrcpt" record, highest number first (equal numbers in
// either order); empty when there are none. Never fails.
std::vector<PayReceipt> PayReceipts(const ledger::Book& book);

// ---- deduction limits ------------------------------------------------------------------

// One limit of the year.
struct LimitItem {
  std::string key;
  modules::Bi label;
  double value = 0;
  std::string unit;  // "usd", "pct" or "cents"
  modules::Bi note;
  std::optional<std::vector<std::string>> accounts;  // codes; null for none
  std::string section;  // "payroll", "business", "limits" or "mileage"
};
void to_json(base::Json& j, const LimitItem& i);

// One finding of the year's books against the limits.
struct LimitCheck {
  std::string level;  // "warn" or "info"
  // "de_minimis", "gift_per_recipient", "startup_costs", "nec_threshold",
  // "misc_rent", "nec_choose", "uncategorized"
  std::string key;
  modules::Bi message;
  std::string entry;  // left out when empty (de minimis only)
  std::string date;   // left out when empty (de minimis only)
};
void to_json(base::Json& j, const LimitCheck& c);

// The year's US limits that matter to the book and its checks against
// them, as the object the calculation "deduction_limits" answers: for a
// book outside the US only year, empty items and checks, supported false.
// Never fails.
base::Json DeductionLimits(const ledger::Book& book, int year);

}  // namespace qv::biz
