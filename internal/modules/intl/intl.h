// Tax calculators for Canadian, mainland Chinese and Taiwanese books: the
// Canadian T1 summary with a federal estimate and the T2125 business lines,
// the mainland individual income tax reconciliation, the mainland business
// income tax (individual business or company) with small-scale VAT, the
// Taiwanese comprehensive income tax and professional-practice income, and
// the profile records holding what the ledger cannot tell (one record "main"
// per book).
//
// The calculators read a book only through tax-line totals passes (the
// calendar year; for VAT each month or quarter), the year-end balance sheet
// where total assets must come from the books, and the profile record; they
// change nothing and answer on
// any book of their types, also one kept in another currency (with a
// warning). Amounts are floating-point units of the book's currency (cents /
// 100); figures the tax rules compute are rounded half away from zero to
// cents where the rules round them. The parameter tables are constant data:
// every function here is stateless and thread-safe.
#pragma once

#include <array>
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

namespace qv::intl {

// Registers the kinds "caprofile", "cnprofile", "twprofile" (personal books)
// and "cnbizprofile" (sole_prop, smllc, mmllc), and the calculations
// "ca_tax", "cn_iit", "tw_tax" (personal books), "t2125", "cn_biz" and
// "tw_biz" (sole_prop, smllc, mmllc). A name already taken stops the program
// (Registry).
void Register(modules::Registry& r);

// One line of a calculator result: a form line number, format code or short
// key, its bilingual label and amount; note is left out of the JSON when
// absent.
struct Line {
  std::string key;
  modules::Bi label;
  double amount = 0;
  std::optional<modules::Bi> note;
};
void to_json(base::Json& j, const Line& l);

// ---- Canada -----------------------------------------------------------------------

// One tax year's figures of the Canadian profile: the T4 boxes, the spouse,
// child care and capital losses of other years.
struct CAYear {
  modules::Money cpp;                  // T4 box 16 of every employer: base and first additional contributions
  std::optional<modules::Money> cpp2;  // T4 box 16A; absent: computed from employment income
  modules::Money ei;                   // T4 box 18
  bool spouse_amount = false;          // claim the spouse amount for a spouse without income
  // The spouse's net income (the spouse's line 23600). Given, the spouse
  // amount is claimed less it and child care goes to the lower income;
  // absent, spouse_amount decides.
  std::optional<modules::Money> spouse_income;
  // The provincial part of the tax deducted (box 22 holds both outside
  // Quebec); absent: not known.
  std::optional<modules::Money> provincial_withheld;
  bool ei_self = false;  // opted in to EI on self-employment earnings (Schedule 13)
  // Why the higher-income spouse may deduct child care (s. 63(2)): "" none,
  // "student", "infirm", "separated", "prison"; with the weeks it lasted
  // (0: not told).
  std::string cc_exception;
  int cc_weeks = 0;  // 0..53
  // Children cared for, by the per-child limit that applies: under 7 at the
  // year's end, 7 to 16, eligible for the disability amount. 0..20 each.
  int children_under7 = 0;
  int children_7to16 = 0;
  int children_disabled = 0;
  // Net capital losses of other years still unused (as the notice of
  // assessment gives them), for line 25300.
  modules::Money capital_losses_in;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const CAYear& y);
base::Status read_value(const base::Json& j, CAYear& out);

struct CAProfile {
  std::string province;  // "" or one of the 13 province and territory codes
  // The figures saved without a year (by the versions before `years`): they
  // count for every year without its own until the owner gives them one.
  modules::Money cpp;
  modules::Money ei;
  bool spouse_amount = false;
  std::optional<modules::Money> cpp2;
  std::optional<modules::Money> spouse_income;
  // Each tax year's figures, keyed by the year's decimal text (1901..2199).
  // Left out of the JSON when empty.
  std::map<std::string, CAYear> years;
  void bind(base::json::Fields& f);

