// The state behind a handle, the registry that validates every handle, the
// last-error store and the exported open/close/last-error functions.
#include "context.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>

#include "message.h"

namespace orvo {

const OrvoGuid ZOKU_FAMILY_GUID = {
    0x85CE4A71u, 0x1F89u, 0x4AA2u, {0x8Bu, 0x4Du, 0x3Bu, 0x1Fu, 0xCEu, 0x4Du, 0x29u, 0x41u}};

// Zero-filled: no lock, empty. Never set up with ListInit, never destroyed.
LockedList handleRegistry;

namespace {

// The registry's lock is created while the library loads, before any thread
// of the caller can reach it, so two first users never race to create it.
struct RegistryLockAtLoad {
    RegistryLockAtLoad() {
        ListLock(&handleRegistry);
        ListUnlock(&handleRegistry);
    }
};
const RegistryLockAtLoad registryLockAtLoad;

// Copies text into a destination of size bytes the way a bounded string copy
// does (the rest NUL-filled), then forces the last byte to NUL.
void CopyTextBounded(char *destination, size_t size, const char *text) {
    size_t length = strnlen(text, size);
    std::memcpy(destination, text, length);
    std::memset(destination + length, 0, size - length);
    destination[size - 1] = '\0';
}

}  // namespace

DiscoveryContext *ContextCreate(uint32_t magic, const OrvoGuid *guid) {
    if (guid == nullptr) {
        return nullptr;
    }
    // The platform's sockets need no start-up step, so allocation is the first.
    auto *context = new (std::nothrow) DiscoveryContext{};
    if (context == nullptr) {
        return nullptr;
    }
    context->magic = magic;
    std::memcpy(context->guid, guid, sizeof context->guid);
    ContextSetError(context, 0, TEXT_SUCCEEDED);

    context->multicastTtl = DEFAULT_MULTICAST_TTL;
    in_addr group{};
    if (inet_pton(AF_INET, DEFAULT_GROUP_TEXT, &group) != 1) {
        ContextDestroy(context);
        return nullptr;
    }
    context->groupAddress = group.s_addr;
    context->port = DEFAULT_PORT;
    context->exchangeSelectTimeout = DEFAULT_SELECT_TIMEOUT;
    context->searchSelectTimeout = DEFAULT_SELECT_TIMEOUT;
    context->commandReplyTime = DEFAULT_COMMAND_REPLY_TIME;
    context->queryReplyTime = DEFAULT_QUERY_REPLY_TIME;

    context->stopEvent = PfEventCreate();
    if (context->stopEvent == nullptr) {
        ContextDestroy(context);
        return nullptr;
    }
    context->idleDueTime = DEFAULT_IDLE_DUE_TIME;
    context->idleTimer = PfTimerCreate();
    if (context->idleTimer == nullptr) {
        ContextDestroy(context);
        return nullptr;
    }
    context->records = RecordPoolCreate();
    context->resultQueue = ListCreate();
    if (context->records == nullptr || context->resultQueue == nullptr) {
        ContextDestroy(context);
        return nullptr;
    }
    if (ListAppend(&handleRegistry, reinterpret_cast<uintptr_t>(context)) == -1) {
        ContextDestroy(context);
        return nullptr;
    }
    return context;
}

void ContextDestroy(DiscoveryContext *context) {
    if (context == nullptr) {
        return;
    }
    ListRemove(&handleRegistry, reinterpret_cast<uintptr_t>(context));  // nothing when absent
    if (context->stopEvent != nullptr) {
        PfClose(context->stopEvent);
    }
    if (context->idleTimer != nullptr) {
        PfClose(context->idleTimer);
    }
    if (context->resultQueue != nullptr) {
        PurgeResults(context);
        ListDestroy(context->resultQueue);
    }
    RecordPoolDestroy(context->records);
    delete context;
}

int32_t IsValidHandle(OrvoHandle handle) {
    return ListContains(&handleRegistry, reinterpret_cast<uintptr_t>(handle));
}

DiscoveryContext *ContextFromHandle(OrvoHandle handle) {
    return IsValidHandle(handle) != 0 ? reinterpret_cast<DiscoveryContext *>(handle) : nullptr;
}

void ContextSetError(DiscoveryContext *context, int32_t code, const char *text) {
    if (context == nullptr || text == nullptr) {
        return;
    }
    context->lastErrorCode = code;
    CopyTextBounded(context->lastErrorMessage, sizeof context->lastErrorMessage, text);
}

void PurgeResults(DiscoveryContext *context) {
    if (context == nullptr) {
        return;
    }
    // Taken out a few dozen at a time, freed outside the queue's lock.
    uintptr_t items[64];
    for (int32_t got = ListPopFrontMany(context->resultQueue, items, 64); got > 0;
         got = ListPopFrontMany(context->resultQueue, items, 64)) {
        for (int32_t i = 0; i < got; ++i) {
            RecordFree(reinterpret_cast<ReplyRecord *>(items[i]));
        }
    }
}

int32_t GuidEquals(const OrvoGuid *a, const OrvoGuid *b) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    return std::memcmp(a, b, sizeof(OrvoGuid)) == 0 ? 1 : 0;
}

}  // namespace orvo

using namespace orvo;

OrvoHandle OrvoOpen(uint32_t magic, const OrvoGuid *guid) {
    if (magic == 0 || PfCanRead(guid, sizeof(OrvoGuid)) == 0) {
        return nullptr;
    }
    return HandleFromContext(ContextCreate(magic, guid));
}

OrvoHandle OrvoOpenByGuid(const OrvoGuid *guid) {
    if (PfCanRead(guid, sizeof(OrvoGuid)) == 0) {
        return nullptr;
    }
    uint32_t magic = GuidEquals(guid, &ZOKU_FAMILY_GUID) != 0 ? MAGIC_ZOKU : MAGIC_RENX;
    DiscoveryContext *context = ContextCreate(magic, guid);
    if (context == nullptr && magic == MAGIC_RENX) {
        context = ContextCreate(MAGIC_VAPL, guid);
    }
    return HandleFromContext(context);
}

void OrvoClose(OrvoHandle handle) {
    if (IsValidHandle(handle) == 0) {
        return;
    }
    OrvoStopSearch(handle);
    ContextDestroy(reinterpret_cast<DiscoveryContext *>(handle));
}

int32_t OrvoGetLastError(OrvoHandle handle) {
    DiscoveryContext *context = ContextFromHandle(handle);
    return context != nullptr ? context->lastErrorCode : -1;
}

int32_t OrvoGetLastErrorMessage(OrvoHandle handle, char *buffer, uint32_t length) {
    DiscoveryContext *context = ContextFromHandle(handle);
    if (context == nullptr || length == 0 || PfCanWrite(buffer, length) == 0) {
        return -1;
    }
    CopyTextBounded(buffer, length, context->lastErrorMessage);
    return 0;
}
