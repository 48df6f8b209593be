// The day helpers of the match search, and the claimed entries of bank.h.
#include "internal/modules/bank/match_search.h"

#include "internal/base/time.h"

namespace qv::modules::bank {
namespace detail {

std::optional<std::int64_t> DayOf(std::string_view date) {
  auto d = base::parse_date(date);
  if (!d) return std::nullopt;
  return base::date_days(*d);
}

bool receiptNear(const scan::Receipt& r, std::string_view date) {
  if (!r.Date.empty()) return days(r.Date, date) < kReceiptDays;
  auto up = DayOf(r.Uploaded), d = DayOf(date);
  return up && d && *d >= *up - scan::kUndatedDays && *d < *up + kReceiptDays;
}

}  // namespace detail

using namespace detail;

int days(std::string_view a, std::string_view b) {
  auto x = DayOf(a), y = DayOf(b);
  if (!x || !y) return kBadDays;
  return static_cast<int>(std::llabs(*x - *y));
}

ledger::StringMap<IDSet> entryClaimed(std::span<const BankTxn> txns) {
  ledger::StringMap<IDSet> out;
  for (const BankTxn& t : txns)
    if (!t.Entry.empty() && (t.Status == "posted" || t.Status == "matched")) out[t.Account].insert(t.Entry);
  return out;
}

ledger::StringMap<IDSet> entryClaimed(const ledger::Book& book) {
  ledger::StringMap<IDSet> out;
  EachTxn(book, [&out](const std::string&, const TxnView& v) {
    if (v.Claims()) out[v.Account].insert(v.Entry);
  });
  return out;
}

}  // namespace qv::modules::bank
