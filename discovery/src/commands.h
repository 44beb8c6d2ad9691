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

// The longest password that the clear form's one-byte length can announce.
constexpr size_t MAX_CLEAR_PASSWORD_LENGTH = 255;
// Room for the largest request: set network in the clear form with the
// longest password (the digest form needs 65 bytes at most).
constexpr size_t COMMAND_FIELDS_CAPACITY = 12;
constexpr size_t COMMAND_REQUEST_CAPACITY = HEADER_SIZE + COMMAND_FIELDS_CAPACITY + 6 + 1 + MAX_CLEAR_PASSWORD_LENGTH;

// What sets one command apart: its message types and the fields that come
// ahead of the hardware address in its payload.
struct CommandSpec {
    uint16_t requestType;
    uint16_t replyType;
    uint8_t fields[COMMAND_FIELDS_CAPACITY];
    uint8_t fieldsLength;  // reboot 0, set network 12, set DHCP 1
};

CommandSpec RebootCommand();
// Addresses in network byte order, placed as they lie in memory.
CommandSpec SetNetworkCommand(uint32_t ipAddress, uint32_t subnetMask, uint32_t gateway);
// The low 8 bits of enable become the DHCP flag.
CommandSpec SetDhcpCommand(uint32_t enable);

// Lays out the command request for the device's challenge into request
// (COMMAND_REQUEST_CAPACITY bytes) and its length into *requestLength.
// Returns 0; 1 with the last error 1 "Authentication Failed" when the
// challenge length is neither 0 nor 14; -1 for a missing argument, a clear
// password longer than 255 bytes or a digest that could not be made. On
// 1 and -1 nothing is written.
int32_t BuildCommandRequest(DiscoveryContext *context, const CommandSpec *command, const uint8_t *mac,
                            const ChallengeRecord *challengeRecord, const char *password, uint8_t *request,
                            size_t *requestLength);

// One whole command after the exported function's checks: interface choice,
// challenge, request, exchange. Returns the device's result (0-255) with its
// code and message as the last error, 1 for an unusable challenge, -1 or -2.
int32_t RunCommand(DiscoveryContext *context, const CommandSpec *command, const uint8_t *mac, const char *password);

}  // namespace orvo
