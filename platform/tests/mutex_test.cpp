/*
 * Exercises the re-entrant mutex. The tests check depth counting, that a thread which does not own
 * the mutex cannot release it, that other threads stay blocked until the depth falls back to zero,
 * that it excludes other threads under contention, and that a close fails a blocked lock.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using pftest::Handle;

// Three locks bring the depth to 3, and three unlocks bring it back to 0. The fourth unlock then
// fails on its depth_ == 0 check.
TEST(Mutex, OwnerTakesItAgainAndReleasesAsOften) {
    Handle mutex(PfMutexCreate());
    ASSERT_NE(mutex.get(), nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(PfMutexLock(mutex), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(PfMutexUnlock(mutex), 0);
    EXPECT_EQ(PfMutexUnlock(mutex), -1) << "released more often than taken";
}

TEST(Mutex, OtherThreadWaitsUntilTheLastRelease) {
    Handle mutex(PfMutexCreate());
    ASSERT_EQ(PfMutexLock(mutex), 0);
    ASSERT_EQ(PfMutexLock(mutex), 0);

    std::atomic<bool> taken{false};
    std::thread other([&] {
        // The other thread does not own the mutex, so its unlock fails before it tries to lock.
        EXPECT_EQ(PfMutexUnlock(mutex), -1) << "a thread that does not own it released it";
        EXPECT_EQ(PfMutexLock(mutex), 0);
        taken = true;
        EXPECT_EQ(PfMutexUnlock(mutex), 0);
    });
    PfSleep(50);
    EXPECT_FALSE(taken);
    // This unlock lowers the depth from 2 to 1, so the other thread must stay blocked.
    ASSERT_EQ(PfMutexUnlock(mutex), 0);
    PfSleep(50);
    EXPECT_FALSE(taken) << "taken while the owner still held it once";
    ASSERT_EQ(PfMutexUnlock(mutex), 0);
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(PfMutexUnlock(mutex), -1);
}

TEST(Mutex, ExcludesOtherThreads) {
    Handle mutex(PfMutexCreate());
    long counter = 0;  // deliberately unprotected but for the mutex
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(PfMutexLock(mutex), 0);
                ASSERT_EQ(PfMutexLock(mutex), 0);
                // The read, yield and write widen the window for lost updates. Only real exclusion
                // makes the final count equal 4 × 2000 = 8000.
                const long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
                ASSERT_EQ(PfMutexUnlock(mutex), 0);
                ASSERT_EQ(PfMutexUnlock(mutex), 0);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(Mutex, CloseFailsAThreadWaitingForIt) {
    PfHandle mutex = PfMutexCreate();
    ASSERT_EQ(PfMutexLock(mutex), 0);
    // The blocked lock wakes on the notify_all from close and returns -1 from its closed_ check.
    EXPECT_EQ(pftest::WaitDuring([&] { return PfMutexLock(mutex); }, [&] { EXPECT_EQ(PfClose(mutex), 0); }), -1);
}
