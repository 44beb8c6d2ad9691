/*
 * Resolves the target to one hardware address, reads that device's password and sends one command.
 * A password over the clear limit is first checked against a device query that tells whether a
 * challenge is offered, so a password the device cannot take is refused with nothing sent. The
 * command runs through RunBlocking, and its status is judged by CheckStatus as a command.
 */
#include "send_command.h"

#include "device_keys.h"
#include "failure.h"
#include "password.h"

#include <string>

namespace orvocli {

orvofmt::Mac SendCommand(Session &session, const GlobalOptions &global, const Target &target, const DeviceCall &call) {
    RequireInterface();
    const orvofmt::Mac mac = Resolve(session.Get(), global, target);
    const std::string device = orvofmt::MacText(mac.data());
    const std::string password = ReadPassword(global.passwordFile, device);
    if (password.size() > kMaxClearPasswordBytes) {
        // Only a device that offers a challenge takes a password this long;
        // a query tells whether it does.
        DeviceRecord record{};
        const std::int32_t queried = RunBlocking([&] { return OrvoGetDeviceInfo(session.Get(), mac.data(), &record); });
        // Judged as a query (command false), so a timeout reads "did not answer" rather than
        // blaming the command.
        CheckStatus(session.Get(), queried, device, false);
        if (const std::string why = PasswordTooLong(password, orvofmt::HasField(record, VALID_CHALLENGE), device);
            !why.empty())
            throw Failure(kExitUsage, why + "; nothing was sent");
    }
    const std::int32_t status = RunBlocking([&] { return call(session.Get(), mac.data(), password.c_str()); });
    CheckStatus(session.Get(), status, device, true);
    return mac;
}

}  // namespace orvocli
