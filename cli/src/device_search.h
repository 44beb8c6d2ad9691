// One search for devices, run as an asynchronous search of the library whose
// end the tool times itself, so that a signal can stop it at once.
#ifndef BRISEL_CLI_DEVICE_SEARCH_H
#define BRISEL_CLI_DEVICE_SEARCH_H

#include <orvo/orvo.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

namespace orvocli {

using Clock = std::chrono::steady_clock;

// A number of seconds as a clock duration.
inline Clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A count of answering devices kept up to date on standard error while a
// search waits, when standard error is a terminal; nothing otherwise.
class LiveCount {
public:
    LiveCount();
    void Show(std::size_t devices);
    // Removes the line it wrote.
    void Clear();

private:
    bool enabled_;
    bool shown_ = false;
    std::size_t last_ = 0;
    Clock::time_point lastTime_{};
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

    explicit DeviceSearch(OrvoHandle handle);
    ~DeviceSearch();
    DeviceSearch(const DeviceSearch &) = delete;
    DeviceSearch &operator=(const DeviceSearch &) = delete;

    // Starts a search and waits for its end. The search keeps running until
    // Stop() (or the next Run, or the destructor), so that the caller can
    // print first. Throws Failure (status 4) for a search that cannot start,
    // naming the cause.
    End Run(const Times &times, const OnRecord &onRecord, LiveCount *count = nullptr);
    void Stop();

private:
    void Drain(const OnRecord &onRecord, bool &stop, bool &newDevice);

    OrvoHandle handle_;
    int notifyFd_ = -1;
    bool running_ = false;
    std::vector<DeviceRecord> buffer_;
    std::unordered_set<std::uint64_t> seen_;  // hardware addresses seen in this search
};

// A device's hardware address as one number, for sets and maps.
std::uint64_t MacKey(const std::uint8_t *mac);

// Whether the device reported the field of that VALID_* bit.
bool HasField(const DeviceRecord &record, std::uint32_t validBit);

}  // namespace orvocli

#endif
