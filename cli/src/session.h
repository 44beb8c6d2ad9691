// One open handle of the discovery library for the device family the global
// options name, and the tool's outcome of the library's calls on it.
#ifndef BRISEL_CLI_SESSION_H
#define BRISEL_CLI_SESSION_H

#include "commands.h"
#include "device_search.h"
#include "provision/device_link.h"
#include "record_format.h"

#include <orvo/orvo.h>

#include <cstdint>
#include <functional>
#include <string>

namespace orvocli {

class Session {
public:
    // Throws Failure: status 2 for a --guid or --magic that does not parse,
    // 4 when the library cannot open a handle.
    explicit Session(const GlobalOptions &global);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    OrvoHandle Get() const { return handle_; }
    // Hands the handle over: the caller closes it.
    OrvoHandle Release();

private:
    OrvoHandle handle_ = nullptr;
};

// The idle and total time of one search, from the global options.
DeviceSearch::Times SearchTimes(const GlobalOptions &global);

// Throws Failure (status 4) when no interface can reach a device.
void RequireInterface();

// The handle's last error: its code and its text, escaped (safe to print),
// or as the device sent it when the output escapes it itself.
provision::CallError GetLastError(OrvoHandle handle, bool escaped = true);

// Turns the status of a query or command about device into the tool's
// outcome: returns for success, else throws Failure with status 1 (refused),
// 3 (no answer) or 4 (local failure, diagnosed).
void CheckStatus(OrvoHandle handle, std::int32_t status, const std::string &device, bool command);

// Runs one blocking call of the library: a signal meanwhile ends the process
// at once, since the call cannot be stopped.
std::int32_t RunBlocking(const std::function<std::int32_t()> &call);

}  // namespace orvocli

#endif
