// The tax module of personal books: the household members and the yearly
// United States tax profile, the deduction catalog with the hook lists
// through which later modules feed the deduction worksheet, and the year-end
// tax documents whose boxes are read by local text recognition or from a
// language model's reply that the user pastes; from these the federal
// deduction worksheet of a year, the federal tax by the brackets and the
// tax-saving tips.
//
// Thread-safety: the catalog, the forms table and the compiled patterns are
// built once (at the latest by Register) and only read afterwards. The hook
// lists are appended to only while the program starts, by the Register of
// later modules, and only read while serving. Every other function is
// stateless and reads books only through its arguments.
#pragma once

#include <cstdint>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/util.h"
#include "internal/ocr/ocr.h"

namespace qv::tax {

// Builds the catalog index, the forms table and the three patterns (a
// pattern that does not compile stops the program), then registers, in this
// order: kinds "member" and "taxprofile", calculation "household", kind
// "taxdoc", calculation "taxdoc_forms" (every book type), action
// "taxdoc_extract", and calculations "deductions" and "tax_tips". Everything
// but "taxdoc_forms" is for "personal" books.
void Register(modules::Registry& r);

// ---- household members -------------------------------------------------------------

struct Flags {
  bool workplace_plan = false;  // covered by a workplace retirement plan
  std::string hdhp;             // "", "self" or "family" high-deductible plan
  bool educator = false;        // K-12 educator
  std::string special;          // "", "reservist", "artist", "fee_basis", "impairment"
  bool student = false;         // full-time student
  bool blind = false;
  bool disabled = false;  // permanently disabled
  // In the first four years of college and at least half-time, so the
  // American Opportunity credit applies. Left out of the JSON when false.
  bool aotc = false;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Flags& f);

// One person's contributions in one year.
struct YearData {
  modules::Money k401;               // 401(k)/403(b) deferrals
  modules::Money ira_trad;           // traditional IRA
  modules::Money ira_roth;           // Roth IRA
  modules::Money hsa;                // HSA, payroll ones included
  std::optional<double> state_rate;  // marginal state rate in percent; left out when absent
  // The part of `hsa` that went in through payroll or from the employer
  // (W-2 box 12 W): already left out of box 1 wages, so never deducted
  // again. Left out when not told (cards saved before it was asked):
  // HSAOf then reads the total as the W-2s or the person's pay tell.
  std::optional<modules::Money> hsa_payroll;
  // The resident state from this year on, when it differs from the years
  // before (a move), and the day of the move within the year ("YYYY-MM-DD";
  // empty: the whole year in the new state). Both left out when empty.
  std::string state;
  std::string moved;
  // A child's year: the parents report the child's interest and dividends
  // on their return (Form 8814). Left out when false.
  bool form8814 = false;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const YearData& y);

// A move of the resident state within a year: the day and the states
// before and after it.
struct Move {
  std::string date;  // "YYYY-MM-DD"
  std::string from, to;
};

// Kind "member": one person of the household. Fields in JSON order.
struct Member {
  std::string id;
  std::string name;        // at most 60 characters, required
  std::string rel;         // "self", "spouse", "child", "dependent", "parent"
  std::string dob;         // "YYYY-MM-DD" or empty
  std::string state;       // resident state code or empty
  std::string work_state;  // work state code when it differs, or empty
  std::string occupation;  // at most 60 characters
  Flags flags;
  std::map<std::string, YearData> years;  // keyed by the year's decimal text
  std::string note;                       // at most 300 characters
  void bind(base::json::Fields& f);

