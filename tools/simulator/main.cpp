// orvo-simulator: plays devices of the Orvo discovery protocol on one
// interface. See --help.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "config.h"
#include "devices.h"
#include "netns.h"

namespace {

// The multicast group joined on the chosen interface.
constexpr const char *kGroup = "224.0.5.128";
constexpr uint16_t kPort = 2362;
// Larger than any UDP payload, so recvmsg never truncates a datagram.
constexpr size_t kMaxDatagram = 65536;

// Written only by the signal handler and read by the main loop, hence volatile sig_atomic_t.
volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
    g_stop = 1;
}

// Returns exit status 1 so that callers can return Fail(...); argument errors in main use 2
// instead.
int Fail(const std::string &message) {
    std::fprintf(stderr, "orvo-simulator: %s\n", message.c_str());
    return 1;
}

// Milliseconds on the monotonic clock, the same clock as the due times, so wall-clock changes do
// not shift replies.
uint64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

struct Interface {
    std::string name;
    unsigned index = 0;
    uint32_t address = 0;  // host order
};

// Collects the up interfaces with an IPv4 address: with no name given, all but loopback, otherwise
// only the named one. Exactly one must remain; with several it fails rather than guessing.
bool FindInterface(const std::string &wanted, Interface &out, std::string &error) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        error = std::string("cannot list interfaces: ") + std::strerror(errno);
        return false;
    }
    std::vector<Interface> candidates;
    for (ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(entry->ifa_flags & IFF_UP))
            continue;
        if (wanted.empty() ? (entry->ifa_flags & IFF_LOOPBACK) != 0 : wanted != entry->ifa_name)
            continue;
        Interface found;
        found.name = entry->ifa_name;
        found.address = ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        found.index = if_nametoindex(entry->ifa_name);
        // An interface with several IPv4 addresses is listed once per address; only the first
        // address seen is kept.
        bool known = std::any_of(candidates.begin(), candidates.end(),
                                 [&](const Interface &other) { return other.name == found.name; });
        if (!known)
            candidates.push_back(found);
    }
    freeifaddrs(list);
    if (candidates.empty()) {
        error = wanted.empty() ? "no interface with an IPv4 address is up (use --interface)"
                               : "interface " + wanted + " is not up or has no IPv4 address";
        return false;
    }
    if (candidates.size() > 1) {
        error = "several interfaces are up; choose one with --interface";
        return false;
    }
    out = candidates.front();
    return true;
}

// Binds the port on every address so that multicast and unicast requests both arrive. Turning
// IP_MULTICAST_ALL off limits delivery to groups joined on this socket, and IP_PKTINFO lets main
// learn the interface each datagram came in on. step names the first call that failed, and errno
// still comes from that call.
int OpenSocket(const Interface &interface, std::string &error) {
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1, zero = 0, buffer = 4 << 20;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreqn membership{};
    inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
    membership.imr_address.s_addr = htonl(interface.address);
    membership.imr_ifindex = static_cast<int>(interface.index);
    const char *step = nullptr;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        step = "SO_REUSEADDR";
    } else if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        step = "bind to port 2362";
    } else if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) != 0) {
        step = "IP_MULTICAST_ALL";
    } else if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) {
        step = "IP_PKTINFO";
    } else if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        step = "joining 224.0.5.128";
    }
    if (step) {
        error = std::string(step) + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    // Many devices answering at once, and a burst of requests, fit in the queues.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    return fd;
}

// to is the address and port of the request's sender.
struct Pending {
    uint64_t dueMs;
    sockaddr_in to;
    sim::Bytes data;
};

