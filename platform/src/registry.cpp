#include "registry.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace pf {
namespace {

// Handles are a tag in the top bits plus a running number. They are never
// addresses: a handle that is dereferenced by mistake faults at once, and a
// stray pointer or small number never names a live object by accident.
constexpr uintptr_t HANDLE_TAG = uintptr_t{0x5046} << (8 * sizeof(uintptr_t) - 16);
constexpr uintptr_t HANDLE_STEP = 16;

// The registry is split in parts, each with its own lock, so that threads
// working with different objects do not queue on one lock for every lookup
// (a list lock, for instance, is looked up on every lock and unlock). A
// handle's number says which part holds it.
constexpr uintptr_t PART_COUNT = 16;

struct alignas(64) Registry {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
};

struct Registries {
    std::atomic<uintptr_t> lastNumber{0};
    Registry parts[PART_COUNT];
};

// Made on first use and never destroyed, so that threads still running
// while the program exits find it intact.
Registries &TheRegistries() {
    static Registries *registries = new Registries;
    return *registries;
}

Registry &PartOf(uintptr_t value) {
    return TheRegistries().parts[(value / HANDLE_STEP) % PART_COUNT];
}

}  // namespace

int Object::Wait(uint32_t) {
    return PF_WAIT_FAILED;
}

PfHandle Register(std::shared_ptr<Object> object) {
    for (;;) {
        const uintptr_t number = TheRegistries().lastNumber.fetch_add(HANDLE_STEP) + HANDLE_STEP;
        const uintptr_t value = HANDLE_TAG | (number & ~HANDLE_TAG);
        Registry &part = PartOf(value);
        std::lock_guard<std::mutex> hold(part.lock);
        if (part.objects.count(value) == 0) {  // after a wrap-around a number may still be in use
            part.objects.emplace(value, std::move(object));
            return reinterpret_cast<PfHandle>(value);
        }
    }
}

std::shared_ptr<Object> Unregister(PfHandle handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    Registry &part = PartOf(value);
    std::lock_guard<std::mutex> hold(part.lock);
    auto found = part.objects.find(value);
    if (found == part.objects.end())
        return nullptr;
    std::shared_ptr<Object> object = std::move(found->second);
    part.objects.erase(found);
    return object;
}

std::shared_ptr<Object> Find(PfHandle handle) {
    if (handle == nullptr)
        return nullptr;
    const auto value = reinterpret_cast<uintptr_t>(handle);
    Registry &part = PartOf(value);
    std::lock_guard<std::mutex> hold(part.lock);
    auto found = part.objects.find(value);
    return found == part.objects.end() ? nullptr : found->second;
}

std::optional<Clock::time_point> DeadlineAfter(uint32_t timeoutMs) {
    if (timeoutMs == PF_INFINITE)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace pf

extern "C" {

PF_API int PfClose(PfHandle object) {
    return pf::Guarded(-1, [&] {
        std::shared_ptr<pf::Object> closed = pf::Unregister(object);
        if (!closed)
            return -1;
        closed->Close();
        return 0;
    });
}

PF_API int PfWait(PfHandle object, uint32_t timeoutMs) {
    return pf::Guarded(PF_WAIT_FAILED, [&] {
        std::shared_ptr<pf::Object> found = pf::Find(object);
        return found ? found->Wait(timeoutMs) : PF_WAIT_FAILED;
    });
}

}  // extern "C"
