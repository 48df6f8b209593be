#include "internal/base/csv.h"

namespace qv::base::csv {

void write_row(std::string& out, const std::vector<std::string>& cells, char delim, bool crlf) {
  bool first = true;
  for (const auto& c : cells) {
    if (!first) out.push_back(delim);
    first = false;
    bool quote = c.find_first_of(std::string{delim, '"', '\n', '\r'}) != std::string::npos ||
                 (!c.empty() && (c.front() == ' ' || c.front() == '\t'));
    if (!quote) {
      out += c;
      continue;
    }
    out.push_back('"');
    for (char ch : c) {
      if (ch == '"') out.push_back('"');
      out.push_back(ch);
    }
    out.push_back('"');
  }
  out += crlf ? "\r\n" : "\n";
}

Result<std::vector<std::vector<std::string>>> read_all(std::string_view t, char delim) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  size_t i = 0;
  bool any = false;  // the current record has content
  while (i < t.size()) {
    char c = t[i];
    if (c == '"' && field.empty()) {
      ++i;
      bool closed = false;
      while (i < t.size()) {
        if (t[i] == '"') {
          if (i + 1 < t.size() && t[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field.push_back(t[i++]);
      }
      if (!closed) return fail(Code::Other, "csv: unterminated quoted field");
      any = true;
      // Text after the closing quote up to the delimiter is kept.
      while (i < t.size() && t[i] != delim && t[i] != '\n' && t[i] != '\r') field.push_back(t[i++]);
      continue;
    }
    if (c == delim) {
      row.push_back(std::move(field));
      field.clear();
      any = true;
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
      ++i;
      if (any || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
      }
      row.clear();
      field.clear();
      any = false;
      continue;
    }
    field.push_back(c);
    any = true;
    ++i;
  }
  if (any || !field.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace qv::base::csv
