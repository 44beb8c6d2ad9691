// Message windows: a queue of posted messages plus an eventfd whose counter
// is non-zero exactly while the queue holds messages, so that an event loop
// can watch it for readability.
#include "registry.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>

namespace pf {
namespace {

// Posts beyond this many waiting messages fail, so that a window whose
// owner stopped reading cannot take all memory.
constexpr size_t QUEUE_LIMIT = 10000;

class Window final : public Lockable {
public:
    static constexpr Kind KIND = Kind::Window;
    Window() : Lockable(KIND), notify_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Window() override {
        if (notify_ >= 0)
            ::close(notify_);
    }

    bool Usable() const { return notify_ >= 0; }

    int Post(const PfMessage &message) {
        std::lock_guard<std::mutex> hold(state_);
        if (closed_ || queue_.size() >= QUEUE_LIMIT)
            return -1;
        queue_.push_back(message);
        if (queue_.size() == 1) {
            eventfd_write(notify_, 1);
            changed_.notify_one();
        }
        return 0;
    }

    int Get(PfMessage *out, uint32_t timeoutMs) {
        const std::optional<Clock::time_point> deadline = DeadlineAfter(timeoutMs);
        std::unique_lock<std::mutex> hold(state_);
        if (!WaitFor(changed_, hold, deadline, [&] { return closed_ || !queue_.empty(); }))
            return 0;
        if (closed_)
            return -1;
        const PfMessage message = queue_.front();
        queue_.pop_front();
        if (queue_.empty()) {
            eventfd_t drained;
            eventfd_read(notify_, &drained);
        } else {
            changed_.notify_one();  // another reader may take the next one
        }
        hold.unlock();
        *out = message;
        return 1;
    }

    int Descriptor() {
        std::lock_guard<std::mutex> hold(state_);
        return closed_ ? -1 : notify_;
    }

private:
    void Closing() override {
        queue_.clear();
        ::close(notify_);
        notify_ = -1;
    }

    std::deque<PfMessage> queue_;
    int notify_;
};

}  // namespace
}  // namespace pf

extern "C" {

PF_API PfHandle PfWindowCreate(void) {
    return pf::Guarded<PfHandle>(nullptr, []() -> PfHandle {
        auto window = std::make_shared<pf::Window>();
        return window->Usable() ? pf::Register(std::move(window)) : nullptr;
    });
}

PF_API int PfWindowExists(PfHandle window) {
    return pf::With<pf::Window>(window, [](pf::Window &) { return 1; }) == 1 ? 1 : 0;
}

PF_API int PfWindowPostMessage(PfHandle window, uint32_t message, uintptr_t wParam, uintptr_t lParam) {
    return pf::With<pf::Window>(window, [&](pf::Window &w) {
        return w.Post(PfMessage{window, message, wParam, lParam});
    });
}

PF_API int PfWindowGetMessage(PfHandle window, PfMessage *out, uint32_t timeoutMs) {
    if (out == nullptr)
        return -1;
    return pf::With<pf::Window>(window, [&](pf::Window &w) { return w.Get(out, timeoutMs); });
}

PF_API int PfWindowNotifyDescriptor(PfHandle window) {
    return pf::With<pf::Window>(window, [](pf::Window &w) { return w.Descriptor(); });
}

}  // extern "C"
