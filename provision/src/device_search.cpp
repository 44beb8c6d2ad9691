/*
 * Runs one asynchronous device search and hands each answer to a callback until the callback stops
 * it, a stop is requested, or an idle, total or absolute deadline passes. The library's search
 * thread only signals a nonblocking eventfd. The calling thread polls that descriptor and an
 * optional stop descriptor, drains results in batches, and tracks distinct hardware addresses so
 * the idle deadline restarts only when a new device appears. DeviceSearch owns the eventfd and
 * stops a running search when destroyed. FindDevices wraps one run and keeps each device once.
 */
#include "provision/device_search.h"

#include "provision/error.h"

#include "device_keys.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>

namespace provision {

namespace {

// Results are fetched up to this many records per call; a full batch means more may be waiting.
constexpr std::size_t kBatch = 1024;
// With a progress hook, each wait is cut to this period so the count is reported about ten times a
// second.
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

// Runs on the library's search thread: wakes the waiting thread.
void Notify(OrvoHandle, uintptr_t userData) {
    // The eventfd adds the 8-byte value to its counter, so several notices before a read collapse
    // into one wakeup; a failed write is ignored.
    const std::uint64_t one = 1;
    ssize_t ignored = write(static_cast<int>(userData), &one, sizeof one);
    (void)ignored;
}

// Rounds up so a wait does not end just before the deadline. The clamp to 0..1,000,000 ms makes a
// past deadline poll without waiting and keeps a far one within int.
int MillisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000 * 1000));
}

}  // namespace

DeviceSearch::DeviceSearch(const LibraryCalls &calls, OrvoHandle handle)
    : calls_(calls), handle_(handle), buffer_(kBatch) {
    // Nonblocking, so the reads that clear the counter return at once when nothing was signalled.
    notifyFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (notifyFd_ < 0)
        throw Error(Error::Kind::Local, std::string("cannot create an event: ") + std::strerror(errno));
}

DeviceSearch::~DeviceSearch() {
    Stop();
    close(notifyFd_);
}

void DeviceSearch::Stop() {
    if (running_) {
        calls_.stopSearch(handle_);
        running_ = false;
    }
}

// Each record goes into seen_ even after the callback asked to stop, so newDevice and the count
// stay right; only the callback is skipped. The loop repeats while a call fills the whole buffer
// and ends on a zero or negative count.
void DeviceSearch::Drain(const OnRecord &onRecord, bool &stop, bool &newDevice) {
    for (;;) {
        const std::int32_t taken =
            calls_.getSearchResults(handle_, buffer_.data(), static_cast<std::uint32_t>(buffer_.size()));
        if (taken <= 0)
            return;
        for (std::int32_t i = 0; i < taken; ++i) {
            const DeviceRecord &record = buffer_[static_cast<std::size_t>(i)];
            const std::uint64_t key = orvofmt::MacKey(record.mac);
            if (seen_.insert(key).second)
                newDevice = true;
            if (!stop && !onRecord(record))
                stop = true;
        }
        if (static_cast<std::size_t>(taken) < buffer_.size())
            return;
    }
}

DeviceSearch::End DeviceSearch::Run(const Times &times, const OnRecord &onRecord, const SearchHooks &hooks) {
    // Stops any earlier search and clears seen_ and any stale notice, so the run counts only its
    // own devices.
    Stop();
    if (calls_.missingInterface)
        if (auto missing = calls_.missingInterface())
            throw Error(Error::Kind::Local, *missing);
    seen_.clear();
    std::uint64_t drop = 0;
    ssize_t ignored = read(notifyFd_, &drop, sizeof drop);
    (void)ignored;

    const auto start = Clock::now();
    // The eventfd travels as the user data that Notify writes to.
    if (calls_.startAsyncSearchCallback(handle_, Notify, static_cast<uintptr_t>(notifyFd_)) != 0)
        throw Error(Error::Kind::Local, LocalFailureOf(calls_));
    running_ = true;

    // The idle deadline starts from the search start, so a search with no answers ends after
    // idleMs.
    auto idleEnd = start + std::chrono::milliseconds(times.idleMs);
    std::optional<Clock::time_point> totalEnd;
    if (times.totalMs)
        totalEnd = start + std::chrono::milliseconds(*times.totalMs);
    if (hooks.progress)
        hooks.progress(0);

    for (;;) {
        bool stop = false;
        bool newDevice = false;
        Drain(onRecord, stop, newDevice);
        const auto now = Clock::now();
        // With idleMs 2000, a new device at 1.5 s moves the idle end to 3.5 s; repeated answers
        // from known devices do not.
        if (newDevice)
            idleEnd = now + std::chrono::milliseconds(times.idleMs);
        if (hooks.progress)
            hooks.progress(seen_.size());
        // These checks follow each drain so answers already received reach the callback. A
        // callback stop wins over an interruption, which wins over the deadlines.
        if (stop)
            return End::Stopped;
        if (hooks.stopRequested && hooks.stopRequested())
            return End::Interrupted;
        if (totalEnd && now >= *totalEnd)
            return End::Total;
        if (times.until && now >= *times.until)
            return End::Until;
        if (now >= idleEnd)
            return End::Idle;

        Clock::time_point wake = idleEnd;
        if (totalEnd)
            wake = std::min(wake, *totalEnd);
        if (times.until)
            wake = std::min(wake, *times.until);
        if (hooks.progress)
            wake = std::min(wake, now + kProgressPeriod);
        // A negative stopFd is left out by polling only one descriptor; EINTR just starts another
        // round.
        pollfd fds[2] = {{notifyFd_, POLLIN, 0}, {hooks.stopFd, POLLIN, 0}};
        if (poll(fds, hooks.stopFd < 0 ? 1 : 2, MillisecondsUntil(wake)) < 0 && errno != EINTR)
            throw Error(Error::Kind::Local, std::string("waiting for answers failed: ") + std::strerror(errno));
        // The counter is cleared only when readable, so the next poll waits for newly signalled
        // results.
        if ((fds[0].revents & POLLIN) != 0) {
            ignored = read(notifyFd_, &drop, sizeof drop);
            (void)ignored;
        }
    }
}

std::vector<DeviceRecord> FindDevices(const LibraryCalls &calls, OrvoHandle handle, const DeviceSearch::Times &times,
                                      const SearchHooks &hooks) {
    if (calls.missingInterface)
        if (auto missing = calls.missingInterface())
            throw Error(Error::Kind::Local, *missing);
    std::vector<DeviceRecord> found;
    std::unordered_set<std::uint64_t> keys;
    DeviceSearch search(calls, handle);
    const auto end = search.Run(
        times,
        [&](const DeviceRecord &record) {
            // A device can answer more than once; only its first record is kept, in order of
            // arrival.
            if (keys.insert(orvofmt::MacKey(record.mac)).second)
                found.push_back(record);
            return true;
        },
        hooks);
    search.Stop();
    // Only an interruption throws; every other end returns what was found, which may be nothing.
    if (end == DeviceSearch::End::Interrupted)
        throw Error(Error::Kind::Interrupted, "interrupted; nothing was sent");
    return found;
}

}  // namespace provision