  // The year's own figures; a year without them has the figures saved
  // without a year.
  CAYear Year(int year) const;
  // True when the year has no figures of its own and some were saved
  // without a year: the page asks whose year they are.
  bool Undated(int year) const;
};
void to_json(base::Json& j, const CAProfile& p);

// Federal figures of one year; amounts in dollars, rates in percent.
struct CAParams {
  std::array<double, 4> brackets;  // upper thresholds of the first four brackets
  std::array<double, 5> rates;     // the last applies above the last threshold
  double bpa_max, bpa_min;         // basic personal amount, full and fully phased down
  double med_threshold;            // fixed cap of the medical-expense threshold
  double employment_amt;
  double rrsp;                  // RRSP dollar limit
  double fhsa;                  // FHSA annual deduction limit
  double elig_gross, elig_dtc;  // eligible dividends: gross-up, credit on the grossed-up amount
  double oth_gross, oth_dtc;    // other-than-eligible dividends
  double ympe, yampe;           // CPP maximum and additional maximum pensionable earnings
  double cpp_exempt;            // CPP basic exemption
  double ei_mie;                // EI maximum insurable earnings
  double ei_rate;               // EI employee (and self-employed) premium rate, percent
  // Child care: the annual limits per child (s. 63(3)) under 7, from 7 to
  // 16, eligible for the disability amount.
  double cc_under7, cc_7to16, cc_disabled;
  std::string_view source;
};
// The table by year.
const std::map<int, CAParams>& CATable();
// The year whose parameters serve the asked one: the year itself when the
// table has it; else the greatest table year not after it when that is
// after 2025; else 2025.
int CAParamsYear(int year);

// The province codes a profile may name, in display order.
inline constexpr std::array<std::string_view, 13> kProvinces = {"AB", "BC", "MB", "NB", "NL", "NS", "NT",
                                                                "NU", "ON", "PE", "QC", "SK", "YT"};

// The profile to store for a record write, or "err.bad_request" without
// arguments: the id must be "main", the body must decode strictly, the
// province must be empty or a known code, no amount negative; each year's
// key a year from 1901 to 2199 as plain digits, cc_exception one of its
// words, cc_weeks 0..53, the children's counts 0..20.
base::Result<CAProfile> ValidateCA(std::string_view id, std::string_view raw);

// The T1 summary of the year (keys year, params_year, profile, figures,
// undated, person, lines, federal_tax, tax_before_credits, credits,
// withheld, cpp_payable, ei_payable, cpp_overpaid, ei_overpaid,
// withheld_federal, balance, balance_federal, provincial_tax,
// capital_loss_carryforward,
// warnings, rrsp_limit, source, note). Fails only when the year's totals
// overflow.
base::Result<base::Json> CATax(const ledger::Book& book, int year);
// The T2125 lines of the year with gross, expenses, the net income before
// adjustments (line 9369), the business-use-of-home expenses allowed (line
// 9945) with what carries forward, and net (line 9946). Fails only when the
// year's totals overflow.
base::Result<base::Json> T2125(const ledger::Book& book, int year);

// ---- mainland China ---------------------------------------------------------------

struct CNProfile {
  int children = 0;    // 0..10
  int child_pct = 0;   // 0 (= 100), 50, 100
  int infants = 0;     // 0..10
  int infant_pct = 0;  // 0 (= 100), 50, 100
  bool only_child = false;
  double elder_share = 0;  // monthly share among siblings, 0..1500
  bool loan = false;
  int loan_pct = 0;   // 0 (= 100), 50, 100
  int rent_tier = 0;  // 0 none, 1..3
  bool cont_edu = false;
  bool cert = false;
  int months = 0;     // 0 (= 12) .. 12
  std::string bonus;  // "", "separate", "merge"
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const CNProfile& p);

// Policy figures of one year, in yuan (rates in percent).
struct CNRules {
  double basic_deduction = 60000;
  double child_monthly = 2000;
  double infant_monthly = 2000;
  double elder_monthly = 3000;
  double elder_share_cap = 1500;
  double home_loan_monthly = 1000;
  double cont_edu_monthly = 400;
  double cert_amount = 3600;
  std::array<double, 3> rent_monthly = {1500, 1100, 800};  // tiers 1, 2, 3
  double med_floor = 15000;
  double med_cap = 80000;
  double pension_cap = 12000;
  double health_ins_cap = 2400;
  bool bonus_separate = true;  // the year-end bonus may be taxed apart
  bool half_relief = true;     // individual-business half relief
  bool small_profit = true;    // small low-profit enterprise rate
  double vat_month_exempt = 100000;
  double vat_quarter_exempt = 300000;
  double small_scale_rate = 1;
  std::string source;
};
// The figures of a year: the current ones; before 2023 the older monthly
// amounts (infant care 1,000 in 2022, when it began, and none before); after
// 2027 the reliefs ended.
CNRules CNFor(int year);

// One band of a progressive table: upper bound (inclusive; the last is
// infinite), rate in percent, quick deduction.
struct CNBand {
  double upto;
  int rate;
  double quick;
};
// The first band whose bound is at least the amount.
const CNBand& CNAnnualBand(double amount);
const CNBand& CNMonthlyBand(double amount);

// The profile to store, or "err.bad_request" without arguments: id "main",
// strict decoding, every field within its range.
base::Result<CNProfile> ValidateCN(std::string_view id, std::string_view raw);

// The annual reconciliation of the year; no_filing (both languages, left
// out otherwise) says when a year from 2024 to 2027 need not be filed
// (tax due of 400 or less, or comprehensive income of 120,000 or less).
// Fails only when the year's totals overflow.
base::Result<base::Json> CNIIT(const ledger::Book& book, int year);

// ---- mainland China, business ------------------------------------------------------

struct CNBizProfile {
  std::string period;                    // VAT filing: "" or "quarter" (quarterly), "month"
  bool general = false;                  // general VAT taxpayer: no small-scale VAT
  int urban = 0;                         // urban construction tax rate, percent: 0 (= 7), 1, 5, 7
  bool no_wage = false;                  // owner without comprehensive income: deductions come off business income
  modules::Money special;                // owner's special additional deductions for the year
  modules::Money prepaid;                // income tax prepaid for the year
  int employees = 0;                     // headcount, 0..100000
  std::optional<modules::Money> assets;  // total assets; absent: from the books
  bool restricted = false;               // restricted or prohibited industry
  void bind(base::json::Fields& f);
};
// Every member; assets is null when absent.
void to_json(base::Json& j, const CNBizProfile& p);

// One VAT filing period: "2025-03" (a month) or "2025 Q1" (a quarter), its
// sales and real-estate sales, and its VAT and surcharges (0 when exempt).
struct VATRow {
  std::string period;
  double sales = 0;
  double sales_re = 0;
  bool exempt = false;
  double vat = 0;
  double surcharge = 0;
};
void to_json(base::Json& j, const VATRow& r);

struct VATResult {
  std::vector<VATRow> rows;
  double vat_total = 0;        // the rows' VAT summed, rounded
  double surcharge_total = 0;  // the rows' surcharges summed, rounded
};

// The individual-business income band of a taxable amount (bounds
// inclusive, the last infinite).
const CNBand& CNBusinessBand(double amount);

// The profile to store, or "err.bad_request" without arguments: id "main",
// strict decoding, period "", "quarter" or "month", urban 0, 1, 5 or 7,
// special and prepaid not negative, employees 0..100000, assets absent or not
// negative.
base::Result<CNBizProfile> ValidateCNBiz(std::string_view id, std::string_view raw);

// Small-scale VAT of each month (period "month") or quarter of the year, with
// the surcharges on the rounded VAT; the profile's general flag is not looked
// at. Fails only when a period's totals overflow.
base::Result<VATResult> CNVAT(const ledger::Book& book, int year, const CNBizProfile& profile);

// The year's business income tax: individual-business income tax on a
// "sole_prop" book, corporate income tax otherwise, with the adjusted profit
// and the small-scale VAT. Fails only when the totals or balances overflow.
base::Result<base::Json> CNBusiness(const ledger::Book& book, int year);

// ---- Taiwan ---------------------------------------------------------------------------

struct TWProfile {
  bool married = false;
  int dependents = 0;  // this and the other counts: 0..20
  int age70 = 0;
  int earners = 0;  // salaried people; used only when salaries is empty (older profiles)
  std::vector<modules::Money> salaries;  // each earner's salary, at most 20: the filer, the spouse, dependants
  std::string practice_of;               // whose practice income (9A) it is: "" not told, "self", "spouse"
  int disabled = 0;
  int students = 0;
  int preschool = 0;
  int ltc = 0;
  bool rent_home = false;
  int insured = 0;
  bool div_separate = false;
  void bind(base::json::Fields& f);
};
void to_json(base::Json& j, const TWProfile& p);

// Figures of one year, in NT dollars (rates in percent).
struct TWParams {
  double exempt, exempt70;
  double std_deduction;  // single; doubled when married
  double salary;         // salary special deduction per earner
  double disab;
  double basic_living;  // per person
  std::array<double, 4> brackets;
  std::array<double, 5> rates;
  double savings, tuition, preschool1, preschool2, ltc, rent, ins_cap, mort_cap, div_credit_cap;
  bool estimated;
  std::string_view source;     // Simplified Chinese, as every Chinese text the client converts
  std::string_view source_en;  // the same citation in English
};
const std::map<int, TWParams>& TWTable();
// The year whose parameters serve the asked one: the year itself, else the
// greatest table year not after it, else the first table year.
int TWParamsYear(int year);

// The profile to store, or "err.bad_request" without arguments: id "main",
// strict decoding, every count 0..20, at most 20 salaries, none negative,
// practice_of "", "self" or "spouse".
base::Result<TWProfile> ValidateTW(std::string_view id, std::string_view raw);

// The comprehensive income tax estimate of the year: every income combined,
// and for a married couple whose profile tells whose income is whose, a
// spouse's salary or every income of a spouse computed apart, the lowest
// taken (filing_method, with each in filing_methods). Fails only when the
// year's totals overflow.
base::Result<base::Json> TWTax(const ledger::Book& book, int year);
// Professional-practice income of a business book: revenue, expenses, net;
// the year as text. Fails only when the year's totals overflow.
base::Result<base::Json> TWBiz(const ledger::Book& book, int year);

}  // namespace qv::intl
