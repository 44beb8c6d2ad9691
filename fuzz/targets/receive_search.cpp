// The receive step as the search takes every datagram: a discovery reply
// from any device.
#include <cstring>

#include "support.h"

using namespace orvo;

namespace {

// The reply as read into a fresh record, and into a record that held an
// earlier reply and was reset for this one (the search reuses its records).
int32_t ReceiveTwice(DiscoveryContext *context, const uint8_t *data, size_t size, ReplyRecord *fresh) {
    RecordInit(context, fresh);
    const int32_t verdict = AcceptReply(context, data, size, MSG_DISCOVERY_REPLY, BROADCAST_MAC, fresh);
    FUZZ_CHECK(verdict == 0 || verdict == -1);

    ReplyRecord reused;
    std::memset(&reused, 0xA5, sizeof reused);
    RecordReset(context, &reused);
    FUZZ_CHECK(AcceptReply(context, data, size, MSG_DISCOVERY_REPLY, BROADCAST_MAC, &reused) == verdict);
    FUZZ_CHECK(std::memcmp(&reused, fresh, sizeof reused) == 0);
    return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DiscoveryContext *context = fuzzsupport::AppContext();
    ReplyRecord record;
    const int32_t verdict = ReceiveTwice(context, data, size, &record);
    if (size == 0 || size > RECEIVE_BUFFER_SIZE) {
        FUZZ_CHECK(verdict == -1);
        return 0;
    }
    if (verdict == 0) {
        fuzzsupport::CheckAcceptedRecord(context, record);
    } else {
        fuzzsupport::CheckRecordBounds(context, record);
    }

    // What the header or an element announces beyond the datagram reads as
    // zero bytes: the datagram followed by zeros up to the buffer's size is
    // the same reply.
    static uint8_t padded[RECEIVE_BUFFER_SIZE];
    std::memset(padded, 0, sizeof padded);
    std::memcpy(padded, data, size);
    ReplyRecord paddedRecord;
    RecordInit(context, &paddedRecord);
    FUZZ_CHECK(AcceptReply(context, padded, sizeof padded, MSG_DISCOVERY_REPLY, BROADCAST_MAC, &paddedRecord) ==
               verdict);
    FUZZ_CHECK(std::memcmp(&paddedRecord, &record, sizeof record) == 0);
    return 0;
}
