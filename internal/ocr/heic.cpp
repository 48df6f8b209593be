// HEIC/HEIF photos to JPEG through an image converter installed on the
// computer. Nothing is kept: the photo is worked on in a folder of its own.
#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/file.h"
#include "internal/ocr/ocr.h"
#include "internal/platform/platform.h"

namespace qv::ocr {
namespace {

// The working directory of one conversion, removed with everything in it
// on every way out.
struct WorkDir {
  std::string path;
  ~WorkDir() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct Converter {
  std::string path;
  std::vector<std::string> argv;
};

// The converters found on the search path, in the order they are tried.
// ImageMagick is told the input format, so a file that merely claims to be
// HEIC is never read by another of its decoders.
std::vector<Converter> findConverters(const std::string& in, const std::string& out) {
  std::vector<Converter> list;
  if (auto p = platform::find_program("heif-convert"); !p.empty()) list.push_back({p, {p, "-q", "85", in, out}});
  for (const char* name : {"magick", "convert"})
    if (auto p = platform::find_program(name); !p.empty())
      list.push_back({p, {p, "heic:" + in, "-quality", "85", out}});
  return list;
}

bool isJpeg(const std::string& data) {
  return data.size() > 3 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xD8;
}

// A converted photo is at most this large; anything bigger is no JPEG of
// a phone's photo.
constexpr size_t kMaxJPEG = size_t(256) << 20;

}  // namespace

bool IsHEIF(std::string_view data) { return data.size() >= 12 && data.substr(4, 4) == "ftyp"; }

base::Result<std::string> HEICToJPEG(std::string_view heic, std::chrono::milliseconds limit) {
  // Every ISO media file, HEIF included, opens with its "ftyp" box.
  if (!IsHEIF(heic)) return base::fail(base::Error::other("not a HEIF file"));
  // Under the data directory's work folder (owner-only, emptied at the next
  // start), so a photo is never left in clear in the shared temporary
  // folder when the process ends in the middle of a conversion.
  auto dir = platform::make_work_dir("qvheic");
  if (!dir) return base::fail(dir.error().wrap("heic: make work directory"));
  WorkDir work{*dir};
  std::string in = base::join_path(work.path, "in.heic");
  std::string out = base::join_path(work.path, "out.jpg");
  if (auto w = base::write_file_atomic(in, heic, 0600); !w) return base::fail(w.error().wrap("heic: write"));

  for (const auto& conv : findConverters(in, out)) {
    // A result left by a converter before must never pass for this one's.
    std::error_code ec;
    std::filesystem::remove(out, ec);
    platform::RunOptions opt;
    opt.argv = conv.argv;
    opt.timeout = limit;
    opt.private_tmp = true;
    opt.max_output = size_t(64) << 10;  // its messages are not used
    auto ran = platform::run_program(opt);
    if (!ran || ran->timed_out || ran->exit_code != 0) continue;
    auto jpeg = base::read_file(out, kMaxJPEG);
    if (!jpeg || !isJpeg(*jpeg)) continue;
    return std::move(*jpeg);
  }
  return base::fail(base::Error::other(std::string(kNoHEICConverter)));
}

}  // namespace qv::ocr
