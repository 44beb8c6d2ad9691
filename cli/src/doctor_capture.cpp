/*
 * Opens one packet socket per interface, each filtered in the kernel and stamped with the kernel's
 * receive time. It drains them without blocking into parsed IPv4/UDP datagrams. Open must come
 * before Fds and ReadWaiting. It closes any earlier sockets first, and on any failure closes every
 * socket it opened, so the object holds either a full set or none. ReadWaiting keeps only packets
 * addressed to this host or sent by it, and drops any whose IPv4 and UDP lengths do not fit the
 * bytes received.
 */
#include "doctor_capture.h"

#include "doctor_reply.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvocli {

namespace {

// A classic socket filter over the packet without its link header: IPv4,
// UDP, not a later fragment, and the devices' port as source or destination.
// Everything else never reaches the socket.
constexpr std::uint32_t kAccept = 0xFFFF;
// Jump offsets count from the next instruction, so inserting or removing an instruction means
// recomputing every jump that crosses it. The final instruction returns 0, which drops the packet.
const sock_filter kUdpOfDevicePort[] = {
    /* 0 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PROTOCOL)),
    /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, 13),
    /* 2 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),
    /* 3 */ BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 4),
    /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 4, 0, 10),
    /* 5 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
    /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 8),
    /* 7 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
    /* 8 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, 6, 0),
    /* 9 */ BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
    /* 10 */ BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),
    /* 11 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kDevicePort, 2, 0),
    /* 12 */ BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
    /* 13 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kDevicePort, 0, 1),
    /* 14 */ BPF_STMT(BPF_RET | BPF_K, kAccept),
    /* 15 */ BPF_STMT(BPF_RET | BPF_K, 0),
};

// Returns false on anything malformed, leaving out partly filled. Example: data[0] of 0x45 gives
// version 4 and a 20-byte header. A total length of 48 with a UDP length of 28 then gives a
// 20-byte payload.
bool ParseIpv4Udp(const std::uint8_t *data, std::size_t length, CapturedDatagram &out) {
    if (length < 20 || (data[0] >> 4) != 4)
        return false;
    const std::size_t headerLength = std::size_t{data[0] & 0x0Fu} * 4;
    const std::size_t totalLength = (std::size_t{data[2]} << 8) | data[3];
    // The total length must fit in the bytes received and leave room for the 8-byte UDP header
    // after the IP header, which keeps the udp pointer within the buffer. Bytes past totalLength
    // are ignored.
    if (headerLength < 20 || data[9] != IPPROTO_UDP || totalLength > length || totalLength < headerLength + 8)
        return false;
    const std::uint8_t *udp = data + headerLength;
    const std::size_t udpLength = (std::size_t{udp[4]} << 8) | udp[5];
    // The UDP length, not the captured length, bounds the payload, and it must fit inside the IP
    // datagram.
    if (udpLength < 8 || headerLength + udpLength > totalLength)
        return false;
    // Addresses are copied byte for byte, so they stay in network order. Ports are assembled
    // big-endian, which yields host order.
    std::memcpy(&out.source, data + 12, 4);
    std::memcpy(&out.destination, data + 16, 4);
    out.sourcePort = static_cast<std::uint16_t>((udp[0] << 8) | udp[1]);
    out.destinationPort = static_cast<std::uint16_t>((udp[2] << 8) | udp[3]);
    out.payload.assign(udp + 8, udp + udpLength);
    return true;
}

}  // namespace

PacketCapture::~PacketCapture() {
    Close();
}

// Clearing fds_ makes a second call do nothing, which lets Open and the destructor both call it.
void PacketCapture::Close() {
    for (int fd : fds_)
        close(fd);
    fds_.clear();
}

// For each interface, in this order: create the socket, enlarge its receive buffer, attach the
// filter, turn on timestamps, then bind. Only a failure to create a socket with EPERM or EACCES
// reports NotPermitted. Every later failure is Failed, and any failure also closes sockets already
// opened on earlier interfaces.
PacketCapture::Opened PacketCapture::Open(const std::vector<int> &ifindexes, std::string &error) {
    Close();
    // The instruction count is taken from the array's size, so it follows the table. The
    // const_cast is there because sock_fprog's filter pointer is not const.
    const sock_fprog program{static_cast<unsigned short>(sizeof kUdpOfDevicePort / sizeof kUdpOfDevicePort[0]),
                             const_cast<sock_filter *>(kUdpOfDevicePort)};
    const int one = 1;
    for (int ifindex : ifindexes) {
        // Protocol 0 first: the socket receives nothing until the filter is
        // in place and it is bound to its interface.
        const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            const int cause = errno;
            Close();
            error = std::string("cannot open a packet socket: ") + std::strerror(cause);
            return cause == EPERM || cause == EACCES ? Opened::NotPermitted : Opened::Failed;
        }
        fds_.push_back(fd);
        // Room for the replies of many devices at once; the kernel caps it.
        const int room = 4 << 20;
        // The result is ignored, so a refused or capped size does not stop Open.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        sockaddr_ll local{};
        local.sll_family = AF_PACKET;
        // The protocol given at bind replaces the 0 from socket(), and binding is what starts
        // delivery.
        local.sll_protocol = htons(ETH_P_ALL);  // all: outgoing packets too
        local.sll_ifindex = ifindex;
        // step names the first setup call that failed. errno is saved before Close, so the close
        // calls cannot overwrite the cause.
        const char *step = nullptr;
        if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
            step = "attach its filter";
        else if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) != 0)
            step = "time its packets";
        else if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
            step = "bind it";
        if (step != nullptr) {
            const int cause = errno;
            Close();
            // When the index has no name, the message falls back to "an interface".
            char name[IF_NAMESIZE] = {};
            error = std::string("cannot ") + step + " (packet socket on " +
                    (if_indextoname(static_cast<unsigned>(ifindex), name) != nullptr ? name : "an interface") +
                    "): " + std::strerror(cause);
            return Opened::Failed;
        }
    }
    return Opened::Ok;
}

void PacketCapture::ReadWaiting(std::vector<CapturedDatagram> &out) {
    // 64 KiB holds any IPv4 datagram, whose 16-bit total length cannot exceed 65535.
    std::uint8_t buffer[65536];
    alignas(cmsghdr) char control[256];
    for (int fd : fds_) {
        // Drains each socket until recvmsg returns nothing or fails, retrying only after EINTR.
        // MSG_DONTWAIT keeps each read from blocking.
        for (;;) {
            sockaddr_ll from{};
            iovec io{buffer, sizeof buffer};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = recvmsg(fd, &message, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            CapturedDatagram datagram;
            // The read time is only a fallback for when no kernel timestamp arrives in the control
            // data.
            datagram.when = std::chrono::system_clock::now();
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
                    timespec stamp{};
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                    datagram.when = std::chrono::system_clock::time_point(
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
                }
            }
            datagram.ifindex = from.sll_ifindex;
            // Only PACKET_HOST and PACKET_OUTGOING packets are kept. Every other packet type,
            // broadcast and multicast included, is skipped below.
            datagram.outgoing = from.sll_pkttype == PACKET_OUTGOING;
            if (from.sll_pkttype != PACKET_HOST && !datagram.outgoing)
                continue;  // another host's traffic that reached this link
            // A packet that passed the kernel filter but fails the stricter parse is dropped
            // without notice.
            if (ParseIpv4Udp(buffer, static_cast<std::size_t>(got), datagram))
                out.push_back(std::move(datagram));
        }
    }
}

}  // namespace orvocli
