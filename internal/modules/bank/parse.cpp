// Cells, rows, and the bank CSV and OFX readers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <optional>
#include <tuple>

#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/modules/bank/ascii.h"
#include "internal/modules/bank/parse.h"
#include "internal/modules/util.h"

namespace qv::modules::bank {

namespace text = base::text;

base::Error ErrUnreadable() { return base::Error::validation("err.statement_unreadable"); }

bool IsUnreadable(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v != nullptr && v->key() == "err.statement_unreadable";
}

base::Error ErrTooManyRows() {
  return base::Error::validation("err.too_many_rows", nlohmann::ordered_json::array({kMaxImportRows}));
}

bool IsTooManyRows(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v != nullptr && v->key() == "err.too_many_rows";
}

base::Error ErrEncoding() { return base::Error::validation("err.file_encoding"); }

bool IsEncoding(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v != nullptr && v->key() == "err.file_encoding";
}

std::string norm(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = text::decode_rune(s, i);
    i += n;
    // Only ASCII letters survive, so only code points that lower-case into
    // them matter (the Kelvin sign, for one); the rest is dropped unread.
    char32_t lc = cp < 0x80 ? (cp >= 'A' && cp <= 'Z' ? cp + 32 : cp) : text::to_lower(cp);
    if (lc >= 'a' && lc <= 'z') out.push_back(static_cast<char>(lc));
  }
  return out;
}

std::string hkey(std::string_view in) {
  std::string_view s = text::trim_space(in);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c + 32));
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(static_cast<char>(c));
      continue;
    }
    auto [cp, n] = text::decode_rune(s, i);
    i += n;
    char32_t lc = text::to_lower(cp);
    if (text::is_letter(lc) || text::is_digit(lc)) text::append_rune(out, lc);
  }
  return out;
}

// ---- numbers ---------------------------------------------------------------------

// A plain decimal: digits with at most one point (at least one digit), then
// an optional exponent. No sign, no "inf", "nan" or hex: the float reader
// alone would take those and the cents would overflow.
static bool readDecimal(std::string_view s, double& v) {
  size_t i = 0, digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  if (i != s.size()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// Marks removed from an amount, matched left to right in one pass.
static constexpr std::string_view kAmountNoise[] = {
    "NT$", "HK$", "US$", "CA$", "C$", "A$", "$", " ", "USD", "EUR", "GBP", "CAD", "CNY", "RMB", "TWD",
    "\xC2\xA0" /* U+00A0 */, "\xC2\xA5" /* ¥ */, "\xEF\xBF\xA5" /* ￥ */, "\xE5\x85\x83" /* 元 */,
    "\xE2\x82\xAC" /* € */, "\xC2\xA3" /* £ */, "\t", "\xE2\x80\xAF" /* U+202F, French thousands */,
    "\xE2\x80\x89" /* U+2009, thin space */};

std::pair<std::int64_t, bool> ParseAmount(std::string_view in) {
  const std::string plain = PlainMinus(text::trim_space(in));
  std::string_view s = plain;
  if (s.empty()) return {0, true};
  bool neg = false;
  if (s.size() >= 2 && upperAscii(s[s.size() - 2]) == 'C' && upperAscii(s[s.size() - 1]) == 'R') {
    s = text::trim_space(s.substr(0, s.size() - 2));
  } else if (s.size() >= 2 && upperAscii(s[s.size() - 2]) == 'D' && upperAscii(s[s.size() - 1]) == 'R') {
    s = text::trim_space(s.substr(0, s.size() - 2));
    neg = true;
  }
  // A debit as banks print it: the minus after the amount ("1,650.00-").
  if (s.size() >= 2 && s.back() == '-' && s[s.size() - 2] != '-') {
    s = text::trim_space(s.substr(0, s.size() - 1));
    neg = !neg;
  }
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    s = s.substr(1, s.size() - 2);
    neg = !neg;
  }

  // Drop the marks; keep commas for now to tell a decimal comma apart.
  std::string t;
  t.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool dropped = false;
    for (auto m : kAmountNoise)
      if (s[i] == m[0] && s.substr(i, m.size()) == m) {
        i += m.size();
        dropped = true;
        break;
      }
    if (!dropped) t.push_back(s[i++]);
  }
  // European exports write '1.234,56' and '12,34': a comma followed only by
  // one or two digits is the decimal point, and points before it group
  // thousands. Otherwise commas group thousands ('1,234', '1,234.56').
  size_t last = t.find_last_of(".,");
  bool decimalComma = false;
  if (last != std::string::npos && t[last] == ',') {
    size_t tail = t.size() - last - 1;
    decimalComma = (tail == 1 || tail == 2) && std::all_of(t.begin() + static_cast<long>(last) + 1, t.end(), isDigit);
  }
  std::string u;
  u.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ',') {
      if (decimalComma && i == last) u.push_back('.');
      continue;
    }
    if (t[i] == '.' && decimalComma) continue;
    u.push_back(t[i]);
  }

  std::string_view r = u;
  if (!r.empty() && r.front() == '-') {
    r.remove_prefix(1);
    neg = !neg;
  }
  if (!r.empty() && r.front() == '+') r.remove_prefix(1);
  if (r.empty()) return {0, true};
  double v = 0;
  if (!readDecimal(r, v) || v > 1e12) return {0, false};
  auto cents = static_cast<std::int64_t>(std::trunc(v * 100 + 0.5));
  return {neg ? -cents : cents, true};
}

