/*
 * Tests a window's message queue. PfWindowPostMessage appends a message and PfWindowGetMessage
 * removes the oldest, returning 1 with a message, 0 when none came within its wait, and -1 on a
 * closed window or null output. PfWindowNotifyDescriptor gives a descriptor that polls readable
 * exactly while messages wait, so a poll loop can learn of them. Posts from many threads keep each
 * poster's order, a queue takes 10000 messages before refusing more, and closing the window fails
 * every later call and any reader already waiting.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using pftest::Handle;

namespace {

class Window : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(window.get(), nullptr); }

    // Whether the window's descriptor polls readable right now.
    bool Readable() const {
        pollfd watched{PfWindowNotifyDescriptor(window), POLLIN, 0};
        // A zero timeout makes poll report the current state without blocking.
        return poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
    }

    Handle window{PfWindowCreate()};
};

}  // namespace

TEST_F(Window, MessagesComeOutInTheOrderPosted) {
    // The values include 0 and UINTPTR_MAX in both parameters, so the queue must carry the
    // extremes unchanged.
    const std::vector<PfMessage> posted = {
        {window, 0x8001, 0, 0},
        {window, 0x8002, 1, UINTPTR_MAX},
        {window, 0x8001, UINTPTR_MAX, 42},
        {window, 0xFFFFFFFF, 7, 8},
    };
    for (const PfMessage &m : posted)
        ASSERT_EQ(PfWindowPostMessage(window, m.message, m.wParam, m.lParam), 0);
    for (const PfMessage &expected : posted) {
        PfMessage got{};
        ASSERT_EQ(PfWindowGetMessage(window, &got, 0), 1);
        EXPECT_EQ(got.window, window.get());
        EXPECT_EQ(got.message, expected.message);
        EXPECT_EQ(got.wParam, expected.wParam);
        EXPECT_EQ(got.lParam, expected.lParam);
    }
    PfMessage none{};
    EXPECT_EQ(PfWindowGetMessage(window, &none, 0), 0);
    // An empty queue answers 0 both at once and after a 30 ms wait.
    EXPECT_EQ(PfWindowGetMessage(window, &none, 30), 0);
}

TEST_F(Window, DescriptorIsReadableWhileMessagesWait) {
    ASSERT_GE(PfWindowNotifyDescriptor(window), 0);
    EXPECT_FALSE(Readable());
    ASSERT_EQ(PfWindowPostMessage(window, 1, 0, 0), 0);
    EXPECT_TRUE(Readable());
    ASSERT_EQ(PfWindowPostMessage(window, 2, 0, 0), 0);
    EXPECT_TRUE(Readable());
    PfMessage got{};
    ASSERT_EQ(PfWindowGetMessage(window, &got, 0), 1);
    EXPECT_TRUE(Readable()) << "one message still waits";
    ASSERT_EQ(PfWindowGetMessage(window, &got, 0), 1);
    EXPECT_FALSE(Readable());
    ASSERT_EQ(PfWindowPostMessage(window, 3, 0, 0), 0);
    // The descriptor must turn readable again once an emptied queue gets a new message.
    EXPECT_TRUE(Readable()) << "not readable again after the queue had been empty";
}

TEST_F(Window, WaitingReaderGetsAMessagePostedLater) {
    PfMessage got{};
    EXPECT_EQ(pftest::WaitDuring([&] { return PfWindowGetMessage(window, &got, PF_INFINITE); },
                                 [&] { EXPECT_EQ(PfWindowPostMessage(window, 5, 6, 7), 0); }),
              1);
    EXPECT_EQ(got.message, 5u);
}

TEST_F(Window, PostsFromManyThreadsAllArriveInEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr uintptr_t kEach = 1000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (uintptr_t i = 0; i < kEach; ++i)
                ASSERT_EQ(PfWindowPostMessage(window, 1, static_cast<uintptr_t>(t), i), 0);
        });
    }
    // operator[] creates 0 on a poster's first message, so each poster's lParam must run 0, 1, 2
    // in turn; the post-increment compares first, then advances.
    std::map<uintptr_t, uintptr_t> nextOf;  // poster -> sequence number expected next
    // The reader takes messages while the posters are still posting; the 4000 messages stay below
    // the 10000 a queue takes, so no post is refused.
    for (uintptr_t received = 0; received < kThreads * kEach; ++received) {
        PfMessage got{};
        ASSERT_EQ(PfWindowGetMessage(window, &got, static_cast<uint32_t>(pftest::kHang.count())), 1);
        ASSERT_EQ(got.lParam, nextOf[got.wParam]++) << "from poster " << got.wParam;
    }
    for (std::thread &poster : posters)
        poster.join();
    EXPECT_EQ(nextOf.size(), size_t{kThreads});
    EXPECT_FALSE(Readable());
}

TEST_F(Window, FullQueueRefusesPosts) {
    int accepted = 0;
    // The 1000000 cap ends the loop if the queue never refuses a post.
    while (accepted < 1000000 && PfWindowPostMessage(window, 1, 0, 0) == 0)
        ++accepted;
    EXPECT_EQ(accepted, 10000);
    PfMessage got{};
    ASSERT_EQ(PfWindowGetMessage(window, &got, 0), 1);
    EXPECT_EQ(PfWindowPostMessage(window, 1, 0, 0), 0) << "room made by a read is not usable";
}

TEST_F(Window, CloseEndsTheWindow) {
    ASSERT_EQ(PfWindowPostMessage(window, 1, 0, 0), 0);
    EXPECT_EQ(PfWindowExists(window), 1);
    PfHandle closed = window.release();
    EXPECT_EQ(PfClose(closed), 0);
    EXPECT_EQ(PfWindowExists(closed), 0);
    // Every call on the closed handle fails, including a second close below.
    EXPECT_EQ(PfWindowPostMessage(closed, 1, 0, 0), -1);
    PfMessage got{};
    EXPECT_EQ(PfWindowGetMessage(closed, &got, 0), -1);
    EXPECT_EQ(PfWindowNotifyDescriptor(closed), -1);
    EXPECT_EQ(PfClose(closed), -1);
}

TEST_F(Window, CloseFailsAWaitingReader) {
    PfHandle closing = window.release();
    PfMessage got{};
    EXPECT_EQ(pftest::WaitDuring([&] { return PfWindowGetMessage(closing, &got, PF_INFINITE); },
                                 [&] { EXPECT_EQ(PfClose(closing), 0); }),
              -1);
}

TEST_F(Window, NullOutputFails) {
    ASSERT_EQ(PfWindowPostMessage(window, 1, 0, 0), 0);
    // With null output the call fails and leaves the message queued for the next read.
    EXPECT_EQ(PfWindowGetMessage(window, nullptr, 0), -1);
    PfMessage got{};
    EXPECT_EQ(PfWindowGetMessage(window, &got, 0), 1) << "the failed call took the message";
}

TEST(WindowKinds, OnlyWindowsExistAsWindows) {
    Handle event(PfEventCreate());
    // An event handle and null both answer 0.
    EXPECT_EQ(PfWindowExists(event), 0);
    EXPECT_EQ(PfWindowExists(nullptr), 0);
}
