// orvo set-ip TARGET --ip --mask [--gateway]: a static IPv4 setting for one
// device, refused before anything is sent when it breaks the address rules
// (provision/address_rules.h): the subnet rules unless --force, the settings no device
// should get always.
#include "address_option.h"
#include "provision/address_rules.h"
#include "commands.h"
#include "failure.h"
#include "interfaces.h"
#include "send_command.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace orvocli {

namespace {

// The option values as CLI11 fills them in: raw text until RunSetIp parses it. An empty gateway
// means --gateway was not given.
struct SetIpOptions {
    std::string target, ip, mask, gateway;
    bool force = false;
};

// Parses every address before judging any of them. It then gathers both kinds of objection into
// one message, so the user sees all of them at once. Only when there are none does it open a
// session and send. Success returns kExitSuccess; every failure leaves by a thrown Failure.
int RunSetIp(const GlobalOptions &global, const SetIpOptions &options) {
    const Target target = ParseTarget(options.target);
    const std::uint32_t ip = ParseAddressOption("--ip", options.ip);
    const std::uint32_t mask = ParseAddressOption("--mask", options.mask);
    // An absent --gateway becomes 0, and that 0 is what both the rule checks and OrvoSetNetwork
    // receive.
    const std::uint32_t gateway = options.gateway.empty() ? 0 : ParseAddressOption("--gateway", options.gateway);
    std::vector<std::string> problems;
    // --force skips only these subnet rules. AddressRefusals below runs either way, so a refused
    // setting is never sent.
    if (!options.force)
        problems = provision::AddressProblems(ip, mask, gateway);
    // Refusals are judged with this machine's interface names as well as the three addresses.
    const auto refusals = provision::AddressRefusals(ip, mask, gateway, ListInterfaceNames());
    if (!problems.empty() || !refusals.empty()) {
        std::string message;
        for (const auto &problem : problems)
            message += (message.empty() ? "" : "\n") + problem;
        for (const auto &refusal : refusals)
            message += (message.empty() ? "" : "\n") + refusal;
        // The closing line depends on refusals alone. When any refusal is present, --force would
        // not help, so the message says so even if subnet problems are listed too. This exits with
        // kExitUsage before any Session exists.
        throw Failure(kExitUsage,
                      message + (refusals.empty() ? "\nnothing was sent (--force sends it anyway)"
                                                  : "\nnothing was sent (--force does not send this either)"));
    }
    Session session(global);
    // The callback only carries the three parsed addresses into OrvoSetNetwork. The handle,
    // hardware address and password are the ones SendCommand passes to it.
    SendCommand(session, global, target, [&](OrvoHandle handle, const std::uint8_t *mac, const char *password) {
        return OrvoSetNetwork(handle, mac, ip, mask, gateway, password);
    });
    return kExitSuccess;
}

}  // namespace

Command AddSetIpCommand(CLI::App &app) {
    // The options sit behind a shared_ptr for two reasons. CLI11 writes into these fields while
    // parsing, after this function has returned, and the run lambda captures the same pointer to
    // read them afterwards.
    auto options = std::make_shared<SetIpOptions>();
    auto *command = app.add_subcommand("set-ip", "Give a device a static IPv4 address");
    command->add_option("TARGET", options->target, "Hardware address or IPv4 address")->required();
    command->add_option("--ip", options->ip, "New IPv4 address")->required()->type_name("ADDR");
    command->add_option("--mask", options->mask, "New subnet mask")->required()->type_name("ADDR");
    command->add_option("--gateway", options->gateway, "New default gateway (default 0.0.0.0, none)")
        ->type_name("ADDR");
    command->add_flag("--force", options->force, "Send addresses that break the subnet rules anyway");
    return {command, [options](const GlobalOptions &global) {
                return RunSetIp(global, *options);
            }};
}

}  // namespace orvocli
