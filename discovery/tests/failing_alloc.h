// Allocation failure injection for tests of "memory is short" paths.
//
// Include from exactly one source file of a test program: it replaces the
// program's nothrow operator new, plain and aligned (the forms the library
// allocates with), so the library's own objects and the platform layer's see
// the injected failures too. Allocations pass through to the ordinary
// operator new of the same form, so the sanitizers keep matching them with
// their deletes.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

namespace failing_alloc {

// Size to fail (0: any size), and how many matching allocations to let pass
// before failing `failures` of them. Disarmed while failures is 0.
inline std::atomic<size_t> matchSize{0};
inline std::atomic<int> passBefore{0};
inline std::atomic<int> failuresLeft{0};

// Fails the next `count` nothrow allocations of `size` bytes (0: any size)
// after letting `skip` matching ones through.
inline void Arm(size_t size, int count, int skip = 0) {
    failuresLeft.store(0);
    matchSize.store(size);
    passBefore.store(skip);
    failuresLeft.store(count);
}

inline void Disarm() {
    failuresLeft.store(0);
}

inline bool ShouldFail(size_t size) {
    if (failuresLeft.load() <= 0) {
        return false;
    }
    size_t wanted = matchSize.load();
    if (wanted != 0 && wanted != size) {
        return false;
    }
    if (passBefore.fetch_sub(1) > 0) {
        return false;
    }
    return failuresLeft.fetch_sub(1) > 0;
}

// Disarms on scope exit, so a failed assertion cannot leave it armed.
struct Scope {
    Scope(size_t size, int count, int skip = 0) { Arm(size, count, skip); }
    ~Scope() { Disarm(); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

}  // namespace failing_alloc

void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    if (failing_alloc::ShouldFail(size)) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    if (failing_alloc::ShouldFail(size)) {
        return nullptr;
    }
    try {
        return ::operator new(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
