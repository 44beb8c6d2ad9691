// Local interfaces and the UDP transport.
#include "transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace orvo {

std::atomic<int32_t> requestSocketReceiveBuffer{DEFAULT_REQUEST_RECEIVE_BUFFER};

namespace {

// Poll sets up to this size live on the stack; larger ones are allocated.
constexpr int32_t STACK_POLL_SET = 64;

int TimeoutMilliseconds(TimeValue timeout) {
    if (timeout.seconds < 0 || (timeout.seconds == 0 && timeout.microseconds <= 0)) {
        return 0;
    }
    const int64_t micros =
        static_cast<int64_t>(timeout.seconds) * 1000000 + (timeout.microseconds > 0 ? timeout.microseconds : 0);
    const int64_t millis = (micros + 999) / 1000;
    return millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
}

}  // namespace

int32_t EnumerateLocalAddresses(LockedList *list) {
    if (list == nullptr) {
        return 0;
    }
    ListClear(list);
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return 0;
    }
    // getifaddrs lists the addresses in the kernel's order (by interface,
    // then as configured), which stays the same while nothing changes.
    for (const ifaddrs *entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        ListAppend(list, static_cast<uintptr_t>(address.sin_addr.s_addr));  // a repeat is refused
    }
    freeifaddrs(interfaces);
    const int32_t count = ListCount(list);
    return count > 0 ? count : 0;
}

Socket OpenRequestSocket(DiscoveryContext *context, uint32_t localAddress) {
    if (context == nullptr) {
        return INVALID_SOCKET;
    }
    const Socket s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) {
        return INVALID_SOCKET;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = localAddress;
    local.sin_port = 0;
    in_addr multicastInterface{};
    multicastInterface.s_addr = localAddress;
    const int ttl = static_cast<int>(context->multicastTtl);
    const int receiveBuffer = requestSocketReceiveBuffer.load(std::memory_order_relaxed);
    bool ok = bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0 &&
              setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &multicastInterface, sizeof multicastInterface) == 0 &&
              setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
    if (ok) {
        // Best effort, and a smaller buffer than asked for still works. The
        // forced form passes the system's maximum but needs the network
        // administration privilege; without it the plain form is capped.
        if (receiveBuffer > 0 && setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0) {
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        const int flags = fcntl(s, F_GETFL, 0);
        ok = flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
    }
    if (!ok) {
        close(s);
        return INVALID_SOCKET;
    }
    return s;
}

int32_t OpenSocketSet(DiscoveryContext *context, Socket **socketsOut) {
    if (context == nullptr || socketsOut == nullptr) {
        return 0;
    }
    LockedList addresses;
    ListInit(&addresses);
    int32_t opened = 0;
    const int32_t count = EnumerateLocalAddresses(&addresses);
    if (count > 0) {
        Socket *sockets = new (std::nothrow) Socket[static_cast<size_t>(count)];
        if (sockets != nullptr) {
            for (int32_t i = 0; i < count; ++i) {
                const auto address = static_cast<uint32_t>(ListItemAt(&addresses, i));
                const Socket s = OpenRequestSocket(context, address);
                if (s != INVALID_SOCKET) {
                    sockets[opened++] = s;
                }
            }
            if (opened > 0) {
                for (int32_t i = opened; i < count; ++i) {
                    sockets[i] = INVALID_SOCKET;
                }
                *socketsOut = sockets;
            } else {
                CloseSocketSet(sockets, 0);
            }
        }
    }
    ListClear(&addresses);
    ListCloseLock(&addresses);
    return opened;
}

int32_t SendToGroupKeepSenders(DiscoveryContext *context, Socket *sockets, int32_t count, const uint8_t *data,
                               size_t length) {
    if (context == nullptr || sockets == nullptr || data == nullptr || count <= 0 || length == 0) {
        return 0;
    }
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_addr.s_addr = context->groupAddress;
    group.sin_port = htons(context->port);
    int32_t senders = 0;
    for (int32_t i = 0; i < count; ++i) {
        const Socket s = sockets[i];
        sockets[i] = INVALID_SOCKET;
        if (s == INVALID_SOCKET) {
            continue;
        }
        if (sendto(s, data, length, 0, reinterpret_cast<const sockaddr *>(&group), sizeof group) ==
            static_cast<ssize_t>(length)) {
            sockets[senders++] = s;
        } else {
            close(s);
        }
    }
    return senders;
}

int32_t GetSocketAddress(Socket socket, uint32_t *address) {
    if (address == nullptr) {
        return -1;
    }
    sockaddr_in own{};
    socklen_t ownLength = sizeof own;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&own), &ownLength) != 0 || own.sin_family != AF_INET) {
        return -1;
    }
    *address = own.sin_addr.s_addr;
    return 0;
}

