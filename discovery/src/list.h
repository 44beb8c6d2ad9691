// LockedList: the library's one container, a doubly linked list of
// pointer-sized items guarded by a re-entrant mutex. Items are compared by
// value and never dereferenced or freed by the list.
#pragma once

#include <cstdint>

#include <orvo/platform.h>

#include "hash_index.h"

namespace orvo {

struct ListNode {
    ListNode *previous;
    ListNode *next;
    uintptr_t item;
};

// A zero-filled LockedList is valid: its lock is created on first use.
// Once a list holds a few items it also keeps an index from item to node, so
// that the duplicate test of an append, ListContains and ListRemove do not
// walk the chain. The index is built on demand, only ever speeds things up
// (without memory for it the list walks the chain as before), and is freed
// by ListClear and ListCloseLock, the steps that end every list.
struct LockedList {
    PfHandle lock;
    ListNode *head;
    ListNode *tail;
    int32_t count;
    HashIndex index;  // item -> node, holding every node while it has storage
};

// Predicate for ListFindFirst: key first, item second; 0 means "this one".
using ListPredicate = int32_t (*)(const void *key, uintptr_t item);

void ListInit(LockedList *list);
LockedList *ListCreate();
void ListDestroy(LockedList *list);
void ListCloseLock(LockedList *list);
void ListLock(LockedList *list);
void ListUnlock(LockedList *list);
int32_t ListAppend(LockedList *list, uintptr_t item);
uintptr_t ListPopFront(LockedList *list);
// ListPopFront up to count times under one hold of the lock: the items, oldest
// first, in items. Returns how many (fewer than count once the list is empty).
int32_t ListPopFrontMany(LockedList *list, uintptr_t *items, int32_t count);
void ListRemove(LockedList *list, uintptr_t item);
void ListClear(LockedList *list);
int32_t ListCount(LockedList *list);
uintptr_t ListItemAt(LockedList *list, int32_t index);
uintptr_t ListFindFirst(LockedList *list, ListPredicate predicate, const void *key);
int32_t ListContains(LockedList *list, uintptr_t item);

}  // namespace orvo
