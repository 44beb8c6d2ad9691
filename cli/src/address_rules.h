// The rules a static address setting must follow before it is sent: a
// contiguous mask, an address that is neither the network nor the broadcast
// address of its subnet, a gateway inside the subnet.
#ifndef BRISEL_CLI_ADDRESS_RULES_H
#define BRISEL_CLI_ADDRESS_RULES_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvocli {

// How the three values are named in the messages: the options of set-ip or
// the columns of a plan.
struct AddressNames {
    const char *ip = "--ip";
    const char *mask = "--mask";
    const char *gateway = "--gateway";
};

// Every broken rule, as a message; addresses in network byte order.
std::vector<std::string> AddressProblems(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                                         const AddressNames &names = {});

// "10.77.1.0/24", or "10.77.1.0 with mask 255.0.255.0" for a mask that is
// not contiguous.
std::string SubnetText(std::uint32_t ip, std::uint32_t mask);

bool ContiguousMask(std::uint32_t mask);

}  // namespace orvocli

#endif
