// Reading memory that may not be there. The pointer checks of this layer
// copy from the caller's addresses through the kernel, which reports an
// unmapped or unreadable page as an error where a plain load would fault.
#ifndef BRISEL_PLATFORM_PROBE_H
#define BRISEL_PLATFORM_PROBE_H

#include <cstddef>

namespace pf::probe {

enum class Method {
    ProcessVm, // process_vm_readv on our own process: one call for many pages
    Pipe,      // write into a pipe of our own and read back: where the first is barred
};

// ProcessVm where the kernel allows it, else Pipe; found out once.
Method Preferred();

size_t PageSize();

// Copies length bytes from source, whatever address it is, into target;
// false, with target in any state, when some byte could not be read.
bool Copy(Method method, void *target, const void *source, size_t length);

// Whether every page that [start, start + length) touches can be read.
// The range must not wrap around the end of the address space.
bool Readable(Method method, const void *start, size_t length);

enum class Answer { Yes, No, Unknown };

// Whether every page that [start, start + length) touches is mapped for
// writing and can be faulted in, found out by asking the kernel to prepare
// the pages for writing: nothing is stored. Unknown on kernels that cannot
// do that.
Answer Writable(void *start, size_t length);

} // namespace pf::probe

#endif
