// HashIndex: open addressing with linear probing, at most half full.
#include "hash_index.h"

#include <cstring>
#include <new>

namespace orvo {
namespace {

constexpr size_t MIN_CAPACITY = 16;
// The containers served count their items in 32 bits; a table beyond this
// is refused like a failed allocation.
constexpr size_t MAX_CAPACITY = size_t{1} << 31;

// Spreads every bit of the key over the whole word (the finaliser of a
// well-known 64-bit hash), so that aligned pointers, IPv4 addresses and
// hardware addresses that differ in a few bits land far apart.
size_t Home(uint64_t key, size_t capacity) {
    key ^= key >> 33;
    key *= 0xFF51AFD7ED558CCDULL;
    key ^= key >> 33;
    key *= 0xC4CEB9FE1A85EC53ULL;
    key ^= key >> 33;
    return static_cast<size_t>(key) & (capacity - 1);
}

// The slot holding key, or the free slot where it would go. The table has
// storage and at least one free slot.
size_t Probe(const HashIndex *index, uint64_t key) {
    const size_t mask = index->capacity - 1;
    size_t at = Home(key, index->capacity);
    while (index->slots[at].value != nullptr && index->slots[at].key != key) {
        at = (at + 1) & mask;
    }
    return at;
}

// The storage is taken with the plain nothrow form of operator new, the one
// every allocation of the library goes through.
HashSlot *AllocateSlots(size_t capacity) {
    if (capacity > MAX_CAPACITY || capacity > SIZE_MAX / sizeof(HashSlot)) {
        return nullptr;
    }
    void *storage = ::operator new(capacity * sizeof(HashSlot), std::nothrow);
    if (storage != nullptr) {
        std::memset(storage, 0, capacity * sizeof(HashSlot));  // every slot free
    }
    return static_cast<HashSlot *>(storage);
}

// Moves every entry into a fresh table of the given capacity.
bool Rehash(HashIndex *index, size_t capacity) {
    HashSlot *slots = AllocateSlots(capacity);
    if (slots == nullptr) {
        return false;
    }
    HashIndex grown{slots, capacity, index->used};
    for (size_t i = 0; i < index->capacity; ++i) {
        if (index->slots[i].value != nullptr) {
            grown.slots[Probe(&grown, index->slots[i].key)] = index->slots[i];
        }
    }
    ::operator delete(index->slots);
    *index = grown;
    return true;
}

}  // namespace

void *HashIndexFind(const HashIndex *index, uint64_t key) {
    if (index == nullptr || index->slots == nullptr) {
        return nullptr;
    }
    return index->slots[Probe(index, key)].value;
}

int32_t HashIndexPut(HashIndex *index, uint64_t key, void *value) {
    if (index == nullptr || value == nullptr) {
        return -1;
    }
    if (index->slots != nullptr) {
        HashSlot &stored = index->slots[Probe(index, key)];
        if (stored.value != nullptr) {
            stored.value = value;
            return 0;
        }
    }
    // A new key: keep the table at most half full, so that probes stay short
    // and a free slot ends every probe.
    if ((index->used + 1) * 2 > index->capacity) {
        const size_t capacity = index->capacity == 0 ? MIN_CAPACITY : index->capacity * 2;
        if (!Rehash(index, capacity)) {
            return -1;
        }
    }
    HashSlot &slot = index->slots[Probe(index, key)];
    slot.key = key;
    slot.value = value;
    ++index->used;
    return 0;
}

void HashIndexErase(HashIndex *index, uint64_t key) {
    if (index == nullptr || index->slots == nullptr) {
        return;
    }
    const size_t mask = index->capacity - 1;
    size_t hole = Probe(index, key);
    if (index->slots[hole].value == nullptr) {
        return;
    }
    // Close the gap: an entry further along the run moves into the hole
    // unless its home lies cyclically in (hole, here], where a probe from its
    // home reaches it without passing the hole.
    for (size_t here = (hole + 1) & mask; index->slots[here].value != nullptr; here = (here + 1) & mask) {
        const size_t home = Home(index->slots[here].key, index->capacity);
        const bool reachable = hole <= here ? (hole < home && home <= here) : (hole < home || home <= here);
        if (!reachable) {
            index->slots[hole] = index->slots[here];
            hole = here;
        }
    }
    index->slots[hole] = HashSlot{0, nullptr};
    --index->used;
}

void HashIndexFree(HashIndex *index) {
    if (index == nullptr) {
        return;
    }
    ::operator delete(index->slots);
    *index = HashIndex{nullptr, 0, 0};
}

}  // namespace orvo
