// What the package's source files share among themselves.
#pragma once

#include <string_view>

#include "internal/ledger/book.h"
#include "internal/modules/modules.h"

namespace qv::scan::detail {

// The calculations and the actions, registered in this order after the kinds.
void registerCalcs(modules::Registry& r);
void registerActions(modules::Registry& r);

// The account a model's category code names when it may be proposed: an
// active account of what the document books, an expense for what was
// bought, an income for an invoice we issued; else nullptr. A money
// account, owner's draws or a code the book has not would book the amount
// where no report shows it as spent.
const ledger::Account* ModelCategory(const ledger::Book& book, std::string_view code, std::string_view doc_type);

}  // namespace qv::scan::detail
