/*
 * Uses getifaddrs for three things: a map from IPv4 address to interface name, a message on why no
 * usable IPv4 interface exists, and a best guess at the cause of a local failure. An entry counts
 * as usable when it has an IPv4 address, is up and is not loopback. DiagnoseLocalFailure tries
 * MissingInterface first, then a bind on each usable address, and otherwise falls back to a
 * general message.
 */
#include "interfaces.h"

#include "record_format.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

namespace orvocli {

namespace {

struct Entry {
    std::string name;
    unsigned flags = 0;
    std::optional<std::uint32_t> address;  // IPv4, network order
};

// Every interface address getifaddrs lists; nothing and errno set when it
// fails.
std::optional<std::vector<Entry>> Entries() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<Entry> entries;
    // Every entry is kept, even one without an IPv4 address, so MissingInterface can name
    // interfaces that are up but lack one.
    for (const ifaddrs *item = list; item != nullptr; item = item->ifa_next) {
        Entry entry;
        // A missing name becomes an empty string.
        entry.name = item->ifa_name != nullptr ? item->ifa_name : "";
        entry.flags = item->ifa_flags;
        if (item->ifa_addr != nullptr && item->ifa_addr->sa_family == AF_INET) {
            sockaddr_in address{};
            std::memcpy(&address, item->ifa_addr, sizeof address);
            entry.address = address.sin_addr.s_addr;
        }
        entries.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return entries;
}

bool Usable(const Entry &entry) {
    return entry.address && (entry.flags & IFF_UP) != 0 && (entry.flags & IFF_LOOPBACK) == 0;
}

}  // namespace

InterfaceNames ListInterfaceNames() {
    InterfaceNames names;
    if (const auto entries = Entries()) {
        for (const auto &entry : *entries) {
            if (entry.address)
                names.emplace(*entry.address, entry.name);
        }
    }
    return names;
}

std::optional<std::string> MissingInterface() {
    const auto entries = Entries();
    if (!entries)
        return std::string("cannot list the network interfaces: ") + std::strerror(errno);
    std::set<std::string> down, up;
    for (const auto &entry : *entries) {
        // One usable entry anywhere ends the search with no message.
        if (Usable(entry))
            return std::nullopt;
        // Loopback entries are left out of both name lists.
        if ((entry.flags & IFF_LOOPBACK) != 0)
            continue;
        ((entry.flags & IFF_UP) != 0 ? up : down).insert(entry.name);
    }
    const auto join = [](const std::set<std::string> &names) {
        std::string out;
        for (const auto &name : names)
            out += (out.empty() ? "" : ", ") + name;
        return out;
    };
    std::string text = "no usable IPv4 interface (";
    // For example, eth0 up with only IPv6 and wlan0 down gives "no usable IPv4 interface (no IPv4
    // address on eth0; down: wlan0)".
    if (up.empty() && down.empty())
        text += "the machine has no network interface but loopback";
    else if (up.empty())
        text += "only loopback is up; down: " + join(down);
    else
        text += "no IPv4 address on " + join(up) + (down.empty() ? "" : "; down: " + join(down));
    return text + ")";
}

std::string DiagnoseLocalFailure() {
    if (auto missing = MissingInterface())
        return *missing;
    // Reached only when a usable entry existed. The list is read again because MissingInterface
    // does not return its own.
    const auto entries = Entries();
    if (entries) {
        for (const auto &entry : *entries) {
            if (!Usable(entry))
                continue;
            const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
            if (s < 0)
                return std::string("cannot open a UDP socket: ") + std::strerror(errno);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = *entry.address;
            // Binding port 0 on each usable address tests whether the address can still take a
            // socket. The first failure becomes the message, with errno saved before close.
            const bool bound = bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
            const int error = errno;
            close(s);
            if (!bound)
                return "cannot bind a UDP socket to " + orvofmt::Ipv4Text(*entry.address) + " (" + entry.name +
                       "): " + std::strerror(error);
        }
    }
    // Reached when every bind succeeded, or when the second listing failed.
    return "a local failure (the network interfaces changed, or the system is out of sockets or memory)";
}

}  // namespace orvocli
