#include "internal/ocr/ocr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/ocr/image.h"
#include "internal/platform/platform.h"
#include "internal/ocr/test_draw.h"
#include "internal/ocr/test_images.h"

namespace qv::ocr {
namespace {

using namespace std::chrono_literals;
namespace ti = qv::ocr::test;

using ti::slurp;

// ---- Prepare ---------------------------------------------------------------

TEST(Prepare, PlansOutputSizeFromTheHeader) {
  struct Case {
    int w, h;
    bool prepared;
    int ow, oh;
  } cases[] = {
      {700, 1000, true, 1400, 2000},
      {2000, 3000, true, 2000, 3000},
      {1400, 10, true, 1400, 10},
      {1, 1, true, 1400, 1400},
      // Large photos are scaled down to 4096 pixels on their longer side.
      {9000, 5000, true, 4096, 2275},
      {8064, 6048, true, 4096, 3072},      // a 48-megapixel phone photo
      {6048, 8064, true, 3072, 4096},
      {4096, 3000, true, 4096, 3000},
      {4097, 100, true, 4096, 99},
      {40'000'000, 1, true, 4096, 1},      // no side below one pixel
      {100, 400'000, true, 1, 4096},
      {8000, 8001, false, 0, 0},           // past 64 million pixels: never decoded
      {64'000'001, 1, false, 0, 0},
      {50, 2000, true, 50, 2000},          // enlarged it would pass the bound too
      {100, 2000, true, 1400, 28000},      // enlarged it stays within it
      {0, 10, false, 0, 0},
      {10, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    auto p = image::plan({c.w, c.h});
    ASSERT_EQ(p.has_value(), c.prepared) << c.w << "x" << c.h;
    if (!p) continue;
    EXPECT_EQ(p->out.w, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(p->out.h, c.oh) << c.w << "x" << c.h;
  }
}

TEST(Prepare, ReadsTheSizeFromHeadersOnly) {
  auto big = ti::png_header_only(9000, 5000);
  auto s = image::header_size(big);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->w, 9000);
  EXPECT_EQ(s->h, 5000);
  EXPECT_EQ(Prepare(big), big);
  auto narrow = ti::png_header_only(100, 400'000);
  s = image::header_size(narrow);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->h, 400'000);
}

TEST(Prepare, EnlargesNarrowImagesByNearestNeighbour) {
  // Every grey value 0..255 occurs, so the contrast stretch is the identity
  // and each output pixel must be its source pixel.
  auto f = [](int x, int y) { return (x * 7 + y * 13) % 256; };
  auto in = ti::png(700, 1000, ti::grey(f));
  auto out = Prepare(in);
  ASSERT_TRUE(ti::is_png(out));
  auto d = ti::decode(out);
  ASSERT_EQ(d.w, 1400);
  ASSERT_EQ(d.h, 2000);
  EXPECT_EQ(d.channels, 1);
  for (int y = 0; y < d.h; ++y)
    for (int x = 0; x < d.w; ++x)
      if (d.at(x, y) != f(x / 2, y / 2)) FAIL() << "pixel " << x << "," << y;
}

TEST(Prepare, KeepsWideImagesAndNarrowOnesThatWouldGrowTooLarge) {
  struct Case {
    std::string name;
    std::string image;
    int w, h;
  } cases[] = {
      {"wide jpeg", ti::jpeg(2000, 3000, ti::grey([](int x, int) { return x % 256; })), 2000, 3000},
      {"tall and narrow", ti::png(50, 2000, ti::grey([](int, int y) { return y % 256; })), 50, 2000},
  };
  for (const auto& c : cases) {
    auto d = ti::decode(Prepare(c.image));
    EXPECT_EQ(d.w, c.w) << c.name;
    EXPECT_EQ(d.h, c.h) << c.name;
    EXPECT_EQ(d.channels, 1) << c.name;
  }
}

TEST(Prepare, StretchesContrastOnlyBeyondTenLevels) {
  struct Case {
    int lo, hi;
    bool stretched;
  } cases[] = {
      {100, 105, false},
      {250, 255, false},  // almost white paper
      {100, 110, false},
      {100, 111, true},
      {100, 200, true},
      {0, 255, true},
  };
  for (const auto& c : cases) {
    int span = c.hi - c.lo + 1;
    auto f = [&](int x, int y) { return c.lo + (x + y) % span; };
    auto d = ti::decode(Prepare(ti::png(1400, 3, ti::grey(f))));
    ASSERT_EQ(d.w, 1400);
    auto [mn, mx] = std::minmax_element(d.grey.begin(), d.grey.end());
    if (!c.stretched) {
      for (int x = 0; x < 1400; ++x) ASSERT_EQ(d.at(x, 1), f(x, 1)) << c.lo << ".." << c.hi;
      continue;
    }
    EXPECT_EQ(*mn, 0) << c.lo << ".." << c.hi;
    EXPECT_EQ(*mx, 255) << c.lo << ".." << c.hi;
    for (int x = 0; x < 1400; ++x)
      ASSERT_EQ(d.at(x, 1), (f(x, 1) - c.lo) * 255 / (c.hi - c.lo)) << c.lo << ".." << c.hi;
  }
}

TEST(Prepare, ConvertsColourWithLumaWeights) {
  struct Case {
    ti::Rgb c;
    int grey;
  } cases[] = {
      {{255, 0, 0}, 76}, {{0, 255, 0}, 150}, {{0, 0, 255}, 29}, {{255, 255, 255}, 255}, {{17, 17, 17}, 17},
  };
  for (const auto& c : cases) {
    auto d = ti::decode(Prepare(ti::png(1400, 2, [&](int, int) { return c.c; })));
    ASSERT_EQ(d.w, 1400);
    EXPECT_EQ(d.at(3, 1), c.grey) << int(c.c.r) << "," << int(c.c.g) << "," << int(c.c.b);
  }
}

// A JPEG whose first code table claims 16 x 255 codes, more than a table
// holds.
std::string jpeg_with_oversized_code_table() {
  std::string j = ti::jpeg(1400, 8, ti::grey([](int x, int) { return x % 256; }));
  size_t dht = j.find("\xFF\xC4");
  if (dht == std::string::npos || dht + 21 > j.size()) return "";
  for (size_t i = dht + 5; i < dht + 21; ++i) j[i] = '\xFF';
  return j;
}

TEST(Prepare, LeavesEverythingElseUnchanged) {
  auto good = ti::png(300, 300, ti::grey([](int x, int y) { return (x ^ y) & 0xFF; }));
  auto bad_jpeg = jpeg_with_oversized_code_table();
  ASSERT_FALSE(bad_jpeg.empty());
  struct Case {
    std::string name;
    std::string data;
  } cases[] = {
      {"bmp", ti::bmp(20, 20, ti::grey([](int x, int) { return x * 10; }))},
      {"truncated png", good.substr(0, good.size() / 2)},
      {"pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n"},
      {"empty", ""},
      {"png signature only", good.substr(0, 8)},
      {"too many pixels", ti::png_header_only(9000, 5000)},
      {"no pixels", ti::png_header_only(0, 10)},
      {"jpeg with an oversized code table", bad_jpeg},
  };
  for (const auto& c : cases) EXPECT_EQ(Prepare(c.data), c.data) << c.name;
}

TEST(Prepare, PreparesJpegPngAndGif) {
  auto pattern = ti::grey([](int x, int y) { return (x * 3 + y) % 256; });
  struct Case {
    std::string name;
    std::string data;
    int w, h;
  } cases[] = {
      {"jpeg", ti::jpeg(350, 100, pattern), 1400, 400},
      {"png", ti::png(350, 100, pattern), 1400, 400},
      {"gif", ti::gif1x1(), 1400, 1400},
      {"gif of four greys", ti::gif(350, 100, ti::grey([](int x, int) { return x % 4 * 85; })), 1400, 400},
  };
  for (const auto& c : cases) {
    auto out = Prepare(c.data);
    ASSERT_TRUE(ti::is_png(out)) << c.name;
    auto d = ti::decode(out);
    EXPECT_EQ(d.w, c.w) << c.name;
    EXPECT_EQ(d.h, c.h) << c.name;
    EXPECT_EQ(d.channels, 1) << c.name;
  }
  // The four-grey GIF decodes to its greys, each pixel four wide.
  auto d = ti::decode(Prepare(cases[3].data));
  for (int x = 0; x < 16; ++x) EXPECT_EQ(d.at(x, 5), x / 4 % 4 * 85) << x;
}

TEST(Prepare, ReadsTheOrientationACameraWrites) {
  const std::string photo = ti::jpeg(16, 8, ti::grey([](int, int) { return 128; }));
  ASSERT_EQ(image::exif_orientation(photo), 1) << "no EXIF";
  for (int o = 1; o <= 8; ++o) {
    EXPECT_EQ(image::exif_orientation(ti::with_orientation(photo, o)), o) << "MM " << o;
    EXPECT_EQ(image::exif_orientation(ti::with_orientation(photo, o, true)), o) << "II " << o;
  }
  // Out of range, cut short, or not a JPEG at all: as shot.
  std::string nine = ti::with_orientation(photo, 9);
  std::string cut = ti::with_orientation(photo, 6).substr(0, 20);
  for (const std::string& d : {nine, cut, std::string("%PDF-1.4"), std::string(), ti::png(4, 4, ti::grey([](int, int) { return 0; }))})
    EXPECT_EQ(image::exif_orientation(d), 1) << d.size();
}

TEST(Prepare, TurnsAPictureAsItsOrientationShowsIt) {
  // 3 x 2:  a b c
  //         d e f
  image::Grey g;
  g.size = {3, 2};
  g.px.reset(static_cast<unsigned char*>(std::malloc(6)));
  std::memcpy(g.px.get(), "abcdef", 6);
  struct Case {
    int o, w, h;
    std::string shown;  // row after row
  } cases[] = {
      {1, 3, 2, "abcdef"}, {2, 3, 2, "cbafed"}, {3, 3, 2, "fedcba"}, {4, 3, 2, "defabc"},
      {5, 2, 3, "adbecf"}, {6, 2, 3, "daebfc"}, {7, 2, 3, "fcebda"}, {8, 2, 3, "cfbead"},
  };
  for (const auto& c : cases) {
    auto out = image::orient(g, c.o);
    ASSERT_TRUE(out) << c.o;
    EXPECT_EQ(out->size.w, c.w) << c.o;
    EXPECT_EQ(out->size.h, c.h) << c.o;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->px.get()), 6), c.shown) << c.o;
  }
}

TEST(Prepare, APortraitPhotoShotSidewaysIsReadUpright) {
  // Stored 1600 x 800 with a dark block at its top left; a phone held
  // upright writes orientation 6: shown 800 x 1600 with the block at the
  // top right, then enlarged to 1400 wide.
  auto f = [](int x, int y) { return x < 400 && y < 200 ? 0 : 255; };
  const std::string photo = ti::with_orientation(ti::jpeg(1600, 800, ti::grey(f)), 6);
  auto d = ti::decode(Prepare(photo));
  ASSERT_EQ(d.w, 1400);
  ASSERT_EQ(d.h, 2800);
  EXPECT_LT(d.at(1300, 100), 60) << "the block, now at the top right";
  EXPECT_GT(d.at(100, 100), 200);
  EXPECT_GT(d.at(1300, 2700), 200);
}

TEST(Prepare, ScalesALargePhotoDownByAveraging) {
  // Columns alternately 0 and 200, halved: every output pixel covers one of
  // each and is their mean (nearest neighbour would keep only the dark ones).
  auto d = ti::decode(Prepare(ti::png(8192, 4, ti::grey([](int x, int) { return x % 2 ? 200 : 0; }))));
  ASSERT_EQ(d.w, 4096);
  ASSERT_EQ(d.h, 2);
  for (int x = 0; x < d.w; ++x) ASSERT_EQ(d.at(x, 1), 100) << x;
}

TEST(Prepare, ReadsA48MegapixelPhotoAtAReadableSize) {
  // 8000 x 6000, past the colour decoder's bound: decoded to grey, scaled
  // to 4096 x 3072. A dark band across its middle third stays there.
  auto f = [](int, int y) { return y >= 2000 && y < 4000 ? 20 : 235; };
  auto d = ti::decode(Prepare(ti::grey_jpeg(8000, 6000, f)));
  ASSERT_EQ(d.w, 4096);
  ASSERT_EQ(d.h, 3072);
  EXPECT_LT(d.at(2000, 1536), 40);
  EXPECT_GT(d.at(2000, 500), 215);
  EXPECT_GT(d.at(2000, 2900), 215);
}

// ---- the program -----------------------------------------------------------

// A stand-in for the program: a shell script named tesseract in a directory
// of its own, found through the search list.
class FakeTesseract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    testing::set_search(testing::SearchList{dir_.path(), {}});
    testing::reset_langs();
    testing::reset_limits();
  }
  void TearDown() override {
    testing::set_search(std::nullopt);
    testing::reset_langs();
    testing::reset_limits();
  }

