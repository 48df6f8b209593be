#include "internal/ledger/scan.h"

#include <bit>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "internal/base/text.h"

namespace qv::ledger::detail {
namespace {

constexpr int kMaxDepth = 1000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The position of the first byte at or after i that ends a plain run of
// string text: a quote, a backslash, a control or a non-ASCII byte; the
// size of s when there is none. Sixteen or eight bytes at a time: payloads
// are mostly such runs (ids, dates, memos).
[[gnu::always_inline]] inline size_t plain_run_end(std::string_view s, size_t i) {
#ifdef __SSE2__
  // Sixteen bytes at a time. A signed compare with 0x20 marks the control
  // bytes and, as negative numbers, the non-ASCII ones.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  for (; i + 16 <= s.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                             _mm_cmplt_epi8(v, space));
    if (int bits = _mm_movemask_epi8(m)) return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(bits)));
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t v;
      std::memcpy(&v, s.data() + i, 8);
      std::uint64_t q = v ^ (kOnes * '"'), b = v ^ (kOnes * '\\');
      // High bit of a byte set for a zero byte of q or b, a byte below 0x20
      // or one with its own high bit. A borrow can only mark bytes after a
      // true mark, so the lowest mark is exact.
      std::uint64_t m = (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | (v - kOnes * 0x20) | v) & kHigh;
      if (m) return i + static_cast<size_t>(std::countr_zero(m)) / 8;
    }
  }
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return i;
  }
  return i;
}

}  // namespace

bool KeyIsFolded(std::string_view key, std::string_view name) {
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char a = key[i], b = name[i];
    if (a == b) continue;
    if (a >= 'A' && a <= 'Z') a += 32;
    if (b >= 'A' && b <= 'Z') b += 32;
    if (a != b) return false;
  }
  return true;
}

base::Error TypeError(std::string_view key, std::string_view want) {
  return base::Error::other(fmt::format("json: \"{}\" must be {}", key, want));
}

base::Error Scanner::syntax(std::string_view what) const {
  return base::Error::other(fmt::format("json: {} at offset {}", what, i_));
}

char Scanner::peek() {
  ws();
  return i_ < s_.size() ? s_[i_] : '\0';
}

base::Status Scanner::finish() {
  ws();
  if (i_ != s_.size()) return std::unexpected(syntax("unexpected text after the value"));
  return {};
}

base::Status Scanner::literal(std::string_view word) {
  if (s_.compare(i_, word.size(), word) != 0) return std::unexpected(syntax("invalid literal"));
  i_ += word.size();
  return {};
}

