// Wire format: the discovery request byte for byte, the reply walk with its
// accept/reject rule, the value readers, records, and the buffer bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "families.h"
#include "message.h"
#include "wire.h"

using namespace orvo;

namespace {

using wire::Bytes;
using wire::Concat;
using wire::Element;
using wire::Message;

// Sixteen value bytes the GUID element must carry for APP_GUID. GuidElementRoundTrips checks that
// PutGuidTlv writes them and that ReadGuidValue turns them back into APP_GUID. The request test
// expects them as the last 16 bytes of a RENX request.
const Bytes APP_GUID_WIRE = {0xBF, 0x6D, 0xB4, 0x09, 0xC8, 0x3D, 0x44, 0xA3,
                             0xA3, 0x6D, 0x21, 0x79, 0x7D, 0x2F, 0x73, 0xF9};

// Builds a value of `length` copies of one byte, for cases where only an element's length matters.
// Callers pass 0 as the byte to build zero padding that reads as empty type-0 elements.
Bytes Filled(size_t length, uint8_t byte = 0x41) {
    return Bytes(length, byte);
}

// A handle-less context: ParseReply and the builders read only magic and guid.
DiscoveryContext MakeContext(uint32_t magic, const OrvoGuid &guid) {
    // Value-initialising zeroes every field other than magic and guid, so nothing the parser or
    // builders might read holds leftover stack bytes.
    DiscoveryContext context{};
    context.magic = magic;
    // Copies sizeof(OrvoGuid) bytes, so context.guid must be at least that large; the bytes keep
    // the in-memory layout of the OrvoGuid.
    std::memcpy(context.guid, &guid, sizeof guid);
    return context;
}

// Views an element built as a type byte, a length byte and the value as the TlvField the value
// readers take. No copy is made, so the Bytes must outlive the returned pointer.
const TlvField *AsElement(const Bytes &element) {
    return reinterpret_cast<const TlvField *>(element.data());
}

// Each case starts from SetUp's freshly initialised record, or calls RecordReset itself when it
// loops over several messages with the one record.
class MessageTest : public ::testing::Test {
protected:
    // The RENX family with the application GUID; the header cases count a ZOKU magic as the other
    // family.
    DiscoveryContext context = MakeContext(MAGIC_RENX, APP_GUID);
    ReplyRecord record{};

    // RecordInit returns 1 on success. The assertion stops the test before any case parses into a
    // record that was never initialised.
    void SetUp() override { ASSERT_EQ(RecordInit(&context, &record), 1); }

    // Parses from a heap block of exactly the message's size, so that any read
    // past its end is caught by the address checker.
    int32_t Parse(const Bytes &message, uint16_t expectedType = MSG_DISCOVERY_REPLY) {
        // An empty message still gets a one-byte block. Because size 0 is passed, the parser must
        // reject the message by its length rather than by a null buffer.
        auto exact = std::make_unique<uint8_t[]>(message.size() + (message.empty() ? 1 : 0));
        std::copy(message.begin(), message.end(), exact.get());
        // Passes the message's own size, not the block's, so the extra byte given to an empty
        // message is never in range.
        return ParseReply(&context, exact.get(), message.size(), expectedType, &record);
    }
};

}  // namespace

