// What a language model is asked about a receipt, and how its answer is read.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "internal/ai/ai.h"
#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/modules/scan/scan.h"

namespace qv::scan {
namespace {

using base::Json;

// Eight lines; the chart follows the last.
constexpr std::string_view kPrompt =
    "Read this receipt or invoice for bookkeeping. Reply with only a JSON object, no prose:\n"
    "{\"vendor\": \"merchant or issuer name\", \"date\": \"YYYY-MM-DD\", \"total\": 0.00, \"tax\": 0.00 or null,\n"
    " \"invoice_no\": \"string or null\", \"doc_type\": \"receipt|bill|invoice\", \"is_income\": false,\n"
    " \"category_code\": \"one code from the list below, or null\", \"notes\": \"short description of what was "
    "bought\"}\n"
    "doc_type: \"receipt\" = paid purchase, \"bill\" = unpaid invoice we must pay, \"invoice\" = invoice WE issued "
    "to a customer.\n"
    "total is the final amount paid or due, including tax and tip. Taiwan receipts may date by the ROC calendar "
    "(year + 1911).\n"
    "Use null for a field you can't read; never guess.\n"
    "Chart of accounts (code: name):\n";

// A text member, trimmed; a missing one, another type and "null" are empty.
std::string TextOf(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return {};
  std::string_view s = base::text::trim_space(it->get_ref<const std::string&>());
  return s == "null" ? std::string() : std::string(s);
}

// Dollars to cents, half away from zero; 0 when the value has no sound
// count of cents (not finite, or beyond int64).
std::int64_t ToCents(double dollars) {
  if (!std::isfinite(dollars)) return 0;
  double c = base::round_half_away(dollars * 100);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(c) || c >= kLimit || c < -kLimit) return 0;
  return static_cast<std::int64_t>(c);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The blanks a number may group its thousands with: " ", U+00A0, U+2009,
// U+202F, dropped where a group of three digits follows.
std::string WithoutGroupBlanks(std::string_view s) {
  static constexpr std::string_view kBlanks[] = {" ", "\xC2\xA0", "\xE2\x80\x89", "\xE2\x80\xAF"};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    for (std::string_view b : kBlanks)
      if (s.substr(i).starts_with(b)) len = b.size();
    const size_t after = i + len;
    if (len && !out.empty() && IsDigit(out.back()) && after + 3 <= s.size() && IsDigit(s[after]) &&
        IsDigit(s[after + 1]) && IsDigit(s[after + 2]) && (after + 3 == s.size() || !IsDigit(s[after + 3]))) {
      i = after;
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

// Whole digits grouped by sep: a first group of one to three digits, then
// groups of three.
bool Grouped(std::string_view whole, char sep) {
  size_t group = 0;
  bool first = true;
  for (char c : whole) {
    if (c == sep) {
      if (group == 0 || group > 3 || (!first && group != 3)) return false;
      first = false;
      group = 0;
    } else {
      ++group;
    }
  }
  return first || group == 3;
}

std::int64_t AmountOf(const Json& o, const char* key, std::vector<std::string>& problems) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  if (it->is_number()) return ToCents(it->get<double>());
  if (!it->is_string()) return 0;
  std::string_view s = base::text::trim_space(it->get_ref<const std::string&>());
  if (s.empty() || s == "null") return 0;
  if (auto cents = TextAmount(s)) return *cents;
  problems.push_back(fmt::format("{} not read: \"{}\"", key, base::text::cut(s, 40)));
  return 0;
}

}  // namespace

std::string Prompt(const ledger::Book& book) {
  std::string out(kPrompt);
  for (const ledger::Account& a : book.accounts())
    if (a.active && (a.type == "expense" || a.type == "income")) out += fmt::format("{}: {} / {}\n", a.code, a.en, a.zh);
  return out;
}

std::optional<AIReading> ParseAI(std::string_view reply) {
  size_t open = reply.find('{');
  size_t close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto j = base::json::parse(base::text::sanitize_utf8(reply.substr(open, close - open + 1)));
  if (!j || !j->is_object()) return std::nullopt;
  const Json& o = *j;

  AIReading out;
  Fields& f = out.F;
  f.Vendor = TextOf(o, "vendor");
  f.InvoiceNo = TextOf(o, "invoice_no");
  f.AICode = TextOf(o, "category_code");
  f.Notes = TextOf(o, "notes");
  f.Total = AmountOf(o, "total", out.Problems);
  f.Tax = AmountOf(o, "tax", out.Problems);
  // A document's total and tax are never negative: a model that says so
  // has misread it, and the user is told.
  if (f.Total < 0) {
    f.Total = 0;
    out.Problems.push_back("negative total");
  }
  if (f.Tax < 0) {
    f.Tax = 0;
    out.Problems.push_back("negative tax");
  }
  std::string date = TextOf(o, "date");
  if (date.empty()) date = TextOf(o, "doc_date");
  if (base::valid_date(date)) f.Date = std::move(date);
  f.DocType = TextOf(o, "doc_type");
  if (f.DocType != "bill" && f.DocType != "invoice") f.DocType = "receipt";
  if (auto it = o.find("is_income"); it != o.end() && it->is_boolean() && it->get<bool>()) f.DocType = "invoice";
  return out;
}

std::optional<std::int64_t> TextAmount(std::string_view text) {
  const std::string s = WithoutGroupBlanks(modules::PlainMinus(base::text::trim_space(text)));
  // The number: from its first digit (a decimal mark just before it
  // included) to its last; around it only signs, currency and words.
  size_t from = s.find_first_of("0123456789");
  if (from == std::string::npos) return std::nullopt;
  const size_t to = s.find_last_of("0123456789") + 1;
  if (from > 0 && (s[from - 1] == '.' || s[from - 1] == ',')) --from;
  const std::string_view number = std::string_view(s).substr(from, to - from);
  if (number.find_first_not_of("0123456789.,") != std::string_view::npos) return std::nullopt;
  // A sign stands between the words around the number and the number
  // ("EUR -12.00", "12.00- USD"); a dash inside a word ("Pre-tax") is none.
  std::string_view before = std::string_view(s).substr(0, from), after = std::string_view(s).substr(to);
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (auto last = std::ranges::find_if(before.rbegin(), before.rend(), letter); last != before.rend())
    before.remove_prefix(static_cast<size_t>(before.rend() - last));
  if (auto first = std::ranges::find_if(after, letter); first != after.end())
    after = after.substr(0, static_cast<size_t>(first - after.begin()));
  const auto count = [](std::string_view v, char c) { return std::ranges::count(v, c); };
  const auto minus = count(before, '-') + count(after, '-');
  const bool parens = count(before, '(') == 1 && count(after, ')') == 1;
  if (minus > 1 || count(before, '+') + count(after, '+') > 1 || (minus && count(before, '+'))) return std::nullopt;
  if ((count(before, '(') || count(after, ')')) && !parens) return std::nullopt;
  const bool negative = minus == 1 || parens;

  // Which mark is the decimal one.
  const size_t dots = count(number, '.'), commas = count(number, ',');
  char decimal = 0, group = 0;
  if (dots && commas) {
    decimal = number[number.find_last_of(".,")];
    group = decimal == '.' ? ',' : '.';
    if (count(number, decimal) != 1) return std::nullopt;
  } else if (dots + commas > 0) {
    const char mark = dots ? '.' : ',';
    const size_t tail = number.size() - number.rfind(mark) - 1;
    if (dots + commas > 1) {
      group = mark;
    } else if (tail == 3 && number.find_first_not_of("0.,") < number.rfind(mark)) {
      if (mark == '.') return std::nullopt;  // 1.234: a thousand, or a fraction
      group = mark;
    } else {
      decimal = mark;
    }
  }
  const size_t point = decimal ? number.find(decimal) : number.size();
  const std::string_view whole = number.substr(0, point);
  std::string_view fraction = decimal ? number.substr(point + 1) : std::string_view();
  if (group && !Grouped(whole, group)) return std::nullopt;
  std::string digits;
  for (char c : whole)
    if (IsDigit(c)) digits.push_back(c);
  if (digits.empty()) digits = "0";
  if (digits.size() > 13) return std::nullopt;
  std::int64_t cents = 0;
  for (char c : digits) cents = cents * 10 + (c - '0');
  cents *= 100;
  // Cents, then half a cent or more of what follows rounds away from zero.
  for (size_t i = 0; i < 2; ++i) cents += (i < fraction.size() ? fraction[i] - '0' : 0) * (i == 0 ? 10 : 1);
  if (fraction.size() > 2 && fraction[2] >= '5') ++cents;
  return negative ? -cents : cents;
}

base::Error ModelFailure(const base::Error& e) {
  const char* key = "err.ai_failed";
  switch (ai::FailureOf(e)) {
    case ai::Failure::Refused: key = "err.ai_refused"; break;
    case ai::Failure::Busy: key = "err.ai_busy"; break;
    case ai::Failure::Down: key = "err.ai_down"; break;
    case ai::Failure::Timeout: key = "err.ai_timeout"; break;
    case ai::Failure::Network: key = "err.ai_network"; break;
    case ai::Failure::Unreadable: key = "err.ai_unreadable"; break;
    case ai::Failure::CutOff: key = "err.ai_cut_off"; break;
    case ai::Failure::Declined: key = "err.ai_declined"; break;
    case ai::Failure::NoKey: key = "err.ai_not_set"; break;
    case ai::Failure::Other: break;
  }
  return modules::V(key, e.message());
}

base::Error ModelUnreadable() { return modules::V("err.ai_unreadable", "unreadable reply"); }

}  // namespace qv::scan
