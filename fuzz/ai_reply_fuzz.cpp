// Replies of the language-model services are outside input: each reader
// either gives valid UTF-8 text or fails with its one error text. Built
// twice, once per reader (QV_READER names it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/ai/ai.h"
#include "internal/base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto r = qv::ai::QV_READER(body);
  if (r ? !qv::base::text::valid_utf8(*r) : r.error().message() != QV_READER_ERROR) {
    std::fprintf(stderr, "reply reader: %s\n", r ? "invalid UTF-8 in the text" : r.error().message().c_str());
    std::abort();
  }
  return 0;
}