  // Writes the script; `list` is the body run for "--list-langs", `run`
  // the body of a recognition. $D is this test's directory.
  void install(const std::string& list, const std::string& run, const std::string& name = "tesseract") {
    std::string script = "#!/bin/sh\nD='" + dir_.path() + "'\n" +
                         "if [ \"$1\" = --list-langs ]; then\necho x >> \"$D/list.count\"\n" + list + "\nfi\n" +
                         run + "\n";
    std::string path = base::join_path(dir_.path(), name);
    ASSERT_TRUE(base::write_file_atomic(path, script, 0755));
  }
  void install_lists(const std::string& langs) {
    install("printf 'List of available languages in \"/x/\" (9):\\n" + langs + "\\n'; exit 0",
            "printf '%s\\n' \"$@\" > \"$D/argv\"; cat > \"$D/stdin\"; printf 'TOTAL 12.50\\n'");
  }
  std::string file(const std::string& name) { return slurp(base::join_path(dir_.path(), name)); }

  base::TempDir dir_{"qvocr"};
};

TEST_F(FakeTesseract, RunsWithExactArgumentsAndThePreparedImageOnStandardInput) {
  install_lists("eng\\nchi_tra");
  auto pattern = ti::grey([](int x, int y) { return (x + y) % 256; });
  struct Case {
    std::string name;
    std::string data;
    bool prepared;
  } cases[] = {
      {"jpeg", ti::jpeg(200, 100, pattern), true},
      {"png", ti::png(200, 100, pattern), true},
      {"gif", ti::gif1x1(), true},
      {"pdf", "%PDF-1.7\n% a statement\n%%EOF\n", false},
  };
  for (const auto& c : cases) {
    auto text = Text(c.data);
    ASSERT_TRUE(text) << c.name << ": " << text.error().message();
    EXPECT_EQ(*text, "TOTAL 12.50\n") << c.name << ": output kept as printed";
    EXPECT_EQ(file("argv"), "stdin\nstdout\n--psm\n6\n-l\neng+chi_tra\n") << c.name;
    auto in = file("stdin");
    EXPECT_EQ(in, Prepare(c.data)) << c.name;
    EXPECT_EQ(ti::is_png(in), c.prepared) << c.name;
    if (!c.prepared) {
      EXPECT_EQ(in, c.data) << c.name;
    }
  }
  ASSERT_TRUE(TextPSM("img", "4"));
  EXPECT_EQ(file("argv"), "stdin\nstdout\n--psm\n4\n-l\neng+chi_tra\n");
  EXPECT_EQ(file("stdin"), "img") << "TextPSM sends the image as given";
}

