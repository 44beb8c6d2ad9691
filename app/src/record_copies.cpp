/*
 * Creates and frees heap copies of device records, keeping an atomic count of live copies.
 */
#include "record_copies.h"

#include <atomic>

namespace {
std::atomic<long> g_alive{0};
}

DeviceRecord *RecordCopyCreate(const DeviceRecord &record) {
    auto *copy = new DeviceRecord(record);
    ++g_alive;
    return copy;
}

void RecordCopyFree(DeviceRecord *copy) {
    // A null pointer is ignored and leaves the count unchanged.
    if (copy == nullptr)
        return;
    delete copy;
    --g_alive;
}

long RecordCopiesAlive() {
    return g_alive.load();
}
