// Prepare, the image step before text recognition: a 12-megapixel phone
// photo (4000 x 3000 JPEG, kept at its size), a 48-megapixel one (8000 x
// 6000, scaled down to 4096 x 3072) and a small scan (700 x 1000 PNG,
// enlarged to 1400 x 2000). Time per image and peak memory: VmHWM is
// reset before each run (/proc/self/clear_refs), so "step_peak_MiB" is what
// one Prepare added on top of the resident memory before it (the largest
// run's figure is reported).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "internal/ocr/ocr.h"
#include "internal/ocr/test_images.h"

namespace {

namespace ti = qv::ocr::test;

double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size() + 1)) / 1024.0;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Paper-like: light background with some grain, dark strokes in lines.
ti::Rgb receipt_pixel(int x, int y) {
  unsigned noise = (unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 27;
  bool ink = (y / 12) % 4 == 1 && (x / 7) % 3 != 0;
  auto v = static_cast<unsigned char>(ink ? 40 + noise : 200 + noise);
  return {v, static_cast<unsigned char>(v - 3), static_cast<unsigned char>(v - 8)};
}

void run(benchmark::State& state, const std::string& image) {
  // A fixed threshold: large blocks always come from mmap and go back on
  // free, so every run's peak shows, not only the first one's.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  double before = 0, peak = 0, step = 0;
  size_t out_size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    before = status_mib("VmRSS:");
    reset_peak();
    state.ResumeTiming();
    std::string out = qv::ocr::Prepare(image);
    state.PauseTiming();
    double p = status_mib("VmHWM:");
    peak = std::max(peak, p);
    step = std::max(step, p - before);
    out_size = out.size();
    if (out == image) state.SkipWithError("image left unchanged");
    state.ResumeTiming();
  }
  state.counters["in_MiB"] = double(image.size()) / (1 << 20);
  state.counters["out_MiB"] = double(out_size) / (1 << 20);
  state.counters["peak_MiB"] = peak;
  state.counters["step_peak_MiB"] = step;
}

void BM_PreparePhotoJpeg(benchmark::State& state) {
  static const std::string image = ti::jpeg(4000, 3000, receipt_pixel, 85);
  run(state, image);
}
BENCHMARK(BM_PreparePhotoJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 48-megapixel phone photo, decoded to grey and scaled down to 4096 x
// 3072 for the recognition program.
void BM_PrepareLargePhotoJpeg(benchmark::State& state) {
  static const std::string image = ti::grey_jpeg(8000, 6000, [](int x, int y) { return receipt_pixel(x, y).r; }, 85);
  run(state, image);
}
BENCHMARK(BM_PrepareLargePhotoJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrepareSmallPng(benchmark::State& state) {
  static const std::string image = ti::png(700, 1000, receipt_pixel);
  run(state, image);
}
BENCHMARK(BM_PrepareSmallPng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
