// The addresses of set-ip as options give them, and the rules a device's
// address setting must follow.
#ifndef BRISEL_CLI_ADDRESS_RULES_H
#define BRISEL_CLI_ADDRESS_RULES_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvocli {

// The address text of an option (named in the message) in network byte
// order; throws Failure (status 2) for text that is not an IPv4 address.
std::uint32_t ParseAddressOption(const char *option, const std::string &text);

// Each rule the setting breaks, as a message naming the options: a mask that
// is not contiguous, an address that is the network or broadcast address of
// its subnet (not for /31 and /32), a gateway outside the subnet (0.0.0.0 is
// no gateway). Empty when it follows them all. Addresses in network order.
std::vector<std::string> AddressProblems(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway);

}  // namespace orvocli

#endif
