#include "registry.h"

#include <mutex>
#include <unordered_map>

namespace pf {
namespace {

// Handles are a tag in the top bits plus a running number. They are never
// addresses: a handle that is dereferenced by mistake faults at once, and a
// stray pointer or small number never names a live object by accident.
constexpr uintptr_t kHandleTag = uintptr_t{0x5046} << (8 * sizeof(uintptr_t) - 16);
constexpr uintptr_t kHandleStep = 16;

struct Registry {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    uintptr_t lastNumber = 0;
};

// Made on first use and never destroyed, so that threads still running
// while the program exits find it intact.
Registry &TheRegistry()
{
    static Registry *registry = new Registry;
    return *registry;
}

} // namespace

int Object::Wait(uint32_t)
{
    return PF_WAIT_FAILED;
}

PfHandle Register(std::shared_ptr<Object> object)
{
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    uintptr_t value;
    do {
        registry.lastNumber += kHandleStep;
        value = kHandleTag | (registry.lastNumber & ~kHandleTag);
    } while (registry.objects.count(value) != 0);
    registry.objects.emplace(value, std::move(object));
    return reinterpret_cast<PfHandle>(value);
}

std::shared_ptr<Object> Unregister(PfHandle handle)
{
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto found = registry.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == registry.objects.end())
        return nullptr;
    std::shared_ptr<Object> object = std::move(found->second);
    registry.objects.erase(found);
    return object;
}

std::shared_ptr<Object> Find(PfHandle handle)
{
    if (handle == nullptr)
        return nullptr;
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto found = registry.objects.find(reinterpret_cast<uintptr_t>(handle));
    return found == registry.objects.end() ? nullptr : found->second;
}

std::optional<Clock::time_point> DeadlineAfter(uint32_t timeoutMs)
{
    if (timeoutMs == PF_INFINITE)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

} // namespace pf

extern "C" {

PF_API int PfClose(PfHandle object)
{
    return pf::Guarded(-1, [&] {
        std::shared_ptr<pf::Object> closed = pf::Unregister(object);
        if (!closed)
            return -1;
        closed->Close();
        return 0;
    });
}

PF_API int PfWait(PfHandle object, uint32_t timeoutMs)
{
    return pf::Guarded(PF_WAIT_FAILED, [&] {
        std::shared_ptr<pf::Object> found = pf::Find(object);
        return found ? found->Wait(timeoutMs) : PF_WAIT_FAILED;
    });
}

} // extern "C"
