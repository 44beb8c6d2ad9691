// Faults of the machine's links and resources during searches, queries and
// commands, in the network lab. Links 1 and 2 are healthy, each with one
// device; link 3 is where the fault happens. Every row checks what the calls
// return, that the devices behind the healthy links are found, and that a
// later search on the same handle works once the fault is over.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <orvo/orvo.h>
#include <orvo/platform.h>

#include "context.h"
#include "handle_fixture.h"
#include "lab.h"
#include "message.h"
#include "search.h"
#include "wire.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;
using MacSet = std::set<std::string>;

// --- Failure injection --------------------------------------------------------

// Local addresses (network order) whose bind, or whose sockets' sends, fail
// while armed; EVERY_CLIENT_ADDRESS stands for every 10.77.K.1.
constexpr uint32_t EVERY_CLIENT_ADDRESS = 0xFFFFFFFFu;
std::atomic<uint32_t> failingBind{0};
std::atomic<uint32_t> failingSend{0};
std::atomic<bool> failingCommandSend{false};  // every send but a discovery request fails

bool Matches(uint32_t armed, uint32_t address) {
    if (armed == EVERY_CLIENT_ADDRESS) {
        const uint32_t host = ntohl(address);
        return (host & 0xFFFF0000u) == 0x0A4D0000u && (host & 0xFFu) == 1;
    }
    return armed != 0 && armed == address;
}

}  // namespace

// The program's own bind() and sendto() replace the C library's.
extern "C" int bind(int fd, const sockaddr *address, socklen_t length) {
    const uint32_t armed = failingBind.load();
    if (armed != 0 && address != nullptr && address->sa_family == AF_INET) {
        if (Matches(armed, reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr)) {
            errno = EADDRNOTAVAIL;  // the address went away after the listing
            return -1;
        }
    }
    return static_cast<int>(syscall(SYS_bind, fd, address, length));
}

extern "C" ssize_t sendto(int fd, const void *data, size_t length, int flags, const sockaddr *to, socklen_t toLength) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (failingCommandSend.load() && length >= 6 && (bytes[4] != 0 || bytes[5] != MSG_DISCOVERY_REQUEST)) {
        errno = ENETUNREACH;
        return -1;
    }
    const uint32_t armed = failingSend.load();
    if (armed != 0) {
        sockaddr_in own{};
        socklen_t ownLength = sizeof own;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&own), &ownLength) == 0 && own.sin_family == AF_INET &&
            Matches(armed, own.sin_addr.s_addr)) {
            errno = ENETUNREACH;
            return -1;
        }
    }
    return syscall(SYS_sendto, fd, data, length, flags, to, toLength);
}

namespace {

const std::string MAC_A = "02:4f:0a:4d:01:02";  // the simulator's default on link 1
const std::string MAC_B = "02:4f:0a:4d:02:02";  // on link 2
const uint8_t FLOOD_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0F};
const MacSet HEALTHY = {MAC_A, MAC_B};

std::string MacText(const uint8_t *mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Waits in this file end on what they wait for; this bound only turns a hang
// into a failure before the test's own time limit.
constexpr long HANG_GUARD_MS = 240000;

// A discovery reply of the flooding device.
std::vector<uint8_t> FloodReply() {
    return wire::Message(wire::Magic("RENX"), MSG_DISCOVERY_REPLY,
                         wire::Element(TLV_MAC, wire::Bytes(FLOOD_MAC, FLOOD_MAC + 6)));
}

// Takes an IPv4 address off an interface and puts it back, over and over,
// each state held for `hold` (requests go out without waiting for answers).
// Works in the network namespace of the thread that makes it.
class AddressFlapper {
public:
    AddressFlapper(const std::string &interface, uint32_t address, uint8_t prefix, std::chrono::microseconds hold)
        : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)),
          index_(static_cast<int>(if_nametoindex(interface.c_str()))),
          address_(address),
          prefix_(prefix),
          hold_(hold) {}
    ~AddressFlapper() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    AddressFlapper(const AddressFlapper &) = delete;
    AddressFlapper &operator=(const AddressFlapper &) = delete;

    bool Usable() const { return fd_ >= 0 && index_ > 0; }

    void Flap(const std::atomic<bool> &stop) {
        uint8_t discard[8192];
        while (!stop.load()) {
            Request(RTM_DELADDR, 0);
            Pause();
            Request(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE);
            Pause();
            // Refusals (none to delete, say) come back as messages: drop them.
            while (recv(fd_, discard, sizeof discard, MSG_DONTWAIT) > 0) {
            }
        }
    }

