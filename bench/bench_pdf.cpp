// PDF output with the system's CJK font (wqy-microhei): finding and parsing
// the font once per process, and writing a document of 20 pages that draw
// 3,000 distinct Han characters (subset, width list, ToUnicode map and
// compression of every stream); a 500-page transaction detail laid out by
// the page flow, also with a first font that lacks some of its characters;
// and importing a turned 12-megapixel phone photo.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/text.h"
#include "internal/pdf/flow.h"
#include "internal/pdf/font.h"
#include "internal/pdf/image.h"
#include "internal/pdf/pdf.h"
#include "internal/pdf/test_images.h"

namespace {

using namespace qv;

constexpr std::string_view kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

const pdf::ttFont* wqy() {
  static std::unique_ptr<pdf::ttFont> font = pdf::searchCJK(std::string(kWqy).c_str(), {});
  return font.get();
}

// 3,000 Han characters the font has, as 20 pages of 10 lines of 15.
std::vector<std::string> pageLines(const pdf::ttFont& f) {
  std::vector<std::string> lines;
  std::string line;
  int count = 0;
  for (char32_t c = 0x4E00; c < 0xA000 && count < 3000; ++c) {
    if (f.cmap.get(c) == 0) continue;
    base::text::append_rune(line, c);
    if (++count % 15 == 0) lines.push_back(std::move(line)), line.clear();
  }
  return lines;
}

void fill(pdf::Doc& doc, const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i % 10 == 0) {
      doc.AddPage().Text(true, "Transactions", 54, 60, 14);
    }
    doc.Pages.back()->Text(false, lines[i] + " 1,234.56", 54, 90 + 20 * static_cast<double>(i % 10), 11);
  }
}

void BM_LoadCJK(benchmark::State& state) {
  for (auto _ : state) {
    auto f = pdf::searchCJK(std::string(kWqy).c_str(), {});
    if (!f) {
      state.SkipWithError("wqy-microhei is not installed");
      return;
    }
    benchmark::DoNotOptimize(f.get());
  }
}
BENCHMARK(BM_LoadCJK)->Unit(benchmark::kMillisecond);

void BM_Bytes20Pages3000Han(benchmark::State& state) {
  const pdf::ttFont* f = wqy();
  if (!f) {
    state.SkipWithError("wqy-microhei is not installed");
    return;
  }
  auto lines = pageLines(*f);
  pdf::Doc doc = pdf::New("bench", f);
  fill(doc, lines);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string bytes = doc.Bytes();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["pages"] = static_cast<double>(doc.Pages.size());
  state.counters["glyphs"] = static_cast<double>(doc.cjk->glist.size());
  state.counters["file_kb"] = static_cast<double>(size) / 1024;
}
BENCHMARK(BM_Bytes20Pages3000Han)->Unit(benchmark::kMillisecond);

// Drawing and measuring as well: the whole document from nothing.
void BM_Document20Pages3000Han(benchmark::State& state) {
  const pdf::ttFont* f = wqy();
  if (!f) {
    state.SkipWithError("wqy-microhei is not installed");
    return;
  }
  auto lines = pageLines(*f);
  for (auto _ : state) {
    pdf::Doc doc = pdf::New("bench", f);
    fill(doc, lines);
    benchmark::DoNotOptimize(doc.Bytes());
  }
}
BENCHMARK(BM_Document20Pages3000Han)->Unit(benchmark::kMillisecond);

// ---- page flow ---------------------------------------------------------------

// The audit package's transaction detail: five columns at 8.5 points,
// payees mixing Chinese and Latin that often wrap, accounts that sometimes
// do.
const std::vector<pdf::Column> kDetail = {{"Date", 1.4, false, false},
                                          {"Payee / description", 3.6, false, true},
                                          {"Account", 2.6, false, true},
                                          {"Amount", 1.5, true, false},
                                          {"Receipt", 1.4, false, true}};

std::vector<std::vector<std::string>> detailRows(std::size_t n) {
  static const char* payees[] = {"星巴克咖啡 Starbucks Coffee · team meeting with the design agency",
                                 "Office Depot · printer paper 打印纸",
                                 "中国国际航空 Air China · PEK-SFO round trip for the trade show in San Francisco",
                                 "Amazon.com · 显示器支架 monitor arm",
                                 "滴滴出行 DiDi · airport ride"};
  static const char* accounts[] = {"6020 Travel", "6110 Office supplies", "6150 Meals (50% deductible, business meals)",
                                   "6300 Software subscriptions"};
  std::vector<std::vector<std::string>> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back({fmt::format("2024-{:02}-{:02}", 1 + i % 12, 1 + i % 28), payees[i % 5], accounts[i % 4],
                    fmt::format("${}.25", 10 + i % 900), i % 7 == 0 ? "No receipt" : fmt::format("R-{}", 1000 + i)});
  return rows;
}

