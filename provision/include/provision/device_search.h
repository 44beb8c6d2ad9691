// One search for devices, run as an asynchronous search of the library whose
// end the caller's times decide, so that a stop can end it at once; and the
// one search that a plan is held against.
#ifndef BRISEL_PROVISION_DEVICE_SEARCH_H
#define BRISEL_PROVISION_DEVICE_SEARCH_H

#include "provision/library_calls.h"

#include <orvo/orvo.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

namespace provision {

using Clock = std::chrono::steady_clock;

// How a search may be stopped, and who hears how it goes.
struct SearchHooks {
    // A descriptor that becomes readable when the search is to stop, and
    // the test whether it has (-1 and empty: none).
    int stopFd = -1;
    std::function<bool()> stopRequested;
    // The number of devices that answered so far, at least every tenth of a
    // second while the search waits (none: the search sleeps until its end).
    std::function<void(std::size_t devices)> progress;
};

class DeviceSearch {
public:
    enum class End { Idle, Total, Until, Stopped, Interrupted };

    struct Times {
        std::uint32_t idleMs = 1000;                  // no new device for this long
        std::optional<std::uint32_t> totalMs = 5000;  // since the start
        std::optional<Clock::time_point> until;       // a fixed end
    };

    // Called for every answer taken from the library, repeats included;
    // returning false ends the search (End::Stopped).
    using OnRecord = std::function<bool(const DeviceRecord &record)>;

    // The calls must outlive the search. Throws Error (local) when no event
    // can be made.
    DeviceSearch(const LibraryCalls &calls, OrvoHandle handle);
    ~DeviceSearch();
    DeviceSearch(const DeviceSearch &) = delete;
    DeviceSearch &operator=(const DeviceSearch &) = delete;

    // Starts a search and waits for its end (End::Interrupted: the hooks'
    // stop). The search keeps running until Stop() (or the next Run, or the
    // destructor), so that the caller can show its results first. Throws
    // Error (local) for a search that cannot start, naming the cause.
    End Run(const Times &times, const OnRecord &onRecord, const SearchHooks &hooks = {});
    void Stop();

private:
    void Drain(const OnRecord &onRecord, bool &stop, bool &newDevice);

    const LibraryCalls &calls_;
    OrvoHandle handle_;
    int notifyFd_ = -1;
    bool running_ = false;
    std::vector<DeviceRecord> buffer_;
    std::unordered_set<std::uint64_t> seen_;  // hardware addresses seen in this search
};

// The one search that a plan is held against (`orvo plan` and `orvo apply`
// make it before anything else): every device that answers, once, in the
// order of their first answers. Throws Error: local when no interface can
// reach a device, interrupted when the hooks' stop came (nothing was sent
// then).
std::vector<DeviceRecord> FindDevices(const LibraryCalls &calls, OrvoHandle handle, const DeviceSearch::Times &times,
                                      const SearchHooks &hooks = {});

}  // namespace provision

#endif