  // The age reached by the end of `year`: year minus the first four
  // characters of dob read as a whole number (0 when they are not one); -1
  // when dob is shorter than four characters.
  int Age(int year) const;
  // 65 or older at the end of `year` for the standard deduction and Schedule
  // 1-A: one is 65 on the day before the 65th birthday (Pub 501), so a
  // birthday on 1 January of the next year counts.
  bool Senior(int year) const;
  // The entry of `years` for the year; zeros and no state rate when absent.
  YearData Y(int year) const;
  // The resident state at the end of the year: the state of the latest
  // year up to it that names one, else `state` (the years before any move).
  std::string StateIn(int year) const;
  // The move within the year: its entry names a state and the day, and the
  // state of the year before is another one.
  std::optional<Move> MoveIn(int year) const;
};
void to_json(base::Json& j, const Member& m);

// ---- yearly tax profile --------------------------------------------------------------

// A book whose results flow into the return, with the owner's share.
struct Link {
  std::string book;  // id of another open book
  double pct = 0;    // 0..100; 0 reads as 100 % for the hook elements
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Link& l);

// Kind "taxprofile", record id = the tax year. Fields in JSON order.
struct Profile {
  int year = 0;
  std::string filing_status;                   // "single", "mfj", "mfs", "hoh", "qss"
  std::optional<modules::Money> agi_override;  // left out when absent
  bool force_itemize = false;
  bool taxpayer_65 = false;
  bool spouse_65 = false;
  bool taxpayer_blind = false;
  bool spouse_blind = false;
  int children = 0;  // qualifying children under 17
  // Amounts typed per catalog key; a null amount counts as absent.
  std::map<std::string, std::optional<modules::Money>> items;
  std::vector<Link> links;
  bool saved = false;  // false for a profile GetProfile made up
  // Married filing separately and living apart from the spouse all year
  // (Form 8582's special allowance). Left out of the JSON when false.
  bool lived_apart = false;
  // Losses carried into this year as the prior return has them (its
  // Capital Loss Carryover Worksheet lines 8 and 13, and Form 8582's
  // unallowed losses): typed, they are the carryover into the year in place
  // of what the books' earlier years work out (the two capital lines are
  // one worksheet: typing either replaces both). Left out of the JSON when
  // not typed.
  std::optional<modules::Money> st_loss_carryover;
  std::optional<modules::Money> lt_loss_carryover;
  std::optional<modules::Money> passive_loss_carryover;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Profile& p);

// The household facts of one year.
struct Derived {
  std::string suggested_status;
  std::optional<Member> me;      // left out when none
  std::optional<Member> spouse;  // left out when none
  std::vector<Member> dependents;
  int children_under_17 = 0;
  int children_under_13 = 0;
  bool taxpayer_65 = false;
  bool spouse_65 = false;
  bool taxpayer_blind = false;
  bool spouse_blind = false;
  std::vector<modules::Bi> warnings;
  // The taxpayer's move of resident state within the year (Member::MoveIn
  // of the stored member). JSON "move" {date, from, to}, left out when none.
  std::optional<Move> move;
};
void to_json(base::Json& j, const Derived& d);

// The household facts of the book for the year; nothing when the book holds
// no member record. Every member's `state` is the one of that year
// (Member::StateIn), so the members it gives hold no move of their own:
// the taxpayer's is `move`. Never fails.
std::optional<Derived> Household(const ledger::Book& book, int year);

// The profile used for a year: the one saved for it, else the filing
// status, links, children and the four 65/blind flags of the latest profile
// saved in the five years before (status "single" when none), completed from
// the household: an unsaved profile takes its suggested status, and every
// profile takes its ages, blindness and children. Always has an items map.
// Never fails.
Profile GetProfile(const ledger::Book& book, int year);

// ---- deduction catalog -----------------------------------------------------------------

struct CatalogItem {
  std::string_view key;
  std::string_view group;
  std::string_view kind;  // "A", "ADJ", "1A", "CR", "EMP"
  modules::Bi label;
  std::string_view line;
  std::vector<std::string_view> sources;  // tax-line codes and "@" keys
  modules::Bi where;
};

struct CatalogGroup {
  std::string_view key;
  modules::Bi label;
};

// The 38 items in worksheet order.
const std::vector<CatalogItem>& Catalog();
// The ten groups in order.
const std::vector<CatalogGroup>& Groups();
// Item key -> its position in Catalog().
const std::map<std::string, size_t, std::less<>>& CatalogIndex();
bool IsCatalogKey(std::string_view key);

// ---- hook lists --------------------------------------------------------------------------

// A labelled part of adjusted gross income, in dollars. JSON: label,
// amount, kind (when known), line and source (when set) and a partner's
// K-1 boxes (when a partnership's); the long-term share and the activities
// stay in memory.
struct AGIPart {
  AGIPart() = default;
  AGIPart(modules::Bi l, double a, std::string k = "", double lt = 0)
      : label(std::move(l)), amount(a), kind(std::move(k)), long_term(lt) {}
  modules::Bi label;
  double amount = 0;
  // What the part is: "wages", "interest", "dividends", "retirement",
  // "social_security" (the taxable part), "other", "capital" (Schedule D),
  // "rental", "business", "adjustments";
  // empty for a part of unknown kind.
  std::string kind;
  // For a "capital" part: its net long-term gain (Schedule D line 15), and
  // of that the unrecaptured section 1250 gain of the rentals sold (the
  // smaller of the gain and the depreciation allowed, Form 4797 lines 24
  // and 22), which Schedule D line 19 takes.
  double long_term = 0;
  double unrecaptured_1250 = 0;
  // For a "rental" part: its rental activities (one per property), which
  // together make up its amount; a part without any is one activity.
  struct Activity {
    std::string key;         // the same property in every year
    double amount = 0;       // its net for the year
    bool disposed = false;   // sold during the year: its suspended losses are released
    std::string name;        // the property's, for the notes of the year it is sold
    bool gain_typed = false; // the gain on its sale is typed (and an income part of its own)
    // That gain (a loss negative), by the owner's share: income of the
    // activity on Form 8582, though its AGI part is the capital one.
    double gain = 0;
  };
  std::vector<Activity> activities;
  // The form line the part is, where its kind alone does not tell it (an
  // IRA's "1040:4b" from a pension's "1040:5b").
  std::string line;
  // Where the figure comes from: the documents' forms and issuers, or the
  // books' accounts; empty when not known.
  modules::Bi source;
  // A partner's share of a partnership (Schedule E Part II line 28): its
  // ordinary business income (K-1 box 1) and guaranteed payments (box 4),
  // which together make up the amount.
  struct K1 {
    double box1 = 0, box4 = 0;
  };
  std::optional<K1> k1;
};
void to_json(base::Json& j, const AGIPart& p);

using AGIProvider = std::function<std::vector<AGIPart>(const modules::Ctx&, int year, const Profile&)>;
using ItemProvider = std::function<std::map<std::string, double>(const modules::Ctx&, int year, const Profile&)>;

// Appended by the Register of later modules while the program starts (the
// business module's elements before the property module's); never while
// serving.
void AddAGIProvider(AGIProvider p);
void AddItemProvider(ItemProvider p);
// The elements in the order they were appended.
const std::vector<AGIProvider>& AGIProviders();
const std::vector<ItemProvider>& ItemProviders();

// ---- credits: Form 2441 and Form 8863 --------------------------------------------------

// One student's qualified education expenses: the confirmed 1098-Ts of the
// year (box 1 less box 5) by the member they name, or a typed amount.
struct Student {
  std::string name;
  double expenses = 0;
  // In the first four years of college and at least half-time (the
  // member's "aotc" flag): the American Opportunity credit, else the
  // Lifetime Learning one.
  bool aotc = false;
  double credit = 0;  // Form 8863 line 30 (AOTC) or the expenses counted for the LLC
};

// Form 2441 Part II and the benefits of Part III.
struct CareCredit {
  int qualifying = 0;     // qualifying persons among the members
  double expenses = 0;    // paid in the year
  double benefits = 0;    // employer benefits left out of wages (W-2 box 10)
  double limit = 0;       // $3,000 / $6,000 less those benefits (line 31)
  double earned = 0;      // the (lower-earning spouse's) earned income, lines 4-5
  double base = 0;        // line 6
  double rate = 0;        // line 8, a decimal
  double credit = 0;      // line 9, before the tax limits it
  double allowed = 0;     // line 11 -> Schedule 3 line 2, once the tax is known
};

// Form 8863 Parts I and II.
struct EducationCredit {
  std::vector<Student> students;
  double factor = 1;         // the part the MAGI phase-out keeps (lines 6 and 17)
  double aotc = 0;           // line 7
  double refundable = 0;     // line 8 -> Form 1040 line 29
  double llc = 0;            // line 18
  double nonrefundable = 0;  // line 9 plus line 18, before the tax limits them
  double allowed = 0;        // line 19 -> Schedule 3 line 3, once the tax is known
};

// The foreign tax credit of the foreign tax shown on payee statements
// (1099-INT box 6, 1099-DIV box 7, or typed): IRC 904(j) lets it be taken
// on Schedule 3 line 1 without Form 1116 up to $300 ($600 on a joint
// return). Above that Form 1116 is needed, whose limit (the tax on the
// foreign income) these books cannot work: the estimate takes the $300
// ($600) and says so.
struct ForeignCredit {
  double paid = 0;        // the foreign tax paid
  double limit = 0;       // $300, or $600 on a joint return
  double credit = 0;      // before the tax limits it
  bool form1116 = false;  // above the limit: Form 1116 is needed
  double allowed = 0;     // Schedule 3 line 1, once the tax is known
};

// The household's credits of a year as its figures give them. JSON:
// tables_year, carried, missing, limited, foreign, dependent_care,
// education, notes.
struct Credits {
  int tables_year = 0;   // the year whose figures were used (0 with none)
  bool carried = false;  // another year's figures: this year's tables lack them
  bool missing = false;  // the tables hold no credit figures at all
  bool limited = false;  // `allowed` was set against the estimate's tax
  ForeignCredit foreign;
  CareCredit care;
  EducationCredit education;
  std::vector<modules::Bi> notes;
};
void to_json(base::Json& j, const Credits& c);

// What the credits are worked from, beside the filing status and AGI.
struct CreditInput {
  double care_expenses = 0;
  double care_benefits = 0;
  int care_persons = 0;
  // Earned income of each; a spouse who is a full-time student or disabled
  // counts as earning $250 ($500) a month (Form 2441 line 5).
  double earned_self = 0, earned_spouse = 0;
  bool self_deemed = false, spouse_deemed = false;
  bool lived_apart = false;  // a separate return of spouses apart (the care credit then stands)
  std::vector<Student> students;
  double foreign_tax = 0;  // foreign tax paid, from payee statements
};

// Form 2441 Part III: the dependent care benefits of the year (W-2 box 10,
// line 12), the qualified expenses for the qualifying persons (line 16),
// the earned income that limits the exclusion (the smaller of the spouses'
// on a joint return, a student or disabled spouse deemed to earn $250 or
// $500 a month; lines 18-20), the benefits excluded (line 25: within the
// year's limit, half of it on a separate return) and those that are taxable
// (line 26, Form 1040 line 1e: wages and earned income). Dollars; zeros
// without benefits or when the year's tables lack the figures.
struct CareBenefits {
  double benefits = 0, expenses = 0, earned = 0, excluded = 0, taxable = 0;
};
CareBenefits CareBenefitsOf(std::string_view status, int year, const CreditInput& in);

// The foreign tax credit, Form 2441 lines 1-9 and Form 8863 lines 1-18 at
// the AGI (the modified AGI: no foreign income is excluded here);
// `allowed` stays 0.
Credits WorkCredits(std::string_view status, int year, double agi, const CreditInput& in);
// The nonrefundable parts against the tax (Form 1040 line 18) in the order
// of Schedule 3: the foreign tax credit (line 1), the care credit (Form 2441
// line 10, line 2), then the education credits (the Credit Limit Worksheet
// of Form 8863, line 3); sets `allowed` and `limited` and returns their
// sum.
double LimitCredits(Credits& c, double tax);

// The household's filing status and taxable income as the refund estimate
// works them out (typed jobs, linked businesses and the QBI deduction
// included): the one taxable income and marginal rate the deductions page,
// the tips and the Schedule C page show. Set by a later module's Register
// while the program starts; without it (or without an answer) the deduction
// worksheet's own estimate stands.
struct HouseholdTaxable {
  std::string filing_status;
  double taxable = 0;
  // The estimate's AGI and the lines that add up to it (the jobs typed for a
  // person in place of that person's W-2s); none from a source without them.
  std::optional<double> agi;
  std::vector<AGIPart> agi_parts;
  // The IRA deduction, its modified AGI and the student loan interest the
  // estimate worked at that AGI; none where it kept the books' own.
  std::optional<double> ira_deduction, ira_magi, student_loan;
  // The deductible half of the SE tax its AGI takes off, as its line shows.
  std::optional<double> se_tax_half;
  // A year still running with linked business books: the day of the year
  // the books reach (0 otherwise), and whether the estimate projected their
  // income from it to the year's end.
  int books_day = 0;
  bool projected = false;
  // The credits as the estimate applied them against its tax.
  std::optional<Credits> credits;
  // Each one's compensation for an IRA (Pub 590-A): wages (the jobs typed
  // for them in place of their W-2s) and net self-employment earnings less
  // the deductible half of the SE tax.
  std::optional<double> self_compensation, spouse_compensation;
};
// project: whether the estimate may project a year still running to its
// end (as the household's plan says); false keeps the books as they stand.
using TaxableSource =
    std::function<std::optional<HouseholdTaxable>(const modules::Ctx& household, int year, bool project)>;
void SetTaxableSource(TaxableSource s);
std::optional<HouseholdTaxable> HouseholdTaxableOf(const modules::Ctx& household, int year, bool project = true);

// What a tax-saving tip would change in the household's estimate.
struct TipChange {
  double ira[2] = {0, 0};       // more traditional IRA contributions of the self and the spouse
  double deferral[2] = {0, 0};  // more pre-tax payroll deferrals (401(k)): less W-2 box 1 wages of each
  double adjustment = 0;        // another adjustment to income (Schedule 1 Part II)
  double deduction = 0;         // more deduction from AGI (Form 1040 lines 12 and 13)
  std::string status;           // another filing status; empty keeps the profile's
  double savers = 0;            // a Saver's Credit of this much, before the tax limits it (Form 8880 line 10)
  // A deduction from one state's taxable income and a credit against its
  // tax (a 529 plan's); only for a state the estimate works out.
  std::string state;
  double state_deduction = 0, state_credit = 0;
};
// How the estimate moves with the change, whole dollars.
struct TipEffect {
  double federal = 0;  // the refund up (or the balance due down) by
  double state = 0;    // the state tax down by
  double savers = 0;   // the Saver's Credit the tax left room for (Form 8880 line 12)
  // The estimate's own resident state (at the year's end) and its state
  // tax before the change; whether the change's state is one the estimate
  // works out (the resident state, or either state of a year with a move).
  std::string resident;
  double state_tax = 0;
  bool state_worked = false;
};
// The household's estimate of a year worked again with a change; made once
// per caller, it reads the books once and may be asked many times while
// the context lives.
using Estimate = std::function<TipEffect(const TipChange&)>;
using EstimateSource = std::function<Estimate(const modules::Ctx& household, int year)>;
// Set by a later module's Register while the program starts; without it
// the tips estimate their savings from the brackets and state rates.
void SetEstimateSource(EstimateSource s);
Estimate EstimateOf(const modules::Ctx& household, int year);

namespace testing {
// Appends providers for one test and restores both lists when it ends.
class ScopedProviders {
 public:
  ScopedProviders();
  ~ScopedProviders();
  ScopedProviders(const ScopedProviders&) = delete;
  ScopedProviders& operator=(const ScopedProviders&) = delete;
  ScopedProviders& AGI(AGIProvider p);
  ScopedProviders& Items(ItemProvider p);

