#include "internal/base/shared_mutex.h"

namespace qv::base {

void SharedMutex::lock() {
  std::unique_lock l(mu_);
  ++writers_;
  // Readers let in by the turn before stay ahead of this one: else a
  // stream of writers could keep them out.
  writers_cv_.wait(l, [this] { return !writing_ && reading_ == 0 && admitted_ == 0; });
  --writers_;
  writing_ = true;
}

bool SharedMutex::try_lock() {
  std::lock_guard l(mu_);
  if (writing_ || reading_ > 0 || admitted_ > 0) return false;
  writing_ = true;
  return true;
}

void SharedMutex::unlock() {
  std::lock_guard l(mu_);
  writing_ = false;
  if (waiting_ > 0) {
    // Every reader waiting now waited for this turn: all of them go in
    // before the next writer, who waits until they have.
    admitted_ = waiting_;
    ++turns_;
    readers_cv_.notify_all();
  } else if (writers_ > 0) {
    writers_cv_.notify_one();
  }
}

void SharedMutex::lock_shared() {
  std::unique_lock l(mu_);
  if (writing_ || writers_ > 0) {
    const std::uint64_t turn = turns_;
    ++waiting_;
    readers_cv_.wait(l, [&] { return turns_ != turn; });
    --waiting_;
    --admitted_;
  }
  ++reading_;
}

bool SharedMutex::try_lock_shared() {
  std::lock_guard l(mu_);
  if (writing_ || writers_ > 0) return false;
  ++reading_;
  return true;
}

void SharedMutex::unlock_shared() {
  std::lock_guard l(mu_);
  if (--reading_ == 0 && writers_ > 0 && admitted_ == 0) writers_cv_.notify_one();
}

}  // namespace qv::base
