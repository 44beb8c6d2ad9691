// The query of one device by its hardware address.
#pragma once

#include <cstdint>

#include "context.h"
#include "message.h"

namespace orvo {

// 1 when mac is ff:ff:ff:ff:ff:ff, which no query or command may target.
int32_t IsBroadcastMac(const uint8_t *mac);

// 0 with the reply in record, -1 (local failure, broadcast target), or -2
// (no reply before the context's queryReplyTime).
int32_t QueryDevice(DiscoveryContext *context, const uint8_t *mac, ReplyRecord *record);

}  // namespace orvo
