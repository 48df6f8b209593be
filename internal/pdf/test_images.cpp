#include "internal/pdf/test_images.h"

#include <algorithm>
#include <cstdio>

#ifdef QV_HAVE_LIBJPEG
#include <jpeglib.h>
#endif

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image.h>
#include <stb_image_write.h>

namespace qv::pdf::testing {

namespace {

std::vector<unsigned char> paint(int w, int h, int channels, const Painter& f) {
  std::vector<unsigned char> px(std::size_t(w) * std::size_t(h) * std::size_t(channels));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgba c = f(x, y);
      unsigned char v[4] = {c.r, c.g, c.b, c.a};
      std::copy(v, v + channels, px.begin() + (std::ptrdiff_t(y) * w + x) * channels);
    }
  return px;
}

void appendTo(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), std::size_t(size));
}

void put16(std::string& s, unsigned v, bool little) {
  if (little) s += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
  else s += {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

void put32(std::string& s, std::uint32_t v, bool little) {
  if (little) put16(s, v & 0xFFFF, true), put16(s, v >> 16, true);
  else put16(s, v >> 16, false), put16(s, v & 0xFFFF, false);
}

}  // namespace

std::string jpeg(int w, int h, const Painter& f, int quality) {
  auto px = paint(w, h, 3, f);
  std::string s;
  stbi_write_jpg_to_func(appendTo, &s, w, h, 3, px.data(), quality);
  return s;
}

std::string png(int w, int h, const Painter& f) {
  auto px = paint(w, h, 4, f);
  int len = 0;
  unsigned char* out = stbi_write_png_to_mem(px.data(), w * 4, w, h, 4, &len);
  std::string s(reinterpret_cast<const char*>(out), std::size_t(len));
  STBIW_FREE(out);
  return s;
}

std::string exifSegment(const std::vector<ExifEntry>& entries, bool little) {
  std::string tiff = little ? "II" : "MM";
  put16(tiff, 42, little);
  put32(tiff, 8, little);
  put16(tiff, static_cast<unsigned>(entries.size()), little);
  for (const ExifEntry& e : entries) {
    put16(tiff, e.tag, little);
    put16(tiff, 3, little);  // SHORT
    put32(tiff, 1, little);
    put16(tiff, e.value, little);
    put16(tiff, 0, little);
  }
  put32(tiff, 0, little);  // no next directory
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  std::string seg = "\xFF\xE1";
  put16(seg, static_cast<unsigned>(payload.size() + 2), false);
  return seg + payload;
}

std::string withSegment(std::string_view jpeg, std::string_view segment) {
  std::string out(jpeg.substr(0, 2));
  out.append(segment);
  out.append(jpeg.substr(2));
  return out;
}

std::string withOrientation(std::string_view jpeg, int orientation, bool little) {
  return withSegment(jpeg, exifSegment({{0x010F, 7}, {0x0112, static_cast<std::uint16_t>(orientation)}}, little));
}

std::string gif(int screenW, int screenH, const std::vector<Rgba>& palette, const std::vector<GifFrame>& frames) {
  std::string s = "GIF89a";
  put16(s, static_cast<unsigned>(screenW), true);
  put16(s, static_cast<unsigned>(screenH), true);
  s += std::string("\x81\x00\x00", 3);  // global table of 4 colours
  for (std::size_t i = 0; i < 4; ++i) {
    Rgba c = i < palette.size() ? palette[i] : Rgba{};
    s += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  }
  for (const GifFrame& f : frames) {
    if (f.transparent >= 0) {
      s += std::string("\x21\xF9\x04\x01\x00\x00", 6);
      s.push_back(static_cast<char>(f.transparent));
      s.push_back('\0');
    }
    s += ",";
    put16(s, static_cast<unsigned>(f.x), true);
    put16(s, static_cast<unsigned>(f.y), true);
    put16(s, static_cast<unsigned>(f.w), true);
    put16(s, static_cast<unsigned>(f.h), true);
    s.push_back(0);
    s.push_back(2);  // minimum code size: clear is 4, end is 5
    // A clear code before every second pixel keeps the codes at three bits
    // without any compression to get right.
    std::string codes;
    unsigned acc = 0;
    int bits = 0;
    auto put = [&](unsigned code) {
      acc |= code << bits;
      for (bits += 3; bits >= 8; bits -= 8, acc >>= 8) codes.push_back(static_cast<char>(acc & 0xFF));
    };
    long n = 0;
    for (int y = 0; y < f.h; ++y)
      for (int x = 0; x < f.w; ++x, ++n) {
        if (n % 2 == 0) put(4);
        put(static_cast<unsigned>(f.index(x, y) & 3));
      }
    put(5);
    if (bits > 0) codes.push_back(static_cast<char>(acc & 0xFF));
    for (std::size_t i = 0; i < codes.size(); i += 255) {
      std::size_t len = std::min<std::size_t>(255, codes.size() - i);
      s.push_back(static_cast<char>(len));
      s += codes.substr(i, len);
    }
    s.push_back(0);
  }
  s += ";";
  return s;
}

std::optional<std::string> libjpeg([[maybe_unused]] int w, [[maybe_unused]] int h, [[maybe_unused]] int components,
                                   [[maybe_unused]] const Painter& f) {
#ifdef QV_HAVE_LIBJPEG
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_CMYK;
  jpeg_set_defaults(&cinfo);  // CMYK in, CMYK out, with Adobe's marker
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(std::size_t(w) * std::size_t(components));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgba c = f(x, y);
      if (components == 1) {
        row[std::size_t(x)] = c.r;
      } else {
        unsigned char ink[4] = {c.r, c.g, c.b, c.a};
        for (int k = 0; k < 4; ++k) row[std::size_t(x) * 4 + std::size_t(k)] = static_cast<unsigned char>(255 - ink[k]);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string s(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return s;
#else
  return std::nullopt;
#endif
}

std::optional<Bitmap> decodeRGB(std::string_view data) {
  int w = 0, h = 0, n = 0;
  unsigned char* px =
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), static_cast<int>(data.size()), &w, &h, &n, 3);
  if (!px) return std::nullopt;
  Bitmap b{w, h, 3, std::vector<unsigned char>(px, px + std::size_t(w) * std::size_t(h) * 3)};
  stbi_image_free(px);
  return b;
}

}  // namespace qv::pdf::testing
