// Uploaded photos are searched for QR codes when the browser cannot: any
// bytes give a list of valid UTF-8 texts (most often none), and never a
// crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/base/text.h"
#include "internal/ocr/image.h"
#include "internal/ocr/ocr.h"

namespace {

// Large images are right but slow under the sanitizers; the fuzzer is after
// the decoders and the reader.
constexpr std::int64_t kFuzzPixels = 200'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  using namespace qv::ocr;
  if (auto header = image::header_size(in); header && std::int64_t{header->w} * header->h > kFuzzPixels) return 0;
  for (const auto& code : QRCodes(in)) {
    if (!qv::base::text::valid_utf8(code)) {
      std::fprintf(stderr, "qr: a code's text is not valid UTF-8\n");
      std::abort();
    }
  }
  return 0;
}
