// What the package's source files share among themselves.
#pragma once

#include "internal/modules/modules.h"

namespace qv::scan::detail {

// The calculations and the actions, registered in this order after the kinds.
void registerCalcs(modules::Registry& r);
void registerActions(modules::Registry& r);

}  // namespace qv::scan::detail
