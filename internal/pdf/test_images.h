// Small images made in memory for the tests: JPEGs and PNGs written by stb,
// grey and CMYK JPEGs by libjpeg (when the test binary has it), GIFs with
// chosen frames, and Exif blocks spliced in as bytes, so each test shows
// the one case it is about. stb is compiled once, in test_images.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/pdf/image.h"

namespace qv::pdf::testing {

struct Rgba {
  unsigned char r = 0, g = 0, b = 0, a = 255;
};
using Painter = std::function<Rgba(int x, int y)>;

inline constexpr Rgba kRed{255, 0, 0, 255};
inline constexpr Rgba kBlue{0, 0, 255, 255};
inline constexpr Rgba kWhite{255, 255, 255, 255};

// Baseline RGB JPEG (stb's encoder; quality above 90 keeps full-size
// colour, so small test pictures keep crisp edges).
std::string jpeg(int w, int h, const Painter& f, int quality = 95);
// 8-bit RGBA PNG.
std::string png(int w, int h, const Painter& f);

// The JPEG with an Exif APP1 segment right after its SOI: a TIFF header
// in the given byte order and a first directory of the given entries
// (tag, 16-bit value), each as a SHORT.
struct ExifEntry {
  std::uint16_t tag;
  std::uint16_t value;
};
std::string exifSegment(const std::vector<ExifEntry>& entries, bool little);
std::string withSegment(std::string_view jpeg, std::string_view segment);
std::string withOrientation(std::string_view jpeg, int orientation, bool little = true);

// A GIF of up to four palette colours. Each frame covers its rectangle of
// the logical screen with palette indexes from `index`; `transparent` (or
// -1) names the index drawn as see-through.
struct GifFrame {
  int x = 0, y = 0, w = 0, h = 0;
  std::function<int(int x, int y)> index;
  int transparent = -1;
};
std::string gif(int screenW, int screenH, const std::vector<Rgba>& palette, const std::vector<GifFrame>& frames);

// libjpeg's encoder, for what stb cannot write: components 1 (grey; the
// painter's red is the grey) or 4 (CMYK from r, g, b, a as c, m, y, k ink,
// stored inverted as Adobe writes it, with Adobe's APP14 marker). nullopt
// when the test binary was built without libjpeg.
std::optional<std::string> libjpeg(int w, int h, int components, const Painter& f);

// Decoded by stb as RGB, for checking what the writer stored.
std::optional<Bitmap> decodeRGB(std::string_view data);

}  // namespace qv::pdf::testing
