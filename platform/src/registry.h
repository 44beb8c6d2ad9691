// The registry of live kernel objects. Every handle given out by this layer
// names an entry here; every operation looks its handle up first, so a null,
// closed or made-up handle never reaches an object. Lookups hand out shared
// ownership: an object closed by one thread while another still uses it
// stays in memory until that use ends, and only its "closed" state is seen.
#ifndef BRISEL_PLATFORM_REGISTRY_H
#define BRISEL_PLATFORM_REGISTRY_H

#include <orvo/platform.h>

#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace pf {

enum class Kind { Mutex, Event, Timer, Thread, Window };

class Object {
public:
    explicit Object(Kind kind) : kind_(kind) {}
    virtual ~Object() = default;
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    Kind kind() const { return kind_; }
    // Called once, after the handle has left the registry: wakes whoever
    // waits on the object so that the wait fails, and lets go of resources.
    virtual void Close() = 0;
    // PfWait on this object; kinds that cannot be waited on fail.
    virtual int Wait(uint32_t timeoutMs);

private:
    Kind kind_;
};

// The shape of every object of this layer: its state under a mutex, a
// condition for the threads that wait for the state to change, and the mark
// that the object is closed, which ends those waits.
class Lockable : public Object {
public:
    using Object::Object;

    void Close() override {
        std::lock_guard<std::mutex> hold(state_);
        closed_ = true;
        Closing();
        changed_.notify_all();
    }

protected:
    // What else a close does, under the lock.
    virtual void Closing() {}

    std::mutex state_;
    std::condition_variable changed_;
    bool closed_ = false;
};

// Enters the object and returns its new handle. Throws std::bad_alloc.
PfHandle Register(std::shared_ptr<Object> object);
// Takes the handle out of the registry; null when it was not there.
std::shared_ptr<Object> Unregister(PfHandle handle);
// The live object behind the handle, or null.
std::shared_ptr<Object> Find(PfHandle handle);

template <class T>
std::shared_ptr<T> FindAs(PfHandle handle) {
    std::shared_ptr<Object> object = Find(handle);
    if (!object || object->kind() != T::KIND)
        return nullptr;
    return std::static_pointer_cast<T>(std::move(object));
}

// The end of a wait of timeoutMs from now; none for PF_INFINITE.
using Clock = std::chrono::steady_clock;
std::optional<Clock::time_point> DeadlineAfter(uint32_t timeoutMs);

// Waits on the condition until ready() holds or the deadline (if any) has
// passed; returns whether ready() holds.
template <class Ready>
bool WaitFor(std::condition_variable &changed, std::unique_lock<std::mutex> &hold,
             const std::optional<Clock::time_point> &deadline, Ready ready) {
    if (!deadline) {
        changed.wait(hold, ready);
        return true;
    }
    return changed.wait_until(hold, *deadline, ready);
}

// Runs body and turns any exception into the failure value: nothing thrown
// inside the layer leaves through its C interface. Only the unwinding of a
// cancelled thread goes on, as it must.
template <class Result, class Body>
Result Guarded(Result failure, Body &&body) {
    try {
        return body();
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        return failure;
    }
}

// Makes an object of kind T and registers it; null when either fails.
template <class T>
PfHandle Create() {
    return Guarded<PfHandle>(nullptr, [] { return Register(std::make_shared<T>()); });
}

// Runs operation on the object of kind T behind the handle; -1 when there is
// none.
template <class T, class Operation>
int With(PfHandle handle, Operation operation) {
    return Guarded(-1, [&] {
        std::shared_ptr<T> object = FindAs<T>(handle);
        return object ? operation(*object) : -1;
    });
}

}  // namespace pf

#endif