// Each expected request is 36 bytes: an 8-byte header, the MAC exactly as passed, six fixed bytes,
// and the family's GUID. Only magic, MAC and GUID differ between the two cases, and comparing the
// first DISCOVERY_REQUEST_SIZE bytes against 36 expected bytes requires that size to be 36.
TEST(DiscoveryRequestTest, IsByteExact) {
    DiscoveryContext renx = MakeContext(MAGIC_RENX, APP_GUID);
    DiscoveryContext zoku = MakeContext(MAGIC_ZOKU, ZOKU_GUID);
    const uint8_t deviceMac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    const struct {
        const char *name;
        DiscoveryContext *context;
        const uint8_t *mac;
        Bytes expected;
    } cases[] = {
        {"application family, every device", &renx, BROADCAST_MAC,
         Concat({{'R', 'E', 'N', 'X', 0x00, 0x01, 0x00, 0x1C},
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                 {0x14, 0x02, 0x02, 0x00, 0x15, 0x10},
                 APP_GUID_WIRE})},
        {"zoku family, one device", &zoku, deviceMac,
         Concat({{'Z', 'O', 'K', 'U', 0x00, 0x01, 0x00, 0x1C},
                 {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F},
                 {0x14, 0x02, 0x02, 0x00, 0x15, 0x10},
                 {0x85, 0xCE, 0x4A, 0x71, 0x1F, 0x89, 0x4A, 0xA2, 0x8B, 0x4D, 0x3B, 0x1F, 0xCE, 0x4D, 0x29, 0x41}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Four 0xEE guard bytes follow the request. The check on the tail shows the builder writes
        // exactly DISCOVERY_REQUEST_SIZE bytes and no more.
        Bytes out(DISCOVERY_REQUEST_SIZE + 4, 0xEE);
        ASSERT_EQ(BuildDiscoveryRequest(c.context, c.mac, out.data()), 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + DISCOVERY_REQUEST_SIZE), c.expected);
        EXPECT_EQ(Bytes(out.begin() + DISCOVERY_REQUEST_SIZE, out.end()), Bytes(4, 0xEE));
    }
}

TEST(DiscoveryRequestTest, MissingArgumentsWriteNothing) {
    DiscoveryContext renx = MakeContext(MAGIC_RENX, APP_GUID);
    Bytes out(DISCOVERY_REQUEST_SIZE, 0xEE);
    // Each null argument returns -1 before anything is written; the unchanged 0xEE fill proves no
    // partial header went out.
    EXPECT_EQ(BuildDiscoveryRequest(nullptr, BROADCAST_MAC, out.data()), -1);
    EXPECT_EQ(BuildDiscoveryRequest(&renx, nullptr, out.data()), -1);
    EXPECT_EQ(BuildDiscoveryRequest(&renx, BROADCAST_MAC, nullptr), -1);
    EXPECT_EQ(out, Bytes(DISCOVERY_REQUEST_SIZE, 0xEE));
    // A null context makes PutGuidTlv return without writing, which leaves the fill intact.
    PutGuidTlv(nullptr, out.data());
    EXPECT_EQ(out, Bytes(DISCOVERY_REQUEST_SIZE, 0xEE));
}

// The element is 18 bytes: a two-byte head plus the 16 value bytes. Writing and then reading back
// yields a GUID equal to APP_GUID, so writer and reader agree on the value's byte order.
TEST(DiscoveryRequestTest, GuidElementRoundTrips) {
    DiscoveryContext renx = MakeContext(MAGIC_RENX, APP_GUID);
    Bytes element(18);
    PutGuidTlv(&renx, element.data());
    EXPECT_EQ(element, Element(TLV_GUID, APP_GUID_WIRE));
    OrvoGuid read{};
    ASSERT_EQ(ReadGuidValue(AsElement(element), &read), 1);
    EXPECT_EQ(GuidEquals(&read, &APP_GUID), 1);
}

// Every header rejection returns 0 and must leave every byte of the record as it was. validFields
// is set to 0x55 first so that any clearing would show. "other type" is a correct discovery reply
// parsed while MSG_SET_NETWORK_REPLY is expected. Seven bytes is one short of the header.
TEST_F(MessageTest, HeaderMismatchLeavesRecordUntouched) {
    record.device.validFields = 0x55;
    const ReplyRecord before = record;
    const Bytes mac = Element(TLV_MAC, {1, 2, 3, 4, 5, 6});
    const struct {
        const char *name;
        Bytes message;
        uint16_t expectedType;
    } cases[] = {
        {"other family", Message(MAGIC_ZOKU, MSG_DISCOVERY_REPLY, mac), MSG_DISCOVERY_REPLY},
        {"other type", Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, mac), MSG_SET_NETWORK_REPLY},
        {"a request", Message(MAGIC_RENX, MSG_DISCOVERY_REQUEST, mac), MSG_DISCOVERY_REPLY},
        {"no message", {}, MSG_DISCOVERY_REPLY},
        {"header cut to 7 bytes", Bytes{'R', 'E', 'N', 'X', 0x00, 0x02, 0x00}, MSG_DISCOVERY_REPLY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse(c.message, c.expectedType), 0);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    }
    const Bytes good = Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, mac);
    // Null context, data or record each return 0, and the memcmp below shows none of them wrote to
    // the record.
    EXPECT_EQ(ParseReply(nullptr, good.data(), good.size(), MSG_DISCOVERY_REPLY, &record), 0);
    EXPECT_EQ(ParseReply(&context, nullptr, good.size(), MSG_DISCOVERY_REPLY, &record), 0);
    EXPECT_EQ(ParseReply(&context, good.data(), good.size(), MSG_DISCOVERY_REPLY, nullptr), 0);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}

