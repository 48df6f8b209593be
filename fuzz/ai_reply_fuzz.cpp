// Replies of the language-model services are outside input: each reader
// either gives valid UTF-8 text or fails with its own error text, with the
// cut-off one, or with "declined: " and a word of letters, digits and "_"
// (the service's reason, never more of its text). Built twice, once per
// reader (QV_READER names it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/ai/ai.h"
#include "internal/base/text.h"

namespace {

bool known_failure(const std::string& m) {
  if (m == QV_READER_ERROR || m == "reply cut off at its length limit") return true;
  constexpr std::string_view declined = "declined: ";
  if (!m.starts_with(declined) || m.size() == declined.size() || m.size() > declined.size() + 40) return false;
  for (char c : std::string_view(m).substr(declined.size()))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto r = qv::ai::QV_READER(body);
  if (r ? !qv::base::text::valid_utf8(*r) : !known_failure(r.error().message())) {
    std::fprintf(stderr, "reply reader: %s\n", r ? "invalid UTF-8 in the text" : r.error().message().c_str());
    std::abort();
  }
  return 0;
}
