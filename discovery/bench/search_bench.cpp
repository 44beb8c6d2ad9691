// Benchmark of the device search, run inside a private network lab (root).
//
//  1. Many devices at once: one simulator plays N devices (default 1,000) on
//     one link and answers each search within a few milliseconds. Every
//     synchronous search reports how many devices it found, the kernel's
//     count of datagrams dropped for a full socket receive buffer, the spread
//     of the replies on the wire, and how long after the last reply the call
//     returned beyond its idle time. Run with the platform's default receive
//     buffer and with the one the library asks for.
//  2. Intake: the same socket is filled with a burst of valid replies, then
//     emptied either by a bare receive loop or by the search thread's drain
//     (receive, parse, de-duplicate, queue). Rounds alternate, so both rates
//     come from one run under the same conditions. One more drain asks the
//     socket for its own address on every receive, which the search thread
//     does once per socket, to show what that saves; a bare loop that takes
//     the datagrams in batches (recvmmsg) shows what the system allows.
//     Then a burst: a sender on the device's side of the link answers the
//     request of a synchronous search with N replies of N devices (default
//     100,000) paced at a given rate (default 250,000 datagrams/s), and in the
//     rounds between sends the same burst to a bare receive loop on a socket
//     with the platform's default receive buffer: how many of them each took.
//  3. Stop and idle latency: ten devices answer at once. How long after the
//     last reply a synchronous search (idle 50 ms, total 500 ms) returns
//     beyond its idle time, how long an asynchronous search's stop takes
//     20 ms after its start, and how long a close of a handle whose
//     asynchronous search runs takes.
//
// Usage: search_bench [--devices N] [--searches N] [--idle MS] [--rounds N]
//                     [--burst N] [--rate DATAGRAMS_PER_S] [--burst-rounds N]
//                     [--latency-runs N] [--only SECTION]
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <orvo/orvo.h>

#include "context.h"
#include "families.h"
#include "lab.h"
#include "message.h"
#include "search.h"
#include "transport.h"
#include "wire.h"

namespace {

using namespace orvo;
using wire::Bytes;
using Clock = std::chrono::steady_clock;

struct Options {
    int devices = 1000;
    int searches = 5;
    // Just past a multiple of the 200 ms pass, which showed the latest return
    // while a stop waited for the end of the pass under way; a stop now ends
    // the thread's wait at once (section 3 measures it).
    uint32_t idleMs = 1010;
    int rounds = 40;
    int burst = 100000;
    long rate = 250000;
    int burstRounds = 3;
    int latencyRuns = 20;
    int only = 0;  // one section (1 to 3), or 0 for all
};

int64_t RealtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The kernel's count of UDP datagrams dropped for a full receive buffer in
// the calling thread's network namespace.
long UdpReceiveBufferErrors() {
    std::ifstream snmp("/proc/thread-self/net/snmp");
    std::string line;
    std::vector<std::string> names;
    while (std::getline(snmp, line)) {
        if (line.rfind("Udp: ", 0) != 0) {
            continue;
        }
        std::istringstream fields(line.substr(5));
        std::vector<std::string> values;
        for (std::string field; fields >> field;) {
            values.push_back(field);
        }
        if (names.empty()) {
            names = values;
            continue;
        }
        for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
            if (names[i] == "RcvbufErrors") {
                return std::stol(values[i]);
            }
        }
    }
    return -1;
}

// Watches the client end of link 1 for UDP datagrams from the devices and
// keeps the kernel's arrival time of the first and the last.
class ReplyWatch {
public:
    explicit ReplyWatch(int link) {
        fd_ = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
        if (fd_ < 0) {
            throw labtest::LabError("AF_PACKET socket: " + std::string(std::strerror(errno)));
        }
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_IP);
        where.sll_ifindex = static_cast<int>(if_nametoindex(labtest::Lab::ClientInterface(link).c_str()));
        const int on = 1;
        const int buffer = 64 << 20;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
            throw labtest::LabError("AF_PACKET bind: " + std::string(std::strerror(errno)));
        }
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
        device_ = labtest::Lab::DeviceAddress(link);
        thread_ = std::thread([this] { Run(); });
    }
    ~ReplyWatch() {
        stop_.store(true);
        thread_.join();
        close(fd_);
    }
    long Count() const { return count_.load(); }
    int64_t FirstNs() const { return first_.load(); }
    int64_t LastNs() const { return last_.load(); }

