// DiscoveryContext: the state behind one handle, the global handle registry
// and the last-error store.
#pragma once

#include <cstdint>

#include <orvo/orvo.h>
#include <orvo/platform.h>

#include "list.h"
#include "record_pool.h"

namespace orvo {

// Protocol magics: the four ASCII letters, the first in the most significant byte.
constexpr uint32_t MAGIC_ZOKU = 0x5A4F4B55u;  // "ZOKU"
constexpr uint32_t MAGIC_RENX = 0x52454E58u;  // "RENX"
constexpr uint32_t MAGIC_VAPL = 0x5641504Cu;  // "VAPL"

// {85CE4A71-1F89-4AA2-8B4D-3B1FCE4D2941}: the family that speaks "ZOKU".
extern const OrvoGuid ZOKU_FAMILY_GUID;

constexpr int32_t LAST_ERROR_CAPACITY = 256;
constexpr const char *TEXT_SUCCEEDED = "Operation succeeded";
constexpr const char *TEXT_TIMED_OUT = "Operation timed out";
constexpr const char *TEXT_AUTH_FAILED = "Authentication Failed";

struct TimeValue {
    int32_t seconds;
    int32_t microseconds;
};

struct DiscoveryContext {
    uint32_t magic;
    uint32_t guid[4];  // an OrvoGuid, as four 32-bit words
    int32_t lastErrorCode;
    char lastErrorMessage[LAST_ERROR_CAPACITY];
    uint32_t multicastTtl;
    uint32_t groupAddress;  // network byte order
    uint16_t port;          // host byte order
    TimeValue exchangeSelectTimeout;
    int64_t commandReplyTime;  // 100 ns units, negative = relative
    int64_t queryReplyTime;
    uint32_t searchRunning;
    uint32_t asyncSearch;
    PfHandle searchThread;
    TimeValue searchSelectTimeout;
    OrvoSearchCallback notifyCallback;
    PfHandle notifyWindow;
    uint32_t notifyMessage;
    PfHandle notifyEvent;
    uintptr_t notifyUserData;
    PfHandle stopEvent;
    int64_t idleDueTime;
    PfHandle idleTimer;
    LockedList *resultQueue;
    RecordPool *records;  // where the search takes the records it queues
};

// Defaults stored by ContextCreate.
constexpr uint32_t DEFAULT_MULTICAST_TTL = 64;
constexpr const char *DEFAULT_GROUP_TEXT = "224.0.5.128";
constexpr uint16_t DEFAULT_PORT = 2362;
constexpr TimeValue DEFAULT_SELECT_TIMEOUT = {0, 200000};
constexpr int64_t DEFAULT_COMMAND_REPLY_TIME = -300000000;  // 30 s
constexpr int64_t DEFAULT_QUERY_REPLY_TIME = -50000000;     // 5 s
constexpr int64_t DEFAULT_IDLE_DUE_TIME = -50000000;        // 5 s

// The registry of all open contexts (items are context addresses).
extern LockedList handleRegistry;

DiscoveryContext *ContextCreate(uint32_t magic, const OrvoGuid *guid);
void ContextDestroy(DiscoveryContext *context);
int32_t IsValidHandle(OrvoHandle handle);
DiscoveryContext *ContextFromHandle(OrvoHandle handle);
void ContextSetError(DiscoveryContext *context, int32_t code, const char *text);
void PurgeResults(DiscoveryContext *context);
int32_t GuidEquals(const OrvoGuid *a, const OrvoGuid *b);

inline OrvoHandle HandleFromContext(DiscoveryContext *context) {
    return reinterpret_cast<OrvoHandle>(context);
}

}  // namespace orvo