// ---- dates -----------------------------------------------------------------------

namespace {

enum class Tok { Y4, Y2, M2, M12, D2, D12, Mon, Month, Lit };
struct Step {
  Tok tok;
  char lit = 0;
};

constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};

// Reads one layout over the whole text; the fields it found, or false.
bool matchLayout(std::string_view s, std::initializer_list<Step> layout, int& y, int& m, int& d) {
  size_t i = 0;
  auto num = [&](size_t minLen, size_t maxLen, int& out) {
    size_t k = 0;
    int v = 0;
    while (k < maxLen && i + k < s.size() && isDigit(s[i + k])) v = v * 10 + (s[i + k++] - '0');
    if (k < minLen) return false;
    i += k;
    out = v;
    return true;
  };
  for (const Step& st : layout) {
    switch (st.tok) {
      case Tok::Y4:
        if (!num(4, 4, y)) return false;
        break;
      case Tok::Y2:
        if (!num(2, 2, y)) return false;
        y += y >= 69 ? 1900 : 2000;
        break;
      case Tok::M2:
        if (!num(2, 2, m)) return false;
        break;
      case Tok::M12:
        if (!num(1, 2, m)) return false;
        break;
      case Tok::D2:
        if (!num(2, 2, d)) return false;
        break;
      case Tok::D12:
        if (!num(1, 2, d)) return false;
        break;
      case Tok::Mon:
      case Tok::Month: {
        bool found = false;
        for (int k = 0; k < 12 && !found; ++k) {
          std::string_view name = st.tok == Tok::Mon ? kMonths[k].substr(0, 3) : kMonths[k];
          if (i + name.size() <= s.size() && text::ascii_equal_fold(s.substr(i, name.size()), name)) {
            i += name.size();
            m = k + 1;
            found = true;
          }
        }
        if (!found) return false;
        break;
      }
      case Tok::Lit:
        if (i >= s.size() || s[i] != st.lit) return false;
        ++i;
        break;
    }
  }
  return i == s.size();
}

}  // namespace

namespace {

// Digits at i, at least lo and at most hi of them; their value, or -1.
int digitsAt(std::string_view s, size_t& i, size_t lo, size_t hi) {
  size_t k = 0;
  int v = 0;
  while (k < hi && i + k < s.size() && isDigit(s[i + k])) v = v * 10 + (s[i + k++] - '0');
  if (k < lo) return -1;
  i += k;
  return v;
}

// 2025年3月5日 (the last character may be left out) as 2025/3/5, and
// 114年3月5日 as 114/3/5; "" for anything else.
std::string chineseDate(std::string_view s) {
  constexpr std::string_view kYear = "年", kMonth = "月", kDay = "日";
  size_t i = 0;
  int y = digitsAt(s, i, 1, 4);
  if (y < 0 || s.substr(i, kYear.size()) != kYear) return {};
  i += kYear.size();
  int m = digitsAt(s, i, 1, 2);
  if (m < 0 || s.substr(i, kMonth.size()) != kMonth) return {};
  i += kMonth.size();
  int d = digitsAt(s, i, 1, 2);
  if (d < 0) return {};
  if (s.substr(i) != kDay && i != s.size()) return {};
  return std::to_string(y) + "/" + std::to_string(m) + "/" + std::to_string(d);
}

// A date of the Republic era as Taiwan writes it: a three-digit year, then
// month and day, one separator throughout (114/03/05, 114-3-5, 114.03.05).
bool rocDate(std::string_view s, int& y, int& m, int& d) {
  size_t i = 0;
  y = digitsAt(s, i, 3, 3);
  if (y < 0 || i >= s.size() || (s[i] != '/' && s[i] != '-' && s[i] != '.')) return false;
  const char sep = s[i++];
  m = digitsAt(s, i, 1, 2);
  if (m < 0 || i >= s.size() || s[i++] != sep) return false;
  d = digitsAt(s, i, 1, 2);
  if (d < 0 || i != s.size()) return false;
  y += 1911;
  return true;
}

bool realDate(int y, int m, int d) {
  return y >= 1990 && y <= 2100 && m >= 1 && m <= 12 && d >= 1 && d <= base::days_in_month(y, m);
}

}  // namespace

