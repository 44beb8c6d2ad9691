// LockedList: linkage, the "No list" results, the re-entrant lock, lazy lock
// creation and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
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
    if (list.count == 0) {
        EXPECT_EQ(list.head, nullptr);
        EXPECT_EQ(list.tail, nullptr);
        return;
    }
    ASSERT_NE(list.head, nullptr);
    ASSERT_NE(list.tail, nullptr);
    EXPECT_EQ(list.head->previous, nullptr);
    EXPECT_EQ(list.tail->next, nullptr);
    int32_t steps = 1;
    const ListNode *node = list.head;
    for (; node->next != nullptr; node = node->next, ++steps) {
        EXPECT_EQ(node->next->previous, node);
    }
    EXPECT_EQ(node, list.tail);
    EXPECT_EQ(steps, list.count);
}

struct OwnedList {
    LockedList *list = ListCreate();
    ~OwnedList() { ListDestroy(list); }
};

void Fill(LockedList *list, std::initializer_list<uintptr_t> items) {
    for (uintptr_t item : items) {
        ASSERT_NE(ListAppend(list, item), -1);
    }
}

int32_t IsEqualKey(const void *key, uintptr_t item) {
    return *static_cast<const uintptr_t *>(key) == item % 10 ? 0 : 1;
}

}  // namespace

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
    EXPECT_EQ(ListCount(nullptr), -1);
    EXPECT_EQ(ListItemAt(nullptr, 0), 0u);
    uintptr_t key = 1;
    EXPECT_EQ(ListFindFirst(nullptr, IsEqualKey, &key), 0u);
    EXPECT_EQ(ListContains(nullptr, 1), 0);
}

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
    const Case cases[] = {
        {"head", {1, 2, 3}, 1, {2, 3}},   {"tail", {1, 2, 3}, 3, {1, 2}},
        {"middle", {1, 2, 3}, 2, {1, 3}}, {"only", {7}, 7, {}},
        {"absent", {1, 2, 3}, 9, {1, 2, 3}}, {"from empty", {}, 1, {}},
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
    EXPECT_EQ(owned.list->head, nullptr);
    EXPECT_EQ(owned.list->tail, nullptr);
    EXPECT_EQ(ListPopFront(owned.list), 0u);
    EXPECT_EQ(ListCount(owned.list), 0);
    // A popped item may be appended again.
    EXPECT_EQ(ListAppend(owned.list, 5), 0);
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
    EXPECT_EQ(ListFindFirst(owned.list, IsEqualKey, &key), 13u);
    key = 1;
    EXPECT_EQ(ListFindFirst(owned.list, IsEqualKey, &key), 21u);
    key = 7;
    EXPECT_EQ(ListFindFirst(owned.list, IsEqualKey, &key), 0u);
    EXPECT_EQ(ListFindFirst(owned.list, nullptr, &key), 0u);
}

TEST(ListTest, ClearDropsNodesNotItems) {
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
    LockedList inPlace;
    ListInit(&inPlace);
    EXPECT_NE(inPlace.lock, nullptr);
    Fill(&inPlace, {1, 2});
    ListClear(&inPlace);
    ListCloseLock(&inPlace);
    EXPECT_EQ(inPlace.lock, nullptr);

    LockedList zeroFilled{};
    EXPECT_EQ(ListCount(&zeroFilled), 0);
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
    EXPECT_EQ(ListAppend(owned.list, 1), 0);  // takes the lock a third time inside

    std::atomic<bool> appended{false};
    std::thread other([&] {
        ListAppend(owned.list, 2);
        appended = true;
    });
    ListUnlock(owned.list);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(appended.load()) << "another thread got in while the lock was still held once";
    ListUnlock(owned.list);
    other.join();
    EXPECT_TRUE(appended.load());
    EXPECT_EQ(ListCount(owned.list), 2);
}

TEST(ListTest, ConcurrentAppendAndPopTakeEveryItemOnce) {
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
        bool finished = producerDone.load();
        uintptr_t item = ListPopFront(owned.list);
        if (item != 0) {
            popped.push_back(item);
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

TEST(ListTest, ThreadsArrivingAtOnceOnZeroFilledListShareOneLock) {
    constexpr int threadCount = 4;
    constexpr uintptr_t perThread = 20;
    for (int round = 0; round < 50; ++round) {
        LockedList list{};
        std::barrier start(threadCount);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (uintptr_t i = 0; i < perThread; ++i) {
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
