// Big-endian reads and writes for font tables. Every read is checked
// against the view it reads from: a read that would pass the end gives 0,
// so a table shorter than its own counts yields empty glyphs and zero
// metrics instead of bytes from outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::pdf::be {

// True when n bytes starting at `at` lie inside b (no overflow for any input).
inline bool fits(std::string_view b, std::uint64_t at, std::uint64_t n) {
  return at <= b.size() && n <= b.size() - at;
}

inline std::uint16_t u16(std::string_view b, std::uint64_t at) {
  if (!fits(b, at, 2)) return 0;
  auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::int16_t s16(std::string_view b, std::uint64_t at) { return static_cast<std::int16_t>(u16(b, at)); }

inline std::uint32_t u32(std::string_view b, std::uint64_t at) {
  if (!fits(b, at, 4)) return 0;
  auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline void put16(std::string& b, std::size_t at, std::uint16_t v) {
  if (at + 2 > b.size()) return;
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v);
}

inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
  if (at + 4 > b.size()) return;
  put16(b, at, static_cast<std::uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<std::uint16_t>(v));
}

inline void append16(std::string& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v >> 8));
  b.push_back(static_cast<char>(v));
}

inline void append32(std::string& b, std::uint32_t v) {
  append16(b, static_cast<std::uint16_t>(v >> 16));
  append16(b, static_cast<std::uint16_t>(v));
}

}  // namespace qv::pdf::be
