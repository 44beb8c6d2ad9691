#include "send_command.h"

#include "password.h"

#include <string>

namespace orvocli {

orvofmt::Mac SendCommand(Session &session, const GlobalOptions &global, const Target &target, const DeviceCall &call) {
    RequireInterface();
    const orvofmt::Mac mac = Resolve(session.Get(), global, target);
    const std::string device = orvofmt::MacText(mac.data());
    const std::string password = ReadPassword(global.passwordFile, device);
    const std::int32_t status = RunBlocking([&] { return call(session.Get(), mac.data(), password.c_str()); });
    CheckStatus(session.Get(), status, device, true);
    return mac;
}

}  // namespace orvocli
