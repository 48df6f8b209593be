// Helpers every module shares: operation builders, input readers, the money
// type of module records and number helpers. Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/ledger/book.h"
#include "internal/ledger/errors.h"
#include "internal/ledger/record.h"
#include "internal/modules/modules.h"

namespace qv::modules {

// ---- values of module records --------------------------------------------------

// An amount in cents. Converts to and from int64 freely, so arithmetic works
// as on cents. JSON: a string with two decimals and no separators ("1234.56",
// "-0.05", "0.00"). Read from a string with ParseAmount (separators and "$"
// allowed, "" is 0), or from a number written with exactly two decimals
// (correctly rounded) and then read the same way; null keeps the value.
// Anything else fails; an unreadable text fails with "err.bad_amount" [text].
struct Money {
  std::int64_t cents = 0;
  constexpr Money() = default;
  constexpr Money(std::int64_t c) : cents(c) {}  // NOLINT: cents are money
  constexpr operator std::int64_t() const { return cents; }
};
void to_json(base::Json& j, const Money& m);
base::Status read_value(const base::Json& j, Money& out);

// A bilingual text pair for module results.
struct Bi {
  std::string zh;
  std::string en;
};
void to_json(base::Json& j, const Bi& b);

// ---- operations --------------------------------------------------------------

// "rec.put" of the value's JSON under kind and id. A value that cannot be
// encoded (NaN, infinity) is a programming fault: Code::Internal
// "marshal <kind>: <cause>", and nothing is to be appended.
template <class T>
base::Result<Op> Put(std::string_view kind, std::string_view id, const T& value);
base::Result<Op> PutJson(std::string_view kind, std::string_view id, base::Json data);
// "rec.put" of a record already written as JSON (the bytes base::json::encode
// gives of the record's document) with its view, as the kind's registered
// reader makes it of that text (nullptr when it has none or the text does
// not read): the op carries the payload's text and no document.
Op PutText(std::string_view kind, std::string_view id, std::string_view record, std::shared_ptr<const void> view);
// PutText in two steps for a writer that writes the record straight into the
// payload: PutTextStart gives the payload up to the record (with room for
// record_room more bytes); the record is appended to it; PutTextEnd closes it.
std::string PutTextStart(std::string_view kind, std::string_view id, size_t record_room);
Op PutTextEnd(std::string_view kind, std::string_view id, std::string text, size_t record_at,
              std::shared_ptr<const void> view);

// "rec.del" of kind and id.
Op Del(std::string_view kind, std::string_view id);

// "entry.posted" of the entry as CheckEntry of the book cleans it, or
// CheckEntry's refusal unchanged. The book is not changed.
base::Result<Op> Entry(const ledger::Book& book, ledger::Entry entry);

// ---- input ---------------------------------------------------------------------

// A validation error with a message key and arguments (400 at the server).
template <class... Args>
base::Error V(std::string key, Args&&... args) {
  return ledger::ValidationError(std::move(key), std::forward<Args>(args)...);
}

// Strict decoding of the first JSON value of raw into target: unknown
// members refused, null leaves the target as it is. Every failure is
// V("err.bad_request"). target joins as record.h describes.
template <class T>
base::Status Decode(std::string_view raw, T& target) {
  auto j = base::json::parse_first(raw);
  if (!j || !ledger::ReadRecord(*j, target, true)) return std::unexpected(V("err.bad_request"));
  return {};
}

// None when text is empty and optional, or is a real "YYYY-MM-DD" date;
// else V("err.bad_date").
base::Status Date(std::string_view text, bool optional);
// Free text cleaned as the ledger cleans it (line breaks made spaces, the
// other controls but tab dropped, trimmed, at most limit code points).
std::string Text(std::string_view text, size_t limit);
// A file name cleaned as Text cleans it, cut to limit code points before
// its extension, so a long name keeps what tells its type ("….jpg"). An
// extension is the last "." and up to 10 letters or digits after it.
std::string FileName(std::string_view name, size_t limit);
// An address typed over several lines, as one line of at most limit code
// points: each line trimmed, blank lines dropped, the rest joined by ", "
// (CR, LF and CRLF all end a line), then cleaned as Text cleans.
std::string Address(std::string_view text, size_t limit);
// The first "year" parameter when it is an integer from 1901 to 2199, else
// the year of now in the machine's local zone.
int Year(const Query& query, const base::Time& now);
// The years of a record's date members ("YYYY-MM-DD" texts; a member that is
// missing, empty or no date is left out): what a dated kind's `years` gives.
std::vector<int> YearsOfDates(const base::Json& record, std::initializer_list<std::string_view> members);
// A federal due date of the calendar ("YYYY-MM-DD"), moved to the next day
// that is neither a Saturday, a Sunday nor a legal holiday in the District
// of Columbia (IRC 7503): the one rule for every filing and payment date.
std::string DueDate(int y, int m, int d);

// An entry that a receipt documents: an expense debited and paid from cash,
// a bank or card (a liability, or an asset coded before "1500"). A pay run
// is documented by the run itself.
bool NeedsReceipt(const ledger::Book& book, const ledger::Entry& e);

// The English half of an entry memo the modules write in both languages
// ("Home payment / 还款" → "Home payment"); any other memo as it is. Stored
// memos keep both halves: readers in one language show their half.
std::string EnglishMemo(std::string_view memo);

// The text with the minus signs of typeset amounts read as "-": U+2212 (minus),
// U+2013 (en dash), U+FE63 and U+FF0D (small and full-width hyphen-minus).
std::string PlainMinus(std::string_view text);

// Each line dated from `from` to `to` (both included) on an account that
// `accept` takes, in the book's entry index order: fn(entry, the line's
// place in it, its account, its debit less credit). Only those lines'
// entries are read, so a whole year's journal is walked cheaply.
void EachLineOn(const ledger::Book& book, std::string_view from, std::string_view to,
                const std::function<bool(const ledger::Account&)>& accept,
                const std::function<void(const ledger::Entry&, size_t, const ledger::Account&, std::int64_t)>& fn);
// What a line says it is for, as one text for a pattern to read: its
// account's names, the entry's payee and memo, and its own memo.
std::string LineWords(const ledger::Account& account, const ledger::Entry& e, size_t line);

// ---- numbers ---------------------------------------------------------------------

// cents / 100.
double Dollars(Money m);
// dollars x 100 rounded half away from zero; NaN is 0 and values beyond the
// int64 range are clamped to it.
Money Cents(double dollars);

template <class T, class... Options>
bool OneOf(const T& value, const Options&... options) {
  return ((value == options) || ...);
}

// ---- template definitions --------------------------------------------------------

template <class T>
base::Result<Op> Put(std::string_view kind, std::string_view id, const T& value) {
  return PutJson(kind, id, base::Json(value));
}

}  // namespace qv::modules
