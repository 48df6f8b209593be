// Number parsing and rounding shared by every package.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/base/error.h"

namespace qv::base {

// Optional sign and ASCII digits only; blanks, trailing text and overflow fail.
Result<std::int64_t> atoi(std::string_view s);
// Rounds half away from zero to a whole number.
double round_half_away(double v);
// Rounds half away from zero to cents (two decimals), in dollars.
double round_cents(double v);
// Adds or subtracts cents, failing on overflow.
Result<std::int64_t> add_cents(std::int64_t a, std::int64_t b);

}  // namespace qv::base
