// LockedList: a doubly linked list of pointer-sized items under a re-entrant
// mutex, with an index from item to node once it holds a few items. Every
// operation takes the lock once on entry and releases it once on every way
// out; inside, operations share helpers that run under the lock already
// held, so a caller that holds the lock may call any operation.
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

// Below this many items a walk of the chain is as quick as the index, and
// small lists (local addresses, a few handles) never allocate one.
constexpr int32_t INDEX_MIN_COUNT = 8;

// The first node holding the item, or null. Caller holds the lock.
ListNode *FindNode(const LockedList *list, uintptr_t item) {
    if (list->index.slots != nullptr) {
        return static_cast<ListNode *>(HashIndexFind(&list->index, item));
    }
    for (ListNode *node = list->head; node != nullptr; node = node->next) {
        if (node->item == item) {
            return node;
        }
    }
    return nullptr;
}

// Enters a node just linked at the tail into the index, or builds the index
// over the whole chain once the list is long enough. When memory runs short
// the list goes without an index (and walks) until a later append builds it
// again. Caller holds the lock.
void IndexNode(LockedList *list, ListNode *node) {
    if (list->index.slots != nullptr) {
        if (HashIndexPut(&list->index, node->item, node) != 0) {
            HashIndexFree(&list->index);
        }
        return;
    }
    if (list->count < INDEX_MIN_COUNT) {
        return;
    }
    for (ListNode *each = list->head; each != nullptr; each = each->next) {
        if (HashIndexPut(&list->index, each->item, each) != 0) {
            HashIndexFree(&list->index);
            return;
        }
    }
}

// Takes a node out of the chain and the index and frees it. Caller holds the lock.
void Unlink(LockedList *list, ListNode *node) {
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
    HashIndexErase(&list->index, node->item);
    delete node;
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
    list->index = HashIndex{nullptr, 0, 0};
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
    HashIndexFree(&list->index);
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
    if (FindNode(list, item) != nullptr) {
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
    const int32_t position = list->count++;
    IndexNode(list, node);
    return position;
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
    const uintptr_t item = node->item;
    Unlink(list, node);
    return item;
}

int32_t ListPopFrontMany(LockedList *list, uintptr_t *items, int32_t count) {
    if (list == nullptr || items == nullptr) {
        return 0;
    }
    ListGuard guard(list);
    int32_t taken = 0;
    for (; taken < count && list->head != nullptr; ++taken) {
        items[taken] = list->head->item;
        Unlink(list, list->head);
    }
    return taken;
}

void ListRemove(LockedList *list, uintptr_t item) {
    if (list == nullptr) {
        return;
    }
    ListGuard guard(list);
    ListNode *node = FindNode(list, item);
    if (node != nullptr) {
        Unlink(list, node);
    }
}

void ListClear(LockedList *list) {
    if (list == nullptr) {
        return;
    }
    ListGuard guard(list);
    HashIndexFree(&list->index);  // an empty list needs none
    while (list->head != nullptr) {
        Unlink(list, list->head);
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
    if (index >= list->count) {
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
