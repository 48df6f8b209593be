// Image helpers behind Prepare, shared with the package's tests, fuzz
// target and benchmark. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace qv::ocr::image {

// Images up to this many pixels are decoded in colour, and an enlarged
// copy never passes it.
inline constexpr std::int64_t kMaxPixels = 40'000'000;
// Photos up to this many pixels (a 48-megapixel phone photo) are decoded
// straight to grey; larger images are never decoded.
inline constexpr std::int64_t kMaxPhotoPixels = 64'000'000;
// Larger photos are scaled down to this many pixels on their longer side:
// a page photographed whole is still read at well over 300 dots an inch,
// and the program reads it in seconds, not minutes.
inline constexpr int kMaxSide = 4096;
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

// What Prepare makes of an image of size src (as it is shown, turned
// upright): the output size and the scale factor s. Enlarged (s > 1),
// output pixel x takes source pixel floor(x / s); scaled down (s < 1), it
// takes the average of the source pixels from floor(x / s) up to
// floor((x + 1) / s). nullopt when the image is left as it is (no pixels,
// or above kMaxPhotoPixels). A longer side above kMaxSide is scaled down
// to it (no side below one pixel); an image whose enlarged copy would pass
// kMaxPixels keeps its size.
struct Plan {
  Size out;
  double scale = 1;
};
std::optional<Plan> plan(Size src);

// The EXIF orientation (1 to 8) of a JPEG's APP1 segment, 1 when it has
// none or anything else is given. 6 (a phone held upright) is shown turned
// a quarter clockwise, 8 a quarter anticlockwise, 3 half a turn; 2, 4, 5
// and 7 are the mirrored forms.
int exif_orientation(std::string_view data);

// An image decoded to 8-bit grey, one byte per pixel, row after row.
struct Grey {
  struct Free {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> px;
  Size size;
};
// The grey pixels (luma 0.299 R + 0.587 G + 0.114 B) of a supported image
// of 1 to kMaxPhotoPixels pixels (above kMaxPixels the decoder's own grey,
// a JPEG's luma channel, to spare the colour copy); nullopt for anything
// else, and when the decoder fails or finds no room.
std::optional<Grey> decode_grey(std::string_view data);

// The grey image as it is shown under an EXIF orientation (1 to 8; any
// other value leaves it as it is). nullopt when there is no room.
std::optional<Grey> orient(const Grey& g, int orientation);

}  // namespace qv::ocr::image
