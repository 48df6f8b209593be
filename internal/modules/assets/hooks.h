// What the property module adds to the Schedule C of the business module
// and to the deduction worksheet and income estimate of the tax module,
// through their hook lists (Register appends these three functions). The
// owners do not know about assets, rentals, mileage, loans, donor-advised
// funds or trades; these functions turn them into line amounts.
//
// Stateless: every call reads the books again. The functions return values
// and never throw; they run inside the owner's request.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal/ledger/book.h"
#include "internal/modules/modules.h"
#include "internal/modules/tax/tax.h"

namespace qv::assets {

// Extra Schedule C lines of a book's year, in dollars: unposted
// depreciation of assets tied to no property under "C:13" and the business
// standard-mileage deduction, when positive, under "C:9" ("1065:16a" and
// "1065:20" on "mmllc" books). A depreciation key is present as soon as one
// such asset exists; no mileage key without business miles.
std::map<std::string, double> ScheduleCExtras(const modules::Ctx& ctx, const ledger::Book& book, int year);

// The note on the mileage line ("C:9", "1065:20" on "mmllc" books) when the
// year's business mileage is valued with another year's rates, or with none
// (mileageRatesNote); else nothing.
std::map<std::string, modules::Bi> ScheduleCNotes(const modules::Ctx& ctx, const ledger::Book& book, int year);

// Warnings on a book's Schedule C (Form 1065): a year-end posting of
// mileage or depreciation that no longer books what its page gives now,
// and car costs booked on the car line (beyond parking, tolls, interest and
// taxes) beside the standard mileage of cars that use it.
std::vector<modules::Bi> ScheduleCWarnings(const modules::Ctx& ctx, const ledger::Book& book, int year);

// The section 179 elected on the book's assets tied to no property (those
// of Schedule C), by the year placed in service: Sec179Taken in dollars.
std::map<int, double> Sec179Elected(const ledger::Book& book);

// The context book's five "@" deduction sources of the year, always all
// present: "@car_loan", "@charity_mileage", "@daf_cash", "@daf_stock",
// "@medical_mileage"; with "@daf_stock_cost" (the stock gifts under the
// 50 % limit) when not 0, and "@mortgage_qualified" and "@mortgage_balance"
// (HomeDebt) when the book holds a home mortgage of the year.
std::map<std::string, double> DeductionItems(const modules::Ctx& ctx, int year, const tax::Profile& profile);

// Income parts: the context book's Schedule E net, each open linked book's
// net times the owner's share (each with its properties as Form 8582's
// activities), then the year's net stock sales unless the ledger already
// carries "D:13", without the sales of the accounts whose confirmed 1099-B
// figure the user chose over them (tax::BrokerDocs); the tax computation
// limits losses.
std::vector<tax::AGIPart> RentalAGI(const modules::Ctx& ctx, int year, const tax::Profile& profile);

// The net gain of the book's sales of the year by account id, the accounts
// with a sale only (the tax module's TradesSource). The lots are worked
// once for the book as it stands.
std::map<std::string, double> SalesByAccount(const ledger::Book& book, int year);

// On a household book, the Schedule E page's word on Form 8582: the rental
// losses of this book the return suspends this year and those carried in,
// as a warning appended to `e`.
void AddPassiveNote(const modules::Ctx& ctx, int year, base::Json& e);

}  // namespace qv::assets
