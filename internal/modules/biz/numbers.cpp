// Document numbers of invoices and payment receipts: how they compare, how
// the next one is found, and the marks the book keeps of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/modules/biz/internal.h"

namespace qv::biz::detail {

std::string NumberKey(std::string_view number) { return base::text::look_key(number); }

std::optional<std::int64_t> WholeNumber(std::string_view key, bool* too_long) {
  if (too_long) *too_long = false;
  size_t i = 0;
  bool negative = false;
  if (i < key.size() && (key[i] == '+' || key[i] == '-')) negative = key[i++] == '-';
  if (i == key.size()) return std::nullopt;
  while (i + 1 < key.size() && key[i] == '0') ++i;  // leading zeros count for nothing
  const std::string_view digits = key.substr(i);
  for (char ch : digits)
    if (ch < '0' || ch > '9') return std::nullopt;
  if (digits.size() > static_cast<size_t>(kNumberDigits)) {
    if (too_long) *too_long = true;
    return std::nullopt;
  }
  std::int64_t v = 0;
  for (char ch : digits) v = v * 10 + (ch - '0');
  return negative ? -v : v;
}

bool NumberUsedElsewhere(const ledger::Book& book, std::string_view kind, std::string_view id, std::string_view key) {
  const std::string* holder = book.MarkHolder(kind, key);
  return holder && *holder != id;
}

std::int64_t NextNumber(const ledger::Book& book, std::string_view kind, std::int64_t first) {
  std::int64_t next = first;
  book.EachMark(kind, [&next](std::string_view mark) {
    if (auto n = WholeNumber(mark); n && *n >= next) next = *n + 1;
  });
  // Only a number past the range, stored before such numbers were refused,
  // can lie above the greatest: it is passed over.
  while (book.MarkHolder(kind, std::to_string(next))) ++next;
  return next;
}

std::string InvoiceMark(std::string_view json) {
  auto j = base::json::parse(json);
  if (!j || !j->is_object()) return "";
  auto number = j->find("number");
  if (number == j->end() || !number->is_string()) return "";
  return NumberKey(number->get_ref<const std::string&>());
}

std::string PayReceiptMark(std::string_view json) {
  auto j = base::json::parse(json);
  if (!j || !j->is_object()) return "";
  auto no = j->find("no");
  if (no == j->end()) return "";
  if (no->is_number_unsigned()) return no->get<std::uint64_t>() > 0 ? std::to_string(no->get<std::uint64_t>()) : "";
  if (no->is_number_integer() && no->get<std::int64_t>() > 0) return std::to_string(no->get<std::int64_t>());
  return "";
}

}  // namespace qv::biz::detail
