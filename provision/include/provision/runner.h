// Carries out the changes of a checked plan: the first change alone, then up
// to a number of devices at a time, each worker with a DeviceLink of its own
// and one device at a time, every change verified by querying the device
// until it reports the wanted values. No search runs meanwhile: the answers
// would make every device draw a new challenge and void the digests the
// other workers are about to send.
#ifndef BRISEL_PROVISION_RUNNER_H
#define BRISEL_PROVISION_RUNNER_H

#include "provision/device_link.h"
#include "provision/live_check.h"
#include "provision/plan.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace provision {

// The most devices changed at a time that a run takes.
inline constexpr unsigned kMaxParallel = 64;

struct RunnerOptions {
    unsigned parallel = 4;
    std::optional<unsigned> maxFailures = 1;  // none: keep going
    std::chrono::milliseconds verifyTimeout{30000};
    std::chrono::milliseconds verifyPeriod{1000};
    std::string password;  // for devices the map does not list
    PasswordMap passwords;
};

// The password a row's device gets: its own from the map, else the common one.
const std::string &PasswordFor(const RunnerOptions &options, const orvofmt::Mac &mac);

// A device that offers no challenge takes the password in clear, behind a
// length of one byte: at most this many bytes.
inline constexpr std::size_t kMaxClearPasswordBytes = 255;

// Why the device (named in the text) cannot take the password: empty when
// it can, that is when it offers a challenge (the password then travels as a
// digest of any length) or the password fits in clear.
std::string PasswordTooLong(const std::string &password, bool challenge, const std::string &device);

// The rows to change whose device cannot take its password, by line, as the
// search found the devices: a run sends nothing while there are any.
std::vector<PlanProblem> PasswordsTooLong(const LiveCheck &check, const RunnerOptions &options);

struct RunnerHooks {
    // One link per worker, all opened before the first change; what it
    // throws ends the run before anything is sent.
    std::function<std::unique_ptr<DeviceLink>()> openLink;
    // Runs first on each worker thread (the tool blocks its signals there,
    // so that they reach the thread that waits for them).
    std::function<void()> workerStarted;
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
// when this returns. Throws Error (local) when no event can be made, and
// what openLink throws, both before anything is sent.
RunOutcome ApplyChanges(LiveCheck &check, const RunnerOptions &options, const RunnerHooks &hooks);

}  // namespace provision

#endif
