// Exif blocks are outside input: whatever a JPEG's segments hold, the
// orientation is 1 to 8, and a damaged block only ever means 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/pdf/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  int o = qv::pdf::exifOrientation(in);
  if (o < 1 || o > 8) {
    std::fprintf(stderr, "exif: orientation %d\n", o);
    std::abort();
  }
  return 0;
}
