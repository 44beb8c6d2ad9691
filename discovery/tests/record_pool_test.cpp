// The storage of queued records: records cut from blocks, given back from
// any thread, used again, and blocks kept or released as they empty.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "failing_alloc.h"
#include "message.h"
#include "record_pool.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TEST_ADDRESS_SANITIZER 1
#endif
#if defined(TEST_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using namespace orvo;

struct OwnedPool {
    RecordPool *pool = RecordPoolCreate();
    ~OwnedPool() { RecordPoolDestroy(pool); }
};

std::vector<ReplyRecord *> Take(RecordPool *pool, int32_t count) {
    std::vector<ReplyRecord *> records(static_cast<size_t>(count));
    records.resize(static_cast<size_t>(RecordPoolTake(pool, records.data(), count)));
    return records;
}

void GiveAll(const std::vector<ReplyRecord *> &records) {
    for (ReplyRecord *record : records) {
        RecordFree(record);
    }
}

TEST(RecordPoolTest, MissingArgumentsTakeNothing) {
    OwnedPool owned;
    ReplyRecord *record = nullptr;
    EXPECT_EQ(RecordPoolTake(nullptr, &record, 1), 0);
    EXPECT_EQ(RecordPoolTake(owned.pool, nullptr, 1), 0);
    EXPECT_EQ(RecordPoolTake(owned.pool, &record, 0), 0);
    RecordFree(nullptr);
    RecordPoolDestroy(nullptr);
}

// Every record taken is a distinct, whole record; records given back are
// taken again without new memory, and only then does the pool need more.
TEST(RecordPoolTest, RecordsGivenBackAreUsedAgain) {
    OwnedPool owned;
    const int32_t perBlock = RecordBlockRecords();
    ASSERT_GT(perBlock, 1000);
    std::vector<ReplyRecord *> first = Take(owned.pool, perBlock);
    ASSERT_EQ(first.size(), static_cast<size_t>(perBlock));
    std::set<ReplyRecord *> distinct(first.begin(), first.end());
    EXPECT_EQ(distinct.size(), first.size());
    // Each record marked at its first and last bytes: no record overlaps
    // another.
    for (size_t i = 0; i < first.size(); ++i) {
        std::memset(first[i], 0, sizeof(ReplyRecord));
        first[i]->device.size = static_cast<uint32_t>(i);
        std::memcpy(&first[i]->message[252], &i, 4);
    }
    for (size_t i = 0; i < first.size(); ++i) {
        uint32_t last = 0;
        std::memcpy(&last, &first[i]->message[252], 4);
        EXPECT_EQ(first[i]->device.size, i);
        EXPECT_EQ(last, i);
    }
    GiveAll(first);

    failing_alloc::Scope noBlocks(RECORD_BLOCK_BYTES, 1000000);
    std::vector<ReplyRecord *> again = Take(owned.pool, perBlock + 1);
    EXPECT_EQ(again.size(), static_cast<size_t>(perBlock));
    EXPECT_EQ(std::set<ReplyRecord *>(again.begin(), again.end()), distinct);
    GiveAll(again);
}

// Blocks whose records are all free again are kept up to the spare count
// and released beyond it; a pool left with spare blocks takes from them.
TEST(RecordPoolTest, KeepsSpareBlocksAndReleasesTheRest) {
    OwnedPool owned;
    const int32_t perBlock = RecordBlockRecords();
    const int32_t blocks = RECORD_POOL_SPARE_BLOCKS + 2;
    std::vector<ReplyRecord *> records = Take(owned.pool, blocks * perBlock);
    ASSERT_EQ(records.size(), static_cast<size_t>(blocks * perBlock));
    GiveAll(records);

    failing_alloc::Scope noBlocks(RECORD_BLOCK_BYTES, 1000000);
    records = Take(owned.pool, blocks * perBlock);
    EXPECT_EQ(records.size(), static_cast<size_t>(RECORD_POOL_SPARE_BLOCKS * perBlock));
    GiveAll(records);
}

// The search thread takes records while the application's thread gives them
// back: every record is handed out to one holder at a time, and the pool's
// count of free records stays right.
TEST(RecordPoolTest, RecordsGivenBackFromAnotherThread) {
    OwnedPool owned;
    constexpr int32_t rounds = 2000;
    constexpr int32_t batch = 32;
    std::mutex lock;
    std::vector<ReplyRecord *> handedOver;
    bool done = false;
    std::thread application([&] {
        for (;;) {
            std::vector<ReplyRecord *> mine;
            {
                std::lock_guard<std::mutex> hold(lock);
                mine.swap(handedOver);
                if (mine.empty() && done) {
                    return;
                }
            }
            for (ReplyRecord *record : mine) {
                record->device.size = 0;  // a write the sanitizers see
                RecordFree(record);
            }
            std::this_thread::yield();
        }
    });
    int32_t taken = 0;
    for (int32_t round = 0; round < rounds; ++round) {
        std::vector<ReplyRecord *> records = Take(owned.pool, batch);
        taken += static_cast<int32_t>(records.size());
        for (ReplyRecord *record : records) {
            record->device.size = DEVICE_RECORD_SIZE;
        }
        std::lock_guard<std::mutex> hold(lock);
        handedOver.insert(handedOver.end(), records.begin(), records.end());
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    application.join();
    EXPECT_EQ(taken, rounds * batch);
    // Everything came back: the blocks there are serve a block's worth again.
    failing_alloc::Scope noBlocks(RECORD_BLOCK_BYTES, 1000000);
    std::vector<ReplyRecord *> all = Take(owned.pool, RecordBlockRecords());
    EXPECT_EQ(all.size(), static_cast<size_t>(RecordBlockRecords()));
    GiveAll(all);
}

#if defined(TEST_ADDRESS_SANITIZER)
// A free record of a pool is off limits to the program, as freed heap memory
// is; a record taken again is usable.
TEST(RecordPoolTest, FreeRecordsArePoisoned) {
    OwnedPool owned;
    std::vector<ReplyRecord *> records = Take(owned.pool, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(__asan_region_is_poisoned(records[0], sizeof(ReplyRecord)), nullptr);
    RecordFree(records[0]);
    EXPECT_NE(__asan_address_is_poisoned(records[0]), 0);
    EXPECT_NE(__asan_address_is_poisoned(&records[0]->message[255]), 0);
    EXPECT_EQ(__asan_region_is_poisoned(records[1], sizeof(ReplyRecord)), nullptr);  // its neighbour stays usable
    std::vector<ReplyRecord *> again = Take(owned.pool, 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], records[0]);
    EXPECT_EQ(__asan_region_is_poisoned(again[0], sizeof(ReplyRecord)), nullptr);
    GiveAll({again[0], records[1]});
}
#endif

}  // namespace