std::pair<std::string, bool> ParseDate(std::string_view in) {
  std::string_view s = text::trim_space(in);
  // A time of day after the date: cut at the first space or "T" when a colon follows.
  size_t cut = s.find_first_of(" T");
  if (cut != std::string_view::npos && cut > 0 && s.find(':', cut) != std::string_view::npos) s = s.substr(0, cut);
  std::string cn = chineseDate(s);
  if (!cn.empty()) s = cn;

  using enum Tok;
  const Step slash{Lit, '/'}, dash{Lit, '-'}, space{Lit, ' '}, comma{Lit, ','}, dot{Lit, '.'};
  const std::initializer_list<Step> layouts[] = {
      {{Y4}, dash, {M2}, dash, {D2}},
      {{M2}, slash, {D2}, slash, {Y4}},
      {{M12}, slash, {D12}, slash, {Y4}},
      {{M2}, slash, {D2}, slash, {Y2}},
      {{M12}, slash, {D12}, slash, {Y2}},
      {{Y4}, slash, {M2}, slash, {D2}},
      {{Y4}, slash, {M12}, slash, {D12}},
      {{M2}, dash, {D2}, dash, {Y4}},
      {{M12}, dash, {D12}, dash, {Y4}},
      {{D2}, dash, {Mon}, dash, {Y4}},
      {{D12}, dash, {Mon}, dash, {Y4}},
      {{Mon}, space, {D12}, comma, space, {Y4}},
      {{Month}, space, {D12}, comma, space, {Y4}},
      {{D2}, space, {Mon}, space, {Y4}},
      {{Y4}, {M2}, {D2}},
      {{Y4}, dot, {M12}, dot, {D12}},
  };
  for (const auto& layout : layouts) {
    int y = 0, m = 0, d = 0;
    if (!matchLayout(s, layout, y, m, d)) continue;
    if (!realDate(y, m, d)) continue;
    return {base::format_date(y, m, d), true};
  }
  if (int y = 0, m = 0, d = 0; rocDate(s, y, m, d) && realDate(y, m, d)) return {base::format_date(y, m, d), true};

  // A spreadsheet serial day (days since 1899-12-30; a fraction is the time).
  std::string_view num = s;
  if (!num.empty() && (num.front() == '+' || num.front() == '-')) num.remove_prefix(1);
  double v = 0;
  if (readDecimal(num, v) && s.front() != '-' && v > 30000 && v < 80000) {
    std::int64_t days = base::days_from_civil(1899, 12, 30) + static_cast<std::int64_t>(v);
    int y = 0, m = 0, d = 0;
    base::civil_from_days(days, y, m, d);
    return {base::format_date(y, m, d), true};
  }
  return {"", false};
}

// ---- the order of numeric dates ------------------------------------------------------

namespace {

// Two numbers of one or two digits and a year of two or four, one
// separator ("/", "." or "-") between them; a time after it dropped as
// ParseDate drops it.
struct NumericParts {
  int a = 0, b = 0;
  std::string_view year;
};

std::optional<NumericParts> numericDate(std::string_view in) {
  std::string_view s = text::trim_space(in);
  size_t cut = s.find_first_of(" T");
  if (cut != std::string_view::npos && cut > 0 && s.find(':', cut) != std::string_view::npos) s = s.substr(0, cut);
  size_t i = 0;
  const int a = digitsAt(s, i, 1, 2);
  if (a < 0 || i >= s.size() || (s[i] != '/' && s[i] != '.' && s[i] != '-')) return std::nullopt;
  const char sep = s[i++];
  const int b = digitsAt(s, i, 1, 2);
  if (b < 0 || i >= s.size() || s[i] != sep) return std::nullopt;
  const size_t y0 = ++i;
  const int y = digitsAt(s, i, 2, 4);
  if (y < 0 || i != s.size() || i - y0 == 3) return std::nullopt;
  return NumericParts{a, b, s.substr(y0)};
}

}  // namespace

void DateVote::See(std::string_view cell) {
  auto n = numericDate(cell);
  if (!n) return;
  numeric_ = true;
  // Only a real date proves its order: 31/02/2024 proves nothing.
  auto real = [&n](int month, int day) {
    return ParseDate(std::to_string(month) + "/" + std::to_string(day) + "/" + std::string(n->year)).second;
  };
  day_first_ = day_first_ || (n->a > 12 && n->b <= 12 && real(n->b, n->a));
  month_first_ = month_first_ || (n->b > 12 && n->a <= 12 && real(n->a, n->b));
}

NumericDateOrder DateVote::Decide(const DateReading& reading) const {
  NumericDateOrder out;
  out.DayFirst = reading.DayFirstByDefault;
  out.By = "default";
  if (reading.Choice == "dmy" || reading.Choice == "mdy") {
    out.DayFirst = reading.Choice == "dmy";
    out.By = "choice";
  } else if (day_first_ != month_first_) {
    out.DayFirst = day_first_;
    out.By = "file";
  }
  if (!numeric_) return NumericDateOrder{out.DayFirst, "", ""};
  out.Order = out.DayFirst ? "dmy" : "mdy";
  return out;
}

std::pair<std::string, bool> ReadDate(std::string_view cell, bool day_first) {
  auto n = numericDate(cell);
  if (!n) return ParseDate(cell);
  const int month = day_first ? n->b : n->a, day = day_first ? n->a : n->b;
  return ParseDate(std::to_string(month) + "/" + std::to_string(day) + "/" + std::string(n->year));
}

// ---- rows ------------------------------------------------------------------------