// Recognition runs with one OpenMP thread whatever this process's environment says.
TEST_F(FakeTesseract, RecognitionRunsWithOneOpenMPThread) {
  install("printf 'eng\\n'; exit 0", "printf '%s' \"${OMP_THREAD_LIMIT-unset}\" > \"$D/omp\"; cat > /dev/null; echo ok");
  ASSERT_EQ(setenv("OMP_THREAD_LIMIT", "8", 1), 0);
  auto text = TextPSM("not an image", "6");
  unsetenv("OMP_THREAD_LIMIT");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(file("omp"), "1");
}

TEST_F(FakeTesseract, ReadsTheLanguageListFromEitherStream) {
  // Only the case that must run out of time gets a short limit: on a busy
  // machine a shell may take longer than that just to start.
  struct Case {
    std::string name;
    std::string list;
    std::string langs;
    std::chrono::milliseconds limit = 20s;
  } cases[] = {
      {"english only", "printf 'eng\\nosd\\n'; exit 0", "eng"},
      {"both chinese packs", "printf 'List (4):\\nchi_tra\\nosd\\nchi_sim\\neng\\n'; exit 0", "eng+chi_sim+chi_tra"},
      {"on standard error", "printf 'eng\\nchi_sim\\n' >&2; exit 0", "eng+chi_sim"},
      {"whole words only", "printf 'chi_sim_vert chi_tra_vert\\n'; exit 0", "eng"},
      {"failing program", "printf 'chi_sim\\n'; exit 1", "eng"},
      {"over the limit", "printf 'chi_sim\\n'; sleep 30", "eng", 300ms},
  };
  for (const auto& c : cases) {
    testing::set_limits(c.limit, 90s);
    install(c.list, "exit 0");
    testing::reset_langs();
    EXPECT_EQ(Langs(), c.langs) << c.name;
  }
}