private:
    void Run() {
        uint8_t packet[2048];
        alignas(cmsghdr) char control[256];
        while (!stop_.load()) {
            pollfd watch{fd_, POLLIN, 0};
            if (poll(&watch, 1, 20) <= 0) {
                continue;
            }
            for (;;) {
                sockaddr_ll from{};
                iovec io{packet, sizeof packet};
                msghdr message{};
                message.msg_name = &from;
                message.msg_namelen = sizeof from;
                message.msg_iov = &io;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                const ssize_t got = recvmsg(fd_, &message, MSG_DONTWAIT);
                if (got < 0) {
                    break;
                }
                if (from.sll_pkttype == PACKET_OUTGOING || got < 28) {
                    continue;
                }
                const size_t headerLength = static_cast<size_t>(packet[0] & 0x0F) * 4;
                uint32_t source = 0;
                std::memcpy(&source, packet + 12, 4);
                if (packet[9] != IPPROTO_UDP || source != device_ || static_cast<size_t>(got) < headerLength + 8) {
                    continue;
                }
                int64_t at = 0;
                for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec stamp{};
                        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                        at = static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
                    }
                }
                int64_t expected = 0;
                first_.compare_exchange_strong(expected, at);
                last_.store(at);
                count_.fetch_add(1);
            }
        }
    }

    int fd_ = -1;
    uint32_t device_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> count_{0};
    std::atomic<int64_t> first_{0};
    std::atomic<int64_t> last_{0};
    std::thread thread_;
};

// What the system reports for a request socket opened now (twice what it
// was given: its bookkeeping is counted in).
int GrantedReceiveBuffer(DiscoveryContext *context) {
    const Socket s = OpenRequestSocket(context, labtest::Lab::ClientAddress(1));
    int granted = -1;
    socklen_t length = sizeof granted;
    if (s != INVALID_SOCKET) {
        getsockopt(s, SOL_SOCKET, SO_RCVBUF, &granted, &length);
        close(s);
    }
    return granted;
}

void ManyDevices(labtest::Lab &lab, OrvoHandle handle, const Options &options) {
    labtest::Simulator &devices = lab.StartSimulator(1, {"--count", std::to_string(options.devices)});
    std::printf("\n1. %d devices on one link answer each search (idle %u ms, total 60 s)\n", options.devices,
                options.idleMs);
    std::printf("   %-26s %6s %6s %8s %9s %12s %14s\n", "receive buffer", "search", "found", "on wire", "dropped",
                "spread ms", "after idle ms");
    // The platform default; what a system with the usual maximum (208 KiB)
    // grants the library's request when the process lacks the network
    // administration privilege (the maximum of a network namespace other
    // than the first cannot be changed, so the cap is played by asking for
    // it); and the library's request, granted whole with the privilege.
    const struct {
        const char *name;
        int32_t bytes;
    } buffers[] = {
        {"platform default", 0}, {"asked for 208 KiB", 212992}, {"asked for 4 MiB", DEFAULT_REQUEST_RECEIVE_BUFFER}};
    for (const auto &buffer : buffers) {
        requestSocketReceiveBuffer.store(buffer.bytes);
        int fullSearches = 0;
        double worstLate = 0;
        for (int run = 1; run <= options.searches; ++run) {
            const long dropsBefore = UdpReceiveBufferErrors();
            int32_t found = 0;
            int64_t returnedNs = 0;
            long onWire = 0;
            int64_t firstNs = 0;
            int64_t lastNs = 0;
            {
                ReplyWatch watch(1);
                found = OrvoStartSyncSearchEx(handle, options.idleMs, 60000);
                returnedNs = RealtimeNs();
                PfSleep(50);
                onWire = watch.Count();
                firstNs = watch.FirstNs();
                lastNs = watch.LastNs();
            }
            const long dropped = UdpReceiveBufferErrors() - dropsBefore;
            const double spreadMs = static_cast<double>(lastNs - firstNs) / 1e6;
            const double lateMs = static_cast<double>(returnedNs - lastNs) / 1e6 - options.idleMs;
            worstLate = std::max(worstLate, lateMs);
            fullSearches += found == options.devices ? 1 : 0;
            std::printf("   %-26s %6d %6d %8ld %9ld %12.2f %14.1f\n", buffer.name, run, found, onWire, dropped,
                        spreadMs, lateMs);
            DeviceRecord record{};
            while (OrvoGetSearchResults(handle, &record, 1) == 1) {
            }
        }
        std::printf(
            "   -> %d of %d searches found all %d devices; returned at most %.1f ms after idle; "
            "the system granted %d bytes\n",
            fullSearches, options.searches, options.devices, worstLate,
            GrantedReceiveBuffer(reinterpret_cast<DiscoveryContext *>(handle)));
    }
    requestSocketReceiveBuffer.store(DEFAULT_REQUEST_RECEIVE_BUFFER);
    devices.Stop();
}