private:
    // A sleep would last far longer than asked for.
    void Pause() const {
        const auto until = Clock::now() + hold_;
        while (Clock::now() < until) {
        }
    }

    void Request(uint16_t type, uint16_t flags) {
        struct {
            nlmsghdr header;
            ifaddrmsg address;
            rtattr localAttribute;
            uint32_t local;
            rtattr addressAttribute;
            uint32_t value;
        } request{};
        request.header.nlmsg_len = sizeof request;
        request.header.nlmsg_type = type;
        request.header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
        request.address.ifa_family = AF_INET;
        request.address.ifa_prefixlen = prefix_;
        request.address.ifa_index = static_cast<uint32_t>(index_);
        request.localAttribute.rta_len = RTA_LENGTH(sizeof(uint32_t));
        request.localAttribute.rta_type = IFA_LOCAL;
        request.local = address_;
        request.addressAttribute.rta_len = RTA_LENGTH(sizeof(uint32_t));
        request.addressAttribute.rta_type = IFA_ADDRESS;
        request.value = address_;
        send(fd_, &request, sizeof request, 0);
    }

    int fd_;
    int index_;
    uint32_t address_;
    uint8_t prefix_;
    std::chrono::microseconds hold_;
};

// What the notification callback of the close row saw.
struct Deliveries {
    std::atomic<int> calls{0};
    std::mutex lock;
    MacSet found;
};

void TakeInCallback(OrvoHandle handle, uintptr_t userData) {
    auto *deliveries = reinterpret_cast<Deliveries *>(userData);
    DeviceRecord records[64];
    const int32_t taken = OrvoGetSearchResults(handle, records, 64);
    {
        std::lock_guard<std::mutex> hold(deliveries->lock);
        for (int32_t i = 0; i < taken; ++i) {
            deliveries->found.insert(MacText(records[i].mac));
        }
    }
    deliveries->calls.fetch_add(1);
}

class FaultLab;

// The calls a row makes, in order.
enum class Call {
    SYNC,                    // OrvoStartSyncSearchEx with the row's times
    REPEATED_SYNC,           // sixteen of them; the one that found least counts
    ASYNC,                   // event form, stopped once the fault is over
    QUERY,                   // OrvoGetDeviceInfo of device A
    COMMAND,                 // OrvoSetDHCP of device A
    CLOSE_DURING_CALLBACKS,  // callback form, closed from another thread
};

struct Expectation {
    Call call;
    int32_t status;
    bool atLeast = false;  // status is the least acceptable one
    long belowMs = 0;      // 0: no bound
    long atLeastMs = 0;
    int32_t queued = -1;  // results left queued after an asynchronous search; -1: any
};

struct FaultCase {
    const char *name;
    bool threaded;                    // a thread of the test acts during the calls
    std::vector<std::string> victim;  // link 3's simulator
    std::function<void(FaultLab &)> before;
    std::function<void(FaultLab &, const std::atomic<bool> &stop)> during;
    std::function<void(FaultLab &)> repair;
    std::vector<Expectation> calls;
    uint32_t idleMs = 300;
    uint32_t totalMs = 3000;
};

void PrintTo(const FaultCase &c, std::ostream *out) {
    *out << c.name;
}

struct Outcome {
    int32_t status = 0;
    MacSet found;
    long elapsedMs = 0;
    int32_t queued = 0;
};

class FaultLab : public HandleTest, public ::testing::WithParamInterface<FaultCase> {
public:
    FaultLab() : lab(3) {}

    void SetUp() override {
        HandleTest::SetUp();
        lab.StartSimulator(1);
        lab.StartSimulator(2);
        if (!GetParam().victim.empty()) {
            victim = &lab.StartSimulator(3, GetParam().victim);
        }
    }

    void TearDown() override {
        failingBind.store(0);
        failingSend.store(0);
        failingCommandSend.store(false);
        HandleTest::TearDown();
    }

