/*
 * Tests PfThreadCreate, which runs a function with its argument; the thread's handle becomes
 * signalled for PfWait once the function returns and stays so. Gate holds the function back on an
 * event, so a test can see the thread still running and then let it end. Closing the handle of a
 * running thread detaches it, and a thread may close its own handle. PfSleep must last at least
 * its time.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using pftest::Clock;
using pftest::Handle;
using pftest::Ms;
using pftest::Since;

namespace {

// Blocks on an event until the test lets it go, then records its end.
struct Gate {
    Handle release{PfEventCreate()};
    Handle ended{PfEventCreate()};
    std::atomic<int> runs{0};

    // Counts the run before blocking, so a test can see the function was entered exactly once;
    // ended is set only after release, so a waiter on ended knows the function got past its wait.
    static void Run(void *argument) {
        auto *gate = static_cast<Gate *>(argument);
        ++gate->runs;
        PfWait(gate->release, PF_INFINITE);
        PfEventSet(gate->ended);
    }
};

}  // namespace

TEST(Thread, RunsItsFunctionWithItsArgumentAndSignalsTheEnd) {
    Gate gate;
    Handle thread(PfThreadCreate(&Gate::Run, &gate));
    ASSERT_NE(thread.get(), nullptr);
    // The function is held on release, so a 30 ms wait must time out; only the PfEventSet below
    // lets it finish.
    EXPECT_EQ(PfWait(thread, 30), PF_WAIT_TIMEOUT) << "ended while its function was blocked";
    EXPECT_EQ(PfEventSet(gate.release), 0);
    EXPECT_EQ(PfWait(thread, PF_INFINITE), PF_WAIT_SIGNALED);
    EXPECT_EQ(gate.runs, 1);
    EXPECT_EQ(PfWait(gate.ended, 0), PF_WAIT_SIGNALED);
    EXPECT_EQ(PfWait(thread, 0), PF_WAIT_SIGNALED) << "an ended thread stays signalled";
}

TEST(Thread, TimedWaitOnARunningThreadLastsItsTime) {
    Gate gate;
    Handle thread(PfThreadCreate(&Gate::Run, &gate));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(PfWait(thread, 100), PF_WAIT_TIMEOUT);
    EXPECT_GE(Since(start), Ms(100));
    PfEventSet(gate.release);
    EXPECT_EQ(PfWait(thread, static_cast<uint32_t>(pftest::kHang.count())), PF_WAIT_SIGNALED);
}

TEST(Thread, ClosingTheHandleOfARunningThreadDetachesIt) {
    Gate gate;
    PfHandle thread = PfThreadCreate(&Gate::Run, &gate);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(PfClose(thread), 0);
    // After the close the handle is gone and waiting on it fails, while the gate's ended event
    // shows that the thread itself still runs to its end.
    EXPECT_EQ(PfWait(thread, 0), PF_WAIT_FAILED);
    EXPECT_EQ(PfEventSet(gate.release), 0);
    EXPECT_EQ(PfWait(gate.ended, static_cast<uint32_t>(pftest::kHang.count())), PF_WAIT_SIGNALED)
        << "the thread did not go on after its handle was closed";
}

TEST(Thread, ThreadMayCloseItsOwnHandle) {
    struct Self {
        std::atomic<PfHandle> handle{nullptr};
        Handle started{PfEventCreate()};
        Handle closed{PfEventCreate()};
        std::atomic<int> result{99};
    } self;
    PfHandle thread = PfThreadCreate(
        [](void *argument) {
            auto *s = static_cast<Self *>(argument);
            // The handle is stored only after PfThreadCreate returns, so the thread waits for
            // started before loading it. result starts at 99 so that a close that never ran cannot
            // pass for success.
            PfWait(s->started, PF_INFINITE);
            s->result = PfClose(s->handle.load());
            PfEventSet(s->closed);
        },
        &self);
    ASSERT_NE(thread, nullptr);
    self.handle = thread;
    PfEventSet(self.started);
    EXPECT_EQ(PfWait(self.closed, static_cast<uint32_t>(pftest::kHang.count())), PF_WAIT_SIGNALED);
    EXPECT_EQ(self.result, 0);
}

TEST(Thread, NullFunctionGivesNoThread) {
    EXPECT_EQ(PfThreadCreate(nullptr, nullptr), nullptr);
}

TEST(Thread, ManyThreadsAllRun) {
    constexpr int kThreads = 16;
    std::atomic<int> runs{0};
    std::vector<PfHandle> threads;
    for (int i = 0; i < kThreads; ++i) {
        PfHandle thread = PfThreadCreate([](void *count) { ++*static_cast<std::atomic<int> *>(count); }, &runs);
        ASSERT_NE(thread, nullptr);
        threads.push_back(thread);
    }
    for (PfHandle thread : threads) {
        EXPECT_EQ(PfWait(thread, PF_INFINITE), PF_WAIT_SIGNALED);
        EXPECT_EQ(PfClose(thread), 0);
    }
    EXPECT_EQ(runs, kThreads);
}

TEST(Sleep, LastsAtLeastItsTime) {
    // 0 ms is included: a zero sleep must still return, and well within kHang.
    for (uint32_t ms : {0u, 1u, 50u}) {
        const Clock::time_point start = Clock::now();
        PfSleep(ms);
        const Ms slept = Since(start);
        EXPECT_GE(slept, Ms(ms));
        EXPECT_LT(slept, pftest::kHang);
    }
}
