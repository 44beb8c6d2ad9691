// The wire format: message header, elements, the discovery request, and the
// records into which replies are read.
#pragma once

#include <cstddef>
#include <cstdint>

#include <orvo/orvo.h>

#include "context.h"

namespace orvo {

constexpr uint16_t MSG_DISCOVERY_REQUEST = 1;
constexpr uint16_t MSG_DISCOVERY_REPLY = 2;
constexpr uint16_t MSG_SET_NETWORK_REQUEST = 3;
constexpr uint16_t MSG_SET_NETWORK_REPLY = 4;
constexpr uint16_t MSG_REBOOT_REQUEST = 5;
constexpr uint16_t MSG_REBOOT_REPLY = 6;
constexpr uint16_t MSG_SET_DHCP_REQUEST = 7;
constexpr uint16_t MSG_SET_DHCP_REPLY = 8;

constexpr uint8_t TLV_MAC = 1;
constexpr uint8_t TLV_IP_ADDRESS = 2;
constexpr uint8_t TLV_SUBNET_MASK = 3;
constexpr uint8_t TLV_TEXT_4 = 4;
constexpr uint8_t TLV_MESSAGE = 9;
constexpr uint8_t TLV_RESULT = 10;
constexpr uint8_t TLV_GATEWAY = 11;
constexpr uint8_t TLV_WORD_12 = 12;
constexpr uint8_t TLV_PRODUCT_NAME = 13;
constexpr uint8_t TLV_ADDRESS_15 = 15;
constexpr uint8_t TLV_DHCP = 16;
constexpr uint8_t TLV_ERROR_CODE = 17;
constexpr uint8_t TLV_VERSION = 20;
constexpr uint8_t TLV_GUID = 21;
constexpr uint8_t TLV_BYTE_22 = 22;
constexpr uint8_t TLV_CHALLENGE = 23;
constexpr uint8_t TLV_BYTES_24 = 24;

constexpr uint32_t REPLY_HAS_RESULT = 0x1;
constexpr uint32_t REPLY_HAS_ERROR_CODE = 0x2;
constexpr uint32_t REPLY_HAS_MESSAGE = 0x4;

constexpr size_t HEADER_SIZE = 8;
constexpr size_t MAC_LENGTH = 6;
constexpr uint8_t CHALLENGE_LENGTH = 14;  // the only length of element 23
constexpr size_t VERSION_TLV_SIZE = 4;    // what PutVersionTlv writes
constexpr size_t GUID_TLV_SIZE = 18;      // what PutGuidTlv writes
constexpr size_t DISCOVERY_REQUEST_SIZE = 36;
constexpr size_t RECEIVE_BUFFER_SIZE = 1456;
constexpr uint32_t DEVICE_RECORD_SIZE = 852;
constexpr uint32_t DEFAULT_RECORD_VERSION = 0x0200;

// Header as read from the wire (host order after decoding).
struct MessageHeader {
    uint32_t magic;
    uint16_t type;
    uint16_t payloadLength;
};

// One element as it lies in a message: type, length, then length value bytes.
struct TlvField {
    uint8_t type;
    uint8_t length;
    uint8_t value[1];  // really `length` bytes
};

struct ReplyRecord {
    DeviceRecord device;
    uint32_t replyStatus;
    uint8_t result;
    uint8_t errorCode;
    char message[256];
};

// Checks a received message against the handle and walks its elements into
// the record. messageLength is the number of readable bytes at message (the
// receive buffer's size); a walk that would leave them rejects the message.
// Returns 1 (accepted) or 0 (rejected).
int32_t ParseReply(DiscoveryContext *context, const uint8_t *message, size_t messageLength, uint16_t expectedType,
                   ReplyRecord *record);

// The receive step on one datagram as it came off the wire; length is its
// whole length. The datagram is copied into a zeroed buffer of
// RECEIVE_BUFFER_SIZE bytes (an empty one, or one longer than the buffer, is
// refused), so that whatever the header or an element announces beyond the
// datagram reads as zero bytes. It is parsed against the handle for
// expectedType and accepted when it names a device by its hardware address
// and that address is wantedMac, or wantedMac is the broadcast address.
// Returns 0 with the reply in record, or -1; a rejected reply may leave
// fields in record. localAddress is the receiver's to set.
int32_t AcceptReply(DiscoveryContext *context, const uint8_t *datagram, size_t length, uint16_t expectedType,
                    const uint8_t *wantedMac, ReplyRecord *record);

// What an accepted command reply tells the caller: its error code and message
// become the handle's last error, and its result (0-255; 0 when the reply
// carried none) is returned. -1 for a missing argument.
int32_t ApplyCommandReply(DiscoveryContext *context, const ReplyRecord *record);

// Value readers: each takes the element (at its type byte), 1 stored / 0 not.
int32_t ReadMacValue(const TlvField *element, uint8_t *out6);
int32_t ReadAddressValue(const TlvField *element, void *out4);
int32_t ReadGuidValue(const TlvField *element, OrvoGuid *out);
int32_t ReadStringValue(const TlvField *element, char *out, uint32_t capacity);
int32_t ReadIntegerValue(const TlvField *element, uint32_t *outValue);
int32_t ReadBytesValue(const TlvField *element, uint8_t *out, uint32_t *capacityInOut);

int32_t RecordInit(DiscoveryContext *context, ReplyRecord *record);
// A record of its own on the heap, made ready for the handle; null when
// memory is short. RecordFree frees it, and also gives a record that the
// search took from the handle's RecordPool back to the pool.
ReplyRecord *RecordCreate(DiscoveryContext *context);
void RecordReset(DiscoveryContext *context, ReplyRecord *record);
void RecordFree(ReplyRecord *record);

void PutVersionTlv(uint8_t *out);                                                                  // 4 bytes
void PutGuidTlv(DiscoveryContext *context, uint8_t *out);                                          // 18 bytes
int32_t BuildDiscoveryRequest(DiscoveryContext *context, const uint8_t *targetMac, uint8_t *out);  // 36 bytes

extern const uint8_t BROADCAST_MAC[6];  // ff:ff:ff:ff:ff:ff

}  // namespace orvo