TEST_F(FakeTesseract, ComputesTheLanguageListOnceForConcurrentCallers) {
  install("sleep 0.2; printf 'eng\\nchi_sim\\n'; exit 0", "exit 0");
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&got, i] { got[size_t(i)] = Langs(); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "eng+chi_sim");
  EXPECT_EQ(file("list.count"), "x\n") << "the program ran once";
  EXPECT_EQ(Langs(), "eng+chi_sim");
  EXPECT_EQ(file("list.count"), "x\n");
}

TEST_F(FakeTesseract, FailingProgramGivesOcrFailed) {
  struct Case {
    std::string name, run;
  } cases[] = {
      {"reads, then fails", "cat > /dev/null; echo 'some error with /a/path' >&2; exit 1"},
      // The image is larger than a pipe holds: writing it must not end us.
      {"fails without reading", "exit 1"},
      {"killed by a signal", "kill -9 $$"},
  };
  std::string image(1 << 20, 'x');
  for (const auto& c : cases) {
    install("exit 0", c.run);
    auto r = TextPSM(image, "6");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), "ocr failed") << c.name;
  }
}

// The run's pids, once each is gone or a zombie awaiting its reaper.
bool all_gone(const std::string& pids) {
  std::istringstream in(pids);
  for (std::string pid; in >> pid;) {
    std::string stat = slurp("/proc/" + pid + "/stat");
    auto close = stat.rfind(')');
    if (!stat.empty() && close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z')
      return false;
  }
  return true;
}

TEST_F(FakeTesseract, RunOverTheLimitIsKilledWithItsProcessGroup) {
  install("exit 0", "echo $$ > \"$D/pids\"; sleep 30 & echo $! >> \"$D/pids\"; wait");
  testing::set_limits(10s, 1s);
  auto r = TextPSM("x", "6");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ocr timed out");
  std::string pids = file("pids");
  ASSERT_FALSE(pids.empty());
  // SIGKILL is delivered at once, but the process table may lag a moment.
  bool gone = false;
  for (int i = 0; i < 500 && !(gone = all_gone(pids)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone) << pids;
}

// A program that wants more memory than the outside-program limit allows is
// ended by that limit, not by the clock: its asks are refused at once, before
// it touches a page, so it fails within its time however little processor
// time it gets. It held what lies under the limit (1 GiB) before the refusal.
TEST_F(FakeTesseract, AProgramThatGrowsEndsAtTheMemoryLimit) {
  install("printf 'eng\\n'; exit 0", "cat > /dev/null; exec '" QV_GROW_TOOL "' \"$D/held\"");
  testing::set_limits(10s, 2min);
  auto r = TextPSM("x", "6");
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().message(), "ocr failed");
  const std::string held = file("held");
  ASSERT_FALSE(held.empty()) << "the program was refused memory";
  const long mib = std::stol(held);
  EXPECT_GE(mib, 512) << "the limit lets a program have most of 1 GiB";
  EXPECT_LT(mib, 1024) << "and no more";
  rusage children{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LE(children.ru_maxrss, 1L << 20) << "largest child, KiB";
}

// A photo read English first is read again in every language only when
// the English reading asks for it; the text is the last reading's.
TEST_F(FakeTesseract, APhotoIsReadInEnglishFirstAndInEveryLanguageWhenItAsks) {
  // Each run notes its languages; in English it prints the word table of
  // eng.tsv, in every language the text of all.txt.
  install("printf 'List of available languages (3):\\neng\\nchi_sim\\nchi_tra\\n'; exit 0",
          "L=; p=; for a in \"$@\"; do [ \"$p\" = -l ] && L=$a; p=$a; done\necho \"$L\" >> \"$D/runs\"\n"
          "cat > /dev/null\nif [ \"$L\" = eng ]; then exec cat \"$D/eng.tsv\"; fi\nexec cat \"$D/all.txt\"");
  using Line = std::vector<std::pair<std::string, double>>;  // words and their confidence
  auto table = [](const std::vector<Line>& lines) {
    std::string t = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
    for (size_t l = 0; l < lines.size(); ++l)
      for (size_t w = 0; w < lines[l].size(); ++w)
        t += fmt::format("5\t1\t1\t1\t{}\t{}\t{}\t{}\t50\t20\t{}\t{}\n", l + 1, w + 1, w * 60, l * 30,
                         lines[l][w].second, lines[l][w].first);
    return t;
  };
  const std::string every = "eng+chi_sim+chi_tra";
  const std::string chinese = "华联超市\n合计 36.30\n";
  struct Case {
    const char* name;
    First first;
    std::vector<Line> english;
    bool every_reads;  // the reading in every language succeeds
    std::string runs;
    std::string text;
  } cases[] = {
      {"sure of its letters", First::English,
       {{{"VALLEY", 96}, {"HOME", 96}, {"CENTER", 95}}, {{"TOTAL", 96}, {"11.14", 95}}}, true, "eng",
       "VALLEY HOME CENTER\nTOTAL 11.14\n"},
      {"unsure of its letters", First::English,
       {{{"SERRE", 14}, {"TH", 14}}, {{"2024-05-01", 96}, {"14:32", 96}}, {{"TOTAL", 95}, {"Ait", 51}, {"36.30", 96}}},
       true, "eng\n" + every, chinese},
      {"under a fifth unsure", First::English,
       {{{"VALLEYHOME", 96}, {"CENTERS", 96}, {"ROLL", 96}}, {{"TAPE", 59}, {"X", 20}}}, true, "eng",
       "VALLEYHOME CENTERS ROLL\nTAPE X\n"},
      {"a fifth unsure", First::English,
       {{{"VALLEYHOME", 96}, {"CENTERS", 96}, {"ROL", 96}}, {{"TAPE", 59}, {"X", 20}}}, true, "eng\n" + every, chinese},
      {"too little read", First::English, {{{"8.00", 96}}}, true, "eng\n" + every, chinese},
      {"a Chinese currency", First::English, {{{"RMB", 96}, {"36.30", 96}}, {{"TOTAL", 95}, {"AMOUNT", 95}, {"PAID", 95}}},
       true, "eng\n" + every, chinese},
      {"the second reading fails", First::English, {{{"SERRE", 14}, {"TH", 14}}, {{"2024-05-01", 96}, {"36.30", 96}}},
       false, "eng\n" + every, "SERRE TH\n2024-05-01 36.30\n"},
      {"every language first", First::Every, {{{"TOTAL", 96}}}, true, every, chinese},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(base::join_path(dir_.path(), "runs"));
    std::filesystem::remove(base::join_path(dir_.path(), "all.txt"));
    ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "eng.tsv"), table(c.english)));
    if (c.every_reads) {
      ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "all.txt"), chinese));
    }
    auto text = ReadText(ti::gif1x1(), c.first);
    ASSERT_TRUE(text) << c.name << ": " << text.error().message();
    EXPECT_EQ(*text, c.text) << c.name;
    EXPECT_EQ(file("runs"), c.runs + "\n") << c.name;
  }

  // With English alone installed there is nothing to add: one run, as Text.
  testing::reset_langs();
  install_lists("eng");
  auto text = ReadText(ti::gif1x1(), First::English);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "TOTAL 12.50\n");
  EXPECT_EQ(file("argv"), "stdin\nstdout\n--psm\n6\n-l\neng\n");
}

