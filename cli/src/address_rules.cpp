/*
 * Checks a static IPv4 setting before it is sent, and formats its subnet for messages. Values
 * arrive in network byte order and go through ntohl before any bit arithmetic, so masks and hosts
 * compare as plain numbers. AddressProblems collects every broken rule instead of stopping at the
 * first. ContiguousMask decides which of its checks apply, and SubnetText names the subnet in its
 * messages.
 */
#include "address_rules.h"

#include "failure.h"
#include "record_format.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include <bit>

namespace orvocli {

std::uint32_t ParseAddressOption(const char *option, const std::string &text) {
    const auto address = orvofmt::ParseIpv4(text);
    if (!address)
        throw Failure(kExitUsage, fmt::format("{} '{}' is not an IPv4 address (four numbers 0-255 joined by dots)",
                                              option, orvofmt::EscapeControls(text)));
    return *address;
}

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

}  // namespace orvocli
