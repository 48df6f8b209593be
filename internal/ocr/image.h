// Image helpers behind Prepare, shared with the package's tests, fuzz
// target and benchmark. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace qv::ocr::image {

// Images above this many pixels are never decoded nor made.
inline constexpr std::int64_t kMaxPixels = 40'000'000;
// Narrower images are enlarged to this width.
inline constexpr int kTargetWidth = 1400;

struct Size {
  int w = 0;
  int h = 0;
};

// True for a JPEG, PNG or GIF signature: the only formats prepared.
bool supported(std::string_view data);

// The size written in the header of a supported image, read without
// decoding its pixels; nullopt for anything else, and for a JPEG with a
// code table our decoder would overflow on.
std::optional<Size> header_size(std::string_view data);

// What Prepare makes of an image of size src: the output size and the
// scale factor s (output pixel x takes source pixel floor(x / s)). nullopt
// when the image is left as it is (no pixels, or above kMaxPixels). An
// image whose enlarged copy would pass kMaxPixels keeps its size.
struct Plan {
  Size out;
  double scale = 1;
};
std::optional<Plan> plan(Size src);

// An image decoded to 8-bit grey, one byte per pixel, row after row.
struct Grey {
  struct Free {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> px;
  Size size;
};
// The grey pixels (luma 0.299 R + 0.587 G + 0.114 B) of a supported image
// of 1 to kMaxPixels pixels; nullopt for anything else, and when the
// decoder fails or finds no room.
std::optional<Grey> decode_grey(std::string_view data);

}  // namespace qv::ocr::image