// The outcome is the state after the last element: a malformed element rejects
// unless a well-formed 21, 23 or 24 follows; a malformed 21, 23 or 24 rejects.
TEST_F(MessageTest, OutcomeRule) {
    // An IP address element of 5 bytes, one more than the 4 it needs, is the malformed element
    // most cases use.
    const Bytes ip5 = Element(TLV_IP_ADDRESS, Filled(5));
    const Bytes ip4 = Element(TLV_IP_ADDRESS, {10, 0, 0, 7});
    const Bytes mac = Element(TLV_MAC, {1, 2, 3, 4, 5, 6});
    const Bytes guid = Element(TLV_GUID, APP_GUID_WIRE);
    const Bytes challenge = Element(TLV_CHALLENGE, Filled(14));
    const Bytes bytes24 = Element(TLV_BYTES_24, {9, 8, 7});
    // "guid then ip of 5" shows that an earlier well-formed GUID does not rescue a later malformed
    // element. "ip of 5, challenge of 13, guid" shows that only the last of these elements
    // decides: the malformed challenge is overridden by the trailing guid. Rejected replies still
    // keep the bits of elements decoded before the failure. Element 22 with no value sets its bit,
    // while element 24 with no value rejects.
    const struct {
        const char *name;
        Bytes payload;
        int32_t accepted;
        uint32_t validFields;
        uint32_t replyStatus;
    } cases[] = {
        {"empty payload", {}, 1, 0, 0},
        {"well-formed elements", Concat({mac, ip4}), 1, VALID_MAC | VALID_IP_ADDRESS, 0},
        {"ip of 5 bytes", ip5, 0, 0, 0},
        {"ip of 5 then guid", Concat({ip5, guid}), 1, VALID_GUID, 0},
        {"guid then ip of 5", Concat({guid, ip5}), 0, VALID_GUID, 0},
        {"ip of 5 then challenge", Concat({ip5, challenge}), 1, VALID_CHALLENGE, 0},
        {"ip of 5 then element 24", Concat({ip5, bytes24}), 1, VALID_TLV24_DATA, 0},
        {"ip of 5, challenge of 13, guid", Concat({ip5, Element(TLV_CHALLENGE, Filled(13)), guid}), 1, VALID_GUID, 0},
        {"guid of 15", Element(TLV_GUID, Filled(15)), 0, 0, 0},
        {"guid of 17 after mac", Concat({mac, Element(TLV_GUID, Filled(17))}), 0, VALID_MAC, 0},
        {"challenge of 13", Element(TLV_CHALLENGE, Filled(13)), 0, 0, 0},
        {"challenge of 15", Element(TLV_CHALLENGE, Filled(15)), 0, 0, 0},
        {"guid then element 24 of 0", Concat({guid, Element(TLV_BYTES_24, {})}), 0, VALID_GUID, 0},
        {"element 22 of 0", Element(TLV_BYTE_22, {}), 1, VALID_TLV22_BYTE, 0},
        {"dhcp of 3", Element(TLV_DHCP, Filled(3)), 0, 0, 0},
        {"version of 3", Element(TLV_VERSION, Filled(3)), 0, 0, 0},
        {"mac of 7", Element(TLV_MAC, Filled(7)), 0, 0, 0},
        {"gateway of 0", Element(TLV_GATEWAY, {}), 0, 0, 0},
        {"result of 3", Element(TLV_RESULT, Filled(3)), 0, 0, 0},
        {"rejected reply keeps what decoded", Concat({mac, ip4, Element(TLV_GUID, Filled(15))}), 0,
         VALID_MAC | VALID_IP_ADDRESS, 0},
        {"unknown types of any length",
         Concat({Element(0, Filled(3)), Element(5, {}), Element(14, Filled(255)), Element(19, Filled(1)),
                 Element(200, Filled(9))}),
         1, 0, 0},
        {"command status",
         Concat({Element(TLV_RESULT, {1}), Element(TLV_ERROR_CODE, {0, 2}), Element(TLV_MESSAGE, {'n', 'o'})}), 1, 0,
         REPLY_HAS_RESULT | REPLY_HAS_ERROR_CODE | REPLY_HAS_MESSAGE},
        {"every catalogue element",
         Concat({mac, ip4, Element(TLV_SUBNET_MASK, Filled(4)), Element(TLV_TEXT_4, {'t'}),
                 Element(TLV_GATEWAY, Filled(4)), Element(TLV_WORD_12, {1}), Element(TLV_PRODUCT_NAME, {'p'}),
                 Element(TLV_ADDRESS_15, Filled(4)), Element(TLV_DHCP, {1}), Element(TLV_VERSION, {2, 0}), guid,
                 Element(TLV_BYTE_22, {3}), challenge, bytes24}),
         1,
         VALID_MAC | VALID_IP_ADDRESS | VALID_SUBNET_MASK | VALID_GATEWAY | VALID_TLV15_ADDRESS | VALID_DHCP |
             VALID_TLV4_TEXT | VALID_PRODUCT_NAME | VALID_TLV12_VALUE | VALID_VERSION | VALID_GUID | VALID_TLV22_BYTE |
             VALID_CHALLENGE | VALID_TLV24_DATA,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // RecordReset, then all-ones in both fields. The expected values show the parser clears
        // them whenever the header matches, even for a reply it goes on to reject, such as "ip of
        // 5", which ends with 0.
        RecordReset(&context, &record);
        record.device.validFields = 0xFFFFFFFFu;  // cleared by any reply of the right header
        record.replyStatus = 0xFFFFFFFFu;
        EXPECT_EQ(Parse(Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, c.payload)), c.accepted);
        EXPECT_EQ(record.device.validFields, c.validFields);
        EXPECT_EQ(record.replyStatus, c.replyStatus);
    }
}

