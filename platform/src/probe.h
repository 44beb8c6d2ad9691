// Looking at memory that may not be there. The pointer checks of this layer
// never load from the caller's addresses: they ask the kernel, which reports
// an unmapped or protected page as an error where a plain load would fault.
#ifndef BRISEL_PLATFORM_PROBE_H
#define BRISEL_PLATFORM_PROBE_H

#include <cstddef>

namespace pf::probe {

enum class Method {
    Populate,   // madvise(MADV_POPULATE_READ/WRITE): one call for any range; Linux 5.14+
    ProcessVm,  // process_vm_readv on our own process: one call for many pages, copies too
    Pipe,       // write into a pipe of our own and read back: where both others are barred
};

// Whether the kernel lets this process use the method; found out once.
bool Supported(Method method);

size_t PageSize();

// Copies length bytes from source, whatever address it is, into target;
// false, with target in any state, when some byte could not be read.
// Populate cannot copy and always gives false.
bool Copy(Method method, void *target, const void *source, size_t length);

// Whether every page that [start, start + length) touches can be read.
// The range must not wrap around the end of the address space.
bool Readable(Method method, const void *start, size_t length);

// Whether every page that [start, start + length) touches is mapped for
// writing and can be faulted in, found out by having the kernel prepare the
// pages for writing: nothing is stored. Needs Supported(Method::Populate).
bool Writable(void *start, size_t length);

}  // namespace pf::probe

#endif
