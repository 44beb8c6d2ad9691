// The UDP sockets this process holds, as the kernel lists them: their local
// address and port, the datagrams waiting in them and those they dropped.
// The doctor learns so which ports the library's search listens on without
// asking the library.
#ifndef BRISEL_CLI_DOCTOR_SOCKETS_H
#define BRISEL_CLI_DOCTOR_SOCKETS_H

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace orvocli {

struct OwnUdpSocket {
    std::uint64_t inode = 0;
    std::uint32_t address = 0;       // IPv4, network order
    std::uint16_t port = 0;          // host order
    std::uint64_t receiveQueue = 0;  // bytes waiting
    std::uint64_t drops = 0;         // datagrams the socket could not take
};

// The socket inodes of this process's open descriptors.
std::set<std::uint64_t> OwnSocketInodes();

// This process's IPv4 UDP sockets whose inodes are not in except; nothing
// when the kernel's list cannot be read.
std::optional<std::vector<OwnUdpSocket>> OwnUdpSockets(const std::set<std::uint64_t> &except);

}  // namespace orvocli

#endif
