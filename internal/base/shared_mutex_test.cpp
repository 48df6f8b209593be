#include "internal/base/shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "internal/base/test_wait.h"

namespace qv::base {
namespace {

TEST(SharedMutex, AWriterWaitsForTheReadsRunningNotForLaterOnes) {
  SharedMutex mu;
  mu.lock_shared();  // a read running
  std::atomic<bool> wrote{false};
  std::jthread writer([&] {
    std::unique_lock w(mu);
    wrote = true;
  });
  // Once the writer waits, a new reader is turned away.
  const bool turned_away = Eventually([&] {
    if (!mu.try_lock_shared()) return true;
    mu.unlock_shared();
    return false;
  });
  EXPECT_TRUE(turned_away) << "new reads went in ahead of the waiting writer";
  EXPECT_FALSE(wrote) << "the writer went in beside a read";
  EXPECT_FALSE(mu.try_lock()) << "nor can another writer";
  // A reader that asks now goes in after the writer.
  std::atomic<bool> saw_write{false};
  std::jthread later([&] {
    std::shared_lock r(mu);
    saw_write = wrote.load();
  });
  mu.unlock_shared();
  writer.join();
  later.join();
  EXPECT_TRUE(wrote);
  EXPECT_TRUE(saw_write.load()) << "the later reader went in before the writer";
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
}

TEST(SharedMutex, KeepsWritersApartFromEveryoneUnderLoad) {
  SharedMutex mu;
  std::atomic<int> readers{0}, writers{0}, faults{0};
  long value = 0;  // written only under the lock held exclusively
  constexpr int kReaders = 4, kWriters = 2, kReads = 3000, kWrites = 1000;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kReaders; ++i)
      threads.emplace_back([&] {
        for (int n = 0; n < kReads; ++n) {
          std::shared_lock r(mu);
          ++readers;
          if (writers != 0) ++faults;
          volatile long seen = value;
          (void)seen;
          --readers;
        }
      });
    for (int i = 0; i < kWriters; ++i)
      threads.emplace_back([&] {
        for (int n = 0; n < kWrites; ++n) {
          std::unique_lock w(mu);
          if (++writers != 1 || readers != 0) ++faults;
          ++value;
          --writers;
        }
      });
  }
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(value, kWriters * kWrites);
}

}  // namespace
}  // namespace qv::base
