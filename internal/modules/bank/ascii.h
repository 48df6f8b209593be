// Byte-level helpers of the statement readers, for markup and numbers that
// are ASCII whatever the rest of the file is. Not part of the package's
// contract.
#pragma once

#include <cstring>
#include <string_view>

namespace qv::modules::bank {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The first place at or after from where needle stands, ASCII letters
// compared without case; npos when none. Offsets are those of hay itself.
inline size_t findFold(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
  if (from > hay.size() || hay.size() - from < needle.size()) return std::string_view::npos;
  const char first = needle[0];
  const bool letter = (first | 0x20) >= 'a' && (first | 0x20) <= 'z';
  const size_t lastStart = hay.size() - needle.size();
  for (size_t i = from; i <= lastStart; ++i) {
    if (!letter) {
      // Markup starts with '<': jump from one to the next.
      const void* p = std::memchr(hay.data() + i, first, lastStart - i + 1);
      if (p == nullptr) return std::string_view::npos;
      i = static_cast<size_t>(static_cast<const char*>(p) - hay.data());
    } else if (upperAscii(hay[i]) != upperAscii(first)) {
      continue;
    }
    size_t k = 1;
    while (k < needle.size() && upperAscii(hay[i + k]) == upperAscii(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace qv::modules::bank
