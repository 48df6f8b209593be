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
  if (std::int64_t{src.w} * src.h > kMaxPhotoPixels) return std::nullopt;
  if (const int longer = std::max(src.w, src.h); longer > kMaxSide) {
    auto side = [longer](int n) { return std::max(1, static_cast<int>(std::int64_t{n} * kMaxSide / longer)); };
    return Plan{{side(src.w), side(src.h)}, double(kMaxSide) / longer};
  }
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

int exif_orientation(std::string_view d) {
  auto byte = [&d](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(d[i])); };
  if (d.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return 1;
  size_t at = 2;
  // The segments before the image data; EXIF stands in an APP1 among them.
  while (at + 4 <= d.size() && byte(at) == 0xFF) {
    const unsigned marker = byte(at + 1);
    if (marker == 0xDA || marker == 0xD9) break;  // start of scan, end of image
    const size_t len = (byte(at + 2) << 8) | byte(at + 3);
    if (len < 2 || at + 2 + len > d.size()) break;
    const std::string_view seg = d.substr(at + 4, len - 2);
    at += 2 + len;
    if (marker != 0xE1 || !seg.starts_with(std::string_view("Exif\0\0", 6))) continue;
    const std::string_view tiff = seg.substr(6);
    if (tiff.size() < 8) return 1;
    const bool le = tiff.starts_with("II");
    if (!le && !tiff.starts_with("MM")) return 1;
    auto u16 = [&tiff, le](size_t i) -> unsigned {
      const auto a = static_cast<unsigned char>(tiff[i]), b = static_cast<unsigned char>(tiff[i + 1]);
      return le ? a | (b << 8) : (a << 8) | b;
    };
    auto u32 = [&u16, le](size_t i) -> std::uint32_t {
      return le ? u16(i) | (std::uint32_t{u16(i + 2)} << 16) : (std::uint32_t{u16(i)} << 16) | u16(i + 2);
    };
    const std::uint32_t ifd = u32(4);
    if (ifd > tiff.size() || tiff.size() - ifd < 2) return 1;
    const unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
      const size_t e = ifd + 2 + size_t{i} * 12;
      if (e + 12 > tiff.size()) return 1;
      if (u16(e) != 0x0112) continue;
      // A SHORT stands in the first two bytes of the value field.
      const unsigned v = u16(e + 8);
      return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
    }
    return 1;
  }
  return 1;
}

std::optional<Grey> decode_grey(std::string_view input) {
  auto size = header_size(input);
  if (!size || size->w <= 0 || size->h <= 0 || std::int64_t{size->w} * size->h > kMaxPhotoPixels) return std::nullopt;
  int w = 0, h = 0, n = 0;
  const auto* bytes = reinterpret_cast<const stbi_uc*>(input.data());
  const int len = static_cast<int>(input.size());
  if (std::int64_t{size->w} * size->h > kMaxPixels) {
    // A large photo: the decoder's grey (a JPEG's own luma), one byte a pixel.
    Pixels grey(stbi_load_from_memory(bytes, len, &w, &h, &n, 1));
    if (!grey || w <= 0 || h <= 0 || std::int64_t{w} * h > kMaxPhotoPixels) return std::nullopt;
    Grey out;
    out.size = {w, h};
    out.px.reset(grey.release());
    return out;
  }
  Pixels rgb(stbi_load_from_memory(bytes, len, &w, &h, &n, 3));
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

std::optional<Grey> orient(const Grey& g, int o) {
  const int w = g.size.w, h = g.size.h;
  if (o < 2 || o > 8) o = 1;
  const bool turned = o >= 5;
  Grey out;
  out.size = turned ? Size{h, w} : Size{w, h};
  out.px.reset(static_cast<unsigned char*>(std::malloc(size_t(w) * size_t(h))));
  if (!out.px) return std::nullopt;
  const unsigned char* src = g.px.get();
  unsigned char* dst = out.px.get();
  const int ow = out.size.w, oh = out.size.h;
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      int sx = x, sy = y;
      switch (o) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: break;
      }
      dst[size_t(y) * size_t(ow) + size_t(x)] = src[size_t(sy) * size_t(w) + size_t(sx)];
    }
  return out;
}

}  // namespace image

