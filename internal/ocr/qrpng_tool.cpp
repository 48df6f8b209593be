// Writes a PNG holding the QR code of one text to standard output, for the
// browser tests of the receipt page, which have no QR writer of their own.
#include <cstdio>
#include <string>

#include "internal/ocr/test_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: qv_qrpng TEXT > code.png\n", stderr);
    return 2;
  }
  const std::string png = qv::ocr::test::qr_png({argv[1]}, 300);
  return std::fwrite(png.data(), 1, png.size(), stdout) == png.size() ? 0 : 1;
}