class RequestLog {
public:
    // An empty path turns logging off and still succeeds. O_APPEND puts each write at the current
    // end of the file even when other processes write to it.
    bool Open(const std::string &path, std::string &error) {
        if (path.empty())
            return true;
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0)
            error = "cannot open log " + path + ": " + std::strerror(errno);
        return fd_ >= 0;
    }
    ~RequestLog() {
        if (fd_ >= 0)
            close(fd_);
    }
    // One line per datagram, written with one call so that a reader never
    // sees half a line followed by its newline.
    void Write(const std::string &interface, const sockaddr_in &from, const uint8_t *data, size_t length) {
        if (fd_ < 0)
            return;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        char prefix[128];
        // Wall-clock seconds and microseconds, the interface name, the sender address and port,
        // then the datagram in hex.
        std::snprintf(prefix, sizeof prefix, "%lld.%06ld %s %s:%u ", static_cast<long long>(now.tv_sec),
                      now.tv_nsec / 1000, interface.c_str(), address, ntohs(from.sin_port));
        std::string line = prefix + sim::ToHex(data, length) + "\n";
        size_t done = 0;
        // Retries partial writes and interruptions; any other error or a zero-byte write drops the
        // rest of the line silently.
        while (done < line.size()) {
            ssize_t written = write(fd_, line.data() + done, line.size() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            done += static_cast<size_t>(written);
        }
    }

private:
    int fd_ = -1;
};