 private:
  size_t agi_, items_;
};
}  // namespace testing

// ---- figures -------------------------------------------------------------------------------

// A stepwise phase-out: the amount when income <= threshold, else the
// amount less `step` for every started 1,000 dollars above the threshold,
// floored at zero.
double phase(double amount, double income, double threshold, double step);

// The book's tax-line totals of 1 January to 31 December of the year in
// dollars. Fails only when a total would overflow.
base::Result<std::map<std::string, double>> ledgerTotals(const ledger::Book& book, int year);

// ---- tax documents ---------------------------------------------------------------------------

// One box of a form. target: a tax-line code, "ded:" + a catalog key, or
// empty (shown and stored, feeds nothing). JSON: key, zh, en, target.
struct FormField {
  std::string_view key, zh, en, target;
  std::vector<std::string_view> phrases;  // lower-case search phrases
  // The box may hold a loss (a 1099-B's net): its amount may be below zero,
  // and read where it is written with a minus sign or in parentheses. JSON
  // "signed": true, left out otherwise.
  bool loss = false;
};
void to_json(base::Json& j, const FormField& f);

// JSON: key, zh, en, fields.
struct Form {
  std::string_view key, zh, en;
  std::vector<FormField> fields;
};
void to_json(base::Json& j, const Form& f);

// The 19 forms in table order.
const std::vector<Form>& Forms();
// The form with that key, or nullptr.
const Form* FindForm(std::string_view key);

// One state row of a W-2: box 15 (the state), 16 (its wages) and 17 (its
// income tax). JSON: state, wages, tax.
struct StateRow {
  std::string state;
  modules::Money wages;
  modules::Money tax;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const StateRow& r);

// Kind "taxdoc". Fields in JSON order.
struct TaxDoc {
  std::string id;
  int year = 0;                                  // 2000..2100
  std::string form;                              // a form key
  std::string person;                            // at most 40 characters
  std::string issuer;                            // at most 120 characters
  std::map<std::string, modules::Money> fields;  // box amounts, zero or more
  std::string blob;                              // attachment id or empty
  std::string mime;                              // at most 100 characters
  std::string filename;                          // at most 200 characters
  std::string status;                            // "draft" or "confirmed"
  std::string note;                              // at most 500 characters
  std::string ocr_text;                          // left out when empty
  // A 1099-B's brokerage account (an "invacct" record id; empty: every
  // account of the book), and whether its figure stands in place of the
  // trades the books record for that account and year. Both left out when
  // empty and false, and empty on every other form.
  std::string account;
  bool replace_trades = false;
  // A W-2's state rows, one per state it names (at most six); box 17 is
  // their taxes' total when it has any. Left out when empty, and empty on
  // every other form.
  std::vector<StateRow> states;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const TaxDoc& d);

// ---- a dependent's own income ---------------------------------------------------------

// The forms a person receives about their own income or accounts (W-2, the
// 1099s, SSA-1099, 5498s): one that names a dependent of the household
// (its `person` is a child's, a dependent's or a parent's name) is that
// person's, and feeds nothing of the return. The others (1098-T, childcare
// and medical bills...) stay the household's when they name a dependent.
bool OwnIncomeForm(std::string_view form);

// Form 8814 Part I and II: line 4 the child's interest, ordinary dividends
// and capital gain distributions; line 6 what exceeds twice the base; line
// 9 its qualified dividends (Form 1040 lines 3a and 3b), line 10 its
// capital gain distributions (Schedule D line 13), line 12 the rest
// (Schedule 1 line 8z); line 15 the tax on the first part (Form 1040 line
// 16). Dollars.
struct Form8814 {
  double line4 = 0, line6 = 0, line9 = 0, line10 = 0, line12 = 0, line15 = 0;
};

// One dependent's own income of a year from the confirmed documents that
// name them, with what it asks of the return. JSON: id, name, rel, forms,
// the figures, form8615, can_elect, elected, note, and "form8814" (its
// lines) when elected.
struct ChildIncome {
  std::string id, name, rel;
  std::vector<std::string> forms;  // "1099-DIV", "W-2"...
  double interest = 0, tax_exempt = 0, dividends = 0, qualified = 0, capital_gains = 0;
  double other = 0;     // other unearned income (sales, pensions, benefits, unemployment)
  double earned = 0;    // wages and nonemployee pay
  double withheld = 0;  // federal tax withheld from it
  double unearned = 0;  // interest, dividends, capital gain distributions and the other unearned income
  // A child (under 19, or under 24 and a student) whose unearned income is
  // above twice the year's base: may need a return of its own with Form
  // 8615.
  bool form8615 = false;
  // The parents may report the child's income instead (Form 8814): only
  // interest and dividends, above the base and below the limit, nothing
  // withheld; and whether they do (the child's year's `form8814`).
  bool can_elect = false;
  bool elected = false;
  Form8814 f8814;  // when elected
  modules::Bi note;
};
void to_json(base::Json& j, const ChildIncome& c);

// The household's dependents with own documents in the year, in member
// order. Nothing without members. Never fails.
std::vector<ChildIncome> ChildrenIncome(const ledger::Book& book, int year, const std::optional<Derived>& household);

// Target -> dollars over the confirmed documents of the year, in record
// order. A document adds only the boxes it holds (a box typed as 0 still
// makes its target present); documents of unknown forms are skipped, and
// so are a 1099-B's net that the trades stand beside (BrokerDocs) and a
// dependent's own documents (OwnIncomeForm).
std::map<std::string, double> DocTotals(const ledger::Book& book, int year);

// The net gain of the books' brokerage sales of a year by account id, for
// the accounts with a sale in the year, as a later module tells them (the
// property module, from the trades of the Stocks page). Set while the
// program starts; without it no book has trades.
using TradesSource = std::function<std::map<std::string, double>(const ledger::Book& book, int year)>;
void SetTradesSource(TradesSource s);

// A confirmed 1099-B of the year beside the trades of its account: which
// of the two figures the return uses. The trades stand where they have
// sales of its account (of any account, for a 1099-B naming none) in the
// year, unless the user chose the 1099-B over them; a 1099-B without an
// amount replaces nothing.
struct BrokerDoc {
  std::string id, issuer, account;
  std::optional<double> amount;  // its net gain or loss; none when not typed
  bool replace = false;          // chosen over the trades
  bool trades = false;           // the trades have sales of its account(s) in the year
  double trades_net = 0;         // their net gain, dollars
  bool used = false;             // its amount is the return's figure
};
// In record order. Never fails.
std::vector<BrokerDoc> BrokerDocs(const ledger::Book& book, int year);
// The line a document's box goes to: its field's target, but for a 1099-R
// whose IRA/SEP/SIMPLE box is typed as not ticked a pension's 5a and 5b.
std::string docTarget(const TaxDoc& d, std::string_view target);
// The confirmed documents of the year feeding a line, as "W-2 · issuer"
// joined; the accounts of the book on a tax line, as "code name" joined.
modules::Bi DocSources(const ledger::Book& book, int year, std::string_view target);
// The confirmed documents of the year of one form feeding a line (with
// others, those of every other form): their total and their names as
// DocTotals and DocSources give them.
struct DocPart {
  double total = 0;
  modules::Bi sources;
};
DocPart DocsOn(const ledger::Book& book, int year, std::string_view target, std::string_view form,
               bool others = false);
modules::Bi AccountSources(const ledger::Book& book, std::string_view target);

// Box amounts found in recognised text for a form: for each field, the
// first amount with cents after a search phrase on its line or on the next
// line that is above zero. Empty for an unknown form.
std::map<std::string, modules::Money> ParseLocal(std::string_view form, std::string_view text);

// The W-2 boxes whose captions stand among positioned words, each with the
// amount in its caption's column (after the caption on its line, else on
// the nearest line below before the column's next box), or empty when that
// box holds none. Boxes whose caption is not found are left out.
std::map<std::string, std::optional<modules::Money>> ReadW2Columns(const std::vector<ocr::Word>& words);

// ParseLocal of a page's text; for a W-2 read with positions, the boxes
// whose captions the words hold come from ReadW2Columns instead.
std::map<std::string, modules::Money> ParsePage(std::string_view form, const ocr::Page& page);

// The boxes of a page and those to check by eye: read from a word the
// program was less than 85% sure of, from a word with stray marks around
// its amount ("2998.11."), or from no word at all of a page read with
// positions. A page without positions has none to check.
struct PageReading {
  std::map<std::string, modules::Money> fields;
  std::set<std::string> unsure;
};
PageReading ReadPage(std::string_view form, const ocr::Page& page);

// The form key the recognised text names, or empty.
std::string DetectForm(std::string_view text);

// The instruction text for a language model: the reply's shape and the
// boxes of the given form, or of every form when `form` is empty.
std::string AIPrompt(std::string_view form);

// What a language model's reply said about a document.
struct AIReply {
  std::string form;    // a form key
  int year = 0;        // 0 when the reply gave none that reads
  std::string issuer;  // cleaned, at most 120 characters
  std::map<std::string, modules::Money> fields;
};
// The outermost brace-delimited object of the reply, read leniently;
// nothing when there is none, it does not decode, or it names no known form.
std::optional<AIReply> ParseAI(std::string_view text);

// ---- pieces of the return the deduction worksheet and the projection share ---------------------

// One person's traditional IRA contributions and what the IRA deduction
// worksheet (Pub 590-A, worksheet 1-2) needs to know of them.
struct IRAPerson {
  double contributions = 0;  // dollars
  bool covered = false;      // covered by a workplace retirement plan
  bool age50 = false;        // 50 or older by the end of the year
};
struct IRAInput {
  bool known = false;  // the household's members say who is covered
  IRAPerson self, spouse;
  // Each one's wages and net earnings from self-employment; none when not
  // known.
  std::optional<double> self_compensation, spouse_compensation;
};
struct IRAResult {
  double self = 0, spouse = 0;  // deductible, dollars
  double total = 0;             // rounded to cents
  bool limited = false;         // a workplace plan cut a contribution
};
// The deductible IRA contributions at a modified AGI: without a known
// household the contributions as they are; otherwise each person's at most
// the year's limit (with the catch-up at 50) and the compensation when
// known (on a joint return the couple's, less what the other spouse puts
// in); for a
// person neither covered nor married to someone covered that is all, for
// the others the year's `ira_po`
// range of the filing status (the "mfj_spouse" one for a joint filer who is
// not covered but whose spouse is), the limit shrinking over the range and
// raised to the next $10, at least $200 while above 0.
IRAResult IRADeduction(std::string_view status, int year, double magi, const IRAInput& in);

// The taxable part of Social Security benefits (Form 1040 line 6b, by the
// Social Security Benefits Worksheet): `benefits` is line 1, `income` the
// other income of lines 3 and 4 less the adjustments of line 6.
double TaxableBenefits(std::string_view status, int year, double benefits, double income);

// Schedule 1 line 21: the student loan interest paid, at most $2,500,
// reduced over the year's MAGI range (Pub 970 worksheet, the ratio to three
// places); none on a separate return. Rounded to cents.
double StudentLoanDeduction(std::string_view status, int year, double paid, double magi);

// The HSA deduction limit of the household's self and spouse (Pub 969):
// one family limit when either has family cover, else the self-only limit
// of each member with cover (or a contribution of their own; the self when
// nobody has), plus the catch-up of each such member 55 or older; nothing
// without members (no limit known).
std::optional<double> HSALimit(const std::optional<Derived>& household, int year);

// Schedule 1-A of a year at a modified AGI: tips, overtime, new-car loan
// interest and the senior deduction (2025 to 2028; empty in other years).
struct S1AInput {
  double tips = 0, overtime = 0, car_loan_interest = 0;  // amounts claimed, dollars
  bool taxpayer_65 = false, spouse_65 = false;
};
struct S1AResult {
  std::map<std::string, double> values;  // "tips", "overtime", "car_loan_interest", and "senior" when someone is 65
  double total = 0;                      // rounded to cents
  std::vector<modules::Bi> warnings;     // a married couple filing separately
};
S1AResult Schedule1A(std::string_view status, int year, double magi, const S1AInput& in);

// The Qualified Dividends and Capital Gain Tax Worksheet (Form 1040
// instructions), lines in dollars; or, where Schedule D line 19 holds an
// unrecaptured section 1250 gain, the Schedule D Tax Worksheet (Schedule D
// instructions), whose lines the same fields name. JSON: the fields below;
// unrecaptured_1250, at25, tax25 and worksheet ("schedule_d") only for the
// Schedule D Tax Worksheet.
struct CapGainSheet {
  double taxable = 0;              // line 1
  double qualified_dividends = 0;  // line 2
  double net_capital_gain = 0;     // line 3 (Schedule D Tax Worksheet: line 7)
  double ordinary = 0;             // line 5: taxed at the ordinary rates (line 21)
  double at0 = 0, at15 = 0, at20 = 0;  // lines 9, 17, 20 (22, 30, 33)
  double tax15 = 0, tax20 = 0;         // lines 18, 21 (31, 34)
  double ordinary_tax = 0;             // line 22 (44)
  double regular_tax = 0;              // line 24: the tax without the worksheet (46)
  double tax = 0;                      // line 25, rounded to cents (47)
  // The Schedule D Tax Worksheet's: Schedule D line 19, the part of it
  // taxed at 25 % (line 39) and that tax (line 40).
  bool schedule_d = false;
  double unrecaptured_1250 = 0, at25 = 0, tax25 = 0;
};
void to_json(base::Json& j, const CapGainSheet& c);
CapGainSheet CapGainTax(std::string_view status, int year, double taxable, double qualified_dividends,
                        double net_capital_gain);
// The Schedule D Tax Worksheet with Schedule D line 19 (the unrecaptured
// section 1250 gain) and no 28 % rate gain (line 18) nor Form 4952: the
// 0, 15 and 20 % layers as the other worksheet has them, the part of the
// unrecaptured gain the ordinary rates above 24 % would reach taxed at 25 %
// instead, and the rest at the ordinary rates. net_capital_gain: the
// smaller of Schedule D lines 15 and 16.
CapGainSheet ScheduleDTax(std::string_view status, int year, double taxable, double qualified_dividends,
                          double net_capital_gain, double unrecaptured_1250);
// The worksheet the return uses for line 16: the Schedule D Tax Worksheet
// with an unrecaptured section 1250 gain, else the Qualified Dividends and
// Capital Gain Tax Worksheet.
CapGainSheet CapitalGainTax(std::string_view status, int year, double taxable, double qualified_dividends,
                            double net_capital_gain, double unrecaptured_1250);

// One business's qualified business income component (20 % of its QBI,
// negative for a loss) and the W-2 wages it paid, as the return counts them
// (share included).
struct QBIBusiness {
  double component = 0;
  double w2_wages = 0;
};
struct QBIResult {
  double deduction = 0;     // rounded to cents
  double components = 0;    // after the threshold phase-in
  double reit = 0;          // 20 % of the qualified REIT dividends (Form 8995 line 9)
  double income_limit = 0;  // 20 % of taxable income less net capital gain
};
// Forms 8995 and 8995-A for a business that is not a specified service
// business and has no qualified property: the losses shared among the
// positive components in proportion (8995-A Schedule C; a loss business's
// wages count for nothing); each component as it is up to the
// threshold, limited to 50 % of its W-2 wages above the phase-in range and
// in between by the share of the range passed; the total limited to 20 % of
// taxable income before the deduction less net capital gain (qualified
// dividends included); from 2026 at least the minimum deduction. The
// qualified REIT dividends (1099-DIV box 5, Form 8995 line 6) add 20 % of
// themselves, which no wage limit touches.
QBIResult QBIDeduction(std::string_view status, int year, double taxable_before, double net_capital_gain,
                       const std::vector<QBIBusiness>& businesses, double reit_dividends = 0);

// Form 8959: 0.9 % of the Medicare wages above the threshold, and of the
// self-employment income above what the wages left of it; the employers'
// withholding is 0.9 % of each employer's wages above $200,000.
struct Form8959 {
  double tax = 0;       // rounded to cents
  double withheld = 0;  // rounded to cents
};
Form8959 AddlMedicare(std::string_view status, int year, const std::vector<double>& wages_by_employer,
                      double se_income);

// Form 8960: the rate on the smaller of the net investment income and the
// modified AGI above the threshold; rounded to cents.
double NIIT(std::string_view status, int year, double investment_income, double magi);

// The W-2 wages of the household's self and spouse in a year as the
// deduction worksheet sees them: the confirmed W-2s (a document whose
// person is the spouse's name belongs to the spouse, every other one to the
// self), or, without any, the books' wages line (the self's). The federal
// withholding goes with them: box 2, or the books' withholding line when no
// confirmed document holds withholding of its own.
struct W2Wages {
  double self = 0, spouse = 0;
  std::vector<double> by_employer;  // one figure per W-2 (or the books' total)
  double self_withheld = 0, spouse_withheld = 0;
  std::vector<double> self_employers, spouse_employers;
  bool documents = false;  // from confirmed W-2s, not the books
  // HSA contributions through payroll or from the employer (box 12 code W)
  // on each one's confirmed W-2s; none when no W-2 of theirs holds the box.
  std::optional<double> self_hsa, spouse_hsa;
  // The state rows (boxes 15-17) of each one's confirmed W-2s, summed by
  // state: dollars of state wages and of state tax withheld.
  struct StateTotal {
    double wages = 0, tax = 0;
  };
  std::map<std::string, StateTotal> self_states, spouse_states;
};
W2Wages MemberWages(const ledger::Book& book, int year);

// Who of the self (0) and the spouse (1) has a job typed for the year
// beside the W-2s (the refund estimate's income plan), as a later module
// tells it; neither without it.
using JobsSource = std::function<std::array<bool, 2>(const ledger::Book& household, int year)>;
void SetJobsSource(JobsSource s);

// One person's HSA contributions of a year as Form 8889 takes them.
struct HSAPerson {
  std::string name;
  double total = 0;    // everything that went in, payroll and employer ones included
  double payroll = 0;  // through payroll or from the employer (line 9): not deducted again
  double own = 0;      // paid in outside payroll (line 2): Schedule 1 line 13
  // Where the payroll part comes from: "w2" (box 12 W), "card" (the part
  // typed on the household card) or "" (nothing through payroll).
  std::string payroll_from;
  int who = 0;  // 0 the self (or the W-2s without members), 1 the spouse
  // The card gives a total without its payroll part, no W-2 shows box 12 W
  // and the person has pay this year: counted as their own (deducted), and
  // the household page asks which it was.
  bool ask = false;
  std::string id;  // the member's record id; empty without members
};
// The self's and the spouse's (when there is one), in that order; without
// members one unnamed entry for the W-2s' box 12 W, when they hold it. A
// card that tells its payroll part is read as told; one that does not
// (saved before the card asked, or left blank): what the person's W-2s show
// in box 12 W went through payroll and the rest was their own; without such
// a W-2 all of it was their own (Form 8889 line 2), and where the person
// has pay in the year (a W-2, the books' wages for the self, or a job typed
// for them) `ask` is set.
std::vector<HSAPerson> HSAOf(const ledger::Book& book, int year, const std::optional<Derived>& household,
                             const W2Wages& w2);

// ---- federal deduction worksheet -----------------------------------------------------------

// One worksheet line. Dollars. JSON in field order; `note` left out when none.
struct Row {
  std::string key, group, kind;  // from the catalog item
  modules::Bi label;
  std::string line;
  modules::Bi where;
  std::optional<double> auto_;       // JSON "auto": null when no source or document gave one
  std::string source;                // "books", "household", "documents", "manual" or ""
  std::optional<double> manual;      // the amount typed in the profile's items
  double amount = 0;                 // manual, else auto, else 0
  std::optional<double> deductible;  // null for credits and rows no rule sets
  std::optional<modules::Bi> note;
};
void to_json(base::Json& j, const Row& r);

// One worksheet group: its rows in catalog order and their deductible total.
struct RowGroup {
  std::string key;
  modules::Bi label;
  std::vector<Row> items;
  double total = 0;
};
void to_json(base::Json& j, const RowGroup& g);

struct Salt {
  double total = 0;
  double cap = 0;
  double deductible = 0;
};
void to_json(base::Json& j, const Salt& s);

// Losses and gifts one year passes to the next, in dollars (positive).
struct Carryover {
  double capital_short = 0, capital_long = 0;  // Capital Loss Carryover Worksheet lines 8 and 13
  std::map<std::string, double> passive;       // Form 8582 unallowed losses by activity key
  // Charitable gifts over the limits (Pub 526), by the year given: cash,
  // property deducted at cost (50 % limit), capital gain property (30 %).
  struct Gift {
    int year = 0;
    double cash = 0, property50 = 0, property30 = 0;
  };
  std::vector<Gift> charity;
};

// The federal deduction picture of one tax year. Dollars. JSON in field
// order, up to `unrecaptured_1250`, then "tax_exempt_interest",
// "treasury_interest", "section_199a_dividends", "credits", "carried_in"
// and "carryover" (capital_short, capital_long, and the passive losses and
// gifts in total), "gross" (lines 2a, 4a, 5a and 6a) and "projection_note"
// when set; `rows` and `doc_totals` stay in memory.
struct Result {
  int year = 0;
  Profile profile;
  std::optional<Derived> household;  // null without member records
  std::vector<AGIPart> agi_parts;
  double agi = 0;  // the estimate, or the profile's override
  double adjustments = 0;
  std::vector<RowGroup> groups;
  Salt salt;
  double itemized_total = 0;
  double standard_deduction = 0;
  double standard_base = 0;
  double standard_additional = 0;
  bool use_itemized = false;
  std::string recommendation;  // "itemize" or "standard"
  double difference = 0;
  double nonitemizer_charity = 0;
  // Keys among "tips", "overtime", "car_loan_interest", "senior".
  std::map<std::string, double> schedule_1a;
  double schedule_1a_total = 0;
  double taxable_income_estimate = 0;
  double employee_expenses_total = 0;
  std::optional<std::vector<std::string>> employee_expenses_special;  // null when nobody
  std::vector<modules::Bi> warnings;
  bool guessed = false;  // the tables hold no standard deduction for this year
  // Form 1040 line 3a (documents replacing the books).
  double qualified_dividends = 0;
  // The smaller of the net long-term gain and the net gain of Schedule D,
  // not below 0 (the capital-gain worksheet's line 3).
  double net_capital_gain = 0;
  // Interest, dividends, capital gain and rental net of the AGI estimate,
  // not below 0 (Form 8960 line 8).
  double investment_income = 0;
  // Schedule D line 19: the Unrecaptured Section 1250 Gain Worksheet over
  // the rentals sold in the year (the smaller of each one's gain and the
  // depreciation allowed, limited to the net Form 4797 gain of line 7 and
  // less a net short-term loss and the long-term loss carried in); 0 unless
  // Schedule D lines 15 and 16 are both gains. The estimate then taxes it
  // by the Schedule D Tax Worksheet (at most 25 %). JSON after
  // investment_income.
  double unrecaptured_1250 = 0;

