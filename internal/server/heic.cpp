// HEIC/HEIF photos to JPEG through an image converter installed on the
// computer, for browsers that cannot decode them. Nothing is stored.
#include "internal/ocr/ocr.h"
#include "internal/server/app.h"
#include "internal/server/reply.h"

namespace qv::server {

void App::convertHEIC(const Request& req, Response& res) {
  auto body = req.take_body();
  if (!body || !ocr::IsHEIF(*body)) return writeErr(res, 400, "err.bad_file_type");
  auto jpeg = ocr::HEICToJPEG(*body, HeicTimeout);
  if (!jpeg) {
    // No converter, or none could read it, is the user's to know; a work
    // folder that cannot be made is ours.
    if (jpeg.error().message() == ocr::kNoHEICConverter) return writeErr(res, 400, "err.heic_unsupported");
    return fail(res, jpeg.error());
  }
  res.status = 200;
  res.set_header("Content-Type", "image/jpeg");
  res.body = std::move(*jpeg);
}

}  // namespace qv::server