// One reply carries every element kind. A second product name follows the first to show that a
// repeated element replaces the earlier value.
TEST_F(MessageTest, ElementValuesLandInTheirFields) {
    const Bytes name(255, 'n');
    const Bytes payload = Concat({
        Element(TLV_MAC, {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}),
        Element(TLV_IP_ADDRESS, {192, 168, 1, 20}),
        Element(TLV_SUBNET_MASK, {255, 255, 255, 0}),
        Element(TLV_GATEWAY, {192, 168, 1, 1}),
        Element(TLV_ADDRESS_15, {10, 1, 2, 3}),
        Element(TLV_DHCP, {0, 0, 0, 1}),
        Element(TLV_VERSION, {0x00, 0x01, 0x02, 0x03}),
        Element(TLV_WORD_12, {0x12, 0x34, 0x56, 0x78}),
        Element(TLV_GUID, APP_GUID_WIRE),
        Element(TLV_BYTE_22, {0x7A, 0x7B, 0x7C}),
        Element(TLV_CHALLENGE, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
        Element(TLV_BYTES_24, {0xA0, 0xA1, 0xA2}),
        Element(TLV_TEXT_4, {'a', 0, 'b'}),
        Element(TLV_PRODUCT_NAME, {'f', 'i', 'r', 's', 't'}),
        Element(TLV_PRODUCT_NAME, name),
        Element(TLV_RESULT, {0x01, 0x05}),
        Element(TLV_ERROR_CODE, {0xAB}),
        Element(TLV_MESSAGE, {'b', 'a', 'd'}),
    });
    ASSERT_EQ(Parse(Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, payload)), 1);
    const DeviceRecord &d = record.device;
    EXPECT_EQ(Bytes(d.mac, d.mac + 6), (Bytes{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
    const uint8_t ip[4] = {192, 168, 1, 20};
    EXPECT_EQ(std::memcmp(&d.ipAddress, ip, 4), 0);  // network order, as received
    const uint8_t mask[4] = {255, 255, 255, 0};
    EXPECT_EQ(std::memcmp(&d.subnetMask, mask, 4), 0);
    const uint8_t gateway[4] = {192, 168, 1, 1};
    EXPECT_EQ(std::memcmp(&d.gateway, gateway, 4), 0);
    const uint8_t address15[4] = {10, 1, 2, 3};
    EXPECT_EQ(std::memcmp(&d.tlv15Address, address15, 4), 0);
    EXPECT_EQ(d.dhcpEnabled, 1);
    // The four version bytes read as 0x00010203 and the field keeps the low 16 bits, 0x0203.
    // tlv12Value likewise keeps 0x5678 of 0x12345678.
    EXPECT_EQ(d.version, 0x0203u);
    EXPECT_EQ(d.tlv12Value, 0x5678);
    EXPECT_EQ(GuidEquals(&d.guid, &APP_GUID), 1);
    EXPECT_EQ(d.tlv22Byte, 0x7A);
    EXPECT_EQ(d.reserved13[0], 0);  // element 22 stores its first byte only
    EXPECT_EQ(d.challengeLength, 14);
    EXPECT_EQ(Bytes(d.challenge, d.challenge + 14), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(d.tlv24Length, 3);
    // Three bytes are copied and the fourth is still the zero left by initialisation, so the copy
    // stops at the value's length.
    EXPECT_EQ(Bytes(d.tlv24Data, d.tlv24Data + 4), (Bytes{0xA0, 0xA1, 0xA2, 0}));
    EXPECT_EQ(Bytes(d.tlv4Text, d.tlv4Text + 4), (Bytes{'a', 0, 'b', 0}));  // NUL bytes copied as they are
    // The 255-byte name fills the field with its terminator at index 255, so productName holds at
    // least 256 bytes.
    EXPECT_EQ(std::string(d.productName, 255), std::string(255, 'n'));      // the later element wins
    EXPECT_EQ(d.productName[255], '\0');
    // The two result bytes read as 0x0105 and the field keeps the low 8 bits, 5.
    EXPECT_EQ(record.result, 5);
    EXPECT_EQ(record.errorCode, 0xAB);
    EXPECT_STREQ(record.message, "bad");
    // size and magic come from RecordInit, not from the reply, and parsing leaves them alone.
    EXPECT_EQ(d.size, 852u);
    EXPECT_EQ(d.magic, MAGIC_RENX);
}

TEST_F(MessageTest, CommandRepliesUseTheirOwnType) {
    const Bytes payload = Concat({Element(TLV_RESULT, {0}), Element(TLV_ERROR_CODE, {0})});
    // The same payload is accepted under each command reply type when that type is expected.
    for (uint16_t type : {MSG_SET_NETWORK_REPLY, MSG_REBOOT_REPLY, MSG_SET_DHCP_REPLY}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Parse(Message(MAGIC_RENX, type, payload), type), 1);
        // Exactly the result and error code bits are set, because no message element was sent.
        EXPECT_EQ(record.replyStatus, REPLY_HAS_RESULT | REPLY_HAS_ERROR_CODE);
        // Rejected at the header because the caller expected a discovery reply, even though family
        // and payload match.
        EXPECT_EQ(Parse(Message(MAGIC_RENX, type, payload), MSG_DISCOVERY_REPLY), 0);
    }
}

// The walk never leaves the readable bytes, whatever the lengths claim; zero
// bytes after the datagram read as empty type-0 elements.
TEST_F(MessageTest, WalkStaysInsideTheBuffer) {
    const Bytes mac = Element(TLV_MAC, {1, 2, 3, 4, 5, 6});
    // Pads a message with zeros to RECEIVE_BUFFER_SIZE, as a datagram looks in the receive buffer.
    // Parse is then given the whole buffer length, so the zeros are readable bytes.
    auto inReceiveBuffer = [](Bytes message) {
        message.resize(RECEIVE_BUFFER_SIZE, 0);
        return message;
    };
    // The payload bytes that fit after the header in the receive buffer. Using it as payloadLength
    // makes the zero elements end exactly at the buffer's end.
    const size_t room = RECEIVE_BUFFER_SIZE - HEADER_SIZE;
    // "value ends at the end" declares a payloadLength of 1, yet the 8-byte MAC element is still
    // read to its end and accepted, because the element starts inside the declared length and
    // stays inside the bytes. With 0xFFFF the walk runs out of buffer and rejects. In the last
    // case, room-4 zero bytes are followed by a 3-byte text element claiming 5 value bytes with
    // only 2 left.
    const struct {
        const char *name;
        Bytes message;
        int32_t accepted;
        uint32_t validFields;
    } cases[] = {
        {"value crosses the end", Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, {TLV_PRODUCT_NAME, 200, 'a', 'b'}), 0, 0},
        {"head crosses the end", Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, Concat({mac, {TLV_DHCP}})), 0, VALID_MAC},
        {"payloadLength past the end", Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, mac, 40), 0, VALID_MAC},
        {"value ends at the end", Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, mac, 1), 1, VALID_MAC},
        {"zeros up to payloadLength", inReceiveBuffer(Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, mac, 200)), 1,
         VALID_MAC},
        {"zeros fill the whole buffer",
         inReceiveBuffer(Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, mac, static_cast<uint16_t>(room))), 1, VALID_MAC},
        {"largest payloadLength in the receive buffer",
         inReceiveBuffer(Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, mac, 0xFFFF)), 0, VALID_MAC},
        {"last element crosses the receive buffer",
         inReceiveBuffer(Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, Concat({Filled(room - 4, 0), {TLV_TEXT_4, 5, 'x'}}))),
         0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordReset(&context, &record);
        EXPECT_EQ(Parse(c.message), c.accepted);
        EXPECT_EQ(record.device.validFields, c.validFields);
    }
}

