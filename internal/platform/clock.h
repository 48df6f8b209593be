// The clock idle and lock-out times are measured on: it only runs forward,
// so a change of the wall clock neither lengthens nor shortens them, and it
// counts the time the computer was suspended (a lid closed overnight), which
// the monotonic clock leaves out. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace qv::platform {

// Readings of the system's clocks in nanoseconds, each from a start of its
// own. Tests give their own.
struct ClockSources {
  // Counts suspended time (Linux CLOCK_BOOTTIME); -1 where the system has no
  // such clock.
  std::function<std::int64_t()> boot;
  // Stops while the computer is suspended.
  std::function<std::int64_t()> monotonic;
  // The time of day, which the user or the network may set either way.
  std::function<std::int64_t()> wall;
};

// The system's clocks (platform_linux.cpp).
ClockSources system_clocks();

class ForwardClock {
 public:
  explicit ForwardClock(ClockSources sources);
  ForwardClock(const ForwardClock&) = delete;
  ForwardClock& operator=(const ForwardClock&) = delete;

  // Nanoseconds, never less than an earlier answer: the boot clock where
  // the system has one (whether it has is read once, at the first call).
  // Without it, each call adds what the monotonic clock moved since the
  // last, or what the wall clock moved where that is more (the time a
  // suspend left out); a wall clock set back adds nothing.
  std::int64_t now();

 private:
  ClockSources src_;
  std::mutex mu_;
  bool started_ = false;
  bool boot_ = false;
  std::int64_t last_ = 0;
  std::int64_t mono_ = 0;  // the last readings, without a boot clock
  std::int64_t wall_ = 0;
};

// The process's forward clock over the system's clocks.
std::int64_t forward_now();

}  // namespace qv::platform
