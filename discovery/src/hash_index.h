// HashIndex: a small map from 64-bit keys to non-null pointers, kept beside
// a container so that finding an entry does not walk it. Open addressing
// with linear probing; an erase moves later entries of the same run back, so
// no tombstones build up. A zero-filled HashIndex is a valid empty map that
// owns no storage. Allocation failures are reported, never thrown.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo {

struct HashSlot {
    uint64_t key;
    void *value;  // null: the slot is free
};

struct HashIndex {
    HashSlot *slots;  // capacity entries, a power of two; null while empty-handed
    size_t capacity;
    size_t used;
};

// The value stored for key, or null.
void *HashIndexFind(const HashIndex *index, uint64_t key);
// Stores value (non-null) for key, replacing what was stored for it. Returns
// 0, or -1 when the table cannot grow (the map is then unchanged).
int32_t HashIndexPut(HashIndex *index, uint64_t key, void *value);
// Takes key out of the map; nothing when it is not there.
void HashIndexErase(HashIndex *index, uint64_t key);
// Releases the storage; the map is empty and zero-filled again.
void HashIndexFree(HashIndex *index);

}  // namespace orvo