namespace {

// One pass of the delimited-text reader. Counting first (Build false) lets a
// hostile file be refused before any cell is stored; the second pass builds.
template <bool Build>
bool scanCSV(std::string_view s, char delim, Rows& rows, std::size_t& total, std::size_t& records,
             std::vector<std::size_t>* lines = nullptr) {
  std::vector<std::string> rec;
  // The file line where each record starts: line ends counted up to it.
  std::size_t line = 1, counted = 0;
  auto lineAt = [&](size_t at) {
    for (; counted < at; ++counted)
      if (s[counted] == '\n' || (s[counted] == '\r' && (counted + 1 >= s.size() || s[counted + 1] != '\n'))) ++line;
    return line;
  };
  std::size_t cells = 0;
  std::string field;
  const size_t n = s.size();
  size_t i = 0;

  // Ends the field; false when a cap is passed.
  auto push = [&] {
    if (++cells > kMaxRowCells || ++total > kMaxFileCells) return false;
    if constexpr (Build) rec.push_back(std::move(field));
    field.clear();
    return true;
  };
  // Consumes a line end at i: LF, CRLF, or a lone CR.
  auto eatLineEnd = [&] {
    if (i < n && s[i] == '\r') {
      ++i;
      if (i < n && s[i] == '\n') ++i;
    } else if (i < n && s[i] == '\n') {
      ++i;
    }
  };

  while (i < n) {
    if (s[i] == '\n' || s[i] == '\r') {  // an empty line
      eatLineEnd();
      continue;
    }
    cells = 0;
    if constexpr (Build)
      if (lines) lines->push_back(lineAt(i));
    for (bool recordDone = false; !recordDone;) {
      field.clear();
      if (i < n && s[i] == '"') {
        ++i;
        for (;;) {
          if (i >= n) {  // an unclosed quote runs to the end
            recordDone = true;
            break;
          }
          char c = s[i];
          if (c == '"') {
            if (i + 1 < n && s[i + 1] == '"') {
              field.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            if (i >= n) {
              recordDone = true;
            } else if (s[i] == delim) {
              ++i;
            } else if (s[i] == '\n' || s[i] == '\r') {
              eatLineEnd();
              recordDone = true;
            } else {
              field.push_back('"');  // a bare quote stays as text and the field goes on
              continue;
            }
            break;
          }
          if (c == '\r' && i + 1 < n && s[i + 1] == '\n') {
            field.push_back('\n');
            i += 2;
            continue;
          }
          field.push_back(c);
          ++i;
        }
      } else {
        size_t j = i;
        while (j < n && s[j] != delim && s[j] != '\n' && s[j] != '\r') ++j;
        if constexpr (Build) field.assign(s.substr(i, j - i));
        i = j;
        if (i < n && s[i] == delim) {
          ++i;
        } else {
          eatLineEnd();
          recordDone = true;
        }
      }
      if (!push()) return false;
    }
    if (++total > kMaxFileCells) return false;
    ++records;
    if constexpr (Build) {
      rows.push_back(std::move(rec));
      rec = {};
    }
  }
  return true;
}

}  // namespace

base::Result<Rows> readCSV(std::string_view s, char delim, std::vector<std::size_t>* lines) {
  Rows rows;
  std::size_t total = 0, records = 0;
  if (!scanCSV<false>(s, delim, rows, total, records))
    // Past the caps after more rows than one import takes: the file is
    // long rather than damaged, and the user is told to split it.
    return std::unexpected(records > kMaxImportRows ? ErrTooManyRows() : ErrUnreadable());
  rows.reserve(records);
  if (lines) {
    lines->clear();
    lines->reserve(records);
  }
  total = records = 0;
  scanCSV<true>(s, delim, rows, total, records, lines);
  return rows;
}

std::string utf16ToUtf8(std::string_view data, bool le) {
  std::string out;
  out.reserve(data.size());
  auto unit = [&](size_t at) {
    auto a = static_cast<unsigned char>(data[at]), b = static_cast<unsigned char>(data[at + 1]);
    return static_cast<char32_t>(le ? (b << 8 | a) : (a << 8 | b));
  };
  for (size_t k = 0; k + 1 < data.size(); k += 2) {
    char32_t u = unit(k);
    if (u >= 0xD800 && u < 0xDC00 && k + 3 < data.size()) {
      char32_t lo = unit(k + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        k += 2;
      }
    }
    text::append_rune(out, u);
  }
  return out;
}

namespace {

// The byte order of text in UTF-16: by its byte-order mark, else by the
// zero bytes of its first two characters where they are ASCII (text in any
// 8-bit encoding has no zero byte). Nothing for other text.
std::optional<bool> utf16Order(std::string_view d) {
  if (d.starts_with("\xFF\xFE")) return true;
  if (d.starts_with("\xFE\xFF")) return false;
  if (d.size() < 4) return std::nullopt;
  if (d[0] != 0 && d[1] == 0 && d[2] != 0 && d[3] == 0) return true;
  if (d[0] == 0 && d[1] != 0 && d[2] == 0 && d[3] != 0) return false;
  return std::nullopt;
}

// Whether text that is not UTF-8 is in a double-byte encoding rather than
// Latin-1: there its bytes above 0x7F mostly stand in pairs and runs (a
// Chinese character is two of them), while Latin-1 text has an accented
// letter here and there among plain ones.
bool doubleByte(std::string_view d) {
  size_t high = 0, paired = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    if (static_cast<unsigned char>(d[i]) < 0x80) continue;
    ++high;
    const bool before = i > 0 && static_cast<unsigned char>(d[i - 1]) >= 0x80;
    const bool after = i + 1 < d.size() && static_cast<unsigned char>(d[i + 1]) >= 0x80;
    paired += before || after;
  }
  return paired >= 4 && 2 * paired >= high;
}

}  // namespace

base::Result<Rows> ReadRows(std::string_view data, std::string_view filename, std::vector<std::size_t>* lines) {
  std::string lname = text::ascii_lower(filename);
  if (text::has_suffix(lname, ".xlsx") || text::has_suffix(lname, ".xlsm") || data.starts_with("PK\x03\x04")) {
    return readXLSX(data, lines);
  }

  std::string converted;
  if (auto le = utf16Order(data)) {
    // Excel's "Unicode Text" and some programs' exports.
    converted = utf16ToUtf8(data, *le);
    data = converted;
  }
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  if (!text::valid_utf8(data)) {
    if (doubleByte(data)) return std::unexpected(ErrEncoding());
    std::string latin;
    latin.reserve(data.size() * 2);
    for (unsigned char c : data) text::append_rune(latin, c);
    converted = std::move(latin);
    data = converted;
  }
  // The first line votes for the delimiter. A lone CR ends it too (old Mac
  // exports have no line feed at all).
  std::string_view first = data;
  size_t eol = data.find_first_of("\r\n");
  if (eol != std::string_view::npos && eol > 0) first = data.substr(0, eol);
  auto semi = std::count(first.begin(), first.end(), ';');
  auto comma = std::count(first.begin(), first.end(), ',');
  auto tab = std::count(first.begin(), first.end(), '\t');
  char delim = semi > comma ? ';' : tab > comma ? '\t' : ',';
  return readCSV(data, delim, lines);
}