// Only value lengths of 1, 2 and 4 decode, read big-endian: {0x01, 0x02} gives 0x0102. Lengths 0,
// 3, 5 and 8 return 0 and leave the output at the 0 it started with.
TEST(ValueReaderTest, IntegerLengths) {
    const struct {
        Bytes value;
        int32_t decoded;
        uint32_t result;
    } cases[] = {
        {{}, 0, 0},
        {{0xAB}, 1, 0xAB},
        {{0x01, 0x02}, 1, 0x0102},
        {{0x01, 0x02, 0x03}, 0, 0},
        {{0xFF, 0x00, 0x00, 0x01}, 1, 0xFF000001u},
        {{1, 2, 3, 4, 5}, 0, 0},
        {Filled(8), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.size());
        const Bytes element = Element(TLV_RESULT, c.value);
        uint32_t out = 0;
        EXPECT_EQ(ReadIntegerValue(AsElement(element), &out), c.decoded);
        EXPECT_EQ(out, c.result);
    }
}

TEST(ValueReaderTest, FixedLengths) {
    // Each reader accepts only its exact width: MAC 6, address 4, GUID 16. Element type 1 is
    // accepted by all three, so none of them checks the type byte.
    for (size_t length : {0u, 3u, 4u, 5u, 6u, 7u, 15u, 16u, 17u}) {
        SCOPED_TRACE(length);
        const Bytes element = Element(1, Filled(length, 0x5A));
        uint8_t out[20] = {};
        OrvoGuid guid{};
        EXPECT_EQ(ReadMacValue(AsElement(element), out), length == 6 ? 1 : 0);
        EXPECT_EQ(ReadAddressValue(AsElement(element), out), length == 4 ? 1 : 0);
        EXPECT_EQ(ReadGuidValue(AsElement(element), &guid), length == 16 ? 1 : 0);
        EXPECT_EQ(out[6], 0);  // no reader wrote past its width
    }
}

