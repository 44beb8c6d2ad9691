// Re-entrant mutexes, auto-reset events and one-shot auto-reset timers.
// Each is a small state guarded by a std::mutex, with a condition variable
// for its waiters; timed waits run against the monotonic clock. An event can
// also mirror its state in an eventfd, for poll sets.
#include "registry.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pf {
namespace {

class Mutex final : public Lockable {
public:
    static constexpr Kind KIND = Kind::Mutex;
    Mutex() : Lockable(KIND) {}

    int Lock() {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> hold(state_);
        changed_.wait(hold, [&] { return closed_ || depth_ == 0 || owner_ == self; });
        if (closed_ || depth_ == UINT_MAX)
            return -1;
        owner_ = self;
        ++depth_;
        return 0;
    }

    int Unlock() {
        std::lock_guard<std::mutex> hold(state_);
        if (closed_ || depth_ == 0 || owner_ != std::this_thread::get_id())
            return -1;
        if (--depth_ == 0) {
            owner_ = std::thread::id();
            changed_.notify_one();
        }
        return 0;
    }

private:
    std::thread::id owner_;
    unsigned depth_ = 0;
};

class Event final : public Lockable {
public:
    static constexpr Kind KIND = Kind::Event;
    Event() : Lockable(KIND) {}
    ~Event() override {
        if (notify_ >= 0)
            ::close(notify_);
    }

    void Set(bool signalled) {
        std::lock_guard<std::mutex> hold(state_);
        Signal(signalled);
        if (signalled)
            changed_.notify_one();
    }

    int Wait(uint32_t timeoutMs) override {
        const std::optional<Clock::time_point> deadline = DeadlineAfter(timeoutMs);
        std::unique_lock<std::mutex> hold(state_);
        if (!WaitFor(changed_, hold, deadline, [&] { return closed_ || signalled_; }))
            return PF_WAIT_TIMEOUT;
        if (closed_)
            return PF_WAIT_FAILED;
        Signal(false);
        return PF_WAIT_SIGNALED;
    }

    // The descriptor is made on first use, so that events nobody polls hold
    // none.
    int Descriptor() {
        std::lock_guard<std::mutex> hold(state_);
        if (closed_)
            return -1;
        if (notify_ < 0)
            notify_ = eventfd(signalled_ ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
        return notify_;
    }

private:
    // Under the lock. The descriptor's counter is non-zero exactly while the
    // event is signalled.
    void Signal(bool signalled) {
        if (signalled == signalled_)
            return;
        signalled_ = signalled;
        if (notify_ < 0)
            return;
        if (signalled) {
            eventfd_write(notify_, 1);
        } else {
            eventfd_t drained;
            eventfd_read(notify_, &drained);
        }
    }

    void Closing() override {
        if (notify_ >= 0)
            ::close(notify_);
        notify_ = -1;
    }

    bool signalled_ = false;
    int notify_ = -1;
};

// The timer fires lazily: a wait or a cancel that comes after the due time
// first turns the armed due time into a signal. A re-arm drops both the due
// time and any firing not yet consumed.
class Timer final : public Lockable {
public:
    static constexpr Kind KIND = Kind::Timer;
    Timer() : Lockable(KIND) {}

    void Arm(Clock::duration delay) {
        std::lock_guard<std::mutex> hold(state_);
        due_ = Clock::now() + delay;
        armed_ = true;
        signalled_ = false;
        changed_.notify_all();
    }

    void Cancel() {
        std::lock_guard<std::mutex> hold(state_);
        Fire(Clock::now());
        armed_ = false;
        changed_.notify_all();
    }

    int Wait(uint32_t timeoutMs) override {
        const std::optional<Clock::time_point> deadline = DeadlineAfter(timeoutMs);
        std::unique_lock<std::mutex> hold(state_);
        for (;;) {
            const Clock::time_point now = Clock::now();
            Fire(now);
            if (closed_)
                return PF_WAIT_FAILED;
            if (signalled_) {
                signalled_ = false;
                return PF_WAIT_SIGNALED;
            }
            if (deadline && now >= *deadline)
                return PF_WAIT_TIMEOUT;
            std::optional<Clock::time_point> wake = deadline;
            if (armed_ && (!wake || due_ < *wake))
                wake = due_;
            if (wake)
                changed_.wait_until(hold, *wake);
            else
                changed_.wait(hold);
        }
    }

private:
    void Fire(Clock::time_point now) {
        if (armed_ && now >= due_) {
            armed_ = false;
            signalled_ = true;
        }
    }

    Clock::time_point due_;
    bool armed_ = false;
    bool signalled_ = false;
};

// The longest delay a timer takes: far beyond any use, and far enough from
// the clock's range that adding it to the current time cannot overflow.
constexpr int64_t LONGEST_DUE_TIME = INT64_C(1) << 60;  // in nanoseconds, ~36 years

Clock::duration DelayOf(int64_t dueTime) {
    // dueTime is negative or zero, in units of 100 ns.
    const int64_t units = dueTime == INT64_MIN ? INT64_MAX : -dueTime;
    const int64_t nanoseconds = units > LONGEST_DUE_TIME / 100 ? LONGEST_DUE_TIME : units * 100;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds));
}

}  // namespace
}  // namespace pf

extern "C" {

PF_API PfHandle PfMutexCreate(void) {
    return pf::Create<pf::Mutex>();
}

PF_API int PfMutexLock(PfHandle mutex) {
    return pf::With<pf::Mutex>(mutex, [](pf::Mutex &m) { return m.Lock(); });
}

PF_API int PfMutexUnlock(PfHandle mutex) {
    return pf::With<pf::Mutex>(mutex, [](pf::Mutex &m) { return m.Unlock(); });
}

PF_API PfHandle PfEventCreate(void) {
    return pf::Create<pf::Event>();
}

PF_API int PfEventSet(PfHandle event) {
    return pf::With<pf::Event>(event, [](pf::Event &e) {
        e.Set(true);
        return 0;
    });
}

PF_API int PfEventReset(PfHandle event) {
    return pf::With<pf::Event>(event, [](pf::Event &e) {
        e.Set(false);
        return 0;
    });
}

PF_API int PfEventDescriptor(PfHandle event) {
    return pf::With<pf::Event>(event, [](pf::Event &e) { return e.Descriptor(); });
}

PF_API PfHandle PfTimerCreate(void) {
    return pf::Create<pf::Timer>();
}

PF_API int PfTimerSet(PfHandle timer, int64_t dueTime) {
    if (dueTime > 0)
        return -1;
    return pf::With<pf::Timer>(timer, [&](pf::Timer &t) {
        t.Arm(pf::DelayOf(dueTime));
        return 0;
    });
}

PF_API int PfTimerCancel(PfHandle timer) {
    return pf::With<pf::Timer>(timer, [](pf::Timer &t) {
        t.Cancel();
        return 0;
    });
}

}  // extern "C"
