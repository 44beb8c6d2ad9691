// Threads. A thread's object is shared between its handle and the running
// thread, so either may go first: the thread marks the object finished when
// its function returns, and closing the handle joins a finished thread or
// detaches one that still runs.
#include "registry.h"

#include <thread>

namespace pf {
namespace {

class Thread final : public Lockable {
public:
    static constexpr Kind KIND = Kind::Thread;
    Thread() : Lockable(KIND) {}

    void Start(std::shared_ptr<Thread> self, PfThreadStart start, void *argument) {
        std::thread started([self, start, argument] {
            // Marks the end even when the function leaves by thread exit.
            struct Finish {
                Thread &thread;
                ~Finish() { thread.Finished(); }
            } finish{*self};
            start(argument);
        });
        std::lock_guard<std::mutex> hold(state_);
        if (closed_)
            started.detach();  // the handle was closed before the thread was stored
        else
            thread_ = std::move(started);
    }

    int Wait(uint32_t timeoutMs) override {
        const std::optional<Clock::time_point> deadline = DeadlineAfter(timeoutMs);
        std::unique_lock<std::mutex> hold(state_);
        if (!WaitFor(changed_, hold, deadline, [&] { return closed_ || finished_; }))
            return PF_WAIT_TIMEOUT;
        return closed_ ? PF_WAIT_FAILED : PF_WAIT_SIGNALED;
    }

    void Close() override {
        Lockable::Close();
        std::thread thread;
        bool finished;
        {
            std::lock_guard<std::mutex> hold(state_);
            finished = finished_;
            thread = std::move(thread_);
        }
        if (!thread.joinable())
            return;
        // A finished thread is past its function and ends at once; a thread
        // that closes its own handle, or still runs, goes on by itself.
        if (finished && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else
            thread.detach();
    }

private:
    void Finished() {
        std::lock_guard<std::mutex> hold(state_);
        finished_ = true;
        changed_.notify_all();
    }

    std::thread thread_;
    bool finished_ = false;
};

}  // namespace
}  // namespace pf

extern "C" {

PF_API PfHandle PfThreadCreate(PfThreadStart start, void *argument) {
    if (start == nullptr)
        return nullptr;
    return pf::Guarded<PfHandle>(nullptr, [&]() -> PfHandle {
        auto thread = std::make_shared<pf::Thread>();
        // The handle exists before the thread, so that a thread that is
        // running is never without one.
        PfHandle handle = pf::Register(thread);
        try {
            thread->Start(thread, start, argument);
        } catch (...) {
            PfClose(handle);
            return nullptr;
        }
        return handle;
    });
}

PF_API void PfSleep(uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // extern "C"
