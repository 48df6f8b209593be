// UTF-8 text helpers. An invalid byte always counts as one U+FFFD.
// Unicode classes and case come from utf8proc, never from the C locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::base::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at byte offset i: {code point, byte length}.
// An invalid or truncated sequence gives {U+FFFD, 1}.
std::pair<char32_t, size_t> decode_rune(std::string_view s, size_t i);
// True when the bytes at i are a genuine encoded U+FFFD.
bool is_replacement_at(std::string_view s, size_t i);
void append_rune(std::string& out, char32_t cp);

bool valid_utf8(std::string_view s);
// Every invalid byte replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);
// Code points (invalid bytes count one each).
std::vector<char32_t> runes(std::string_view s);
std::string from_runes(const std::vector<char32_t>& r);

size_t rune_count(std::string_view s);
// The first n code points (invalid bytes replaced).
std::string cut(std::string_view s, size_t n);
// The longest prefix of at most n bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view s, size_t n);

bool is_space(char32_t c);   // Unicode White_Space
bool is_letter(char32_t c);  // general category L*
bool is_digit(char32_t c);   // general category Nd
bool is_upper(char32_t c);
bool is_lower(char32_t c);
char32_t to_lower(char32_t c);
char32_t to_upper(char32_t c);
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Case folding for comparisons that ignore case.
bool equal_fold(std::string_view a, std::string_view b);

// Unicode Default_Ignorable_Code_Point: characters drawn as nothing (zero-
// width space and joiners, direction marks, the soft hyphen, the byte-order
// mark, variation selectors, ...).
bool is_invisible(char32_t c);
bool has_invisible(std::string_view s);
// The text as people read it, for telling whether two texts would look the
// same: NFKC (full-width digits and letters become ASCII, compatibility
// forms their plain letters) with the invisible characters removed. Invalid
// bytes count as U+FFFD.
std::string look_key(std::string_view s);

// Trims Unicode white space at both ends.
std::string_view trim_space(std::string_view s);
// ASCII-only helpers for protocol text.
std::string ascii_lower(std::string_view s);
// Equality ignoring ASCII letter case (header names, JSON member names).
bool ascii_equal_fold(std::string_view a, std::string_view b);
bool has_prefix(std::string_view s, std::string_view p);
bool has_suffix(std::string_view s, std::string_view p);
std::vector<std::string> split(std::string_view s, char sep);

}  // namespace qv::base::text
