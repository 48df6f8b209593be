// What a language model is asked about a receipt, and how its answer is read.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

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

// A whole text read as a number, the way a model writes one ("12.5", "1e3").
std::optional<double> Number(std::string_view s) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::int64_t AmountOf(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  if (it->is_number()) return ToCents(it->get<double>());
  if (!it->is_string()) return 0;
  const std::string& s = it->get_ref<const std::string&>();
  if (auto found = amounts(s + " "); !found.empty()) return found.front();
  std::string plain;
  for (char c : s)
    if (c != ',') plain.push_back(c);
  auto v = Number(plain);
  return v ? ToCents(*v) : 0;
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
  f.Total = AmountOf(o, "total");
  f.Tax = AmountOf(o, "tax");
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

}  // namespace qv::scan