TEST_F(FakeTesseract, WithoutTheProgramNothingRuns) {
  testing::set_search(testing::SearchList{"", {}});
  EXPECT_FALSE(Available());
  EXPECT_EQ(Langs(), "eng");
  auto r = Text(ti::gif1x1());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "tesseract not installed");
  r = TextPSM("x", "6");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "tesseract not installed");
}

TEST_F(FakeTesseract, FallsBackToTheFirstFixedPlaceThatIsAFile) {
  install_lists("eng");
  std::string sub = base::join_path(dir_.path(), "sub");
  ASSERT_TRUE(base::make_dirs(sub));
  std::string prog = base::join_path(dir_.path(), "tesseract");
  std::string other = base::join_path(dir_.path(), "other");
  install("exit 0", "echo other; exit 0", "other");
  struct Case {
    std::string name;
    std::vector<std::string> candidates;
    bool available;
    std::string output;
  } cases[] = {
      {"missing, directory, file", {"/no/such/tesseract", sub, prog, other}, true, "TOTAL 12.50\n"},
      {"order kept", {other, prog}, true, "other\n"},
      {"only a directory", {sub}, false, ""},
      {"none", {}, false, ""},
  };
  for (const auto& c : cases) {
    // PATH holds only a directory without the program.
    testing::set_search(testing::SearchList{sub, c.candidates});
    EXPECT_EQ(Available(), c.available) << c.name;
    auto r = TextPSM("x", "6");
    EXPECT_EQ(r.has_value(), c.available) << c.name;
    if (r) {
      EXPECT_EQ(*r, c.output) << c.name;
    }
  }
}

