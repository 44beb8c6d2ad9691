// The addresses that options give (set-ip, plan), parsed for the tool.
#ifndef BRISEL_CLI_ADDRESS_OPTION_H
#define BRISEL_CLI_ADDRESS_OPTION_H

#include <cstdint>
#include <string>

namespace orvocli {

// The address text of an option (named in the message) in network byte
// order; throws Failure (status 2) for text that is not an IPv4 address.
std::uint32_t ParseAddressOption(const char *option, const std::string &text);

}  // namespace orvocli

#endif
