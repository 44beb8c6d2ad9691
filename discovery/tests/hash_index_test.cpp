// HashIndex: the map behind the list index and the search's table of queued
// devices, checked against std::map through long random runs of puts,
// replacements and erases (small tables, so that probe runs wrap around the
// end of the table and erases close gaps across it).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "failing_alloc.h"
#include "hash_index.h"

using namespace orvo;

namespace {

void *ValueFor(uint64_t key, int generation) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(key * 16 + static_cast<uint64_t>(generation) * 8 + 8));
}

// Compares the map with the model over the keys first..last-1.
void ExpectSame(const HashIndex &index, const std::map<uint64_t, void *> &model, uint64_t first, uint64_t last) {
    ASSERT_EQ(index.used, model.size());
    for (uint64_t key = first; key < last; ++key) {
        const auto found = model.find(key);
        ASSERT_EQ(HashIndexFind(&index, key), found == model.end() ? nullptr : found->second) << "key " << key;
    }
}

}  // namespace

TEST(HashIndexTest, RandomRunsAgreeWithAMap) {
    // (key range, steps): few keys keep the table at 16 or 32 slots; more
    // keys let it grow and shrink its load through erases.
    const struct {
        uint64_t keys;
        int steps;
    } runs[] = {{6, 4000}, {12, 4000}, {40, 6000}, {700, 20000}};
    std::mt19937_64 random(2362);
    for (const auto &run : runs) {
        SCOPED_TRACE(run.keys);
        HashIndex index{};
        std::map<uint64_t, void *> model;
        for (int step = 0; step < run.steps; ++step) {
            // Keys far apart in value and close together alike.
            uint64_t key = random() % run.keys;
            if (key % 2 == 1) {
                key = (key << 40) | 0x0A4D;
            }
            if (random() % 3 == 0) {
                HashIndexErase(&index, key);
                model.erase(key);
            } else {
                void *value = ValueFor(key, step);
                ASSERT_EQ(HashIndexPut(&index, key, value), 0);
                model[key] = value;
            }
            if (step % 97 == 0) {
                for (const auto &[modelKey, value] : model) {
                    ASSERT_EQ(HashIndexFind(&index, modelKey), value) << "step " << step;
                }
                ASSERT_EQ(index.used, model.size());
            }
        }
        for (const auto &[key, value] : model) {
            EXPECT_EQ(HashIndexFind(&index, key), value);
        }
        HashIndexFree(&index);
        EXPECT_EQ(index.slots, nullptr);
        EXPECT_EQ(HashIndexFind(&index, 1), nullptr);
    }
}

TEST(HashIndexTest, EraseEveryKeyInTurnAfterWrappingRuns) {
    // Fill a 16-slot table to its limit, then erase the keys one at a time in
    // every rotation of the order: every gap is closed correctly wherever
    // the runs start and end.
    for (uint64_t base = 0; base < 200; ++base) {
        for (int rotation = 0; rotation < 8; ++rotation) {
            HashIndex index{};
            std::map<uint64_t, void *> model;
            for (uint64_t k = 0; k < 8; ++k) {
                ASSERT_EQ(HashIndexPut(&index, base * 8 + k, ValueFor(base * 8 + k, 0)), 0);
                model[base * 8 + k] = ValueFor(base * 8 + k, 0);
            }
            ASSERT_EQ(index.capacity, 16u);
            for (int n = 0; n < 8; ++n) {
                const uint64_t key = base * 8 + static_cast<uint64_t>((n + rotation) % 8);
                HashIndexErase(&index, key);
                model.erase(key);
                ExpectSame(index, model, base * 8, base * 8 + 8);
            }
            HashIndexFree(&index);
        }
    }
}

TEST(HashIndexTest, RefusalsLeaveTheMapUnchanged) {
    HashIndex index{};
    EXPECT_EQ(HashIndexPut(&index, 1, nullptr), -1);
    EXPECT_EQ(index.slots, nullptr);
    EXPECT_EQ(HashIndexPut(nullptr, 1, ValueFor(1, 0)), -1);
    EXPECT_EQ(HashIndexFind(nullptr, 1), nullptr);
    HashIndexErase(nullptr, 1);
    HashIndexFree(nullptr);
    HashIndexErase(&index, 1);  // nothing stored yet

    std::map<uint64_t, void *> model;
    for (uint64_t key = 0; key < 8; ++key) {
        ASSERT_EQ(HashIndexPut(&index, key, ValueFor(key, 0)), 0);
        model[key] = ValueFor(key, 0);
    }
    {
        // The ninth key needs the table to grow to 32 slots.
        failing_alloc::Scope noGrowth(32 * sizeof(HashSlot), 1);
        EXPECT_EQ(HashIndexPut(&index, 8, ValueFor(8, 0)), -1);
    }
    EXPECT_EQ(index.capacity, 16u);
    ExpectSame(index, model, 0, 9);
    // Replacing a stored key needs no room.
    {
        failing_alloc::Scope noMemory(0, 1000);
        EXPECT_EQ(HashIndexPut(&index, 3, ValueFor(3, 1)), 0);
        model[3] = ValueFor(3, 1);
    }
    ExpectSame(index, model, 0, 9);
    EXPECT_EQ(HashIndexPut(&index, 8, ValueFor(8, 0)), 0);
    model[8] = ValueFor(8, 0);
    EXPECT_EQ(index.capacity, 32u);
    ExpectSame(index, model, 0, 9);
    HashIndexFree(&index);
}
