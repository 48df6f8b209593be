// OFX files on their bytes as they are: no reading past the text, dates real
// or empty, and the value of a tag never holding a line end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/base/time.h"
#include "internal/modules/bank/parse.h"

namespace bank = qv::modules::bank;

[[noreturn]] static void fail(const char* why) {
  std::fprintf(stderr, "bank ofx: %s\n", why);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto st = bank::ParseOFX(text);
  if (st) {
    if (st->Txns.empty() || st->Format != "ofx") fail("success without transactions");
    for (const auto& t : st->Txns)
      if (!qv::base::valid_date(t.Date)) fail("bad date");
    for (const auto* d : {&st->Start, &st->End})
      if (!d->empty() && !qv::base::valid_date(*d)) fail("bad period");
  } else if (!bank::IsUnreadable(st.error()) && !bank::IsTooManyRows(st.error())) {
    fail("failure other than the common one");
  }
  for (std::string_view tag : {"NAME", "TRNAMT", "DTPOSTED"}) {
    std::string v = bank::ofxTag(text, tag);
    if (v.find('\n') != std::string::npos && text.find("<![CDATA[") == std::string_view::npos) fail("line end in a value");
  }
  return 0;
}
