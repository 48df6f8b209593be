// For tests that wait for another thread to reach a point they cannot be
// told of (a lock it waits on): a bound far past what a busy machine takes,
// so the wait says "never" only when the point is never reached.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qv::base {

// True once `holds` does; false if it has not after a minute.
inline bool Eventually(const std::function<bool()>& holds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace qv::base
