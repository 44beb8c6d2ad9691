// Exit statuses of the tool and the failure that carries one to main().
#ifndef BRISEL_CLI_FAILURE_H
#define BRISEL_CLI_FAILURE_H

#include "provision/error.h"

#include <stdexcept>
#include <string>

namespace orvocli {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitRefused = 1,   // the device refused the command
    kExitUsage = 2,     // usage or invalid input
    kExitNoAnswer = 3,  // no device found, or the device did not answer in time
    kExitLocal = 4,     // local failure: no usable interface, a socket error
    kExitInterrupted = 130,
};

// Ends the command: main() prints "orvo: " and the message on standard error
// (nothing when the message is empty) and exits with the status.
class Failure : public std::runtime_error {
public:
    Failure(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
    int Status() const { return status_; }

private:
    int status_;
};

// The provisioning engine's error as the tool ends a command with it: 130
// for a stop, 4 for this machine.
inline Failure FailureOf(const provision::Error &error) {
    return Failure(error.GetKind() == provision::Error::Kind::Interrupted ? kExitInterrupted : kExitLocal,
                   error.what());
}

}  // namespace orvocli

#endif
