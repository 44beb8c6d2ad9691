// The configuration commands: reboot, static network settings and DHCP mode.
// Each chooses the interface through which the device answers, fetches the
// device's challenge, sends the request authenticated by the password in
// clear or by its digest, and waits for the device's reply.
#include "commands.h"

#include <unistd.h>

#include <cstring>

#include "byte_reader.h"
#include "list.h"
#include "query.h"
#include "transport.h"

namespace orvo {
namespace {

// The digest form writes this value into the authentication length byte and reserves this many
// payload bytes after it for the digest that BuildCommandDigest writes.
constexpr uint8_t DIGEST_LENGTH = 16;

// Value-initialised, so fields are zero and fieldsLength is 0; the reboot command uses the result
// as it is, with no fields ahead of the hardware address.
CommandSpec MakeCommand(uint16_t requestType, uint16_t replyType) {
    CommandSpec command{};
    command.requestType = requestType;
    command.replyType = replyType;
    return command;
}

}  // namespace

CommandSpec RebootCommand() {
    return MakeCommand(MSG_REBOOT_REQUEST, MSG_REBOOT_REPLY);
}

CommandSpec SetNetworkCommand(uint32_t ipAddress, uint32_t subnetMask, uint32_t gateway) {
    CommandSpec command = MakeCommand(MSG_SET_NETWORK_REQUEST, MSG_SET_NETWORK_REPLY);
    // Copies the raw bytes of each address, so the byte order the caller used is what goes on the
    // wire: address at 0, mask at 4, gateway at 8, filling all 12 bytes of
    // COMMAND_FIELDS_CAPACITY.
    std::memcpy(command.fields, &ipAddress, 4);
    std::memcpy(command.fields + 4, &subnetMask, 4);
    std::memcpy(command.fields + 8, &gateway, 4);
    command.fieldsLength = 12;
    return command;
}

CommandSpec SetDhcpCommand(uint32_t enable) {
    CommandSpec command = MakeCommand(MSG_SET_DHCP_REQUEST, MSG_SET_DHCP_REPLY);
    // Only the low byte survives: enable 0x101 sends 0x01, and enable 0x100 sends 0x00.
    command.fields[0] = static_cast<uint8_t>(enable & 0xFFu);
    command.fieldsLength = 1;
    return command;
}

uint32_t ChooseLocalInterface(DiscoveryContext *context, const uint8_t *mac) {
    // A null or broadcast address gives NO_INTERFACE before any local addresses are enumerated.
    if (context == nullptr || mac == nullptr || IsBroadcastMac(mac) != 0) {
        return NO_INTERFACE;
    }
    LockedList addresses{};
    ListInit(&addresses);
    // A count of zero or less matches neither branch below, so chosen stays NO_INTERFACE.
    const int32_t count = EnumerateLocalAddresses(&addresses);
    uint32_t chosen = NO_INTERFACE;
    if (count == 1) {
        // The only way out: no need to ask the device.
        chosen = static_cast<uint32_t>(ListItemAt(&addresses, 0));
    } else if (count >= 2) {
        ReplyRecord record{};
        RecordInit(context, &record);
        // With several local addresses, the device is queried and the local address recorded in
        // its reply is used; a failed query leaves NO_INTERFACE.
        if (QueryDevice(context, mac, &record) == 0) {
            chosen = record.device.localAddress;
        }
    }
    // Runs whichever branch was taken, releasing the items and lock that ListInit set up for this
    // local list.
    ListClear(&addresses);
    ListCloseLock(&addresses);
    return chosen;
}

int32_t FetchChallenge(DiscoveryContext *context, const uint8_t *mac, ChallengeRecord *challengeRecord) {
    if (context == nullptr || mac == nullptr || challengeRecord == nullptr || IsBroadcastMac(mac) != 0) {
        return -1;
    }
    ReplyRecord record{};
    RecordInit(context, &record);
    // The device is queried again here, after ChooseLocalInterface, so the challenge comes from a
    // fresh reply.
    if (QueryDevice(context, mac, &record) != 0) {
        return -1;
    }
    // With no challenge in the reply this still returns 0 and leaves *challengeRecord untouched;
    // RunCommand passes a zeroed record, so its length 0 selects the clear form.
    if ((record.device.validFields & VALID_CHALLENGE) != 0) {
        const uint8_t length = record.device.challengeLength;
        // The reported length is stored unclipped while the copy is clipped. A reported 20 copies
        // CHALLENGE_LENGTH bytes but keeps 20, so BuildCommandRequest then returns 1.
        challengeRecord->challengeLength = length;
        std::memcpy(challengeRecord->challenge, record.device.challenge,
                    length < CHALLENGE_LENGTH ? length : CHALLENGE_LENGTH);
    }
    return 0;
}

int32_t CommandExchange(DiscoveryContext *context, uint32_t localAddress, uint16_t replyType, const uint8_t *mac,
                        const uint8_t *request, size_t requestLength, ReplyRecord *record) {
    if (context == nullptr || mac == nullptr || request == nullptr || requestLength == 0 || record == nullptr) {
        return -1;
    }
    Socket socket = OpenRequestSocket(context, localAddress);
    if (socket == INVALID_SOCKET) {
        return -1;
    }
    // A request that cannot be sent fails at once (the socket is closed and
    // left out), rather than waiting for a reply that cannot come.
    int32_t count = 1;
    // The wait for the reply is commandReplyTime, not the query time.
    const int32_t result = ExchangeRequest(context, &socket, &count, request, requestLength, context->commandReplyTime,
                                           replyType, mac, record);
    // ExchangeRequest may already have closed the socket and marked it invalid; this check keeps
    // it from being closed twice.
    if (socket != INVALID_SOCKET) {
        ::close(socket);
    }
    return result;
}

int32_t BuildCommandRequest(DiscoveryContext *context, const CommandSpec *command, const uint8_t *mac,
                            const ChallengeRecord *challengeRecord, const char *password, uint8_t *request,
                            size_t *requestLength) {
    if (context == nullptr || command == nullptr || mac == nullptr || challengeRecord == nullptr ||
        password == nullptr || request == nullptr || requestLength == nullptr ||
        command->fieldsLength > COMMAND_FIELDS_CAPACITY) {
        return -1;
    }
    const uint8_t challengeLength = challengeRecord->challengeLength;
    // Only two lengths are accepted: 0 (clear form) and CHALLENGE_LENGTH (digest form). Any other
    // length records the authentication error and returns 1.
    if (challengeLength != 0 && challengeLength != CHALLENGE_LENGTH) {
        ContextSetError(context, 1, TEXT_AUTH_FAILED);
        return 1;
    }
    const bool digestForm = challengeLength == CHALLENGE_LENGTH;
    size_t passwordLength = 0;
    if (!digestForm) {
        // The one-byte length cannot announce more; refuse rather than send
        // a password the device would read cut short.
        passwordLength = strnlen(password, MAX_CLEAR_PASSWORD_LENGTH + 1);
        if (passwordLength > MAX_CLEAR_PASSWORD_LENGTH) {
            return -1;
        }
    }

    // The request is built in this local buffer and copied to request only at the end, so a
    // failure partway leaves the caller's buffer and length untouched.
    uint8_t out[COMMAND_REQUEST_CAPACITY] = {};
    // Header layout: magic big-endian at offset 0, message type at 4, payload length at 6. The
    // payload starts at HEADER_SIZE.
    StoreU32BE(out, context->magic);
    StoreU16BE(out + 4, command->requestType);
    uint8_t *payload = out + HEADER_SIZE;
    size_t at = 0;
    std::memcpy(payload, command->fields, command->fieldsLength);
    at += command->fieldsLength;
    std::memcpy(payload + at, mac, MAC_LENGTH);
    at += MAC_LENGTH;
    // Reserves one byte for the authentication length and moves at past it. The byte is filled in
    // once the form is known.
    const size_t authLengthAt = at++;

    if (digestForm) {
        payload[authLengthAt] = DIGEST_LENGTH;
        // The digest covers the payload up to and including the length byte. For set network that
        // is 12 field bytes plus 6 address bytes plus 1, giving 19.
        const auto covered = static_cast<int16_t>(authLengthAt + 1);
        if (BuildCommandDigest(challengeRecord, password, out + 4, payload, covered, payload + at) != 0) {
            return -1;
        }
        at += DIGEST_LENGTH;
        PutVersionTlv(payload + at);
        at += VERSION_TLV_SIZE;
        PutGuidTlv(context, payload + at);
        at += GUID_TLV_SIZE;
    } else {
        payload[authLengthAt] = static_cast<uint8_t>(passwordLength);
        std::memcpy(payload + at, password, passwordLength);
        at += passwordLength;
    }
    // The length counts the payload only. A reboot with the clear password "abc" gives 0 + 6 + 1 +
    // 3 = 10, and the request is HEADER_SIZE + 10 bytes.
    StoreU16BE(out + 6, static_cast<uint16_t>(at));

    std::memcpy(request, out, HEADER_SIZE + at);
    *requestLength = HEADER_SIZE + at;
    return 0;
}

int32_t RunCommand(DiscoveryContext *context, const CommandSpec *command, const uint8_t *mac, const char *password) {
    if (context == nullptr || command == nullptr || mac == nullptr || password == nullptr) {
        return -1;
    }
    // Order matters: the interface is chosen first, the challenge is fetched next, and only then
    // is the request built, because its authentication depends on that challenge.
    const uint32_t localAddress = ChooseLocalInterface(context, mac);
    if (localAddress == NO_INTERFACE) {
        return -1;
    }
    ChallengeRecord challengeRecord{};
    if (FetchChallenge(context, mac, &challengeRecord) != 0) {
        return -1;
    }
    uint8_t request[COMMAND_REQUEST_CAPACITY];
    size_t requestLength = 0;
    const int32_t built =
        BuildCommandRequest(context, command, mac, &challengeRecord, password, request, &requestLength);
    if (built != 0) {
        // A 1 from an unusable challenge passes straight through, with the authentication error
        // already recorded.
        return built;
    }
    ReplyRecord record{};
    RecordInit(context, &record);
    const int32_t exchanged =
        CommandExchange(context, localAddress, command->replyType, mac, request, requestLength, &record);
    if (exchanged != 0) {
        return exchanged;
    }
    // ApplyCommandReply turns the device's reply into the returned result and the last error.
    return ApplyCommandReply(context, &record);
}

}  // namespace orvo