// ---- bank CSV --------------------------------------------------------------------

namespace {

constexpr std::string_view kAmountWords[] = {"amount",  "debit",     "credit",   "withdrawals",
                                             "deposits", "withdrawal", "deposit", "amountusd",
                                             "transactionamount", "debits", "credits",
                                             // French, and the currency columns of Canadian banks ("CAD$")
                                             "montant", "retrait", "retraits", "depot", "depots", "cad", "usd"};

// Column titles of Chinese bank exports, in Simplified and Traditional
// characters, as cjkKey gives them.
constexpr std::string_view kDateCn[] = {"交易日期", "记账日期", "記帳日期", "入账日期", "入帳日期",
                                        "交易时间", "交易時間", "日期", "交易日"};
constexpr std::string_view kDescCn[] = {"摘要", "交易摘要", "交易说明", "交易說明", "说明", "說明", "用途"};
constexpr std::string_view kPayeeCn[] = {"对方户名", "對方戶名", "对方户名称", "对方账户名称", "對方帳戶名稱",
                                         "对方账户名", "對方帳戶名", "对方名称", "對方名稱", "交易对方", "交易對方",
                                         "对方单位", "收付款人"};
constexpr std::string_view kAmountCn[] = {"交易金额", "交易金額", "金额", "金額", "发生额", "發生額"};
constexpr std::string_view kDebitCn[] = {"支出金额", "支出金額", "支出", "借方发生额", "借方發生額", "借方金额",
                                         "借方金額", "提款金额", "提款金額", "支取金额", "支取金額"};
constexpr std::string_view kCreditCn[] = {"收入金额", "收入金額", "收入", "存入金额", "存入金額", "存入",
                                          "贷方发生额", "貸方發生額", "贷方金额", "貸方金額", "存款金额", "存款金額"};
constexpr std::string_view kBalanceCn[] = {"余额", "餘額", "账户余额", "帳戶餘額", "结余", "結餘", "可用余额", "可用餘額"};
constexpr std::string_view kMemoCn[] = {"备注", "備註", "附言", "交易附言"};
constexpr std::string_view kCurrencyCn[] = {"币种", "幣別", "币别", "幣種", "货币", "貨幣"};

// The base letter of an accented Latin-1 letter (U+00C0 to U+00FF), or 0.
char32_t baseLetter(char32_t c) {
  static constexpr std::string_view kBase = "AAAAAAACEEEEIIIIDNOOOOO.OUUUUY.saaaaaaaceeeeiiiidnooooo.ouuuuy.y";
  if (c < 0xC0 || c > 0xFF || kBase[c - 0xC0] == '.') return 0;
  return static_cast<char32_t>(kBase[c - 0xC0]);
}

// A header cell's key among Latin headers: its accents dropped ("Débit",
// "Dépôt" and "Libellé" read as debit, depot and libelle), then norm.
std::string latinKey(std::string_view cell) {
  std::string folded;
  folded.reserve(cell.size());
  for (size_t i = 0; i < cell.size();) {
    auto [cp, n] = text::decode_rune(cell, i);
    i += n;
    char32_t b = baseLetter(cp);
    text::append_rune(folded, b ? b : cp);
  }
  return norm(folded);
}

// A header cell's key among Chinese headers: hkey, without a unit after
// the title ("收入金额(元)", "金额（人民币）"); empty for a cell in ASCII.
std::string cjkKey(std::string_view cell) {
  if (std::ranges::all_of(cell, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return {};
  std::string k = hkey(cell);
  for (std::string_view unit : {"元", "人民币", "人民幣", "新台币", "新台幣", "rmb", "cny", "ntd", "twd"})
    if (k.size() > unit.size() && k.ends_with(unit)) {
      k.resize(k.size() - unit.size());
      break;
    }
  return k;
}

template <size_t N>
bool oneOf(std::string_view key, const std::string_view (&words)[N]) {
  return !key.empty() && std::find(std::begin(words), std::end(words), key) != std::end(words);
}

bool isHeader(const std::vector<std::string>& row) {
  bool date = false, amount = false;
  for (const auto& cell : row) {
    std::string k = latinKey(cell);
    if (k.find("date") != std::string::npos || k == "posted") date = true;
    if (std::find(std::begin(kAmountWords), std::end(kAmountWords), k) != std::end(kAmountWords)) amount = true;
    std::string cn = cjkKey(cell);
    if (oneOf(cn, kDateCn)) date = true;
    if (oneOf(cn, kAmountCn) || oneOf(cn, kDebitCn) || oneOf(cn, kCreditCn)) amount = true;
  }
  return date && amount;
}

// The column of the first synonym that is a header key, else of the first
// key (in byte order) containing a synonym, in synonym order; -1 for none.
int findColumn(const std::map<std::string, int>& header, std::initializer_list<std::string_view> synonyms) {
  for (auto syn : synonyms)
    if (auto it = header.find(std::string(syn)); it != header.end()) return it->second;
  for (auto syn : synonyms)
    for (const auto& [key, col] : header)
      if (key.find(syn) != std::string::npos) return col;
  return -1;
}

// The column of the first Chinese title that the header has; -1 for none.
template <size_t N>
int findChinese(const std::map<std::string, int>& header, const std::string_view (&titles)[N]) {
  for (auto t : titles)
    if (auto it = header.find(std::string(t)); it != header.end()) return it->second;
  return -1;
}

std::string_view cellAt(const std::vector<std::string>& row, int col) {
  if (col < 0 || static_cast<size_t>(col) >= row.size()) return {};
  return text::trim_space(row[static_cast<size_t>(col)]);
}

// ^\d{1,2}/\d{1,2}/\d{2,4}$ on ASCII digits.
bool slashDate(std::string_view s) {
  size_t i = 0;
  auto digits = [&](size_t lo, size_t hi) {
    size_t k = 0;
    while (i < s.size() && isDigit(s[i]) && k < hi) ++i, ++k;
    return k >= lo;
  };
  return digits(1, 2) && i < s.size() && s[i++] == '/' && digits(1, 2) && i < s.size() && s[i++] == '/' &&
         digits(2, 4) && i == s.size();
}

void noteOrder(ParsedStatement& st, const NumericDateOrder& order) {
  st.DateOrder = order.Order;
  st.DateOrderBy = order.By;
}

base::Result<ParsedStatement> parseHeaderless(const Rows& rows, ParsedStatement st, const DateReading& dates) {
  DateVote vote;
  for (const auto& row : rows)
    if (row.size() >= 2 && slashDate(text::trim_space(row[0]))) vote.See(row[0]);
  const NumericDateOrder order = vote.Decide(dates);
  noteOrder(st, order);
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    // Without a header only a row that starts like a date is a transaction.
    if (row.size() < 2 || !slashDate(text::trim_space(row[0]))) continue;
    auto [date, dok] = ReadDate(row[0], order.DayFirst);
    auto [amt, aok] = ParseAmount(row[1]);
    if (!dok || !aok) st.Skipped.push_back(r + 1);
    if (!dok || !aok || amt == 0) continue;
    if (st.Txns.size() == kMaxImportRows) return std::unexpected(ErrTooManyRows());
    Txn t;
    t.Date = date;
    t.Amt = amt;
    if (row.size() > 2) t.Desc = text::trim_space(row.back());
    st.Txns.push_back(std::move(t));
  }
  if (st.Txns.empty()) return std::unexpected(ErrUnreadable());
  return st;
}

// Whether the rows run oldest first. The dates tell when the first and last
// differ; on one day the running balances do: oldest first, each balance is
// the one before plus its own amount; newest first, the one before less its
// amount. Neither telling (one balance), the file is taken as oldest first.
bool oldestFirst(const std::vector<Txn>& txns, const std::vector<std::pair<size_t, std::int64_t>>& balances) {
  if (txns.front().Date != txns.back().Date) return txns.front().Date < txns.back().Date;
  int forward = 0, backward = 0;
  for (size_t k = 1; k < balances.size(); ++k) {
    const auto& [i, before] = balances[k - 1];
    const auto& [j, after] = balances[k];
    if (j != i + 1) continue;  // only neighbours say which way the amount went
    forward += after - before == txns[j].Amt;
    backward += before - after == txns[i].Amt;
  }
  return backward <= forward;
}

}  // namespace

bool holdsSomething(const std::vector<std::string>& row) {
  return std::ranges::any_of(row, [](const std::string& c) { return !text::trim_space(c).empty(); });
}

base::Result<ParsedStatement> ParseCSV(const Rows& rows, bool card, const DateReading& dates) {
  ParsedStatement st;
  st.Format = "csv";
  st.Card = card;

  size_t h = 0;
  const size_t searched = std::min<size_t>(rows.size(), 40);
  while (h < searched && !isHeader(rows[h])) ++h;
  if (h == searched) return parseHeaderless(rows, std::move(st), dates);

  std::map<std::string, int> header, chinese;
  std::vector<std::string> keys(rows[h].size());
  for (size_t c = 0; c < rows[h].size(); ++c) {
    keys[c] = latinKey(rows[h][c]);
    if (!keys[c].empty()) header.emplace(keys[c], static_cast<int>(c));  // leftmost kept
    if (std::string k = cjkKey(rows[h][c]); !k.empty()) chinese.emplace(std::move(k), static_cast<int>(c));
  }
  // A role's column by its English (or French) synonyms, else by its Chinese titles.
  auto column = [&](std::initializer_list<std::string_view> synonyms, const auto& titles) {
    int col = findColumn(header, synonyms);
    return col >= 0 ? col : findChinese(chinese, titles);
  };
  const int dateCol = column({"transactiondate", "date", "postingdate", "postdate", "posteddate", "transdate"}, kDateCn);
  const int descCol = column({"description", "payee", "name", "details", "merchant", "memo", "libelle"}, kDescCn);
  int amtCol = column({"amount", "amountusd", "transactionamount", "montant"}, kAmountCn);
  const int debitCol = column({"debit", "withdrawals", "withdrawal", "debits", "retrait", "retraits"}, kDebitCn);
  const int creditCol = column({"credit", "deposits", "deposit", "credits", "depot", "depots"}, kCreditCn);
  const int balCol = column({"balance", "runningbal", "runningbalance", "solde"}, kBalanceCn);
  const int memoCol = header.contains("memo") ? header.at("memo") : findChinese(chinese, kMemoCn);
  const int curCol = column({"currency", "currencycode", "ccy"}, kCurrencyCn);
  const int payeeCol = findChinese(chinese, kPayeeCn);
  // Canadian banks write the amount under its currency ("CAD$", "USD$"):
  // the first such column that a row fills is its amount.
  int altCol = -1;
  std::string amtCurrency, altCurrency;
  if (amtCol < 0 && debitCol < 0) {
    auto exact = [&](const char* key) { return header.contains(key) ? header.at(key) : -1; };
    if (int cad = exact("cad"), usd = exact("usd"); cad >= 0 || usd >= 0) {
      amtCol = cad >= 0 ? cad : usd;
      amtCurrency = cad >= 0 ? "CAD" : "USD";
      if (cad >= 0 && usd >= 0) altCol = usd, altCurrency = "USD";
    }
  }
  if (dateCol < 0 || (amtCol < 0 && debitCol < 0)) return std::unexpected(ErrUnreadable());
  // More columns under the description's title ("Description 1",
  // "Description 2") add to it.
  std::vector<int> moreDesc;
  if (descCol >= 0 && !keys[static_cast<size_t>(descCol)].empty())
    for (size_t c = static_cast<size_t>(descCol) + 1; c < keys.size(); ++c)
      if (keys[c] == keys[static_cast<size_t>(descCol)]) moreDesc.push_back(static_cast<int>(c));
  // The currency the file states: its currency column, or the currency
  // column of its amounts, when every row names the same one.
  std::string currency;
  bool oneCurrency = curCol >= 0 || !amtCurrency.empty();

  DateVote vote;
  for (size_t r = h + 1; r < rows.size(); ++r) vote.See(cellAt(rows[r], dateCol));
  const NumericDateOrder order = vote.Decide(dates);
  noteOrder(st, order);

  std::vector<std::pair<size_t, std::int64_t>> balances;  // (transaction index, balance)
  st.Txns.reserve(std::min(rows.size() - h - 1, kMaxImportRows));
  for (size_t r = h + 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    auto [date, dok] = ReadDate(cellAt(row, dateCol), order.DayFirst);
    if (!dok) {
      if (holdsSomething(row)) st.Skipped.push_back(r + 1);
      continue;
    }
    std::int64_t amt = 0;
    bool aok = false;
    std::string_view rowCurrency = amtCurrency;
    if (amtCol >= 0) {
      std::string_view cell = cellAt(row, amtCol);
      if (cell.empty() && !cellAt(row, altCol).empty()) {
        cell = cellAt(row, altCol);
        rowCurrency = altCurrency;
      }
      std::tie(amt, aok) = ParseAmount(cell);
    } else {
      // A debit is money out whether or not the file writes a minus.
      auto [cr, cok] = ParseAmount(cellAt(row, creditCol));
      auto [dr, dok2] = ParseAmount(cellAt(row, debitCol));
      aok = cok && dok2;
      amt = std::llabs(cr) - std::llabs(dr);
    }
    if (!aok) st.Skipped.push_back(r + 1);
    if (!aok || amt == 0) continue;
    if (st.Txns.size() == kMaxImportRows) return std::unexpected(ErrTooManyRows());
    std::string desc(cellAt(row, descCol));
    auto join = [&desc](std::string_view more) {
      if (!more.empty() && desc.find(more) == std::string::npos)
        desc = std::string(text::trim_space(desc + " " + std::string(more)));
    };
    for (int col : moreDesc) join(cellAt(row, col));
    if (memoCol != descCol) join(cellAt(row, memoCol));
    Txn t;
    t.Date = std::move(date);
    t.Amt = amt;
    t.Payee = cellAt(row, payeeCol);
    t.Desc = desc.empty() ? t.Payee : std::move(desc);
    st.Txns.push_back(std::move(t));
    if (oneCurrency) {
      std::string c = curCol >= 0 ? text::upper(text::trim_space(cellAt(row, curCol))) : std::string(rowCurrency);
      if (currency.empty()) currency = c;
      oneCurrency = !c.empty() && c == currency;
    }
    std::string_view bal = cellAt(row, balCol);
    if (!bal.empty())
      if (auto [b, bok] = ParseAmount(bal); bok) balances.emplace_back(st.Txns.size() - 1, b);
  }
  if (st.Txns.empty()) return std::unexpected(ErrUnreadable());
  if (oneCurrency && currency.size() == 3) st.Currency = std::move(currency);

  if (card && amtCol >= 0) {
    // Payments to a card come out positive: a file that shows them negative,
    // or mostly positive lines when it has no payment lines, is reversed.
    size_t p = 0, pNeg = 0, pos = 0;
    for (const auto& t : st.Txns) {
      std::string lc = text::lower(t.Desc);
      bool payment = false;
      for (std::string_view w : {"payment", "thank you", "autopay", "\xE8\xBF\x98\xE6\xAC\xBE" /* 还款 */})
        payment = payment || lc.find(w) != std::string::npos;
      if (payment) {
        ++p;
        if (t.Amt < 0) ++pNeg;
      }
      if (t.Amt > 0) ++pos;
    }
    bool flip = p == 0 ? 2 * pos > st.Txns.size() : 2 * pNeg > p;
    if (flip) {
      for (auto& t : st.Txns) t.Amt = -t.Amt;
      st.Flipped = true;
    }
  }

  if (!card && !balances.empty()) {
    const auto& first = balances.front();
    const auto& last = balances.back();
    if (oldestFirst(st.Txns, balances)) {
      st.Opening = first.second - st.Txns[first.first].Amt;
      st.Closing = last.second;
    } else {
      st.Opening = last.second - st.Txns[last.first].Amt;
      st.Closing = first.second;
    }
  }
  return st;
}

// ---- OFX -------------------------------------------------------------------------

namespace {

bool isOfxSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The five predefined entities of SGML and XML OFX ("AT&amp;T" is AT&T).
std::string unescapeOfx(std::string_view v) {
  if (v.find('&') == std::string_view::npos) return std::string(v);
  static constexpr std::pair<std::string_view, char> kEnt[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < v.size();) {
    bool hit = false;
    if (v[i] == '&')
      for (auto [name, ch] : kEnt)
        if (text::ascii_equal_fold(v.substr(i, name.size()), name)) {
          out.push_back(ch);
          i += name.size();
          hit = true;
          break;
        }
    if (!hit) out.push_back(v[i++]);
  }
  return out;
}

// YYYYMMDD at the start of an OFX date-time ("20240305120000[-5:EST]").
std::string ofxDate(std::string_view v) {
  if (text::rune_count(v) < 8) return {};
  return ParseDate(text::cut(v, 8)).first;
}

}  // namespace

std::string ofxTag(std::string_view s, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">";
  size_t at = findFold(s, open, 0);
  if (at == std::string_view::npos) return {};
  size_t i = at + open.size();
  while (i < s.size() && isOfxSpace(s[i])) ++i;
  std::string_view rest = s.substr(i);
  // Some exporters wrap names in CDATA; its text is the value.
  constexpr std::string_view kCdata = "<![CDATA[";
  if (rest.starts_with(kCdata)) {
    size_t end = rest.find("]]>");
    if (end != std::string_view::npos)
      return std::string(text::trim_space(rest.substr(kCdata.size(), end - kCdata.size())));
  }
  size_t end = rest.find_first_of("<\r\n");
  return unescapeOfx(text::trim_space(rest.substr(0, end)));
}

base::Result<ParsedStatement> ParseOFX(std::string_view s) {
  ParsedStatement st;
  st.Format = "ofx";
  st.Card = findFold(s, "<CREDITCARDMSGSRSV1>", 0) != std::string_view::npos ||
            findFold(s, "<CCSTMTRS>", 0) != std::string_view::npos;

  constexpr std::string_view kOpen = "<STMTTRN>";
  size_t at = findFold(s, kOpen, 0);
  while (at != std::string_view::npos) {
    size_t from = at + kOpen.size();
    size_t next = findFold(s, kOpen, from);
    std::string_view piece = s.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    at = next;
    size_t end = findFold(piece, "</STMTTRN>", 0);
    if (end == std::string_view::npos) end = findFold(piece, "</BANKTRANLIST>", 0);
    if (end != std::string_view::npos) piece = piece.substr(0, end);

    std::string amtText = ofxTag(piece, "TRNAMT");
    if (amtText.empty()) continue;
    auto [amt, ok] = ParseAmount(amtText);
    if (!ok) continue;
    // Without a date a transaction cannot be placed in a period, matched
    // or told from its twin: it is left out like an undated CSV row.
    std::string date = ofxDate(ofxTag(piece, "DTPOSTED"));
    if (date.empty()) continue;
    if (st.Txns.size() == kMaxImportRows) return std::unexpected(ErrTooManyRows());
    Txn t;
    t.Date = std::move(date);
    t.Amt = amt;
    t.Payee = ofxTag(piece, "NAME");
    std::string memo = ofxTag(piece, "MEMO");
    t.Desc = t.Payee;
    if (!memo.empty() && t.Payee.find(memo) == std::string::npos)
      t.Desc = std::string(text::trim_space(t.Payee + " " + memo));
    t.Fit = ofxTag(piece, "FITID");
    st.Txns.push_back(std::move(t));
  }

  // The ledger balance: the first <BALAMT> after the first <LEDGERBAL> whose
  // value begins with a digit, "-", "." or ",".
  if (size_t lb = findFold(s, "<LEDGERBAL>", 0); lb != std::string_view::npos) {
    constexpr std::string_view kBal = "<BALAMT>";
    for (size_t b = findFold(s, kBal, lb); b != std::string_view::npos; b = findFold(s, kBal, b + 1)) {
      size_t i = b + kBal.size();
      while (i < s.size() && isOfxSpace(s[i])) ++i;
      size_t j = i;
      while (j < s.size() && (isDigit(s[j]) || s[j] == '-' || s[j] == '.' || s[j] == ',')) ++j;
      if (j == i) continue;
      if (auto [bal, ok] = ParseAmount(s.substr(i, j - i)); ok) st.Closing = st.Card ? -bal : bal;
      break;
    }
  }
  st.Start = ofxDate(ofxTag(s, "DTSTART"));
  st.End = ofxDate(ofxTag(s, "DTEND"));
  if (std::string cur = text::upper(ofxTag(s, "CURDEF")); cur.size() == 3) st.Currency = std::move(cur);
  if (st.Txns.empty()) return std::unexpected(ErrUnreadable());
  return st;
}

}  // namespace qv::modules::bank
