// The device search against simulated devices in the network lab.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <orvo/orvo.h>
#include <orvo/platform.h>

#include "context.h"
#include "handle_fixture.h"
#include "failing_alloc.h"
#include "lab.h"
#include "message.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

std::string MacText(const uint8_t *mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// The hardware address the simulator gives device n (from 0) on link k by
// default: 02:4f and the device namespace's address plus n.
std::string DefaultMac(int link, int n = 0) {
    char text[18];
    std::snprintf(text, sizeof text, "02:4f:0a:4d:%02x:%02x", link, 2 + n);
    return text;
}

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Waits end on what they wait for; this bound only turns a hang into a
// failure.
constexpr int HANG_GUARD_MS = 60000;

// A search that must find every device: the simulators answer at once, and
// the times leave room for a busy machine, where one simulator may answer
// well after another.
constexpr uint32_t ROOMY_IDLE_MS = 1500;
constexpr uint32_t ROOMY_TOTAL_MS = 30000;

class SearchLab : public HandleTest {
protected:
    explicit SearchLab(int links = 1) : lab(links) {}

    // Takes every queued result out, oldest first.
    std::vector<DeviceRecord> TakeResults() {
        std::vector<DeviceRecord> records(static_cast<size_t>(std::max(OrvoGetSearchResultCount(handle), 1)));
        const int32_t taken = OrvoGetSearchResults(handle, records.data(), static_cast<uint32_t>(records.size()));
        EXPECT_GE(taken, 0);
        records.resize(static_cast<size_t>(std::max(taken, 0)));
        return records;
    }

    // Waits until at least count results are queued; returns the count then.
    int32_t WaitForResults(int32_t count, int timeoutMs = HANG_GUARD_MS) {
        const auto start = Clock::now();
        int32_t now = OrvoGetSearchResultCount(handle);
        while (now < count && MillisecondsSince(start) < timeoutMs) {
            PfSleep(10);
            now = OrvoGetSearchResultCount(handle);
        }
        return now;
    }

    // Sends a datagram from the device side of link to the search socket
    // whose request the simulator logged.
    void SendFromDevice(int link, const labtest::LoggedDatagram &request, const std::vector<uint8_t> &datagram) {
        const int fd = lab.OpenDeviceSocket(link);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, request.senderAddress.c_str(), &to.sin_addr);
        to.sin_port = htons(request.senderPort);
        EXPECT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(datagram.size()));
        close(fd);
    }

    labtest::Lab lab;
};

class TwoLinkSearchLab : public SearchLab {
protected:
    TwoLinkSearchLab() : SearchLab(2) {}
};

TEST_F(TwoLinkSearchLab, FindsDevicesOnEveryInterfaceEachWithItsOwnLocalAddress) {
    lab.StartSimulator(1, {"--count", "2", "--product", "Camera {n}", "--dhcp", "1"});
    lab.StartSimulator(2, {"--gateway", "10.77.2.254"});
    ContextSetError(context, 7, "earlier error");

    ASSERT_EQ(OrvoStartSyncSearchEx(handle, ROOMY_IDLE_MS, ROOMY_TOTAL_MS), 3);
    EXPECT_EQ(OrvoGetLastError(handle), 0);
    std::map<std::string, DeviceRecord> found;
    for (const DeviceRecord &record : TakeResults()) {
        found[MacText(record.mac)] = record;
    }
    ASSERT_EQ(found.size(), 3u);

    const struct {
        std::string mac;
        int link;
        const char *ip;
        const char *product;
    } expected[] = {
        {DefaultMac(1, 0), 1, "10.77.1.2", "Camera 1"},
        {DefaultMac(1, 1), 1, "10.77.1.3", "Camera 2"},
        {DefaultMac(2, 0), 2, "10.77.2.2", "Orvo Simulated Device"},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.mac);
        ASSERT_EQ(found.count(e.mac), 1u);
        const DeviceRecord &record = found[e.mac];
        EXPECT_EQ(record.size, DEVICE_RECORD_SIZE);
        EXPECT_EQ(record.magic, MAGIC_RENX);
        EXPECT_EQ(record.localAddress, labtest::Lab::ClientAddress(e.link));
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &record.ipAddress, ip, sizeof ip);
        EXPECT_STREQ(ip, e.ip);
        EXPECT_STREQ(record.productName, e.product);
        EXPECT_EQ(record.validFields & (VALID_MAC | VALID_IP_ADDRESS | VALID_PRODUCT_NAME),
                  VALID_MAC | VALID_IP_ADDRESS | VALID_PRODUCT_NAME);
    }
    EXPECT_EQ(found[DefaultMac(1, 0)].dhcpEnabled, 1);
    EXPECT_EQ(found[DefaultMac(2, 0)].gateway, htonl(0x0A4D02FE));
}

