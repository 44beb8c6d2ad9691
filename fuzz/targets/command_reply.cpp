// The acceptance of a command's reply: the receive step for the reply type of
// each command and the device addressed, then what the command makes of the
// accepted reply (its result returned, its code and message as the handle's
// last error).
#include <cstring>

#include "support.h"

using namespace orvo;

namespace {

constexpr uint16_t kReplyTypes[] = {MSG_SET_NETWORK_REPLY, MSG_REBOOT_REPLY, MSG_SET_DHCP_REPLY};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DiscoveryContext *context = fuzzsupport::AppContext();
    int accepted = 0;
    for (const uint16_t replyType : kReplyTypes) {
        ReplyRecord record;
        RecordInit(context, &record);
        const int32_t verdict = AcceptReply(context, data, size, replyType, fuzzsupport::kDeviceMac, &record);
        FUZZ_CHECK(verdict == 0 || verdict == -1);
        fuzzsupport::CheckRecordBounds(context, record);
        if (verdict != 0) {
            continue;
        }
        ++accepted;
        fuzzsupport::CheckAcceptedRecord(context, record);
        FUZZ_CHECK(std::memcmp(record.device.mac, fuzzsupport::kDeviceMac, sizeof record.device.mac) == 0);

        ContextSetError(context, -2, TEXT_TIMED_OUT);  // whatever an earlier call left
        const int32_t result = ApplyCommandReply(context, &record);
        FUZZ_CHECK(result >= 0 && result <= 255);
        FUZZ_CHECK(result == record.result);
        FUZZ_CHECK(context->lastErrorCode == record.errorCode);
        FUZZ_CHECK(std::strcmp(context->lastErrorMessage, record.message) == 0);
        // An element the reply left out reads as zero: no result is success,
        // no code is 0, no message is the empty text.
        if ((record.replyStatus & REPLY_HAS_RESULT) == 0) {
            FUZZ_CHECK(result == 0);
        }
        if ((record.replyStatus & REPLY_HAS_ERROR_CODE) == 0) {
            FUZZ_CHECK(context->lastErrorCode == 0);
        }
        if ((record.replyStatus & REPLY_HAS_MESSAGE) == 0) {
            FUZZ_CHECK(context->lastErrorMessage[0] == '\0');
        }
    }
    // The header names one type: a reply answers one command at most.
    FUZZ_CHECK(accepted <= 1);
    return 0;
}
