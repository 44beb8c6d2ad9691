// The search calls and the search thread's bookkeeping, without devices: the
// program runs in a private network namespace whose one interface leads to a
// link where nobody answers, so a search started here sends its request into
// that link and finds nothing; results are put into the queue by hand.
// Replies from devices, and faults of the links, are tested in the lab
// (net_search_test, net_fault_test).
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <orvo/orvo.h>
#include <orvo/platform.h>

#include "context.h"
#include "failing_alloc.h"
#include "handle_fixture.h"
#include "list.h"
#include "message.h"
#include "private_network.h"
#include "search.h"

namespace {

using namespace orvo;

const auto *const environment =
    ::testing::AddGlobalTestEnvironment(new private_network::Environment(private_network::QUIET_INTERFACE));

void NoteCall(OrvoHandle, uintptr_t) {}

class SearchTest : public HandleTest {
protected:
    // Queues a record for the device whose hardware address ends in `last`.
    void Queue(uint8_t last) {
        ReplyRecord *record = RecordCreate(context);
        ASSERT_NE(record, nullptr);
        const uint8_t mac[6] = {0x00, 0x50, 0xC2, 0x11, 0x22, last};
        std::memcpy(record->device.mac, mac, sizeof mac);
        record->device.validFields = VALID_MAC;
        ASSERT_GE(ListAppend(context->resultQueue, reinterpret_cast<uintptr_t>(record)), 0);
    }
};

TEST(MacMatchesTest, ComparesBytesAsUnsignedValues) {
    struct Case {
        std::array<uint8_t, 6> key;
        std::array<uint8_t, 6> queued;
        int32_t expected;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 0},
        {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7}, -1},
        {{1, 2, 3, 4, 5, 8}, {1, 2, 3, 4, 5, 7}, 1},
        {{0x80, 0, 0, 0, 0, 0}, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1},  // unsigned, first difference decides
        {{0x00, 0xFF, 0, 0, 0, 0}, {0x01, 0x00, 0, 0, 0, 0}, -1},
    };
    ReplyRecord record{};
    for (const Case &c : cases) {
        std::memcpy(record.device.mac, c.queued.data(), 6);
        EXPECT_EQ(MacMatches(c.key.data(), reinterpret_cast<uintptr_t>(&record)), c.expected);
    }
    EXPECT_EQ(MacMatches(nullptr, reinterpret_cast<uintptr_t>(&record)), -1);
    EXPECT_EQ(MacMatches(cases[0].key.data(), 0), -1);
}

TEST(ValidSearchTimesTest, RejectsZeroAndDoubleInfinity) {
    struct Case {
        uint32_t idle;
        uint32_t total;
        int32_t expected;
    };
    const Case cases[] = {
        {5000, 60000, 1},
        {0, 60000, 0},
        {5000, 0, 0},
        {0, 0, 0},
        {ORVO_INFINITE, 1000, 1},
        {300, ORVO_INFINITE, 1},
        {ORVO_INFINITE, ORVO_INFINITE, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ValidSearchTimes(c.idle, c.total), c.expected) << c.idle << " / " << c.total;
    }
}

TEST_F(SearchTest, SetNotificationKeepsOnlyTheFirstUsableTarget) {
    PfHandle window = PfWindowCreate();
    PfHandle closedWindow = PfWindowCreate();
    PfClose(closedWindow);
    PfHandle event = PfEventCreate();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(event, nullptr);

    struct Case {
        const char *name;
        OrvoSearchCallback callback;
        PfHandle window;
        PfHandle event;
        // expected
        OrvoSearchCallback notifyCallback;
        PfHandle notifyWindow;
        uint32_t notifyMessage;
        PfHandle notifyEvent;
        uintptr_t notifyUserData;
    };
    const Case cases[] = {
        {"callback wins", NoteCall, window, event, NoteCall, nullptr, 0, nullptr, 77},
        {"window next", nullptr, window, event, nullptr, window, 0x8001, nullptr, 77},
        {"event last, no user data", nullptr, nullptr, event, nullptr, nullptr, 0, event, 0},
        {"closed window is passed over", nullptr, closedWindow, event, nullptr, nullptr, 0, event, 0},
    };
    for (const Case &c : cases) {
        // Something else in every field first, to see that each is written.
        context->notifyCallback = NoteCall;
        context->notifyWindow = closedWindow;
        context->notifyMessage = 5;
        context->notifyEvent = window;
        context->notifyUserData = 5;
        SetNotification(context, c.callback, c.window, 0x8001, c.event, 77);
        EXPECT_EQ(context->notifyCallback, c.notifyCallback) << c.name;
        EXPECT_EQ(context->notifyWindow, c.notifyWindow) << c.name;
        EXPECT_EQ(context->notifyMessage, c.notifyMessage) << c.name;
        EXPECT_EQ(context->notifyEvent, c.notifyEvent) << c.name;
        EXPECT_EQ(context->notifyUserData, c.notifyUserData) << c.name;
    }

    // No usable target (a window closed after the start call checked it):
    // nothing of the earlier search's target is kept.
    SetNotification(context, NoteCall, nullptr, 0, nullptr, 5);
    SetNotification(context, nullptr, closedWindow, 0x8001, nullptr, 99);
    EXPECT_EQ(context->notifyCallback, nullptr);
    EXPECT_EQ(context->notifyWindow, nullptr);
    EXPECT_EQ(context->notifyMessage, 0u);
    EXPECT_EQ(context->notifyEvent, nullptr);
    EXPECT_EQ(context->notifyUserData, 0u);
    SetNotification(nullptr, NoteCall, nullptr, 0, nullptr, 0);  // no context: no crash

    PfClose(window);
    PfClose(event);
}