TEST_F(SearchLab, RepeatedRepliesAreFoundOnceBySyncAndEveryTimeByAsyncSearch) {
    lab.StartSimulator(1, {"--repeat", "2"});
    // A second device that reports the first one's hardware address.
    lab.StartSimulator(1, {"--mac", "02:00:00:00:00:09", "--reply-mac", DefaultMac(1)});

    EXPECT_EQ(OrvoStartSyncSearchEx(handle, 300, ROOMY_TOTAL_MS), 1);
    EXPECT_EQ(MacText(TakeResults().at(0).mac), DefaultMac(1));

    PfHandle event = PfEventCreate();
    ASSERT_EQ(OrvoStartAsyncSearchEvent(handle, event), 0);
    EXPECT_EQ(WaitForResults(3), 3);
    PfSleep(300);  // nothing more comes
    OrvoStopSearch(handle);
    const std::vector<DeviceRecord> all = TakeResults();
    ASSERT_EQ(all.size(), 3u);
    for (const DeviceRecord &record : all) {
        EXPECT_EQ(MacText(record.mac), DefaultMac(1));
    }
    PfClose(event);
}

// A synchronous search drops a reply of a device that is in the queue, not
// one of a device whose result the application has already taken out: the
// same device (on a second link, answering later) is then queued again.
TEST_F(TwoLinkSearchLab, SyncSearchQueuesADeviceAgainOnceItsResultWasTaken) {
    const std::string mac = "02:00:00:00:00:21";
    lab.StartSimulator(1, {"--mac", mac});
    lab.StartSimulator(2, {"--mac", mac, "--delay", "700"});
    for (const bool takeEarly : {false, true}) {
        SCOPED_TRACE(takeEarly ? "first result taken during the search" : "nothing taken");
        std::vector<DeviceRecord> early;
        std::thread taker;
        if (takeEarly) {
            taker = std::thread([&] {
                ASSERT_EQ(WaitForResults(1), 1);
                early = TakeResults();
            });
        }
        const int32_t found = OrvoStartSyncSearchEx(handle, 1500, 10000);
        if (taker.joinable()) {
            taker.join();
        }
        ASSERT_EQ(found, 1);
        const std::vector<DeviceRecord> left = TakeResults();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(MacText(left[0].mac), mac);
        if (takeEarly) {
            ASSERT_EQ(early.size(), 1u);
            EXPECT_EQ(early[0].localAddress, labtest::Lab::ClientAddress(1));
            EXPECT_EQ(left[0].localAddress, labtest::Lab::ClientAddress(2));
        } else {
            EXPECT_EQ(left[0].localAddress, labtest::Lab::ClientAddress(1));
        }
    }
}