  // Every catalog key's row.
  std::map<std::string, Row, std::less<>> rows;
  // Target -> dollars of the year's confirmed tax documents (DocTotals).
  std::map<std::string, double> doc_totals;
  // The traditional IRA contributions of the self and the spouse as the
  // "ira" row counted them, with their workplace-plan cover.
  IRAInput ira;
  // The self's and the spouse's HSA contributions as the "hsa" row took
  // them (HSAOf).
  std::vector<HSAPerson> hsa;
  // The AGI before the IRA deduction (and the student loan interest one):
  // the modified AGI of the IRA worksheet.
  double ira_magi = 0;
  // Social Security benefits (Form 1040 line 6a) and their taxable part in
  // the AGI (line 6b).
  double social_security = 0;
  double taxable_social_security = 0;
  // Tax-exempt interest and exempt-interest dividends (Form 1040 line 2a:
  // 1099-INT box 8, 1099-DIV box 12, or the books' "1040:2a" line): no
  // income, but counted by the Social Security Benefits Worksheet (line 4).
  double tax_exempt_interest = 0;
  // Interest on U.S. Treasury obligations within line 2b (1099-INT box 3),
  // which the states do not tax.
  double treasury_interest = 0;
  // Qualified REIT dividends (1099-DIV box 5): Form 8995 line 6.
  double reit_dividends = 0;
  // The spouse's 65-or-older and blind additions within standard_additional.
  double standard_spouse = 0;

