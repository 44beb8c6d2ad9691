// One configuration command to one device: the target resolved, the password
// read, the command sent and its outcome checked.
#ifndef BRISEL_CLI_SEND_COMMAND_H
#define BRISEL_CLI_SEND_COMMAND_H

#include "commands.h"
#include "record_format.h"
#include "session.h"
#include "target.h"

#include <orvo/orvo.h>

#include <cstdint>
#include <functional>

namespace orvocli {

// Sends the command to the device (the library call with the hardware
// address and the password); returns the status the library gave.
using DeviceCall = std::function<std::int32_t(OrvoHandle handle, const std::uint8_t *mac, const char *password)>;

// Returns the hardware address of the device that accepted the command;
// throws Failure otherwise (status 2, nothing sent, for a password longer
// than the device takes: a query first tells whether it offers a challenge).
// A signal while the library blocks on the command ends the process at once.
orvofmt::Mac SendCommand(Session &session, const GlobalOptions &global, const Target &target, const DeviceCall &call);

}  // namespace orvocli

#endif
