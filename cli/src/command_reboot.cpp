// orvo reboot TARGET [--wait [--timeout]]: reboots one device and, with
// --wait, waits until it is back (reboot_wait.h).
#include "commands.h"
#include "failure.h"
#include "reboot_wait.h"
#include "send_command.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace orvocli {

namespace {

struct RebootOptions {
    std::string target;
    bool wait = false;
    double timeoutSeconds = 60;
};

// SendCommand resolves the target and sends the reboot with the password; the address it returns
// is the one WaitForReboot later watches.
int RunReboot(const GlobalOptions &global, const RebootOptions &options) {
    const Target target = ParseTarget(options.target);
    Session session(global);
    const orvofmt::Mac mac =
        SendCommand(session, global, target, [](OrvoHandle handle, const std::uint8_t *address, const char *password) {
            return OrvoRebootDevice(handle, address, password);
        });
    // Without --wait, success is reported as soon as the reboot command has been sent.
    if (!options.wait)
        return kExitSuccess;
    // The exit status is whatever WaitForReboot returns for this address and timeout.
    return WaitForReboot(session.Get(), global, mac, options.timeoutSeconds);
}

}  // namespace

Command AddRebootCommand(CLI::App &app) {
    auto options = std::make_shared<RebootOptions>();
    auto *command = app.add_subcommand("reboot", "Reboot a device");
    command->add_option("TARGET", options->target, "Hardware address or IPv4 address")->required();
    auto *waitFlag =
        command->add_flag("--wait", options->wait, "Wait until the device has gone down and answers again");
    // The timeout is limited to 0.001 through 86400 seconds, and needs makes the parser reject
    // --timeout given without --wait.
    command->add_option("--timeout", options->timeoutSeconds, "Seconds to wait at most (default 60)")
        ->check(SecondsRange(0.001, 86400.0))
        ->type_name("SECONDS")
        ->needs(waitFlag);
    return {command, [options](const GlobalOptions &global) {
                return RunReboot(global, *options);
            }};
}

}  // namespace orvocli
