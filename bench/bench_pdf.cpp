// PDF output with the system's CJK font (wqy-microhei): finding and parsing
// the font once per process, and writing a document of 20 pages that draw
// 3,000 distinct Han characters (subset, width list, ToUnicode map and
// compression of every stream).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/text.h"
#include "internal/pdf/font.h"
#include "internal/pdf/pdf.h"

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

}  // namespace