TEST_F(SearchLab, BadDatagramsAreDroppedWithoutHarm) {
    // The good device answers last, after every bad datagram has ended a
    // drain of the socket.
    labtest::Simulator &good = lab.StartSimulator(1, {"--mac", "02:00:00:00:00:01", "--delay", "200"});
    const std::vector<std::vector<std::string>> bad = {
        {"--mac", "02:00:00:00:00:02", "--reply-magic", "ZOKU"},
        {"--mac", "02:00:00:00:00:03", "--reply-type", "4"},
        {"--mac", "02:00:00:00:00:04", "--malformed"},
        {"--mac", "02:00:00:00:00:05", "--omit", "1"},
        {"--mac", "02:00:00:00:00:06", "--size", "1457"},
        {"--mac", "02:00:00:00:00:07", "--size", "4000"},
        {"--raw-reply", "00"},
    };
    for (const auto &args : bad) {
        lab.StartSimulator(1, args);
    }
    lab.StartSimulator(1, {"--mac", "02:00:00:00:00:08", "--size", "1456"});

    // Asynchronous, so that every accepted datagram would be queued.
    PfHandle event = PfEventCreate();
    ASSERT_EQ(OrvoStartAsyncSearchEvent(handle, event), 0);
    const auto requests = good.WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    SendFromDevice(1, requests[0], {});  // an empty datagram
    EXPECT_EQ(WaitForResults(2), 2);
    PfSleep(400);
    OrvoStopSearch(handle);

    std::vector<std::string> macs;
    for (const DeviceRecord &record : TakeResults()) {
        macs.push_back(MacText(record.mac));
    }
    std::sort(macs.begin(), macs.end());
    EXPECT_EQ(macs, (std::vector<std::string>{"02:00:00:00:00:01", "02:00:00:00:00:08"}));

    // The handle is as good as before.
    EXPECT_EQ(OrvoStartSyncSearchEx(handle, ROOMY_IDLE_MS, ROOMY_TOTAL_MS), 2);
    PfClose(event);
}

std::atomic<OrvoHandle> calledHandle{nullptr};
std::atomic<uintptr_t> calledUserData{0};
std::atomic<int> calls{0};
std::atomic<int32_t> takenInCallback{0};

void TakeResultsCallback(OrvoHandle handle, uintptr_t userData) {
    calledHandle.store(handle);
    calledUserData.store(userData);
    // Results may be taken from inside the notification.
    DeviceRecord records[4];
    takenInCallback.fetch_add(OrvoGetSearchResults(handle, records, 4));
    calls.fetch_add(1);
}

TEST_F(SearchLab, EachNotificationFormFiresWithItsArguments) {
    labtest::Simulator &device = lab.StartSimulator(1);

    {
        SCOPED_TRACE("callback");
        calls.store(0);
        ASSERT_EQ(OrvoStartAsyncSearchCallback(handle, TakeResultsCallback, 0x1234), 0);
        const auto start = Clock::now();
        while (takenInCallback.load() < 1 && MillisecondsSince(start) < HANG_GUARD_MS) {
            PfSleep(10);
        }
        OrvoStopSearch(handle);
        EXPECT_EQ(calledHandle.load(), handle);
        EXPECT_EQ(calledUserData.load(), 0x1234u);
        EXPECT_EQ(takenInCallback.load(), 1);
        EXPECT_EQ(OrvoGetSearchResultCount(handle), 0);
    }
    {
        SCOPED_TRACE("message");
        PfHandle window = PfWindowCreate();
        ASSERT_EQ(OrvoStartAsyncSearchMessage(handle, window, 0x8123, 0x5678), 0);
        PfMessage message{};
        int messages = 0;
        while (messages < 2 && PfWindowGetMessage(window, &message, HANG_GUARD_MS) == 1) {
            ++messages;
            EXPECT_EQ(message.window, window);
            EXPECT_EQ(message.message, 0x8123u);
            EXPECT_EQ(message.wParam, 0u);
            EXPECT_EQ(message.lParam, 0x5678u);
            if (messages == 1) {
                // A datagram of another family once the reply is announced: a
                // pass with a readable socket while a result waits notifies
                // again, though nothing new came.
                const auto requests = device.WaitForRequests(2);  // of the callback form, then this one
                EXPECT_EQ(requests.size(), 2u);
                if (!requests.empty()) {
                    SendFromDevice(1, requests.back(), {'Z', 'O', 'K', 'U', 0, 2, 0, 0});
                }
            }
        }
        OrvoStopSearch(handle);
        EXPECT_GE(messages, 2);
        EXPECT_EQ(OrvoGetSearchResultCount(handle), 1);  // one result, announced again
        PfClose(window);
    }
    {
        SCOPED_TRACE("event");
        PfHandle event = PfEventCreate();
        ASSERT_EQ(OrvoStartAsyncSearchEvent(handle, event), 0);
        EXPECT_EQ(PfWait(event, HANG_GUARD_MS), PF_WAIT_SIGNALED);
        EXPECT_EQ(context->notifyUserData, 0u);
        OrvoStopSearch(handle);
        EXPECT_EQ(OrvoGetSearchResultCount(handle), 1);
        PfClose(event);
    }
}

