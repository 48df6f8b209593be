#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "internal/base/file.h"
#include "internal/platform/platform.h"
#include "internal/server/module_test_util.h"

namespace qv::server {
namespace {

using testing::Reply;
using namespace std::string_literals;

// A HEIF file's opening: box size, "ftyp", brand.
const std::string kHeicHead =
    "\x00\x00\x00\x18"
    "ftypheic\x00\x00\x00\x00mif1heic"s;

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class HeicRoute : public testing::ModuleAPI {
 protected:
  void SetUp() override {
    ModuleAPI::SetUp();
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(tmp());
  }
  std::string bin() const { return work_.path() + "/bin"; }
  std::string tmp() const { return work_.path() + "/tmp"; }
  // A converter stand-in: a shell script of that name on the test's PATH.
  void Script(const std::string& name, const std::string& body) {
    std::string path = bin() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
  }
  Reply Convert(const std::string& body) { return Upload("/api/convert/heic", body, {}); }
  // True when the conversion left no working directory behind, neither in
  // the data directory's work folder nor in the system's temporary folder.
  bool TmpEmpty() const { return std::filesystem::is_empty(tmp()) && std::filesystem::is_empty(workRoot()); }
  std::string workRoot() const { return dir_.path() + "/work"; }

  testing::TempDir work_;
};

TEST_F(HeicRoute, OnlyIsoMediaFilesAreTaken) {
  EnvVar path("PATH", bin());
  Script("heif-convert", "printf '\\377\\330\\377\\340x' > \"$4\"");
  const std::string cases[] = {
      "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00"s,  // a JPEG
      "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s,         // a PNG
      kHeicHead.substr(0, 11),                          // too short
      "",
  };
  for (const auto& body : cases) EXPECT_EQ(Convert(body).error(), "err.bad_file_type") << body.size();
}

TEST_F(HeicRoute, NoConverterOnThePath) {
  EnvVar path("PATH", bin());
  EnvVar tmpdir("TMPDIR", tmp());
  auto r = Convert(kHeicHead);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "err.heic_unsupported");
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(HeicRoute, ConvertersAreTriedInTurn) {
  const std::string jpeg = "printf '\\377\\330\\377\\340ok-%s' \"$(basename \"$0\")\" > \"$4\"";
  struct Case {
    const char* name;
    std::string heif_convert, magick, convert;  // scripts; "" for none
    int status;
    std::string body;
    std::chrono::milliseconds limit = std::chrono::seconds(60);
  };
  const Case cases[] = {
      {"heif-convert first", "printf '\\377\\330\\377\\340ok' > \"$4\"", jpeg, jpeg, 200, "\xFF\xD8\xFF\xE0ok"},
      {"no output: next one", "exit 0", jpeg, "", 200, "\xFF\xD8\xFF\xE0ok-magick"},
      {"png output fails", "printf '\\211PNG' > \"$4\"", "exit 1", jpeg, 200, "\xFF\xD8\xFF\xE0ok-convert"},
      {"failed exit", "exit 2", "", jpeg, 200, "\xFF\xD8\xFF\xE0ok-convert"},
      // The limit only needs to pass before the sleep ends; the next
      // converter then runs under it too.
      {"a hung converter is killed", "sleep 300", jpeg, "", 200, "\xFF\xD8\xFF\xE0ok-magick", std::chrono::seconds(2)},
      {"all fail", "exit 1", "printf 'no' > \"$4\"", "exit 1", 400, ""},
  };
  for (const auto& c : cases) {
    app_->HeicTimeout = c.limit;
    std::filesystem::remove_all(bin());
    std::filesystem::create_directories(bin());
    if (!c.heif_convert.empty()) Script("heif-convert", c.heif_convert);
    if (!c.magick.empty()) Script("magick", c.magick);
    if (!c.convert.empty()) Script("convert", c.convert);
    EnvVar path("PATH", bin());
    EnvVar tmpdir("TMPDIR", tmp());
    auto r = Convert(kHeicHead);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.res.body;
    if (c.status == 200) {
      EXPECT_EQ(r.res.body, c.body) << c.name;
      EXPECT_EQ(r.res.header("Content-Type"), "image/jpeg");
    } else {
      EXPECT_EQ(r.error(), "err.heic_unsupported") << c.name;
    }
    EXPECT_TRUE(TmpEmpty()) << c.name;
  }
}

// The photo is written into the data directory's work folder (owner-only),
// never into the shared temporary folder, and is gone after the reply.
TEST_F(HeicRoute, ThePhotoIsWorkedOnInsideTheDataDirectory) {
  const std::string seen = bin() + "/seen";
  Script("heif-convert", "{ echo \"$3\"; stat -c %a \"$(dirname \"$3\")\" \"$(dirname \"$(dirname \"$3\")\")\" \"$3\"; "
                         "echo \"$TMPDIR\"; } > " + seen + "\nprintf '\\377\\330\\377\\340ok' > \"$4\"");
  EnvVar path("PATH", bin());
  EnvVar tmpdir("TMPDIR", tmp());
  auto r = Convert(kHeicHead);
  ASSERT_EQ(r.status, 200) << r.res.body;
  std::ifstream in(seen);
  std::string photo, dir_mode, root_mode, file_mode, tmp_of_converter;
  std::getline(in, photo);
  in >> dir_mode >> root_mode >> file_mode >> tmp_of_converter;
  EXPECT_TRUE(photo.starts_with(workRoot() + "/qvheic")) << photo;
  EXPECT_TRUE(photo.ends_with("/in.heic")) << photo;
  EXPECT_EQ(dir_mode, "700");
  EXPECT_EQ(root_mode, "700");
  EXPECT_EQ(file_mode, "600");
  EXPECT_TRUE(tmp_of_converter.starts_with(workRoot() + "/")) << tmp_of_converter;
  EXPECT_FALSE(std::filesystem::exists(photo));
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(HeicRoute, ImageMagickIsToldTheInputFormat) {
  // magick IN -quality 85 OUT, with IN pinned to the HEIC decoder.
  Script("magick",
         "case \"$1\" in heic:/*) ;; *) exit 3 ;; esac\n"
         "[ \"$2 $3\" = \"-quality 85\" ] || exit 4\n"
         "[ -f \"${1#heic:}\" ] || exit 5\n"
         "printf '\\377\\330\\377\\340m' > \"$4\"");
  EnvVar path("PATH", bin());
  auto r = Convert(kHeicHead);
  EXPECT_EQ(r.status, 200) << r.res.body;
}

TEST_F(HeicRoute, RealConverter) {
  if (!std::filesystem::exists("/usr/bin/heif-enc") || !std::filesystem::exists("/usr/bin/heif-convert"))
    GTEST_SKIP() << "libheif-examples is not installed";
  // A 16x16 grey picture in the plain YUV4MPEG2 form heif-enc reads.
  std::string y4m = "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(256, '\x80') +
                    std::string(64, '\x64') + std::string(64, '\x96');
  std::string in = work_.path() + "/in.y4m";
  std::string out = work_.path() + "/in.heic";
  ASSERT_TRUE(base::write_file_atomic(in, y4m));
  platform::RunOptions enc;
  enc.argv = {"/usr/bin/heif-enc", "-o", out, in};
  auto ran = platform::run_program(enc);
  ASSERT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : ran.error().message());
  auto heic = base::read_file(out);
  ASSERT_TRUE(heic.has_value());

  EnvVar path("PATH", "/usr/bin");
  EnvVar tmpdir("TMPDIR", tmp());
  auto r = Convert(*heic);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.res.header("Content-Type"), "image/jpeg");
  ASSERT_GT(r.res.body.size(), 3u);
  EXPECT_EQ(r.res.body.substr(0, 2), "\xFF\xD8");
  EXPECT_TRUE(TmpEmpty());
}

}  // namespace
}  // namespace qv::server
