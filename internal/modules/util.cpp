#include "internal/modules/util.h"

#include <cmath>

#include <fmt/format.h>

#include "internal/base/num.h"
#include "internal/base/text.h"

#include "internal/ledger/amount.h"

namespace qv::modules {

void to_json(base::Json& j, const Money& m) { j = ledger::FormatPlain(m.cents); }

base::Status read_value(const base::Json& j, Money& out) {
  std::string text;
  if (j.is_string()) {
    text = j.get_ref<const std::string&>();
  } else if (j.is_number_integer()) {
    text = std::to_string(j.get<std::int64_t>()) + ".00";
  } else if (j.is_number_unsigned()) {
    text = std::to_string(j.get<std::uint64_t>()) + ".00";
  } else if (j.is_number_float()) {
    text = fmt::format("{:.2f}", j.get<double>());
  } else if (j.is_null()) {
    return {};
  } else {
    return base::fail(base::Code::Other, "json: an amount must be a string or a number");
  }
  out.cents = TRY(ledger::ParseAmount(text));
  return {};
}

void to_json(base::Json& j, const Bi& b) { j = base::Json{{"zh", b.zh}, {"en", b.en}}; }

base::Result<Op> PutJson(std::string_view kind, std::string_view id, base::Json data) {
  // As to_json of ledger::RecPut writes it, with the data moved in, not copied.
  base::Json j = base::Json::object();
  j["kind"] = std::string(kind);
  j["id"] = std::string(id);
  j["data"] = std::move(data);
  // Written once here, which also checks that the data can be written: the
  // server appends this text as it is.
  auto text = base::json::encode(j);
  if (!text) return base::fail(base::Code::Internal, fmt::format("marshal {}: {}", kind, text.error().message()));
  return Op{"rec.put", std::move(j), std::move(*text)};
}

Op PutText(std::string_view kind, std::string_view id, std::string_view record, std::shared_ptr<const void> view) {
  std::string text = PutTextStart(kind, id, record.size());
  const size_t at = text.size();
  text += record;
  return PutTextEnd(kind, id, std::move(text), at, std::move(view));
}

std::string PutTextStart(std::string_view kind, std::string_view id, size_t record_room) {
  // The bytes PutJson writes for the same document.
  std::string text;
  text.reserve(record_room + kind.size() + id.size() + 32);
  text += "{\"kind\":";
  base::json::append_string(text, kind);
  text += ",\"id\":";
  base::json::append_string(text, id);
  text += ",\"data\":";
  return text;
}

Op PutTextEnd(std::string_view kind, std::string_view id, std::string text, size_t record_at,
              std::shared_ptr<const void> view) {
  const size_t size = text.size() - record_at;
  text += '}';
  auto put = std::make_shared<ledger::RecordPut>(
      ledger::RecordPut{std::string(kind), std::string(id), record_at, size, std::move(view)});
  return Op{"rec.put", base::Json(), std::move(text), std::move(put)};
}

Op Del(std::string_view kind, std::string_view id) {
  return Op{"rec.del", base::Json(ledger::RecDel{std::string(kind), std::string(id)})};
}

base::Result<Op> Entry(const ledger::Book& book, ledger::Entry entry) {
  auto checked = TRY(book.CheckEntry(std::move(entry)));
  return Op{"entry.posted", base::Json(checked)};
}

base::Status Date(std::string_view text, bool optional) {
  if (text.empty() && optional) return {};
  if (!base::valid_date(text)) return std::unexpected(V("err.bad_date"));
  return {};
}

std::string Text(std::string_view text, size_t limit) { return ledger::CleanText(text, limit); }

std::string EnglishMemo(std::string_view memo) {
  // A Chinese half after " / " (loan payments, standard mileage, depreciation, released funds).
  for (std::string_view tail : {" / \u8FD8\u6B3E", " / \u6807\u51C6\u91CC\u7A0B", " / \u6298\u65E7", " / \u5DF2\u6309\u7528\u9014\u4F7F\u7528"})
    if (memo.ends_with(tail) && memo.size() > tail.size()) return std::string(memo.substr(0, memo.size() - tail.size()));
  // A Chinese half before or inside the English one (opening balances, gifts, grants).
  constexpr std::string_view kOpening = "\u671F\u521D\u4F59\u989D Opening balance ";  // 期初余额
  if (memo.starts_with(kOpening)) return "Opening balance " + std::string(memo.substr(kOpening.size()));
  constexpr std::string_view kGift = "Gift / \u6350\u6B3E";  // 捐款
  if (memo.starts_with(kGift)) return "Gift" + std::string(memo.substr(kGift.size()));
  constexpr std::string_view kGrant = "Grant / \u8D44\u52A9\uFF1A";  // 资助：
  if (memo.starts_with(kGrant)) return "Grant: " + std::string(memo.substr(kGrant.size()));
  return std::string(memo);
}

std::string Address(std::string_view text, size_t limit) {
  std::string joined;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::text::trim_space(text.substr(start, end - start));
    if (!line.empty()) {
      if (!joined.empty()) joined += ", ";
      joined += line;
    }
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return Text(joined, limit);
}

int Year(const Query& query, const base::Time& now) {
  if (auto it = query.find("year"); it != query.end() && !it->second.empty()) {
    auto y = base::atoi(it->second.front());
    if (y && *y >= 1901 && *y <= 2199) return static_cast<int>(*y);
  }
  // The user's year, not Greenwich's: on New Year's Eve in the Americas
  // UTC is already in the next one.
  return now.local().year();
}

double Dollars(Money m) { return static_cast<double>(m.cents) / 100; }

Money Cents(double dollars) {
  double c = base::round_half_away(dollars * 100);
  if (std::isnan(c)) return 0;
  // 2^63 as a double; casting anything at or beyond it would be undefined.
  constexpr double kLimit = 9223372036854775808.0;
  if (c >= kLimit) return INT64_MAX;
  if (c < -kLimit) return INT64_MIN;
  return static_cast<std::int64_t>(c);
}

}  // namespace qv::modules
