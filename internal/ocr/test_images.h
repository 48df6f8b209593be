// Small image makers and a decoder for the package's tests and benchmark.
// Each including program gets its own file-static copy of stb; include this
// from one source file per program.
#pragma once

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <zlib.h>

#include <algorithm>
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

// A one-channel JPEG, one byte a pixel while it is made: large pictures
// without a colour copy.
inline std::string grey_jpeg(int w, int h, const std::function<int(int x, int y)>& f, int quality = 90) {
  std::vector<unsigned char> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[size_t(y) * size_t(w) + size_t(x)] = static_cast<unsigned char>(f(x, y));
  std::string s;
  stbi_write_jpg_to_func(append_to, &s, w, h, 1, px.data(), quality);
  return s;
}

// The JPEG with an EXIF segment that holds only an orientation (1 to 8),
// right after its start marker, as a camera writes it; big-endian ("MM")
// or little-endian ("II") as asked.
inline std::string with_orientation(const std::string& jpeg, int orientation, bool little_endian = false) {
  auto u16 = [little_endian](std::string& s, unsigned v) {
    if (little_endian) {
      s += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    } else {
      s += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    }
  };
  auto u32 = [&u16, little_endian](std::string& s, std::uint32_t v) {
    u16(s, little_endian ? v & 0xFFFF : v >> 16);
    u16(s, little_endian ? v >> 16 : v & 0xFFFF);
  };
  std::string tiff = little_endian ? "II" : "MM";
  u16(tiff, 42);
  u32(tiff, 8);   // the first directory
  u16(tiff, 1);   // one entry
  u16(tiff, 0x0112);
  u16(tiff, 3);   // SHORT
  u32(tiff, 1);
  u16(tiff, static_cast<unsigned>(orientation));
  u16(tiff, 0);
  u32(tiff, 0);   // no next directory
  std::string app1 = std::string("Exif\0\0", 6) + tiff;
  std::string seg = "\xFF\xE1";
  const size_t len = app1.size() + 2;
  seg += {static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
  return jpeg.substr(0, 2) + seg + app1 + jpeg.substr(2);
}

// A one-page PDF of the page content given, in Helvetica (/F1), with its
// cross-reference table at the right offsets.
inline std::string pdf_of(const std::string& content) {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < objects.size(); ++i) {
    at.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : at) {
    std::string n = std::to_string(off);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A one-page PDF whose text layer holds the lines, in Helvetica.
inline std::string text_pdf(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 14 Tf 72 720 Td 18 TL\n";
  for (const auto& l : lines) content += "(" + l + ") Tj T*\n";
  content += "ET\n";
  return pdf_of(content);
}

// A one-page PDF of texts each placed where a form prints it: x and y in
// points from the page's lower left corner, 9-point Helvetica.
struct PdfText {
  int x, y;
  std::string text;
};
inline std::string placed_pdf(const std::vector<PdfText>& texts) {
  std::string content;
  for (const auto& t : texts)
    content += "BT /F1 9 Tf " + std::to_string(t.x) + " " + std::to_string(t.y) + " Td (" + t.text + ") Tj ET\n";
  return pdf_of(content);
}

inline std::string bmp(int w, int h, const Painter& f) {
  auto px = paint(w, h, f);
  std::string s;
  stbi_write_bmp_to_func(append_to, &s, w, h, 3, px.data());
  return s;
}

// A GIF in four greys (0, 85, 170, 255; the painter's red picks the
// nearest), its codes kept at three bits by a clear code before every
// second pixel, so no compression is needed.
inline std::string gif(int w, int h, const Painter& f) {
  std::string s = "GIF89a";
  auto le16 = [&](int v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  };
  le16(w);
  le16(h);
  s += std::string("\x81\x00\x00", 3);  // global table of 4 colours
  for (int g : {0, 85, 170, 255}) s += std::string(3, static_cast<char>(g));
  s += ",";
  le16(0);
  le16(0);
  le16(w);
  le16(h);
  s.push_back(0);
  s.push_back(2);  // minimum code size: clear is 4, end is 5
  std::string codes;
  unsigned acc = 0;
  int bits = 0;
  auto put = [&](unsigned code) {
    acc |= code << bits;
    for (bits += 3; bits >= 8; bits -= 8, acc >>= 8) codes.push_back(static_cast<char>(acc & 0xFF));
  };
  long n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, ++n) {
      if (n % 2 == 0) put(4);
      put(static_cast<unsigned>((f(x, y).r + 42) / 85));
    }
  put(5);
  if (bits > 0) codes.push_back(static_cast<char>(acc & 0xFF));
  for (size_t i = 0; i < codes.size(); i += 255) {
    size_t len = std::min<size_t>(255, codes.size() - i);
    s.push_back(static_cast<char>(len));
    s += codes.substr(i, len);
  }
  s.push_back(0);
  s += ";";
  return s;
}

// One white pixel.
inline std::string gif1x1() {
  static const unsigned char b[] = {'G',  'I',  'F',  '8',  '9',  'a',  1,    0,    1,    0,    0x80, 0,
                                    0,    0xFF, 0xFF, 0xFF, 0,    0,    0,    0x2C, 0,    0,    0,    0,
                                    1,    0,    1,    0,    0,    2,    2,    0x44, 0x01, 0,    0x3B};
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

// A white PNG with the QR codes of the texts side by side, left to right,
// each drawn at size x size pixels with a quiet zone between them.
inline std::string qr_png(const std::vector<std::string>& texts, int size = 240) {
  const int gap = size / 4;
  const int w = gap + int(texts.size()) * (size + gap), h = size + 2 * gap;
  std::vector<unsigned char> canvas(size_t(w) * size_t(h), 255);
  for (size_t i = 0; i < texts.size(); ++i) {
    ZXing::BitMatrix m = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).setEncoding(ZXing::CharacterSet::UTF8).encode(texts[i], size, size);
    const int x0 = gap + int(i) * (size + gap);
    for (int y = 0; y < m.height(); ++y)
      for (int x = 0; x < m.width(); ++x)
        if (m.get(x, y)) canvas[size_t(gap + y) * size_t(w) + size_t(x0 + x)] = 0;
  }
  return png(w, h, grey([&](int x, int y) { return canvas[size_t(y) * size_t(w) + size_t(x)]; }));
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
