// The device search: the search thread, its notifications and the
// synchronous form built on it.
#pragma once

#include <cstdint>

#include "context.h"
#include "message.h"
#include "transport.h"

namespace orvo {

void SetNotification(DiscoveryContext *context, OrvoSearchCallback callback, PfHandle window, uint32_t message,
                     PfHandle event, uintptr_t userData);
int32_t StartSearchThread(DiscoveryContext *context);
void SearchThreadMain(void *context);
void StopSearchThread(DiscoveryContext *context);
// One drain of a readable socket by the search thread: receives until a
// receive fails (nothing waiting, or an unusable datagram) and queues every
// valid reply, repeats of a queued device only for an asynchronous search.
// *spare holds a record kept for the next receive (null when none); the
// caller frees it at the end. Returns the number of valid replies read.
int32_t DrainSearchSocket(DiscoveryContext *context, Socket socket, ReplyRecord **spare);
int32_t RunSyncSearch(DiscoveryContext *context, uint32_t idleMs, uint32_t totalMs);
void RearmIdleTimer(OrvoHandle handle, uintptr_t userData);
int32_t ValidSearchTimes(uint32_t idleMs, uint32_t totalMs);
int32_t MacMatches(const void *mac, uintptr_t queuedRecord);

}  // namespace orvo