// Positioned at the opening quote; appends the decoded text to out, or
// only checks it when out is null.
base::Status Scanner::string_value(std::string* out) {
  ++i_;
  // The usual string, valid UTF-8 without escapes, is its own text: find
  // its end, then copy it in one piece. Anything else is decoded below.
  std::string_view text;
  if (plain_text(text)) {
    // A new string of the exact size: appending to an empty one would
    // round a short heap text up to 30 bytes, and a book holds many.
    if (!out) return {};
    if (out->empty() && text.size() > out->capacity()) *out = std::string(text);
    else out->append(text);
    return {};
  }
  while (true) {
    // Copy the plain run up to the next quote, backslash, control or
    // non-ASCII byte in one go.
    size_t start = i_;
    i_ = plain_run_end(s_, i_);
    if (out) out->append(s_.substr(start, i_ - start));
    if (i_ >= s_.size()) return std::unexpected(syntax("unterminated string"));
    auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      return {};
    }
    if (c < 0x20) return std::unexpected(syntax("control character in string"));
    if (c >= 0x80) {
      auto [cp, n] = base::text::decode_rune(s_, i_);
      if (out) {
        if (n == 1 && cp == base::text::kReplacement) *out += "\xEF\xBF\xBD";
        else out->append(s_.substr(i_, n));
      }
      i_ += n;
      continue;
    }
    // An escape.
    if (i_ + 1 >= s_.size()) return std::unexpected(syntax("unterminated string"));
    char e = s_[i_ + 1];
    i_ += 2;
    std::string sink;
    std::string& o = out ? *out : sink;
    switch (e) {
      case '"': o.push_back('"'); break;
      case '\\': o.push_back('\\'); break;
      case '/': o.push_back('/'); break;
      case 'b': o.push_back('\b'); break;
      case 'f': o.push_back('\f'); break;
      case 'n': o.push_back('\n'); break;
      case 'r': o.push_back('\r'); break;
      case 't': o.push_back('\t'); break;
      case 'u': {
        auto hex4 = [&](char32_t& v) -> bool {
          if (i_ + 4 > s_.size()) return false;
          v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex_value(s_[i_ + k]);
            if (h < 0) return false;
            v = v << 4 | static_cast<char32_t>(h);
          }
          i_ += 4;
          return true;
        };
        char32_t cp;
        if (!hex4(cp)) return std::unexpected(syntax("bad \\u escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate needs its low half; alone it reads as U+FFFD.
          char32_t lo = 0;
          size_t save = i_;
          if (s_.compare(i_, 2, "\\u") == 0) {
            i_ += 2;
            if (hex4(lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              i_ = save;
              cp = base::text::kReplacement;
            }
          } else {
            cp = base::text::kReplacement;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = base::text::kReplacement;
        }
        base::text::append_rune(o, cp);
        break;
      }
      default: return std::unexpected(syntax("bad escape"));
    }
  }
}

bool Scanner::plain_text(std::string_view& out) {
  size_t j = i_;
  while (true) {
    j = plain_run_end(s_, j);
    if (j >= s_.size()) return false;
    auto c = static_cast<unsigned char>(s_[j]);
    if (c == '"') break;
    if (c < 0x80) return false;  // an escape or a control byte
    auto [cp, n] = base::text::decode_rune(s_, j);
    if (n == 1 && cp == base::text::kReplacement) return false;  // not UTF-8
    j += n;
  }
  out = s_.substr(i_, j - i_);
  i_ = j + 1;
  return true;
}

base::Status Scanner::key(std::string_view& out) {
  ws();
  if (i_ >= s_.size() || s_[i_] != '"') return std::unexpected(syntax("expected a member name"));
  // Fast path: a name without escapes or special bytes is used in place.
  size_t j = plain_run_end(s_, i_ + 1);
  if (j < s_.size() && s_[j] == '"') {
    out = s_.substr(i_ + 1, j - i_ - 1);
    i_ = j + 1;
  } else {
    key_buf_.clear();
    TRY(string_value(&key_buf_));
    out = key_buf_;
  }
  ws();
  if (i_ >= s_.size() || s_[i_] != ':') return std::unexpected(syntax("expected ':'"));
  ++i_;
  return {};
}

base::Status Scanner::number_text(std::string_view& out) {
  size_t start = i_;
  if (i_ < s_.size() && s_[i_] == '-') ++i_;
  if (i_ >= s_.size() || !is_digit(s_[i_])) return std::unexpected(syntax("bad number"));
  if (s_[i_] == '0') ++i_;
  else
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
  if (i_ < s_.size() && s_[i_] == '.') {
    ++i_;
    if (i_ >= s_.size() || !is_digit(s_[i_])) return std::unexpected(syntax("bad number"));
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (i_ >= s_.size() || !is_digit(s_[i_])) return std::unexpected(syntax("bad number"));
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
  }
  out = s_.substr(start, i_ - start);
  return {};
}

base::Status Scanner::read_string(std::string_view k, std::string& out) {
  ws();
  if (at_null()) return {};
  if (i_ >= s_.size() || s_[i_] != '"') return std::unexpected(TypeError(k, "a string"));
  out.clear();
  return string_value(&out);
}

base::Status Scanner::read_text(std::string_view k, base::SharedText& out, bool unique) {
  ws();
  if (at_null()) return {};
  if (i_ >= s_.size() || s_[i_] != '"') return std::unexpected(TypeError(k, "a string"));
  ++i_;
  std::string_view text;
  std::string decoded;
  if (!plain_text(text)) {
    --i_;
    TRY(string_value(&decoded));
    text = decoded;
  }
  if (!pool_) out = base::SharedText(text);
  else out = unique ? pool_->Make(text) : pool_->Intern(text);
  return {};
}

base::Status Scanner::read_int(std::string_view k, std::int64_t& out) {
  char c = peek();
  if (at_null()) return {};
  if (c != '-' && !is_digit(c)) return std::unexpected(TypeError(k, "an integer"));
  // Fast path: at most eighteen digits, no fraction or exponent, so that
  // neither the grammar nor the range can fail. Anything else takes the
  // general path below from the start.
  {
    const size_t start = i_;
    size_t j = i_ + (c == '-');
    std::int64_t v = 0;
    size_t first = j;
    if (j < s_.size() && s_[j] == '0') {
      ++j;
    } else {
      while (j < s_.size() && is_digit(s_[j]) && j - first < 18) v = v * 10 + (s_[j++] - '0');
    }
    bool plain = j > first && !(j < s_.size() && (is_digit(s_[j]) || s_[j] == '.' || s_[j] == 'e' || s_[j] == 'E'));
    if (plain) {
      out = c == '-' ? -v : v;
      i_ = j;
      return {};
    }
    i_ = start;
  }
  std::string_view t;
  TRY(number_text(t));
  bool neg = t[0] == '-';
  std::string_view digits = neg ? t.substr(1) : t;
  std::uint64_t v = 0;
  for (char d : digits) {
    if (!is_digit(d)) return std::unexpected(TypeError(k, "an integer"));  // fraction or exponent
    if (v > (UINT64_MAX - 9) / 10) return std::unexpected(TypeError(k, "an integer in range"));
    v = v * 10 + static_cast<std::uint64_t>(d - '0');
  }
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (neg ? v > kMax + 1 : v > kMax) return std::unexpected(TypeError(k, "an integer in range"));
  out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return {};
}

base::Status Scanner::read_bool(std::string_view k, bool& out) {
  char c = peek();
  if (at_null()) return {};
  if (c == 't') {
    TRY(literal("true"));
    out = true;
    return {};
  }
  if (c == 'f') {
    TRY(literal("false"));
    out = false;
    return {};
  }
  return std::unexpected(TypeError(k, "a boolean"));
}

base::Status Scanner::read_time(std::string_view k, base::Time& out) {
  ws();
  if (at_null()) return {};
  if (i_ >= s_.size() || s_[i_] != '"') return std::unexpected(TypeError(k, "a time"));
  // A plain text is parsed where it lies; only escapes need a copy.
  std::string decoded;
  std::string_view text;
  ++i_;
  if (!plain_text(text)) {
    --i_;
    TRY(string_value(&decoded));
    text = decoded;
  }
  auto t = base::Time::parse_rfc3339(text);
  if (!t) return std::unexpected(t.error().wrap(fmt::format("json: \"{}\"", k)));
  out = *t;
  return {};
}

base::Status Scanner::skip(std::string_view* raw) { return skip_depth(0, raw); }

base::Status Scanner::skip_depth(int depth, std::string_view* raw) {
  if (depth > kMaxDepth) return std::unexpected(syntax("nesting too deep"));
  ws();
  size_t start = i_;
  if (i_ >= s_.size()) return std::unexpected(syntax("unexpected end"));
  char c = s_[i_];
  switch (c) {
    case '"': TRY(string_value(nullptr)); break;
    case '{':
      TRY(object("value", [&](std::string_view, Scanner& s) { return s.skip_depth(depth + 1, nullptr); }));
      break;
    case '[': TRY(array("value", [&](Scanner& s) { return s.skip_depth(depth + 1, nullptr); })); break;
    case 't': TRY(literal("true")); break;
    case 'f': TRY(literal("false")); break;
    case 'n': TRY(literal("null")); break;
    default: {
      std::string_view t;
      TRY(number_text(t));
    }
  }
  if (raw) *raw = s_.substr(start, i_ - start);
  return {};
}

}  // namespace qv::ledger::detail
