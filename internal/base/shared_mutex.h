// SharedMutex: a reader-writer lock under which a writer waits for the
// reads already running, not for those that come after it. glibc's
// std::shared_mutex lets a new reader in ahead of a waiting writer, so a
// steady stream of reads (a few browser tabs asking for a long list) kept a
// writer out for seconds. Here, once a writer waits, later readers wait
// behind it; the readers that waited go in together as soon as it is done,
// before any writer that came after them, so neither side waits for more
// than one turn of the other.
//
// The interface of std::shared_mutex (lock, try_lock, unlock, lock_shared,
// try_lock_shared, unlock_shared): usable with std::unique_lock and
// std::shared_lock. Thread-safe. Not recursive, either way: a thread that
// holds it shared must not ask for it shared again, since a writer waiting
// in between would wait for the first hold while the second waits for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qv::base {

class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  // Exclusive: waits until no reader or writer holds it and no reader let
  // in by the last writer's turn is still to come in.
  void lock();
  bool try_lock();
  void unlock();
  // Shared: waits while a writer holds it or waits for it.
  void lock_shared();
  // False while a writer holds it or waits for it.
  bool try_lock_shared();
  void unlock_shared();

 private:
  std::mutex mu_;
  std::condition_variable readers_cv_, writers_cv_;
  size_t reading_ = 0;      // readers holding it
  bool writing_ = false;    // a writer holds it
  size_t writers_ = 0;      // writers waiting
  size_t waiting_ = 0;      // readers waiting for the writers' turn to end
  size_t admitted_ = 0;     // of those, let in by the end of a turn and not in yet
  std::uint64_t turns_ = 0;  // writers' turns ended
};

}  // namespace qv::base
