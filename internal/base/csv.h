// CSV in the RFC 4180 form: fields separated by a delimiter, quoted with
// double quotes when they hold the delimiter, a quote or a line break.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace qv::base::csv {

// Appends one record ended by "\r\n" (or "\n" when crlf is false).
void write_row(std::string& out, const std::vector<std::string>& cells, char delim = ',', bool crlf = false);
// Reads every record. Quoted fields may hold delimiters and line breaks;
// a stray quote inside an unquoted field is kept as text. Fails only on an
// unterminated quoted field.
Result<std::vector<std::vector<std::string>>> read_all(std::string_view text, char delim = ',');

}  // namespace qv::base::csv