TEST_F(SearchTest, GetSearchResultsCopiesOldestFirstAndFreesWhatItCopies) {
    for (uint8_t last = 1; last <= 3; ++last) {
        Queue(last);
    }
    ContextSetError(context, 7, "earlier error");
    EXPECT_EQ(OrvoGetSearchResultCount(handle), 3);

    // Fewer slots than results: the oldest come out, the rest stay.
    DeviceRecord one{};
    EXPECT_EQ(OrvoGetSearchResults(handle, &one, 1), 1);
    EXPECT_EQ(one.mac[5], 1);
    EXPECT_EQ(one.size, DEVICE_RECORD_SIZE);
    EXPECT_EQ(OrvoGetSearchResultCount(handle), 2);

    // More slots than results: as many as there were; the rest untouched.
    std::vector<DeviceRecord> records(5);
    std::memset(records.data(), 0xAB, records.size() * sizeof(DeviceRecord));
    EXPECT_EQ(OrvoGetSearchResults(handle, records.data(), 5), 2);
    EXPECT_EQ(records[0].mac[5], 2);
    EXPECT_EQ(records[1].mac[5], 3);
    EXPECT_EQ(records[2].size, 0xABABABABu);
    EXPECT_EQ(OrvoGetSearchResultCount(handle), 0);

    // Empty queue.
    EXPECT_EQ(OrvoGetSearchResults(handle, records.data(), 5), 0);
    EXPECT_EQ(OrvoGetLastError(handle), 7);  // never touched
}

TEST_F(SearchTest, GetSearchResultsRejectsBadArgumentsAndKeepsTheQueue) {
    Queue(1);
    Queue(2);
    ContextSetError(context, 7, "earlier error");

    // Two pages of which the second cannot be written; one record fits just
    // below the boundary, two would cross it.
    const long page = sysconf(_SC_PAGESIZE);
    auto *pages = static_cast<uint8_t *>(
        mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, static_cast<size_t>(page), PROT_READ), 0);
    auto *lastSlot = reinterpret_cast<DeviceRecord *>(pages + page - static_cast<long>(sizeof(DeviceRecord)));

    DeviceRecord slot{};
    OrvoHandle closed = OrvoOpenByGuid(&APP_GUID);
    OrvoClose(closed);
    EXPECT_EQ(OrvoGetSearchResults(nullptr, &slot, 1), -1);
    EXPECT_EQ(OrvoGetSearchResults(closed, &slot, 1), -1);
    EXPECT_EQ(OrvoGetSearchResults(handle, &slot, 0), -1);
    EXPECT_EQ(OrvoGetSearchResults(handle, nullptr, 1), -1);
    EXPECT_EQ(OrvoGetSearchResults(handle, lastSlot, 2), -1);
    // A count whose byte size (count × 852) is far beyond the array.
    EXPECT_EQ(OrvoGetSearchResults(handle, &slot, 0xFFFFFFFFu), -1);
    EXPECT_EQ(OrvoGetSearchResults(handle, &slot, 0x80000000u), -1);
    EXPECT_EQ(OrvoGetSearchResultCount(handle), 2);
    EXPECT_EQ(OrvoGetSearchResultCount(nullptr), -1);

    EXPECT_EQ(OrvoGetSearchResults(handle, lastSlot, 1), 1);
    EXPECT_EQ(lastSlot->mac[5], 1);
    EXPECT_EQ(OrvoGetLastError(handle), 7);
    munmap(pages, static_cast<size_t>(2 * page));
}

