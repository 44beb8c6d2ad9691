/*
 * Finds this process's UDP sockets by matching the socket inodes behind /proc/self/fd links
 * against the inode column of /proc/self/net/udp. From each matching line it takes the address,
 * port, receive queue and drop count. OwnUdpSockets calls OwnSocketInodes itself, so the result
 * reflects the descriptors open at the moment of the call.
 */
#include "doctor_sockets.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace orvocli {

std::set<std::uint64_t> OwnSocketInodes() {
    std::set<std::uint64_t> inodes;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return inodes;
    const int dirFd = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        char target[64] = {};
        // readlinkat does not terminate the text. The zeroed buffer and the one byte held back
        // keep target a C string.
        const ssize_t length = readlinkat(dirFd, entry->d_name, target, sizeof target - 1);
        if (length <= 0)
            continue;
        unsigned long long inode = 0;
        // Only links of the form socket:[inode] count. Pipes, files, "." and ".." fail to read or
        // do not match.
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1)
            inodes.insert(inode);
    }
    closedir(dir);
    return inodes;
}

std::optional<std::vector<OwnUdpSocket>> OwnUdpSockets(const std::set<std::uint64_t> &except) {
    const std::set<std::uint64_t> mine = OwnSocketInodes();
    std::ifstream file("/proc/self/net/udp");
    if (!file)
        return std::nullopt;
    std::vector<OwnUdpSocket> sockets;
    std::string line;
    // The first line holds only column titles and is discarded.
    std::getline(file, line);  // the column titles
    while (std::getline(file, line)) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inodeText, ref, pointer,
            drops;
        // A line with fewer than 13 fields is skipped.
        if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inodeText >>
              ref >> pointer >> drops))
            continue;
        const std::uint64_t inode = std::strtoull(inodeText.c_str(), nullptr, 10);
        if (mine.count(inode) == 0 || except.count(inode) != 0)
            continue;
        const std::size_t colon = local.find(':');
        const std::size_t queueColon = queues.find(':');
        if (colon == std::string::npos || queueColon == std::string::npos)
            continue;
        OwnUdpSocket socket;
        socket.inode = inode;
        // The address is the 32-bit value as it lies in memory, printed in hex.
        socket.address = static_cast<std::uint32_t>(std::strtoul(local.substr(0, colon).c_str(), nullptr, 16));
        // The port is the host-order number printed in hex: "0938" gives 2360.
        socket.port = static_cast<std::uint16_t>(std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16));
        // The field after the colon of tx:rx is the receive queue, in hex.
        socket.receiveQueue = std::strtoull(queues.substr(queueColon + 1).c_str(), nullptr, 16);
        // The drop count is printed in decimal, unlike the fields before it.
        socket.drops = std::strtoull(drops.c_str(), nullptr, 10);
        sockets.push_back(socket);
    }
    return sockets;
}

}  // namespace orvocli
