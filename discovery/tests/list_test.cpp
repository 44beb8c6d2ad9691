// LockedList: linkage, the "No list" results, the re-entrant lock, lazy lock
// creation, the item index and concurrent use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <random>
#include <thread>
#include <vector>

#include "failing_alloc.h"
#include "list.h"

using namespace orvo;

namespace {

// Items as the list sees them: plain values, never dereferenced.
std::vector<uintptr_t> Items(const LockedList &list) {
    std::vector<uintptr_t> items;
    for (const ListNode *node = list.head; node != nullptr; node = node->next) {
        items.push_back(node->item);
    }
    return items;
}

// Checks every invariant of the chain: head/tail null exactly when empty,
// the previous links mirror the next links, count matches.
void ExpectConsistent(const LockedList &list) {
    // An empty list must have both ends null. Returning here also keeps the walk below from
    // dereferencing a null head.
    if (list.count == 0) {
        EXPECT_EQ(list.head, nullptr);
        EXPECT_EQ(list.tail, nullptr);
        return;
    }
    ASSERT_NE(list.head, nullptr);
    ASSERT_NE(list.tail, nullptr);
    EXPECT_EQ(list.head->previous, nullptr);
    EXPECT_EQ(list.tail->next, nullptr);
    // steps starts at 1 because head is counted before the loop. The loop stops on the last node,
    // which must then be the tail.
    int32_t steps = 1;
    const ListNode *node = list.head;
    for (; node->next != nullptr; node = node->next, ++steps) {
        EXPECT_EQ(node->next->previous, node);
    }
    EXPECT_EQ(node, list.tail);
    EXPECT_EQ(steps, list.count);
    // An index, when the list has one, holds exactly the nodes of the chain.
    if (list.index.slots != nullptr) {
        EXPECT_EQ(list.index.used, static_cast<size_t>(list.count));
        for (const ListNode *each = list.head; each != nullptr; each = each->next) {
            EXPECT_EQ(HashIndexFind(&list.index, each->item), each);
        }
    }
}

// The list is created in the member initializer and destroyed at scope exit. Each case therefore
// gets a fresh list, and it is still freed when an ASSERT returns early.
struct OwnedList {
    LockedList *list = ListCreate();
    ~OwnedList() { ListDestroy(list); }
};

// A failed ASSERT here returns only from Fill, not from the calling test.
void Fill(LockedList *list, std::initializer_list<uintptr_t> items) {
    for (uintptr_t item : items) {
        ASSERT_NE(ListAppend(list, item), -1);
    }
}

// The comparator follows the 0-means-match convention and matches items whose last decimal digit
// equals *key. For example, key 3 matches 13 and 33 but not 21.
int32_t IsEqualKey(const void *key, uintptr_t item) {
    return *static_cast<const uintptr_t *>(key) == item % 10 ? 0 : 1;
}

}  // namespace

// With a null list, every call must return without crashing. Those with results give -1 for Append
// and Count, and 0 for the rest, as the "no item" value.
TEST(ListTest, NullListGivesNoListResults) {
    ListInit(nullptr);
    ListDestroy(nullptr);
    ListCloseLock(nullptr);
    ListLock(nullptr);
    ListUnlock(nullptr);
    ListRemove(nullptr, 1);
    ListClear(nullptr);
    EXPECT_EQ(ListAppend(nullptr, 1), -1);
    EXPECT_EQ(ListPopFront(nullptr), 0u);
    uintptr_t items[2] = {};
    EXPECT_EQ(ListPopFrontMany(nullptr, items, 2), 0);
    EXPECT_EQ(ListCount(nullptr), -1);
    EXPECT_EQ(ListItemAt(nullptr, 0), 0u);
    uintptr_t key = 1;
    EXPECT_EQ(ListFindFirst(nullptr, IsEqualKey, &key), 0u);
    EXPECT_EQ(ListContains(nullptr, 1), 0);
}

