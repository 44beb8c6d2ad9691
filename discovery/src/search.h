// The device search: the search thread, its notifications and the
// synchronous form built on it.
#pragma once

#include <cstdint>

#include "context.h"
#include "hash_index.h"
#include "message.h"
#include "transport.h"

namespace orvo {

void SetNotification(DiscoveryContext *context, OrvoSearchCallback callback, PfHandle window, uint32_t message,
                     PfHandle event, uintptr_t userData);
// Opens the socket set and sends the discovery request before the thread
// starts: -1 (and the handle idle again) when no socket opened or none could
// send, so that a search that cannot find anything fails at once.
int32_t StartSearchThread(DiscoveryContext *context);
// The thread's body; its argument is what StartSearchThread prepared.
void SearchThreadMain(void *run);
void StopSearchThread(DiscoveryContext *context);
// Receive buffers and records for one batch of datagrams (search.cpp).
struct SearchBatch;
// What the search thread carries from one drain to the next. Zero-filled
// before the first drain; SearchIntakeEnd releases it.
struct SearchIntake {
    SearchBatch *batch;  // made by the first drain
    // Hardware address -> the record this intake last queued for that
    // device: where a synchronous search looks for a repeat instead of
    // walking the queue. Only a hint, checked against the queue itself.
    HashIndex queued;
    // 1 once a device could not be entered (memory short): from then on
    // repeats are looked for by walking the queue.
    int32_t walkQueue;
};
void SearchIntakeEnd(SearchIntake *intake);
// Results queued at most: a reply that arrives while the queue holds this
// many is dropped, so that a device repeating itself (or a flood) cannot take
// all memory while the application takes nothing out.
constexpr int32_t SEARCH_QUEUE_LIMIT = 100000;
// Receive attempts of one drain of one socket in one pass: a sender faster
// than the intake cannot hold the search thread in a drain, so a stop still
// takes effect within a pass. What is left is read in the next pass.
constexpr int32_t SEARCH_DRAIN_LIMIT = 4096;
// One drain of a readable socket by the search thread: takes the waiting
// datagrams in batches of up to RECEIVE_BATCH (never more than `limit` in
// all) until the socket is empty, a batch held an unusable datagram, or
// `limit` datagrams were read. Every datagram of a batch is checked, in the
// order of arrival, and every valid reply queued, repeats of a queued device
// only for an asynchronous search, while the queue holds fewer than
// SEARCH_QUEUE_LIMIT results. The queue is locked once per batch. Without
// memory for the records of a batch the drain ends before it reads.
// localAddress is the socket's own address (GetSocketAddress), or 0 to ask
// for it on every datagram. Returns the number of valid replies read.
int32_t DrainSearchSocket(DiscoveryContext *context, Socket socket, uint32_t localAddress, SearchIntake *intake,
                          int32_t limit = SEARCH_DRAIN_LIMIT);
int32_t RunSyncSearch(DiscoveryContext *context, uint32_t idleMs, uint32_t totalMs);
void RearmIdleTimer(OrvoHandle handle, uintptr_t userData);
int32_t ValidSearchTimes(uint32_t idleMs, uint32_t totalMs);
int32_t MacMatches(const void *mac, uintptr_t queuedRecord);

}  // namespace orvo