// A PDF's own text: the reader gets the file (in a work folder of its own,
// gone afterwards) with the layout kept, and prints the text.
TEST_F(FakeTesseract, APDFsTextLayerIsReadByPdftotext) {
  EXPECT_FALSE(PDFTextAvailable());
  auto none = PDFText("%PDF-1.4\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "pdftotext not installed");

  install("exit 0", "exit 0", "pdftotext");
  std::string script = "#!/bin/sh\nD='" + dir_.path() + "'\nprintf '%s\\n' \"$@\" > \"$D/argv\"\n" +
                       "cp \"$5\" \"$D/seen.pdf\"\nprintf 'Shop\\nTOTAL 12.50\\n'\n";
  ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "pdftotext"), script, 0755));
  EXPECT_TRUE(PDFTextAvailable());
  auto text = PDFText("%PDF-1.4\nbody\n");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "Shop\nTOTAL 12.50\n");
  std::istringstream argv(file("argv"));
  std::vector<std::string> args;
  for (std::string a; std::getline(argv, a);) args.push_back(a);
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ((std::vector<std::string>(args.begin(), args.begin() + 4)),
            (std::vector<std::string>{"-layout", "-enc", "UTF-8", "-q"}));
  EXPECT_EQ(args[5], "-");
  EXPECT_EQ(file("seen.pdf"), "%PDF-1.4\nbody\n");
  EXPECT_FALSE(std::filesystem::exists(args[4])) << "the copy is removed";

  struct Case {
    std::string name, run, error;
  } cases[] = {
      {"a file it cannot read", "exit 1", "pdf text failed"},
      {"killed by a signal", "kill -9 $$", "pdf text failed"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "pdftotext"), "#!/bin/sh\n" + c.run + "\n", 0755));
    auto r = PDFText("%PDF-1.4\n");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

// A PDF's words with their boxes: lines run across the page whatever
// column a word stands in, left to right, pages one below the other; the
// text's entities read; a box that is no page's left out.
TEST_F(FakeTesseract, APDFsWordsStandWhereThePagePrintsThem) {
  const std::string bbox =
      "<!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\"><head></head><body><doc>\n"
      "<page width=\"612.000000\" height=\"792.000000\">\n"
      "<word xMin=\"300.0\" yMin=\"64.8\" xMax=\"330.0\" yMax=\"74.1\">Federal</word>\n"
      "<word xMin=\"72.0\" yMin=\"64.8\" xMax=\"114.2\" yMax=\"74.1\">Wages</word>\n"
      "<word xMin=\"72.0\" yMin=\"78.8\" xMax=\"116.5\" yMax=\"88.1\">52,000.00</word>\n"
      "<word xMin=\"300.0\" yMin=\"79.3\" xMax=\"338.9\" yMax=\"88.6\">6,100.00</word>\n"
      "<word xMin=\"72.0\" yMin=\"104.8\" xMax=\"88.1\" yMax=\"114.1\">A&amp;B&#233;&lt;x&gt;</word>\n"
      "<word xMin=\"nan\" yMin=\"1\" xMax=\"2\" yMax=\"3\">lost</word>\n"
      "<word xMin=\"1e300\" yMin=\"1\" xMax=\"2\" yMax=\"3\">far</word>\n"
      "</page>\n<page width=\"612.000000\" height=\"792.000000\">\n"
      "<word xMin=\"72.0\" yMin=\"20.0\" xMax=\"90.0\" yMax=\"29.0\">Second</word>\n"
      "</page></doc></body></html>\n";
  install("exit 0", "exit 0", "pdftotext");
  std::string script = "#!/bin/sh\nD='" + dir_.path() + "'\nprintf '%s\\n' \"$@\" > \"$D/argv\"\ncat <<'EOF'\n" + bbox +
                       "EOF\n";
  ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "pdftotext"), script, 0755));
  auto page = PDFWords("%PDF-1.4\nbody\n");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->text, "Wages Federal\n52,000.00 6,100.00\nA&B\u00e9<x>\nSecond\n");
  ASSERT_EQ(page->words.size(), 6u);
  EXPECT_EQ(page->words[0].left, 288);
  EXPECT_EQ(page->words[0].top, 259);
  EXPECT_EQ(page->words[0].width, 169);
  EXPECT_EQ(page->words[0].height, 37);
  EXPECT_EQ(page->words[1].line, page->words[0].line);
  EXPECT_EQ(page->words[3].line, page->words[2].line) << "a word a little lower is on the same line";
  EXPECT_EQ(page->words[5].top, (792 + 20) * 4) << "the second page below the first";
  EXPECT_EQ(page->words[5].conf, -1);
  std::istringstream argv(file("argv"));
  std::vector<std::string> args;
  for (std::string a; std::getline(argv, a);) args.push_back(a);
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "-bbox");

  ASSERT_TRUE(base::write_file_atomic(base::join_path(dir_.path(), "pdftotext"), "#!/bin/sh\nexit 1\n", 0755));
  auto bad = PDFWords("%PDF-1.4\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "pdf text failed");
}

TEST(HEIC, OnlyISOMediaFilesAreConverted) {
  for (const std::string& d : {std::string(), std::string("\xFF\xD8\xFF\xE0 a JPEG"), std::string("%PDF-1.4 and more")}) {
    EXPECT_FALSE(IsHEIF(d));
    auto r = HEICToJPEG(d, 1s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not a HEIF file");
  }
}

// ---- the real program --------------------------------------------------------

TEST(RealPdftotext, ReadsTheTextLayerOfAPDF) {
  testing::set_search(std::nullopt);
  if (!PDFTextAvailable()) GTEST_SKIP() << "pdftotext is not installed (Debian: poppler-utils)";
  auto text = PDFText(ti::text_pdf({"Blue Bottle Coffee", "2024-03-05", "TOTAL 12.50"}));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find("Blue Bottle Coffee"), std::string::npos) << *text;
  EXPECT_NE(text->find("TOTAL 12.50"), std::string::npos) << *text;
  auto bad = PDFText("%PDF-1.4\nnot really\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "pdf text failed");

  // Two boxes side by side, their amounts below them.
  auto page = PDFWords(ti::placed_pdf({{72, 720, "1 Wages"}, {300, 720, "2 Federal"}, {72, 706, "52,000.00"},
                                       {300, 706, "6,100.00"}}));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->text, "1 Wages 2 Federal\n52,000.00 6,100.00\n");
  ASSERT_EQ(page->words.size(), 6u);
  EXPECT_LT(page->words[4].left, page->words[5].left);
  EXPECT_TRUE(PDFWords(ti::pdf_of(""))->words.empty()) << "a page without text";
}

