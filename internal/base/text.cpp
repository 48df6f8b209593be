#include "internal/base/text.h"

#include <utf8proc.h>

#include <cstdlib>

namespace qv::base::text {

std::pair<char32_t, size_t> decode_rune(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t left = s.size() - i;
  unsigned char c = p[0];
  if (c < 0x80) return {c, 1};
  auto cont = [&](size_t k) { return k < left && (p[k] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (cont(1)) return {char32_t((c & 0x1F) << 6 | (p[1] & 0x3F)), 2};
  } else if (c >= 0xE0 && c <= 0xEF) {
    if (cont(1) && cont(2)) {
      char32_t cp = (c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
    }
  } else if (c >= 0xF0 && c <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      char32_t cp = (c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
    }
  }
  return {kReplacement, 1};
}

bool is_replacement_at(std::string_view s, size_t i) {
  return s.substr(i, 3) == "\xEF\xBF\xBD";
}

void append_rune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    append_rune(out, kReplacement);
  }
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
    auto [cp, n] = decode_rune(s, i);
    if (cp == kReplacement && n == 1) return false;
    i += n;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = decode_rune(s, i);
    if (n == 1 && cp == kReplacement) out += "\xEF\xBF\xBD";
    else out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::vector<char32_t> runes(std::string_view s) {
  std::vector<char32_t> r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = decode_rune(s, i);
    r.push_back(cp);
    i += n;
  }
  return r;
}

std::string from_runes(const std::vector<char32_t>& r) {
  std::string out;
  out.reserve(r.size());
  for (char32_t c : r) append_rune(out, c);
  return out;
}

size_t rune_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += decode_rune(s, i).second;
  return n;
}

std::string cut(std::string_view s, size_t n) {
  std::string out;
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    auto [cp, len] = decode_rune(s, i);
    if (len == 1 && cp == kReplacement) out += "\xEF\xBF\xBD";
    else out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string_view cut_bytes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t i = 0;
  while (i < s.size()) {
    size_t len = decode_rune(s, i).second;
    if (i + len > n) break;
    i += len;
  }
  return s.substr(0, i);
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

static utf8proc_category_t cat(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

bool is_letter(char32_t c) {
  auto k = cat(c);
  return k >= UTF8PROC_CATEGORY_LU && k <= UTF8PROC_CATEGORY_LO;
}
bool is_digit(char32_t c) { return cat(c) == UTF8PROC_CATEGORY_ND; }
bool is_upper(char32_t c) { return utf8proc_isupper(static_cast<utf8proc_int32_t>(c)); }
bool is_lower(char32_t c) { return utf8proc_islower(static_cast<utf8proc_int32_t>(c)); }
char32_t to_lower(char32_t c) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))); }
char32_t to_upper(char32_t c) { return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))); }

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = decode_rune(s, i);
    append_rune(out, to_lower(cp));
    i += n;
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = decode_rune(s, i);
    append_rune(out, to_upper(cp));
    i += n;
  }
  return out;
}

bool equal_fold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto [x, n] = decode_rune(a, i);
    auto [y, m] = decode_rune(b, j);
    if (x != y && to_lower(x) != to_lower(y) && to_upper(x) != to_upper(y)) return false;
    i += n;
    j += m;
  }
  return i == a.size() && j == b.size();
}

bool is_invisible(char32_t c) {
  if (c > 0x10FFFF) return false;
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->ignorable;
}

bool has_invisible(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = decode_rune(s, i);
    if (is_invisible(cp)) return true;
    i += n;
  }
  return false;
}

std::string look_key(std::string_view in) {
  const std::string clean = valid_utf8(in) ? std::string(in) : sanitize_utf8(in);
  utf8proc_uint8_t* out = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
                              static_cast<utf8proc_ssize_t>(clean.size()), &out,
                              static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT |
                                                             UTF8PROC_IGNORE));
  if (n < 0) {
    // Only a failed allocation gets here (the text is valid UTF-8): the
    // invisible characters are still left out.
    std::string kept;
    for (size_t i = 0; i < clean.size();) {
      auto [cp, k] = decode_rune(clean, i);
      if (!is_invisible(cp)) kept.append(clean, i, k);
      i += k;
    }
    return kept;
  }
  std::string key(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  std::free(out);
  return key;
}

std::string_view trim_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    auto [cp, n] = decode_rune(s, b);
    if (!is_space(cp)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    // step back to the start of the last character
    size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && e - k < 4) --k;
    auto [cp, n] = decode_rune(s, k);
    if (k + n != e) { k = e - 1; cp = decode_rune(s, k).first; }
    if (!is_space(cp)) break;
    e = k;
  }
  return s.substr(b, e - b);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool ascii_equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

bool has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool has_suffix(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace qv::base::text
