// The data format an event needs follows from what its text says, not from
// how the text is written: whatever bytes arrive as a record or an entry,
// the check ends cleanly, and a text that reads as JSON needs the format of
// the writer's own text of the same value (no white space, no escapes where
// none are needed, a member named twice written once with its last value).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/base/json.h"
#include "internal/ledger/format.h"

[[noreturn]] static void fail(const char* type, const char* why) {
  std::fprintf(stderr, "format of %s: %s\n", type, why);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* type : {"rec.put", "entry.posted"}) {
    const int need = qv::ledger::FormatNeeded(type, text);
    if (need < 1) fail(type, "below the first format");
    auto value = qv::base::json::parse(text);
    if (!value) continue;
    auto plain = qv::base::json::encode(*value);
    if (!plain) continue;
    if (qv::ledger::FormatNeeded(type, *plain) != need) fail(type, "the writer's text of the value needs another");
  }
  return 0;
}