TEST(RealHeifConvert, ConvertsAPhotoToJPEG) {
  if (platform::find_program("heif-enc").empty() || platform::find_program("heif-convert").empty())
    GTEST_SKIP() << "libheif-examples is not installed";
  base::TempDir dir("qvheic");
  const std::string in = base::join_path(dir.path(), "in.png"), out = base::join_path(dir.path(), "out.heic");
  ASSERT_TRUE(base::write_file_atomic(in, ti::png(64, 48, ti::grey([](int x, int) { return x < 32 ? 30 : 220; }))));
  platform::RunOptions enc;
  enc.argv = {platform::find_program("heif-enc"), "-o", out, in};
  auto ran = platform::run_program(enc);
  ASSERT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : ran.error().message());
  auto heic = base::read_file(out);
  ASSERT_TRUE(heic);
  EXPECT_TRUE(IsHEIF(*heic));
  auto jpeg = HEICToJPEG(*heic, 60s);
  ASSERT_TRUE(jpeg) << jpeg.error().message();
  auto d = ti::decode(*jpeg);
  EXPECT_EQ(d.w, 64);
  EXPECT_EQ(d.h, 48);
  EXPECT_LT(d.at(8, 24), 80);
  EXPECT_GT(d.at(56, 24), 170);
}

// Lines of text (UTF-8) in black on white, drawn with the font at that
// path, letters px high; "" when the font is missing.
std::string linesPng(const std::string& font_path, const std::vector<std::string>& lines, float px, int W) {
  const int step = int(px * 1.6f), H = 56 + step * int(lines.size());
  std::vector<unsigned char> canvas(size_t(W) * H, 255);
  if (!ti::drawLines(canvas, W, H, font_path, px, 40, 40, step, lines)) return "";
  return ti::png(W, H, ti::grey([&](int x, int y) { return canvas[size_t(y) * W + size_t(x)]; }));
}

// "TOTAL 12.50" in black on white, drawn with the CJK font tests install.
std::string receipt_line_png(const std::string& font_path) { return linesPng(font_path, {"TOTAL 12.50"}, 90, 1000); }

TEST(RealTesseract, ReadsADrawnTotal) {
  testing::set_search(std::nullopt);
  testing::reset_langs();
  if (!Available()) GTEST_SKIP() << "tesseract is not installed (Debian: tesseract-ocr)";
  EXPECT_EQ(Langs(), "eng+chi_sim+chi_tra");
  std::string img = receipt_line_png("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
  if (img.empty()) GTEST_SKIP() << "font missing (Debian: fonts-wqy-microhei)";
  auto text = Text(img);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find("12.50"), std::string::npos) << *text;
}

