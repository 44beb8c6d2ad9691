// The one search that `orvo plan` and `orvo apply` make before anything
// else: every device that answers, once.
#ifndef BRISEL_CLI_BATCH_SEARCH_H
#define BRISEL_CLI_BATCH_SEARCH_H

#include "commands.h"

#include <orvo/orvo.h>

#include <vector>

namespace orvocli {

// In the order of their first answers. Throws Failure: 4 when no interface
// can reach a device, 130 when interrupted (nothing was sent then).
std::vector<DeviceRecord> FindDevices(OrvoHandle handle, const GlobalOptions &global);

}  // namespace orvocli

#endif
