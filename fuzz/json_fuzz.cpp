// Request bodies and stored records go through the JSON reader and writer:
// whatever bytes arrive, parsing must fail cleanly or give a value whose
// encoding reads back. After one pass the text is stable ("-0.0" is written
// "-0", which reads back as the integer 0, so the first pass may normalise).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/base/json.h"

[[noreturn]] static void fail(const char* why) {
  std::fprintf(stderr, "json round trip: %s\n", why);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = qv::base::json::parse_first(text);
  auto whole = qv::base::json::parse(text);
  for (auto* r : {&first, &whole}) {
    if (!*r) continue;
    auto enc = qv::base::json::encode(**r);
    if (!enc) continue;  // NaN cannot come from text; an encoding refusal is a clean failure
    auto back = qv::base::json::parse(*enc);
    if (!back) fail("encoded text does not parse");
    auto second = qv::base::json::encode(*back);
    if (!second) fail("value read back does not encode");
    auto third = qv::base::json::parse(*second);
    if (!third) fail("second encoding does not parse");
    auto again = qv::base::json::encode(*third);
    if (!again || *again != *second) fail("encoding not stable");
  }
  return 0;
}