// A discovery reply like a device's: hardware address, address, mask,
// gateway, DHCP mode, product name, version and family GUID. Devices 0 to
// 16,777,215 have hardware addresses of their own.
Bytes Reply(int n) {
    using wire::Element;
    const auto top = static_cast<uint8_t>(n >> 16);
    const auto hi = static_cast<uint8_t>(n >> 8);
    const auto lo = static_cast<uint8_t>(n);
    return wire::Message(
        MAGIC_RENX, MSG_DISCOVERY_REPLY,
        wire::Concat({Element(TLV_MAC, {0x02, 0x42, 0x00, top, hi, lo}), Element(TLV_IP_ADDRESS, {10, 77, hi, lo}),
                      Element(TLV_SUBNET_MASK, {255, 255, 0, 0}), Element(TLV_GATEWAY, {10, 77, 0, 1}),
                      Element(TLV_DHCP, {0}),
                      Element(TLV_PRODUCT_NAME, wire::Text("Orvo Bench Device " + std::to_string(n))),
                      Element(TLV_VERSION, {0x02, 0x00}),
                      Element(TLV_GUID, {0xBF, 0x6D, 0xB4, 0x09, 0xC8, 0x3D, 0x44, 0xA3, 0xA3, 0x6D, 0x21, 0x79, 0x7D,
                                         0x2F, 0x73, 0xF9})}));
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A bare loop's batched receive: up to 64 datagrams a call into buffers of
// the library's receive size, without parsing.
class BatchReceiver {
public:
    BatchReceiver() : buffers_(BATCH * RECEIVE_BUFFER_SIZE) {
        for (size_t i = 0; i < BATCH; ++i) {
            vectors_[i] = iovec{&buffers_[i * RECEIVE_BUFFER_SIZE], RECEIVE_BUFFER_SIZE};
            headers_[i] = mmsghdr{};
            headers_[i].msg_hdr.msg_iov = &vectors_[i];
            headers_[i].msg_hdr.msg_iovlen = 1;
        }
    }
    // The number of datagrams taken, or -1 when none was waiting.
    int Receive(int socket) { return recvmmsg(socket, headers_, BATCH, MSG_DONTWAIT, nullptr); }

private:
    static constexpr size_t BATCH = 64;
    std::vector<uint8_t> buffers_;
    iovec vectors_[BATCH];
    mmsghdr headers_[BATCH];
};

void Intake(labtest::Lab &lab, DiscoveryContext *context, const Options &options) {
    const Socket socket = OpenRequestSocket(context, labtest::Lab::ClientAddress(1));
    const int sender = lab.OpenDeviceSocket(1);
    if (socket == INVALID_SOCKET || sender < 0) {
        throw labtest::LabError("cannot open the intake sockets");
    }
    const int sendBuffer = 8 << 20;
    setsockopt(sender, SOL_SOCKET, SO_SNDBUFFORCE, &sendBuffer, sizeof sendBuffer);
    sockaddr_in to{};
    socklen_t length = sizeof to;
    getsockname(socket, reinterpret_cast<sockaddr *>(&to), &length);

    // A burst from as many devices as replies, and one from ten devices
    // that answer many times (the queue stays short).
    const int burst = options.devices;
    std::vector<Bytes> distinct;
    std::vector<Bytes> repeated;
    for (int n = 0; n < burst; ++n) {
        distinct.push_back(Reply(n));
        repeated.push_back(Reply(n % 10));
    }
    auto fill = [&](const std::vector<Bytes> &replies) {
        for (const Bytes &reply : replies) {
            sendto(sender, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        }
        PfSleep(5);
    };

    uint32_t ownAddress = 0;
    if (GetSocketAddress(socket, &ownAddress) != 0) {
        throw labtest::LabError("cannot take the intake socket's address");
    }

    enum Kind { BARE, BARE_BATCHED, SYNC, ASYNC, SYNC_TEN, SYNC_ASKING, KINDS };
    const char *names[KINDS] = {"bare receive loop",          "bare loop, recvmmsg",     "search drain, synchronous",
                                "search drain, asynchronous", "synchronous, 10 devices", "synchronous, address asked"};
    std::vector<double> rates[KINDS];
    long datagrams[KINDS] = {};
    double seconds[KINDS] = {};
    long short_[KINDS] = {};
    uint8_t buffer[RECEIVE_BUFFER_SIZE];
    BatchReceiver batched;

    for (int round = 0; round < options.rounds; ++round) {
        for (int kind = 0; kind < KINDS; ++kind) {
            PurgeResults(context);
            context->asyncSearch = kind == ASYNC ? 1 : 0;
            fill(kind == SYNC_TEN ? repeated : distinct);
            long got = 0;
            const auto start = Clock::now();
            if (kind == BARE) {
                while (recvfrom(socket, buffer, sizeof buffer, MSG_TRUNC, nullptr, nullptr) >= 0) {
                    ++got;
                }
            } else if (kind == BARE_BATCHED) {
                for (int batch = batched.Receive(socket); batch > 0; batch = batched.Receive(socket)) {
                    got += batch;
                }
            } else {
                // Each round is a search of its own, as the thread's is.
                SearchIntake intake{};
                got = DrainSearchSocket(context, socket, kind == SYNC_ASKING ? 0 : ownAddress, &intake);
                SearchIntakeEnd(&intake);
            }
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            rates[kind].push_back(static_cast<double>(got) / elapsed);
            datagrams[kind] += got;
            seconds[kind] += elapsed;
            short_[kind] += burst - got;
            // Whatever a drain left (it stops at an unusable datagram) goes.
            while (recvfrom(socket, buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr) >= 0) {
            }
        }
    }
    PurgeResults(context);
    context->asyncSearch = 0;
    close(sender);
    close(socket);

    std::printf("\n2. Intake of one socket filled with %d replies of %d devices (%zu bytes each), %d rounds\n", burst,
                burst, distinct[0].size(), options.rounds);
    std::printf("   %-28s %14s %14s %10s %10s\n", "reader", "median dgram/s", "overall dgram/s", "us/dgram", "missing");
    for (int kind = 0; kind < KINDS; ++kind) {
        const double overall = static_cast<double>(datagrams[kind]) / seconds[kind];
        std::printf("   %-28s %14.0f %14.0f %10.2f %10ld\n", names[kind], Median(rates[kind]), overall, 1e6 / overall,
                    short_[kind]);
    }
    std::printf(
        "   -> synchronous drain at %.0f %% of the bare loop (median rates), asynchronous at %.0f %%; "
        "with the queue kept short at %.0f %%; the bare recvmmsg loop at %.0f %%\n",
        100.0 * Median(rates[SYNC]) / Median(rates[BARE]), 100.0 * Median(rates[ASYNC]) / Median(rates[BARE]),
        100.0 * Median(rates[SYNC_TEN]) / Median(rates[BARE]),
        100.0 * Median(rates[BARE_BATCHED]) / Median(rates[BARE]));
}

struct Spread {
    double median;
    double worst;
};

Spread SpreadOf(const std::vector<double> &values) {
    return Spread{Median(values), values.empty() ? 0 : *std::max_element(values.begin(), values.end())};
}

double MillisecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void TakeAll(OrvoHandle handle) {
    DeviceRecord records[16];
    while (OrvoGetSearchResults(handle, records, 16) > 0) {
    }
}

// Sends the replies to `to`, paced at rate datagrams/s (a few dozen at a
// time, so the pace holds at any rate). Returns the seconds it took, or -1
// when a send fails.
double SendPaced(int sender, const sockaddr_in &to, const std::vector<Bytes> &replies, long rate) {
    constexpr size_t BATCH = 32;
    prctl(PR_SET_TIMERSLACK, 1UL);  // short pauses stay short
    mmsghdr headers[BATCH];
    iovec vectors[BATCH];
    const auto start = Clock::now();
    size_t sent = 0;
    while (sent < replies.size()) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const size_t due = std::min(replies.size(), static_cast<size_t>(elapsed * static_cast<double>(rate)) + 1);
        if (due <= sent) {
            const timespec pause{0, 10000};
            nanosleep(&pause, nullptr);
            continue;
        }
        const size_t batch = std::min(due - sent, BATCH);
        for (size_t i = 0; i < batch; ++i) {
            const Bytes &reply = replies[sent + i];
            vectors[i] = iovec{const_cast<uint8_t *>(reply.data()), reply.size()};
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_name = const_cast<sockaddr_in *>(&to);
            headers[i].msg_hdr.msg_namelen = sizeof to;
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int done = sendmmsg(sender, headers, static_cast<unsigned>(batch), 0);
        if (done < 0 && errno != EAGAIN && errno != ENOBUFS && errno != EINTR) {
            return -1;
        }
        sent += done > 0 ? static_cast<size_t>(done) : 0;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A socket on the device's side of link 1 that hears the discovery request
// sent to the group, as a device does.
int OpenGroupListener(labtest::Lab &lab) {
    int fd = -1;
    lab.RunInDevice(1, [&] {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(DEFAULT_PORT);
        ip_mreq membership{};
        inet_pton(AF_INET, DEFAULT_GROUP_TEXT, &membership.imr_multiaddr);
        membership.imr_interface.s_addr = labtest::Lab::DeviceAddress(1);
        const int buffer = 8 << 20;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
            setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            fd = -1;
            return;
        }
        setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    });
    if (fd < 0) {
        throw labtest::LabError("cannot open the burst sender: " + std::string(std::strerror(errno)));
    }
    return fd;
}

// A burst of replies of as many devices, paced, against a synchronous search
// and, in the rounds between, against a bare receive loop on a socket with
// the platform's default receive buffer.
void Burst(labtest::Lab &lab, OrvoHandle handle, const Options &options) {
    std::vector<Bytes> replies;
    replies.reserve(static_cast<size_t>(options.burst));
    for (int n = 0; n < options.burst; ++n) {
        replies.push_back(Reply(n));
    }
    const int sender = OpenGroupListener(lab);
    std::printf("\n   Burst of %d replies of %d devices paced at %ld datagrams/s, %d rounds (search idle %u ms)\n",
                options.burst, options.burst, options.rate, options.burstRounds, options.idleMs);
    std::printf("   %5s %-36s %10s %9s %9s %9s\n", "round", "reader", "sent/s", "taken", "of burst", "dropped");
    int searchAll = 0;
    int bareAll = 0;
    auto row = [&](int round, const char *reader, double seconds, long taken, long dropped) {
        std::printf("   %5d %-36s %10.0f %9ld %8.1f%% %9ld\n", round, reader, options.burst / seconds, taken,
                    100.0 * static_cast<double>(taken) / options.burst, dropped);
    };
    for (int round = 1; round <= options.burstRounds; ++round) {
        // The search: the sender answers its request.
        long dropsBefore = UdpReceiveBufferErrors();
        double seconds = 0;
        std::thread device([&] {
            pollfd request{sender, POLLIN, 0};
            uint8_t buffer[RECEIVE_BUFFER_SIZE];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            seconds = poll(&request, 1, 5000) == 1 && recvfrom(sender, buffer, sizeof buffer, 0,
                                                               reinterpret_cast<sockaddr *>(&from), &length) >= 0
                          ? SendPaced(sender, from, replies, options.rate)
                          : -1;
        });
        const int32_t found = OrvoStartSyncSearchEx(handle, options.idleMs, 60000);
        device.join();
        if (seconds < 0) {
            throw labtest::LabError("the burst sender got no request or could not send");
        }
        TakeAll(handle);
        searchAll += found == options.burst ? 1 : 0;
        row(round, "synchronous search", seconds, found, UdpReceiveBufferErrors() - dropsBefore);

        // The bare loop: a socket with the platform's default buffer.
        const int bare = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = labtest::Lab::ClientAddress(1);
        socklen_t length = sizeof own;
        if (bare < 0 || bind(bare, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0 ||
            getsockname(bare, reinterpret_cast<sockaddr *>(&own), &length) != 0) {
            throw labtest::LabError("cannot open the bare loop's socket");
        }
        dropsBefore = UdpReceiveBufferErrors();
        std::atomic<bool> sent{false};
        device = std::thread([&] {
            seconds = SendPaced(sender, own, replies, options.rate);
            sent.store(true);
        });
        long taken = 0;
        uint8_t buffer[RECEIVE_BUFFER_SIZE];
        for (;;) {
            pollfd ready{bare, POLLIN, 0};
            if (poll(&ready, 1, 200) <= 0) {
                if (sent.load()) {
                    break;
                }
                continue;
            }
            while (recvfrom(bare, buffer, sizeof buffer, MSG_TRUNC, nullptr, nullptr) >= 0) {
                ++taken;
            }
        }
        device.join();
        close(bare);
        if (seconds < 0) {
            throw labtest::LabError("the burst sender could not send");
        }
        bareAll += taken == options.burst ? 1 : 0;
        row(round, "bare receive loop, default buffer", seconds, taken, UdpReceiveBufferErrors() - dropsBefore);
    }
    close(sender);
    std::printf("   -> the search found all %d devices in %d of %d rounds; the bare loop took all in %d of %d\n",
                options.burst, searchAll, options.burstRounds, bareAll, options.burstRounds);
}

void Latency(labtest::Lab &lab, OrvoHandle handle, const Options &options) {
    constexpr uint32_t IDLE_MS = 50;
    constexpr uint32_t TOTAL_MS = 500;
    constexpr uint32_t STOP_AFTER_MS = 20;
    labtest::Simulator &devices = lab.StartSimulator(1, {"--count", "10"});
    PfHandle event = PfEventCreate();
    std::vector<double> syncCall;
    std::vector<double> afterIdle;
    std::vector<double> stop;
    std::vector<double> closing;
    int foundAll = 0;
    for (int run = 0; run < options.latencyRuns; ++run) {
        {
            ReplyWatch watch(1);
            const auto start = Clock::now();
            const int32_t found = OrvoStartSyncSearchEx(handle, IDLE_MS, TOTAL_MS);
            const auto end = Clock::now();
            const int64_t returnedNs = RealtimeNs();
            PfSleep(20);
            foundAll += found == 10 ? 1 : 0;
            syncCall.push_back(MillisecondsBetween(start, end));
            afterIdle.push_back(static_cast<double>(returnedNs - watch.LastNs()) / 1e6 - IDLE_MS);
        }
        TakeAll(handle);

        if (OrvoStartAsyncSearchEvent(handle, event) != 0) {
            throw labtest::LabError("cannot start an asynchronous search");
        }
        PfSleep(STOP_AFTER_MS);
        auto start = Clock::now();
        OrvoStopSearch(handle);
        stop.push_back(MillisecondsBetween(start, Clock::now()));
        TakeAll(handle);

        OrvoHandle other = OrvoOpenByGuid(&APP_GUID);
        if (other == nullptr || OrvoStartAsyncSearchEvent(other, event) != 0) {
            throw labtest::LabError("cannot start an asynchronous search on a second handle");
        }
        PfSleep(STOP_AFTER_MS);
        start = Clock::now();
        OrvoClose(other);
        closing.push_back(MillisecondsBetween(start, Clock::now()));
    }
    PfClose(event);
    devices.Stop();

    std::printf("\n3. Stop and idle latency, 10 devices answering at once, %d runs\n", options.latencyRuns);
    std::printf("   %-52s %10s %10s\n", "measure (ms)", "median", "worst");
    const struct {
        const char *name;
        Spread spread;
    } rows[] = {
        {"synchronous search (idle 50, total 500): the call", SpreadOf(syncCall)},
        {"synchronous search: return after last reply - idle", SpreadOf(afterIdle)},
        {"asynchronous stop 20 ms after the start", SpreadOf(stop)},
        {"close while an asynchronous search runs", SpreadOf(closing)},
    };
    for (const auto &row : rows) {
        std::printf("   %-52s %10.2f %10.2f\n", row.name, row.spread.median, row.spread.worst);
    }
    std::printf("   -> %d of %d synchronous searches found all 10 devices\n", foundAll, options.latencyRuns);
}

bool ParseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || i + 1 >= argc) {
            return false;
        }
        const long value = std::strtol(argv[++i], nullptr, 10);
        if (value <= 0) {
            return false;
        }
        if (arg == "--devices") {
            options.devices = static_cast<int>(std::min(value, 65535L));
        } else if (arg == "--searches") {
            options.searches = static_cast<int>(value);
        } else if (arg == "--idle") {
            options.idleMs = static_cast<uint32_t>(value);
        } else if (arg == "--rounds") {
            options.rounds = static_cast<int>(value);
        } else if (arg == "--burst") {
            options.burst = static_cast<int>(std::min(value, static_cast<long>(SEARCH_QUEUE_LIMIT)));
        } else if (arg == "--rate") {
            options.rate = value;
        } else if (arg == "--burst-rounds") {
            options.burstRounds = static_cast<int>(value);
        } else if (arg == "--latency-runs") {
            options.latencyRuns = static_cast<int>(value);
        } else if (arg == "--only" && value <= 3) {
            options.only = static_cast<int>(value);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: search_bench [--devices N] [--searches N] [--idle MS] [--rounds N]\n"
                     "                    [--burst N] [--rate DATAGRAMS_PER_S] [--burst-rounds N]\n"
                     "                    [--latency-runs N] [--only SECTION]\n"
                     "Runs inside a private network lab that it builds (needs root).\n");
        return 2;
    }
    try {
        labtest::Lab lab(1);
        OrvoHandle handle = OrvoOpenByGuid(&APP_GUID);
        if (handle == nullptr) {
            std::fprintf(stderr, "search_bench: cannot open a handle\n");
            return 1;
        }
        std::ifstream maximum("/proc/sys/net/core/rmem_max");
        std::ifstream fallback("/proc/sys/net/core/rmem_default");
        long rmemMax = 0;
        long rmemDefault = 0;
        maximum >> rmemMax;
        fallback >> rmemDefault;
        std::printf(
            "Socket receive buffer: platform default %ld bytes, system maximum %ld bytes "
            "(the library asks for %d)\n",
            rmemDefault, rmemMax, DEFAULT_REQUEST_RECEIVE_BUFFER);
        if (options.only == 0 || options.only == 1) {
            ManyDevices(lab, handle, options);
        }
        if (options.only == 0 || options.only == 2) {
            Intake(lab, reinterpret_cast<DiscoveryContext *>(handle), options);
            Burst(lab, handle, options);
        }
        if (options.only == 0 || options.only == 3) {
            Latency(lab, handle, options);
        }
        OrvoClose(handle);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "search_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