std::size_t layDetail(pdf::Doc& doc, const std::vector<std::vector<std::string>>& rows) {
  pdf::Flow f = pdf::NewFlow(doc);
  f.OnPage = [](pdf::Page& p) {
    p.TextColor(false, "IRS audit package · 2024 · copy", 54, 40, 8, 0.4);
    return 72.0;
  };
  f.Heading("Transaction detail by tax return line", 14);
  f.Table(kDetail, rows, [](int i) { return i % 50 == 49; }, 8.5);
  return doc.Pages.size();
}

// Enough rows for 500 pages, found once by laying out a sample.
std::size_t rowsFor500Pages(const pdf::ttFont* f) {
  static std::size_t n = [f] {
    const std::size_t sample = 2000;
    pdf::Doc doc = pdf::New("sample", f);
    std::size_t pages = layDetail(doc, detailRows(sample));
    return sample * 500 / (pages - 1);
  }();
  return n;
}

void BM_Detail500Pages(benchmark::State& state) {
  const pdf::ttFont* f = wqy();
  if (!f) {
    state.SkipWithError("wqy-microhei is not installed");
    return;
  }
  auto rows = detailRows(rowsFor500Pages(f));
  std::size_t pages = 0, size = 0;
  for (auto _ : state) {
    pdf::Doc doc = pdf::New("Transaction detail", f);
    pages = layDetail(doc, rows);
    std::string bytes = doc.Bytes();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["rows"] = static_cast<double>(rows.size());
  state.counters["file_kb"] = static_cast<double>(size) / 1024;
}
BENCHMARK(BM_Detail500Pages)->Unit(benchmark::kMillisecond);

// The same with Droid Sans Fallback first, as where ImageMagick brought it:
// its Chinese, and the "·" and Latin letters it lacks from wqy-microhei.
void BM_Detail500PagesDroidFirst(benchmark::State& state) {
  static const std::vector<std::string_view> paths = {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
                                                      kWqy};
  static pdf::FontChoice fonts = pdf::chooseFonts(nullptr, paths, paths);
  if (!fonts.font || fonts.font->name != paths[0] || !fonts.font->fontFor(U'\u00B7')) {
    state.SkipWithError("Droid Sans Fallback or wqy-microhei is not installed");
    return;
  }
  auto rows = detailRows(rowsFor500Pages(fonts.font.get()));
  std::size_t pages = 0, size = 0;
  for (auto _ : state) {
    pdf::Doc doc = pdf::New("Transaction detail", fonts.font.get());
    pages = layDetail(doc, rows);
    std::string bytes = doc.Bytes();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["file_kb"] = static_cast<double>(size) / 1024;
}
BENCHMARK(BM_Detail500PagesDroidFirst)->Unit(benchmark::kMillisecond);

// ---- images --------------------------------------------------------------------

// A 4032 × 3024 phone photo held sideways (Exif orientation 6): decoded,
// turned and encoded again at quality 85.
void BM_AddImageTurnedPhoto(benchmark::State& state) {
  static const std::string photo = pdf::testing::withOrientation(
      pdf::testing::jpeg(4032, 3024, [](int x, int y) {
        auto v = static_cast<unsigned char>((x / 7 + y / 5) & 0xFF);
        return pdf::testing::Rgba{v, static_cast<unsigned char>(255 - v), static_cast<unsigned char>(x & 0xFF), 255};
      }, 90),
      6);
  int w = 0, h = 0;
  std::size_t out = 0;
  for (auto _ : state) {
    pdf::Doc doc = pdf::New("photo", nullptr);
    auto img = doc.AddImage(photo);
    if (!img) {
      state.SkipWithError("the photo was refused");
      return;
    }
    w = (*img)->W, h = (*img)->H, out = (*img)->data.size();
  }
  state.counters["W"] = w;
  state.counters["H"] = h;
  state.counters["in_kb"] = static_cast<double>(photo.size()) / 1024;
  state.counters["out_kb"] = static_cast<double>(out) / 1024;
}
BENCHMARK(BM_AddImageTurnedPhoto)->Unit(benchmark::kMillisecond);

// The usual upright photo goes in without decoding.
void BM_AddImageUprightPhoto(benchmark::State& state) {
  static const std::string photo = pdf::testing::jpeg(4032, 3024, [](int x, int y) {
    auto v = static_cast<unsigned char>((x / 7 + y / 5) & 0xFF);
    return pdf::testing::Rgba{v, v, v, 255};
  }, 90);
  for (auto _ : state) {
    pdf::Doc doc = pdf::New("photo", nullptr);
    benchmark::DoNotOptimize(doc.AddImage(photo));
  }
}
BENCHMARK(BM_AddImageUprightPhoto)->Unit(benchmark::kMicrosecond);

}  // namespace
