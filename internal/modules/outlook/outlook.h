// The planning module's outlook for personal books: the household's income
// plan of a year (kind "incomeplan"), and the projection of this year's
// federal and state refund or balance due from it, with the estimated-tax
// safe harbor, a W-4 hint and the income thresholds near the household's AGI.
//
// Thread-safety: every function is stateless and reads books only through
// its arguments; the tax tables and benefit figures are read through their
// own thread-safe lookups.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/util.h"
#include "internal/taxdata/benefits.h"
#include "internal/taxdata/taxdata.h"

namespace qv::outlook {

// Registers kinds "incomeplan" and "kidplan", calculations "outlook",
// "benefits_check" and "kids_plan" and action "outlook_read", all for
// "personal" books, and calculation
// "audit_risk" for every book type; then appends JobWages to the business
// module's wages sources (biz::Register runs first).
void Register(modules::Registry& r);

// ---- the income plan ------------------------------------------------------------------

// One job. Amounts are per month ("monthly"), per year ("yearly", "w2") or
// year-to-date at as_of ("paystub"). JSON in field order; as_of, blob,
// filename and mime left out when empty.
struct Job {
  std::string id;     // position-based; filled on write when empty
  std::string who;    // "self", "spouse" or a child's member id
  std::string label;  // at most 60 characters
  std::string mode;   // "monthly", "yearly", "paystub", "w2"
  modules::Money gross;
  modules::Money fed;
  modules::Money state;
  std::string as_of;     // "YYYY-MM-DD"; required for "paystub"
  std::string blob;      // attachment id of the stub or W-2 picture
  std::string filename;  // at most 120 characters
  std::string mime;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Job& v);
base::Status read_value(const base::Json& j, Job& out);

// Figures of last year's return; an absent amount is unknown, not zero, and
// is left out of the JSON like the empty texts.
struct LastYear {
  std::optional<modules::Money> agi;           // Form 1040 line 11
  std::optional<modules::Money> total_tax;     // line 24
  std::optional<modules::Money> payments;      // line 33
  std::optional<modules::Money> refund;        // line 35a
  std::optional<modules::Money> owed;          // line 37
  std::optional<modules::Money> state_tax;
  std::optional<modules::Money> state_refund;  // negative when owed
  std::string blob;
  std::string filename;  // at most 120 characters
  std::string mime;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const LastYear& v);
base::Status read_value(const base::Json& j, LastYear& out);

// Kind "incomeplan", record id = the four-digit tax year. JSON in field order.
struct Plan {
  int year = 0;
  std::vector<Job> jobs;     // at most 12
  modules::Money other;      // interest, dividends and other income; >= 0
  modules::Money self_emp;   // self-employment kept outside these books; may be < 0
  modules::Money est_fed;    // >= 0
  modules::Money est_state;  // >= 0
  bool annualize = true;     // extrapolate linked business books to a full year
  LastYear last;
  bool saved = false;  // true on every stored plan
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const Plan& v);

// The plan to store for the record id and body, or the refusal:
// "err.bad_request" (body, more than 12 jobs, a job's mode or a negative job
// amount), "err.bad_year" (id not four digits from 2020 to 2100),
// "err.bad_date" (a pay stub without a date of the plan's year),
// "err.bad_amount" [""] (negative other, est_fed or est_state).
base::Result<base::Json> validatePlan(const modules::Ctx& ctx, std::string_view id, std::string_view raw);

// The year's stored plan, or the default (no jobs, zero amounts, annualize
// on, nothing of last year, not saved) when there is none or it does not
// read. Never fails.
Plan GetPlan(const ledger::Book& book, int year);

// Share of the year elapsed on a "YYYY-MM-DD" date, at least one day's
// share; 1 for text that is not a date.
double yearFrac(std::string_view date);

// A job as full-year dollars and the uncertainty of the estimate.
struct Annual {
  double gross = 0;
  double fed = 0;
  double state = 0;
  double uncertainty = 0;
};
Annual annual(const Job& job);

// The W-2 wages of the self and the spouse as the projection counts them
// against the social security wage base when the year's plan has jobs of
// theirs: each job's full-year gross, one employer a job. Nothing when it
// has none (the projection then goes by the W-2s and the books). Register
// hands it to the business module (biz::AddWagesSource).
std::optional<tax::W2Wages> JobWages(const ledger::Book& book, int year);

// One child of the household in a year. JSON: id, name, age, dob.
struct KidInfo {
  std::string id;
  std::string name;
  int age = -1;  // in the year asked for; -1 when the birth date is unknown
  std::string dob;
};
void to_json(base::Json& j, const KidInfo& k);

struct HouseInfo {
  int size = 1;
  std::string state;  // the "self" member's; "" when unknown
  std::vector<KidInfo> kids;
  std::optional<tax::Derived> household;  // none without member records
};
HouseInfo householdInfo(const ledger::Book& book, int year);

// The names of the children who qualify for the earned income credit (Pub
// 596), in the household's order (Schedule EIC lists them): under 19 at the
// year's end, under 24 when a full-time student, any age when permanently
// disabled; an unknown age counts. The flags are the household's members'
// of the same id.
std::vector<std::string> eitcChildNames(const std::vector<KidInfo>& kids, const std::optional<tax::Derived>& household);
// The credit's age test for a filer without a qualifying child: the taxpayer,
// or on a joint return either spouse, is 25 to 64 at the end of the year. An
// unknown age (or no household) passes.
bool eitcAgeTest(const std::optional<tax::Derived>& household, int year, bool joint);

// The earned income credit (Form 1040 line 27), the one figure the refund
// estimate counts and the thresholds table and the benefits check-up name:
// EIC Worksheet A over the year's EIC Table at the earned income and AGI,
// for the children who qualify (eitcChildNames). None when married filing
// separately (unless, from 2021, the spouses lived apart and a child
// qualifies: the profile's `lived_apart`), when investment income is above
// the year's limit (IRC 32(i)), or without a qualifying child when the age
// test fails; `reason` then says why (also for a credit of 0 at an income
// past the table's end). `children` is the number that qualify, uncapped.
struct EitcEstimate {
  int children = 0;
  std::vector<std::string> names;  // of the children who qualify
  double credit = 0;  // whole dollars
  modules::Bi reason;  // why it is 0; empty otherwise
  // Which rule: "mfs", "investment", "age", "earned" or "income" (phased
  // out); empty with a credit.
  std::string why;
};
EitcEstimate eitcEstimate(const taxdata::EITC& table, const std::vector<KidInfo>& kids,
                          const std::optional<tax::Derived>& household, int year, std::string_view filing_status,
                          double earned, double agi, double investment = 0, bool lived_apart = false);

// ---- the projection ----------------------------------------------------------------------

// "$1,234" / "-$50": whole dollars, rounded half away from zero.
std::string usd(double dollars);

// One income line. JSON: label, value, note (left out when none).
struct Item {
  modules::Bi label;
  double value = 0;
  std::optional<modules::Bi> note;
};
void to_json(base::Json& j, const Item& i);

// The form line of an income line the estimate makes itself (its wages, its
// half of the SE tax, its other income typed as one figure): the kind and
// line an AGI part of it takes (tax::AGIPart). Empty for a line of the
// books' own, which keeps the books' kind and line.
struct EstimateLine {
  std::string kind;
  std::string line;
};
EstimateLine LineOf(const Item& i);

struct DueAmt {
  std::string date;  // "YYYY-MM-DD"
  double amount = 0;
  bool overdue = false;  // its date has passed; JSON "overdue" only when set
};
void to_json(base::Json& j, const DueAmt& d);

struct SafeHarbor {
  double required = 0;
  double paid = 0;
  double short_ = 0;  // JSON "short"
  modules::Bi basis;
  // The unpaid instalments (Form 2210's required instalments less what
  // withholding and the estimated payments cover, oldest first): the missed
  // ones, then those still to come; empty when none is unpaid or every date
  // has passed.
  std::vector<DueAmt> due;
  double overdue = 0;  // unpaid on dates already passed: the penalty runs on it
  // Where last year's tax came from when the plan has none typed: this
  // program's estimate of that year from the books. Left out otherwise.
  std::optional<modules::Bi> note;
};
void to_json(base::Json& j, const SafeHarbor& s);

// One estimated tax payment the estimate counts (or a typed figure stands
// for). JSON: kind, source, amount, year, then book, book_name, entry,
// date, issuer when not empty and documented when set.
struct EstPaid {
  std::string kind;       // "federal" or "state"
  std::string source;     // "books" (an estimated tax account) or "document"
  std::string book;       // the book's id (books)
  std::string book_name;
  std::string entry;      // the entry's id (books), the document's id (document)
  std::string date;       // the entry's date; "" for a document
  double amount = 0;      // dollars
  int year = 0;           // the tax year it counts for
  bool documented = false;  // a confirmed document of its amount is the same payment
  std::string issuer;     // a document's
};
void to_json(base::Json& j, const EstPaid& e);

// A confirmed "Estimated tax payment" document of the year.
struct EstDoc {
  std::string id;
  std::string issuer;
  double amount = 0;
};

// Payments to the IRS (federal) or a state's revenue department booked in
// one book on an account other than the estimated tax accounts, which
// nothing counts as estimated tax: their sum and number per account.
struct EstElsewhere {
  std::string book_name;
  std::string book_type;
  std::string account;     // code and English name
  std::string account_zh;  // code and Chinese name
  bool federal = true;
  int count = 0;
  double amount = 0;
};

// Last year's figures as this program estimates them from the books, for
// Form 2210's prior-year safe harbor when none are typed.
struct LastYearTax {
  int year = 0;
  double tax = 0;  // total tax less the refundable credits (Form 2210 line 8)
  double agi = 0;
};
using LastYearSource = std::function<std::optional<LastYearTax>()>;

struct Phaseout {
  std::string key;
  modules::Bi label;
  double start = 0;
  double end = 0;
  double gap = 0;      // start - AGI, rounded
  std::string status;  // "below", "partial", "over"
  modules::Bi tip;
  std::string source;
};
void to_json(base::Json& j, const Phaseout& p);

// Dollars; JSON keys in field order, lists always present, last_refund,
// safe_harbor and w4 left out when absent.
struct Projection {
  int year = 0;
  std::string filing_status;
  std::string state;
  int household_size = 1;
  std::vector<KidInfo> kids;
  std::string basis;  // "jobs", "documents", "books", "last_year"
  std::vector<Item> income;
  double wages = 0;
  double earned = 0;
  double agi = 0;
  double deduction = 0;
  bool itemized = false;
  double taxable = 0;
  double income_tax = 0;  // cents precision
  double se_tax = 0;
  double credits = 0;
  double refundable_credits = 0;
  double total_tax = 0;
  double withheld = 0;
  double estimated_paid = 0;
  double refund = 0;  // negative: balance due
  double range_lo = 0;
  double range_hi = 0;
  double state_tax = 0;
  double state_withheld = 0;
  double state_refund = 0;
  double state_range = 0;
  modules::Bi state_note;
  // A year with a move of the resident state: each state's part of the
  // year (its days, both ends included), worked on its own income (its W-2
  // state wages, the other income by days) against its own withholding;
  // the state figures above are their totals, the refund only of the parts
  // it could estimate. Empty in a year without a move. JSON "state_parts".
  struct StatePart {
    std::string state, from, to;
    int days = 0;
    double wages = 0, income = 0, tax = 0, withheld = 0, refund = 0;
    bool estimated = true;
    modules::Bi note;
  };
  std::vector<StatePart> state_parts;
  // The earned income credit, counted in the refund (Form 1040 line 27;
  // JSON "eitc_possible"), the children it counts, why it is 0
  // ("eitc_reason", left out when it is not), and the investment income its
  // limit is tested on ("eitc_investment").
  double eitc_possible = 0;
  int eitc_children = 0;  // the children the credit counts (eitcEstimate)
  std::vector<std::string> eitc_kids;  // their names; JSON "eitc_kids"
  std::optional<modules::Bi> eitc_reason;
  std::string eitc_why;  // EitcEstimate::why; JSON "eitc_why", left out with the reason
  double eitc_investment = 0;
  // Dependent care benefits above what may be left out (Form 2441 line 26,
  // in wages on Form 1040 line 1e and in `earned`), and the tax of Form
  // 8814 on a child's income the parents report (within `income_tax`, line
  // 16); whole dollars.
  double care_benefits_taxable = 0;
  double form8814_tax = 0;
  std::optional<double> last_refund;
  std::vector<modules::Bi> why;
  std::optional<SafeHarbor> safe_harbor;
  std::optional<modules::Bi> w4;
  std::vector<Phaseout> phaseouts;
  std::vector<modules::Bi> notes;
  bool guessed = false;
  // The year of the tax tables the figures use (another year's when the
  // tables hold none of this one) and the latest year they hold.
  int tables_year = 0;
  int tables_latest = 0;
  // Schedule 1-A at the projected AGI ("tips", "overtime",
  // "car_loan_interest", "senior" when someone is 65) and its total, and the
  // QBI deduction after its limits; rounded to whole dollars.
  std::map<std::string, double> schedule_1a;
  double schedule_1a_total = 0;
  double qbi_deduction = 0;
  // Form 8995 as the QBI deduction above works it, when some linked
  // business has QBI or there are qualified REIT dividends: each business's
  // QBI (line 1), their total (line 4), the component before the income
  // limit (line 10: the businesses' with 20 % of the REIT dividends), the
  // REIT dividends (line 6) and their 20 % (line 9), the taxable income
  // before the deduction (line 11), the net capital gain with the qualified
  // dividends (line 12), the income limit (line 14) and the deduction (line
  // 15); whole dollars. Above the threshold the figures are Form 8995-A's.
  struct Form8995 {
    struct Business {
      modules::Bi name;
      double qbi = 0;
    };
    std::vector<Business> businesses;
    double total = 0, component = 0, taxable_before = 0, net_capital_gain = 0, income_limit = 0, deduction = 0;
    double reit = 0, reit_component = 0;
    bool form_a = false;
  };
  std::optional<Form8995> qbi;
  // The capital-gain worksheet when qualified dividends or net capital gain
  // are taxed at their own rates (the Schedule D Tax Worksheet when
  // Schedule D line 19 holds an unrecaptured section 1250 gain); left out
  // otherwise.
  std::optional<tax::CapGainSheet> cap_gain;
  // Form 8959 (in total_tax; the employers' share withheld is in withheld)
  // and Form 8960; whole dollars.
  double addl_medicare = 0;
  double addl_medicare_withheld = 0;
  double niit = 0;
  // The IRA deduction, the modified AGI it was limited by and the student
  // loan interest as worked at the projected income; unset where the
  // estimate keeps the books' (a typed AGI, last year's figures). Not sent:
  // the deductions page shows them in its own rows.
  std::optional<double> ira_deduction, ira_magi, student_loan;
  // The deductible half of the SE tax as the AGI takes it off (whole
  // dollars, as its line shows it). Not sent either.
  double se_tax_half = 0;
  // In a year still running with linked business books: the day of the
  // year their books reach (0 otherwise), and whether their income was
  // projected from it to the year's end. Not sent: the note says so.
  int books_day = 0;
  bool projected = false;
  // The child and dependent care credit (Schedule 3 line 2) and the
  // nonrefundable education credits (line 3) as the tax takes them, the
  // refundable American Opportunity credit (Form 1040 line 29), whole
  // dollars; and the forms' figures behind them ("credit_figures").
  double care_credit = 0;
  double education_credit = 0;
  double education_refundable = 0;
  // The foreign tax credit (Schedule 3 line 1) as the tax takes it, whole
  // dollars.
  double foreign_credit = 0;
  tax::Credits credit_figures;
  // Treasury interest the state estimate leaves out (dollars), and the
  // tax-exempt interest of line 2a.
  double treasury_interest = 0;
  double tax_exempt_interest = 0;
  // Where `estimated_paid` comes from: "typed" on the refund estimate page,
  // "documents" (the confirmed "Estimated tax payment" documents of the
  // year), or "" with none; and those documents' total, shown when a typed
  // figure replaces it.
  std::string estimated_source;
  double estimated_documents = 0;
  // Every estimated payment of the year: the booked ones (federal and
  // state) and the documents no booked payment stands for, whether or not
  // a typed figure replaces them ("estimated_payments"); the federal and
  // state totals booked; where the state's figure comes from ("typed",
  // "books" or "").
  std::vector<EstPaid> estimated_payments;
  double estimated_booked = 0;
  double state_estimated_booked = 0;
  std::string state_estimated_source;
  // Each one's compensation for an IRA (wages and self-employment earnings
  // less the deductible half of the SE tax), and the Saver's Credit a tip's
  // change put in (Schedule 3 line 4, in total_tax). Not sent.
  double compensation[2] = {0, 0};
  double savers_credit = 0;
};
void to_json(base::Json& j, const Projection::StatePart& s);
void to_json(base::Json& j, const Projection& p);

// A linked business book's figures for the year.
struct BizFigures {
  double net = 0;
  // What its QBI carries besides half the SE tax: the owner's SE health
  // insurance and retirement contributions as AGI takes them off (within
  // biz::OwnerLimits); yearly amounts, neither shared nor extrapolated.
  double qbi_less = 0;
  double wages = 0;     // W-2 wages it paid (Schedule C line 26)
  bool spouse = false;  // the spouse owns it
  // A partner's guaranteed payments (K-1 box 4): income and SE earnings,
  // not QBI; not split by the share.
  double guaranteed = 0;
};

// Everything Project reads besides the plan's arithmetic, gathered from the
// book by Gather and replaceable in tests.
struct Inputs {
  Plan plan;
  std::string filing_status;
  std::vector<tax::Link> links;
  // The tax module's computation of the year.
  double agi = 0;
  // The lines of that AGI (income lines and adjustments), each shown on its own.
  std::vector<tax::AGIPart> agi_parts;
  double standard_deduction = 0;
  double itemized_total = 0;
  bool use_itemized = false;
  bool guessed = false;
  std::map<std::string, double> doc_totals;
  // What the computation's AGI already holds that the projection works out
  // again at its own income: half the SE tax of the linked books and the
  // IRA deduction (with the student loan interest, which the IRA worksheet
  // adds back); whether the AGI was typed.
  double se_half_in_agi = 0;
  double ira_in_agi = 0;
  double student_loan = 0;
  bool agi_typed = false;
  tax::IRAInput ira;
  // The student loan interest paid (before its limit and phase-out), the
  // Social Security benefits and the taxable part the computation's AGI
  // holds: worked out again at the projected income as well.
  double student_loan_paid = 0;
  double social_security = 0;
  double taxable_ss_in_agi = 0;
  // Schedule A at another AGI; without it the itemized total stands as it
  // is. Whether itemizing is forced; the spouse's 65/blind additions in the
  // standard deduction (which a separate return drops for a spouse with
  // income).
  std::function<double(double agi)> itemized_at;
  bool force_itemize = false;
  double standard_spouse = 0;
  // Schedule 1-A amounts claimed with the 65-or-older flags, and the cash
  // gifts deductible without itemizing.
  tax::S1AInput s1a;
  // What the care and education credits are worked from (the tax module's
  // worksheet), worked again here at the projected income.
  tax::CreditInput credit_input;
  // The taxable dependent care benefits the computation's AGI holds (Form
  // 2441 line 26, worked again at the projected earnings); the tax of Form
  // 8814 (line 16); the dependents' own income with its notes; the
  // investment income the earned income credit's limit reads (interest,
  // tax-exempt interest, dividends, net capital gain and rents); whether a
  // separate return's spouses lived apart.
  double care_taxable_in_agi = 0;
  double form8814_tax = 0;
  std::vector<tax::ChildIncome> children;
  double eitc_investment = 0;
  bool lived_apart = false;
  double nonitemizer_charity = 0;
  // The capital-gain worksheet's inputs and Form 8960's income; Schedule D
  // line 19, which takes the Schedule D Tax Worksheet in its place.
  double qualified_dividends = 0;
  double net_capital_gain = 0;
  double investment_income = 0;
  double unrecaptured_1250 = 0;
  // Tax-exempt interest (Form 1040 line 2a), which the Social Security
  // Benefits Worksheet counts; Treasury interest within line 2b, which the
  // state leaves out; qualified REIT dividends (Form 8995 line 6).
  double tax_exempt_interest = 0;
  double treasury_interest = 0;
  double reit_dividends = 0;
  // W-2 wages by person and by employer, as the documents or books say.
  tax::W2Wages w2;
  HouseInfo house;
  taxdata::CTC ctc;
  taxdata::EITC eitc;
  // Schedule C of a linked book; federal tax of a taxable amount; the
  // self-employment tax and its half of a net amount for a person with
  // these W-2 social security wages.
  std::function<BizFigures(const modules::Ctx&, const ledger::Book&, int year)> schedule_c;
  std::function<double(std::string_view status, int year, double taxable)> fed_tax;
  std::function<std::pair<double, double>(int year, double net, double ss_wages)> se_tax;
  // Last year's estimate, worked only when the safe harbor needs it; empty
  // when the books do not hold last year (or the caller needs no safe
  // harbor).
  LastYearSource last_year;
  // A tax-saving tip's change, worked into the estimate (tax::EstimateOf);
  // none for the household's own estimate.
  tax::TipChange change;
  // The estimated payments of the year (GatherEstimates).
  std::vector<EstPaid> booked_estimates;
  std::vector<EstDoc> est_docs;
  std::vector<EstElsewhere> est_elsewhere;
};

// The year's estimated payments booked on the estimated tax accounts of
// the context's book and the open books the links name
// (modules::BookedEstimates), the payments to a tax authority booked
// elsewhere in them, and the confirmed "Estimated tax payment" documents.
void GatherEstimates(const modules::Ctx& ctx, int year, const std::vector<tax::Link>& links, Inputs& in);
// Fills estimated_paid and its source, the documents' total, the booked
// totals and estimated_payments: a figure typed on the plan replaces the
// rest; else the booked federal payments with the documents no booked
// payment of the same amount stands for; else the documents.
void CountEstimates(const Inputs& in, const Plan& plan, Projection& p);
// The booked state payments the state estimate adds (none when a figure is
// typed, which the plan gives it).
double StateEstimates(const Projection& p, const Plan& plan);
// The notes on where the estimated payments come from, and on payments to
// a tax authority booked elsewhere.
void EstimateNotes(const Inputs& in, const Projection& p, std::vector<modules::Bi>& notes);

// The inputs of the context's book for the year. Never fails: a
// computation that cannot be made reads as zeros. Their last_year reads
// the books of ctx, which must outlive them.
Inputs Gather(const modules::Ctx& ctx, int year);

// The year's projection at the context's time. Never fails.
Projection Project(const modules::Ctx& ctx, int year);
// The same for a caller that reads its figures but not its safe harbor:
// last year is not estimated for it.
Projection ProjectFigures(const modules::Ctx& ctx, int year);
Projection Project(const modules::Ctx& ctx, int year, const Inputs& in);

// Fills state_withheld, state_tax, state_refund, state_range and state_note
// from the state, the state withholding s (dollars), the uncertainty h and
// the number of dependents on the return; the projection's Treasury
// interest is left out of the state's income (31 U.S.C. 3124). A change of
// a tip's for that state lowers its taxable income or its tax.
void stateTax(Projection& p, std::string_view state, int year, double s, double h, const Plan& plan,
              int dependents = 0, const tax::TipChange& change = {});
// One state's income tax on a year's income for the projection's filing
// status, with a tip's change for that state: New York by its table
// (IT-201 line 39), another state by its typical rate on the income less
// the deduction given; none for a state without figures.
std::optional<double> StateIncomeTax(std::string_view state, const Projection& p, int year, double income,
                                     double deduction, int dependents, const tax::TipChange& change);
// The same for a year with a move: state_parts, one for each state, and
// their totals. `rows` are the W-2s' state rows of those on the return
// (used only when the W-2s give the wages), f the wages.
void partYearStates(Projection& p, const tax::Move& move, int year, double s, double h, const Plan& plan,
                    int dependents, double f, const std::map<std::string, tax::W2Wages::StateTotal>& rows,
                    const tax::TipChange& change = {});
// Fills why from last_refund and the plan's last-year figures.
void whyChanged(Projection& p, const Plan& plan);
// An estimated-tax due date of the calendar ("YYYY-MM-DD"), moved to the
// next day that is neither a Saturday, a Sunday nor a legal holiday.
std::string DueDate(int y, int m, int d);
// Sets safe_harbor when the balance due is above $1,000. Last year's tax is
// the plan's typed figure, else the estimate `last` gives (asked for only
// then), else unknown.
void safeHarbor(Projection& p, const base::Time& now, const Plan& plan, const LastYearSource& last = nullptr);
// Whether the books hold a whole year: confirmed tax documents of it, a job
// of its income plan, or entries dated in it in books kept from its first
// month on (the household's own and those its profile of the year links).
bool holdsYear(const modules::Ctx& ctx, int year);
// Sets w4 when the balance due is above $500 or the refund above $2,000.
void w4Hint(Projection& p, const base::Time& now);

// The tables the threshold rows read.
struct PhaseTables {
  taxdata::Limits limits;
  double salt_cap = 0;
  double salt_thr = 0;
  taxdata::CTC ctc;
  taxdata::EITC eitc;  // the year's
  // The guideline the year's premium tax credit reads, by household size;
  // none while the credit has no 400 % limit.
  std::function<double(int size)> fpl;
};
PhaseTables TablesFor(int year);

// The income thresholds close to the projection's AGI, in their fixed order.
std::vector<Phaseout> phaseouts(const modules::Ctx& ctx, const Projection& p,
                                const std::optional<tax::Derived>& household);
std::vector<Phaseout> phaseouts(const Projection& p, const std::optional<tax::Derived>& household,
                                const PhaseTables& t);

// ---- reading pay stubs, W-2s and returns ------------------------------------------

// Every amount of a line, left to right, "," removed: a number with at least
// one thousands group (cents optional) or with exactly two decimals, after
// an optional "$". Bare whole numbers (line numbers, years) are not amounts;
// a number too large for a double is left out.
std::vector<double> amounts(std::string_view line);

// The amount of the first line (lower-cased) holding an include keyword and
// no exclude keyword that has amounts itself or, failing that, on the next
// line: the largest for mode "max", the last otherwise. 0 when none does.
double findLine(const std::vector<std::string>& lines, const std::vector<std::string_view>& include,
                const std::vector<std::string_view>& exclude, std::string_view mode);

// gross, fed and state of a pay stub's recognised text, in dollars (0 when
// not found).
std::map<std::string, double> ParsePaystub(std::string_view text);
// agi, tax, payments, refund and owed of a Form 1040's recognised text.
std::map<std::string, double> Parse1040(std::string_view text);

// ---- the benefits check-up ------------------------------------------------------------------

// One program's answer. JSON keys in field order; detail always present.
struct BenefitResult {
  std::string id;
  modules::Bi label;
  modules::Bi what;
  std::string status;  // "likely", "maybe", "check", "no"; "" for a kind not known here
  double limit = 0;    // whole dollars; 0 when none
  double gap = 0;      // round(limit - income) when limit > 0
  modules::Bi detail;
  std::string url;
  std::string source;
  std::string scope;
};
void to_json(base::Json& j, const BenefitResult& r);

// JSON keys in field order.
struct BenefitCheck {
  int year = 0;
  std::string state;
  int household_size = 1;
  double income = 0;  // whole dollars
  double fpl = 0;
  double fpl_pct = 0;  // 0 when the guideline is not above 0
  std::vector<BenefitResult> results;
  bool state_covered = false;
  bool stale = false;
  std::string updated;
  bool local_update = false;
  modules::Bi note;
};
void to_json(base::Json& j, const BenefitCheck& c);

// Everything Diagnose reads besides its arguments, gathered by
// GatherBenefits and replaceable in tests.
struct BenefitInputs {
  Projection projection;
  std::vector<taxdata::Program> programs;
  taxdata::CTC ctc;             // the child tax credit's amounts and phase-out thresholds
  double fpl = 0;               // the year's guideline for the projection's household size
  // The guideline the year's premium tax credit reads (the year before's),
  // and whether its 400 % limit applies that year.
  double ptc_fpl = 0;
  bool ptc_capped = true;
  taxdata::SMI60Result smi60;   // for the projection's state and household size
  taxdata::StaleResult stale;
  bool local_update = false;
  // The ages of the taxpayer and the spouse at the year's end (-1 unknown);
  // empty without members. From 65 a person has Medicare.
  std::vector<int> adult_ages;
};
BenefitInputs GatherBenefits(const modules::Ctx& ctx, int year);

// True for "US", or when a comma-separated piece of the scope, trimmed,
// equals the state exactly.
bool inScope(std::string_view scope, std::string_view state);

// The number of the text with every "," removed: an optional sign, digits
// with an optional fraction, an optional exponent; finite only. "NaN",
// "Inf", hex floats, blanks and overflow do not read.
std::optional<double> parseFloat(std::string_view text);

// The programs of the figures in scope for the household, judged at the
// given income (or the projection's AGI when none is given). Never fails.
BenefitCheck Diagnose(const modules::Ctx& ctx, int year, bool income_given, double income);
BenefitCheck Diagnose(int year, bool income_given, double income, const BenefitInputs& in);

// ---- the audit-risk estimate ------------------------------------------------------------

// One risk factor. JSON: key, weight, title, detail, docs.
struct Factor {
  std::string key;
  int weight = 1;  // 1 or 2
  modules::Bi title;
  modules::Bi detail;
  modules::Bi docs;
};
void to_json(base::Json& j, const Factor& f);

// The result of "audit_risk". JSON keys in field order; factors always present.
struct AuditRisk {
  int year = 0;
  std::string level;  // "low", "medium", "high"
  double income = 0;  // AGI of the projection, or the Schedule C net profit (signed)
  double base_pct = 0;
  std::vector<Factor> factors;
  std::string source;
  modules::Bi note;
};
void to_json(base::Json& j, const AuditRisk& a);

// (book, from, to) -> expense entries without receipts dated in that range,
// both days included. Set once at start-up by the to-do list, before any
// request; while empty no "receipts" factor is produced.
extern std::function<int(const ledger::Book&, std::string_view from, std::string_view to)> CountMissingReceipts;

// The examination rate in percent for an income: the first band whose limit
// is 0 or above the income, raised to the credit rate when eitc is set.
double basePct(bool eitc, double income);
double basePct(const taxdata::Audit& bands, bool eitc, double income);

// The risk factors of one business book's year; a non-empty name is put
// in front of each title as 「name」.
std::vector<Factor> bizFactors(const modules::Ctx& ctx, const ledger::Book& book, int year, std::string_view name);

// The rating of the context's book for the year. Never fails.
AuditRisk Audit(const modules::Ctx& ctx, int year);

// ---- the children's college and savings plan -------------------------------------------

// Kind "kidplan", record id = the child's member id. JSON in field order.
struct KidPlan {
  std::string id;
  int college_year = 0;  // 0: computed from the age; else 2020 to 2100
  modules::Money p529;   // >= 0, as are the other amounts
  std::string owner_529;  // "", "parent", "grandparent", "child"
  modules::Money child_assets;
  modules::Money child_income;
  modules::Money roth_kid;
  std::string trump;           // "", "opened", "claimed"
  std::string zip_under_150k;  // "", "yes", "no"
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const KidPlan& v);

// The plan to store, or the refusal: "err.bad_request" (body, not a child's
// member id, a value outside its list), "err.bad_year", "err.bad_amount" [""].
base::Result<base::Json> validateKidPlan(const modules::Ctx& ctx, std::string_view id, std::string_view raw);

// One piece of advice. JSON keys in field order; source and url left out
// when empty.
struct Advice {
  std::string level;  // "good", "tip", "warn", "todo"
  modules::Bi title;
  modules::Bi detail;
  std::string source;
  std::string url;
};
void to_json(base::Json& j, const Advice& a);

struct KidAdvice {
  KidInfo kid;
  KidPlan plan;  // an empty plan with the id set when none is stored
  int college_year = 0;
  int base_year = 0;
  double income = 0;  // whole dollars
  std::vector<Advice> items;
};
void to_json(base::Json& j, const KidAdvice& k);

// The official pages the advice cites, and the Trump Accounts site's host.
struct OfficialPages {
  std::string_view student_aid, irs_trump, trump_home, trump_host, irs_aotc;
};
extern const OfficialPages kPages;

// One child's items for the year, in their fixed order. Never fails.
KidAdvice kidAdvice(const modules::Ctx& ctx, int year, const KidInfo& kid);
// The household's college items: none unless a child is aged 12 to 24.
std::vector<Advice> familyCollege(const Projection& p);
// The result of "kids_plan": year, kids, family, state, state_529, agi.
base::Json KidsPlan(const modules::Ctx& ctx, int year);

}  // namespace qv::outlook