namespace {

// The first source pixel of each output pixel along a side of n pixels
// scaled to m by s, and the end of the last: every span holds at least one.
std::vector<int> spans(int n, int m, double s) {
  std::vector<int> at(size_t(m) + 1);
  for (int i = 0; i <= m; ++i) at[size_t(i)] = std::min(n, static_cast<int>(i / s));
  for (int i = 1; i <= m; ++i)
    if (at[size_t(i)] <= at[size_t(i - 1)]) at[size_t(i)] = std::min(n, at[size_t(i - 1)] + 1);
  return at;
}

// The grey image at ow x oh: enlarged by nearest neighbour, scaled down by
// the average of the pixels each output pixel covers, so thin strokes
// stay.
image::Grey resample(const image::Grey& g, int ow, int oh, double s) {
  const int w = g.size.w, h = g.size.h;
  const unsigned char* px = g.px.get();
  image::Grey out;
  out.size = {ow, oh};
  out.px.reset(static_cast<unsigned char*>(std::malloc(size_t(ow) * size_t(oh))));
  if (!out.px) throw std::bad_alloc();
  unsigned char* dst = out.px.get();
  if (s >= 1) {
    std::vector<int> col(static_cast<size_t>(ow));
    for (int x = 0; x < ow; ++x) col[size_t(x)] = std::min(w - 1, static_cast<int>(x / s));
    for (int y = 0; y < oh; ++y) {
      const unsigned char* src = px + size_t(std::min(h - 1, static_cast<int>(y / s))) * size_t(w);
      unsigned char* row = dst + size_t(y) * size_t(ow);
      for (int x = 0; x < ow; ++x) row[x] = src[col[size_t(x)]];
    }
    return out;
  }
  const std::vector<int> xs = spans(w, ow, s), ys = spans(h, oh, s);
  std::vector<std::uint32_t> sum(static_cast<size_t>(ow));
  for (int y = 0; y < oh; ++y) {
    std::fill(sum.begin(), sum.end(), 0);
    const int y0 = ys[size_t(y)], y1 = ys[size_t(y) + 1];
    for (int sy = y0; sy < y1; ++sy) {
      const unsigned char* src = px + size_t(sy) * size_t(w);
      for (int x = 0; x < ow; ++x)
        for (int sx = xs[size_t(x)]; sx < xs[size_t(x) + 1]; ++sx) sum[size_t(x)] += src[sx];
    }
    unsigned char* row = dst + size_t(y) * size_t(ow);
    for (int x = 0; x < ow; ++x) {
      const std::uint32_t area = std::uint32_t(y1 - y0) * std::uint32_t(xs[size_t(x) + 1] - xs[size_t(x)]);
      row[x] = static_cast<unsigned char>((sum[size_t(x)] + area / 2) / std::max<std::uint32_t>(1, area));
    }
  }
  return out;
}

std::string prepare(std::string_view input) {
  auto grey = image::decode_grey(input);
  if (!grey) return std::string(input);
  // The plan is made for the picture as it is shown; the scaling is done
  // before turning it, on the fewer pixels.
  const int o = image::exif_orientation(input);
  const bool turned = o >= 5 && o <= 8;
  const image::Size shown = turned ? image::Size{grey->size.h, grey->size.w} : grey->size;
  auto p = image::plan(shown);
  if (!p) return std::string(input);
  const int sw = turned ? p->out.h : p->out.w, sh = turned ? p->out.w : p->out.h;
  image::Grey img = std::move(*grey);
  if (sw != img.size.w || sh != img.size.h) img = resample(img, sw, sh, p->scale);
  if (o >= 2 && o <= 8) {
    auto upright = image::orient(img, o);
    if (!upright) return std::string(input);
    img = std::move(*upright);
  }
  const int ow = img.size.w, oh = img.size.h;
  unsigned char* out = img.px.get();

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
