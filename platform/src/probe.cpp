#include "probe.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// The system calls are made directly: the sanitizers' wrappers of write()
// and the like would check or record the very bytes under test.
namespace pf::probe {
namespace {

long Call(long number, long a, long b, long c, long d = 0, long e = 0, long f = 0) {
    long result;
    do {
        result = syscall(number, a, b, c, d, e, f);
    } while (result < 0 && errno == EINTR);
    return result;
}

long ReadOwnMemory(const iovec *local, size_t localCount, const iovec *remote, size_t remoteCount) {
    return Call(SYS_process_vm_readv, static_cast<long>(getpid()), reinterpret_cast<long>(local),
                static_cast<long>(localCount), reinterpret_cast<long>(remote), static_cast<long>(remoteCount), 0);
}

// One pipe per copy: nothing shared between threads, or with a forked child.
bool CopyThroughPipe(void *target, const void *source, size_t length) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto *out = static_cast<unsigned char *>(target);
    auto *in = static_cast<const unsigned char *>(source);
    bool copied = true;
    while (copied && length > 0) {
        // Never more than the pipe takes at once.
        const size_t chunk = length < 4096 ? length : 4096;
        const long written = Call(SYS_write, ends[1], reinterpret_cast<long>(in), static_cast<long>(chunk));
        if (written != static_cast<long>(chunk)) {
            copied = false;
            break;
        }
        const long read = Call(SYS_read, ends[0], reinterpret_cast<long>(out), static_cast<long>(chunk));
        copied = read == static_cast<long>(chunk);
        in += chunk;
        out += chunk;
        length -= chunk;
    }
    close(ends[0]);
    close(ends[1]);
    return copied;
}

bool CanReadOwnMemory() {
    unsigned char known = 1;
    unsigned char copy = 0;
    const iovec local{&copy, 1};
    const iovec remote{&known, 1};
    return ReadOwnMemory(&local, 1, &remote, 1) == 1 && copy == 1;
}

long Advise(void *start, size_t length, int advice) {
    return Call(SYS_madvise, reinterpret_cast<long>(start), static_cast<long>(length), advice);
}

// Asks the kernel to fault in every page of the range for reading or
// writing. ENOMEM: a hole in the range; EINVAL: a page without the
// permission (or memory that cannot be faulted in at all); EFAULT: a page
// whose access would fault.
bool Populate(const void *start, size_t length, int advice) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~(PageSize() - 1);
    const size_t span = reinterpret_cast<uintptr_t>(start) - first + length;
    long result;
    int attempts = 0;
    do {
        result = Advise(reinterpret_cast<void *>(first), span, advice);
    } while (result != 0 && errno == EAGAIN && ++attempts < 3);
    return result == 0;
}

bool CanPopulate() {
    static unsigned char page[1];
    return Populate(page, 1, MADV_POPULATE_READ) && Populate(page, 1, MADV_POPULATE_WRITE);
}

}  // namespace

bool Supported(Method method) {
    static const bool populate = CanPopulate();
    static const bool processVm = CanReadOwnMemory();
    switch (method) {
    case Method::Populate:
        return populate;
    case Method::ProcessVm:
        return processVm;
    case Method::Pipe:
        return true;
    }
    return false;
}

size_t PageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool Copy(Method method, void *target, const void *source, size_t length) {
    if (length == 0)
        return true;
    if (method == Method::Populate)
        return false;
    if (method == Method::Pipe)
        return CopyThroughPipe(target, source, length);
    const iovec local{target, length};
    const iovec remote{const_cast<void *>(source), length};
    return ReadOwnMemory(&local, 1, &remote, 1) == static_cast<long>(length);
}

bool Readable(Method method, const void *start, size_t length) {
    if (length == 0)
        return true;
    if (method == Method::Populate)
        return Populate(start, length, MADV_POPULATE_READ);
    const uintptr_t first = reinterpret_cast<uintptr_t>(start);
    const uintptr_t last = first + (length - 1);
    const uintptr_t pageMask = ~(PageSize() - 1);
    // One byte of each page: the first byte of the range, then the start of
    // every following page up to the one holding the last byte.
    constexpr size_t PAGE_BATCH = 64;
    unsigned char bytes[PAGE_BATCH];
    iovec remote[PAGE_BATCH];
    uintptr_t next = first;
    bool more = true;
    while (more) {
        size_t count = 0;
        while (more && count < PAGE_BATCH) {
            remote[count++] = iovec{reinterpret_cast<void *>(next), 1};
            const uintptr_t pageStart = next & pageMask;
            more = pageStart != (last & pageMask);
            next = pageStart + PageSize();
        }
        if (method == Method::Pipe) {
            for (size_t i = 0; i < count; ++i) {
                if (!CopyThroughPipe(bytes, remote[i].iov_base, 1))
                    return false;
            }
        } else {
            const iovec local{bytes, count};
            if (ReadOwnMemory(&local, 1, remote, count) != static_cast<long>(count))
                return false;
        }
    }
    return true;
}

bool Writable(void *start, size_t length) {
    return length == 0 || Populate(start, length, MADV_POPULATE_WRITE);
}

}  // namespace pf::probe
