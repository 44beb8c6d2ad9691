/*
 * Implements the shared context and record checks of the fuzz targets: AppContext makes one
 * context for the process, CheckRecordBounds tests a record field by field with FUZZ_CHECK, and
 * CheckAcceptedRecord runs those tests, then demands a hardware address.
 */
#include "support.h"

#include <cstring>

#include "families.h"

namespace fuzzsupport {
namespace {

using namespace orvo;

// Every validity bit a receive may set; a record with any other bit in validFields fails the
// check.
constexpr uint32_t kKnownValidBits = VALID_MAC | VALID_IP_ADDRESS | VALID_SUBNET_MASK | VALID_GATEWAY |
                                     VALID_TLV15_ADDRESS | VALID_DHCP | VALID_TLV4_TEXT | VALID_PRODUCT_NAME |
                                     VALID_TLV12_VALUE | VALID_VERSION | VALID_GUID | VALID_TLV22_BYTE |
                                     VALID_CHALLENGE | VALID_TLV24_DATA;
constexpr uint32_t kKnownStatusBits = REPLY_HAS_RESULT | REPLY_HAS_ERROR_CODE | REPLY_HAS_MESSAGE;

// True when a NUL lies within the field's capacity, so a text that fills its field with no
// terminator fails.
bool Terminated(const char *text, size_t capacity) {
    return std::memchr(text, '\0', capacity) != nullptr;
}

}  // namespace

DiscoveryContext *AppContext() {
    // Created once; the check runs on each call, so a failed creation aborts every target that
    // asks for the context.
    static DiscoveryContext *const context = ContextCreate(MAGIC_RENX, &APP_GUID);
    FUZZ_CHECK(context != nullptr);
    return context;
}

void CheckRecordBounds(const DiscoveryContext *context, const ReplyRecord &record) {
    const DeviceRecord &device = record.device;
    FUZZ_CHECK(device.size == DEVICE_RECORD_SIZE);
    FUZZ_CHECK(device.magic == context->magic);
    FUZZ_CHECK(device.localAddress == 0);
    FUZZ_CHECK(device.version <= 0xFFFFu);
    FUZZ_CHECK((device.validFields & ~kKnownValidBits) == 0);
    FUZZ_CHECK((record.replyStatus & ~kKnownStatusBits) == 0);
    FUZZ_CHECK(device.reserved13[0] == 0 && device.reserved13[1] == 0 && device.reserved13[2] == 0);
    FUZZ_CHECK(device.reserved51 == 0);
    FUZZ_CHECK(device.reserved62[0] == 0 && device.reserved62[1] == 0);
    FUZZ_CHECK(device.reserved593 == 0);
    FUZZ_CHECK(Terminated(device.tlv4Text, sizeof device.tlv4Text));
    FUZZ_CHECK(Terminated(device.productName, sizeof device.productName));
    FUZZ_CHECK(Terminated(record.message, sizeof record.message));
    // A challenge is absent or of full length; a length without VALID_CHALLENGE passes, but the
    // bit demands the full length.
    FUZZ_CHECK(device.challengeLength == 0 || device.challengeLength == CHALLENGE_LENGTH);
    if ((device.validFields & VALID_CHALLENGE) != 0) {
        FUZZ_CHECK(device.challengeLength == CHALLENGE_LENGTH);
    }
}

void CheckAcceptedRecord(const DiscoveryContext *context, const ReplyRecord &record) {
    CheckRecordBounds(context, record);
    FUZZ_CHECK((record.device.validFields & VALID_MAC) != 0);
}

}  // namespace fuzzsupport
