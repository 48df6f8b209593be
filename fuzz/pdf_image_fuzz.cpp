// AddImage takes the bytes a user uploaded: it must refuse them cleanly
// (adding nothing) or add one image whose dictionary, size and data agree:
// an upright JPEG unchanged, a re-encoded JPEG with the stated size, or
// deflated RGB of exactly width × height × 3 bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/pdf/image.h"
#include "internal/pdf/pdf.h"

namespace {

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "add image: %s\n", why);
  std::abort();
}

// Large pictures are right but slow under the sanitizers; the tests and
// the benchmark cover them, the fuzzer is after the readers and decoders.
constexpr double kFuzzPixels = 200'000;

// Width × height as the header states them (as a double: a PNG's two
// 32-bit numbers can overflow any integer product).
double claimedPixels(std::string_view d) {
  auto u8 = [&](std::size_t i) -> double { return i < d.size() ? static_cast<unsigned char>(d[i]) : 0; };
  auto be32 = [&](std::size_t i) { return ((u8(i) * 256 + u8(i + 1)) * 256 + u8(i + 2)) * 256 + u8(i + 3); };
  if (d.starts_with("GIF")) return (u8(6) + 256 * u8(7)) * (u8(8) + 256 * u8(9));
  if (d.starts_with("\x89PNG")) return be32(16) * be32(20);
  if (auto h = qv::pdf::readJPEGHeader(d)) return double(h->width) * h->height;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (claimedPixels(in) > kFuzzPixels) return 0;
  using namespace qv::pdf;
  Doc doc = New("fuzz", nullptr);
  auto img = doc.AddImage(in);
  if (!img) {
    if (img.error().message() != "unsupported image") fail("unexpected error");
    if (!doc.images.empty()) fail("a refused image was added");
    return 0;
  }
  const Image& i = **img;
  if (doc.images.size() != 1 || i.n != 1) fail("not image 1");
  if (i.W < 1 || i.H < 1) fail("empty image");
  const std::string size_part = "/Width " + std::to_string(i.W) + " /Height " + std::to_string(i.H) + " ";
  if (i.dict.find(size_part) == std::string::npos) fail("dictionary size differs from W and H");
  if (i.dict.ends_with("/DCTDecode")) {
    auto h = readJPEGHeader(i.data);
    if (!h || h->width != i.W || h->height != i.H) fail("JPEG data of another size");
    if (i.data != in && h->components != 3) fail("re-encoded JPEG not RGB");
  } else if (i.dict.ends_with("/FlateDecode")) {
    uLongf want = static_cast<uLongf>(i.W) * static_cast<uLongf>(i.H) * 3, len = want + 1;
    std::string raw(len, '\0');
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &len, reinterpret_cast<const Bytef*>(i.data.data()),
                   static_cast<uLong>(i.data.size())) != Z_OK ||
        len != want)
      fail("pixel data is not width x height x 3 bytes");
  } else {
    fail("unknown filter");
  }
  Page& page = doc.AddPage();
  page.Image(i, 0, 0, i.W, i.H);
  page.Image(i, 10, 10, 1, 1);
  if (page.imgs.size() != 1) fail("an image drawn twice is listed twice");
  return 0;
}
