// Transport operations that need no network: argument checks, the closing of
// socket sets and the readiness wait (over pipes), and the behaviour on a
// machine without a usable interface (the program runs in a private network
// namespace that has only its loopback). Sockets on real links are tested in
// the lab (net_transport_test).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include <gtest/gtest.h>

#include <orvo/orvo.h>

#include "context.h"
#include "handle_fixture.h"
#include "list.h"
#include "message.h"
#include "private_network.h"
#include "transport.h"

namespace {

using namespace orvo;

// The environment is registered during static initialisation, so gtest runs its set-up before any
// test in this program.
const auto *const environment =
    ::testing::AddGlobalTestEnvironment(new private_network::Environment(private_network::LOOPBACK_ONLY));

// F_GETFD fails with EBADF only for a descriptor that is not open. Any other failure still counts
// as open, so only EBADF means closed.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

using TransportTest = HandleTest;

// Each entry point must return its failure value (0, INVALID_SOCKET or -1) for a null pointer, a
// zero count or a zero length, rather than crash.
TEST_F(TransportTest, MissingArgumentsGiveTheFailureValue) {
    Socket sockets[1] = {INVALID_SOCKET};
    const uint8_t data[4] = {1, 2, 3, 4};
    ReplyRecord record{};
    Socket *out = nullptr;

    EXPECT_EQ(EnumerateLocalAddresses(nullptr), 0);
    EXPECT_EQ(OpenRequestSocket(nullptr, 0), INVALID_SOCKET);
    EXPECT_EQ(OpenSocketSet(nullptr, &out), 0);
    EXPECT_EQ(OpenSocketSet(context, nullptr), 0);
    // out is still null, so OpenSocketSet with a null context wrote nothing to its output.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(SendToGroupKeepSenders(nullptr, sockets, 1, data, sizeof data), 0);
    EXPECT_EQ(SendToGroupKeepSenders(context, nullptr, 1, data, sizeof data), 0);
    EXPECT_EQ(SendToGroupKeepSenders(context, sockets, 1, nullptr, sizeof data), 0);
    EXPECT_EQ(SendToGroupKeepSenders(context, sockets, 0, data, sizeof data), 0);
    EXPECT_EQ(SendToGroupKeepSenders(context, sockets, 1, data, 0), 0);
    uint8_t request[DISCOVERY_REQUEST_SIZE];
    EXPECT_EQ(BuildDiscoveryRequest(nullptr, BROADCAST_MAC, request), -1);
    EXPECT_EQ(ReceiveReply(nullptr, 0, MSG_DISCOVERY_REPLY, BROADCAST_MAC, &record), -1);
    EXPECT_EQ(ReceiveReply(context, 0, MSG_DISCOVERY_REPLY, nullptr, &record), -1);
    EXPECT_EQ(ReceiveReply(context, 0, MSG_DISCOVERY_REPLY, BROADCAST_MAC, nullptr), -1);
    // The test passes here as long as the call returns; nothing is checked after it.
    CloseSocketSet(nullptr, 3);
}

TEST_F(TransportTest, NoUsableInterfaceGivesNoAddressesAndNoSocketSet) {
    LockedList addresses;
    ListInit(&addresses);
    // A stale entry goes in first, so that a count of 0 afterwards shows the list was cleared and
    // not merely left alone.
    ASSERT_EQ(ListAppend(&addresses, 0x0100007Fu), 0);  // emptied first
    EXPECT_EQ(EnumerateLocalAddresses(&addresses), 0);  // loopback is never listed
    EXPECT_EQ(ListCount(&addresses), 0);
    ListClear(&addresses);
    ListCloseLock(&addresses);

    // With no usable interface, OpenSocketSet returns 0 and must leave *out as it was, so a
    // caller's old value survives.
    Socket sentinel[1] = {INVALID_SOCKET};
    Socket *out = sentinel;
    EXPECT_EQ(OpenSocketSet(context, &out), 0);
    EXPECT_EQ(out, sentinel);  // untouched
}

// Pipe read ends serve as descriptors to close. The write ends are not in the set and show that
// unlisted descriptors stay open.
TEST(CloseSocketSetTest, ClosesEveryValidEntryAndSkipsInvalidOnes) {
    int first[2];
    int second[2];
    ASSERT_EQ(pipe(first), 0);
    ASSERT_EQ(pipe(second), 0);
    auto *sockets = new (std::nothrow) Socket[4]{first[0], INVALID_SOCKET, second[0], INVALID_SOCKET};
    ASSERT_NE(sockets, nullptr);
    CloseSocketSet(sockets, 4);  // frees the array (the leak checker sees it)
    EXPECT_FALSE(IsOpen(first[0]));
    EXPECT_FALSE(IsOpen(second[0]));
    EXPECT_TRUE(IsOpen(first[1]));

    // Only the first count entries are closed, and an empty set is freed too.
    int third[2];
    ASSERT_EQ(pipe(third), 0);
    // partial holds first[1] at index 1 but is closed with count 1, so first[1] must survive. It
    // is closed by hand at the end.
    auto *partial = new (std::nothrow) Socket[2]{third[0], first[1]};
    CloseSocketSet(partial, 1);
    EXPECT_FALSE(IsOpen(third[0]));
    EXPECT_TRUE(IsOpen(first[1]));
    // With count 0 nothing is closed, but the one-entry array is still expected to be freed.
    CloseSocketSet(new (std::nothrow) Socket[1]{INVALID_SOCKET}, 0);
    close(first[1]);
    close(second[1]);
    close(third[1]);
}

TEST(WaitReadableTest, ReportsEachReadableEntryAndSkipsInvalidOnes) {
    int quiet[2];
    int busy[2];
    ASSERT_EQ(pipe(quiet), 0);
    ASSERT_EQ(pipe(busy), 0);
    const Socket sockets[3] = {quiet[0], INVALID_SOCKET, busy[0]};
    // The flags start at 9, so all zeros afterwards prove the wait writes every slot, the invalid
    // entry's included.
    uint8_t readable[3] = {9, 9, 9};

    // A 20 ms wait with nothing written returns 0 and clears the flags.
    EXPECT_EQ(WaitReadable(sockets, 3, TimeValue{0, 20000}, readable), 0);
    EXPECT_EQ(readable[0] + readable[1] + readable[2], 0);

    ASSERT_EQ(write(busy[1], "x", 1), 1);
    // The byte is already in the pipe, so the 5 s limit only bounds a hang; the call should return
    // 1 at once, marking only index 2.
    EXPECT_EQ(WaitReadable(sockets, 3, TimeValue{5, 0}, readable), 1);
    EXPECT_EQ(readable[0], 0);
    EXPECT_EQ(readable[1], 0);
    EXPECT_EQ(readable[2], 1);

    // Null arrays or a zero count give -1.
    EXPECT_EQ(WaitReadable(nullptr, 3, TimeValue{0, 0}, readable), -1);
    EXPECT_EQ(WaitReadable(sockets, 3, TimeValue{0, 0}, nullptr), -1);
    EXPECT_EQ(WaitReadable(sockets, 0, TimeValue{0, 0}, readable), -1);

    // A descriptor that is not open makes the wait fail.
    close(quiet[0]);
    EXPECT_EQ(WaitReadable(sockets, 3, TimeValue{0, 20000}, readable), -1);
    close(quiet[1]);
    close(busy[0]);
    close(busy[1]);
}

TEST(WaitReadableTest, WatchesMoreThanSixtyFourEntries) {
    constexpr int COUNT = 70;
    int pipes[COUNT][2];
    Socket sockets[COUNT];
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_EQ(pipe(pipes[i]), 0);
        sockets[i] = pipes[i][0];
    }
    // Only the last of the 70 pipes gets a byte. Its flag shows that entries past 64 are watched,
    // and readable[63] staying 0 shows that its neighbour is not falsely marked.
    ASSERT_EQ(write(pipes[COUNT - 1][1], "x", 1), 1);
    uint8_t readable[COUNT] = {};
    EXPECT_EQ(WaitReadable(sockets, COUNT, TimeValue{5, 0}, readable), 1);
    EXPECT_EQ(readable[COUNT - 1], 1);
    EXPECT_EQ(readable[63], 0);
    for (auto &ends : pipes) {
        close(ends[0]);
        close(ends[1]);
    }
}

}  // namespace
