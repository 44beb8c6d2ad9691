// One search for devices as the tool runs it: the engine's search
// (provision/device_search.h) on the library's own calls, stopped by the
// tool's signals, with a count of the devices on a terminal meanwhile.
#ifndef BRISEL_CLI_DEVICE_SEARCH_H
#define BRISEL_CLI_DEVICE_SEARCH_H

#include "provision/device_search.h"
#include "provision/library_calls.h"

#include "device_keys.h"

#include <orvo/orvo.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace orvocli {

using Clock = std::chrono::steady_clock;
using orvofmt::HasField;
using orvofmt::MacKey;

// A number of seconds as a clock duration.
inline Clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The library's calls, with this machine's interfaces to diagnose a local
// failure: the table every engine call of the tool gets.
const provision::LibraryCalls &ToolCalls();

// A count of answering devices kept up to date on standard error while a
// search waits, when standard error is a terminal; nothing otherwise.
class LiveCount {
public:
    LiveCount();
    void Show(std::size_t devices);
    // Removes the line it wrote.
    void Clear();
    // Show, as a search's progress hook.
    provision::SearchHooks Hooks();

private:
    bool enabled_;
    bool shown_ = false;
    std::size_t last_ = 0;
    Clock::time_point lastTime_{};
};

class DeviceSearch {
public:
    using End = provision::DeviceSearch::End;
    using Times = provision::DeviceSearch::Times;
    using OnRecord = provision::DeviceSearch::OnRecord;

    // Throws Failure (status 4) when no event can be made.
    explicit DeviceSearch(OrvoHandle handle);

    // Starts a search and waits for its end; a signal ends it
    // (End::Interrupted). The search keeps running until Stop() (or the
    // next Run, or the destructor), so that the caller can print first.
    // Throws Failure (status 4) for a search that cannot start, naming the
    // cause.
    End Run(const Times &times, const OnRecord &onRecord, LiveCount *count = nullptr);
    void Stop() { search_.Stop(); }

private:
    provision::DeviceSearch search_;
};

// The one search that `orvo plan` and `orvo apply` make before anything
// else: every device that answers, once, in the order of their first
// answers. Throws Failure: 4 when no interface can reach a device, 130 when
// interrupted (nothing was sent then).
std::vector<DeviceRecord> FindDevices(OrvoHandle handle, const DeviceSearch::Times &times);

}  // namespace orvocli

#endif