    // Runs an ip command in the client namespace.
    void Ip(const std::string &arguments) {
        const std::string command = "ip -n " + lab.ClientNamespace() + " " + arguments;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Sends replies of the flooding device from link 3 to the search socket
    // that link 3's simulator saw the request from, as fast as it can,
    // until stop is set or until (when given) enough() holds.
    void Flood(const std::atomic<bool> &stop, const std::function<bool()> &enough = nullptr) {
        const auto requests = victim->WaitForRequests(1);
        ASSERT_FALSE(requests.empty()) << "no request reached link 3";
        const int fd = lab.OpenDeviceSocket(3);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, requests.back().senderAddress.c_str(), &to.sin_addr);
        to.sin_port = htons(requests.back().senderPort);
        const std::vector<uint8_t> reply = FloodReply();
        const auto start = Clock::now();
        for (long sent = 0; !stop.load() && MillisecondsSince(start) < HANG_GUARD_MS; ++sent) {
            sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            if (enough && sent % 1000 == 0 && enough()) {
                break;
            }
        }
        close(fd);
    }

    Outcome Run(const Expectation &expectation, const FaultCase &row, const std::atomic<bool> &duringDone) {
        Outcome outcome;
        const auto start = Clock::now();
        switch (expectation.call) {
        case Call::SYNC:
            outcome.status = OrvoStartSyncSearchEx(handle, row.idleMs, row.totalMs);
            outcome.elapsedMs = MillisecondsSince(start);
            outcome.found = TakeAll();
            break;
        case Call::REPEATED_SYNC:
            outcome.status = INT32_MAX;
            for (int search = 0; search < 16; ++search) {
                const int32_t status = OrvoStartSyncSearchEx(handle, row.idleMs, row.totalMs);
                const MacSet found = TakeAll();
                if (status < outcome.status) {
                    outcome.status = status;
                    outcome.found = found;
                }
            }
            outcome.elapsedMs = MillisecondsSince(start);
            break;
        case Call::ASYNC: {
            PfHandle event = PfEventCreate();
            outcome.status = OrvoStartAsyncSearchEvent(handle, event);
            outcome.elapsedMs = MillisecondsSince(start);
            if (outcome.status == 0) {
                // Until the fault is over and as many results are queued as
                // there are healthy links, then long enough for late replies.
                while (
                    (!duringDone.load() || OrvoGetSearchResultCount(handle) < static_cast<int32_t>(HEALTHY.size())) &&
                    MillisecondsSince(start) < HANG_GUARD_MS) {
                    PfSleep(10);
                }
                PfSleep(500);
                OrvoStopSearch(handle);
            }
            outcome.queued = OrvoGetSearchResultCount(handle);
            outcome.found = TakeAll();
            PfClose(event);
            break;
        }
        case Call::QUERY: {
            DeviceRecord record{};
            uint8_t mac[6];
            MacBytes(MAC_A, mac);
            outcome.status = OrvoGetDeviceInfo(handle, mac, &record);
            outcome.elapsedMs = MillisecondsSince(start);
            break;
        }
        case Call::COMMAND: {
            uint8_t mac[6];
            MacBytes(MAC_A, mac);
            outcome.status = OrvoSetDHCP(handle, mac, 1, "");
            outcome.elapsedMs = MillisecondsSince(start);
            break;
        }
        case Call::CLOSE_DURING_CALLBACKS: {
            Deliveries deliveries;
            outcome.status =
                OrvoStartAsyncSearchCallback(handle, TakeInCallback, reinterpret_cast<uintptr_t>(&deliveries));
            if (outcome.status == 0) {
                // Closed once callbacks are flowing and have delivered the
                // devices behind the healthy links (queued among the flood's
                // replies), however long that takes on a busy machine: the
                // flood goes on until the calls are over.
                const auto healthyDelivered = [&] {
                    std::lock_guard<std::mutex> hold(deliveries.lock);
                    return std::includes(deliveries.found.begin(), deliveries.found.end(), HEALTHY.begin(),
                                         HEALTHY.end());
                };
                std::thread closer([&] {
                    while ((deliveries.calls.load() < 20 || !healthyDelivered()) && !duringDone.load()) {
                        PfSleep(1);
                    }
                    OrvoClose(handle);
                });
                closer.join();
                const int callsAtClose = deliveries.calls.load();
                PfSleep(200);
                EXPECT_EQ(deliveries.calls.load(), callsAtClose) << "a callback came after the close returned";
                EXPECT_GE(callsAtClose, 20);
                EXPECT_EQ(OrvoGetSearchResultCount(handle), -1);
                // The handle is gone: the later search runs on a new one.
                handle = OrvoOpenByGuid(&APP_GUID);
                context = devicecalls::ContextOf(handle);
            }
            std::lock_guard<std::mutex> hold(deliveries.lock);
            outcome.found = deliveries.found;
            break;
        }
        }
        return outcome;
    }

