// orvo set-dhcp TARGET on|off: switches one device's DHCP mode.
#include "commands.h"
#include "failure.h"
#include "send_command.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace orvocli {

namespace {

struct SetDhcpOptions {
    std::string target, state;
};

int RunSetDhcp(const GlobalOptions &global, const SetDhcpOptions &options) {
    const Target target = ParseTarget(options.target);
    // The IsMember check lets only on or off through, so any state other than on means off, sent
    // as 0.
    const bool on = options.state == "on";
    Session session(global);
    // The lambda captures on by reference; SendCommand calls it with the handle, the resolved
    // address and the password.
    SendCommand(session, global, target, [&](OrvoHandle handle, const std::uint8_t *mac, const char *password) {
        return OrvoSetDHCP(handle, mac, on ? 1u : 0u, password);
    });
    return kExitSuccess;
}

}  // namespace

Command AddSetDhcpCommand(CLI::App &app) {
    auto options = std::make_shared<SetDhcpOptions>();
    auto *command = app.add_subcommand("set-dhcp", "Switch a device's DHCP mode");
    command->add_option("TARGET", options->target, "Hardware address or IPv4 address")->required();
    command->add_option("STATE", options->state, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}).description(""))
        ->type_name("on|off");
    return {command, [options](const GlobalOptions &global) {
                return RunSetDhcp(global, *options);
            }};
}

}  // namespace orvocli
