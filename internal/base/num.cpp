#include "internal/base/num.h"

#include <cmath>

namespace qv::base {

Result<std::int64_t> atoi(std::string_view s) {
  auto bad = [&] { return fail(Code::Other, "invalid number"); };
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return bad();
  std::uint64_t v = 0;
  const std::uint64_t limit = neg ? static_cast<std::uint64_t>(INT64_MAX) + 1 : INT64_MAX;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return bad();
    unsigned d = static_cast<unsigned>(s[i] - '0');
    if (v > (limit - d) / 10) return bad();
    v = v * 10 + d;
  }
  if (neg) return v == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

double round_half_away(double v) { return std::round(v); }

double round_cents(double v) { return std::round(v * 100) / 100; }

Result<std::int64_t> add_cents(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return fail(Code::Other, "amount overflow");
  return r;
}

}  // namespace qv::base
