// The storage of queued records: blocks of records with a free list each.
#include "record_pool.h"

#include <sys/mman.h>

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <new>

#include "message.h"

// AddressSanitizer learns which free records must not be touched.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVO_ADDRESS_SANITIZER 1
#endif
#if defined(ORVO_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define ORVO_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define ORVO_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define ORVO_POISON(address, size) ((void)(address), (void)(size))
#define ORVO_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace orvo {

// One record with what the pool keeps beside it. The record comes first, so
// that a record's address is its slot's.
struct RecordSlot {
    ReplyRecord record;
    RecordBlock *block;  // null: a record of its own
    RecordSlot *nextFree;
};

struct RecordPool {
    std::mutex lock;      // guards the block lists and every block's free list
    RecordBlock *open;    // blocks with both free and used records
    RecordBlock *spare;   // blocks with every record free
    int32_t spareBlocks;  // the length of that list
};

// A block's header, then as many slots as fill RECORD_BLOCK_BYTES. Slots
// are handed out from the free list, else from those never used yet, so
// that memory is touched only as records are needed.
// What is poisoned of a free slot: its record and the padding after it, so
// that the record's last bytes are covered too (the sanitizer marks memory
// in steps of eight bytes).
constexpr size_t POISONED_BYTES = offsetof(RecordSlot, block);

struct RecordBlockHeader {
    RecordPool *pool;
    RecordBlock *previous;  // in the pool's open or spare list; both null
    RecordBlock *next;      // while every record is in use (in no list)
    RecordSlot *free;       // records given back
    int32_t unused;         // slots from this index on were never handed out
    int32_t freeCount;      // free and unused records
};

constexpr int32_t BLOCK_RECORDS =
    static_cast<int32_t>((RECORD_BLOCK_BYTES - sizeof(RecordBlockHeader)) / sizeof(RecordSlot));

struct RecordBlock : RecordBlockHeader {
    RecordSlot slots[BLOCK_RECORDS];
};
static_assert(sizeof(RecordBlock) <= RECORD_BLOCK_BYTES);

namespace {

void Unlink(RecordBlock **list, RecordBlock *block) {
    if (block->previous != nullptr) {
        block->previous->next = block->next;
    } else {
        *list = block->next;
    }
    if (block->next != nullptr) {
        block->next->previous = block->previous;
    }
    block->previous = nullptr;
    block->next = nullptr;
}

void Push(RecordBlock **list, RecordBlock *block) {
    block->previous = nullptr;
    block->next = *list;
    if (*list != nullptr) {
        (*list)->previous = block;
    }
    *list = block;
}

// A new block for the pool, every record free and poisoned; null when memory
// is short. Aligned to its size, which is that of a huge page, and offered
// to the system for one; left uninitialised past its header.
RecordBlock *BlockCreate(RecordPool *pool) {
    void *memory = ::operator new (RECORD_BLOCK_BYTES, std::align_val_t{RECORD_BLOCK_BYTES}, std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    madvise(memory, RECORD_BLOCK_BYTES, MADV_HUGEPAGE);  // a hint: without it, ordinary pages
    auto *block = new (memory) RecordBlock;
    block->pool = pool;
    block->previous = nullptr;
    block->next = nullptr;
    block->free = nullptr;
    block->unused = 0;
    block->freeCount = BLOCK_RECORDS;
    // Only the records: a slot's own fields are the pool's to write.
    for (RecordSlot &slot : block->slots) {
        ORVO_POISON(&slot.record, POISONED_BYTES);
    }
    return block;
}

void BlockFree(RecordBlock *block) {
    ORVO_UNPOISON(block->slots, sizeof block->slots);
    block->~RecordBlock();
    ::operator delete (block, std::align_val_t{RECORD_BLOCK_BYTES});
}

// Takes free records of one block, up to count. Caller holds the lock.
int32_t TakeFrom(RecordBlock *block, ReplyRecord **records, int32_t count) {
    int32_t taken = 0;
    for (; taken < count; ++taken) {
        RecordSlot *slot = block->free;
        if (slot != nullptr) {
            block->free = slot->nextFree;
        } else if (block->unused < BLOCK_RECORDS) {
            slot = &block->slots[block->unused++];
            slot->block = block;
        } else {
            break;
        }
        slot->nextFree = nullptr;
        ORVO_UNPOISON(&slot->record, POISONED_BYTES);
        records[taken] = &slot->record;
    }
    block->freeCount -= taken;
    return taken;
}

}  // namespace

int32_t RecordPoolTake(RecordPool *pool, ReplyRecord **records, int32_t count) {
    if (pool == nullptr || records == nullptr || count <= 0) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(pool->lock);
    int32_t taken = 0;
    while (taken < count) {
        // Blocks in use are filled first, so that spare ones stay whole.
        RecordBlock *block = pool->open;
        if (block == nullptr && pool->spare != nullptr) {
            block = pool->spare;
            Unlink(&pool->spare, block);
            --pool->spareBlocks;
            Push(&pool->open, block);
        }
        if (block == nullptr) {
            block = BlockCreate(pool);
            if (block == nullptr) {
                break;
            }
            Push(&pool->open, block);
        }
        taken += TakeFrom(block, records + taken, count - taken);
        if (block->freeCount == 0) {
            Unlink(&pool->open, block);
        }
    }
    return taken;
}

void RecordRelease(ReplyRecord *record) {
    if (record == nullptr) {
        return;
    }
    auto *slot = reinterpret_cast<RecordSlot *>(record);
    RecordBlock *block = slot->block;
    if (block == nullptr) {
        delete slot;
        return;
    }
    RecordPool *pool = block->pool;
    RecordBlock *released = nullptr;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        ORVO_POISON(&slot->record, POISONED_BYTES);
        slot->nextFree = block->free;
        block->free = slot;
        if (block->freeCount++ == 0) {
            Push(&pool->open, block);
        }
        if (block->freeCount == BLOCK_RECORDS) {
            Unlink(&pool->open, block);
            if (pool->spareBlocks < RECORD_POOL_SPARE_BLOCKS) {
                Push(&pool->spare, block);
                ++pool->spareBlocks;
            } else {
                released = block;
            }
        }
    }
    if (released != nullptr) {
        BlockFree(released);
    }
}

RecordPool *RecordPoolCreate() {
    return new (std::nothrow) RecordPool{};
}

void RecordPoolDestroy(RecordPool *pool) {
    if (pool == nullptr) {
        return;
    }
    for (RecordBlock *block : {pool->open, pool->spare}) {
        while (block != nullptr) {
            RecordBlock *next = block->next;
            BlockFree(block);
            block = next;
        }
    }
    delete pool;
}

ReplyRecord *RecordAllocateSingle() {
    auto *slot = new (std::nothrow) RecordSlot;
    if (slot == nullptr) {
        return nullptr;
    }
    slot->block = nullptr;
    slot->nextFree = nullptr;
    return &slot->record;
}

int32_t RecordBlockRecords() {
    return BLOCK_RECORDS;
}

}  // namespace orvo
