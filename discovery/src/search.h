// The device search: the search thread, its notifications and the
// synchronous form built on it.
#pragma once

#include <cstdint>

#include "context.h"

namespace orvo {

void SetNotification(DiscoveryContext *context, OrvoSearchCallback callback, PfHandle window, uint32_t message,
                     PfHandle event, uintptr_t userData);
int32_t StartSearchThread(DiscoveryContext *context);
void SearchThreadMain(void *context);
void StopSearchThread(DiscoveryContext *context);
int32_t RunSyncSearch(DiscoveryContext *context, uint32_t idleMs, uint32_t totalMs);
void RearmIdleTimer(OrvoHandle handle, uintptr_t userData);
int32_t ValidSearchTimes(uint32_t idleMs, uint32_t totalMs);
int32_t MacMatches(const void *mac, uintptr_t queuedRecord);

}  // namespace orvo
