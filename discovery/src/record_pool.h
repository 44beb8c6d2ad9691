// RecordPool: the storage of the records a search queues. Records are cut
// from blocks of RECORD_BLOCK_BYTES, about 1,850 records each, so that a
// search that queues tens of thousands of replies makes a few dozen
// allocations instead of one per reply, and a record given back is used
// again by a later reply. A block is laid out on a huge page where the
// system offers them, so that the first use of its memory costs one page
// fault instead of hundreds: during a burst of replies those faults, not the
// reading, were what made the search fall behind.
//
// A record of a pool goes back with RecordFree, as a record of RecordCreate
// does, from any thread: the search thread takes records while the
// application's thread gives back the ones it has copied out. A free record
// is poisoned for AddressSanitizer, so that a use after RecordFree is
// reported as it is for a record of its own. A block whose records are all
// free is kept for the next search, up to RECORD_POOL_SPARE_BLOCKS of them;
// the others go back to the system at once, outside the pool's lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo {

struct ReplyRecord;
struct RecordBlock;

constexpr size_t RECORD_BLOCK_BYTES = size_t{2} << 20;
constexpr int32_t RECORD_POOL_SPARE_BLOCKS = 1;

struct RecordPool;

// A pool without blocks; null when memory is short.
RecordPool *RecordPoolCreate();
// Frees the pool and every block of it. Every record of it must have been
// given back (the result queue purged, no search thread left).
void RecordPoolDestroy(RecordPool *pool);
// Takes up to count records and stores them in records; their contents are
// undefined (RecordReset makes one ready for use). Returns how many it took:
// fewer than count when memory for a new block is short.
int32_t RecordPoolTake(RecordPool *pool, ReplyRecord **records, int32_t count);
// Frees a record: one of a pool goes back to its pool, one of its own
// (RecordAllocateSingle) to the system. What RecordFree does.
void RecordRelease(ReplyRecord *record);

// A record of its own, outside any pool: what RecordCreate hands out. Null
// when memory is short.
ReplyRecord *RecordAllocateSingle();

// The records of one block (for tests that fill one).
int32_t RecordBlockRecords();

}  // namespace orvo