    MacSet TakeAll() {
        MacSet found;
        std::vector<DeviceRecord> records(4096);
        int32_t taken = 0;
        while ((taken = OrvoGetSearchResults(handle, records.data(), static_cast<uint32_t>(records.size()))) > 0) {
            for (int32_t i = 0; i < taken; ++i) {
                found.insert(MacText(records[static_cast<size_t>(i)].mac));
            }
        }
        return found;
    }

    static void MacBytes(const std::string &text, uint8_t *mac) {
        unsigned bytes[6] = {};
        std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                    &bytes[5]);
        for (int i = 0; i < 6; ++i) {
            mac[i] = static_cast<uint8_t>(bytes[i]);
        }
    }

    OrvoHandle Handle() const { return handle; }

    // A search of each form and a query, before a fault. The sanitizers' own
    // checks need descriptors too (the undefined-behaviour checker reads
    // memory through a pipe the first time it checks an object's type), so a
    // row that leaves none first lets them see every type the calls use.
    void RunEveryCallOnce() {
        EXPECT_GE(OrvoStartSyncSearchEx(handle, 1000, 30000), 2);
        TakeAll();
        PfHandle event = PfEventCreate();
        EXPECT_EQ(OrvoStartAsyncSearchEvent(handle, event), 0);
        EXPECT_EQ(PfWait(event, static_cast<uint32_t>(HANG_GUARD_MS)), PF_WAIT_SIGNALED);
        OrvoStopSearch(handle);
        TakeAll();
        PfClose(event);
        DeviceRecord record{};
        uint8_t mac[6];
        MacBytes(MAC_A, mac);
        EXPECT_EQ(OrvoGetDeviceInfo(handle, mac, &record), 0);
    }

    labtest::Lab lab;
    labtest::Simulator *victim = nullptr;
    rlimit savedLimit{};
    int descriptorsBefore = 0;
};

const char *CallName(Call call) {
    switch (call) {
    case Call::SYNC:
        return "sync search";
    case Call::REPEATED_SYNC:
        return "repeated sync searches";
    case Call::ASYNC:
        return "async search";
    case Call::QUERY:
        return "query";
    case Call::COMMAND:
        return "command";
    case Call::CLOSE_DURING_CALLBACKS:
        return "close during callbacks";
    }
    return "?";
}

