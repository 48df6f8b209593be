// Statement files through the reader choice, as a bank account and as a
// card, in a book that reads numeric dates month or day first: every result
// holds real dates, amounts within the readers' range, a known format and a
// known date order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/named_input.h"
#include "internal/base/time.h"
#include "internal/modules/bank/parse.h"

namespace bank = qv::modules::bank;

[[noreturn]] static void fail(const char* why) {
  std::fprintf(stderr, "bank file: %s\n", why);
  std::abort();
}

static void check(const bank::ParsedStatement& st, bool card) {
  constexpr std::int64_t kMax = 100'000'000'000'000;  // 10^12 dollars in cents
  for (std::string_view f : {"ofx", "csv", "wechat", "alipay", "square", "paypal"})
    if (st.Format == f) goto known;
  fail("unknown format");
known:
  if (card && (st.Format == "ofx" || st.Format == "csv") && !st.Card) fail("card flag lost");
  if (st.Format == "square") {
    if (!st.SquareSums || st.SquareSums->Days.empty() || !st.Txns.empty()) fail("square without sums");
    for (const auto& [date, day] : st.SquareSums->Days)
      if (!qv::base::valid_date(date) || day.Count <= 0) fail("bad square day");
    return;
  }
  if (st.Txns.empty()) fail("success without transactions");
  for (const auto& t : st.Txns) {
    if (!qv::base::valid_date(t.Date)) fail("bad date");
    if (t.Amt > kMax || t.Amt < -kMax || t.Fee > kMax || t.Fee < -kMax) fail("amount out of range");
  }
  for (const auto& b : {st.Opening, st.Closing})
    if (b && (*b > 2 * kMax || *b < -2 * kMax)) fail("balance out of range");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto in = split_named(data, size);
  for (bool card : {false, true}) {
    auto st = bank::ParseFile(in.data, in.name, card, bank::DateReading{"", card});
    if (!st) {
      if (!bank::IsUnreadable(st.error()) && !bank::IsTooManyRows(st.error()) && !bank::IsEncoding(st.error()))
        fail("failure other than the common one");
      continue;
    }
    check(*st, card);
    if (!(st->DateOrder.empty() && st->DateOrderBy.empty()) &&
        !((st->DateOrder == "mdy" || st->DateOrder == "dmy") && (st->DateOrderBy == "file" || st->DateOrderBy == "default")))
      fail("date order");
  }
  return 0;
}
