// Validators for a new book and a rename (the other rules are methods of
// Book). They build the event payload or fail with a validation error.
#pragma once

#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"

namespace qv::ledger {

// The "book.created" payload: info (name cleaned to 80, type, country,
// currency trimmed and upper-cased or the country's default, created = now
// in UTC, empty id) and the template chart of the type and country, each
// account with a new id and active. Fails, in this order, with
// "err.name_required", "err.bad_book_type", "err.bad_country",
// "err.bad_currency"; an internal error when no random id can be made.
base::Result<BookCreated> NewBook(std::string_view name, std::string_view type, std::string_view country,
                                  std::string_view currency, const base::Time& now);

// The "book.renamed" payload: the name cleaned to 80; "err.name_required".
base::Result<BookRenamed> RenameBook(std::string_view name);

}  // namespace qv::ledger