TEST_F(SearchLab, AsyncSearchRunsUntilStoppedAndKeepsItsResults) {
    lab.StartSimulator(1, {"--repeat", "2"});
    PfHandle window = PfWindowCreate();
    PfHandle event = PfEventCreate();
    ASSERT_EQ(OrvoStartAsyncSearchEvent(handle, event), 0);
    EXPECT_EQ(WaitForResults(2), 2);

    EXPECT_EQ(OrvoStartSyncSearch(handle), -1);
    EXPECT_EQ(OrvoStartSyncSearchEx(handle, 300, 1000), -1);
    EXPECT_EQ(OrvoStartAsyncSearchCallback(handle, TakeResultsCallback, 1), -1);
    EXPECT_EQ(OrvoStartAsyncSearchMessage(handle, window, 0x8001, 1), -1);
    EXPECT_EQ(OrvoStartAsyncSearchEvent(handle, event), -1);
    EXPECT_EQ(context->notifyEvent, event);
    EXPECT_EQ(OrvoGetSearchResultCount(handle), 2);  // the refused starts purged nothing

    OrvoStopSearch(handle);
    EXPECT_EQ(context->searchRunning, 0u);
    EXPECT_EQ(context->searchThread, nullptr);
    EXPECT_EQ(OrvoGetSearchResultCount(handle), 2);
    OrvoStopSearch(handle);  // a second stop does nothing

    // The next search starts from an empty queue: were the two earlier
    // results kept, the new reply would be dropped as a repeat of them.
    EXPECT_EQ(OrvoStartSyncSearchEx(handle, 300, ROOMY_TOTAL_MS), 1);
    EXPECT_EQ(OrvoGetSearchResultCount(handle), 1);
    PfClose(window);
    PfClose(event);
}

TEST_F(SearchLab, CloseDuringAnAsyncSearchStopsItFirst) {
    lab.StartSimulator(1, {"--count", "3"});
    calls.store(0);
    takenInCallback.store(0);
    ASSERT_EQ(OrvoStartAsyncSearchCallback(handle, TakeResultsCallback, 7), 0);
    const auto start = Clock::now();
    while (calls.load() < 1 && MillisecondsSince(start) < HANG_GUARD_MS) {
        PfSleep(5);
    }
    EXPECT_GE(calls.load(), 1);
    OrvoClose(handle);
    const int callsAtClose = calls.load();
    PfSleep(300);
    EXPECT_EQ(calls.load(), callsAtClose) << "the search thread outlived the close";
    EXPECT_EQ(OrvoGetSearchResultCount(handle), -1);
    OrvoStopSearch(handle);  // closed: ignored
    handle = nullptr;
}

TEST_F(SearchLab, SearchIsNotEndedBySignalsLeftFromAnEarlierOne) {
    lab.StartSimulator(1, {"--delay", "500"});
    // A stop signal that no thread consumed, and an idle-timer firing that
    // came after the earlier search had been stopped.
    ASSERT_EQ(PfEventSet(context->stopEvent), 0);
    ASSERT_EQ(PfTimerSet(context->idleTimer, 0), 0);
    PfSleep(20);
    EXPECT_EQ(OrvoStartSyncSearchEx(handle, 300, ROOMY_TOTAL_MS), 1);
}

TEST_F(SearchLab, ADrainWithoutMemoryForARecordStillStops) {
    lab.StartSimulator(1);
    PfHandle event = PfEventCreate();
    {
        failing_alloc::Scope noRecords(RECORD_BLOCK_BYTES, 1000000000);
        ASSERT_EQ(OrvoStartAsyncSearchEvent(handle, event), 0);
        PfSleep(400);
        OrvoStopSearch(handle);
    }
    EXPECT_EQ(OrvoGetSearchResultCount(handle), 0);
    EXPECT_EQ(PfWait(event, 0), PF_WAIT_TIMEOUT);
    EXPECT_EQ(OrvoStartSyncSearchEx(handle, 300, ROOMY_TOTAL_MS), 1);
    PfClose(event);
}

