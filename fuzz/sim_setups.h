// The device setups under which the simulator target handles its requests;
// the first byte of an input picks one. Shared with the corpus generator so
// that its seeds pick the setup they were made for.
#pragma once

#include <cstdint>
#include <vector>

#include "config.h"

namespace fuzzsupport {

// The simulator's interface on the first lab link: 10.77.1.2, host order.
// Its first device gets the hardware address 02:4f:0a:4d:01:02.
constexpr uint32_t kSimulatorInterface = 0x0A4D0102;

enum SimSetup : uint8_t {
    kSimPlain,       // one device, empty password in clear
    kSimSeveral,     // four devices, a password in clear
    kSimChallenged,  // a fixed challenge: commands carry the digest
    kSimTalkative,   // every optional element, repeated replies, a failing command
    kSimPadded,      // replies padded to an exact size, few elements
    kSimWithdrawn,   // answers searches only, ignores commands
    kSimSetupCount
};

// The setups, indexed by SimSetup.
const std::vector<sim::Config> &SimSetups();

constexpr const char *kSimPassword = "admin";
constexpr const char *kSimChallengedPassword = "secret";

}  // namespace fuzzsupport