TEST_F(SearchTest, StartCallsRefuseBadArgumentsWithoutTouchingTheHandle) {
    PfHandle closedWindow = PfWindowCreate();
    PfClose(closedWindow);
    PfHandle window = PfWindowCreate();
    OrvoHandle closed = OrvoOpenByGuid(&APP_GUID);
    OrvoClose(closed);
    Queue(1);
    ContextSetError(context, 7, "earlier error");

    const std::pair<const char *, std::function<int32_t()>> calls[] = {
        {"sync, no handle",
         [&] {
             return OrvoStartSyncSearch(nullptr);
         }},
        {"sync ex, closed handle",
         [&] {
             return OrvoStartSyncSearchEx(closed, 300, 1000);
         }},
        {"callback, closed handle",
         [&] {
             return OrvoStartAsyncSearchCallback(closed, NoteCall, 1);
         }},
        {"callback, none",
         [&] {
             return OrvoStartAsyncSearchCallback(handle, nullptr, 1);
         }},
        {"message, closed handle",
         [&] {
             return OrvoStartAsyncSearchMessage(closed, window, 0x8001, 1);
         }},
        {"message, closed window",
         [&] {
             return OrvoStartAsyncSearchMessage(handle, closedWindow, 0x8001, 1);
         }},
        {"message, no window",
         [&] {
             return OrvoStartAsyncSearchMessage(handle, nullptr, 0x8001, 1);
         }},
        {"message, number 0",
         [&] {
             return OrvoStartAsyncSearchMessage(handle, window, 0, 1);
         }},
        {"event, closed handle",
         [&] {
             return OrvoStartAsyncSearchEvent(closed, window);
         }},
        {"event, none",
         [&] {
             return OrvoStartAsyncSearchEvent(handle, nullptr);
         }},
    };
    for (const auto &[name, call] : calls) {
        EXPECT_EQ(call(), -1) << name;
        EXPECT_EQ(context->searchRunning, 0u) << name;
        EXPECT_EQ(context->searchThread, nullptr) << name;
        EXPECT_EQ(context->asyncSearch, 0u) << name;
        EXPECT_EQ(context->notifyCallback, nullptr) << name;
        EXPECT_EQ(OrvoGetLastError(handle), 7) << name;
        EXPECT_EQ(OrvoGetSearchResultCount(handle), 1) << name;
    }
    PfClose(window);
}

TEST_F(SearchTest, StartCallsRefuseWhileASearchRuns) {
    PfHandle window = PfWindowCreate();
    PfHandle event = PfEventCreate();
    Queue(1);
    ContextSetError(context, 7, "earlier error");
    context->searchRunning = 1;  // as if a search were running
    context->asyncSearch = 1;

    EXPECT_EQ(OrvoStartSyncSearch(handle), -1);
    EXPECT_EQ(OrvoStartSyncSearchEx(handle, 300, 1000), -1);
    EXPECT_EQ(OrvoStartAsyncSearchCallback(handle, NoteCall, 1), -1);
    EXPECT_EQ(OrvoStartAsyncSearchMessage(handle, window, 0x8001, 1), -1);
    EXPECT_EQ(OrvoStartAsyncSearchEvent(handle, event), -1);
    EXPECT_EQ(StartSearchThread(context), -1);
    EXPECT_EQ(RunSyncSearch(context, 300, 1000), -1);

    EXPECT_EQ(context->asyncSearch, 1u);
    EXPECT_EQ(context->notifyCallback, nullptr);
    EXPECT_EQ(context->notifyWindow, nullptr);
    EXPECT_EQ(context->notifyEvent, nullptr);
    EXPECT_EQ(context->searchThread, nullptr);
    EXPECT_EQ(OrvoGetLastError(handle), 7);
    EXPECT_EQ(OrvoGetSearchResultCount(handle), 1);
    context->searchRunning = 0;
    PfClose(window);
    PfClose(event);
}

TEST_F(SearchTest, SyncSearchWithInvalidTimesFailsAfterTheReset) {
    Queue(1);
    const std::pair<uint32_t, uint32_t> times[] = {{0, 1000}, {300, 0}, {ORVO_INFINITE, ORVO_INFINITE}};
    for (const auto &[idle, total] : times) {
        ContextSetError(context, 7, "earlier error");
        context->asyncSearch = 1;
        EXPECT_EQ(OrvoStartSyncSearchEx(handle, idle, total), -1);
        EXPECT_EQ(devicecalls::LastErrorOf(handle), (devicecalls::LastError{0, "Operation succeeded"}));
        EXPECT_EQ(context->asyncSearch, 0u);
        EXPECT_EQ(context->searchRunning, 0u);
        EXPECT_EQ(context->searchThread, nullptr);
        EXPECT_EQ(OrvoGetSearchResultCount(handle), 1);  // no search started: nothing purged
    }
}