TEST_F(SearchLab, FindsEveryOneOfManyDevicesAnsweringAtOnce) {
    lab.StartSimulator(1, {"--count", "300"});
    EXPECT_EQ(OrvoStartSyncSearchEx(handle, ROOMY_IDLE_MS, ROOMY_TOTAL_MS), 300);
}

// The watch set is not limited to 64 sockets: a device behind the 70th
// interface is found.
class ManyLinkSearchLab : public SearchLab {
protected:
    ManyLinkSearchLab() : SearchLab(70) {}
};

TEST_F(ManyLinkSearchLab, FindsDevicesBehindEveryInterface) {
    lab.StartSimulator(1);
    lab.StartSimulator(70);
    ASSERT_EQ(OrvoStartSyncSearchEx(handle, ROOMY_IDLE_MS, ROOMY_TOTAL_MS), 2);
    std::map<std::string, uint32_t> localAddresses;
    for (const DeviceRecord &record : TakeResults()) {
        localAddresses[MacText(record.mac)] = record.localAddress;
    }
    EXPECT_EQ(localAddresses[DefaultMac(1)], labtest::Lab::ClientAddress(1));
    EXPECT_EQ(localAddresses[DefaultMac(70)], labtest::Lab::ClientAddress(70));
}

// --- Timing of the synchronous search (sanity bounds only) --------------------
//
// The upper bounds leave room for a busy machine: each is far below the time
// the search would last if the time under test did not end it.

struct TimingCase {
    const char *name;
    std::vector<std::vector<std::string>> devices;  // one simulator each
    uint32_t idleMs;
    uint32_t totalMs;
    bool chatter;  // other-family datagrams every 100 ms during the search
    int32_t found;
    long atLeastMs;
    long belowMs;
};

void PrintTo(const TimingCase &c, std::ostream *out) {
    *out << c.name;
}

class SyncTimingLab : public SearchLab, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(SyncTimingLab, ReturnsAsItsTimesSay) {
    const TimingCase &c = GetParam();
    std::vector<labtest::Simulator *> simulators;
    for (const auto &args : c.devices) {
        simulators.push_back(&lab.StartSimulator(1, args));
    }
    std::atomic<bool> done{false};
    std::thread chatter;
    if (c.chatter) {
        chatter = std::thread([&] {
            const auto requests = simulators.at(0)->WaitForRequests(1);
            if (requests.empty()) {
                return;
            }
            std::vector<uint8_t> foreign = {'Z', 'O', 'K', 'U', 0, 2, 0, 0};
            while (!done.load()) {
                SendFromDevice(1, requests[0], foreign);
                PfSleep(100);
            }
        });
    }
    const auto start = Clock::now();
    const int32_t found = OrvoStartSyncSearchEx(handle, c.idleMs, c.totalMs);
    const long elapsed = MillisecondsSince(start);
    done.store(true);
    if (chatter.joinable()) {
        chatter.join();
    }
    EXPECT_EQ(found, c.found);
    EXPECT_GE(elapsed, c.atLeastMs);
    EXPECT_LT(elapsed, c.belowMs);
    EXPECT_EQ(context->searchRunning, 0u);
}

const std::vector<std::string> PROMPT = {};
const std::vector<std::string> SILENT = {"--silent"};
const std::vector<std::string> LATE = {"--mac", "02:00:00:00:00:07", "--delay", "5000"};

INSTANTIATE_TEST_SUITE_P(
    Times, SyncTimingLab,
    ::testing::Values(TimingCase{"IdleAfterTheAnswers", {PROMPT, LATE}, 300, 10000, false, 1, 250, 5000},
                      TimingCase{"NoAnswerTotalTime", {SILENT}, 300, 1000, false, 0, 950, 20000},
                      TimingCase{"InfiniteIdleTotalTime", {PROMPT}, ORVO_INFINITE, 1000, false, 1, 950, 20000},
                      TimingCase{"InfiniteTotal", {PROMPT}, 300, ORVO_INFINITE, false, 1, 250, 20000},
                      TimingCase{"ChatterKeepsItUntilTotal", {PROMPT}, 1000, 3000, true, 1, 2950, 20000}),
    [](const ::testing::TestParamInfo<TimingCase> &param) { return std::string(param.param.name); });

}  // namespace
