// The configuration commands: interface choice, challenge fetch and the
// exchange of one command request with its reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context.h"
#include "digest.h"
#include "message.h"

namespace orvo {

constexpr uint32_t NO_INTERFACE = 0xFFFFFFFFu;

// Local interface address (network order) through which the device answers,
// or NO_INTERFACE.
uint32_t ChooseLocalInterface(DiscoveryContext *context, const uint8_t *mac);
int32_t FetchChallenge(DiscoveryContext *context, const uint8_t *mac, ChallengeRecord *challengeRecord);
int32_t CommandExchange(DiscoveryContext *context, uint32_t localAddress, uint16_t replyType, const uint8_t *mac,
                        const uint8_t *request, size_t requestLength, ReplyRecord *record);

}  // namespace orvo
