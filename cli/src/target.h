// TARGET as the user types it, a hardware address or an IPv4 address, and the
// one device it names.
#ifndef BRISEL_CLI_TARGET_H
#define BRISEL_CLI_TARGET_H

#include "commands.h"
#include "record_format.h"

#include <orvo/orvo.h>

#include <cstdint>
#include <optional>
#include <string>

namespace orvocli {

struct Target {
    std::string text;  // as typed
    std::optional<orvofmt::Mac> mac;
    std::optional<std::uint32_t> ip;  // network byte order
};

// Throws Failure (status 2) for text that is neither, or that names a group
// of devices (a broadcast or multicast hardware address).
Target ParseTarget(const std::string &text);

// The hardware address of the target: as typed, or of the one device that
// reports the IPv4 address, found by a search. Throws Failure: status 3 when
// no device reports it, 2 when several do, 130 when interrupted.
orvofmt::Mac Resolve(OrvoHandle handle, const GlobalOptions &global, const Target &target);

}  // namespace orvocli

#endif
