// orvo info TARGET: everything one device reports, from a query of it.
#include "commands.h"
#include "failure.h"
#include "interfaces.h"
#include "output.h"
#include "session.h"
#include "target.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace orvocli {

namespace {

// Steps run in order: parse the target, open the session, require an interface, resolve the target
// to a hardware address, then query the device; the status is checked against that address's text
// before anything is written.
int RunInfo(const GlobalOptions &global, const std::string &targetText) {
    const Target target = ParseTarget(targetText);
    Session session(global);
    RequireInterface();
    const orvofmt::Mac mac = Resolve(session.Get(), global, target);
    DeviceRecord record{};
    const std::int32_t status = RunBlocking([&] { return OrvoGetDeviceInfo(session.Get(), mac.data(), &record); });
    CheckStatus(session.Get(), status, orvofmt::MacText(mac.data()), false);
    WriteOut(InfoText(global.format, record, ListInterfaceNames()), global.format);
    return kExitSuccess;
}

}  // namespace

Command AddInfoCommand(CLI::App &app) {
    // The option writes into a shared string that the returned action also holds, so the value
    // parsed later is still there when RunInfo runs.
    auto target = std::make_shared<std::string>();
    auto *command = app.add_subcommand("info", "Show everything a device reports");
    command->add_option("TARGET", *target, "Hardware address or IPv4 address")->required();
    return {command, [target](const GlobalOptions &global) {
                return RunInfo(global, *target);
            }};
}

}  // namespace orvocli
