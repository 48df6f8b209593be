// Uploaded photos go through Prepare before the recognition program: any
// bytes must come back either unchanged or as an 8-bit grey PNG of the
// planned size (of the picture turned upright), never above the pixel bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/ocr/image.h"
#include "internal/ocr/ocr.h"

namespace {

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "prepare: %s\n", why);
  std::abort();
}

std::uint32_t be32(std::string_view s, size_t at) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Large outputs are right but slow under the sanitizers; the tests and the
// benchmark cover them, the fuzzer is after the decoders.
constexpr std::int64_t kFuzzPixels = 200'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  using namespace qv::ocr;
  image::Size want;
  bool planned = false;
  // The plan is made for the picture as it is shown: a JPEG's EXIF
  // orientation 5 to 8 turns it a quarter.
  if (auto header = image::header_size(in)) {
    const int o = image::exif_orientation(in);
    const image::Size shown = o >= 5 && o <= 8 ? image::Size{header->h, header->w} : *header;
    if (auto plan = image::plan(shown)) want = plan->out, planned = true;
  }
  if (planned && std::int64_t{want.w} * want.h > kFuzzPixels) return 0;

  std::string out = Prepare(in);
  if (out == in) return 0;
  if (!planned) fail("changed an image it should have left alone");
  if (out.size() < 33 || out.compare(0, 8, std::string_view("\x89PNG\r\n\x1a\n", 8)) != 0 ||
      out.compare(12, 4, "IHDR") != 0)
    fail("output is not a PNG");
  if (be32(out, 16) != std::uint32_t(want.w) || be32(out, 20) != std::uint32_t(want.h))
    fail("output size differs from the plan");
  if (out[24] != 8 || out[25] != 0) fail("output is not 8-bit grey");
  return 0;
}