// The string capacity counts the terminator. Capacity 0 fails, 1 stores "", 4 stores "abc", and 6
// or more stores all five letters plus NUL.
TEST(ValueReaderTest, StringAndBytesCapacities) {
    const Bytes text = Element(TLV_TEXT_4, {'a', 'b', 'c', 'd', 'e'});
    const struct {
        uint32_t capacity;
        int32_t decoded;
        std::string stored;
    } strings[] = {{0, 0, ""}, {1, 1, ""}, {4, 1, "abc"}, {6, 1, "abcde"}, {256, 1, "abcde"}};
    for (const auto &c : strings) {
        SCOPED_TRACE(c.capacity);
        char out[260];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(ReadStringValue(AsElement(text), out, c.capacity), c.decoded);
        if (c.decoded == 1) {
            EXPECT_EQ(std::string(out), c.stored);
        }
        // The '#' fill shows that out[capacity] is never written, even when the capacity is 0 and
        // the read fails.
        EXPECT_EQ(out[c.capacity], '#');  // nothing written past the capacity
    }

    const struct {
        Bytes value;
        uint32_t capacity;
        int32_t decoded;
        uint32_t copied;
    } bytes[] = {
        {{1, 2, 3}, 0, 0, 0}, {{}, 1, 1, 0}, {{1, 2, 3}, 1, 1, 1}, {{1, 2, 3}, 3, 1, 3}, {{1, 2, 3}, 10, 1, 3},
    };
    for (const auto &c : bytes) {
        SCOPED_TRACE(c.capacity);
        const Bytes element = Element(TLV_BYTES_24, c.value);
        uint8_t out[12];
        std::memset(out, 0xEE, sizeof out);
        uint32_t capacity = c.capacity;
        EXPECT_EQ(ReadBytesValue(AsElement(element), out, &capacity), c.decoded);
        if (c.decoded == 1) {
            EXPECT_EQ(capacity, c.copied);
            EXPECT_EQ(Bytes(out, out + c.copied), Bytes(c.value.begin(), c.value.begin() + c.copied));
        }
        // On failure out[0] is still 0xEE; on success the byte right after the copied ones is.
        EXPECT_EQ(out[c.decoded == 1 ? c.copied : 0], 0xEE);
    }
}

