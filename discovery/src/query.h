// The query of one device by its hardware address.
#pragma once

#include <cstdint>

#include "context.h"
#include "message.h"

namespace orvo {

// 0 with the reply in record, -1 (local failure, broadcast target), or -2
// (no reply before the context's queryReplyTime).
int32_t QueryDevice(DiscoveryContext *context, const uint8_t *mac, ReplyRecord *record);

}  // namespace orvo
