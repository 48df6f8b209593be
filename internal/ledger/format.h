// What a book stores that a program of an earlier data format cannot read
// safely: the one list of it, and the format an event needs.
//
// A release that does not know a stored member drops it when the record is
// saved again, or reads the record otherwise (a member's share dated from
// July taken as in force since the books began). Before the first event
// that stores such a member is written, the server raises the book's and
// the data directory's format marks (vault::kFormat), which the releases of
// the earlier formats refuse, so that going back never reads a book partly.
//
// Adding a stored member that an earlier release would drop or misread:
// add its row to kFormatRules (at vault::kFormat; a member that needs a
// newer format raises vault::kFormat and gives FormatRelease its release).
// Nothing else is needed: the check groups the list itself.
// Thread-safe.
#pragma once

#include <string_view>

namespace qv::ledger {

struct FormatRule {
  int format;               // the first data format that reads the member
  std::string_view what;    // a record kind (its "rec.put"), or "entry" (posted or corrected)
  // Path inside it: "flags.aotc"; "lines[].x" looks in every line;
  // "years.*.x" in every value of the object "years".
  std::string_view member;
  // Only where a top-level member has this text: "form=w2". Empty: always.
  std::string_view when = {};
  // The member counts once present, whatever its value (a box typed as 0
  // is a figure); otherwise only a value other than its default does.
  bool present = false;
};

// Every stored member that needs a format above the first, and why.
inline constexpr FormatRule kFormatRules[] = {
    // An LLC member's shares by date: the earlier release applies the
    // latest share to every year (closed years' K-1s included) and drops
    // the dates when the member is saved.
    {2, "llcmember", "shares"},
    // A pledge's payments recorded with it: dropped when the pledge is
    // saved, and the donor statement acknowledges nothing paid.
    {2, "gift", "payments"},
    // A student's American Opportunity mark: dropped when the member is
    // saved, and the credit falls back to the Lifetime Learning credit.
    {2, "member", "flags.aotc"},
    // A fund's class in the years closed before it changed: misread as the
    // fund's class today, and the fund refused on save ("Invalid input").
    {2, "fund", "classes"},
    // Boxes of tax documents the earlier release neither counts nor takes
    // on a save ("Invalid input"): W-2 box 10 (dependent care benefits),
    // 1099-R box 1 and its IRA/SEP/SIMPLE box (0: a pension, lines 5a/5b),
    // 1098-T box 5 (scholarships).
    {2, "taxdoc", "fields.box10", "form=w2", true},
    {2, "taxdoc", "fields.box1", "form=1099-r", true},
    {2, "taxdoc", "fields.ira_sep_simple", "form=1099-r", true},
    {2, "taxdoc", "fields.box5", "form=1098-t", true},
    // The part of a year's HSA total that went through payroll: dropped
    // when the member is saved, and the whole total taken as the member's
    // own (a deduction counted twice). Zero is a figure ("none").
    {2, "member", "years.*.hsa_payroll", {}, true},
    // The vendor a payment is for, on its entry and on the statement line
    // it came from: dropped on a correction, and the 1099 report falls back
    // to the payee's name.
    {2, "entry", "vendor"},
    {2, "banktxn", "vendor"},
    // A vendor's TIN, former names and what it is paid for: dropped when the
    // vendor is saved, and the 1099 report then misses or miscounts it.
    {2, "vendor", "tin"},
    {2, "vendor", "aka"},
    {2, "vendor", "services"},
    {2, "vendor", "services_accounts"},
    // The payer's legal name and TIN for the 1099 filing file: dropped when
    // the business settings are saved.
    {2, "bizsettings", "legal_name"},
    {2, "bizsettings", "tin"},
    // A pay run of supplemental wages and an hourly line's hours of each
    // week or its overtime hours: dropped when the run is saved again, and
    // the run withheld on as regular wages and paid at the straight rate.
    {2, "payrun", "supplemental"},
    {2, "payrun", "lines[].week_hours"},
    {2, "payrun", "lines[].ot_hours"},
    // Boxes of the forms a retiree receives that the earlier release neither
    // counts nor takes on a save: SSA-1099 box 6 (withholding), 1099-INT
    // boxes 3 (Treasury interest), 6 (foreign tax) and 8 (tax-exempt
    // interest), 1099-DIV boxes 5 (section 199A dividends) and 12
    // (exempt-interest dividends).
    {2, "taxdoc", "fields.box6", "form=ssa-1099", true},
    {2, "taxdoc", "fields.box3", "form=1099-int", true},
    {2, "taxdoc", "fields.box6", "form=1099-int", true},
    {2, "taxdoc", "fields.box8", "form=1099-int", true},
    {2, "taxdoc", "fields.box5", "form=1099-div", true},
    {2, "taxdoc", "fields.box12", "form=1099-div", true},
    // A 1099-B's brokerage account and the choice of it over the trades:
    // dropped when the document is saved, and the earlier release lets the
    // 1099-B replace every trade of the year.
    {2, "taxdoc", "account"},
    {2, "taxdoc", "replace_trades"},
    // A purchase of fund shares or by dividend reinvestment (covered from
    // 2012): dropped when the trade is saved, and its lots of 2011 put in
    // box A or D.
    {2, "trade", "fund"},
    // The business's accounting method and the owner's health insurance and
    // plan contribution by year: dropped when the settings are saved, and
    // the books read on the accrual method with one figure for every year.
    {2, "bizsettings", "method"},
    {2, "bizsettings", "years"},
    // Whose Taiwanese practice income it is: dropped when the household
    // profile is saved, and a spouse's income no longer computed apart.
    {2, "twprofile", "practice_of"},
    // A nonprofit's footing with each state's unemployment insurance
    // (reimbursing, not liable, liable): the earlier release books the tax
    // at the rate on every run whatever the footing.
    {2, "bizsettings", "sui_status"},
    {2, "bizsettings", "fl_rt_status"},
    // The Canadian profile's figures by year (T4 boxes, the spouse, child
    // care, capital losses carried in): the earlier release refuses the
    // record as unreadable, computes every year without the T4 figures, and
    // drops the years when the profile is saved.
    {2, "caprofile", "years"},
    // Why the language model last gave a receipt no reading, and when:
    // dropped when the receipt is saved, and the receipt no longer says
    // that its fields are not the model's.
    {2, "receipt", "failure"},
    {2, "receipt", "failed_at"},
    // A member's state from a year on and the day of the move: dropped when
    // the member is saved, and the new state read back into the years
    // before it (a whole year in New York taxed as New Jersey's).
    {2, "member", "years.*.state"},
    {2, "member", "years.*.moved"},
    // The parents' election to report a child's interest and dividends:
    // dropped when the child is saved, and the child's income then left
    // off the return.
    {2, "member", "years.*.form8814"},
    // A W-2's state rows (boxes 15-17): the earlier release refuses the
    // document on a save ("Invalid input") and taxes the whole year's pay
    // in the year-end state.
    {2, "taxdoc", "states"},
};

// The data format an event of the log needs: the highest format of the
// rules whose member the event stores with a value other than its default
// (absent, null, false, 0, "", [] or {}; for a rule of `present`, with any
// value); 1 for every other event.
// `data` is the event's JSON text, read as the JSON reader reads it. Cheap
// for events no rule concerns: the rules are grouped by what they concern
// once, at first use; a record's kind is read from its text without
// building anything, and the text is parsed only when it may hold a member
// that a rule of its kind (or of entries) names.
int FormatNeeded(std::string_view type, std::string_view data);

}  // namespace qv::ledger
