// The heuristic parser of recognised receipt text.
#include "internal/modules/scan/parse.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <climits>
#include <deque>
#include <functional>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/modules/scan/patterns.h"

namespace qv::scan {
namespace {

namespace text = base::text;
using detail::EachMatch;
using detail::Piece;

// An int64 of ASCII digits; nothing on overflow or any other character.
std::optional<std::int64_t> Digits(std::string_view s) {
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  auto v = base::atoi(s);
  if (!v) return std::nullopt;
  return *v;
}

// v x 100 + extra, or nothing beyond the int64 range (v and extra not negative).
std::optional<std::int64_t> Cents(std::int64_t v, std::int64_t extra) {
  if (v > (INT64_MAX - extra) / 100) return std::nullopt;
  return v * 100 + extra;
}

std::string Without(std::string_view s, std::string_view drop) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (drop.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

std::string ReplaceAll(std::string s, const RE2& re, std::string_view with) {
  RE2::GlobalReplace(&s, re, re2::StringPiece(with.data(), with.size()));
  return s;
}

bool Has(std::string_view s, const RE2& re) { return RE2::PartialMatch(Piece(s), re); }

// The month table: the first three letters of a month name, lower case.
std::int64_t MonthNumber(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string key = text::ascii_lower(name.substr(0, 3));
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == key) return static_cast<std::int64_t>(i) + 1;
  return 0;
}

// One row of the date table: its pattern and how its three groups become
// year, month and day.
struct DateRow {
  using Convert = std::function<std::array<std::int64_t, 3>(const re2::StringPiece* g)>;
  DateRow(const char* pattern, Convert f) : re(pattern), convert(std::move(f)) {}
  RE2 re;
  Convert convert;
};

std::int64_t Num(const re2::StringPiece& p) { return Digits(std::string_view(p.data(), p.size())).value_or(0); }
std::string_view View(const re2::StringPiece& p) { return {p.data(), p.size()}; }

// A deque, because a compiled pattern never moves.
const std::deque<DateRow>& DateRows() {
  using G = const re2::StringPiece*;
  static const auto* rows = new std::deque<DateRow>([] {
    std::deque<DateRow> r;
    auto add = [&r](const char* pattern, DateRow::Convert f) { r.emplace_back(pattern, std::move(f)); };
    auto ymd = [](G g) { return std::array{Num(g[1]), Num(g[2]), Num(g[3])}; };
    // The Taiwan (ROC) calendar: its year 1 is 1912.
    auto roc = [](G g) { return std::array{Num(g[1]) + 1911, Num(g[2]), Num(g[3])}; };
    add(R"((20\d{2})\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日)", ymd);
    add(R"((?:民國|民国)?\s*(1\d{2})\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日)", roc);
    add(R"(\b(20\d{2})[-/.](\d{1,2})[-/.](\d{1,2})\b)", ymd);
    add(R"(\b(1\d{2})[-/.](\d{1,2})[-/.](\d{1,2})\b)", roc);
    // Month first, as in the United States.
    add(R"(\b(\d{1,2})[-/.](\d{1,2})[-/.](20\d{2})\b)", [](G g) { return std::array{Num(g[3]), Num(g[1]), Num(g[2])}; });
    add(R"(\b(\d{1,2})/(\d{1,2})/(\d{2})\b)", [](G g) { return std::array{Num(g[3]) + 2000, Num(g[1]), Num(g[2])}; });
    add(R"((?i)\b(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?\s+(\d{1,2}),?\s+(20\d{2})\b)",
        [](G g) { return std::array{Num(g[3]), MonthNumber(View(g[1])), Num(g[2])}; });
    add(R"((?i)\b(\d{1,2})\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?,?\s+(20\d{2})\b)",
        [](G g) { return std::array{Num(g[3]), MonthNumber(View(g[2])), Num(g[1])}; });
    return r;
  }());
  return *rows;
}

// The lines of a text: split at "\n", trimmed, empty ones dropped.
std::vector<std::string_view> Lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) nl = s.size();
    std::string_view line = text::trim_space(s.substr(start, nl - start));
    if (!line.empty()) out.push_back(line);
    start = nl + 1;
  }
  return out;
}

std::string TrimChars(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return std::string(s.substr(b, e - b + 1));
}

// The vendor: the first of the first six lines that holds at least three
// name characters and nothing that marks a heading, address or web line.
std::string Vendor(const std::vector<std::string_view>& lines) {
  const auto& p = detail::P();
  for (size_t i = 0; i < lines.size() && i < 6; ++i) {
    std::string_view line = lines[i];
    std::string letters = ReplaceAll(std::string(line), p.vendor_chars, "");
    if (text::rune_count(text::trim_space(letters)) <= 2 || Has(line, p.not_vendor)) continue;
    std::string v = TrimChars(line, " *#-=");
    // A name printed in capitals reads better in title case.
    if (text::upper(v) == v && text::lower(v) != v) v = titleCase(v);
    return v;
  }
  return {};
}

std::int64_t Largest(const std::vector<std::int64_t>& v, std::int64_t from = 0) {
  for (std::int64_t a : v) from = std::max(from, a);
  return from;
}

std::int64_t Total(const std::vector<std::string_view>& lines) {
  const auto& p = detail::P();
  for (const RE2* row : {&p.total_strong, &p.total_zh, &p.total_plain}) {
    std::int64_t best = 0;
    for (std::string_view line : lines) {
      if (!Has(line, *row) || Has(line, p.subtotal)) continue;
      auto found = amounts(line);
      // A whole amount is read only once the total word itself is gone, so
      // that nothing in the word is taken for a number.
      if (found.empty()) found = intAmounts(ReplaceAll(std::string(line), *row, " "));
      best = Largest(found, best);
    }
    if (best > 0) return best;
  }
  std::int64_t best = 0;
  for (std::string_view line : lines) best = Largest(amounts(line), best);
  return best;
}

