// A quick splitter for the compact JSON objects the store itself writes
// (log records and events). Opening a book walks every line, so the common
// case skips building a document tree; anything unusual answers "not in
// that form" and the caller falls back to the full JSON reader.
// Internal to the store. Stateless; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::store::scan {

struct Member {
  std::string_view key;  // without quotes; never holds an escape
  std::string_view raw;  // the value's JSON text (strings with their quotes)
};

struct Object {
  std::array<Member, 8> members;
  size_t size = 0;
};

// Splits s when it is exactly one JSON object with no white space outside
// strings, at most 8 members, keys without escapes or duplicates, and valid
// values (strings of valid UTF-8, nesting at most 64 deep). nullopt otherwise: the text may still be
// valid JSON in another form, or invalid.
std::optional<Object> split_object(std::string_view s);

// The content of a string value without escapes; nullopt for anything else.
std::optional<std::string_view> plain_string(std::string_view raw);
// A whole number without fraction or exponent that fits int64.
std::optional<std::int64_t> integer(std::string_view raw);

}  // namespace qv::store::scan
