// Carries out the changes of a checked plan: the first change alone, then up
// to a number of devices at a time, each worker with a library connection of
// its own and one device at a time, every change verified by querying the
// device until it reports the wanted values. No search runs meanwhile: the
// answers would make every device draw a new challenge and void the digests
// the other workers are about to send.
#ifndef BRISEL_CLI_BATCH_RUNNER_H
#define BRISEL_CLI_BATCH_RUNNER_H

#include "plan_check.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvocli {

// The calls a worker makes, on a library handle of its own (a fake in the
// tests). Results as the library's: 0 done, 1..255 the device's result, -1,
// -2.
class DeviceLink {
public:
    struct Error {
        std::int32_t code = 0;
        std::string message;  // as the device sent it: the report escapes it
    };
    virtual ~DeviceLink() = default;
    virtual std::int32_t SetNetwork(const orvofmt::Mac &mac, std::uint32_t ip, std::uint32_t mask,
                                    std::uint32_t gateway, const std::string &password) = 0;
    virtual std::int32_t SetDhcp(const orvofmt::Mac &mac, bool on, const std::string &password) = 0;
    virtual std::int32_t Reboot(const orvofmt::Mac &mac, const std::string &password) = 0;
    virtual std::int32_t Query(const orvofmt::Mac &mac, DeviceRecord &record) = 0;
    // Of the last call.
    virtual Error LastError() = 0;
    // Why a call failed with -1 on this machine (no interface, no socket).
    virtual std::string LocalFailure() = 0;
};

struct RunnerOptions {
    unsigned parallel = 4;
    std::optional<unsigned> maxFailures = 1;  // none: keep going
    std::chrono::milliseconds verifyTimeout{30000};
    std::chrono::milliseconds verifyPeriod{1000};
    std::string password;                            // for devices the map does not list
    std::map<std::uint64_t, std::string> passwords;  // by hardware address
};

struct RunnerHooks {
    // One link per worker; throws Failure when none can be had.
    std::function<std::unique_ptr<DeviceLink>()> openLink;
    // With the rows that have finished since it last ran, on the calling
    // thread, as soon as they finish.
    std::function<void(const std::vector<std::size_t> &rows)> rowsFinished;
    // After every step in which rows finished (after rowsFinished) or
    // started: with the rows about to start, maybe none, each already marked
    // sent, on the calling thread, before any of them goes to a worker. When
    // it returns true the report, where one is kept, must hold them as sent;
    // the finished rows may follow later. false: they could not be
    // recorded, so neither they nor any later row is started (those running
    // finish).
    std::function<bool(const std::vector<std::size_t> &rows)> rowsStarting;
    // A descriptor that becomes readable when the run is to stop (no new
    // device, the started ones finish), and a test whether it has.
    int stopFd = -1;
    std::function<bool()> stopRequested;
};

struct RunOutcome {
    bool interrupted = false;
    bool localFailure = false;
    bool notRecorded = false;  // rowsStarting returned false: the run stopped there
};

// Runs check.order and writes each row's final status into check.rows: a
// row is sent from its start until its outcome is known, and none is sent
// when this returns.
RunOutcome ApplyChanges(LiveCheck &check, const RunnerOptions &options, const RunnerHooks &hooks);

}  // namespace orvocli

#endif