// Scans the whole deque because replies of different requests, with different delays, interleave.
// A reply is removed once tried, sent or not; there is no retry.
void SendDue(int fd, std::deque<Pending> &pending, uint64_t now, bool verbose) {
    // Replies are queued in due order per request; pick every one that is due.
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->dueMs > now) {
            ++it;
            continue;
        }
        ssize_t sent =
            sendto(fd, it->data.data(), it->data.size(), 0, reinterpret_cast<const sockaddr *>(&it->to), sizeof it->to);
        if (sent < 0 && verbose)
            std::fprintf(stderr, "orvo-simulator: send failed: %s\n", std::strerror(errno));
        it = pending.erase(it);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Takes every --allow-host-network out before ParseArguments, so the parser never sees it.
    std::vector<std::string> args(argv + 1, argv + argc);
    bool allowHost = false;
    args.erase(std::remove_if(args.begin(), args.end(),
                              [&](const std::string &arg) {
                                  if (arg != "--allow-host-network")
                                      return false;
                                  allowHost = true;
                                  return true;
                              }),
               args.end());
    sim::Config config;
    std::string error;
    switch (sim::ParseArguments(args, config, error)) {
    case sim::ParseStatus::Help:
        std::fputs(sim::UsageText(), stdout);
        return 0;
    case sim::ParseStatus::Error:
        std::fprintf(stderr, "orvo-simulator: %s\n", error.c_str());
        // Exit status 2 marks bad arguments, unlike the 1 of runtime failures.
        return 2;
    case sim::ParseStatus::Ok:
        break;
    }
    // An Unknown verdict refuses to run just as Host does.
    if (!allowHost) {
        const char *advice =
            "run it inside a lab namespace (ip netns exec ...), or pass --allow-host-network to play devices on a "
            "real network";
        const sim::NamespaceCheck check = sim::CheckNetworkNamespace();
        if (check.verdict == sim::Namespace::Host)
            return Fail(std::string("refusing to run in the machine's own network namespace; ") + advice);
        if (check.verdict == sim::Namespace::Unknown)
            return Fail("cannot tell whether this is a network namespace of its own (" + check.why +
                        "); refusing to run; " + advice);
    }

    Interface interface;
    if (!FindInterface(config.interface, interface, error))
        return Fail(error);
    sim::DeviceSet devices(config, interface.address);
    // Checks --size once: a copy of the configuration without size, repeat or raw replies answers
    // a broadcast discovery at time 0, and any reply already longer than the size fails. The probe
    // runs on a second DeviceSet, so the real devices' state is untouched; a malformed element is
    // kept and counted.
    if (config.discovery.size) {
        std::vector<sim::Outgoing> probe;
        sim::Config plain = config;
        plain.discovery.size.reset();
        plain.discovery.repeat = 1;
        plain.rawReplies.clear();
        sim::DeviceSet sizing(plain, interface.address);
        sim::Bytes request;
        sim::PutHeader(request, config.magic, sim::kDiscoveryRequest);
        // The all-ones target makes every device answer.
        request.insert(request.end(), 6, uint8_t{0xFF});  // for every device
        sim::SetPayloadLength(request);
        sizing.Handle(request.data(), request.size(), 0, probe);
        for (const sim::Outgoing &reply : probe) {
            if (reply.data.size() > *config.discovery.size) {
                return Fail("--size " + std::to_string(*config.discovery.size) + " is smaller than a reply (" +
                            std::to_string(reply.data.size()) + " bytes)");
            }
        }
    }

    RequestLog log;
    if (!log.Open(config.logFile, error))
        return Fail(error);
    int fd = OpenSocket(interface, error);
    if (fd < 0)
        return Fail(error);

    // The stop signals stay blocked except inside ppoll, which unblocks them through waitMask; a
    // signal arriving between the g_stop check and ppoll is then delivered inside ppoll, which
    // returns EINTR.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A failed write then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (config.verbose) {
        std::fprintf(stderr, "orvo-simulator: %zu device(s) on %s (%s), first %s\n", devices.Count(),
                     interface.name.c_str(), sim::Ipv4Text(interface.address).c_str(),
                     sim::MacText(devices.MacOf(0)).c_str());
    }
    // Printed once the socket is open and the group joined; flushed because stdout may be a pipe
    // that buffers fully.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    std::deque<Pending> pending;
    std::vector<sim::Outgoing> replies;
    std::vector<uint8_t> buffer(kMaxDatagram);
    while (!g_stop) {
        uint64_t now = NowMs();
        // Sending first leaves only future replies for the timeout below.
        SendDue(fd, pending, now, config.verbose);
        timespec timeout{};
        timespec *wait = nullptr;
        if (!pending.empty()) {
            // Waits until the earliest due reply, e.g. due 1250 and now 1000 give 0 s and
            // 250,000,000 ns; an overdue reply gives zero. With nothing pending, wait stays null
            // and ppoll blocks until a datagram or a signal.
            uint64_t due = std::min_element(pending.begin(), pending.end(), [](const Pending &a, const Pending &b) {
                               return a.dueMs < b.dueMs;
                           })->dueMs;
            uint64_t left = due > now ? due - now : 0;
            timeout.tv_sec = static_cast<time_t>(left / 1000);
            timeout.tv_nsec = static_cast<long>((left % 1000) * 1000000);
            wait = &timeout;
        }
        pollfd watch{fd, POLLIN, 0};
        int ready = ppoll(&watch, 1, wait, &waitMask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return Fail(std::string("poll: ") + std::strerror(errno));
        }
        // A timeout only means a reply has come due; the next pass sends it.
        if (ready == 0)
            continue;
        // Drains every datagram already queued; recvmsg with MSG_DONTWAIT fails once the queue is
        // empty, and the loop returns to ppoll.
        for (;;) {
            sockaddr_in from{};
            iovec io{buffer.data(), buffer.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            ssize_t received = recvmsg(fd, &message, MSG_DONTWAIT);
            if (received < 0)
                break;
            // Stays 0 when no packet info arrives, and 0 is never a valid interface index, so such
            // datagrams are dropped.
            unsigned arrivedOn = 0;
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    arrivedOn = static_cast<unsigned>(info.ipi_ifindex);
                }
            }
            if (arrivedOn != interface.index)
                continue;  // another simulator's interface
            size_t length = static_cast<size_t>(received);
            // Logged before handling, so datagrams the devices ignore are logged too.
            log.Write(interface.name, from, buffer.data(), length);
            // Read again because draining takes time; due times count from this datagram's
            // arrival.
            now = NowMs();
            replies.clear();
            timespec started{};
            clock_gettime(CLOCK_MONOTONIC, &started);
            std::string what = devices.Handle(buffer.data(), length, now, replies);
            size_t count = replies.size();
            for (sim::Outgoing &reply : replies)
                pending.push_back({reply.dueMs, from, std::move(reply.data)});
            // Replies without delay leave at once instead of on the next pass of the outer loop.
            SendDue(fd, pending, now, config.verbose);
            if (config.verbose && !what.empty()) {
                timespec finished{};
                clock_gettime(CLOCK_MONOTONIC, &finished);
                // The time measured covers handling the datagram and sending the replies already
                // due.
                double ms = static_cast<double>(finished.tv_sec - started.tv_sec) * 1e3 +
                            static_cast<double>(finished.tv_nsec - started.tv_nsec) / 1e6;
                char address[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
                std::fprintf(stderr, "orvo-simulator: %s from %s:%u (%zu datagrams queued, %.2f ms)\n", what.c_str(),
                             address, ntohs(from.sin_port), count, ms);
            }
        }
    }
    close(fd);
    return 0;
}
