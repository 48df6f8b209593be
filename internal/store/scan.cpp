#include "internal/store/scan.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "internal/base/text.h"

namespace qv::store::scan {
namespace {

constexpr int kMaxDepth = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes that end the quick run inside a string: quote, backslash, controls
// and the start of a multi-byte character (checked to be valid UTF-8).
constexpr auto kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// The first position at or after i holding a byte of kStringStop, or the
// size of s. Sixteen bytes at a time where SSE2 is there: event payloads
// are mostly such runs.
size_t plain_run_end(std::string_view s, size_t i) {
#ifdef __SSE2__
  // A signed compare with 0x20 marks the control bytes and, as negative
  // numbers, the non-ASCII ones.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  for (; i + 16 <= s.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                             _mm_cmplt_epi8(v, space));
    if (int bits = _mm_movemask_epi8(m)) return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(bits)));
  }
#endif
  while (i < s.size() && !kStringStop[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// Each skip_* advances i past one well-formed item or returns false.
bool skip_string(std::string_view s, size_t& i) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  const size_t n = s.size();
  for (;;) {
    i = plain_run_end(s, i);
    if (i >= n) return false;
    char c = s[i];
    if (c == '"') {
      ++i;
      return true;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      auto [cp, len] = base::text::decode_rune(s, i);
      if (len == 1 && cp == base::text::kReplacement) return false;
      i += len;
      continue;
    }
    if (c != '\\') return false;  // a raw control character
    if (++i >= n) return false;
    char e = s[i];
    if (e == 'u') {
      if (i + 4 >= n) return false;
      for (int k = 1; k <= 4; ++k)
        if (!is_hex(s[i + k])) return false;
      i += 4;
    } else if (e == '\0' || !std::strchr("\"\\/bfnrt", e)) {
      return false;
    }
    ++i;
  }
}

bool skip_digits(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i > start;
}

bool skip_number(std::string_view s, size_t& i) {
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!skip_digits(s, i)) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!skip_digits(s, i)) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!skip_digits(s, i)) return false;
  }
  return true;
}

bool skip_literal(std::string_view s, size_t& i, std::string_view word) {
  if (s.substr(i, word.size()) != word) return false;
  i += word.size();
  return true;
}

bool skip_value(std::string_view s, size_t& i, int depth);

bool skip_container(std::string_view s, size_t& i, int depth, bool object) {
  if (depth > kMaxDepth) return false;
  char close = object ? '}' : ']';
  ++i;  // past the opening bracket
  if (i < s.size() && s[i] == close) {
    ++i;
    return true;
  }
  for (;;) {
    if (object) {
      if (!skip_string(s, i) || i >= s.size() || s[i] != ':') return false;
      ++i;
    }
    if (!skip_value(s, i, depth + 1) || i >= s.size()) return false;
    if (s[i] == ',') {
      ++i;
      continue;
    }
    if (s[i] != close) return false;
    ++i;
    return true;
  }
}

bool skip_value(std::string_view s, size_t& i, int depth) {
  if (i >= s.size()) return false;
  switch (s[i]) {
    case '"': return skip_string(s, i);
    case '{': return skip_container(s, i, depth, true);
    case '[': return skip_container(s, i, depth, false);
    case 't': return skip_literal(s, i, "true");
    case 'f': return skip_literal(s, i, "false");
    case 'n': return skip_literal(s, i, "null");
    default: return skip_number(s, i);
  }
}

}  // namespace

std::optional<Object> split_object(std::string_view s) {
  Object out;
  if (s.size() < 2 || s.front() != '{') return std::nullopt;
  size_t i = 1;
  if (s[i] == '}') return i + 1 == s.size() ? std::optional(out) : std::nullopt;
  for (;;) {
    size_t key_start = i;
    if (!skip_string(s, i)) return std::nullopt;
    std::string_view key = s.substr(key_start + 1, i - key_start - 2);
    if (key.find('\\') != std::string_view::npos) return std::nullopt;
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    size_t value_start = ++i;
    if (!skip_value(s, i, 1)) return std::nullopt;
    if (out.size == out.members.size()) return std::nullopt;
    for (size_t k = 0; k < out.size; ++k)
      if (out.members[k].key == key) return std::nullopt;
    out.members[out.size++] = {key, s.substr(value_start, i - value_start)};
    if (i >= s.size()) return std::nullopt;
    if (s[i] == ',') {
      ++i;
      continue;
    }
    if (s[i] != '}' || i + 1 != s.size()) return std::nullopt;
    return out;
  }
}

std::optional<std::string_view> plain_string(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  std::string_view body = raw.substr(1, raw.size() - 2);
  if (body.find('\\') != std::string_view::npos) return std::nullopt;
  return body;
}

std::optional<std::int64_t> integer(std::string_view raw) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec != std::errc() || p != raw.data() + raw.size()) return std::nullopt;
  return v;
}

}  // namespace qv::store::scan