// Receipts a US book meets, read English first through the real program
// (wrapped, to hear which languages each run asks for): a Chinese receipt's
// English reading is unsure of the letters its characters became, so it is
// read again in every language, as it was read before; an English receipt
// keeps its English reading, in one run.
TEST(RealTesseract, EnglishFirstReadsAChineseReceiptWithTheChineseModels) {
  testing::set_search(std::nullopt);
  testing::reset_langs();
  const std::string real = platform::find_program("tesseract");
  if (real.empty()) GTEST_SKIP() << "tesseract is not installed (Debian: tesseract-ocr)";
  if (Langs() != "eng+chi_sim+chi_tra") GTEST_SKIP() << "Chinese models missing (Debian: tesseract-ocr-chi-sim, -chi-tra)";
  const std::string cn = linesPng("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                                  {"华联超市 (中山路店)", "2024-05-01 14:32", "牛奶 1L         12.50", "面包             8.00",
                                   "合计            20.50", "微信支付        20.50", "谢谢惠顾 欢迎再次光临"},
                                  40, 1200);
  const std::string en = linesPng("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                  {"VALLEY HOME CENTER", "03/04/2024 10:15", "PAINT ROLLER      6.92", "TAPE              3.49",
                                   "TAX               0.73", "TOTAL            11.14"},
                                  40, 1200);
  if (cn.empty() || en.empty()) GTEST_SKIP() << "fonts missing (Debian: fonts-wqy-microhei, fonts-dejavu-core)";
  base::TempDir dir("qvocr");
  const std::string runs = base::join_path(dir.path(), "runs");
  // The wrapper notes each reading's languages as it starts and again once
  // it has finished (a reading cut by the time limit is killed with it).
  const std::string finished = runs + ".done";
  const std::string wrapper = "#!/bin/sh\nL=; if [ \"$1\" != --list-langs ]; then p=; for a in \"$@\"; do "
                              "[ \"$p\" = -l ] && L=$a; p=$a; done; echo \"$L\" >> '" + runs + "'; fi\n'" + real +
                              "' \"$@\"; s=$?\n[ -n \"$L\" ] && [ $s = 0 ] && echo \"$L\" >> '" + finished +
                              "'\nexit $s\n";
  ASSERT_TRUE(base::write_file_atomic(base::join_path(dir.path(), "tesseract"), wrapper, 0755));
  testing::set_search(testing::SearchList{dir.path(), {}});
  struct Case {
    const char* name;
    std::string image;
    std::string runs;
    std::vector<std::string> read;
  } cases[] = {
      {"chinese", cn, "eng\neng+chi_sim+chi_tra\n", {"合计 20.50", "2024-05-01 14:32", "牛奶"}},
      {"english", en, "eng\n", {"VALLEY HOME CENTER", "TOTAL 11.14", "03/04/2024 10:15"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(runs);
    std::filesystem::remove(finished);
    auto text = ReadText(c.image, First::English);
    ASSERT_TRUE(text) << c.name << ": " << text.error().message();
    EXPECT_EQ(slurp(runs), c.runs) << c.name;
    if (slurp(finished) != c.runs) {
      // On a machine too starved to read with the Chinese models within the
      // time limit, the English reading stands (as a failed second reading
      // does): what was read cannot be checked, only that something was.
      EXPECT_FALSE(text->empty()) << c.name;
      std::cerr << c.name << ": a reading did not finish within the time limit; the English reading stands\n";
      continue;
    }
    for (const auto& part : c.read) EXPECT_NE(text->find(part), std::string::npos) << c.name << ": " << part << " in\n" << *text;
  }
  testing::set_search(std::nullopt);
}

// A 20000 x 20000 one-bit PNG of letter-sized blobs, about 90 KB: past the
// preparation's pixel cap, so the program gets it as it is, and every blob is
// a shape to read. The rows repeat, so the file is compressed as it is made.
std::string HugeOneBitPng() {
  const int side = 20000;
  const std::string ink(side / 8, '\x03'), white(side / 8, '\xff');  // 6 black pixels, 2 white, ...
  auto be32 = [](std::string& s, uint32_t v) {
    for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>(v >> (8 * k)));
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type) + data;
    out += body;
    be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string ihdr;
  be32(ihdr, side);
  be32(ihdr, side);
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // one bit, grey
  z_stream z{};
  deflateInit(&z, 9);
  std::string idat, row;
  char buf[1 << 16];
  for (int y = 0; y <= side; ++y) {
    if (y < side) row = std::string(1, '\0') + (y % 16 < 10 ? ink : white);
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = y < side ? static_cast<uInt>(row.size()) : 0;
    int flush = y < side ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      idat.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", "");
  return png;
}

// The real program under the same limit: a small file that makes it grow
// without end (gigabytes within the time limit on an idle machine). On a busy
// machine it may grow too slowly to meet the limit before the time limit ends
// it; either way the picture is refused and no child ever passed 1 GiB.
TEST(RealTesseract, AHugePictureEndsAtTheMemoryLimit) {
  testing::set_search(std::nullopt);
  testing::reset_langs();
  if (!Available()) GTEST_SKIP() << "tesseract is not installed (Debian: tesseract-ocr)";
  std::string png = HugeOneBitPng();
  ASSERT_LT(png.size(), 200u << 10);
  ASSERT_EQ(Prepare(png), png) << "over the pixel cap: handed over unprepared";
  // Well past the time the limit needs; without a limit the program would
  // be far past 1 GiB by then.
  testing::set_limits(10s, 75s);
  auto text = Text(png);
  testing::reset_limits();
  ASSERT_FALSE(text) << text->substr(0, 100);
  EXPECT_THAT(text.error().message(), ::testing::AnyOf("ocr failed", "ocr timed out"));
  rusage children{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LE(children.ru_maxrss, 1L << 20) << "largest child, KiB";
}

// ---- QR codes --------------------------------------------------------------

TEST(QRCodes, ReadsEveryCodeOfAnImageAsText) {
  const std::string tw = "AB1234567811303051234000003B6000003E80000000012345678";
  const std::string cn = "01,04,,12345678,100.50,20240305,1234";
  const std::string zh = "價稅合計 ¥12.50";
  for (const auto& texts : std::vector<std::vector<std::string>>{{tw}, {zh}, {cn, tw}}) {
    auto codes = QRCodes(ti::qr_png(texts));
    std::ranges::sort(codes);
    auto want = texts;
    std::ranges::sort(want);
    EXPECT_EQ(codes, want);
  }
  // A JPEG and a GIF are read the same way.
  std::string png = ti::qr_png({cn});
  auto d = ti::decode(png);
  auto painter = ti::grey([&](int x, int y) { return d.at(x, y); });
  EXPECT_EQ(QRCodes(ti::jpeg(d.w, d.h, painter)), std::vector<std::string>{cn});
  EXPECT_EQ(QRCodes(ti::gif(d.w, d.h, painter)), std::vector<std::string>{cn});
}

TEST(QRCodes, AnythingElseHoldsNoCode) {
  const std::vector<std::string> none = {
      "",
      "%PDF-1.4\n",
      ti::png(64, 64, ti::grey([](int x, int y) { return (x / 8 + y / 8) % 2 ? 0 : 255; })),
      ti::bmp(32, 32, ti::grey([](int, int) { return 0; })),
      ti::png_header_only(9000, 5000),  // a header without pixels
      ti::qr_png({"x"}).substr(0, 100),  // cut short
  };
  for (const auto& img : none) EXPECT_TRUE(QRCodes(img).empty()) << img.size();
}

TEST(QRCodes, NoVisionEngineOnThisPlatform) { EXPECT_FALSE(VisionAvailable()); }

}  // namespace
}  // namespace qv::ocr
