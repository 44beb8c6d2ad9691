// Reading replies into records and writing the discovery request.
#include "message.h"

#include <cstring>
#include <new>

#include "byte_reader.h"
#include "record_pool.h"

namespace orvo {

// AcceptReply compares the wanted MAC against these six bytes, and a match means a reply from any
// device is taken.
const uint8_t BROADCAST_MAC[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

// Each element opens with a type byte and a length byte, and its value follows them.
constexpr size_t ELEMENT_HEAD_SIZE = 2;
// ReadStringValue keeps at most capacity - 1 bytes plus a terminator. Since a length byte can be
// at most 255, a capacity of 256 means no string value is ever cut short.
constexpr uint32_t STRING_CAPACITY = 256;
// Only the first byte of this element's value is kept. A longer value is truncated, yet it still
// counts as decoded.
constexpr uint32_t TLV22_CAPACITY = 1;

// An element lies in a message as type, length, then length value bytes.
// These views keep the byte arithmetic in one place.
uint8_t ElementType(const TlvField *element) {
    return reinterpret_cast<const uint8_t *>(element)[0];
}
uint8_t ElementLength(const TlvField *element) {
    return reinterpret_cast<const uint8_t *>(element)[1];
}
const uint8_t *ElementValue(const TlvField *element) {
    return reinterpret_cast<const uint8_t *>(element) + ELEMENT_HEAD_SIZE;
}

// Reads a magic (4 bytes), a type (2) and a payload length (2), all big-endian. The && chain stops
// at the first read that runs out of bytes, and the whole call then returns false.
bool ReadHeader(ByteReader &reader, MessageHeader *header) {
    return reader.ReadU32BE(&header->magic) && reader.ReadU16BE(&header->type) &&
           reader.ReadU16BE(&header->payloadLength);
}

// Takes the next element whole (head and value) from the reader; false when
// either would cross the end of the readable bytes.
bool TakeElement(ByteReader &reader, const TlvField **element) {
    const uint8_t *head = nullptr;
    // The head is looked at first to learn the value length. Take then claims head and value
    // together, so a value cut off by the end of the readable bytes fails the element as a whole.
    if (!reader.Peek(ELEMENT_HEAD_SIZE, &head)) {
        return false;
    }
    const uint8_t *whole = nullptr;
    // For example, a length byte of 6 takes 8 bytes, and the element pointer addresses the type
    // byte.
    if (!reader.Take(ELEMENT_HEAD_SIZE + head[1], &whole)) {
        return false;
    }
    *element = reinterpret_cast<const TlvField *>(whole);
    return true;
}

// Records whether an element of a checked type decoded: its bit when it did,
// a rejected reply when it did not.
void Settle(int32_t decoded, uint32_t *bits, uint32_t bit, bool *accepted) {
    // Only a failure touches accepted, and Settle never sets it back to true.
    if (decoded != 0) {
        *bits |= bit;
    } else {
        *accepted = false;
    }
}

// Reads an integer element and hands its value to store when it decodes.
template <typename Store>
int32_t DecodeInteger(const TlvField *element, Store store) {
    uint32_t value = 0;
    // Only 1-, 2- or 4-byte values decode. On any other length, store is not called and the record
    // field keeps its previous contents.
    if (ReadIntegerValue(element, &value) == 0) {
        return 0;
    }
    store(value);
    return 1;
}

// Stores one element into the record by the catalogue and updates the outcome.
void ApplyElement(const TlvField *element, ReplyRecord *record, bool *accepted) {
    DeviceRecord &device = record->device;
    uint32_t *valid = &device.validFields;
    uint32_t *status = &record->replyStatus;
    // Types not listed fall to the default case. They are skipped and leave both the valid bits
    // and the acceptance unchanged.
    switch (ElementType(element)) {
    case TLV_MAC:
        Settle(ReadMacValue(element, device.mac), valid, VALID_MAC, accepted);
        break;
    case TLV_IP_ADDRESS:
        Settle(ReadAddressValue(element, &device.ipAddress), valid, VALID_IP_ADDRESS, accepted);
        break;
    case TLV_SUBNET_MASK:
        Settle(ReadAddressValue(element, &device.subnetMask), valid, VALID_SUBNET_MASK, accepted);
        break;
    case TLV_GATEWAY:
        Settle(ReadAddressValue(element, &device.gateway), valid, VALID_GATEWAY, accepted);
        break;
    case TLV_ADDRESS_15:
        Settle(ReadAddressValue(element, &device.tlv15Address), valid, VALID_TLV15_ADDRESS, accepted);
        break;
    case TLV_TEXT_4:
        Settle(ReadStringValue(element, device.tlv4Text, STRING_CAPACITY), valid, VALID_TLV4_TEXT, accepted);
        break;
    case TLV_PRODUCT_NAME:
        Settle(ReadStringValue(element, device.productName, STRING_CAPACITY), valid, VALID_PRODUCT_NAME, accepted);
        break;
    case TLV_MESSAGE:
        Settle(ReadStringValue(element, record->message, STRING_CAPACITY), status, REPLY_HAS_MESSAGE, accepted);
        break;
    case TLV_RESULT:
        // Only the low 8 bits survive the cast. A 2-byte value of 0x0102 stores 0x02.
        Settle(DecodeInteger(element, [record](uint32_t v) { record->result = static_cast<uint8_t>(v); }), status,
               REPLY_HAS_RESULT, accepted);
        break;
    case TLV_ERROR_CODE:
        Settle(DecodeInteger(element, [record](uint32_t v) { record->errorCode = static_cast<uint8_t>(v); }), status,
               REPLY_HAS_ERROR_CODE, accepted);
        break;
    case TLV_WORD_12:
        Settle(DecodeInteger(element, [&device](uint32_t v) { device.tlv12Value = static_cast<uint16_t>(v); }), valid,
               VALID_TLV12_VALUE, accepted);
        break;
    case TLV_DHCP:
        Settle(DecodeInteger(element, [&device](uint32_t v) { device.dhcpEnabled = static_cast<uint8_t>(v); }), valid,
               VALID_DHCP, accepted);
        break;
    case TLV_VERSION:
        // Only the low 16 bits are kept, so a 4-byte value of 0x00010002 stores 2.
        Settle(DecodeInteger(element, [&device](uint32_t v) { device.version = v & 0xFFFFu; }), valid, VALID_VERSION,
               accepted);
        break;
    case TLV_BYTE_22: {
        uint32_t capacity = TLV22_CAPACITY;
        Settle(ReadBytesValue(element, &device.tlv22Byte, &capacity), valid, VALID_TLV22_BYTE, accepted);
        break;
    }
    case TLV_GUID:
        *accepted = ReadGuidValue(element, &device.guid) != 0;
        if (*accepted) {
            *valid |= VALID_GUID;
        }
        break;
    case TLV_CHALLENGE: {
        *accepted = ElementLength(element) == CHALLENGE_LENGTH;
        if (*accepted) {
            uint32_t capacity = CHALLENGE_LENGTH;
            ReadBytesValue(element, device.challenge, &capacity);
            device.challengeLength = CHALLENGE_LENGTH;
            *valid |= VALID_CHALLENGE;
        }
        break;
    }
    case TLV_BYTES_24: {
        // The capacity equals the length byte itself. A zero-length element therefore reaches
        // ReadBytesValue with a capacity of 0, gets 0 back, and rejects the reply.
        device.tlv24Length = ElementLength(element);
        uint32_t capacity = device.tlv24Length;
        *accepted = ReadBytesValue(element, device.tlv24Data, &capacity) != 0;
        if (*accepted) {
            *valid |= VALID_TLV24_DATA;
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace

int32_t ParseReply(DiscoveryContext *context, const uint8_t *message, size_t messageLength, uint16_t expectedType,
                   ReplyRecord *record) {
    if (context == nullptr || message == nullptr || record == nullptr) {
        return 0;
    }
    ByteReader reader(message, messageLength);
    MessageHeader header{};
    // A reply counts only when its magic equals the context's and its type is the one the caller
    // is waiting for.
    if (!ReadHeader(reader, &header) || header.magic != context->magic || header.type != expectedType) {
        return 0;
    }
    // Only the flags are cleared here. Fields left over from an earlier parse stay in the record,
    // and the bits tell which ones this message set.
    record->device.validFields = 0;
    record->replyStatus = 0;

    // The walk is bounded by payloadLength; an element that starts inside the
    // payload is handled whole even when it reaches past it, but never past
    // the readable bytes: such a message is rejected.
    bool accepted = true;
    const size_t payloadStart = reader.Position();
    // For example, with a payloadLength of 10 and elements of 8 and 4 bytes, the second element
    // starts at offset 8, which is below 10. It is taken whole up to offset 12, and then the loop
    // ends.
    while (reader.Position() - payloadStart < header.payloadLength) {
        const TlvField *element = nullptr;
        // A truncated element rejects the message outright, whatever was accepted before it.
        if (!TakeElement(reader, &element)) {
            return 0;
        }
        ApplyElement(element, record, &accepted);
    }
    return accepted ? 1 : 0;
}

int32_t AcceptReply(DiscoveryContext *context, const uint8_t *datagram, size_t length, uint16_t expectedType,
                    const uint8_t *wantedMac, ReplyRecord *record) {
    if (context == nullptr || datagram == nullptr || wantedMac == nullptr || record == nullptr) {
        return -1;
    }
    if (length == 0 || length > RECEIVE_BUFFER_SIZE) {
        return -1;
    }
    // The parse is handed the whole zero-filled buffer rather than length, so bytes beyond the
    // datagram read as zeros.
    uint8_t buffer[RECEIVE_BUFFER_SIZE] = {};
    std::memcpy(buffer, datagram, length);
    if (ParseReply(context, buffer, sizeof buffer, expectedType, record) == 0) {
        return -1;
    }
    // A reply without a decoded MAC cannot be matched to a device, so it is refused.
    if ((record->device.validFields & VALID_MAC) == 0) {
        return -1;
    }
    // A wanted MAC of all 0xFF accepts any sender. Any other value must equal the reply's MAC byte
    // for byte.
    if (std::memcmp(wantedMac, BROADCAST_MAC, sizeof BROADCAST_MAC) != 0 &&
        std::memcmp(wantedMac, record->device.mac, sizeof record->device.mac) != 0) {
        return -1;
    }
    return 0;
}

int32_t ApplyCommandReply(DiscoveryContext *context, const ReplyRecord *record) {
    if (context == nullptr || record == nullptr) {
        return -1;
    }
    // The error code and message are passed on as the record holds them, whether or not the reply
    // carried those elements. The result byte becomes the return value.
    ContextSetError(context, record->errorCode, record->message);
    return record->result;
}

int32_t ReadMacValue(const TlvField *element, uint8_t *out6) {
    if (element == nullptr || out6 == nullptr || ElementLength(element) != 6) {
        return 0;
    }
    std::memcpy(out6, ElementValue(element), 6);
    return 1;
}

int32_t ReadAddressValue(const TlvField *element, void *out4) {
    if (element == nullptr || out4 == nullptr || ElementLength(element) != 4) {
        return 0;
    }
    std::memcpy(out4, ElementValue(element), 4);
    return 1;
}

int32_t ReadGuidValue(const TlvField *element, OrvoGuid *out) {
    if (element == nullptr || out == nullptr || ElementLength(element) != 16) {
        return 0;
    }
    const uint8_t *value = ElementValue(element);
    out->Data1 = LoadU32BE(value);
    out->Data2 = LoadU16BE(value + 4);
    out->Data3 = LoadU16BE(value + 6);
    std::memcpy(out->Data4, value + 8, sizeof out->Data4);
    return 1;
}

int32_t ReadStringValue(const TlvField *element, char *out, uint32_t capacity) {
    if (element == nullptr || out == nullptr || capacity == 0) {
        return 0;
    }
    size_t count = ElementLength(element);
    // For example, with a capacity of 4 and a length byte of 10, three bytes are copied and out[3]
    // receives the terminator.
    if (count > capacity - 1) {
        count = capacity - 1;
    }
    std::memcpy(out, ElementValue(element), count);
    out[count] = '\0';
    return 1;
}

int32_t ReadIntegerValue(const TlvField *element, uint32_t *outValue) {
    if (element == nullptr || outValue == nullptr) {
        return 0;
    }
    const uint8_t *value = ElementValue(element);
    // Integer values are big-endian, and their width comes from the length byte.
    switch (ElementLength(element)) {
    case 1:
        *outValue = value[0];
        return 1;
    case 2:
        *outValue = LoadU16BE(value);
        return 1;
    case 4:
        *outValue = LoadU32BE(value);
        return 1;
    default:
        return 0;
    }
}

int32_t ReadBytesValue(const TlvField *element, uint8_t *out, uint32_t *capacityInOut) {
    if (element == nullptr || out == nullptr || capacityInOut == nullptr || *capacityInOut == 0) {
        return 0;
    }
    uint32_t count = ElementLength(element);
    // On return, *capacityInOut holds the number of bytes actually copied, which is at most the
    // capacity passed in.
    if (count > *capacityInOut) {
        count = *capacityInOut;
    }
    std::memcpy(out, ElementValue(element), count);
    *capacityInOut = count;
    return 1;
}

int32_t RecordInit(DiscoveryContext *context, ReplyRecord *record) {
    if (context == nullptr || record == nullptr) {
        return 0;
    }
    // Every field and flag starts at zero. Only the size, default version and context magic are
    // filled in afterwards.
    std::memset(record, 0, sizeof *record);
    record->device.size = DEVICE_RECORD_SIZE;
    record->device.version = DEFAULT_RECORD_VERSION;
    record->device.magic = context->magic;
    return 1;
}

ReplyRecord *RecordCreate(DiscoveryContext *context) {
    if (context == nullptr) {
        return nullptr;
    }
    ReplyRecord *record = RecordAllocateSingle();  // RecordInit zero-fills it
    if (record == nullptr) {
        return nullptr;
    }
    if (RecordInit(context, record) == 0) {
        RecordFree(record);
        return nullptr;
    }
    return record;
}

void RecordReset(DiscoveryContext *context, ReplyRecord *record) {
    // A reset is a full RecordInit, so all earlier contents and flags are lost.
    RecordInit(context, record);
}

void RecordFree(ReplyRecord *record) {
    RecordRelease(record);
}

void PutVersionTlv(uint8_t *out) {
    if (out == nullptr) {
        return;
    }
    // Writes 4 bytes: the type, a length of 2, and the default version in big-endian order.
    out[0] = TLV_VERSION;
    out[1] = 2;
    StoreU16BE(out + 2, static_cast<uint16_t>(DEFAULT_RECORD_VERSION));
}

void PutGuidTlv(DiscoveryContext *context, uint8_t *out) {
    if (context == nullptr || out == nullptr) {
        return;
    }
    OrvoGuid guid{};
    // The context's GUID bytes are read as the struct's fields, and those fields are then written
    // big-endian into an 18-byte element (2 bytes of head and 16 of value).
    std::memcpy(&guid, context->guid, sizeof guid);
    out[0] = TLV_GUID;
    out[1] = 16;
    StoreU32BE(out + 2, guid.Data1);
    StoreU16BE(out + 6, guid.Data2);
    StoreU16BE(out + 8, guid.Data3);
    std::memcpy(out + 10, guid.Data4, sizeof guid.Data4);
}

int32_t BuildDiscoveryRequest(DiscoveryContext *context, const uint8_t *targetMac, uint8_t *out) {
    if (context == nullptr || targetMac == nullptr || out == nullptr) {
        return -1;
    }
    constexpr size_t MAC_OFFSET = HEADER_SIZE;
    constexpr size_t VERSION_OFFSET = MAC_OFFSET + MAC_LENGTH;
    constexpr size_t GUID_OFFSET = VERSION_OFFSET + VERSION_TLV_SIZE;
    // Zeroing first leaves any bytes not written below as zero. The layout is the header, the raw
    // target MAC with no element head, the version element, and then the GUID element.
    std::memset(out, 0, DISCOVERY_REQUEST_SIZE);
    StoreU32BE(out, context->magic);
    StoreU16BE(out + 4, MSG_DISCOVERY_REQUEST);
    std::memcpy(out + MAC_OFFSET, targetMac, MAC_LENGTH);
    PutVersionTlv(out + VERSION_OFFSET);
    PutGuidTlv(context, out + GUID_OFFSET);
    // The payload length is everything after the header, so a reader's walk covers exactly the MAC
    // and the two elements.
    StoreU16BE(out + 6, static_cast<uint16_t>(DISCOVERY_REQUEST_SIZE - HEADER_SIZE));
    return 0;
}

}  // namespace orvo
