// Pointer argument checks. They never load from or store to the memory
// under test: every byte is looked at through the kernel (see probe.h).
#include "probe.h"

#include <orvo/platform.h>

#include <cstdint>
#include <cstring>

namespace {

using pf::probe::Method;
using pf::probe::Supported;

// The cheapest ways this kernel allows to copy from a range, and to test one.
Method CopyMethod() {
    return Supported(Method::ProcessVm) ? Method::ProcessVm : Method::Pipe;
}

Method RangeMethod() {
    return Supported(Method::Populate) ? Method::Populate : CopyMethod();
}

// A non-null range that does not wrap around the end of the address space.
bool PlausibleRange(const void *p, size_t length) {
    return p != nullptr && reinterpret_cast<uintptr_t>(p) <= UINTPTR_MAX - length;
}

}  // namespace

extern "C" {

PF_API int PfCanRead(const void *p, size_t length) {
    if (!PlausibleRange(p, length))
        return 0;
    return pf::probe::Readable(RangeMethod(), p, length) ? 1 : 0;
}

PF_API int PfCanWrite(void *p, size_t length) {
    if (!PlausibleRange(p, length))
        return 0;
    if (!Supported(Method::Populate))
        return pf::probe::Readable(CopyMethod(), p, length) ? 1 : 0;
    return pf::probe::Writable(p, length) ? 1 : 0;
}

PF_API int PfCanReadString(const char *s, size_t maxLength) {
    if (s == nullptr)
        return 0;
    const Method method = CopyMethod();
    const size_t pageSize = pf::probe::PageSize();
    char copy[512];
    uintptr_t at = reinterpret_cast<uintptr_t>(s);
    while (maxLength > 0) {
        // Copies never cross a page, so a copy that fails means that this
        // page is unreadable, not a later one.
        size_t chunk = pageSize - (at & (pageSize - 1));
        if (chunk > sizeof copy)
            chunk = sizeof copy;
        if (chunk > maxLength)
            chunk = maxLength;
        if (!pf::probe::Copy(method, copy, reinterpret_cast<const void *>(at), chunk))
            return 0;
        if (std::memchr(copy, '\0', chunk) != nullptr)
            return 1;
        maxLength -= chunk;
        at += chunk;
        if (at == 0 && maxLength > 0)
            return 0;  // ran off the end of the address space
    }
    return 1;
}

}  // extern "C"
