// What the invoice, vendor and deduction-limit files of the business module
// share: their registry functions and small helpers. Not for other
// packages: they go through biz.h and the registry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"

namespace qv::biz::detail {

// The most one invoice line, and the whole invoice, may come to in cents:
// the entry check's limit for one line, which the sale's receivable line
// must pass.
inline constexpr std::int64_t kInvoiceLimit = 1'000'000'000'000'000;

// The income accounts an invoice's sale credits, by account id (a line
// without its own: `fallback`, the account coded 4000), each with the sum
// of its lines' rounded amounts.
std::map<std::string, __int128> IncomeByAccount(const Invoice& inv, const std::string& fallback);

// The number an invoice written without one gets: NextNumber of the
// invoices, from 1000.
std::string NextInvoiceNumber(const ledger::Book& book);

base::Result<base::Json> ValidateCustomer(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Status CustomerDelete(const modules::Ctx& c, std::string_view id);
base::Result<base::Json> ValidateInvoice(const modules::Ctx& c, std::string_view id, std::string_view raw);
base::Status InvoiceDelete(const modules::Ctx& c, std::string_view id);
base::Result<base::Json> ValidateVendor(const modules::Ctx& c, std::string_view id, std::string_view raw);
// "vendor" as the page may see it (VendorOut).
std::string RedactVendor(std::string_view raw);
// Action "vendor_assign": {"vendor": a vendor id or "", "entries": entry
// ids} names the vendor on each entry (Entry::vendor), so the 1099 report
// counts them for it; one "entry.updated" per entry that changes.
// Refusals: "err.bad_request" (no entries, more than 500), "err.not_found"
// (a vendor or an entry that is not kept), the ledger's own (a closed year).
base::Result<modules::ActionResult> VendorAssign(const modules::Ctx& c, std::string_view raw);

base::Result<modules::ActionResult> InvoiceSend(const modules::Ctx& c, std::string_view raw);
base::Result<modules::ActionResult> InvoicePay(const modules::Ctx& c, std::string_view raw);
base::Result<modules::ActionResult> InvoiceVoid(const modules::Ctx& c, std::string_view raw);

// The review of statements' view of the invoices (bank::InvoiceBook): the
// invoices sent and not voided, oldest first, each with its customer's
// name, what it still owes and its payments; the payment of a statement
// line recorded on an invoice ("err.bad_request": no such sent invoice;
// "err.bad_amount": not above 0 or above its balance); and the payment of
// an entry taken off its invoice again (the statement line undone).
std::vector<modules::bank::InvoiceDue> ReviewInvoices(const ledger::Book& book);
base::Result<modules::Op> PayFromStatement(const ledger::Book& book, std::string_view id,
                                           const modules::bank::InvoicePaid& paid);
base::Result<std::optional<modules::Op>> UnpayFromStatement(const ledger::Book& book, std::string_view entry);

base::Result<base::Json> InvoiceAgingCalc(const modules::Ctx& c, const modules::Query& q);
base::Result<base::Json> NEC1099Calc(const modules::Ctx& c, const modules::Query& q);
base::Result<base::Json> DeductionLimitsCalc(const modules::Ctx& c, const modules::Query& q);

// "$" and the shortest plain decimal form of the dollars, without
// separators or trailing zeros: 2500 -> "$2500", 0.5 -> "$0.5".
std::string money0(double dollars);

// The checks of a year's books against the limits, in this order: de
// minimis warnings in entry order, gift notes by recipient, the start-up
// note, the 1099-NEC and 1099-MISC warnings and the payees to choose a
// vendor for (business and nonprofit books), the uncategorized warning.
// business: a US business book (the de minimis, gift and start-up checks
// are for those only); figures: the year's business section;
// nec_threshold in dollars.
std::vector<LimitCheck> limitChecks(const ledger::Book& book, int year, bool business,
                                    const std::map<std::string, double>& figures, double nec_threshold);

}  // namespace qv::biz::detail
