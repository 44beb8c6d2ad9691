/*
 * Tests PfTimerCreate, PfTimerSet and PfTimerCancel through PfWait. A timer is created unarmed and
 * fires once at a relative due time, given as a negative count of 100 ns units; the firing stays
 * signalled until one wait consumes it. Re-arming replaces the due time and clears an unconsumed
 * firing, and cancel stops a pending firing but keeps one already signalled. Positive due times
 * are refused. Waits use kHang as their limit, so only a hang fails them, not a slow machine.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using pftest::Clock;
using pftest::Handle;
using pftest::Ms;
using pftest::Since;

namespace {

constexpr int64_t kPerMs = 10000;  // due-time units (100 ns) in a millisecond

// A relative due time: 80 ms gives -800000.
int64_t DueIn(int ms) {
    return -int64_t{ms} * kPerMs;
}

class Timer : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(timer.get(), nullptr); }
    Handle timer{PfTimerCreate()};
};

}  // namespace

TEST_F(Timer, CreatedNotArmed) {
    EXPECT_EQ(PfWait(timer, 30), PF_WAIT_TIMEOUT);
}

TEST_F(Timer, FiresOnceAfterItsDueTime) {
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(PfTimerSet(timer, DueIn(80)), 0);
    EXPECT_EQ(PfWait(timer, static_cast<uint32_t>(pftest::kHang.count())), PF_WAIT_SIGNALED);
    const Ms waited = Since(start);
    EXPECT_GE(waited, Ms(80)) << "fired early";
    EXPECT_LT(waited, pftest::kHang);
    // The timer is one-shot: once the first wait has taken the firing, 50 ms more brings none.
    EXPECT_EQ(PfWait(timer, 50), PF_WAIT_TIMEOUT) << "fired twice";
}

TEST_F(Timer, ZeroFiresAtOnce) {
    ASSERT_EQ(PfTimerSet(timer, 0), 0);
    EXPECT_EQ(PfWait(timer, 0), PF_WAIT_SIGNALED);
    // Due time 0 fires at once, and one wait consumes it, so the second wait finds nothing.
    EXPECT_EQ(PfWait(timer, 0), PF_WAIT_TIMEOUT);
}

TEST_F(Timer, FiringStaysUntilConsumed) {
    ASSERT_EQ(PfTimerSet(timer, DueIn(10)), 0);
    PfSleep(40);
    EXPECT_EQ(PfWait(timer, 0), PF_WAIT_SIGNALED);
}

TEST_F(Timer, PositiveDueTimeIsRejectedAndChangesNothing) {
    ASSERT_EQ(PfTimerSet(timer, 0), 0);
    // Any positive due time is refused with -1 and leaves the firing set by the 0 above in place.
    EXPECT_EQ(PfTimerSet(timer, 1), -1);
    EXPECT_EQ(PfTimerSet(timer, INT64_MAX), -1);
    EXPECT_EQ(PfWait(timer, 0), PF_WAIT_SIGNALED) << "the rejected call disturbed the firing";
}

TEST_F(Timer, RearmingToLaterReplacesTheDueTime) {
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(PfTimerSet(timer, DueIn(20)), 0);
    ASSERT_EQ(PfTimerSet(timer, DueIn(250)), 0);
    EXPECT_EQ(PfWait(timer, static_cast<uint32_t>(pftest::kHang.count())), PF_WAIT_SIGNALED);
    // The wait lasting at least 250 ms shows the 20 ms due time set first no longer counts.
    EXPECT_GE(Since(start), Ms(250)) << "the first due time still counted";
}

TEST_F(Timer, RearmingToSoonerReplacesTheDueTime) {
    ASSERT_EQ(PfTimerSet(timer, DueIn(60 * 1000)), 0);
    ASSERT_EQ(PfTimerSet(timer, DueIn(20)), 0);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(PfWait(timer, static_cast<uint32_t>(pftest::kHang.count())), PF_WAIT_SIGNALED);
    EXPECT_LT(Since(start), pftest::kHang);
}

TEST_F(Timer, RearmingClearsAnUnconsumedFiring) {
    ASSERT_EQ(PfTimerSet(timer, 0), 0);
    // The firing from due time 0 is still unconsumed; re-arming a minute away must drop it, so the
    // 30 ms wait times out.
    ASSERT_EQ(PfTimerSet(timer, DueIn(60 * 1000)), 0);
    EXPECT_EQ(PfWait(timer, 30), PF_WAIT_TIMEOUT);
    // The same for a firing that a cancel has already recorded.
    ASSERT_EQ(PfTimerSet(timer, 0), 0);
    ASSERT_EQ(PfTimerCancel(timer), 0);
    ASSERT_EQ(PfTimerSet(timer, DueIn(60 * 1000)), 0);
    EXPECT_EQ(PfWait(timer, 30), PF_WAIT_TIMEOUT);
}

TEST_F(Timer, CancelPreventsTheFiring) {
    constexpr int kDue = 300;
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(PfTimerSet(timer, DueIn(kDue)), 0);
    ASSERT_EQ(PfTimerCancel(timer), 0);
    // If 300 ms passed before the cancel, the timer may already have fired and the wait below
    // would prove nothing.
    if (Since(start) >= Ms(kDue))
        GTEST_SKIP() << "the machine stalled past the due time before the cancel";
    EXPECT_EQ(PfWait(timer, 2 * kDue), PF_WAIT_TIMEOUT);
}

TEST_F(Timer, CancelKeepsAFiringAlreadySignalled) {
    ASSERT_EQ(PfTimerSet(timer, 0), 0);
    ASSERT_EQ(PfTimerCancel(timer), 0);
    EXPECT_EQ(PfWait(timer, 0), PF_WAIT_SIGNALED);
}

TEST_F(Timer, CancelOfAnIdleTimerIsHarmless) {
    EXPECT_EQ(PfTimerCancel(timer), 0);
    ASSERT_EQ(PfTimerSet(timer, 0), 0);
    EXPECT_EQ(PfWait(timer, 0), PF_WAIT_SIGNALED);
}

TEST_F(Timer, InfiniteWaitReturnsWhenFired) {
    ASSERT_EQ(PfTimerSet(timer, DueIn(50)), 0);
    EXPECT_EQ(PfWait(timer, PF_INFINITE), PF_WAIT_SIGNALED);
}

TEST_F(Timer, ArmingFromAnotherThreadWakesAWaiter) {
    // The waiter starts with nothing armed and a long limit; the due time
    // set later must cut its wait short.
    EXPECT_EQ(pftest::WaitDuring([&] { return PfWait(timer, PF_INFINITE); },
                                 [&] { EXPECT_EQ(PfTimerSet(timer, DueIn(20)), 0); }),
              PF_WAIT_SIGNALED);
}

TEST_F(Timer, FarDueTimesDoNotOverflow) {
    // The idle time of a search without limit, and the farthest possible.
    for (int64_t due : {-int64_t{0xFFFFFFFF} * kPerMs, INT64_MIN + 1, INT64_MIN}) {
        ASSERT_EQ(PfTimerSet(timer, due), 0) << due;
        EXPECT_EQ(PfWait(timer, 20), PF_WAIT_TIMEOUT) << due;
    }
}

TEST_F(Timer, CloseDuringAWaitFailsTheWait) {
    // Released from the Handle so that the close inside WaitDuring is the only close of this
    // timer.
    PfHandle armed = timer.release();
    ASSERT_EQ(PfTimerSet(armed, DueIn(60 * 1000)), 0);
    EXPECT_EQ(pftest::WaitDuring([&] { return PfWait(armed, PF_INFINITE); }, [&] { EXPECT_EQ(PfClose(armed), 0); }),
              PF_WAIT_FAILED);
}