TEST_F(SearchTest, StopSearchLeavesSynchronousSearchesAlone) {
    OrvoStopSearch(nullptr);
    StopSearchThread(nullptr);
    context->searchRunning = 1;
    context->asyncSearch = 0;
    OrvoStopSearch(handle);
    EXPECT_EQ(context->searchRunning, 1u);
    context->searchRunning = 0;
    // Nothing running: nothing to stop.
    context->asyncSearch = 1;
    OrvoStopSearch(handle);
    EXPECT_EQ(context->searchRunning, 0u);
}

TEST_F(SearchTest, RearmIdleTimerArmsOnlyForAFiniteIdleTime) {
    context->idleDueTime = -(static_cast<int64_t>(ORVO_INFINITE) * 10000);
    RearmIdleTimer(handle, 0);
    EXPECT_EQ(PfWait(context->idleTimer, 50), PF_WAIT_TIMEOUT);

    context->idleDueTime = -10000;  // 1 ms
    RearmIdleTimer(handle, 0);
    EXPECT_EQ(PfWait(context->idleTimer, 60000), PF_WAIT_SIGNALED);

    RearmIdleTimer(nullptr, 0);  // not a handle: nothing
}

TEST_F(SearchTest, AsyncSearchRunsUntilStopped) {
    PfHandle event = PfEventCreate();
    Queue(1);
    ContextSetError(context, 7, "earlier error");
    ASSERT_EQ(OrvoStartAsyncSearchEvent(handle, event), 0);
    EXPECT_EQ(OrvoGetLastError(handle), 0);
    EXPECT_EQ(OrvoGetSearchResultCount(handle), 0);  // the earlier results are gone
    EXPECT_EQ(context->asyncSearch, 1u);
    EXPECT_EQ(context->notifyEvent, event);
    EXPECT_EQ(PfWait(context->searchThread, 300), PF_WAIT_TIMEOUT);  // still running

    EXPECT_EQ(OrvoStartAsyncSearchEvent(handle, event), -1);
    EXPECT_EQ(OrvoStartSyncSearchEx(handle, 100, 200), -1);
    OrvoStopSearch(handle);
    EXPECT_EQ(context->searchRunning, 0u);
    EXPECT_EQ(context->searchThread, nullptr);
    EXPECT_EQ(PfWait(context->stopEvent, 0), PF_WAIT_TIMEOUT);  // consumed by the thread
    EXPECT_EQ(PfWait(event, 0), PF_WAIT_TIMEOUT);               // nothing found, never notified

    ASSERT_EQ(OrvoStartAsyncSearchCallback(handle, NoteCall, 3), 0);
    EXPECT_EQ(context->notifyCallback, NoteCall);
    EXPECT_EQ(context->notifyEvent, nullptr);
    OrvoStopSearch(handle);
    EXPECT_EQ(context->searchRunning, 0u);
    PfClose(event);
}

// A thread that ended by itself (its wait failed) never consumed the stop
// signal; it must not be left for the next search.
TEST_F(SearchTest, StopOfAThreadThatEndedByItselfLeavesNoSignal) {
    ASSERT_EQ(OrvoStartAsyncSearchCallback(handle, NoteCall, 0), 0);
    OrvoStopSearch(handle);
    context->searchRunning = 1;  // as if the thread of an async search had ended by itself
    context->searchThread = PfThreadCreate([](void *) {}, nullptr);
    ASSERT_NE(context->searchThread, nullptr);
    OrvoStopSearch(handle);
    EXPECT_EQ(context->searchRunning, 0u);
    EXPECT_EQ(context->searchThread, nullptr);
    EXPECT_EQ(PfWait(context->stopEvent, 0), PF_WAIT_TIMEOUT);
}

