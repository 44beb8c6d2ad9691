// The rules a device's static address setting must follow before it is
// sent (set-ip, the rows of a plan, a range of `orvo plan`): a contiguous
// mask, an address that is neither the network nor the broadcast address of
// its subnet, a gateway inside the subnet (rules that force waives), and the
// settings no device should get at all. Addresses in network byte order.
#ifndef BRISEL_PROVISION_ADDRESS_RULES_H
#define BRISEL_PROVISION_ADDRESS_RULES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace provision {

// This host's IPv4 addresses (network byte order), each with the name of
// the interface that holds it.
using LocalAddresses = std::map<std::uint32_t, std::string>;

// How the three values are named in the messages: the options of set-ip or
// the columns of a plan.
struct AddressNames {
    const char *ip = "--ip";
    const char *mask = "--mask";
    const char *gateway = "--gateway";
};

// The names of a plan's columns.
inline constexpr AddressNames kPlanColumnNames{"ip", "subnet_mask", "gateway"};

// Each rule the setting breaks, as a message naming the values: a mask that
// is not contiguous, an address that is the network or broadcast address of
// its subnet (not for /31 and /32), a gateway outside the subnet (0.0.0.0 is
// no gateway). Empty when it follows them all.
std::vector<std::string> AddressProblems(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                                         const AddressNames &names = {});

// The settings no device should get, force or not, each as a message
// naming the values and saying why: an address in 0.0.0.0/8, 127.0.0.0/8,
// 224.0.0.0/4 or 240.0.0.0/4, or 255.255.255.255; the mask 0.0.0.0; a
// gateway that is the device's own address, or the network or broadcast
// address of its subnet (not for /31 and /32); an address that an interface
// of this host holds. Empty when none applies.
std::vector<std::string> AddressRefusals(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                                         const LocalAddresses &local, const AddressNames &names = {});

// "10.77.2.0/24", or the network and the mask when the mask is not
// contiguous.
std::string SubnetText(std::uint32_t ip, std::uint32_t mask);

bool ContiguousMask(std::uint32_t mask);

}  // namespace provision

#endif
