// The machine's IPv4 interfaces, as the tool needs them: the name of the
// interface that holds a local address, and the cause of a local failure.
#ifndef BRISEL_CLI_INTERFACES_H
#define BRISEL_CLI_INTERFACES_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orvocli {

// Local IPv4 address (network byte order) -> interface name.
using InterfaceNames = std::map<std::uint32_t, std::string>;
InterfaceNames ListInterfaceNames();

// Why no search or command can leave this machine: no interface that is up
// and has an IPv4 address, loopback aside (the library's own rule). Nothing
// when there is one.
std::optional<std::string> MissingInterface();

// The cause of a local failure the library reported without naming it: the
// missing interface, or a UDP socket that cannot be bound to a local address
// (only opened and bound, nothing is sent), or else a general text.
std::string DiagnoseLocalFailure();

}  // namespace orvocli

#endif