// Without a usable interface every start fails at once, after the reset of
// the last error, and leaves the handle idle; the earlier results are gone,
// as at any start. The interface comes back and the next search runs.
TEST_F(SearchTest, StartsFailAtOnceWithoutAUsableInterface) {
    PfHandle window = PfWindowCreate();
    PfHandle event = PfEventCreate();
    const std::pair<const char *, std::function<int32_t()>> starts[] = {
        {"sync",
         [&] {
             return OrvoStartSyncSearchEx(handle, 5000, 30000);
         }},
        {"callback",
         [&] {
             return OrvoStartAsyncSearchCallback(handle, NoteCall, 1);
         }},
        {"message",
         [&] {
             return OrvoStartAsyncSearchMessage(handle, window, 0x8001, 1);
         }},
        {"event",
         [&] {
             return OrvoStartAsyncSearchEvent(handle, event);
         }},
    };
    ASSERT_EQ(std::system("ip link set quiet0 down"), 0);
    for (const auto &[name, start] : starts) {
        Queue(1);
        ContextSetError(context, 7, "earlier error");
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(start(), -1) << name;
        // Far below the synchronous form's total time, with room for a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15)) << name << " waited";
        EXPECT_EQ(devicecalls::LastErrorOf(handle), (devicecalls::LastError{0, "Operation succeeded"})) << name;
        EXPECT_EQ(context->searchRunning, 0u) << name;
        EXPECT_EQ(context->searchThread, nullptr) << name;
        EXPECT_EQ(OrvoGetSearchResultCount(handle), 0) << name;
        OrvoStopSearch(handle);  // nothing to stop
    }
    ASSERT_EQ(std::system("ip link set quiet0 up"), 0);
    ASSERT_EQ(OrvoStartAsyncSearchEvent(handle, event), 0);
    OrvoStopSearch(handle);
    EXPECT_EQ(OrvoStartSyncSearchEx(handle, 50, 100), 0);
    PfClose(window);
    PfClose(event);
}

TEST_F(SearchTest, StopsFromSeveralThreadsAtOnceEndTheSearchOnce) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(OrvoStartAsyncSearchCallback(handle, NoteCall, 0), 0);
        std::atomic<bool> go{false};
        std::vector<std::thread> stoppers;
        for (int i = 0; i < 4; ++i) {
            stoppers.emplace_back([&] {
                while (!go.load()) {
                }
                OrvoStopSearch(handle);
            });
        }
        go.store(true);
        for (std::thread &t : stoppers) {
            t.join();
        }
        // Exactly one stopper joined and closed the thread; the handle is
        // idle again and a new search starts.
        EXPECT_EQ(context->searchRunning, 0u);
        EXPECT_EQ(context->searchThread, nullptr);
    }
}

TEST_F(SearchTest, SearchStartClearsSignalsLeftByAnEarlierSearch) {
    // A stop signal nobody consumed and an idle-timer firing that came after
    // the last search had been stopped.
    ASSERT_EQ(PfEventSet(context->stopEvent), 0);
    ASSERT_EQ(PfTimerSet(context->idleTimer, 0), 0);
    ASSERT_EQ(StartSearchThread(context), 0);
    EXPECT_EQ(PfWait(context->stopEvent, 0), PF_WAIT_TIMEOUT);
    EXPECT_EQ(PfWait(context->idleTimer, 0), PF_WAIT_TIMEOUT);
    StopSearchThread(context);
    EXPECT_EQ(context->searchRunning, 0u);

    // The same for an armed timer that fires only after the stop.
    ASSERT_EQ(StartSearchThread(context), 0);
    ASSERT_EQ(PfTimerSet(context->idleTimer, -20 * 10000), 0);  // 20 ms
    StopSearchThread(context);
    PfSleep(60);
    EXPECT_EQ(PfWait(context->idleTimer, 0), PF_WAIT_TIMEOUT);
}

TEST_F(SearchTest, SyncSearchWithoutAnswersReturnsZeroAfterItsTotalTime) {
    Queue(1);
    // Another thread's stop does not end a synchronous search.
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done.load()) {
            OrvoStopSearch(handle);
            PfSleep(5);
        }
    });
    EXPECT_EQ(OrvoStartSyncSearchEx(handle, 50, 300), 0);
    done.store(true);
    stopper.join();
    EXPECT_EQ(context->searchRunning, 0u);
    EXPECT_EQ(context->searchThread, nullptr);
    EXPECT_EQ(context->asyncSearch, 0u);
    EXPECT_EQ(context->idleDueTime, -50 * 10000);
    EXPECT_EQ(context->notifyCallback, &RearmIdleTimer);
    EXPECT_EQ(OrvoGetSearchResultCount(handle), 0);
}

