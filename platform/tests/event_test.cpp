/*
 * Drives the auto-reset event through the C interface. A table of step sequences checks set,
 * reset, zero and 30 ms waits, and whether the descriptor is readable, against the expected result
 * of each step. Separate tests cover a timed wait's length, wake-ups from other threads, one
 * waiter released per set, a close that fails a wait, a close racing with use, and the eventfd
 * descriptor from its creation to its close.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

using pftest::Clock;
using pftest::Handle;
using pftest::Ms;
using pftest::Since;

namespace {

// Readable: whether the event's descriptor polls readable (1 or 0); the
// first such step makes the descriptor.
enum Step { Set, Reset, Poll, Wait30, Readable };

// Returns -1 when PfEventDescriptor gives no descriptor, which happens for a closed or non-event
// handle. A zero-timeout poll only checks readiness and reads nothing, so it leaves the counter
// alone; that counter is non-zero exactly while the event is signalled.
int DescriptorReadable(PfHandle event) {
    pollfd watched{PfEventDescriptor(event), POLLIN, 0};
    if (watched.fd < 0)
        return -1;
    return poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0 ? 1 : 0;
}

// The name becomes the test's suffix through the name generator given to INSTANTIATE_TEST_SUITE_P,
// so each name must be unique and a valid identifier.
struct Sequence {
    const char *name;
    std::vector<std::pair<Step, int>> steps;  // step and expected result
};

class EventSequence : public testing::TestWithParam<Sequence> {};

}  // namespace

// EXPECT rather than ASSERT lets the later steps still run after a mismatch, and the step index in
// the message points to the step that failed.
TEST_P(EventSequence, FollowsAutoReset) {
    Handle event(PfEventCreate());
    ASSERT_NE(event.get(), nullptr);
    int index = 0;
    for (auto [step, expected] : GetParam().steps) {
        int result = 0;
        switch (step) {
        case Set:
            result = PfEventSet(event);
            break;
        case Reset:
            result = PfEventReset(event);
            break;
        case Poll:
            // A zero timeout never blocks: it returns PF_WAIT_SIGNALED and clears the signal if it
            // was set, and PF_WAIT_TIMEOUT if it was not.
            result = PfWait(event, 0);
            break;
        case Wait30:
            result = PfWait(event, 30);
            break;
        case Readable:
            result = DescriptorReadable(event);
            break;
        }
        EXPECT_EQ(result, expected) << "step " << index;
        ++index;
    }
}

// Trace of DescriptorFollowsTheSignal: the second Set finds the event already signalled, so Signal
// returns early and writes nothing more. The Poll that follows clears the signal and drains the
// counter through eventfd_read, so the next Readable gives 0. Set followed by Reset drains the
// counter the same way.
INSTANTIATE_TEST_SUITE_P(
    Event, EventSequence,
    testing::Values(
        Sequence{"CreatedUnsignalled", {{Poll, PF_WAIT_TIMEOUT}, {Wait30, PF_WAIT_TIMEOUT}}},
        Sequence{"OneWaitConsumesTheSignal", {{Set, 0}, {Wait30, PF_WAIT_SIGNALED}, {Wait30, PF_WAIT_TIMEOUT}}},
        Sequence{"PollConsumesTheSignal", {{Set, 0}, {Poll, PF_WAIT_SIGNALED}, {Poll, PF_WAIT_TIMEOUT}}},
        Sequence{"SetTwiceSignalsOnce", {{Set, 0}, {Set, 0}, {Poll, PF_WAIT_SIGNALED}, {Poll, PF_WAIT_TIMEOUT}}},
        Sequence{"ResetClears", {{Set, 0}, {Reset, 0}, {Poll, PF_WAIT_TIMEOUT}}},
        Sequence{"ResetOfClearIsHarmless", {{Reset, 0}, {Set, 0}, {Poll, PF_WAIT_SIGNALED}}},
        Sequence{"DescriptorFollowsTheSignal",
                 {{Readable, 0},
                  {Set, 0},
                  {Readable, 1},
                  {Readable, 1},  // readiness consumes nothing
                  {Set, 0},
                  {Poll, PF_WAIT_SIGNALED},
                  {Readable, 0},
                  {Set, 0},
                  {Reset, 0},
                  {Readable, 0},
                  {Set, 0},
                  {Wait30, PF_WAIT_SIGNALED},
                  {Readable, 0},
                  {Wait30, PF_WAIT_TIMEOUT}}},
        Sequence{"DescriptorMadeWhileSignalledIsReadable",
                 {{Set, 0}, {Readable, 1}, {Poll, PF_WAIT_SIGNALED}, {Readable, 0}}}),
    [](const testing::TestParamInfo<Sequence> &param) { return std::string(param.param.name); });

TEST(Event, TimedWaitLastsItsTime) {
    Handle event(PfEventCreate());
    const Clock::time_point start = Clock::now();
    // The wait runs against the steady clock, so it must last at least the full 100 ms. The kHang
    // bound catches a wait that goes on far past its timeout.
    EXPECT_EQ(PfWait(event, 100), PF_WAIT_TIMEOUT);
    const Ms waited = Since(start);
    EXPECT_GE(waited, Ms(100));
    EXPECT_LT(waited, pftest::kHang);
}

TEST(Event, SetWakesAnInfiniteWaitInAnotherThread) {
    Handle event(PfEventCreate());
    EXPECT_EQ(pftest::WaitDuring([&] { return PfWait(event, PF_INFINITE); }, [&] { EXPECT_EQ(PfEventSet(event), 0); }),
              PF_WAIT_SIGNALED);
    // The woken waiter cleared the signal as it returned, so a zero wait right after it finds
    // nothing.
    EXPECT_EQ(PfWait(event, 0), PF_WAIT_TIMEOUT) << "the wake-up did not consume the signal";
}

TEST(Event, OneSetReleasesOneOfTwoWaiters) {
    Handle event(PfEventCreate());
    std::atomic<int> signalled{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            // A finite kHang timeout makes a lost wake-up end the wait, so the joins below cannot
            // hang forever.
            if (PfWait(event, static_cast<uint32_t>(pftest::kHang.count())) == PF_WAIT_SIGNALED)
                ++signalled;
        });
    }
    // The pause gives both threads time to start waiting before the set arrives.
    PfSleep(30);
    // A set wakes a single waiter through notify_one, and that waiter clears the signal, so the
    // second thread stays blocked.
    EXPECT_EQ(PfEventSet(event), 0);
    // One waiter is released, however late it gets to run; the other goes on
    // waiting (a second release would have shown within the pause) until a
    // second set.
    const Clock::time_point start = Clock::now();
    while (signalled < 1 && Since(start) < pftest::kHang)
        PfSleep(1);
    // A wrong second release would have to show up within this pause.
    PfSleep(300);
    EXPECT_EQ(signalled, 1);
    EXPECT_EQ(PfEventSet(event), 0);
    for (std::thread &waiter : waiters)
        waiter.join();
    EXPECT_EQ(signalled, 2);
}

TEST(Event, CloseDuringAWaitFailsTheWait) {
    PfHandle event = PfEventCreate();
    // Close sets closed_ and calls notify_all under the lock. The waiter's predicate then holds,
    // and the closed_ check turns its wait into PF_WAIT_FAILED.
    EXPECT_EQ(pftest::WaitDuring([&] { return PfWait(event, PF_INFINITE); }, [&] { EXPECT_EQ(PfClose(event), 0); }),
              PF_WAIT_FAILED);
}

TEST(Event, CloseRacingWithUseNeverCrashes) {
    // Threads hammer handles that the main thread closes and replaces; any
    // result is acceptable, a crash or a sanitizer report is not.
    constexpr int kRounds = 300;
    // Results are ignored on purpose. A user holding a just-closed handle gets -1 or
    // PF_WAIT_FAILED, and the shared ownership handed out by Find keeps an object alive while a
    // call on it is still running.
    std::atomic<PfHandle> current{PfEventCreate()};
    std::atomic<bool> done{false};
    std::vector<std::thread> users;
    for (int i = 0; i < 2; ++i) {
        users.emplace_back([&] {
            while (!done) {
                PfHandle event = current.load();
                PfEventSet(event);
                PfWait(event, 1);
                PfEventReset(event);
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        // The new event is published before the old one is closed, so users always load either the
        // live event or one that was just closed.
        PfHandle old = current.exchange(PfEventCreate());
        EXPECT_EQ(PfClose(old), 0);
    }
    done = true;
    for (std::thread &user : users)
        user.join();
    // The users have been joined by now, so the last event can be closed without any thread still
    // using it.
    EXPECT_EQ(PfClose(current.load()), 0);
}

TEST(Event, SetWakesAPollOnItsDescriptorInAnotherThread) {
    Handle event(PfEventCreate());
    const int fd = PfEventDescriptor(event);
    ASSERT_GE(fd, 0);
    // The descriptor is made once and then kept, so later calls return the same number.
    EXPECT_EQ(PfEventDescriptor(event), fd) << "one descriptor per event";
    const int woken = pftest::WaitDuring(
        [&] {
            pollfd watched{fd, POLLIN, 0};
            return poll(&watched, 1, static_cast<int>(pftest::kHang.count()));
        },
        [&] { EXPECT_EQ(PfEventSet(event), 0); });
    EXPECT_EQ(woken, 1);
    // Poll only reports readiness and reads nothing, so the signal must still be there for PfWait
    // to consume.
    EXPECT_EQ(PfWait(event, 0), PF_WAIT_SIGNALED) << "the poll consumed the signal";
}

TEST(Event, DescriptorOnlyForALiveEventAndClosedWithIt) {
    Handle timer(PfTimerCreate());
    EXPECT_EQ(PfEventDescriptor(nullptr), -1);
    // The timer's kind does not match, so FindAs returns null and With returns -1.
    EXPECT_EQ(PfEventDescriptor(timer), -1);
    PfHandle event = PfEventCreate();
    const int fd = PfEventDescriptor(event);
    ASSERT_GE(fd, 0);
    // The eventfd is created with EFD_CLOEXEC.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(PfClose(event), 0);
    EXPECT_EQ(PfEventDescriptor(event), -1);
    // Closing the event runs Closing, which closes the eventfd, so fcntl on the old number fails.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor outlived its event";
}