TEST_P(FaultLab, HealthyLinksKeepWorking) {
    const FaultCase &row = GetParam();
    if (row.before) {
        row.before(*this);
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> duringDone{!row.during};
    std::thread during;
    if (row.during) {
        during = std::thread([&] {
            row.during(*this, stop);
            duringDone.store(true);
        });
    }
    for (const Expectation &expected : row.calls) {
        SCOPED_TRACE(CallName(expected.call));
        const Outcome outcome = Run(expected, row, duringDone);
        if (expected.atLeast) {
            EXPECT_GE(outcome.status, expected.status);
        } else {
            EXPECT_EQ(outcome.status, expected.status);
        }
        const bool search = expected.call != Call::QUERY && expected.call != Call::COMMAND;
        if (search && expected.status >= 0) {
            for (const std::string &mac : HEALTHY) {
                EXPECT_EQ(outcome.found.count(mac), 1u) << mac << " behind a healthy link was not found";
            }
        }
        if (expected.belowMs > 0) {
            EXPECT_LT(outcome.elapsedMs, expected.belowMs);
        }
        EXPECT_GE(outcome.elapsedMs, expected.atLeastMs);
        if (expected.queued >= 0) {
            EXPECT_EQ(outcome.queued, expected.queued);
        }
        EXPECT_EQ(context->searchRunning, 0u);
    }
    stop.store(true);
    if (during.joinable()) {
        during.join();
    }
    if (row.repair) {
        row.repair(*this);
    }

    // Later searches on the same handle work.
    const int32_t later = OrvoStartSyncSearchEx(handle, 1000, 30000);
    const MacSet found = TakeAll();
    EXPECT_GE(later, 2) << "the search after the fault";
    for (const std::string &mac : HEALTHY) {
        EXPECT_EQ(found.count(mac), 1u) << mac << " was not found after the fault";
    }
    PfHandle event = PfEventCreate();
    ASSERT_EQ(OrvoStartAsyncSearchEvent(handle, event), 0);
    EXPECT_EQ(PfWait(event, static_cast<uint32_t>(HANG_GUARD_MS)), PF_WAIT_SIGNALED);
    OrvoStopSearch(handle);
    PfClose(event);
}

// Takes link 3 down, or deletes it, 100 ms into the calls. Its device answers
// 400 ms in, mostly too late (on a loaded machine the fault may come later):
// the rows ask only for the devices behind the healthy links.
std::function<void(FaultLab &, const std::atomic<bool> &)> LinkFault(const std::string &action) {
    return [action](FaultLab &fixture, const std::atomic<bool> &) {
        PfSleep(100);
        fixture.Ip(action);
    };
}

const std::vector<std::string> LATE_VICTIM = {"--delay", "400"};
const std::vector<std::string> QUIET_VICTIM = {"--silent"};
const std::vector<std::string> VICTIM = {"--mac", "02:4f:0a:4d:03:02"};
constexpr long AT_ONCE_MS = 3000;  // far below every time limit involved

std::vector<FaultCase> Rows() {
    const auto bringBack = [](FaultLab &fixture) {
        fixture.Ip("link set c3 up");
    };
    const auto allUp = [](FaultLab &fixture) {
        fixture.Ip("link set c1 up");
        fixture.Ip("link set c2 up");
        fixture.Ip("link set c3 up");
    };
    return {
        {"LinkDownDuringSyncSearch",
         true,
         LATE_VICTIM,
         nullptr,
         LinkFault("link set c3 down"),
         bringBack,
         {{Call::SYNC, 2, true}},
         700,
         3000},
        {"LinkDeletedDuringSyncSearch",
         true,
         LATE_VICTIM,
         nullptr,
         LinkFault("link del c3"),
         nullptr,
         {{Call::SYNC, 2, true}},
         700,
         3000},
        {"LinkDownDuringAsyncSearch",
         true,
         LATE_VICTIM,
         nullptr,
         LinkFault("link set c3 down"),
         bringBack,
         {{Call::ASYNC, 0}}},
        {"LinkDeletedDuringAsyncSearch",
         true,
         LATE_VICTIM,
         nullptr,
         LinkFault("link del c3"),
         nullptr,
         {{Call::ASYNC, 0}}},
        // The address of link 3 goes and comes back every 300 us while
        // searches list the interfaces, bind and send. Thirty more addresses
        // on link 1 come before it in the list: the time between the listing
        // and the bind of link 3 is long enough for the address to go.
        {"AddressComesAndGoesDuringSearches",
         true,
         VICTIM,
         [](FaultLab &fixture) {
             for (int i = 10; i < 40; ++i) {
                 fixture.Ip("addr add 10.77.1." + std::to_string(i) + "/24 dev c1");
             }
         },
         [](FaultLab &, const std::atomic<bool> &stop) {
             AddressFlapper flapper(labtest::Lab::ClientInterface(3), labtest::Lab::ClientAddress(3), 24,
                                    std::chrono::microseconds(300));
             ASSERT_TRUE(flapper.Usable());
             flapper.Flap(stop);
         },
         [](FaultLab &fixture) { fixture.Ip("addr replace 10.77.3.1/24 dev c3"); },
         {{Call::REPEATED_SYNC, 2, true}},
         1000,
         5000},
        {"OnlyLoopback",
         false,
         VICTIM,
         [](FaultLab &fixture) {
             fixture.Ip("link set c1 down");
             fixture.Ip("link set c2 down");
             fixture.Ip("link set c3 down");
         },
         nullptr,
         allUp,
         {{Call::SYNC, -1, false, AT_ONCE_MS},
          {Call::ASYNC, -1, false, AT_ONCE_MS, 0, 0},
          {Call::QUERY, -1, false, AT_ONCE_MS},
          {Call::COMMAND, -1, false, AT_ONCE_MS}},
         300,
         30000},
        // No descriptor can be opened: no socket either.
        {"NoDescriptorLeft",
         false,
         VICTIM,
         [](FaultLab &fixture) {
             fixture.RunEveryCallOnce();
             fixture.descriptorsBefore = labtest::OpenDescriptors();
             const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
             ASSERT_GE(lowestFree, 0);
             close(lowestFree);
             ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &fixture.savedLimit), 0);
             rlimit low = fixture.savedLimit;
             low.rlim_cur = static_cast<rlim_t>(lowestFree);
             ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
         },
         nullptr,
         [](FaultLab &fixture) {
             ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fixture.savedLimit), 0);
             EXPECT_EQ(labtest::OpenDescriptors(), fixture.descriptorsBefore) << "descriptors leaked";
         },
         {{Call::SYNC, -1, false, AT_ONCE_MS},
          {Call::ASYNC, -1, false, AT_ONCE_MS, 0, 0},
          {Call::QUERY, -1, false, AT_ONCE_MS}},
         300,
         30000},
        // Replies come far more often than the idle time: the search ends at
        // its total time, with the flooding device found once (the flood
        // itself would go on until the search is over). The idle time is
        // longer than a pass that drains the flood takes on a busy machine.
        {"FloodDuringSyncSearch",
         true,
         QUIET_VICTIM,
         nullptr,
         [](FaultLab &fixture, const std::atomic<bool> &stop) { fixture.Flood(stop); },
         nullptr,
         {{Call::SYNC, 3, false, 20000, 4950}},
         2500,
         5000},
        {"QueueLimitUnderARepeatingDevice",
         true,
         QUIET_VICTIM,
         nullptr,
         [](FaultLab &fixture, const std::atomic<bool> &stop) {
             long past = 0;
             fixture.Flood(stop, [&] {
                 // Keep on for a while once the queue is full.
                 if (OrvoGetSearchResultCount(fixture.Handle()) >= SEARCH_QUEUE_LIMIT) {
                     ++past;
                 }
                 return past > 20;
             });
         },
         nullptr,
         {{Call::ASYNC, 0, false, 0, 0, SEARCH_QUEUE_LIMIT}}},
        {"CloseFromAnotherThreadWhileCallbacksDeliver",
         true,
         QUIET_VICTIM,
         nullptr,
         [](FaultLab &fixture, const std::atomic<bool> &stop) { fixture.Flood(stop); },
         nullptr,
         {{Call::CLOSE_DURING_CALLBACKS, 0}}},
        // Link 3's address cannot be bound (it went away after the listing):
        // every call goes through links 1 and 2.
        {"OneInterfaceCannotOpen",
         false,
         VICTIM,
         [](FaultLab &) { failingBind.store(labtest::Lab::ClientAddress(3)); },
         nullptr,
         [](FaultLab &) { failingBind.store(0); },
         {{Call::SYNC, 2}, {Call::ASYNC, 0, false, 0, 0, 2}, {Call::QUERY, 0}, {Call::COMMAND, 0}}},
        {"NoInterfaceCanSend",
         false,
         VICTIM,
         [](FaultLab &) { failingSend.store(EVERY_CLIENT_ADDRESS); },
         nullptr,
         [](FaultLab &) { failingSend.store(0); },
         {{Call::SYNC, -1, false, AT_ONCE_MS},
          {Call::ASYNC, -1, false, AT_ONCE_MS, 0, 0},
          {Call::QUERY, -1, false, AT_ONCE_MS}},
         300,
         30000},
        // The device is found and its challenge fetched, but the command
        // itself cannot be sent: a local failure at once, not a wait for a
        // reply that cannot come.
        {"CommandCannotSend",
         false,
         VICTIM,
         [](FaultLab &) { failingCommandSend.store(true); },
         nullptr,
         [](FaultLab &) { failingCommandSend.store(false); },
         {{Call::COMMAND, -1, false, AT_ONCE_MS}}},
    };
}

std::vector<FaultCase> RowsWhere(bool threaded) {
    std::vector<FaultCase> rows = Rows();
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const FaultCase &c) { return c.threaded != threaded; }),
               rows.end());
    return rows;
}

std::string RowName(const ::testing::TestParamInfo<FaultCase> &param) {
    return param.param.name;
}

// The rows in which a thread of the test acts while the library works are
// also run under ThreadSanitizer (selected by the "Threaded" prefix).
INSTANTIATE_TEST_SUITE_P(Threaded, FaultLab, ::testing::ValuesIn(RowsWhere(true)), RowName);
INSTANTIATE_TEST_SUITE_P(Setup, FaultLab, ::testing::ValuesIn(RowsWhere(false)), RowName);

}  // namespace
