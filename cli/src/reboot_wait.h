// reboot --wait: after the device accepted the reboot, waits until it has gone
// silent and answers again, and reports how long it was away.
#ifndef BRISEL_CLI_REBOOT_WAIT_H
#define BRISEL_CLI_REBOOT_WAIT_H

#include "commands.h"
#include "record_format.h"

#include <orvo/orvo.h>

namespace orvocli {

// Short searches about once a second, each ending as soon as the device
// answers (a query of a silent device would block for its whole reply time).
// Returns the exit status once the device is back; throws Failure: status 3
// when it never went down or did not come back within timeoutSeconds, 130
// when interrupted.
int WaitForReboot(OrvoHandle handle, const GlobalOptions &global, const orvofmt::Mac &mac, double timeoutSeconds);

}  // namespace orvocli

#endif
