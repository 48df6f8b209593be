// A language model's statement reply: never a crash, and what reads is
// dated, non-zero and marked for review.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/base/time.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/bank/parse.h"

namespace bank = qv::modules::bank;

[[noreturn]] static void fail(const char* why) {
  std::fprintf(stderr, "bank ai statement: %s\n", why);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto st = bank::ParseAIStatement(text);
  if (!st) {
    if (!bank::IsUnreadable(st.error()) && !bank::IsTooManyRows(st.error())) fail("failure other than the common one");
    return 0;
  }
  if (st->Txns.empty() || st->Format != "pdf-ai" || !st->NeedsReview) fail("success without transactions");
  for (const auto& t : st->Txns) {
    if (!qv::base::valid_date(t.Date)) fail("bad date");
    if (t.Amt == 0) fail("zero amount");
  }
  for (const auto* d : {&st->Start, &st->End})
    if (!d->empty() && !qv::base::valid_date(*d)) fail("bad period");
  return 0;
}
