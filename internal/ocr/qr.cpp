// QR codes read from an image with zxing-cpp, over the grey pixels the
// recognition path decodes.
#include <ZXing/ReadBarcode.h>

#include <exception>

#include "internal/base/text.h"
#include "internal/ocr/image.h"
#include "internal/ocr/ocr.h"

namespace qv::ocr {

std::vector<std::string> QRCodes(std::string_view data) {
  std::vector<std::string> out;
  try {
    auto grey = image::decode_grey(data);
    if (!grey) return out;
    ZXing::ImageView view(grey->px.get(), grey->size.w, grey->size.h, ZXing::ImageFormat::Lum);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints))
      if (r.isValid()) out.push_back(base::text::sanitize_utf8(r.text()));
  } catch (const std::exception&) {
    // No room, or a fault inside the reader: the image is read as holding
    // no code, and the user types the invoice in.
    out.clear();
  }
  return out;
}

bool VisionAvailable() { return false; }

}  // namespace qv::ocr
