// The device search: one discovery request on every local interface, a
// thread that collects the replies into the handle's result queue, and the
// synchronous and asynchronous calls built on it.
#include "search.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "message.h"
#include "transport.h"

namespace orvo {

namespace {

constexpr uint32_t SYNC_SEARCH_IDLE_MS = 5000;
constexpr uint32_t SYNC_SEARCH_TOTAL_MS = 60000;
constexpr int64_t INFINITE_IDLE_DUE_TIME = -(static_cast<int64_t>(ORVO_INFINITE) * 10000);

// searchRunning and asyncSearch are read by OrvoStopSearch, which may come
// from another thread than the one running a synchronous search; they are
// accessed atomically so that such a call sees a whole value.
uint32_t LoadFlag(uint32_t &flag) {
    return std::atomic_ref<uint32_t>(flag).load(std::memory_order_acquire);
}

void StoreFlag(uint32_t &flag, uint32_t value) {
    std::atomic_ref<uint32_t>(flag).store(value, std::memory_order_release);
}

// Clears what an earlier search may have left behind: a stop signal that no
// thread consumed (a thread that ended by itself), and an idle-timer firing
// from a pass that re-armed the timer while the search was being stopped.
void ClearSearchSignals(DiscoveryContext *context) {
    PfEventReset(context->stopEvent);
    PfTimerCancel(context->idleTimer);
    PfWait(context->idleTimer, 0);
}

void Notify(DiscoveryContext *context) {
    if (context->notifyCallback != nullptr) {
        context->notifyCallback(HandleFromContext(context), context->notifyUserData);
    }
    if (context->notifyWindow != nullptr && PfWindowExists(context->notifyWindow) != 0) {
        PfWindowPostMessage(context->notifyWindow, context->notifyMessage, 0, context->notifyUserData);
    }
    if (context->notifyEvent != nullptr) {
        PfEventSet(context->notifyEvent);
    }
}

}  // namespace

void SetNotification(DiscoveryContext *context, OrvoSearchCallback callback, PfHandle window, uint32_t message,
                     PfHandle event, uintptr_t userData) {
    if (context == nullptr) {
        return;
    }
    // No target of an earlier search survives: a window that was closed
    // between the caller's check and this one leaves the search without
    // notification rather than with the previous search's callback.
    context->notifyCallback = nullptr;
    context->notifyWindow = nullptr;
    context->notifyMessage = 0;
    context->notifyEvent = nullptr;
    context->notifyUserData = 0;
    if (callback != nullptr) {
        context->notifyCallback = callback;
        context->notifyUserData = userData;
    } else if (PfWindowExists(window) != 0) {
        context->notifyWindow = window;
        context->notifyMessage = message;
        context->notifyUserData = userData;
    } else if (event != nullptr) {
        context->notifyEvent = event;
    }
}

// The datagrams of one batch, and records for as many replies: taken from
// the handle's pool before the receive, and kept for the next batch when a
// datagram is refused or its reply not queued.
struct SearchBatch {
    DatagramBatch datagrams;
    ReplyRecord *spares[RECEIVE_BATCH];
    int32_t spareCount;
};

void SearchIntakeEnd(SearchIntake *intake) {
    if (intake == nullptr) {
        return;
    }
    if (intake->batch != nullptr) {
        for (int32_t i = 0; i < intake->batch->spareCount; ++i) {
            RecordFree(intake->batch->spares[i]);
        }
        delete intake->batch;
        intake->batch = nullptr;
    }
    HashIndexFree(&intake->queued);
    intake->walkQueue = 0;
}

namespace {

uint64_t MacKey(const uint8_t *mac) {
    uint64_t key = 0;
    for (size_t i = 0; i < 6; ++i) {
        key = key << 8 | mac[i];
    }
    return key;
}

// Whether the result queue holds a record of the device with this hardware
// address. During a synchronous search the search thread is the queue's only
// producer and queues a device only while no record of it is queued, so the
// one record of the device that can be in the queue is the last one the
// intake queued for it. The application may have taken that record out
// meanwhile and freed it, and its memory may now hold a later record of
// another device: so the record must still be in the queue and still carry
// this address, both read under the queue's lock, while the queue owns it.
bool DeviceQueued(DiscoveryContext *context, const SearchIntake *intake, const uint8_t *mac) {
    LockedList *queue = context->resultQueue;
    if (intake->walkQueue != 0) {
        return ListFindFirst(queue, MacMatches, mac) != 0;
    }
    void *last = HashIndexFind(&intake->queued, MacKey(mac));
    if (last == nullptr) {
        return false;
    }
    const auto item = reinterpret_cast<uintptr_t>(last);
    ListLock(queue);
    const bool queued = ListContains(queue, item) != 0 && MacMatches(mac, item) == 0;
    ListUnlock(queue);
    return queued;
}

}  // namespace

namespace {

// Queues the accepted replies of one batch, in their order, under one hold of
// the queue's lock; the records of replies not queued go back to the batch's
// spares. Nothing is freed while the lock is held.
void QueueReplies(DiscoveryContext *context, SearchIntake *intake, ReplyRecord *const *replies, int32_t count) {
    SearchBatch *batch = intake->batch;
    LockedList *queue = context->resultQueue;
    const bool once = context->asyncSearch == 0;
    ListLock(queue);
    int32_t queued = ListCount(queue);
    for (int32_t i = 0; i < count; ++i) {
        ReplyRecord *record = replies[i];
        // A full queue takes nothing more; for a synchronous search the
        // device has not been found by this reply.
        if ((once && DeviceQueued(context, intake, record->device.mac)) || queued >= SEARCH_QUEUE_LIMIT ||
            ListAppend(queue, reinterpret_cast<uintptr_t>(record)) < 0) {
            batch->spares[batch->spareCount++] = record;
            continue;
        }
        ++queued;
        // The application cannot take the record out before the lock goes.
        if (once && intake->walkQueue == 0 && HashIndexPut(&intake->queued, MacKey(record->device.mac), record) != 0) {
            intake->walkQueue = 1;
        }
    }
    ListUnlock(queue);
}

}  // namespace

int32_t DrainSearchSocket(DiscoveryContext *context, Socket socket, uint32_t localAddress, SearchIntake *intake,
                          int32_t limit) {
    if (context == nullptr || intake == nullptr) {
        return 0;
    }
    if (intake->batch == nullptr) {
        intake->batch = new (std::nothrow) SearchBatch;  // its buffers need no zeroing
        if (intake->batch == nullptr) {
            return 0;
        }
        intake->batch->spareCount = 0;
    }
    SearchBatch *batch = intake->batch;
    int32_t taken = 0;
    for (int32_t attempts = 0; attempts < limit;) {
        // A record for every datagram before the receive: a datagram taken
        // off the socket is always read whole.
        const int32_t wanted = std::min(limit - attempts, RECEIVE_BATCH);
        if (batch->spareCount < wanted) {
            batch->spareCount +=
                RecordPoolTake(context->records, batch->spares + batch->spareCount, wanted - batch->spareCount);
        }
        const int32_t room = std::min(wanted, batch->spareCount);
        const int32_t received = room > 0 ? ReceiveDatagrams(socket, &batch->datagrams, room) : -1;
        if (received <= 0) {
            return taken;
        }
        attempts += received;
        ReplyRecord *replies[RECEIVE_BATCH];
        int32_t accepted = 0;
        bool refused = false;
        for (int32_t i = 0; i < received; ++i) {
            ReplyRecord *record = batch->spares[--batch->spareCount];
            RecordReset(context, record);
            if (AcceptReplyAt(context, socket, localAddress, batch->datagrams.buffers[i],
                              static_cast<ssize_t>(DatagramLength(&batch->datagrams, i)), MSG_DISCOVERY_REPLY,
                              BROADCAST_MAC, record) == 0) {
                replies[accepted++] = record;
            } else {
                batch->spares[batch->spareCount++] = record;
                refused = true;
            }
        }
        QueueReplies(context, intake, replies, accepted);
        taken += accepted;
        // An unusable datagram ends the drain, as an empty socket does.
        if (refused || received < room) {
            return taken;
        }
    }
    return taken;
}

namespace {

// What one search thread works with: the sockets that sent the request, each
// socket's own address and readiness, and the descriptor of the handle's stop
// event. Made by the starting call, freed by the thread when it ends (or by
// the starting call when no thread could be started).
struct SearchRun {
    DiscoveryContext *context;
    Socket *sockets;
    int32_t opened;  // the size of the set as opened
    int32_t count;   // the sockets that sent the request, at its start
    std::unique_ptr<uint32_t[]> addresses;
    std::unique_ptr<uint8_t[]> readable;
    int stopDescriptor;  // -1: the thread notices a stop after its pass
};

void SearchRunEnd(SearchRun *run) {
    if (run != nullptr) {
        CloseSocketSet(run->sockets, run->opened);
        delete run;
    }
}

// Opens the socket set and sends the discovery request on every socket; the
// interfaces whose socket cannot be opened or cannot send are left out. Null
// when no socket sent the request, or memory is short: the search cannot
// find anything then.
SearchRun *SearchRunStart(DiscoveryContext *context) {
    auto *run = new (std::nothrow) SearchRun{};
    if (run == nullptr) {
        return nullptr;
    }
    run->context = context;
    run->opened = OpenSocketSet(context, &run->sockets);
    const auto slots = static_cast<size_t>(run->opened);
    if (run->opened > 0) {
        run->addresses.reset(new (std::nothrow) uint32_t[slots]);
        run->readable.reset(new (std::nothrow) uint8_t[slots]);
    }
    uint8_t request[DISCOVERY_REQUEST_SIZE];
    if (run->opened <= 0 || !run->addresses || !run->readable ||
        BuildDiscoveryRequest(context, BROADCAST_MAC, request) != 0) {
        SearchRunEnd(run);
        return nullptr;
    }
    run->count = SendToGroupKeepSenders(context, run->sockets, run->opened, request, sizeof request);
    if (run->count <= 0) {
        SearchRunEnd(run);
        return nullptr;
    }
    // Each socket's own address, taken once; 0 (it could not be taken) makes
    // every receive on that socket ask again.
    for (int32_t i = 0; i < run->count; ++i) {
        if (GetSocketAddress(run->sockets[i], &run->addresses[static_cast<size_t>(i)]) != 0) {
            run->addresses[static_cast<size_t>(i)] = 0;
        }
    }
    run->stopDescriptor = PfEventDescriptor(context->stopEvent);
    return run;
}

}  // namespace

int32_t StartSearchThread(DiscoveryContext *context) {
    if (context == nullptr || LoadFlag(context->searchRunning) != 0) {
        return -1;
    }
    StoreFlag(context->searchRunning, 1);
    PurgeResults(context);
    ClearSearchSignals(context);
    SearchRun *run = SearchRunStart(context);
    PfHandle thread = run != nullptr ? PfThreadCreate(SearchThreadMain, run) : nullptr;
    if (thread == nullptr) {
        SearchRunEnd(run);
        StoreFlag(context->searchRunning, 0);
        return -1;
    }
    std::atomic_ref<PfHandle>(context->searchThread).store(thread, std::memory_order_release);
    return 0;
}

void SearchThreadMain(void *argument) {
    auto *run = static_cast<SearchRun *>(argument);
    if (run == nullptr) {
        return;
    }
    DiscoveryContext *context = run->context;
    const auto slots = static_cast<size_t>(run->count);
    SearchIntake intake{};
    for (;;) {
        // A stop ends the wait at once; the pass then ends as any other.
        const int32_t ready = WaitReadableOrWake(run->sockets, run->count, run->stopDescriptor,
                                                 context->searchSelectTimeout, run->readable.get());
        if (ready < 0) {
            break;
        }
        if (ready > 0) {
            for (size_t i = 0; i < slots; ++i) {
                if (run->readable[i] != 0) {
                    DrainSearchSocket(context, run->sockets[i], run->addresses[i], &intake);
                }
            }
            if (ListCount(context->resultQueue) > 0) {
                Notify(context);
            }
        }
        if (PfWait(context->stopEvent, 0) == PF_WAIT_SIGNALED) {
            break;
        }
    }
    SearchIntakeEnd(&intake);
    SearchRunEnd(run);
}

void StopSearchThread(DiscoveryContext *context) {
    if (context == nullptr || LoadFlag(context->searchRunning) == 0) {
        return;
    }
    // The one caller that takes the thread handle stops the search: a stop
    // from another thread that comes while a start has not yet published its
    // thread, or while another stop is under way, finds none and does nothing.
    PfHandle thread = std::atomic_ref<PfHandle>(context->searchThread).exchange(nullptr, std::memory_order_acq_rel);
    if (thread == nullptr) {
        return;
    }
    PfTimerCancel(context->idleTimer);
    PfEventSet(context->stopEvent);
    PfWait(thread, PF_INFINITE);
    PfClose(thread);
    // The last pass may have re-armed the timer after the cancel above, and a
    // thread that had ended by itself never consumed the stop signal.
    ClearSearchSignals(context);
    StoreFlag(context->searchRunning, 0);
}

int32_t ValidSearchTimes(uint32_t idleMs, uint32_t totalMs) {
    if (idleMs == 0 || totalMs == 0 || (idleMs == ORVO_INFINITE && totalMs == ORVO_INFINITE)) {
        return 0;
    }
    return 1;
}

int32_t RunSyncSearch(DiscoveryContext *context, uint32_t idleMs, uint32_t totalMs) {
    if (context == nullptr || LoadFlag(context->searchRunning) != 0) {
        return -1;
    }
    if (ValidSearchTimes(idleMs, totalMs) == 0) {
        return -1;
    }
    context->idleDueTime = -(static_cast<int64_t>(idleMs) * 10000);
    SetNotification(context, RearmIdleTimer, nullptr, 0, nullptr, 0);
    if (StartSearchThread(context) != 0) {
        return -1;
    }
    PfWait(context->idleTimer, totalMs);
    StopSearchThread(context);
    return ListCount(context->resultQueue);
}

void RearmIdleTimer(OrvoHandle handle, uintptr_t /*userData*/) {
    if (IsValidHandle(handle) == 0) {
        return;
    }
    auto *context = reinterpret_cast<DiscoveryContext *>(handle);
    if (context->idleDueTime == INFINITE_IDLE_DUE_TIME) {
        return;
    }
    PfTimerSet(context->idleTimer, context->idleDueTime);
}

int32_t MacMatches(const void *mac, uintptr_t queuedRecord) {
    if (mac == nullptr || queuedRecord == 0) {
        return -1;
    }
    const auto *wanted = static_cast<const uint8_t *>(mac);
    const auto *record = reinterpret_cast<const ReplyRecord *>(queuedRecord);
    for (size_t i = 0; i < sizeof record->device.mac; ++i) {
        if (wanted[i] != record->device.mac[i]) {
            return wanted[i] < record->device.mac[i] ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace orvo

using namespace orvo;

int32_t OrvoStartSyncSearch(OrvoHandle handle) {
    return OrvoStartSyncSearchEx(handle, SYNC_SEARCH_IDLE_MS, SYNC_SEARCH_TOTAL_MS);
}

int32_t OrvoStartSyncSearchEx(OrvoHandle handle, uint32_t idleMs, uint32_t totalMs) {
    DiscoveryContext *context = ContextFromHandle(handle);
    if (context == nullptr || LoadFlag(context->searchRunning) != 0) {
        return -1;
    }
    StoreFlag(context->asyncSearch, 0);
    ContextSetError(context, 0, TEXT_SUCCEEDED);
    return RunSyncSearch(context, idleMs, totalMs);
}

namespace {

int32_t StartAsyncSearch(DiscoveryContext *context, OrvoSearchCallback callback, PfHandle window, uint32_t message,
                         PfHandle event, uintptr_t userData) {
    StoreFlag(context->asyncSearch, 1);
    SetNotification(context, callback, window, message, event, userData);
    ContextSetError(context, 0, TEXT_SUCCEEDED);
    return StartSearchThread(context);
}

}  // namespace

int32_t OrvoStartAsyncSearchCallback(OrvoHandle handle, OrvoSearchCallback callback, uintptr_t userData) {
    DiscoveryContext *context = ContextFromHandle(handle);
    if (context == nullptr || callback == nullptr || LoadFlag(context->searchRunning) != 0) {
        return -1;
    }
    return StartAsyncSearch(context, callback, nullptr, 0, nullptr, userData);
}

int32_t OrvoStartAsyncSearchMessage(OrvoHandle handle, PfHandle window, uint32_t message, uintptr_t userData) {
    DiscoveryContext *context = ContextFromHandle(handle);
    if (context == nullptr || PfWindowExists(window) == 0 || message == 0 || LoadFlag(context->searchRunning) != 0) {
        return -1;
    }
    return StartAsyncSearch(context, nullptr, window, message, nullptr, userData);
}

int32_t OrvoStartAsyncSearchEvent(OrvoHandle handle, PfHandle event) {
    DiscoveryContext *context = ContextFromHandle(handle);
    if (context == nullptr || event == nullptr || LoadFlag(context->searchRunning) != 0) {
        return -1;
    }
    return StartAsyncSearch(context, nullptr, nullptr, 0, event, 0);
}

int32_t OrvoGetSearchResultCount(OrvoHandle handle) {
    DiscoveryContext *context = ContextFromHandle(handle);
    if (context == nullptr) {
        return -1;
    }
    return ListCount(context->resultQueue);
}

int32_t OrvoGetSearchResults(OrvoHandle handle, DeviceRecord *records, uint32_t count) {
    DiscoveryContext *context = ContextFromHandle(handle);
    if (context == nullptr || count == 0) {
        return -1;
    }
    // count × 852 must not wrap around before the writability check.
    if (count > SIZE_MAX / sizeof(DeviceRecord) ||
        PfCanWrite(records, static_cast<size_t>(count) * sizeof(DeviceRecord)) == 0) {
        return -1;
    }
    // Records are taken out a few dozen at a time, under one hold of the
    // queue's lock each, and copied and freed after it is released.
    constexpr uint32_t CHUNK = 64;
    uintptr_t taken[CHUNK];
    uint32_t filled = 0;
    while (filled < count) {
        const uint32_t wanted = std::min(CHUNK, count - filled);
        const auto got =
            static_cast<uint32_t>(ListPopFrontMany(context->resultQueue, taken, static_cast<int32_t>(wanted)));
        for (uint32_t i = 0; i < got; ++i) {
            auto *record = reinterpret_cast<ReplyRecord *>(taken[i]);
            std::memcpy(&records[filled++], &record->device, sizeof(DeviceRecord));
            RecordFree(record);
        }
        if (got < wanted) {
            break;
        }
    }
    return static_cast<int32_t>(filled);
}

void OrvoStopSearch(OrvoHandle handle) {
    DiscoveryContext *context = ContextFromHandle(handle);
    if (context == nullptr) {
        return;
    }
    if (LoadFlag(context->searchRunning) == 1 && LoadFlag(context->asyncSearch) == 1) {
        StopSearchThread(context);
    }
}
