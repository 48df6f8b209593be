// Texts of the activity log. Stateless.
#pragma once

#include <string>
#include <string_view>

#include "internal/ledger/book.h"

namespace qv::ledger {

// The separator of log texts: space, U+00B7, space.
inline constexpr std::string_view kLogSep = " \u00B7 ";

// date · payee · memo · amount (empty payee and memo left out); empty for
// nullptr.
std::string EntryBrief(const Entry* e);
// The values of "name", "vendor", "payee", "keyword", "title", "date",
// "total", "amount", "filename", "status" of a JSON object, where they are
// non-empty strings or numbers, joined by the separator; empty when the text
// is not an object.
std::string RecBrief(std::string_view raw);
// At most 300 code points; a longer text is cut and "…" appended.
std::string Clip(std::string_view s);

}  // namespace qv::ledger
