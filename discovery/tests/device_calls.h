// Helpers of the tests that query and configure one device through the API:
// a handle of the application's family, the last error as one value, caller
// storage whose every byte can be checked afterwards, and memory that ends at
// an inaccessible page.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include <orvo/orvo.h>

#include "families.h"
#include "context.h"

namespace devicecalls {

inline orvo::DiscoveryContext *ContextOf(OrvoHandle handle) {
    return reinterpret_cast<orvo::DiscoveryContext *>(handle);
}

struct LastError {
    int32_t code;
    std::string text;
    bool operator==(const LastError &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const LastError &error) {
    return out << error.code << " \"" << error.text << "\"";
}

inline LastError LastErrorOf(OrvoHandle handle) {
    char text[256] = {};
    OrvoGetLastErrorMessage(handle, text, sizeof text);
    return {OrvoGetLastError(handle), text};
}

// A handle of the application's family, closed at the end of the scope.
class Handle {
public:
    Handle() : handle_(OrvoOpenByGuid(&APP_GUID)) {}
    ~Handle() { OrvoClose(handle_); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    operator OrvoHandle() const { return handle_; }
    orvo::DiscoveryContext *Context() const { return ContextOf(handle_); }
    // Leaves a recognisable last error, to see whether a call resets it.
    void MarkLastError() const { orvo::ContextSetError(Context(), 77, "left by the test"); }

private:
    OrvoHandle handle_;
};

// Caller storage for one DeviceRecord followed by a margin, all painted with
// one byte value, so that every byte written by a call shows.
struct PaintedRecord {
    static constexpr uint8_t kPaint = 0xA5;
    static constexpr size_t kMargin = 64;
    alignas(DeviceRecord) uint8_t bytes[sizeof(DeviceRecord) + kMargin];

    PaintedRecord() { std::memset(bytes, kPaint, sizeof bytes); }
    DeviceRecord *Record() { return reinterpret_cast<DeviceRecord *>(bytes); }
    // The number of painted bytes from offset on that are no longer painted.
    size_t ChangedFrom(size_t offset) const {
        size_t changed = 0;
        for (size_t i = offset; i < sizeof bytes; ++i)
            changed += bytes[i] != kPaint ? 1 : 0;
        return changed;
    }
};

// Two pages of which the second is inaccessible: At(n) is a pointer to the
// last n accessible bytes.
class GuardedPages {
public:
    GuardedPages() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void *area = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = area == MAP_FAILED ? nullptr : static_cast<uint8_t *>(area);
        if (base_ != nullptr)
            mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~GuardedPages() {
        if (base_ != nullptr)
            munmap(base_, 2 * page_);
    }
    GuardedPages(const GuardedPages &) = delete;
    GuardedPages &operator=(const GuardedPages &) = delete;
    bool Valid() const { return base_ != nullptr; }
    uint8_t *At(size_t n) { return base_ + page_ - n; }

private:
    size_t page_;
    uint8_t *base_ = nullptr;
};

}  // namespace devicecalls
