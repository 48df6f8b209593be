// What the Schedule C, plan, payer and member files of the business module
// share: their registry functions, the tax hook elements and small helpers.
// Not for other packages: they go through biz.h and the registry.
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
#include "internal/ledger/book.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"

namespace qv::biz::detail {

// ---- numbers -------------------------------------------------------------------------

// Dollars rounded half away from zero to cents. A value so large that it
// holds no cents comes back unchanged (scaling it by 100 would overflow).
double r2(double dollars);
// Dollars rounded half away from zero to whole dollars.
double r0(double dollars);
// The dollars rounded to cents and printed with thousands separators and
// two decimals, no "$" (1234.5 -> "1,234.50").
std::string f2(double dollars);

// The first value of a query parameter read as a plain decimal number
// (optional sign, digits, point, exponent). Nothing when it is missing,
// does not read whole, is not finite, or has more than the 13 integer
// digits an amount may have.
std::optional<double> QueryNumber(const modules::Query& q, std::string_view name);

// ---- Schedule C ------------------------------------------------------------------------

// The sort key of a line code: "C:" dropped, trailing "a" and "b" stripped,
// the rest read as a decimal number (0 when it is not a finite one), plus
// 0.2 for a code ending in "b", else 0.1 for one ending in "a".
double lineOrder(std::string_view code);
// The Schedule C line a Form 1065 line folds onto ("C:27a" for a "1065:"
// line without its own); any other code unchanged.
std::string_view FoldLine(std::string_view code);

// The ordinary slips a year's books show, appended to the warnings: income
// tax paid to the IRS or a state booked on a Schedule C line, and the
// simplified home office claimed beside the home's rent, utilities or
// insurance booked on lines 20b, 25 and 15. `totals` are the line totals
// (dollars) before rounding.
void SlipWarnings(const ledger::Book& book, int year, const Settings& settings,
                  const std::map<std::string, double>& totals, SchedC& sc);

base::Result<base::Json> ScheduleCCalc(const modules::Ctx& c, const modules::Query& q);
base::Result<base::Json> RetireCompareCalc(const modules::Ctx& c, const modules::Query& q);
base::Result<base::Json> SCorpCompareCalc(const modules::Ctx& c, const modules::Query& q);

// What Form 4562 line 11 counts beside the business's own profit, from the
// open personal books whose tax profile of the year links the business (the
// one with the most when several do; all 0 when none does): the W-2 wages
// (HouseholdWages) of the owner, the self or the spouse who owns the book,
// or of both on a joint return; and the net profit, by the share, of the
// other business books that profile links and the same person owns (any of
// them on a joint return), leaving out those that elect section 179
// themselves, whose own limits would have to share it.
struct Line11Extra {
  double wages = 0;
  double other_income = 0;
  bool joint = false;
};
Line11Extra Line11Of(const modules::Ctx& ctx, const ledger::Book& business, int year);
// No section 179 election of the book (Sec179Sources) in the year or
// before it.
bool NoSection179(const ledger::Book& book, int year);
// What the notes on section 179's limit add when line 11 counts more than
// the business's own profit (". The limit counts ..."); empty otherwise.
modules::Bi Line11Note(const Sec179Lines& l);

// The tax module's hook elements: per profile link to an open book, its
// Schedule C net profit by the link's share (AGI), and its deductible half
// of the SE tax by the share with its owner's health insurance and
// retirement contribution unscaled (items).
std::vector<tax::AGIPart> BusinessAGI(const modules::Ctx& ctx, int year, const tax::Profile& p);
std::map<std::string, double> BusinessItems(const modules::Ctx& ctx, int year, const tax::Profile& p);

// ---- payers and members ------------------------------------------------------------------

// The three accounts of member n: 31nn capital, 32nn distributions and 65nn
// guaranteed payments, with types, names and tax line; no id, not active.
std::array<ledger::Account, 3> memberAccounts(int n, std::string_view name);
// nn: the member number as two digits.
std::string MemberCode(std::string_view prefix, int n);

// amount split by the members' pct relative to their total (so they need
// not add up to 100): each rounded half away from zero, the last member
// taking the remainder. Zeros when the total is not above 0.
std::vector<std::int64_t> alloc(std::int64_t amount, const std::vector<Member>& members);

// Natural balances (debit - credit for asset and expense accounts, credit -
// debit otherwise) of the given account ids over each date window, in one
// pass over the entries: result[w][i] for window w and id i. A window is an
// inclusive pair of date texts, an empty bound open. Exact: the sums are
// wider than cents. Ids the book does not know give 0.
struct Window {
  std::string from, to;
};
std::vector<std::vector<__int128>> NaturalSums(const ledger::Book& book, const std::vector<std::string>& ids,
                                               const std::vector<Window>& windows);

base::Result<base::Json> RefuseMemberWrite(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Status RefuseMemberDelete(const modules::Ctx& c, std::string_view id);
base::Result<modules::ActionResult> MemberSave(const modules::Ctx& c, std::string_view raw);
base::Result<modules::ActionResult> MemberDelete(const modules::Ctx& c, std::string_view raw);
base::Result<base::Json> MembersCalc(const modules::Ctx& c, const modules::Query& q);
base::Result<base::Json> YearCloseCalc(const modules::Ctx& c, const modules::Query& q);
base::Result<base::Json> PayersCalc(const modules::Ctx& c, const modules::Query& q);
base::Result<modules::ActionResult> PayerAccount(const modules::Ctx& c, std::string_view raw);

}  // namespace qv::biz::detail
