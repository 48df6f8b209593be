// Pictures of printed text for the tests that run the real recognition
// engine, and a stand-in engine for those that need not. Like test_images.h,
// include it from one source file per program: stb_truetype is compiled into
// that file, file-static.
#pragma once

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/ocr/ocr.h"
#include "internal/ocr/test_images.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

namespace qv::ocr::test {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lines of black text on white, drawn with a font the tests install.
inline std::string textPNG(const std::vector<std::string>& lines) {
  std::string font = slurp("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  if (font.empty()) return "";
  auto* data = reinterpret_cast<const unsigned char*>(font.data());
  stbtt_fontinfo info;
  if (!stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0))) return "";
  const int W = 1800, line_h = 90, H = 60 + line_h * static_cast<int>(lines.size());
  std::vector<unsigned char> canvas(size_t(W) * H, 255);
  float scale = stbtt_ScaleForPixelHeight(&info, 48);
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  for (size_t n = 0; n < lines.size(); ++n) {
    int baseline = 30 + static_cast<int>(n) * line_h + int(float(ascent) * scale);
    float pen = 40;
    for (char ch : lines[n]) {
      int adv = 0, lsb = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      stbtt_GetCodepointHMetrics(&info, ch, &adv, &lsb);
      stbtt_GetCodepointBitmapBox(&info, ch, scale, scale, &x0, &y0, &x1, &y1);
      int gw = x1 - x0, gh = y1 - y0;
      if (gw > 0 && gh > 0) {
        std::vector<unsigned char> glyph(size_t(gw) * size_t(gh));
        stbtt_MakeCodepointBitmap(&info, glyph.data(), gw, gh, gw, scale, scale, ch);
        for (int y = 0; y < gh; ++y)
          for (int x = 0; x < gw; ++x) {
            int cx = int(pen) + x0 + x, cy = baseline + y0 + y;
            if (cx < 0 || cx >= W || cy < 0 || cy >= H) continue;
            auto& p = canvas[size_t(cy) * W + size_t(cx)];
            p = std::min<int>(p, 255 - glyph[size_t(y) * size_t(gw) + size_t(x)]);
          }
      }
      pen += float(adv) * scale;
    }
  }
  return png(W, H, grey([&](int x, int y) { return canvas[size_t(y) * W + size_t(x)]; }));
}

// A stand-in engine that prints a fixed text, so what a caller makes of
// recognised text is seen without the real engine's time.
class FakeEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ocr::testing::set_search(ocr::testing::SearchList{dir_.path(), {}});
    ocr::testing::reset_langs();
  }
  void TearDown() override {
    ocr::testing::set_search(std::nullopt);
    ocr::testing::reset_langs();
  }
  void Prints(const std::string& text) {
    ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "out.txt"), text));
    std::string script = "#!/bin/sh\nif [ \"$1\" = --list-langs ]; then echo eng; exit 0; fi\ncat > /dev/null\ncat '" +
                         base::join_path(dir_.path(), "out.txt") + "'\n";
    ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "tesseract"), script, 0755));
  }
  base::TempDir dir_{"qvocr"};
};

}  // namespace qv::ocr::test