int32_t ReceiveReply(DiscoveryContext *context, Socket socket, uint16_t expectedType, const uint8_t *wantedMac,
                     ReplyRecord *record) {
    if (context == nullptr || wantedMac == nullptr || record == nullptr) {
        return -1;
    }
    uint8_t datagram[RECEIVE_BUFFER_SIZE];
    // MSG_TRUNC makes the receive report the datagram's real length, so that
    // one longer than the buffer is seen (and dropped) rather than read cut.
    const ssize_t received = recvfrom(socket, datagram, sizeof datagram, MSG_TRUNC, nullptr, nullptr);
    return AcceptReplyAt(context, socket, 0, datagram, received, expectedType, wantedMac, record);
}

int32_t AcceptReplyAt(DiscoveryContext *context, Socket socket, uint32_t localAddress, const uint8_t *datagram,
                      ssize_t received, uint16_t expectedType, const uint8_t *wantedMac, ReplyRecord *record) {
    if (received < 0 ||
        AcceptReply(context, datagram, static_cast<size_t>(received), expectedType, wantedMac, record) != 0) {
        return -1;
    }
    if (localAddress == 0 && GetSocketAddress(socket, &localAddress) != 0) {
        return -1;
    }
    record->device.localAddress = localAddress;
    return 0;
}

int32_t ReceiveDatagrams(Socket socket, DatagramBatch *batch, int32_t count) {
    if (batch == nullptr || count <= 0) {
        return -1;
    }
    const int32_t wanted = count < RECEIVE_BATCH ? count : RECEIVE_BATCH;
    for (int32_t i = 0; i < wanted; ++i) {
        batch->vectors[i] = iovec{batch->buffers[i], RECEIVE_BUFFER_SIZE};
        batch->headers[i] = mmsghdr{};
        batch->headers[i].msg_hdr.msg_iov = &batch->vectors[i];
        batch->headers[i].msg_hdr.msg_iovlen = 1;
    }
    // As in ReceiveReply, MSG_TRUNC gives each datagram's real length.
    // Without a wait the call takes what is queued now and stops at the
    // first empty read (an error met after some datagrams is reported by
    // the next call).
    const int received =
        recvmmsg(socket, batch->headers, static_cast<unsigned>(wanted), MSG_TRUNC | MSG_DONTWAIT, nullptr);
    return received > 0 ? received : -1;
}

void CloseSocketSet(Socket *sockets, int32_t count) {
    if (sockets == nullptr) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (sockets[i] != INVALID_SOCKET) {
            close(sockets[i]);
        }
    }
    delete[] sockets;
}

int32_t WaitReadable(const Socket *sockets, int32_t count, TimeValue timeout, uint8_t *readable) {
    return WaitReadableOrWake(sockets, count, -1, timeout, readable);
}

int32_t WaitReadableOrWake(const Socket *sockets, int32_t count, int wake, TimeValue timeout, uint8_t *readable) {
    if (sockets == nullptr || readable == nullptr || count <= 0) {
        return -1;
    }
    // The wake descriptor takes the entry after the sockets.
    pollfd stackSet[STACK_POLL_SET + 1];
    std::unique_ptr<pollfd[]> heapSet;
    pollfd *set = stackSet;
    if (count > STACK_POLL_SET) {
        heapSet.reset(new (std::nothrow) pollfd[static_cast<size_t>(count) + 1]);
        if (!heapSet) {
            return -1;
        }
        set = heapSet.get();
    }
    for (int32_t i = 0; i < count; ++i) {
        set[i].fd = sockets[i];  // a negative descriptor is skipped by poll
        set[i].events = POLLIN;
        set[i].revents = 0;
        readable[i] = 0;
    }
    set[count].fd = wake < 0 ? -1 : wake;
    set[count].events = POLLIN;
    set[count].revents = 0;
    // The stack set goes to poll as the array it is, so that a fortified
    // build checks the count against its size.
    const nfds_t entries = static_cast<nfds_t>(count) + 1;
    const int milliseconds = TimeoutMilliseconds(timeout);
    const int ready = heapSet ? poll(heapSet.get(), entries, milliseconds) : poll(stackSet, entries, milliseconds);
    if (ready < 0) {
        // A signal that interrupts the wait is not a failure of the wait.
        return errno == EINTR ? 0 : -1;
    }
    if ((set[count].revents & POLLNVAL) != 0) {
        return -1;
    }
    int32_t readableCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        if ((set[i].revents & POLLNVAL) != 0) {
            return -1;
        }
        // An error or hang-up is reported readable too: the receive then
        // takes the pending error, and the socket does not stay signalled.
        if ((set[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            readable[i] = 1;
            ++readableCount;
        }
    }
    return readableCount;
}

}  // namespace orvo
