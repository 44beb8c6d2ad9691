// LockedList: a doubly linked list of pointer-sized items under a re-entrant
// mutex. Every operation takes the lock once on entry and releases it once on
// every way out; operations call one another while holding it.
#include "list.h"

#include <atomic>
#include <new>

namespace orvo {
namespace {

// Returns the list's lock, creating it when the list has none yet. Two threads
// that arrive at once on a zero-filled list agree on one mutex: the loser of
// the exchange closes its own. Without a lock (creation failed) the list runs
// unguarded, as documented.
PfHandle EnsureLock(LockedList *list) {
    std::atomic_ref<PfHandle> slot(list->lock);
    PfHandle lock = slot.load(std::memory_order_acquire);
    if (lock != nullptr) {
        return lock;
    }
    PfHandle created = PfMutexCreate();
    if (created == nullptr) {
        return nullptr;
    }
    PfHandle expected = nullptr;
    if (slot.compare_exchange_strong(expected, created, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return created;
    }
    PfClose(created);
    return expected;
}

// Holds the list's lock for one scope.
class ListGuard {
public:
    explicit ListGuard(LockedList *list) : list_(list) { ListLock(list_); }
    ~ListGuard() { ListUnlock(list_); }
    ListGuard(const ListGuard &) = delete;
    ListGuard &operator=(const ListGuard &) = delete;

private:
    LockedList *list_;
};

// The first node holding the item, or null. Caller holds the lock.
ListNode *FindNode(const LockedList *list, uintptr_t item) {
    for (ListNode *node = list->head; node != nullptr; node = node->next) {
        if (node->item == item) {
            return node;
        }
    }
    return nullptr;
}

}  // namespace

void ListInit(LockedList *list) {
    if (list == nullptr) {
        return;
    }
    list->lock = PfMutexCreate();
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
}

LockedList *ListCreate() {
    auto *list = new (std::nothrow) LockedList{};
    if (list != nullptr) {
        ListInit(list);
    }
    return list;
}

void ListDestroy(LockedList *list) {
    if (list == nullptr) {
        return;
    }
    ListClear(list);
    ListCloseLock(list);
    delete list;
}

void ListCloseLock(LockedList *list) {
    if (list == nullptr) {
        return;
    }
    if (list->lock != nullptr) {
        PfClose(list->lock);
    }
    list->lock = nullptr;
}

void ListLock(LockedList *list) {
    if (list == nullptr) {
        return;
    }
    PfHandle lock = EnsureLock(list);
    if (lock != nullptr) {
        PfMutexLock(lock);
    }
}

void ListUnlock(LockedList *list) {
    if (list == nullptr) {
        return;
    }
    PfHandle lock = EnsureLock(list);
    if (lock != nullptr) {
        PfMutexUnlock(lock);
    }
}

int32_t ListAppend(LockedList *list, uintptr_t item) {
    if (list == nullptr) {
        return -1;
    }
    ListGuard guard(list);
    if (ListContains(list, item) != 0) {
        return -1;
    }
    auto *node = new (std::nothrow) ListNode{list->tail, nullptr, item};
    if (node == nullptr) {
        return -1;
    }
    if (list->tail == nullptr) {
        list->head = node;
    } else {
        list->tail->next = node;
    }
    list->tail = node;
    return list->count++;
}

uintptr_t ListPopFront(LockedList *list) {
    if (list == nullptr) {
        return 0;
    }
    ListGuard guard(list);
    ListNode *node = list->head;
    if (node == nullptr) {
        return 0;
    }
    list->head = node->next;
    if (list->head == nullptr) {
        list->tail = nullptr;
    } else {
        list->head->previous = nullptr;
    }
    list->count--;
    uintptr_t item = node->item;
    delete node;
    return item;
}

void ListRemove(LockedList *list, uintptr_t item) {
    if (list == nullptr) {
        return;
    }
    ListGuard guard(list);
    ListNode *node = FindNode(list, item);
    if (node == nullptr) {
        return;
    }
    if (node->previous == nullptr) {
        list->head = node->next;
    } else {
        node->previous->next = node->next;
    }
    if (node->next == nullptr) {
        list->tail = node->previous;
    } else {
        node->next->previous = node->previous;
    }
    list->count--;
    delete node;
}

void ListClear(LockedList *list) {
    if (list == nullptr) {
        return;
    }
    ListGuard guard(list);
    while (ListCount(list) > 0) {
        ListPopFront(list);
    }
}

int32_t ListCount(LockedList *list) {
    if (list == nullptr) {
        return -1;
    }
    ListGuard guard(list);
    return list->count;
}

uintptr_t ListItemAt(LockedList *list, int32_t index) {
    if (list == nullptr || index < 0) {
        return 0;
    }
    ListGuard guard(list);
    if (index >= ListCount(list)) {
        return 0;
    }
    ListNode *node = list->head;
    for (int32_t step = 0; step < index && node != nullptr; ++step) {
        node = node->next;
    }
    return node == nullptr ? 0 : node->item;
}

uintptr_t ListFindFirst(LockedList *list, ListPredicate predicate, const void *key) {
    if (list == nullptr || predicate == nullptr) {
        return 0;
    }
    ListGuard guard(list);
    for (ListNode *node = list->head; node != nullptr; node = node->next) {
        if (predicate(key, node->item) == 0) {
            return node->item;
        }
    }
    return 0;
}

int32_t ListContains(LockedList *list, uintptr_t item) {
    if (list == nullptr) {
        return 0;
    }
    ListGuard guard(list);
    return FindNode(list, item) != nullptr ? 1 : 0;
}

}  // namespace orvo