std::int64_t Tax(const std::vector<std::string_view>& lines, std::int64_t total) {
  const auto& p = detail::P();
  std::int64_t best = 0;
  for (std::string_view line : lines) {
    if (!Has(line, p.tax) || Has(line, p.tax_total)) continue;
    for (std::int64_t a : amounts(line))
      if (a < total) best = std::max(best, a);
  }
  return best;
}

std::string InvoiceNo(std::string_view joined) {
  const auto& p = detail::P();
  re2::StringPiece g[3];
  if (p.invoice_zh.Match(Piece(joined), 0, joined.size(), RE2::UNANCHORED, g, 2)) return std::string(View(g[1]));
  if (p.invoice_en.Match(Piece(joined), 0, joined.size(), RE2::UNANCHORED, g, 2)) return std::string(View(g[1]));
  if (p.invoice_tw.Match(Piece(joined), 0, joined.size(), RE2::UNANCHORED, g, 3))
    return std::string(View(g[1])) + std::string(View(g[2]));
  return {};
}

}  // namespace

namespace detail {

const Patterns& P() {
  static const auto* p = new Patterns;
  return *p;
}

bool AllCompiled() {
  const Patterns& p = P();
  for (const RE2* re : p.all())
    if (!re->ok()) return false;
  return std::ranges::all_of(DateRows(), [](const DateRow& r) { return r.re.ok(); });
}

}  // namespace detail

void to_json(base::Json& j, const Fields& v) {
  j = base::Json{{"vendor", v.Vendor},       {"date", v.Date},         {"total", v.Total},
                 {"tax", v.Tax},             {"invoice_no", v.InvoiceNo}, {"doc_type", v.DocType}};
  if (!v.AICode.empty()) j["ai_code"] = v.AICode;
  if (!v.Notes.empty()) j["notes"] = v.Notes;
}

std::vector<std::int64_t> amounts(std::string_view s) {
  std::vector<std::int64_t> out;
  EachMatch(detail::P().decimal, s, [&out](const re2::StringPiece* g) {
    // A tab or line break between digit groups does not make one number.
    auto whole = Digits(Without(View(g[1]), ", "));
    auto cents = Digits(View(g[2]));
    if (!whole || !cents) return;
    if (auto c = Cents(*whole, *cents)) out.push_back(*c);
  });
  return out;
}

std::vector<std::int64_t> intAmounts(std::string_view s) {
  std::string blanked = ReplaceAll(std::string(s), detail::P().date_time, " ");
  std::vector<std::int64_t> out;
  EachMatch(detail::P().whole, blanked, [&out](const re2::StringPiece* g) {
    auto v = Digits(Without(View(g[1]), ","));
    if (!v || *v <= 0) return;
    if (auto c = Cents(*v, 0)) out.push_back(*c);
  });
  return out;
}

std::string validDate(std::int64_t year, std::int64_t month, std::int64_t day, const base::Time& now) {
  // Beyond the year 9999 every date lies past the limit below.
  if (year < 2000 || year > 9999 || month < 1 || month > 12 || day < 1) return {};
  const int y = static_cast<int>(year), m = static_cast<int>(month), d = static_cast<int>(day);
  if (d > base::days_in_month(y, m)) return {};
  constexpr std::int64_t kDay = 86'400;
  if (base::days_from_civil(y, m, d) * kDay > now.unix_seconds() + 400 * kDay) return {};
  return base::format_date(y, m, d);
}

std::string findDate(std::string_view raw, const base::Time& now) {
  std::string s = text::sanitize_utf8(raw);
  for (const DateRow& row : DateRows()) {
    std::string found;
    EachMatch(row.re, s, [&](const re2::StringPiece* g) {
      if (!found.empty()) return;
      auto [y, m, d] = row.convert(g);
      found = validDate(y, m, d, now);
    });
    if (!found.empty()) return found;
  }
  return {};
}

std::string titleCase(std::string_view s) {
  std::string lowered = text::lower(s);
  std::string out;
  size_t i = 0;
  bool word_start = true;
  while (i < lowered.size()) {
    auto [cp, n] = text::decode_rune(lowered, i);
    if (text::is_space(cp)) {
      word_start = true;
    } else {
      if (word_start && !out.empty()) out.push_back(' ');
      text::append_rune(out, word_start ? text::to_upper(cp) : cp);
      word_start = false;
    }
    i += n;
  }
  return out;
}

Fields ParseText(std::string_view raw, const base::Time& now) {
  const auto& p = detail::P();
  // Recognition often spaces out Chinese characters: join them (and a colon
  // before one) until nothing is left to join.
  std::string joined = text::sanitize_utf8(raw);
  while (RE2::GlobalReplace(&joined, p.han_space, "\\1\\2") > 0) {
  }
  const auto lines = Lines(joined);

  Fields f;
  f.Date = findDate(joined, now);
  f.DocType = "receipt";
  f.Vendor = Vendor(lines);
  f.Total = Total(lines);
  f.Tax = Tax(lines, f.Total);
  f.InvoiceNo = InvoiceNo(joined);
  // An invoice we received is a bill; the parser never proposes "invoice".
  if (Has(joined, p.invoice_word)) f.DocType = "bill";
  return f;
}

}  // namespace qv::scan
