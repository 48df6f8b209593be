#include "internal/modules/util.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/base/time.h"

#include "internal/ledger/amount.h"
#include "internal/ledger/entry_index.h"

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

bool NeedsReceipt(const ledger::Book& book, const ledger::Entry& e) {
  if (e.source.view() == "payroll") return false;
  bool expense = false, paid = false;
  for (const auto& l : e.lines) {
    const ledger::Account* a = book.Account(l.account);
    if (!a) continue;
    if (l.debit > 0 && a->type == "expense") expense = true;
    if (l.credit > 0 && (a->type == "liability" || (a->type == "asset" && a->code < "1500"))) paid = true;
  }
  return expense && paid;
}

std::string PlainMinus(std::string_view s) {
  static constexpr std::string_view kMinus[] = {"\xE2\x88\x92", "\xE2\x80\x93", "\xEF\xB9\xA3",
                                                "\xEF\xBC\x8D"};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool minus = false;
    if (static_cast<unsigned char>(s[i]) >= 0xE2)  // every sign's first byte
      for (std::string_view m : kMinus)
        if (s.substr(i, m.size()) == m) {
          out.push_back('-');
          i += m.size();
          minus = true;
          break;
        }
    if (!minus) out.push_back(s[i++]);
  }
  return out;
}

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

std::string FileName(std::string_view name, size_t limit) {
  std::string clean = ledger::CleanText(name, std::string::npos);
  if (base::text::rune_count(clean) <= limit) return clean;
  size_t dot = clean.rfind('.');
  std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(clean).substr(dot);
  const bool plain = ext.size() >= 2 && ext.size() <= 11 &&
                     std::ranges::all_of(ext.substr(1), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
  if (!plain || ext.size() >= limit) return ledger::CleanText(clean, limit);
  // The stem is cut, then trimmed again: a cut may leave a blank before the dot.
  std::string stem(base::text::trim_space(ledger::CleanText(std::string_view(clean).substr(0, dot), limit - ext.size())));
  return stem + std::string(ext);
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

std::vector<int> YearsOfDates(const base::Json& record, std::initializer_list<std::string_view> members) {
  std::vector<int> out;
  if (!record.is_object()) return out;
  for (std::string_view m : members) {
    auto it = record.find(m);
    if (it == record.end() || !it->is_string()) continue;
    const std::string& date = it->get_ref<const std::string&>();
    if (!base::valid_date(date)) continue;
    if (auto y = ledger::YearOf(date)) out.push_back(*y);
  }
  return out;
}

namespace {

// 0 for Sunday .. 6 for Saturday; day 0 (1970-01-01) was a Thursday.
int weekday(std::int64_t day) { return static_cast<int>(((day % 7) + 7 + 4) % 7); }

// The day of the n-th given weekday of a month (n = -1: the last one).
std::int64_t nthWeekday(int y, int m, int wd, int n) {
  if (n < 0) {
    std::int64_t last = base::days_from_civil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - 1;
    return last - ((weekday(last) - wd + 7) % 7);
  }
  std::int64_t first = base::days_from_civil(y, m, 1);
  return first + (wd - weekday(first) + 7) % 7 + 7 * (n - 1);
}

// A legal holiday in the District of Columbia (IRC 7503): the federal
// holidays of 5 U.S.C. 6103 and DC Emancipation Day, a date falling on a
// Saturday kept the Friday before and one on a Sunday the Monday after.
bool holiday(std::int64_t day) {
  int y = 0, m = 0, d = 0;
  base::civil_from_days(day, y, m, d);
  for (int year : {y - 1, y, y + 1}) {
    std::vector<std::pair<int, int>> fixed = {{1, 1}, {4, 16}, {7, 4}, {11, 11}, {12, 25}};
    if (year >= 2021) fixed.emplace_back(6, 19);
    for (auto [fm, fd] : fixed) {
      std::int64_t h = base::days_from_civil(year, fm, fd);
      if (weekday(h) == 6) --h;
      if (weekday(h) == 0) ++h;
      if (h == day) return true;
    }
  }
  const std::int64_t floating[] = {
      nthWeekday(y, 1, 1, 3),   // Martin Luther King Jr. Day
      nthWeekday(y, 2, 1, 3),   // Washington's Birthday
      nthWeekday(y, 5, 1, -1),  // Memorial Day
      nthWeekday(y, 9, 1, 1),   // Labor Day
      nthWeekday(y, 10, 1, 2),  // Columbus Day
      nthWeekday(y, 11, 4, 4),  // Thanksgiving Day
  };
  for (std::int64_t h : floating)
    if (h == day) return true;
  return false;
}

}  // namespace

std::string DueDate(int y, int m, int d) {
  std::int64_t day = base::days_from_civil(y, m, d);
  while (weekday(day) == 0 || weekday(day) == 6 || holiday(day)) ++day;
  base::civil_from_days(day, y, m, d);
  return fmt::format("{:04d}-{:02d}-{:02d}", y, m, d);
}

void EachLineOn(const ledger::Book& book, std::string_view from, std::string_view to,
                const std::function<bool(const ledger::Account&)>& accept,
                const std::function<void(const ledger::Entry&, size_t, const ledger::Account&, std::int64_t)>& fn) {
  // The accounts by the numbers the entry index gives account ids: one pass
  // over dense arrays, no id looked up per line.
  const ledger::detail::EntryIndex& ix = book.entry_index();
  std::vector<const ledger::Account*> by_number(ix.numbers(), nullptr);
  bool any = false;
  for (const ledger::Account& a : book.accounts())
    if (accept(a))
      if (const std::int64_t n = ix.Number(a.id); n >= 0) {
        by_number[static_cast<size_t>(n)] = book.Account(a.id);
        any = true;
      }
  if (!any) return;
  const ledger::detail::DateKey first = ledger::detail::DateKey::Of(from), last = ledger::detail::DateKey::Of(to);
  const auto rows = ix.rows();
  const auto entries = ix.entries();
  for (size_t n = 0; n < rows.size(); ++n) {
    const ledger::detail::EntryRow& r = rows[n];
    const ledger::Entry* e = entries[n];
    // The keys order dates as their texts do; a longer text is compared as
    // text (the only case that reads the entry itself).
    const bool in = r.date_len <= 16 ? r.date() >= first && r.date() <= last
                                     : e->date.view() >= from && e->date.view() <= to;
    if (!in) continue;
    const auto lines = ix.lines(r);
    for (size_t i = 0; i < lines.size(); ++i)
      if (const ledger::Account* a = by_number[lines[i].account]) fn(*e, i, *a, lines[i].debit - lines[i].credit);
  }
}

std::string LineWords(const ledger::Account& account, const ledger::Entry& e, size_t line) {
  return account.en + " " + account.zh + " " + std::string(e.payee.view()) + " " + std::string(e.memo.view()) + " " +
         std::string(e.lines[line].memo.view());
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
