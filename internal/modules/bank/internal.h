// Internal to the bank module: what its source files share beyond bank.h.
#pragma once

namespace qv::modules::bank::detail {

// Compiles the module's fixed regular expressions, so that a bad one stops
// the program at start rather than failing a request.
void WarmPatterns();

}  // namespace qv::modules::bank::detail
