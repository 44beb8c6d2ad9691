#include "device_search.h"

#include "failure.h"
#include "interfaces.h"
#include "interrupt.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace orvocli {

namespace {

constexpr std::size_t kBatch = 1024;
constexpr auto kCountRefresh = std::chrono::milliseconds(100);

// Runs on the library's search thread: wakes the waiting thread.
void Notify(OrvoHandle, uintptr_t userData) {
    const std::uint64_t one = 1;
    ssize_t ignored = write(static_cast<int>(userData), &one, sizeof one);
    (void)ignored;
}

int MillisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000 * 1000));
}

}  // namespace

std::uint64_t MacKey(const std::uint8_t *mac) {
    std::uint64_t key = 0;
    for (int i = 0; i < 6; ++i)
        key = (key << 8) | mac[i];
    return key;
}

bool HasField(const DeviceRecord &record, std::uint32_t validBit) {
    return (record.validFields & validBit) != 0;
}

LiveCount::LiveCount() : enabled_(isatty(STDERR_FILENO) != 0) {}

void LiveCount::Show(std::size_t devices) {
    if (!enabled_)
        return;
    const auto now = Clock::now();
    if (shown_ && (devices == last_ || now - lastTime_ < kCountRefresh))
        return;
    std::fprintf(stderr, "\rSearching: %zu %s answered", devices, devices == 1 ? "device" : "devices");
    std::fflush(stderr);
    shown_ = true;
    last_ = devices;
    lastTime_ = now;
}

void LiveCount::Clear() {
    if (!shown_)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

DeviceSearch::DeviceSearch(OrvoHandle handle) : handle_(handle), buffer_(kBatch) {
    notifyFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (notifyFd_ < 0)
        throw Failure(kExitLocal, std::string("cannot create an event: ") + std::strerror(errno));
}

DeviceSearch::~DeviceSearch() {
    Stop();
    close(notifyFd_);
}

void DeviceSearch::Stop() {
    if (running_) {
        OrvoStopSearch(handle_);
        running_ = false;
    }
}

void DeviceSearch::Drain(const OnRecord &onRecord, bool &stop, bool &newDevice) {
    for (;;) {
        const int32_t taken = OrvoGetSearchResults(handle_, buffer_.data(), static_cast<uint32_t>(buffer_.size()));
        if (taken <= 0)
            return;
        for (int32_t i = 0; i < taken; ++i) {
            const DeviceRecord &record = buffer_[static_cast<std::size_t>(i)];
            const std::uint64_t key = MacKey(record.mac);
            if (seen_.insert(key).second)
                newDevice = true;
            if (!stop && !onRecord(record))
                stop = true;
        }
        if (static_cast<std::size_t>(taken) < buffer_.size())
            return;
    }
}

DeviceSearch::End DeviceSearch::Run(const Times &times, const OnRecord &onRecord, LiveCount *count) {
    Stop();
    if (auto missing = MissingInterface())
        throw Failure(kExitLocal, *missing);
    seen_.clear();
    std::uint64_t drop = 0;
    ssize_t ignored = read(notifyFd_, &drop, sizeof drop);
    (void)ignored;

    const auto start = Clock::now();
    if (OrvoStartAsyncSearchCallback(handle_, Notify, static_cast<uintptr_t>(notifyFd_)) != 0)
        throw Failure(kExitLocal, DiagnoseLocalFailure());
    running_ = true;

    auto idleEnd = start + std::chrono::milliseconds(times.idleMs);
    std::optional<Clock::time_point> totalEnd;
    if (times.totalMs)
        totalEnd = start + std::chrono::milliseconds(*times.totalMs);
    if (count != nullptr)
        count->Show(0);

    for (;;) {
        bool stop = false;
        bool newDevice = false;
        Drain(onRecord, stop, newDevice);
        const auto now = Clock::now();
        if (newDevice)
            idleEnd = now + std::chrono::milliseconds(times.idleMs);
        if (count != nullptr)
            count->Show(seen_.size());
        if (stop)
            return End::Stopped;
        if (Interrupted())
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
        if (count != nullptr)
            wake = std::min(wake, now + kCountRefresh);
        pollfd fds[2] = {{notifyFd_, POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
        if (poll(fds, 2, MillisecondsUntil(wake)) < 0 && errno != EINTR)
            throw Failure(kExitLocal, std::string("waiting for answers failed: ") + std::strerror(errno));
        if ((fds[0].revents & POLLIN) != 0) {
            ignored = read(notifyFd_, &drop, sizeof drop);
            (void)ignored;
        }
    }
}

}  // namespace orvocli
