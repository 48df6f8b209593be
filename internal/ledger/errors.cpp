/*
 * Builds a new not-found error with fixed text on each call.
 */
#include "internal/ledger/errors.h"

namespace qv::ledger {

base::Error ErrNotFound() { return base::Error::not_found("not found"); }

}  // namespace qv::ledger
