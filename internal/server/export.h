// The formula guard of the CSV files the server writes. Stateless.
#pragma once

#include <string>
#include <string_view>

namespace qv::server {

// The text with an apostrophe put in front when its first byte is "=", "+",
// "-", "@", a tab or a carriage return (a spreadsheet would read it as a
// formula), or an apostrophe (so that a first apostrophe is always the
// guard's mark, which the journal import takes off); every other text
// unchanged. Only the first byte is looked at.
std::string csvSafe(std::string_view s);

}  // namespace qv::server
