// Prepare: images made legible for the recognition program. The stb
// decoder and encoder are compiled here, static to this file, so another
// package's copy of them cannot clash with ours at link time; only the
// three formats a receipt photo comes in are compiled in at all.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "internal/base/jpeg.h"
#include "internal/ocr/image.h"
#include "internal/ocr/ocr.h"

namespace {
unsigned char* zlib_compress(unsigned char* data, int len, int* out_len, int quality);
}

// Zeroed memory for the decoder: stb 2.27 reads Huffman tables that a scan
// names but the file never defined, and progressive coefficients that no
// scan set, straight from fresh allocations; from malloc that is whatever
// the heap held before (a crash, or old memory in the picture).
#define STBI_MALLOC(sz) std::calloc(1, sz)
#define STBI_REALLOC(p, sz) std::realloc(p, sz)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS zlib_compress
#include <stb_image.h>
#include <stb_image_write.h>

namespace {

// zlib instead of stb's own deflate, at zlib's default level: several
// times faster on a page-sized grey image than stb's deflate at its level 8,
// for output of the same size.
unsigned char* zlib_compress(unsigned char* data, int len, int* out_len, int /*stb's level*/) {
  uLongf cap = compressBound(static_cast<uLong>(len));
  auto* out = static_cast<unsigned char*>(std::malloc(cap));
  if (!out) return nullptr;
  if (compress2(out, &cap, data, static_cast<uLong>(len), Z_DEFAULT_COMPRESSION) != Z_OK || cap > INT_MAX) {
    std::free(out);
    return nullptr;
  }
  *out_len = static_cast<int>(cap);
  return out;
}

struct StbFree {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};
using Pixels = std::unique_ptr<unsigned char, StbFree>;

// Luma on 16-bit channels; stb gives 8-bit ones, widened by 257 so that a
// grey input keeps its exact value.
inline unsigned char luma(unsigned r, unsigned g, unsigned b) {
  std::uint32_t y = (19595u * (r * 257u) + 38470u * (g * 257u) + 7471u * (b * 257u) + 32768u) >> 24;
  return static_cast<unsigned char>(y);
}

}  // namespace

namespace qv::ocr {
namespace image {

bool supported(std::string_view d) {
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  if (d.size() >= 3 && static_cast<unsigned char>(d[0]) == 0xFF && static_cast<unsigned char>(d[1]) == 0xD8 &&
      static_cast<unsigned char>(d[2]) == 0xFF)
    return true;
  if (d.starts_with(kPng)) return true;
  return d.starts_with("GIF87a") || d.starts_with("GIF89a");
}

std::optional<Size> header_size(std::string_view data) {
  if (!supported(data) || data.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  if (data[0] == '\xFF' && !base::jpeg::tables_safe(data)) return std::nullopt;
  int w = 0, h = 0, n = 0;
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), static_cast<int>(data.size()), &w, &h,
                             &n))
    return std::nullopt;
  return Size{w, h};
}

std::optional<Plan> plan(Size src) {
  if (src.w <= 0 || src.h <= 0) return std::nullopt;
  if (std::int64_t{src.w} * src.h > kMaxPixels) return std::nullopt;
  if (src.w >= kTargetWidth) return Plan{src, 1};
  double s = double(kTargetWidth) / src.w;
  // Fractions dropped; the factor stays below 1400, so both fit an int64.
  auto w = static_cast<std::int64_t>(src.w * s);
  auto h = static_cast<std::int64_t>(src.h * s);
  // A very narrow image would grow into gigabytes: it is read at its own size.
  if (w * h > kMaxPixels) return Plan{src, 1};
  return Plan{{static_cast<int>(w), static_cast<int>(h)}, s};
}

std::optional<Grey> decode_grey(std::string_view input) {
  auto size = header_size(input);
  if (!size || size->w <= 0 || size->h <= 0 || std::int64_t{size->w} * size->h > kMaxPixels) return std::nullopt;
  int w = 0, h = 0, n = 0;
  Pixels rgb(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(input.data()), static_cast<int>(input.size()), &w,
                                   &h, &n, 3));
  if (!rgb) return std::nullopt;
  // The header and the pixel data agree for every decoder we use; should a
  // file ever say otherwise, the decoded size is the one that is true.
  if (w <= 0 || h <= 0 || std::int64_t{w} * h > kMaxPixels) return std::nullopt;

  // Grey in place over the colour buffer: pixel i's grey lands at i, never
  // ahead of the colour bytes still to be read at 3i.
  unsigned char* px = rgb.get();
  const size_t count = size_t(w) * size_t(h);
  for (size_t i = 0; i < count; ++i) px[i] = luma(px[3 * i], px[3 * i + 1], px[3 * i + 2]);
  // The colour bytes are spent: give two thirds of the buffer back before
  // anything else takes its own.
  Grey out;
  out.size = {w, h};
  if (auto* shrunk = static_cast<unsigned char*>(std::realloc(px, count))) {
    (void)rgb.release();
    out.px.reset(shrunk);
  } else {
    out.px.reset(rgb.release());
  }
  return out;
}

}  // namespace image

namespace {

std::string prepare(std::string_view input) {
  auto grey = image::decode_grey(input);
  if (!grey) return std::string(input);
  auto p = image::plan(grey->size);
  if (!p) return std::string(input);
  const int w = grey->size.w, h = grey->size.h;
  unsigned char* px = grey->px.get();

  const int ow = p->out.w, oh = p->out.h;
  std::vector<unsigned char> scaled;
  unsigned char* out = px;
  if (ow != w || oh != h) {
    std::vector<int> col(static_cast<size_t>(ow));
    for (int x = 0; x < ow; ++x) col[size_t(x)] = std::min(w - 1, static_cast<int>(x / p->scale));
    scaled.resize(size_t(ow) * size_t(oh));
    for (int y = 0; y < oh; ++y) {
      const unsigned char* src = px + size_t(std::min(h - 1, static_cast<int>(y / p->scale))) * size_t(w);
      unsigned char* dst = scaled.data() + size_t(y) * size_t(ow);
      for (int x = 0; x < ow; ++x) dst[x] = src[col[size_t(x)]];
    }
    grey->px.reset();
    out = scaled.data();
  }

  const size_t out_count = size_t(ow) * size_t(oh);
  auto [lo, hi] = std::minmax_element(out, out + out_count);
  const int min = *lo, max = *hi;
  if (max - min > 10) {
    // Integer arithmetic, so the darkest grey becomes exactly 0 and the
    // lightest exactly 255.
    std::array<unsigned char, 256> lut{};
    for (int v = min; v <= max; ++v) lut[size_t(v)] = static_cast<unsigned char>((v - min) * 255 / (max - min));
    for (size_t i = 0; i < out_count; ++i) out[i] = lut[out[i]];
  }

  int len = 0;
  unsigned char* png = stbi_write_png_to_mem(out, ow, ow, oh, 1, &len);
  if (!png) return std::string(input);
  std::string result(reinterpret_cast<const char*>(png), static_cast<size_t>(len));
  STBIW_FREE(png);
  return result;
}

}  // namespace

std::string Prepare(std::string_view input) {
  try {
    return prepare(input);
  } catch (const std::bad_alloc&) {
    // No room for the grey copy: the program gets the image as it came.
    return std::string(input);
  }
}

}  // namespace qv::ocr