TEST_F(SearchTest, CloseStopsARunningAsyncSearchAndFreesItsResults) {
    ASSERT_EQ(OrvoStartAsyncSearchCallback(handle, NoteCall, 0), 0);
    Queue(1);
    Queue(2);
    OrvoClose(handle);
    EXPECT_EQ(OrvoGetSearchResultCount(handle), -1);
    handle = nullptr;  // the leak checker sees whether the records went
}

// The drain of the search thread, fed through a local datagram socket pair
// (no network): which replies it queues, and how its duplicate test behaves
// while the application takes results out.
class DrainTest : public SearchTest {
protected:
    static constexpr uint32_t LOCAL_ADDRESS = 0x01024D0A;  // 10.77.2.1

    void SetUp() override {
        SearchTest::SetUp();
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
        device = pair[0];
        client = pair[1];
    }
    void TearDown() override {
        SearchIntakeEnd(&intake);
        close(device);
        close(client);
        SearchTest::TearDown();
    }

    // A discovery reply of the device whose hardware address ends in `last`.
    void Send(uint8_t last) {
        const uint8_t reply[] = {'R',  'E',  'N',  'X',  0,   MSG_DISCOVERY_REPLY, 0, 8, TLV_MAC, 6, 0x00,
                                 0x50, 0xC2, 0x11, 0x22, last};
        ASSERT_EQ(send(device, reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
    }
    int32_t Drain() { return DrainSearchSocket(context, client, LOCAL_ADDRESS, &intake); }

    // The last bytes of the queued devices' hardware addresses, oldest first.
    std::vector<uint8_t> Queued() {
        std::vector<uint8_t> lasts;
        ListLock(context->resultQueue);
        for (int32_t i = 0; i < ListCount(context->resultQueue); ++i) {
            const auto *record = reinterpret_cast<const ReplyRecord *>(ListItemAt(context->resultQueue, i));
            lasts.push_back(record->device.mac[5]);
        }
        ListUnlock(context->resultQueue);
        return lasts;
    }

    // The last bytes of the hardware addresses of the newest count results,
    // oldest first (read from the end: the queue may be long).
    std::vector<uint8_t> Newest(size_t count) {
        std::vector<uint8_t> lasts;
        ListLock(context->resultQueue);
        for (const ListNode *node = context->resultQueue->tail; node != nullptr && lasts.size() < count;
             node = node->previous) {
            lasts.insert(lasts.begin(), reinterpret_cast<const ReplyRecord *>(node->item)->device.mac[5]);
        }
        ListUnlock(context->resultQueue);
        return lasts;
    }

    // Takes the oldest result out, as the application does.
    uint8_t Take() {
        DeviceRecord record{};
        EXPECT_EQ(OrvoGetSearchResults(handle, &record, 1), 1);
        return record.mac[5];
    }

    int device = -1;
    int client = -1;
    SearchIntake intake{};
};

TEST_F(DrainTest, QueuesEachDeviceOnceForASyncSearchAndEveryReplyForAnAsyncOne) {
    const struct {
        uint32_t async;
        std::vector<uint8_t> queued;
    } cases[] = {{0, {1, 2, 3}}, {1, {1, 2, 1, 3, 2, 2}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.async);
        PurgeResults(context);
        context->asyncSearch = c.async;
        for (const uint8_t last : std::vector<uint8_t>{1, 2, 1, 3, 2, 2}) {
            Send(last);
        }
        EXPECT_EQ(Drain(), 6);
        EXPECT_EQ(Queued(), c.queued);
        const auto *first = reinterpret_cast<const ReplyRecord *>(ListItemAt(context->resultQueue, 0));
        EXPECT_EQ(first->device.localAddress, LOCAL_ADDRESS);
        EXPECT_EQ(Drain(), 0);  // nothing waiting
    }
}

TEST_F(DrainTest, OneDrainStopsAtItsLimitAndLeavesTheRestForTheNextPass) {
    context->asyncSearch = 1;
    for (const uint8_t last : std::vector<uint8_t>{1, 2, 3, 4, 5}) {
        Send(last);
    }
    EXPECT_EQ(DrainSearchSocket(context, client, LOCAL_ADDRESS, &intake, 2), 2);
    EXPECT_EQ(Queued(), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(Drain(), 3);
    EXPECT_EQ(Queued(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(DrainTest, SyncSearchQueuesADeviceAgainOnceItsResultWasTaken) {
    context->asyncSearch = 0;
    Send(1);
    ASSERT_EQ(Drain(), 1);
    EXPECT_EQ(Take(), 1);
    // A later record is likely made in the memory that the taken one had
    // (device 3's here): the search must not mistake it for device 1's.
    Send(2);
    Send(3);
    ASSERT_EQ(Drain(), 2);
    Send(1);
    Send(3);
    Send(1);
    ASSERT_EQ(Drain(), 3);
    EXPECT_EQ(Queued(), (std::vector<uint8_t>{2, 3, 1}));
    EXPECT_EQ(Take(), 2);
    EXPECT_EQ(Take(), 3);
    Send(3);
    Send(1);
    Send(2);
    ASSERT_EQ(Drain(), 3);
    EXPECT_EQ(Queued(), (std::vector<uint8_t>{1, 3, 2}));
}

// A full queue takes no more results: the reply is dropped, and for a
// synchronous search its device counts as not found, so that its next reply
// is queued once there is room.
TEST_F(DrainTest, FullQueueDropsRepliesUntilThereIsRoom) {
    const struct {
        uint32_t async;
        std::vector<uint8_t> tail;  // the newest three results at the end
    } cases[] = {
        // Device 1 is still queued and its reply a repeat; device 2's reply
        // was dropped, so device 2 was never found and is queued now.
        {0, {1, 2, 3}},
        // Every reply is queued while there is room: 1 and 2 again, then the
        // queue is full and 3 is dropped.
        {1, {1, 1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.async);
        PurgeResults(context);
        SearchIntakeEnd(&intake);
        context->asyncSearch = c.async;
        for (int32_t i = 1; i < SEARCH_QUEUE_LIMIT; ++i) {
            Queue(0);
        }
        Send(1);  // takes the last place
        Send(2);
        Send(2);
        Send(1);
        ASSERT_EQ(Drain(), 4);
        EXPECT_EQ(ListCount(context->resultQueue), SEARCH_QUEUE_LIMIT);

        EXPECT_EQ(Take(), 0);
        EXPECT_EQ(Take(), 0);
        Send(1);
        Send(2);
        Send(3);
        ASSERT_EQ(Drain(), 3);
        EXPECT_EQ(ListCount(context->resultQueue), SEARCH_QUEUE_LIMIT);
        EXPECT_EQ(Newest(3), c.tail);
    }
}

// Replies that fill more than one batch come out of one drain in the order
// they arrived; for a synchronous search a device that repeats itself in the
// next batch (or in the same one) is still queued once.
TEST_F(DrainTest, BatchesKeepTheOrderOfArrivalAcrossTheirBoundary) {
    // Devices 1, 2, ... with repeats of devices 1 and 2 right after the
    // boundary and of the boundary's last device inside the next batch.
    const auto boundary = static_cast<size_t>(RECEIVE_BATCH);
    std::vector<uint8_t> sent;
    for (size_t i = 1; i <= boundary + 8; ++i) {
        sent.push_back(static_cast<uint8_t>(i));
    }
    sent[boundary] = 1;
    sent[boundary + 1] = 2;
    sent[boundary + 3] = sent[boundary - 1];
    std::vector<uint8_t> once;
    for (const uint8_t last : sent) {
        if (std::find(once.begin(), once.end(), last) == once.end()) {
            once.push_back(last);
        }
    }
    const struct {
        uint32_t async;
        const std::vector<uint8_t> &queued;
    } cases[] = {{0, once}, {1, sent}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.async);
        PurgeResults(context);
        SearchIntakeEnd(&intake);
        context->asyncSearch = c.async;
        for (const uint8_t last : sent) {
            Send(last);
        }
        EXPECT_EQ(Drain(), static_cast<int32_t>(sent.size()));
        EXPECT_EQ(Queued(), c.queued);
    }
}

// A drain limit that ends inside a batch reads no datagram beyond it; the
// next drain goes on with the following ones, in order.
TEST_F(DrainTest, ALimitInsideABatchReadsNoFurther) {
    context->asyncSearch = 1;
    std::vector<uint8_t> sent;
    for (int32_t i = 1; i <= 2 * RECEIVE_BATCH; ++i) {
        sent.push_back(static_cast<uint8_t>(i));
        Send(sent.back());
    }
    const int32_t limit = RECEIVE_BATCH + 3;
    EXPECT_EQ(DrainSearchSocket(context, client, LOCAL_ADDRESS, &intake, limit), limit);
    EXPECT_EQ(Queued(), std::vector<uint8_t>(sent.begin(), sent.begin() + limit));
    EXPECT_EQ(Drain(), RECEIVE_BATCH - 3);
    EXPECT_EQ(Queued(), sent);
}

// The queue fills up in the middle of a batch: the earliest replies take
// the last places, every later one of the batch is dropped (and for a
// synchronous search its device is not found), and when there is room again
// the next replies take it in their order.
TEST_F(DrainTest, QueueFullInsideABatchTakesTheEarliestReplies) {
    for (const uint32_t async : {0u, 1u}) {
        SCOPED_TRACE(async);
        PurgeResults(context);
        SearchIntakeEnd(&intake);
        context->asyncSearch = async;
        for (int32_t i = 0; i < SEARCH_QUEUE_LIMIT - 5; ++i) {
            Queue(0);
        }
        for (uint8_t last = 1; last <= 20; ++last) {
            Send(last);
        }
        ASSERT_EQ(Drain(), 20);
        EXPECT_EQ(ListCount(context->resultQueue), SEARCH_QUEUE_LIMIT);
        EXPECT_EQ(Newest(6), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));

        EXPECT_EQ(Take(), 0);
        EXPECT_EQ(Take(), 0);
        for (const uint8_t last : std::vector<uint8_t>{9, 3, 7, 8}) {
            Send(last);
        }
        ASSERT_EQ(Drain(), 4);
        EXPECT_EQ(ListCount(context->resultQueue), SEARCH_QUEUE_LIMIT);
        // Device 3 is still queued: a repeat for the synchronous search.
        EXPECT_EQ(Newest(2), async == 0 ? (std::vector<uint8_t>{9, 7}) : (std::vector<uint8_t>{9, 3}));
    }
}

// Without memory for a block of records a drain reads nothing, so that no
// datagram is lost for want of a record; once there is memory, every reply
// is read, in order.
TEST_F(DrainTest, DrainWithoutMemoryForRecordsLeavesTheDatagramsWaiting) {
    context->asyncSearch = 1;
    for (uint8_t last = 1; last <= 3; ++last) {
        Send(last);
    }
    {
        failing_alloc::Scope noBlocks(RECORD_BLOCK_BYTES, 1000000);
        EXPECT_EQ(Drain(), 0);
        EXPECT_EQ(ListCount(context->resultQueue), 0);
    }
    EXPECT_EQ(Drain(), 3);
    EXPECT_EQ(Queued(), (std::vector<uint8_t>{1, 2, 3}));
}

// Memory for the table of queued devices runs out: the search goes on
// walking the queue, with the same results.
TEST_F(DrainTest, SyncSearchKeepsItsRuleWhenItsTableCannotGrow) {
    context->asyncSearch = 0;
    for (uint8_t last = 1; last <= 8; ++last) {
        Send(last);
    }
    ASSERT_EQ(Drain(), 8);
    {
        failing_alloc::Scope noGrowth(32 * sizeof(HashSlot), 1000);
        for (uint8_t last = 1; last <= 12; ++last) {
            Send(last);
        }
        ASSERT_EQ(Drain(), 12);
    }
    EXPECT_EQ(intake.walkQueue, 1);
    EXPECT_EQ(Take(), 1);
    Send(1);
    Send(12);
    ASSERT_EQ(Drain(), 2);
    EXPECT_EQ(Queued(), (std::vector<uint8_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1}));
}

// The application takes results while the drain runs: at no time does the
// queue hold a device twice, and once taking stops, a last round of replies
// brings every device back exactly once.
TEST_F(DrainTest, ResultsTakenDuringADrainNeverLeaveADeviceTwice) {
    constexpr uint8_t devices = 40;
    context->asyncSearch = 0;
    std::atomic<bool> draining{true};
    std::atomic<int> doubles{0};
    std::thread taker([&] {
        while (draining.load()) {
            DeviceRecord record{};
            OrvoGetSearchResults(handle, &record, 1);
            std::set<uint8_t> seen;
            for (uint8_t last : Queued()) {
                if (!seen.insert(last).second) {
                    ++doubles;
                }
            }
        }
    });
    for (int round = 0; round < 150; ++round) {
        for (uint8_t last = 1; last <= devices; ++last) {
            Send(last);
        }
        ASSERT_EQ(Drain(), devices);
    }
    draining.store(false);
    taker.join();
    EXPECT_EQ(doubles.load(), 0);
    for (uint8_t last = 1; last <= devices; ++last) {
        Send(last);
    }
    ASSERT_EQ(Drain(), devices);
    std::vector<uint8_t> queued = Queued();
    std::sort(queued.begin(), queued.end());
    std::vector<uint8_t> all(devices);
    for (uint8_t last = 1; last <= devices; ++last) {
        all[last - 1u] = last;
    }
    EXPECT_EQ(queued, all);
}

}  // namespace