  // What the year carries to the next: capital losses (short and long
  // term), suspended passive losses by rental activity, and gifts over the
  // AGI limits by the year given (dollars, positive). `carried_in` is what
  // came into this year.
  Carryover carryover, carried_in;
  // The part of the non-cash gifts deducted at cost (short-term shares):
  // under the 50 % limit, not the 30 % one.
  double charity_at_cost = 0;
  // In a year still running: that the household's estimate projects the
  // linked businesses' books to the year's end, or (for a caller that keeps
  // them as they stand) that it does not. JSON "projection_note", left out
  // when none.
  std::optional<modules::Bi> projection_note;
  // The suspended passive losses that a rental's sale in the year releases
  // (IRC 469(g)), by activity key: they come into the year whole.
  std::map<std::string, double> passive_released;
  // Form 1040 line 15 before it is floored at 0, as the Capital Loss
  // Carryover Worksheet's line 1 takes it: from the books' own AGI (or the
  // one typed), so the years after carry what this year's page says.
  double taxable_before_floor = 0;

  // The credits of the "CR" rows worked out (JSON "credits"): at the
  // household estimate's figures where it gives them, with their limit by
  // its tax; else at this worksheet's AGI, not yet limited.
  Credits credits;
  // Their inputs from the members, documents and rows; the estimate works
  // them again at its own income.
  CreditInput credit_input;

