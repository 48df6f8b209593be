// What the tax module's source files share: the registry entries' functions
// and the compiled patterns. Not for other packages: they go through tax.h
// and the registry.
#pragma once

#include <re2/re2.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"

namespace qv::tax::detail {

// The three patterns of the tax documents, compiled on first use; a pattern
// that does not compile stops the program.
struct Patterns {
  RE2 blob;    // an empty or well-formed attachment id
  RE2 amount;  // a dollar amount with cents in recognised text
  RE2 object;  // from the first "{" to the last "}"
  Patterns();
};
const Patterns& Pattern();

// Kind validators.
base::Result<base::Json> ValidateMember(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Result<base::Json> ValidateProfile(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Result<base::Json> ValidateTaxDoc(const modules::Ctx& c, std::string_view id, std::string_view raw);
// The profile's links with their books' new ids; a link to a book without
// one is left out.
modules::Relinked RelinkProfile(std::string_view raw, const modules::BookIDs& ids);
// The books a profile's text links, read as GetProfile reads it.
std::vector<std::string> ProfileLinks(std::string_view raw);

// Calculations "household" and "taxdoc_forms".
base::Result<base::Json> HouseholdCalc(const modules::Ctx& c, const modules::Query& q);
base::Result<base::Json> FormsCalc(const modules::Ctx& c, const modules::Query& q);

// Action "taxdoc_extract": a pasted reply, else the document's photo read by
// text recognition, or its PDF by the PDF's own text (with the words'
// places, as a W-2's photo is read); "err.taxdoc_pdf_unreadable" for a PDF
// whose text cannot be read here (a scan, or no PDF text reader), and
// "err.ocr_image_only" for any other file.
base::Result<modules::ActionResult> Extract(const modules::Ctx& c, std::string_view raw);

// Calculations "deductions" and "tax_tips".
base::Result<base::Json> DeductionsCalc(const modules::Ctx& c, const modules::Query& q);
base::Result<base::Json> TipsCalc(const modules::Ctx& c, const modules::Query& q);

// Who of the self and the spouse has a job typed for the year (SetJobsSource).
std::array<bool, 2> JobsTyped(const ledger::Book& book, int year);

// Half away from zero to cents, never -0 (which JSON would print as "-0").
double roundCents(double v);
// Half away from zero to whole dollars, never -0.
double roundDollars(double v);

// x rounded to cents with "," separators and two decimals ("1,234.50").
std::string fmtF(double x);

// A figure of a per-status table; a status the table lacks takes the
// single filer's figure.
double byStatus(const std::map<std::string, double>& m, std::string_view status);

// The parts of the AGI estimate and their rounded sum.
struct AGIEstimate {
  std::vector<AGIPart> parts;
  double agi = 0;
};
// Wages, interest, dividends, retirement, other income and capital gains
// (documents replacing the books' line of the same target), then the parts
// of each AGIProviders element in list order, then the adjustments taken off.
// `children`: the year's ChildrenIncome, whose Form 8814 elections add parts.
AGIEstimate estimateAGI(const modules::Ctx& ctx, int year, const std::map<std::string, double>& totals,
                        const std::map<std::string, double>& docs, double adjustments, const Profile& profile,
                        const std::vector<ChildIncome>& children);

// Schedule D of a year as the Capital Loss Carryover Worksheet reads it:
// the net short-term (line 7) and long-term (line 15) gains, negative for
// losses, and the loss deducted on line 21 (positive).
struct ScheduleD {
  double short_term = 0, long_term = 0, deducted = 0;
};

// Schedule D line 21 once over every capital part with the capital loss
// carried in, and Form 8582's limit on the rental parts with the passive
// losses carried in: each adds a part of its kind to `est` where it changes
// the sum, and `est.agi` is summed again. `adjustments`: the Schedule 1
// adjustments other than the IRA and student loan interest deductions,
// which Form 8582's modified AGI takes off. Returns what carries to the
// next year, the capital losses as if the year's taxable income used the
// whole deducted loss (capitalCarryover works them again once it is
// known), with Schedule D's figures in `sd`; warns of the passive losses
// suspended and of each rental sold, whose released losses go to
// `released` by activity key. A passive loss carried in under the key ""
// (typed without its property) is the one rental's when the year has one,
// and is released once every rental of the year is sold.
Carryover limitLosses(AGIEstimate& est, const Carryover& in, const Profile& p, double adjustments, int year,
                      std::vector<modules::Bi>& warnings, ScheduleD* sd = nullptr,
                      std::map<std::string, double>* released = nullptr);

// Schedule D line 19 by the Unrecaptured Section 1250 Gain Worksheet: lines
// 1-6, the capital parts' unrecaptured gains (each rental's smaller of gain
// and depreciation, no additional depreciation on line 2: straight line);
// line 7, at most the net gain of Form 4797 line 7 (the rentals' gains and
// losses typed, "D:11" and "S1:4"; line 8, the nonrecaptured losses of
// earlier years, is not known and 0); lines 15-18, less Schedule D's net
// short-term loss (line 7) and the long-term loss carried in (line 14).
// 0 unless Schedule D lines 15 and 16 are both gains.
double unrecaptured1250(const std::vector<AGIPart>& parts, const ScheduleD& sd, const Carryover& carried_in);

// The Capital Loss Carryover Worksheet (Schedule D instructions): lines 8
// and 13 into out's capital fields from Schedule D and line 1, the year's
// taxable income before it is floored at 0.
void capitalCarryover(const ScheduleD& sd, double taxable, Carryover& out);

// Schedule A lines 11-14 (Pub 526): the year's cash, property deducted at
// cost and capital gain property, then the gifts carried in (oldest
// first), each within its limit; from 2026 only the part above 0.5 % of
// AGI counts (`floor`, taken off by the caller).
struct GiftLimits {
  double floor = 0, cash = 0, property = 0, carried = 0;
  bool cashCut = false, property50Cut = false, property30Cut = false;
  std::vector<Carryover::Gift> out;  // what carries to the next year
};
GiftLimits giftLimits(int year, double agi, double cash, double property50, double property30,
                      const std::vector<Carryover::Gift>& in);

// The "ira" row's amount split between the self and the spouse (the
// spouse's card figure, the rest the taxpayer's), with their plan cover and
// ages; not known without household members.
IRAInput iraInput(const std::optional<Derived>& household, int year, double amount);

// The credits' inputs of a worksheet: the members, the "CR" rows, the
// documents' W-2 box 10 and the 1098-Ts (by the member each names), the
// compensation of each as the IRA worksheet has it.
CreditInput creditInput(const ledger::Book& book, int year, const Result& r);
// The "dependent_care" and "tuition" rows' notes (in the rows and in their
// groups) saying the credit their amounts give.
void creditNotes(Result& r);

// The confirmed documents of the year that the return reads: all but a
// dependent's (a member who is a child, a dependent or a parent, by name
// trimmed and lower-cased) about their own income (OwnIncomeForm).
std::vector<TaxDoc> ReturnDocs(const ledger::Book& book, int year);

// A member's state rate for saving estimates, in percent.
struct StateRateOf {
  double rate = 0;
  bool estimated = true;  // from the table (or no member), not typed by the user
};
StateRateOf stateRate(const Member* m, int year);

// Whole dollars as "$1,235" ("$-235" when negative).
std::string usd(double dollars);
// " + about 9.3% state" (en) or " + 州税约 9.3%" (zh); empty for a rate of 0.
std::string stTxt(bool zh, double rate);

// A tip with both savings rounded to whole dollars, their sum as saving and
// as priority.
Tip mk(std::string key, std::string category, std::string title_zh, std::string title_en, bool estimated, double fed,
       double state, std::string detail_zh, std::string detail_en, std::string deadline, std::string action,
       std::string who);

// The year a whole-number text names, when it is one from lo to hi and is
// written as its plain decimal digits (so the record a year is looked up by
// is the one it was stored under).
std::optional<int> YearText(std::string_view text, int lo, int hi);

}  // namespace qv::tax::detail
