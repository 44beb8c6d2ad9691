// The receive step as the query of one device takes a datagram: a discovery
// reply from that device only.
#include <cstring>

#include "support.h"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DiscoveryContext *context = fuzzsupport::AppContext();
    ReplyRecord record;
    RecordInit(context, &record);
    const int32_t verdict = AcceptReply(context, data, size, MSG_DISCOVERY_REPLY, fuzzsupport::kDeviceMac, &record);
    FUZZ_CHECK(verdict == 0 || verdict == -1);
    fuzzsupport::CheckRecordBounds(context, record);

    // The same reply taken by a search: the query accepts exactly the replies
    // that the search accepts and that name the wanted device.
    ReplyRecord any;
    RecordInit(context, &any);
    const int32_t searchVerdict = AcceptReply(context, data, size, MSG_DISCOVERY_REPLY, BROADCAST_MAC, &any);
    FUZZ_CHECK(std::memcmp(&any, &record, sizeof record) == 0);
    const bool wanted = std::memcmp(any.device.mac, fuzzsupport::kDeviceMac, sizeof any.device.mac) == 0;
    FUZZ_CHECK((verdict == 0) == (searchVerdict == 0 && wanted));
    if (verdict == 0) {
        fuzzsupport::CheckAcceptedRecord(context, record);
    }
    return 0;
}
