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

// A vendor line without the stray marks recognition leaves at its ends (a
// border, a bullet, a rule): it starts and ends with a letter or a digit,
// but for a closing "." after a letter ("Inc.") and a ")" that closes one.
std::string TrimEdges(std::string_view line) {
  const std::vector<char32_t> r = text::runes(line);
  auto word = [](char32_t c) { return text::is_letter(c) || text::is_digit(c); };
  size_t b = 0, e = r.size();
  while (b < e && !word(r[b])) ++b;
  while (e > b && !word(r[e - 1])) {
    const char32_t c = r[e - 1];
    if (c == U'.' && e - 1 > b && text::is_letter(r[e - 2])) break;
    if (c == U')' && std::find(r.begin() + static_cast<std::ptrdiff_t>(b), r.begin() + static_cast<std::ptrdiff_t>(e - 1),
                               U'(') != r.begin() + static_cast<std::ptrdiff_t>(e - 1))
      break;
    --e;
  }
  return text::from_runes({r.begin() + static_cast<std::ptrdiff_t>(b), r.begin() + static_cast<std::ptrdiff_t>(e)});
}

// The vendor: the first of the first six lines that holds at least three
// name characters and nothing that marks a heading, address or web line.
std::string Vendor(const std::vector<std::string_view>& lines) {
  const auto& p = detail::P();
  for (size_t i = 0; i < lines.size() && i < 6; ++i) {
    std::string_view line = lines[i];
    std::string letters = ReplaceAll(std::string(line), p.vendor_chars, "");
    if (text::rune_count(text::trim_space(letters)) <= 2 || Has(line, p.not_vendor)) continue;
    std::string v = TrimEdges(line);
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

// The lines of a receipt, as printed and with the numbers that are never
// amounts (rates, codes, business numbers) blanked out.
struct Printed {
  std::vector<std::string_view> raw;
  std::vector<std::string> clean;
};

// The amounts of a total line: its decimal amounts, or, when it has none,
// its whole amounts once the total word itself is gone, so that nothing in
// the word is taken for a number.
std::vector<std::int64_t> LineAmounts(const std::string& clean, const RE2& word) {
  auto found = amounts(clean);
  if (found.empty()) found = intAmounts(ReplaceAll(clean, word, " "));
  return found;
}

// The lines that may hold a total: never a subtotal, savings or discount
// line, nor a line of the tip suggestions a restaurant prints under its
// total (from a "suggested tip" line on, the lines with a percentage).
std::vector<bool> TotalLines(const Printed& t) {
  const auto& p = detail::P();
  std::vector<bool> out(t.raw.size());
  bool suggestions = false;
  for (size_t i = 0; i < t.raw.size(); ++i) {
    std::string_view l = t.raw[i];
    const bool rate = l.find('%') != std::string_view::npos || l.find("％") != std::string_view::npos;
    if (Has(l, p.tip) && Has(l, p.suggested)) suggestions = true;
    out[i] = !Has(l, p.subtotal) && !Has(l, p.savings) && !(suggestions && rate) && !(Has(l, p.tip) && Has(l, p.suggested));
  }
  return out;
}

// The row of the total table a line stands on, or nullptr.
const RE2* TotalRow(std::string_view line) {
  const auto& p = detail::P();
  for (const RE2* row : {&p.total_strong, &p.total_zh, &p.total_plain})
    if (Has(line, *row)) return row;
  return nullptr;
}

// The amount paid; 0 and no_total set when no line gives it.
std::int64_t Total(const Printed& t, bool paid, bool& no_total) {
  const auto& p = detail::P();
  no_total = false;
  const std::vector<bool> may = TotalLines(t);
  // A tip written on the slip makes a total after it the amount paid,
  // whatever an "amount due" above it said.
  bool tipped = false;
  for (size_t i = 0; i < t.raw.size(); ++i) {
    if (!may[i]) continue;
    const bool tip = Has(t.raw[i], p.tip);
    const RE2* row = TotalRow(t.raw[i]);
    if (row && (tipped || tip)) {
      if (std::int64_t a = Largest(LineAmounts(t.clean[i], *row)); a > 0) return a;
    } else if (tip && Largest(amounts(t.clean[i])) > 0) {
      tipped = true;
    }
  }
  // What was paid after a discount beats the sum before it.
  std::int64_t best = 0;
  for (size_t i = 0; i < t.raw.size(); ++i)
    if (may[i] && Has(t.raw[i], p.paid_total)) best = Largest(LineAmounts(t.clean[i], p.paid_total), best);
  if (best > 0) return best;
  for (const RE2* row : {&p.total_strong, &p.total_zh, &p.total_plain}) {
    for (size_t i = 0; i < t.raw.size(); ++i)
      if (may[i] && Has(t.raw[i], *row)) best = Largest(LineAmounts(t.clean[i], *row), best);
    if (best > 0) return best;
  }
  // A card slip may print the amount charged without a total word.
  if (paid) {
    std::int64_t best = 0;
    for (size_t i = 0; i < t.raw.size(); ++i)
      if (Has(t.raw[i], p.total_slip) && !Has(t.raw[i], p.tax) && !Has(t.raw[i], p.savings))
        best = Largest(LineAmounts(t.clean[i], p.total_slip), best);
    if (best > 0) return best;
  }
  no_total = true;
  return 0;
}

std::int64_t Tax(const Printed& t, std::int64_t total) {
  const auto& p = detail::P();
  if (total <= 0) return 0;
  // A receipt in whole currency units (NT$, yen) prints its tax so too.
  const bool whole = std::ranges::all_of(t.clean, [](const std::string& l) { return amounts(l).empty(); });
  std::int64_t best = 0;
  for (size_t i = 0; i < t.raw.size(); ++i) {
    if (!Has(t.raw[i], p.tax) || Has(t.raw[i], p.tax_total)) continue;
    std::vector<std::int64_t> found = amounts(t.clean[i]);
    if (whole) found = intAmounts(ReplaceAll(t.clean[i], p.tax, " "));
    for (std::int64_t a : found)
      if (a < total) best = std::max(best, a);
  }
  if (best > 0) return best;
  // A mainland VAT invoice prints amount and tax on its 合计 line: the tax is
  // the smaller of two amounts that make the total to the cent.
  for (size_t i = 0; i < t.raw.size(); ++i) {
    if (!Has(t.raw[i], p.zh_sum)) continue;
    auto found = amounts(t.clean[i]);
    if (found.size() == 2 && found[0] > 0 && found[1] > 0 && found[0] + found[1] == total)
      return std::min(found[0], found[1]);
  }
  // A Taiwan e-invoice proof prints no tax line: its total holds the 5%
  // business tax, the sales amount rounded to whole dollars.
  if (total % 100 == 0 && std::ranges::any_of(t.raw, [&p](std::string_view l) { return Has(l, p.tw_invoice); })) {
    const std::int64_t units = total / 100;
    const std::int64_t sales = (units * 40 + 21) / 42;  // units / 1.05, rounded
    return (units - sales) * 100;
  }
  return 0;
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

TextReading ReadText(std::string_view raw, const base::Time& now) {
  const auto& p = detail::P();
  // Recognition often spaces out Chinese characters: join them (and a colon
  // before one) until nothing is left to join.
  std::string joined = text::sanitize_utf8(raw);
  while (RE2::GlobalReplace(&joined, p.han_space, "\\1\\2") > 0) {
  }
  Printed t;
  t.raw = Lines(joined);
  for (std::string_view l : t.raw) t.clean.push_back(ReplaceAll(std::string(l), p.not_amount, " "));

  TextReading out;
  Fields& f = out.F;
  // A payment made shows as a masked card number, an approval, the cash
  // tendered or the change given back.
  for (size_t i = 0; i < t.raw.size() && !out.Paid; ++i)
    out.Paid = Has(t.raw[i], p.paid) || (Has(t.raw[i], p.change) && !amounts(t.clean[i]).empty());
  re2::StringPiece card[2];
  if (p.card.Match(Piece(joined), 0, joined.size(), RE2::UNANCHORED, card, 2)) out.Card = std::string(View(card[1]));

  f.Date = findDate(joined, now);
  f.DocType = "receipt";
  f.Vendor = Vendor(t.raw);
  f.Total = Total(t, out.Paid, out.NoTotal);
  f.Tax = Tax(t, f.Total);
  f.InvoiceNo = InvoiceNo(joined);
  // An invoice received is a bill while it asks for payment; one that shows
  // the payment made is a receipt. The parser never proposes "invoice".
  if (Has(joined, p.invoice_word) && !out.Paid) f.DocType = "bill";
  return out;
}

Fields ParseText(std::string_view raw, const base::Time& now) { return ReadText(raw, now).F; }

std::int64_t VATTotal(std::string_view raw) {
  const RE2& word = detail::P().vat_total;
  std::string joined = text::sanitize_utf8(raw);
  while (RE2::GlobalReplace(&joined, detail::P().han_space, "\\1\\2") > 0) {
  }
  std::int64_t best = 0;
  for (std::string_view line : Lines(joined)) {
    if (!Has(line, word)) continue;
    best = Largest(LineAmounts(ReplaceAll(std::string(line), detail::P().not_amount, " "), word), best);
  }
  return best;
}

}  // namespace qv::scan
