/*
 * Checks an IPv4 address, subnet mask and gateway, all passed in network byte order, and turns
 * each finding into a sentence that names the fields by the caller's names. AddressProblems
 * reports what depends on a sensible mask: a non-contiguous mask, a host that is its subnet's
 * network or broadcast address, or a gateway outside the subnet. AddressRefusals reports addresses
 * no device may take, an address this host holds, an all-zero mask and an unusable gateway. Each
 * function converts to host order with ntohl before any bit arithmetic and uses network order only
 * for text.
 */
#include "provision/address_rules.h"

#include "record_format.h"

#include <arpa/inet.h>

#include <bit>

namespace provision {

bool ContiguousMask(std::uint32_t mask) {
    const std::uint32_t m = ntohl(mask);
    return (~m & (~m + 1)) == 0;
}

std::string SubnetText(std::uint32_t ip, std::uint32_t mask) {
    const std::uint32_t m = ntohl(mask);
    const std::string network = orvofmt::Ipv4Text(htonl(ntohl(ip) & m));
    if (ContiguousMask(mask))
        return network + "/" + std::to_string(std::popcount(m));
    return network + " with mask " + orvofmt::Ipv4Text(mask);
}

std::vector<std::string> AddressProblems(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                                         const AddressNames &names) {
    std::vector<std::string> problems;
    const std::uint32_t m = ntohl(mask), host = ntohl(ip), gw = ntohl(gateway);
    const bool contiguous = ContiguousMask(mask);
    const std::string ipName = std::string(names.ip) + " " + orvofmt::Ipv4Text(ip);
    // A non-contiguous mask is reported, and the network and broadcast tests below are skipped for
    // it because they assume a prefix.
    if (!contiguous)
        problems.push_back(std::string(names.mask) + " " + orvofmt::Ipv4Text(mask) +
                           " is not a contiguous subnet mask (ones, then zeros: e.g. 255.255.255.0)");
    // /31 and /32 subnets have no network or broadcast address to avoid.
    if (contiguous && std::popcount(m) <= 30) {
        if ((host & ~m) == 0)
            problems.push_back(ipName + " is the network address of the subnet " + SubnetText(ip, mask) +
                               ", not a device's address");
        else if ((host | m) == 0xffffffffu)
            problems.push_back(ipName + " is the broadcast address of the subnet " + SubnetText(ip, mask) +
                               ", not a device's address");
    }
    if (gw != 0 && (gw & m) != (host & m))
        problems.push_back(std::string(names.gateway) + " " + orvofmt::Ipv4Text(gateway) + " is not in the subnet " +
                           SubnetText(ip, mask) + " of " + ipName);
    return problems;
}

std::vector<std::string> AddressRefusals(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                                         const LocalAddresses &local, const AddressNames &names) {
    std::vector<std::string> refusals;
    const std::uint32_t m = ntohl(mask), host = ntohl(ip), gw = ntohl(gateway);
    const std::string ipName = std::string(names.ip) + " " + orvofmt::Ipv4Text(ip);
    const std::string gatewayName = std::string(names.gateway) + " " + orvofmt::Ipv4Text(gateway);
    if (host == 0xffffffffu)
        refusals.push_back(ipName + " is the broadcast address of every network, not a device's address");
    else if ((host >> 24) == 0)
        refusals.push_back(ipName + " is in 0.0.0.0/8, which stands for this network, not a device's address");
    else if ((host >> 24) == 127)
        refusals.push_back(ipName + " is a loopback address (127.0.0.0/8): the device could only reach itself");
    else if ((host >> 28) == 0xe)
        refusals.push_back(ipName + " is a multicast address (224.0.0.0/4), not a device's address");
    else if ((host >> 28) == 0xf)
        refusals.push_back(ipName + " is in the reserved block 240.0.0.0/4, which devices cannot use");
    // local is searched with the address as passed, in network order; the interface name is
    // escaped because it becomes message text.
    if (const auto held = local.find(ip); held != local.end())
        refusals.push_back(ipName + " is held by this host (interface " + orvofmt::EscapeControls(held->second) +
                           "): the device and this host would clash");
    if (m == 0)
        refusals.push_back(std::string(names.mask) +
                           " 0.0.0.0 is no subnet mask: every address would be local to the device (e.g. "
                           "255.255.255.0)");
    // The zero test keeps an absent gateway from matching a host address of 0.0.0.0.
    if (gw != 0 && gw == host)
        refusals.push_back(gatewayName + " is the device's own address (" + names.ip +
                           "): a device cannot be its own gateway");
    // /31 and /32 subnets have no network or broadcast address to avoid.
    if (gw != 0 && ContiguousMask(mask) && std::popcount(m) <= 30 && (gw & m) == (host & m)) {
        // Only a gateway inside the host's subnet is tested here, with the same network and
        // broadcast tests as for the host above; one outside the subnet is left to
        // AddressProblems.
        if ((gw & ~m) == 0)
            refusals.push_back(gatewayName + " is the network address of the subnet " + SubnetText(ip, mask) +
                               ", not a router's address");
        else if ((gw | m) == 0xffffffffu)
            refusals.push_back(gatewayName + " is the broadcast address of the subnet " + SubnetText(ip, mask) +
                               ", not a router's address");
    }
    return refusals;
}

}  // namespace provision
