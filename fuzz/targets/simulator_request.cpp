// The simulator's handling of one request datagram. The first input byte
// picks one of a few device setups; the rest is the datagram. Every reply the
// simulator writes must be a well-formed message that the library accepts,
// and so must its answer to a search that follows the request.
#include <cstring>
#include <vector>

#include "devices.h"
#include "sim_setups.h"
#include "support.h"

using namespace orvo;

namespace {

// A reply of the simulator, checked against the message format and received
// as the library would receive it from a device of the set.
void CheckReply(const sim::DeviceSet &devices, const sim::Outgoing &reply, uint64_t nowMs) {
    const sim::Bytes &data = reply.data;
    FUZZ_CHECK(data.size() >= HEADER_SIZE && data.size() <= RECEIVE_BUFFER_SIZE);
    FUZZ_CHECK(reply.dueMs >= nowMs);
    const size_t payloadLength = (size_t{data[6]} << 8) | data[7];
    FUZZ_CHECK(payloadLength == data.size() - HEADER_SIZE);
    const uint16_t type = static_cast<uint16_t>((data[4] << 8) | data[5]);
    FUZZ_CHECK(type == MSG_DISCOVERY_REPLY || type == MSG_SET_NETWORK_REPLY || type == MSG_REBOOT_REPLY ||
               type == MSG_SET_DHCP_REPLY);

    DiscoveryContext *context = fuzzsupport::AppContext();
    ReplyRecord record;
    RecordInit(context, &record);
    FUZZ_CHECK(AcceptReply(context, data.data(), data.size(), type, BROADCAST_MAC, &record) == 0);
    bool known = false;
    for (size_t i = 0; i < devices.Count(); ++i) {
        known = known || std::memcmp(devices.MacOf(i).data(), record.device.mac, MAC_LENGTH) == 0;
    }
    FUZZ_CHECK(known);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<sim::Config> &setups = fuzzsupport::SimSetups();
    if (size == 0) {
        return 0;
    }
    const sim::Config &config = setups[data[0] % setups.size()];
    sim::DeviceSet devices(config, fuzzsupport::kSimulatorInterface);

    std::vector<sim::Outgoing> replies;
    uint64_t now = 1000;
    devices.Handle(data + 1, size - 1, now, replies);
    for (const sim::Outgoing &reply : replies) {
        CheckReply(devices, reply, now);
    }

    // A search after the request: whatever the request did to the devices,
    // the ones that answer answer well.
    uint8_t search[DISCOVERY_REQUEST_SIZE];
    FUZZ_CHECK(BuildDiscoveryRequest(fuzzsupport::AppContext(), BROADCAST_MAC, search) == 0);
    replies.clear();
    now += 1;
    devices.Handle(search, sizeof search, now, replies);
    FUZZ_CHECK(replies.size() <= devices.Count() * config.discovery.repeat);
    for (const sim::Outgoing &reply : replies) {
        CheckReply(devices, reply, now);
    }
    return 0;
}
