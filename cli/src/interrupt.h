// SIGINT and SIGTERM. While a search or a prompt waits, a signal only wakes
// it (InterruptFd() becomes readable) so that it can stop in order; while a
// blocking library call runs (a query or a command, which cannot be stopped),
// the signal ends the process at once with status 130; while changes run
// (OrderlyStop), the first signal stops the run in order and the second ends
// the process.
#ifndef BRISEL_CLI_INTERRUPT_H
#define BRISEL_CLI_INTERRUPT_H

#include <chrono>
#include <functional>
#include <string>
#include <thread>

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

// For the lifetime of this object, while changes run: the first signal (or
// one that came before) asks the run to stop in order, no new device, the
// started ones finish (Fd() becomes readable, Requested() true); the second
// ends the process at once with status 130, after the last act (LastAct)
// when one is armed; a third does not wait for that.
class OrderlyStop {
public:
    // Throws Failure (status 4) when no pipe can be made.
    OrderlyStop();
    ~OrderlyStop();
    OrderlyStop(const OrderlyStop &) = delete;
    OrderlyStop &operator=(const OrderlyStop &) = delete;

    int Fd() const;
    static bool Requested();
};

// The file that a signal which ends an orderly stop at once removes on the
// way out (a report half written); at most 4095 bytes, else none.
void RemoveOnInterrupt(const std::string &path);

// While it lives, the second signal of an orderly stop runs act (after
// "orvo: interrupted again: ending once the report is written") on a thread
// of its own, then ends the process with status 130.
class LastAct {
public:
    // Throws Failure (status 4) when no pipe can be made.
    explicit LastAct(std::function<void()> act);
    ~LastAct();
    LastAct(const LastAct &) = delete;
    LastAct &operator=(const LastAct &) = delete;

private:
    void Wait();

    std::function<void()> act_;
    std::thread thread_;
};

// Blocks SIGINT and SIGTERM in the calling thread, so that they reach the
// thread that waits for them: the first act of the tool's worker threads.
void BlockSignalsInThisThread();

}  // namespace orvocli

#endif
