/*
 * Builds the device setups of the simulator target once and returns the same table on every call,
 * indexed by SimSetup; each entry starts as a default sim::Config and only the fields a setup
 * needs are changed.
 */
#include "sim_setups.h"

namespace fuzzsupport {
namespace {

std::vector<sim::Config> MakeSetups() {
    // Every entry is default-constructed first, so kSimPlain, which nothing below touches, is the
    // default configuration as it stands.
    std::vector<sim::Config> setups(kSimSetupCount);

    sim::Config &several = setups[kSimSeveral];
    several.count = 4;
    several.password = kSimPassword;
    several.product = "Camera {n}";

    sim::Config &challenged = setups[kSimChallenged];
    challenged.challenge = std::array<uint8_t, 14>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    challenged.password = kSimChallengedPassword;

    sim::Config &talkative = setups[kSimTalkative];
    talkative.elements = {{4, {'t', 'e', 'x', 't'}}, {12, {0x12, 0x34}}, {15, {10, 77, 1, 9}}, {22, {7}},
                          {24, {1, 2, 3}},           {200, {0xEE}}};
    talkative.discovery.repeat = 2;
    talkative.command.repeat = 2;
    talkative.commandResult = 3;
    talkative.commandCode = 7;
    talkative.commandMessage = "Busy";
    talkative.dhcp = 1;

    sim::Config &padded = setups[kSimPadded];
    padded.discovery.size = 1456;
    padded.command.size = 300;
    padded.omit = {2, 3, 11, 16, 13, 20, 21};
    padded.rebootMs = 1;

    sim::Config &withdrawn = setups[kSimWithdrawn];
    withdrawn.broadcastOnly = true;
    withdrawn.ignoreCommands = true;
    return setups;
}

}  // namespace

const std::vector<sim::Config> &SimSetups() {
    // Made on the first call as a function-local static; every later call returns the same vector.
    static const std::vector<sim::Config> setups = MakeSetups();
    return setups;
}

}  // namespace fuzzsupport
