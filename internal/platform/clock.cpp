// The forward clock over the system's clocks (clock.h).
#include "internal/platform/clock.h"

#include <algorithm>
#include <utility>

namespace qv::platform {

ForwardClock::ForwardClock(ClockSources sources) : src_(std::move(sources)) {}

std::int64_t ForwardClock::now() {
  std::lock_guard lock(mu_);
  if (!started_) {
    started_ = true;
    const std::int64_t b = src_.boot ? src_.boot() : -1;
    boot_ = b >= 0;
    if (boot_) return last_ = b;
    mono_ = src_.monotonic();
    wall_ = src_.wall();
    return last_ = mono_;
  }
  if (boot_) return last_ = std::max(last_, src_.boot());
  const std::int64_t m = src_.monotonic(), w = src_.wall();
  const std::int64_t step = std::max<std::int64_t>({m - mono_, w - wall_, 0});
  mono_ = m;
  wall_ = w;
  return last_ += step;
}

std::int64_t forward_now() {
  static ForwardClock clock(system_clocks());
  return clock.now();
}

}  // namespace qv::platform