// Each null element or output pointer returns 0. The string reader takes a GUID element without
// complaint, so failures here come only from the nulls.
TEST(ValueReaderTest, MissingArgumentsFail) {
    const Bytes element = Element(TLV_GUID, APP_GUID_WIRE);
    uint8_t out[16];
    uint32_t capacity = 16;
    uint32_t value = 0;
    OrvoGuid guid{};
    EXPECT_EQ(ReadMacValue(nullptr, out), 0);
    EXPECT_EQ(ReadMacValue(AsElement(element), nullptr), 0);
    EXPECT_EQ(ReadAddressValue(nullptr, out), 0);
    EXPECT_EQ(ReadGuidValue(nullptr, &guid), 0);
    EXPECT_EQ(ReadGuidValue(AsElement(element), nullptr), 0);
    EXPECT_EQ(ReadStringValue(nullptr, reinterpret_cast<char *>(out), 16), 0);
    EXPECT_EQ(ReadStringValue(AsElement(element), nullptr, 16), 0);
    EXPECT_EQ(ReadIntegerValue(nullptr, &value), 0);
    EXPECT_EQ(ReadBytesValue(nullptr, out, &capacity), 0);
    EXPECT_EQ(ReadBytesValue(AsElement(element), out, nullptr), 0);
    EXPECT_EQ(ReadBytesValue(AsElement(element), nullptr, &capacity), 0);
}

// A created ZOKU record is all zero except size 852, version 0x0200 and the ZOKU magic.
TEST(RecordTest, FreshRecordHoldsOnlyItsInitialValues) {
    DiscoveryContext zoku = MakeContext(MAGIC_ZOKU, ZOKU_GUID);
    ReplyRecord *record = RecordCreate(&zoku);
    ASSERT_NE(record, nullptr);
    ReplyRecord expected;
    // memset rather than value-initialisation, so that padding bytes are zero too, since memcmp
    // compares them.
    std::memset(&expected, 0, sizeof expected);
    expected.device.size = 852;
    expected.device.version = 0x0200;
    expected.device.magic = MAGIC_ZOKU;
    EXPECT_EQ(std::memcmp(record, &expected, sizeof expected), 0);

    // A reset wipes what an earlier reply left.
    const Bytes reply =
        Message(MAGIC_ZOKU, MSG_DISCOVERY_REPLY,
                Concat({Element(TLV_PRODUCT_NAME, {'x'}), Element(TLV_MESSAGE, {'m'}), Element(TLV_BYTES_24, {1})}));
    // The parse writes product name, message and element 24 data, none of which sit in
    // validFields. The reset must return every byte to its initial value, not only the bits.
    ASSERT_EQ(ParseReply(&zoku, reply.data(), reply.size(), MSG_DISCOVERY_REPLY, record), 1);
    RecordReset(&zoku, record);
    EXPECT_EQ(std::memcmp(record, &expected, sizeof expected), 0);

    // A null context gives a null record or 0. RecordReset with a null context and RecordFree with
    // null must return without faulting.
    EXPECT_EQ(RecordCreate(nullptr), nullptr);
    EXPECT_EQ(RecordInit(nullptr, record), 0);
    EXPECT_EQ(RecordInit(&zoku, nullptr), 0);
    RecordReset(nullptr, record);
    RecordFree(record);
    RecordFree(nullptr);
}

