// Small image makers and a decoder for the package's tests and benchmark.
// Each including program gets its own file-static copy of stb; include this
// from one source file per program.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image.h>
#include <stb_image_write.h>

namespace qv::ocr::test {

// Pixel colour at (x, y).
struct Rgb {
  unsigned char r, g, b;
};
using Painter = std::function<Rgb(int x, int y)>;

inline std::vector<unsigned char> paint(int w, int h, const Painter& f) {
  std::vector<unsigned char> px(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgb c = f(x, y);
      unsigned char* p = px.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  return px;
}

inline Painter grey(std::function<int(int x, int y)> f) {
  return [f](int x, int y) {
    auto v = static_cast<unsigned char>(f(x, y));
    return Rgb{v, v, v};
  };
}

inline std::string png(int w, int h, const Painter& f) {
  auto px = paint(w, h, f);
  int len = 0;
  unsigned char* out = stbi_write_png_to_mem(px.data(), w * 3, w, h, 3, &len);
  std::string s(reinterpret_cast<const char*>(out), size_t(len));
  STBIW_FREE(out);
  return s;
}

inline void append_to(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size_t(size));
}

inline std::string jpeg(int w, int h, const Painter& f, int quality = 90) {
  auto px = paint(w, h, f);
  std::string s;
  stbi_write_jpg_to_func(append_to, &s, w, h, 3, px.data(), quality);
  return s;
}

inline std::string bmp(int w, int h, const Painter& f) {
  auto px = paint(w, h, f);
  std::string s;
  stbi_write_bmp_to_func(append_to, &s, w, h, 3, px.data());
  return s;
}

// One white pixel.
inline std::string gif1x1() {
  static const unsigned char b[] = {'G',  'I',  'F',  '8',  '9',  'a',  1,    0,    1,    0,    0x80, 0,
                                    0,    0xFF, 0xFF, 0xFF, 0,    0,    0,    0x2C, 0,    0,    0,    0,
                                    1,    0,    1,    0,    0,    2,    2,    0x44, 0x01, 0,    0x3B};
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

inline void be32(std::string& s, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// A PNG that holds only its signature and header chunk: a size without
// pixels.
inline std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  std::string chunk = "IHDR";
  be32(chunk, w);
  be32(chunk, h);
  chunk += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  be32(s, 13);
  s += chunk;
  be32(s, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()))));
  return s;
}

struct Decoded {
  int w = 0, h = 0, channels = 0;  // channels as stored in the file
  std::vector<unsigned char> grey;  // one byte per pixel
  unsigned char at(int x, int y) const { return grey[size_t(y) * size_t(w) + size_t(x)]; }
};

inline Decoded decode(std::string_view data) {
  Decoded d;
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), int(data.size()), &d.w,
                                            &d.h, &d.channels, 1);
  if (!px) return {};
  d.grey.assign(px, px + size_t(d.w) * size_t(d.h));
  stbi_image_free(px);
  return d;
}

inline bool is_png(std::string_view s) { return s.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)); }

}  // namespace qv::ocr::test