// Append returns the new item's position (0, 1, 2) and -1 for an item already present. The refused
// duplicates leave the count and the order untouched.
TEST(ListTest, AppendGivesIndicesAndRefusesDuplicates) {
    OwnedList owned;
    ASSERT_NE(owned.list, nullptr);
    EXPECT_EQ(ListCount(owned.list), 0);
    EXPECT_EQ(ListAppend(owned.list, 11), 0);
    EXPECT_EQ(ListAppend(owned.list, 22), 1);
    EXPECT_EQ(ListAppend(owned.list, 33), 2);
    EXPECT_EQ(ListAppend(owned.list, 22), -1);
    EXPECT_EQ(ListAppend(owned.list, 11), -1);
    EXPECT_EQ(ListCount(owned.list), 3);
    EXPECT_EQ(Items(*owned.list), (std::vector<uintptr_t>{11, 22, 33}));
    EXPECT_EQ(ListContains(owned.list, 33), 1);
    EXPECT_EQ(ListContains(owned.list, 44), 0);
    ExpectConsistent(*owned.list);
}

TEST(ListTest, RemoveKeepsTheChainConsistent) {
    struct Case {
        const char *name;
        std::initializer_list<uintptr_t> start;
        uintptr_t removed;
        std::vector<uintptr_t> left;
    };
    // The cases remove from each position of a chain, from a single-node list, an absent item, and
    // from an empty list. The last two must change nothing.
    const Case cases[] = {
        {"head", {1, 2, 3}, 1, {2, 3}}, {"tail", {1, 2, 3}, 3, {1, 2}},      {"middle", {1, 2, 3}, 2, {1, 3}},
        {"only", {7}, 7, {}},           {"absent", {1, 2, 3}, 9, {1, 2, 3}}, {"from empty", {}, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OwnedList owned;
        Fill(owned.list, c.start);
        ListRemove(owned.list, c.removed);
        EXPECT_EQ(Items(*owned.list), c.left);
        ExpectConsistent(*owned.list);
        // The list keeps working at both ends afterwards.
        EXPECT_EQ(ListAppend(owned.list, 100), static_cast<int32_t>(c.left.size()));
        ExpectConsistent(*owned.list);
    }
}

TEST(ListTest, PopFrontTakesOldestFirstUntilEmpty) {
    OwnedList owned;
    EXPECT_EQ(ListPopFront(owned.list), 0u);
    Fill(owned.list, {5, 6});
    EXPECT_EQ(ListPopFront(owned.list), 5u);
    ExpectConsistent(*owned.list);
    EXPECT_EQ(ListPopFront(owned.list), 6u);
    // After the last pop both ends must be null again. Otherwise a later append would link onto a
    // freed node.
    EXPECT_EQ(owned.list->head, nullptr);
    EXPECT_EQ(owned.list->tail, nullptr);
    EXPECT_EQ(ListPopFront(owned.list), 0u);
    EXPECT_EQ(ListCount(owned.list), 0);
    // A popped item may be appended again.
    EXPECT_EQ(ListAppend(owned.list, 5), 0);
}

TEST(ListTest, PopFrontManyTakesOldestFirstAsFarAsThereAreItems) {
    const struct {
        const char *name;
        uintptr_t items;  // 1 .. items in the list
        int32_t asked;
        int32_t taken;
    } cases[] = {
        {"fewer than there are", 20, 7, 7}, {"all", 20, 20, 20},     {"more than there are", 20, 30, 20},
        {"from an empty list", 0, 5, 0},    {"none asked", 5, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OwnedList owned;
        for (uintptr_t item = 1; item <= c.items; ++item) {
            ASSERT_NE(ListAppend(owned.list, item), -1);
        }
        // The buffer holds 40 zeros, more than any case asks for. This lets the check below see
        // whether anything was written past the items taken.
        std::vector<uintptr_t> taken(40, 0);
        EXPECT_EQ(ListPopFrontMany(owned.list, taken.data(), c.asked), c.taken);
        for (int32_t i = 0; i < c.taken; ++i) {
            EXPECT_EQ(taken[static_cast<size_t>(i)], static_cast<uintptr_t>(i + 1));
        }
        // For "more than there are", 30 asked and 20 taken, so slot 20 must still be 0. For "none
        // asked", slot 0 must stay 0.
        EXPECT_EQ(taken[static_cast<size_t>(c.taken)], 0u);  // nothing written past them
        EXPECT_EQ(ListCount(owned.list), static_cast<int32_t>(c.items) - c.taken);
        ExpectConsistent(*owned.list);
        // What is left comes next; a taken item may be appended again.
        if (c.taken < static_cast<int32_t>(c.items)) {
            EXPECT_EQ(ListPopFront(owned.list), static_cast<uintptr_t>(c.taken + 1));
        }
        if (c.taken > 0) {
            EXPECT_NE(ListAppend(owned.list, 1), -1);
        }
        ExpectConsistent(*owned.list);
    }
}

TEST(ListTest, ItemAtBounds) {
    OwnedList owned;
    EXPECT_EQ(ListItemAt(owned.list, 0), 0u);
    Fill(owned.list, {10, 20, 30});
    const struct {
        int32_t index;
        uintptr_t item;
    } cases[] = {{-1, 0}, {INT32_MIN, 0}, {0, 10}, {1, 20}, {2, 30}, {3, 0}, {INT32_MAX, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(ListItemAt(owned.list, c.index), c.item) << "index " << c.index;
    }
}

TEST(ListTest, FindFirstReturnsEarliestMatch) {
    OwnedList owned;
    Fill(owned.list, {13, 21, 33, 41});
    uintptr_t key = 3;
    // Both 13 and 33 end in 3, but 13 comes first. Key 1 likewise gives 21 before 41, key 7
    // matches nothing, and a null comparator gives 0.
    EXPECT_EQ(ListFindFirst(owned.list, IsEqualKey, &key), 13u);
    key = 1;
    EXPECT_EQ(ListFindFirst(owned.list, IsEqualKey, &key), 21u);
    key = 7;
    EXPECT_EQ(ListFindFirst(owned.list, IsEqualKey, &key), 0u);
    EXPECT_EQ(ListFindFirst(owned.list, nullptr, &key), 0u);
}

TEST(ListTest, ClearDropsNodesNotItems) {
    // The items are the addresses of these stack ints. If Clear freed or wrote through an item,
    // the sanitizers or the sum check below would fail.
    int values[3] = {1, 2, 3};
    OwnedList owned;
    for (int &value : values) {
        ASSERT_NE(ListAppend(owned.list, reinterpret_cast<uintptr_t>(&value)), -1);
    }
    ListClear(owned.list);
    EXPECT_EQ(ListCount(owned.list), 0);
    ExpectConsistent(*owned.list);
    EXPECT_EQ(values[0] + values[1] + values[2], 6);
}

TEST(ListTest, InPlaceAndZeroFilledListsWork) {
    // inPlace is left uninitialized on purpose: ListInit must set every field it relies on,
    // including the lock.
    LockedList inPlace;
    ListInit(&inPlace);
    EXPECT_NE(inPlace.lock, nullptr);
    Fill(&inPlace, {1, 2});
    ListClear(&inPlace);
    ListCloseLock(&inPlace);
    EXPECT_EQ(inPlace.lock, nullptr);

    LockedList zeroFilled{};
    EXPECT_EQ(ListCount(&zeroFilled), 0);
    // A zero-filled list starts without a lock. Even a read such as Count must create one before
    // using it.
    EXPECT_NE(zeroFilled.lock, nullptr);  // created by the first operation
    EXPECT_EQ(ListAppend(&zeroFilled, 4), 0);
    EXPECT_EQ(ListItemAt(&zeroFilled, 0), 4u);
    ListClear(&zeroFilled);
    ListCloseLock(&zeroFilled);
}

TEST(ListTest, FailedNodeAllocationLeavesListUnchanged) {
    OwnedList owned;
    Fill(owned.list, {1, 2});
    {
        // Only an allocation of exactly sizeof(ListNode) bytes fails, and only once. Append must
        // then report -1 without linking anything, and the next append, outside the scope,
        // succeeds at position 2.
        failing_alloc::Scope failNode(sizeof(ListNode), 1);
        EXPECT_EQ(ListAppend(owned.list, 3), -1);
    }
    EXPECT_EQ(Items(*owned.list), (std::vector<uintptr_t>{1, 2}));
    ExpectConsistent(*owned.list);
    EXPECT_EQ(ListAppend(owned.list, 3), 2);
}

TEST(ListTest, LockIsReentrantAndExcludesOtherThreads) {
    OwnedList owned;
    ListLock(owned.list);
    ListLock(owned.list);
    // The lock is held twice by this thread. Append takes it a third time, which would deadlock if
    // the lock were not re-entrant.
    EXPECT_EQ(ListAppend(owned.list, 1), 0);  // takes the lock a third time inside

    std::atomic<bool> appended{false};
    std::thread other([&] {
        ListAppend(owned.list, 2);
        appended = true;
    });
    // After one release the lock is still held once. The 50 ms sleep gives the other thread time
    // to get in wrongly, if it could.
    ListUnlock(owned.list);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(appended.load()) << "another thread got in while the lock was still held once";
    ListUnlock(owned.list);
    other.join();
    EXPECT_TRUE(appended.load());
    EXPECT_EQ(ListCount(owned.list), 2);
}

namespace {

// One thread appends items 1, 2, ... while this one pops them, one or
// several at a time: every item arrives exactly once and in order.
void ExpectEveryItemPoppedOnce(bool many) {
    constexpr uintptr_t itemCount = 20000;
    OwnedList owned;
    std::atomic<bool> producerDone{false};
    std::atomic<int> refused{0};
    std::thread producer([&] {
        for (uintptr_t item = 1; item <= itemCount; ++item) {
            if (ListAppend(owned.list, item) == -1) {
                ++refused;
            }
        }
        producerDone = true;
    });
    std::vector<uintptr_t> popped;
    popped.reserve(itemCount);
    for (;;) {
        // Done is read before popping. If the producer had already finished and the pop then finds
        // nothing, every append is visible and the list is really empty. Reading it after the pop
        // could miss items appended in between.
        bool finished = producerDone.load();
        uintptr_t items[16] = {};
        int32_t got = 0;
        if (many) {
            got = ListPopFrontMany(owned.list, items, 16);
        } else {
            items[0] = ListPopFront(owned.list);
            // Items start at 1, so a 0 from PopFront can only mean the list was empty.
            got = items[0] != 0 ? 1 : 0;
        }
        if (got > 0) {
            popped.insert(popped.end(), items, items + got);
        } else if (finished) {
            break;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(refused.load(), 0);
    // One producer: every item arrives exactly once and in order.
    ASSERT_EQ(popped.size(), itemCount);
    for (uintptr_t i = 0; i < itemCount; ++i) {
        ASSERT_EQ(popped[i], i + 1);
    }
    EXPECT_EQ(ListCount(owned.list), 0);
    ExpectConsistent(*owned.list);
}

}  // namespace

TEST(ListTest, ConcurrentAppendAndPopTakeEveryItemOnce) {
    for (const bool many : {false, true}) {
        SCOPED_TRACE(many ? "popped several at a time" : "popped one at a time");
        ExpectEveryItemPoppedOnce(many);
    }
}

TEST(ListTest, ThreadsArrivingAtOnceOnZeroFilledListShareOneLock) {
    constexpr int threadCount = 4;
    constexpr uintptr_t perThread = 20;
    for (int round = 0; round < 50; ++round) {
        // The list is zero-filled with no lock. The barrier releases all four threads at once, so
        // they race to create the lock lazily. A count of 80 and a consistent chain show that they
        // ended up sharing a single lock.
        LockedList list{};
        std::barrier start(threadCount);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (uintptr_t i = 0; i < perThread; ++i) {
                    // Thread t appends t*20+1 to t*20+20, so no two threads share an item and no
                    // append is refused as a duplicate.
                    ListAppend(&list, static_cast<uintptr_t>(t) * perThread + i + 1);
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        ASSERT_EQ(ListCount(&list), static_cast<int32_t>(threadCount * perThread));
        ExpectConsistent(list);
        ListClear(&list);
        ListCloseLock(&list);
    }
}

// Items spread like heap pointers (aligned, far apart), like IPv4 addresses
// (differing in the high bytes), and dense small values, so that the index
// sees clustered and scattered keys alike.
std::vector<uintptr_t> ManyItems(size_t count) {
    std::vector<uintptr_t> items;
    for (size_t i = 1; i <= count; ++i) {
        // The choice follows i % 3. For example, i=1 gives 0x0A4D0000 + (1<<24), i=2 gives 2, and
        // i=3 gives 0x7F0000001000 + 192. The three patterns stay in separate ranges for the
        // counts used here.
        switch (i % 3) {
        case 0:
            items.push_back(0x7F0000001000u + i * 64);
            break;
        case 1:
            items.push_back(0x0A4D0000u + (i << 24));
            break;
        default:
            items.push_back(i);
            break;
        }
    }
    return items;
}

TEST(ListIndexTest, ManyItemsKeepOrderIndicesAndDuplicateRefusal) {
    OwnedList owned;
    const std::vector<uintptr_t> items = ManyItems(3000);
    for (size_t i = 0; i < items.size(); ++i) {
        ASSERT_EQ(ListAppend(owned.list, items[i]), static_cast<int32_t>(i));
    }
    // 3000 items are enough that the list has built its index.
    EXPECT_NE(owned.list->index.slots, nullptr);
    for (uintptr_t item : items) {
        ASSERT_EQ(ListAppend(owned.list, item), -1) << item;
        ASSERT_EQ(ListContains(owned.list, item), 1) << item;
    }
    // Heap-like items are 0x7F0000001000 plus a multiple of 64, so this value is never among them.
    EXPECT_EQ(ListContains(owned.list, 0x7F0000001000u + 1), 0);
    EXPECT_EQ(Items(*owned.list), items);
    ExpectConsistent(*owned.list);

    // Remove half in a shuffled order (long probe runs get holes in every
    // position), then check membership of every item and the order left.
    std::vector<uintptr_t> removed(items.begin(), items.begin() + 1500);
    // A fixed seed keeps the removal order the same on every run.
    std::shuffle(removed.begin(), removed.end(), std::mt19937(7));
    for (uintptr_t item : removed) {
        ListRemove(owned.list, item);
    }
    const std::vector<uintptr_t> kept(items.begin() + 1500, items.end());
    for (uintptr_t item : removed) {
        ASSERT_EQ(ListContains(owned.list, item), 0) << item;
    }
    for (uintptr_t item : kept) {
        ASSERT_EQ(ListContains(owned.list, item), 1) << item;
    }
    EXPECT_EQ(Items(*owned.list), kept);
    ExpectConsistent(*owned.list);

    // A removed item appended again goes to the end, and only once.
    EXPECT_EQ(ListAppend(owned.list, removed[0]), 1500);
    EXPECT_EQ(ListAppend(owned.list, removed[0]), -1);
    EXPECT_EQ(ListItemAt(owned.list, 1500), removed[0]);
    ListRemove(owned.list, removed[0]);
    EXPECT_EQ(ListContains(owned.list, removed[0]), 0);

    // Popping everything empties the index with the chain.
    for (uintptr_t item : kept) {
        ASSERT_EQ(ListPopFront(owned.list), item);
    }
    EXPECT_EQ(ListCount(owned.list), 0);
    for (uintptr_t item : items) {
        ASSERT_EQ(ListContains(owned.list, item), 0) << item;
    }
    ExpectConsistent(*owned.list);
}

// Every way a list is emptied or ended leaves it reusable with the same
// items: nothing of the old index may answer for them.
TEST(ListIndexTest, EmptiedAndEndedListsStartAfresh) {
    const std::vector<uintptr_t> items = ManyItems(100);
    struct Case {
        const char *name;
        void (*end)(LockedList *list);
        bool indexFreed;
    };
    // indexFreed records whether each way of ending drops the table. Popping everything empties
    // the index but keeps its table.
    const Case cases[] = {
        {"clear", [](LockedList *list) { ListClear(list); }, true},
        {"pop all",
         [](LockedList *list) {
             while (ListPopFront(list) != 0) {
             }
         },
         false},
        {"clear, close lock",
         [](LockedList *list) {
             ListClear(list);
             ListCloseLock(list);
         },
         true},
        {"clear, close lock, init",
         [](LockedList *list) {
             ListClear(list);
             ListCloseLock(list);
             ListInit(list);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LockedList list;
        ListInit(&list);
        // Three rounds refill the list with the same items. Any entry of the old index still
        // answering for them would refuse an append or shift its position.
        for (int round = 0; round < 3; ++round) {
            for (size_t i = 0; i < items.size(); ++i) {
                ASSERT_EQ(ListAppend(&list, items[i]), static_cast<int32_t>(i));
            }
            // items[42] is already present after the refill, so appending it again must be
            // refused.
            ASSERT_EQ(ListAppend(&list, items[42]), -1);
            c.end(&list);
            EXPECT_EQ(list.index.slots == nullptr, c.indexFreed);
            EXPECT_EQ(ListCount(&list), 0);
            EXPECT_EQ(ListContains(&list, items[42]), 0);
            ExpectConsistent(list);
        }
        ListClear(&list);
        ListCloseLock(&list);
        EXPECT_EQ(list.index.slots, nullptr);
    }
}

TEST(ListIndexTest, ZeroFilledListBuildsAndFreesItsIndex) {
    LockedList list{};
    const std::vector<uintptr_t> items = ManyItems(50);
    for (uintptr_t item : items) {
        ASSERT_GE(ListAppend(&list, item), 0);
    }
    EXPECT_NE(list.index.slots, nullptr);
    ListRemove(&list, items[10]);
    EXPECT_EQ(ListContains(&list, items[10]), 0);
    // 50 items minus the one removed leaves 49, so the re-appended item goes to position 49.
    EXPECT_EQ(ListAppend(&list, items[10]), 49);
    ExpectConsistent(list);
    // Closing the lock of a list that still holds items drops the index; the
    // list keeps working and builds it again.
    ListCloseLock(&list);
    EXPECT_EQ(list.index.slots, nullptr);
    // With the index gone, Contains and the duplicate check must still answer by walking the
    // chain.
    EXPECT_EQ(ListContains(&list, items[3]), 1);
    EXPECT_EQ(ListAppend(&list, items[3]), -1);
    // 1<<20 is not among these 50 items, so it appends at position 50 and the list builds its
    // index again.
    EXPECT_EQ(ListAppend(&list, 1u << 20), 50);
    EXPECT_NE(list.index.slots, nullptr);
    ExpectConsistent(list);
    ListClear(&list);
    ListCloseLock(&list);
}

// Without memory for the index the list walks its chain: every result stays
// the same, and the index comes back once memory does.
TEST(ListIndexTest, ListWorksWhenTheIndexCannotBeAllocated) {
    const struct {
        const char *name;
        // The size is that of the first table of 16 slots or of its growth to 32. Every allocation
        // of that size fails for the whole scope.
        size_t failedBytes;  // the first table (16 slots) or its first growth
    } cases[] = {{"no first table", 16 * sizeof(HashSlot)}, {"no growth", 32 * sizeof(HashSlot)}};
    const std::vector<uintptr_t> items = ManyItems(40);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OwnedList owned;
        {
            failing_alloc::Scope noTable(c.failedBytes, 1000000);
            for (size_t i = 0; i < items.size(); ++i) {
                ASSERT_EQ(ListAppend(owned.list, items[i]), static_cast<int32_t>(i));
            }
            // In both cases the test expects no index at all. A failed growth must leave the list
            // without a table, not with a partial one.
            EXPECT_EQ(owned.list->index.slots, nullptr);
            for (uintptr_t item : items) {
                ASSERT_EQ(ListAppend(owned.list, item), -1);
            }
            ListRemove(owned.list, items[5]);
            EXPECT_EQ(ListContains(owned.list, items[5]), 0);
            EXPECT_EQ(ListContains(owned.list, items[6]), 1);
            ExpectConsistent(*owned.list);
        }
        // Memory is available again. 40 items minus the one removed is 39, so the re-appended
        // items[5] takes position 39, and the list builds its index again.
        EXPECT_EQ(ListAppend(owned.list, items[5]), 39);
        EXPECT_NE(owned.list->index.slots, nullptr);
        // The expected order is the original one without items[5], which now comes last.
        std::vector<uintptr_t> expected(items);
        expected.erase(expected.begin() + 5);
        expected.push_back(items[5]);
        EXPECT_EQ(Items(*owned.list), expected);
        ExpectConsistent(*owned.list);
    }
}