// The receive step on one datagram: its length as received, the zero bytes of
// the receive buffer after it, the device wanted.
TEST_F(MessageTest, ReceiveStepOnOneDatagram) {
    // The broadcast MAC as the wanted address matches any device. Otherwise the reply's MAC must
    // equal the wanted one; 0 means accepted and -1 means refused.
    const Bytes mac = {2, 0x4F, 1, 2, 3, 4};
    const Bytes other = {2, 0x4F, 9, 9, 9, 9};
    const Bytes wanted(BROADCAST_MAC, BROADCAST_MAC + MAC_LENGTH);
    const Bytes reply = Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, Element(TLV_MAC, mac));
    // Grows the reply with zeros to an exact datagram size while its header keeps the original
    // payloadLength.
    auto sized = [&reply](size_t size) {
        Bytes datagram = reply;
        datagram.resize(size, 0);  // zero bytes past payloadLength are never looked at
        return datagram;
    };
    const struct {
        const char *name;
        Bytes datagram;
        uint16_t expectedType;
        Bytes wantedMac;
        int32_t verdict;
    } cases[] = {
        {"any device", reply, MSG_DISCOVERY_REPLY, wanted, 0},
        {"the wanted device", reply, MSG_DISCOVERY_REPLY, mac, 0},
        {"another device", reply, MSG_DISCOVERY_REPLY, other, -1},
        {"other type", reply, MSG_REBOOT_REPLY, wanted, -1},
        {"other family", Message(MAGIC_ZOKU, MSG_DISCOVERY_REPLY, Element(TLV_MAC, mac)), MSG_DISCOVERY_REPLY, wanted,
         -1},
        {"no hardware address", Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, Element(TLV_IP_ADDRESS, {10, 77, 1, 2})),
         MSG_DISCOVERY_REPLY, wanted, -1},
        {"malformed element",
         Message(MAGIC_RENX, MSG_DISCOVERY_REPLY,
                 Concat({Element(TLV_MAC, mac), Element(TLV_IP_ADDRESS, {10, 77, 1, 2, 0})})),
         MSG_DISCOVERY_REPLY, wanted, -1},
        {"header only", Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, {}), MSG_DISCOVERY_REPLY, wanted, -1},
        {"empty", {}, MSG_DISCOVERY_REPLY, wanted, -1},
        {"1456 bytes", sized(RECEIVE_BUFFER_SIZE), MSG_DISCOVERY_REPLY, wanted, 0},
        {"1457 bytes", sized(RECEIVE_BUFFER_SIZE + 1), MSG_DISCOVERY_REPLY, wanted, -1},
        {"element completed by the buffer's zero bytes",
         Message(MAGIC_RENX, MSG_DISCOVERY_REPLY, {TLV_MAC, 6, 2, 0x4F}), MSG_DISCOVERY_REPLY,
         Bytes{2, 0x4F, 0, 0, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordReset(&context, &record);
        // From a heap block of exactly the datagram's size: the step reads
        // nothing past it.
        auto exact = std::make_unique<uint8_t[]>(c.datagram.size() + (c.datagram.empty() ? 1 : 0));
        std::copy(c.datagram.begin(), c.datagram.end(), exact.get());
        EXPECT_EQ(AcceptReply(&context, exact.get(), c.datagram.size(), c.expectedType, c.wantedMac.data(), &record),
                  c.verdict);
        EXPECT_EQ(record.device.localAddress, 0u);  // the receiver's to set
    }

    // Each null argument gives -1.
    EXPECT_EQ(AcceptReply(nullptr, reply.data(), reply.size(), MSG_DISCOVERY_REPLY, BROADCAST_MAC, &record), -1);
    EXPECT_EQ(AcceptReply(&context, nullptr, reply.size(), MSG_DISCOVERY_REPLY, BROADCAST_MAC, &record), -1);
    EXPECT_EQ(AcceptReply(&context, reply.data(), reply.size(), MSG_DISCOVERY_REPLY, nullptr, &record), -1);
    EXPECT_EQ(AcceptReply(&context, reply.data(), reply.size(), MSG_DISCOVERY_REPLY, BROADCAST_MAC, nullptr), -1);
}

// An accepted command reply: its result is returned and its code and message
// become the last error; an element left out reads as 0 or the empty text.
TEST_F(MessageTest, CommandReplyBecomesResultAndLastError) {
    // Every case carries a MAC element so AcceptReply accepts it under the broadcast wanted
    // address.
    const Bytes mac = Element(TLV_MAC, {2, 0x4F, 1, 2, 3, 4});
    const struct {
        const char *name;
        Bytes payload;
        int32_t result;
        int32_t code;
        const char *message;
    } cases[] = {
        {"all three",
         Concat(
             {mac, Element(TLV_RESULT, {3}), Element(TLV_ERROR_CODE, {7}), Element(TLV_MESSAGE, {'B', 'u', 's', 'y'})}),
         3, 7, "Busy"},
        {"result only", Concat({mac, Element(TLV_RESULT, {0})}), 0, 0, ""},
        {"no result", Concat({mac, Element(TLV_ERROR_CODE, {2}), Element(TLV_MESSAGE, {'o', 'k'})}), 0, 2, "ok"},
        {"wide values keep their low 8 bits",
         Concat({mac, Element(TLV_RESULT, {1, 2, 3, 0xFE}), Element(TLV_ERROR_CODE, {0, 0x81})}), 0xFE, 0x81, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordReset(&context, &record);
        const Bytes datagram = Message(MAGIC_RENX, MSG_REBOOT_REPLY, c.payload);
        ASSERT_EQ(AcceptReply(&context, datagram.data(), datagram.size(), MSG_REBOOT_REPLY, BROADCAST_MAC, &record), 0);
        // Preloads a timeout error so each expectation proves ApplyCommandReply overwrote both
        // code and message, including with 0 and "".
        ContextSetError(&context, -2, TEXT_TIMED_OUT);
        EXPECT_EQ(ApplyCommandReply(&context, &record), c.result);
        EXPECT_EQ(context.lastErrorCode, c.code);
        EXPECT_STREQ(context.lastErrorMessage, c.message);
    }
    // A null context or record returns -1.
    EXPECT_EQ(ApplyCommandReply(nullptr, &record), -1);
    EXPECT_EQ(ApplyCommandReply(&context, nullptr), -1);
}
