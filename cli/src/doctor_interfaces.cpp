/*
 * Copies each IPv4 address that getifaddrs reports into a DoctorInterface, with its interface
 * index, netmask and up, loopback, multicast and point-to-point flags. PrefixLength and InSubnet
 * then work directly on the network-order address and mask stored in each entry.
 */
#include "doctor_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cstring>

namespace orvocli {

int DoctorInterface::PrefixLength() const {
    return std::popcount(netmask);
}

bool DoctorInterface::InSubnet(std::uint32_t other) const {
    return (other & netmask) == (address & netmask);
}

std::optional<std::vector<DoctorInterface>> ListDoctorInterfaces() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<DoctorInterface> interfaces;
    for (const ifaddrs *item = list; item != nullptr; item = item->ifa_next) {
        // An interface that has only IPv6 addresses gets no entry here.
        if (item->ifa_name == nullptr || item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET)
            continue;
        DoctorInterface entry;
        entry.name = item->ifa_name;
        entry.index = static_cast<int>(if_nametoindex(item->ifa_name));
        sockaddr_in address{};
        // The address is copied into a local sockaddr_in so its fields are read from an object of
        // that type.
        std::memcpy(&address, item->ifa_addr, sizeof address);
        entry.address = address.sin_addr.s_addr;
        // With no netmask the mask stays 0, so PrefixLength gives 0 and InSubnet matches every
        // address.
        if (item->ifa_netmask != nullptr) {
            sockaddr_in mask{};
            std::memcpy(&mask, item->ifa_netmask, sizeof mask);
            entry.netmask = mask.sin_addr.s_addr;
        }
        entry.up = (item->ifa_flags & IFF_UP) != 0;
        entry.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
        entry.multicast = (item->ifa_flags & IFF_MULTICAST) != 0;
        entry.pointToPoint = (item->ifa_flags & IFF_POINTOPOINT) != 0;
        interfaces.push_back(std::move(entry));
    }
    // Freed only after every name has been copied into a std::string.
    freeifaddrs(list);
    return interfaces;
}

}  // namespace orvocli
