// The query of one device by its hardware address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context.h"
#include "message.h"
#include "transport.h"

namespace orvo {

// 1 when mac is ff:ff:ff:ff:ff:ff, which no query or command may target.
int32_t IsBroadcastMac(const uint8_t *mac);

// Sends one request to the group on every socket and waits for the reply it
// asks for, until replyTime (100 ns units, negative = from now) has passed.
// Each pass waits at most the context's exchangeSelectTimeout for a readable
// socket, then reads one datagram from each readable socket in set order into
// the freshly reset record until one is accepted (ReceiveReply). The deadline
// is looked at only after a pass that accepted nothing, so stray datagrams
// cannot keep the wait going.
// A socket whose send fails is closed and left out of the wait
// (SendToGroupKeepSenders: the set is rearranged, *count becomes the number
// of senders), and when no socket sent, the result is -1 at once.
// 0 accepted; -2 deadline passed ("Operation timed out" recorded); -1 local
// failure (timer, memory, readiness wait, no sender; nothing is sent when the
// timer or memory is missing).
int32_t ExchangeRequest(DiscoveryContext *context, Socket *sockets, int32_t *count, const uint8_t *request,
                        size_t requestLength, int64_t replyTime, uint16_t expectedType, const uint8_t *wantedMac,
                        ReplyRecord *record);

// 0 with the reply in record, -1 (local failure, broadcast target, no local
// interface whose socket opened and sent), or -2 (no reply before the
// context's queryReplyTime). Interfaces whose socket cannot be opened, or
// cannot send the request, are left out; the others are asked.
int32_t QueryDevice(DiscoveryContext *context, const uint8_t *mac, ReplyRecord *record);

}  // namespace orvo
