// Helpers shared by the platform tests.
#ifndef BRISEL_PLATFORM_TESTS_SUPPORT_H
#define BRISEL_PLATFORM_TESTS_SUPPORT_H

#include <orvo/platform.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <thread>

namespace pftest {

// Closes the handle at the end of the scope, unless it was taken back.
class Handle {
public:
    explicit Handle(PfHandle handle = nullptr) : handle_(handle) {}
    ~Handle() {
        if (handle_ != nullptr)
            PfClose(handle_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    PfHandle get() const { return handle_; }
    operator PfHandle() const { return handle_; }
    PfHandle release() {
        PfHandle handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    PfHandle handle_;
};

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

inline Ms Since(Clock::time_point start) {
    return std::chrono::duration_cast<Ms>(Clock::now() - start);
}

// Times within which anything that should happen "at once" has happened;
// only a hang or a lost wake-up exceeds it, not a busy machine.
constexpr Ms kHang{60000};

// Runs wait on another thread, gives it time to begin waiting, then runs act
// on this one; returns what wait returned.
inline int WaitDuring(const std::function<int()> &wait, const std::function<void()> &act) {
    std::atomic<int> result{INT_MIN};
    std::thread waiter([&] { result = wait(); });
    PfSleep(30);
    act();
    waiter.join();
    return result;
}

}  // namespace pftest

#endif