using namespace orvo;

namespace {

// The checks that every command makes before it touches anything: a known
// handle, a readable 6-byte hardware address and a readable password. On
// success the last error is reset and the context returned.
DiscoveryContext *AcceptCommand(OrvoHandle handle, const uint8_t *mac, const char *password) {
    DiscoveryContext *context = ContextFromHandle(handle);
    if (context == nullptr || PfCanRead(mac, 6) == 0 || PfCanReadString(password, MAX_CLEAR_PASSWORD_LENGTH) == 0) {
        return nullptr;
    }
    ContextSetError(context, 0, TEXT_SUCCEEDED);
    return context;
}

// The command is a temporary built by the exported caller; it lives until this call returns.
int32_t RunExported(OrvoHandle handle, const uint8_t *mac, const char *password, const CommandSpec &command) {
    DiscoveryContext *context = AcceptCommand(handle, mac, password);
    if (context == nullptr) {
        return -1;
    }
    return RunCommand(context, &command, mac, password);
}

}  // namespace

// A failed handle, address or password check returns -1 before the last error is reset. For an
// unknown handle, no context's error changes at all.
extern "C" ORVO_API int32_t OrvoRebootDevice(OrvoHandle handle, const uint8_t *mac, const char *password) {
    return RunExported(handle, mac, password, RebootCommand());
}

extern "C" ORVO_API int32_t OrvoSetNetwork(OrvoHandle handle, const uint8_t *mac, uint32_t ipAddress,
                                           uint32_t subnetMask, uint32_t gateway, const char *password) {
    return RunExported(handle, mac, password, SetNetworkCommand(ipAddress, subnetMask, gateway));
}

extern "C" ORVO_API int32_t OrvoSetDHCP(OrvoHandle handle, const uint8_t *mac, uint32_t enable, const char *password) {
    return RunExported(handle, mac, password, SetDhcpCommand(enable));
}