  // The dependents' own income (JSON "children_income"), and the tax of
  // Form 8814 on the children's the parents report (line 15, on Form 1040
  // line 16; JSON "form8814_tax").
  std::vector<ChildIncome> children;
  double form8814_tax = 0;
  // Form 2441 Part III of the W-2s' dependent care benefits (JSON
  // "care_benefits"); the taxable part is an AGI part of kind
  // "care_benefits", line "1040:1e".
  CareBenefits care_benefits;

  // The row of a catalog key; a key outside the catalog reads as an empty
  // row (amount 0, nothing automatic, nothing deductible).
  const Row& row(std::string_view key) const;
};
void to_json(base::Json& j, const Result& r);

// Schedule A line 17 of the worksheet's rows at another AGI (the one the
// projection reaches): the medical floor, the SALT cap, the mortgage
// insurance phase-out and the gift limits worked at `agi`.
double ItemizedAt(const Result& r, double agi);

// The federal deduction picture of the context's book for the year: rows
// from the tax lines, the hook lists, the household and confirmed documents,
// the AGI estimate, SALT, itemized against standard, Schedule 1-A and the
// taxable-income estimate. Calls each hook element once, in list order.
// Fails only when a tax-line total of the book overflows.
base::Result<Result> Compute(const modules::Ctx& ctx, int year);

// The worksheet as the deductions page, the tips and the tax package show
// it: at the household's one AGI and taxable income (HouseholdTaxableOf).
// Where the estimate's AGI is a dollar or more from the worksheet's own, its
// AGI and lines stand in for the worksheet's (with the adjustments it works
// again: the IRA deduction, the student loan interest and the half of the
// SE tax), and the floors, caps and phase-outs of Schedule A and 1-A are
// worked at it; a typed AGI stays. project as for HouseholdTaxableOf: the
// tax package keeps the books as they stand. In a year still running with
// linked businesses, projection_note says which of the two the page shows.
base::Result<Result> HouseholdCompute(const modules::Ctx& ctx, int year, bool project = true);

// One person's IRA room for the year (Pub 590-A chapters 1 and 2): the
// year's limit with the catch-up at 50, at most the compensation (on a
// joint return with the spouse's added, less what the spouse puts in),
// less the traditional and Roth contributions already made.
struct IRARoom {
  int who = 0;  // 0 the self, 1 the spouse
  std::string name;
  double limit = 0;                   // the year's limit with the catch-up
  std::optional<double> compensation;  // what the room may not exceed; none when not known
  double contributed = 0;             // traditional and Roth, from the card
  double room = 0;
};
// The self's and, on a joint return (or for the health check, `both`) the
// spouse's, in that order; empty without members. Compensation comes from
// the worksheet's IRA figures; an AGI typed over the estimate with no pay the
// books show leaves it unknown.
std::vector<IRARoom> IRARooms(const Result& r, int year, bool both = false);

// ---- federal tax helpers -------------------------------------------------------------------

// Federal income tax on a taxable income (Form 1040 line 16): below
// $100,000 the Tax Table's figure (the tax of its row's midpoint in whole
// dollars), from $100,000 the rate schedules rounded to cents. 0 for zero or
// negative income.
double FedTax(std::string_view status, int year, double taxable);
// The tax by the year's rate schedules alone ("qss" uses the "mfj" ones; a
// status without brackets pays the lowest rate on all), rounded to cents:
// what withholding tables are built on.
double FedTaxSchedule(std::string_view status, int year, double taxable);
// The rate of the bracket holding the income (an income equal to a limit is
// in the lower bracket), as a fraction.
double Marginal(std::string_view status, int year, double taxable);
// FedTax of the income less FedTax of the income reduced by the amount (not
// below 0), in whole dollars; negative for a negative amount.
double FedSaving(std::string_view status, int year, double taxable, double amount);

// ---- tax-saving tips ---------------------------------------------------------------------------

// One suggestion. JSON in field order without `priority`; deadline, action
// and who left out when empty.
struct Tip {
  std::string key;
  std::string category;
  modules::Bi title;
  modules::Bi detail;
  double fed_saving = 0;    // whole dollars
  double state_saving = 0;  // whole dollars
  double saving = 0;
  std::string deadline;  // "YYYY-MM-DD"
  std::string action;    // "household", "profile", "entry" or ""
  std::string who;
  bool state_rate_estimated = false;
  double priority = 0;  // sort weight, highest first
};
void to_json(base::Json& j, const Tip& t);

struct TipsResult {
  int year = 0;
  std::string filing_status;
  double agi = 0;
  double taxable_income = 0;
  double marginal_rate = 0;
  double federal_tax_estimate = 0;
  std::vector<Tip> tips;
  std::vector<modules::Bi> notes;
  double total_possible = 0;
  bool household = false;
  modules::Bi disclaimer;
};
void to_json(base::Json& j, const TipsResult& t);

// The tax-saving suggestions of the context's book for the year, sorted by
// priority (ties keep their order), with notes and their total. Fails only
// when Compute does.
base::Result<TipsResult> Tips(const modules::Ctx& ctx, int year);

}  // namespace qv::tax
