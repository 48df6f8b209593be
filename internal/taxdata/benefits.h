// Public benefit thresholds: poverty guidelines, 60 % of state median income,
// the earned income and child tax credits, audit rates by income band and the
// benefit programs with their income limits; and the reviewed update of their
// numbers through text the user pastes from a chat service.
//
// The figures in force are the built-in document with the user's accepted
// numbers (benefits-local.json) laid over it. They and the loaded local record
// sit behind one reader-writer lock and are replaced together, never changed
// in place: readers get copies and may keep them. Thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/taxdata/update.h"

namespace qv::taxdata {

struct BenMeta {
  std::string Updated;  // "YYYY-MM-DD" the figures were last checked
  std::string Note;
};

// Poverty guidelines for the 48 contiguous states and DC.
struct Poverty {
  std::string Source;
  int Year = 0;
  std::vector<double> Base;  // household sizes 1 to 8
  double Add = 0;            // each person beyond the list
};

// 60 % of a state's median income for four persons, for one program year.
struct SMI {
  double Four = 0;
  std::string Period;  // "YYYY-MM-DD/YYYY-MM-DD"
  std::string Source;
};

struct EITC {
  std::string Source;
  int Year = 0;
  std::vector<double> Max;        // 0, 1, 2, 3+ qualifying children
  std::vector<double> EndSingle;  // income where it is fully phased out
  std::vector<double> EndMFJ;
  std::vector<double> RateIn;     // credit percentage of earned income, as a fraction
  std::vector<double> RateOut;    // phase-out percentage
  // The most investment income a filer may have and still claim the credit
  // (IRC 32(i)); 0 when the figures do not give it.
  double InvestMax = 0;
};

struct CTC {
  std::string Source;
  int Year = 0;  // the first tax year these figures are for; 0 when they hold for every year
  double PerChild = 0;
  double Refundable = 0;
  double POSingle = 0;
  double POMFJ = 0;
  double OtherDep = 0;
};

struct AuditBand {
  double To = 0;  // upper income limit; 0 for the open last band
  double Pct = 0;
};

struct Audit {
  std::string Source;
  std::vector<AuditBand> Bands;
  double EITCPct = 0;
};

// An income limit in force over a span of days, in place of a program's
// `pct` (a waiver that raised it for some years).
struct PctPeriod {
  std::string From, To;  // "YYYY-MM-DD", both days included
  double Pct = 0;
};

struct Program {
  std::string ID;
  std::string Scope;  // "US", a state code, or codes joined by commas
  std::string Kind;
  double Pct = 0;      // income limit, percent of the poverty guideline
  std::vector<PctPeriod> Periods;  // other limits over spans of days; JSON "pct_periods"
  // What coverage the program is, for the premium tax credit, which nobody
  // eligible for it can have (IRC 36B(c)(2)(B)): "medicaid", "bhp" (a Basic
  // Health Program) or empty. Its members are adults under 65.
  double FreePct = 0;  // below this the program is free
  double MinPct = 0;   // lower income limit
  std::map<std::string, double> MaybeSt;
  std::map<std::string, double> PctState;
  std::string Need;
  std::string ZH;
  std::string EN;
  std::string WhatZH;
  std::string WhatEN;
  std::string URL;
  std::string Source;
  std::string Coverage;
};

// The limits of a program over one year, in date order: the parts of the
// year each limit is in force (the program's `pct` where no period is).
std::vector<PctPeriod> PctOfYear(const Program& p, int year);

struct Benefits {
  BenMeta Meta;
  Poverty FPL;
  std::vector<Poverty> FPLPast;  // earlier years' guidelines, newest first
  std::string SMINote;
  std::map<std::string, SMI> SMI60;
  taxdata::EITC EITC;
  std::vector<taxdata::EITC> EITCPast;  // earlier years' tables, newest first
  taxdata::CTC CTC;
  std::vector<taxdata::CTC> CTCPast;  // earlier years' figures, each from its "year" on
  taxdata::Audit Audit;
  std::vector<Program> Programs;
};

// The user's accepted figures (benefits-local.json).
struct BenLocal {
  std::string Date;                                           // "YYYY-MM-DD" of acceptance
  std::optional<std::map<std::string, std::string>> Sources;  // null: none given
  std::string Values;                                         // the accepted numbers as raw JSON
};

base::Result<Benefits> ParseBenefits(std::string_view doc);
// The document's shape; limits and `need` are left out when zero or empty.
base::Json ToJson(const Benefits& b);
base::Json ToJson(const BenLocal& l);

// ---- lookups ---------------------------------------------------------------

// A copy of the figures in force.
Benefits Ben();
// The loaded local record, or none while the built-in figures are in force.
std::optional<BenLocal> BenLocalInfo();

// The poverty guideline for a household of n (n below 1 counts as 1); 0 when
// the figures hold no guideline at all.
double FPL(int n);
// The tables of a tax year: the ones in force when they are of that year or
// an earlier one, else the newest kept one of that year or before, else the
// oldest kept.
EITC EITCFor(int year);
CTC CTCFor(int year);
double FPLFor(int year, int n);

// The premium tax credit of a coverage year reads the poverty guidelines of
// the year before (Form 8962 instructions); from 2021 to 2025 it has no
// 400 % limit (IRC §36B(c)(1)(E)).
double PTCGuideline(int year, int n);
bool PTCCapped(int year);

// The EIC Table of Pub 596 and the Form 1040 instructions for an amount:
// the credit (IRC §32(a), (b)) at the middle of the amount's $50 row, to the
// dollar: the credit percentage of it up to the maximum, less the phase-out
// percentage of what it exceeds the phase-out start by. Nothing for an
// amount of 0 or less or one at or above the table's end; a row the end cuts
// short is taken at its own middle and gives at least $1. `children`: 3 or
// more read as 3. 0 when the table lacks the column.
double EICTable(const EITC& t, int children, bool joint, double amount);
// EIC Worksheet A lines 1-6: the table at the earned income and, when AGI
// differs and is at or above the phase-out start, the smaller of that and
// the table at AGI. 0 without earned income or when the table lacks the
// column.
double EITCCredit(const EITC& t, int children, bool joint, double earned, double agi);
// Where that column starts to phase out, to the dollar; 0 when the table
// lacks it.
double EITCStart(const EITC& t, int children, bool joint);

// Size factor of the 60 %-of-median-income limit (45 CFR 96.85).
double SMIPct(int n);

struct SMI60Result {
  double Limit = 0;  // whole dollars
  double Four = 0;
  std::string Period;
  std::string Source;
  bool Found = false;
};
SMI60Result SMI60(std::string_view state, int n);

struct StaleResult {
  bool Stale = false;
  std::string Updated;  // the later of the built-in and the local date
};
// Stale half a year after the last check, and from March of a year whose
// poverty guidelines the figures do not hold yet.
StaleResult BenefitsStale(const base::Time& now);

// ---- reviewed updates ------------------------------------------------------

// The numbers object of a value: the shape of the prompt and of the reply.
base::Json benNumbers(const Benefits& b);
// Lays numbers over `b`. Values of the wrong type fail and change nothing;
// states and programs `b` lacks are ignored; a zero limit or an empty map
// keeps the current one. Guidelines or a credit table of a later year keep
// the ones they replace among the earlier years' (the credit percentages,
// which the numbers do not hold, carry over).
base::Status applyNumbers(Benefits& b, const base::Json& numbers);

// Rebuilds the figures from the built-in document and the given
// benefits-local.json bytes (empty: none). A file that does not parse, or
// whose values lack `fpl`, `eitc` or `ctc` or hold lists later readers cannot
// index, is refused and the figures in force stay.
base::Status LoadBenefitsLocal(std::string_view body);

std::string BenefitsPrompt(const base::Time& now);

struct BenefitsProposal {
  std::vector<Change> Changes;
  std::optional<std::map<std::string, std::string>> Sources;
  std::string Numbers;  // what would be stored, compact JSON
};
// Compares a pasted reply with the figures in force; fails with "unreadable",
// a comparison message, "missing figures" or a type error.
base::Result<BenefitsProposal> BenefitsPropose(std::string_view text);

// The bytes of the new benefits-local.json, dated with now's local date.
base::Result<std::string> BenefitsApplyFile(std::string_view numbers,
                                            const std::optional<std::map<std::string, std::string>>& sources,
                                            const base::Time& now);

}  // namespace qv::taxdata
