// SIGINT and SIGTERM. While a search or a prompt waits, a signal only wakes
// it (InterruptFd() becomes readable) so that it can stop in order; while a
// blocking library call runs (a query or a command, which cannot be stopped),
// the signal ends the process at once with status 130.
#ifndef BRISEL_CLI_INTERRUPT_H
#define BRISEL_CLI_INTERRUPT_H

#include <chrono>

namespace orvocli {

// Installs the handlers; call once before anything else.
void InstallInterruptHandlers();
// Readable once a signal has come (and stays so).
int InterruptFd();
bool Interrupted();
// Waits until the time comes or a signal does; false when a signal came.
bool SleepUntil(std::chrono::steady_clock::time_point when);

// For the lifetime of this object a signal ends the process at once.
class ImmediateInterrupt {
public:
    ImmediateInterrupt();
    ~ImmediateInterrupt();
    ImmediateInterrupt(const ImmediateInterrupt &) = delete;
    ImmediateInterrupt &operator=(const ImmediateInterrupt &) = delete;
};

}  // namespace orvocli

#endif
