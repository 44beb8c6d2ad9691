// The query of one device by its hardware address: the discovery request
// with the device's address as target, sent on every local interface, and
// the wait for that device's reply until the handle's query deadline.
#include "query.h"

#include <algorithm>
#include <cstring>

#include "transport.h"

namespace orvo {
namespace {

// The readiness wait watches no more sockets than this.
constexpr int32_t MAX_WATCHED_SOCKETS = 64;

// Reads one datagram from each readable socket in set order until one is
// the target's reply. 1 when record holds it, else 0.
int32_t TakeReply(DiscoveryContext *context, const Socket *sockets, const uint8_t *readable, int32_t watched,
                  const uint8_t *mac, ReplyRecord *record) {
    for (int32_t i = 0; i < watched; ++i) {
        if (readable[i] == 0) {
            continue;
        }
        RecordReset(context, record);
        if (ReceiveReply(context, sockets[i], MSG_DISCOVERY_REPLY, mac, record) == 0) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

int32_t IsBroadcastMac(const uint8_t *mac) {
    return mac != nullptr && std::memcmp(mac, BROADCAST_MAC, sizeof(BROADCAST_MAC)) == 0 ? 1 : 0;
}

int32_t QueryDevice(DiscoveryContext *context, const uint8_t *mac, ReplyRecord *record) {
    if (context == nullptr || mac == nullptr || record == nullptr || IsBroadcastMac(mac) != 0) {
        return -1;
    }
    Socket *sockets = nullptr;
    const int32_t count = OpenSocketSet(context, &sockets);
    if (count <= 0) {
        return -1;
    }
    PfHandle deadline = PfTimerCreate();
    if (deadline == nullptr) {
        CloseSocketSet(sockets, count);
        return -1;
    }

    // A request that failed on some interface may still reach the device
    // through another; only the reply counts.
    (void)SendDiscoveryRequest(context, sockets, count, mac);

    int32_t result = -1;
    if (PfTimerSet(deadline, context->queryReplyTime) == 0) {
        const int32_t watched = std::min(count, MAX_WATCHED_SOCKETS);
        uint8_t readable[MAX_WATCHED_SOCKETS] = {};
        for (;;) {
            const int32_t ready = WaitReadable(sockets, watched, context->exchangeSelectTimeout, readable);
            if (ready < 0) {
                break;
            }
            if (ready > 0 && TakeReply(context, sockets, readable, watched, mac, record) != 0) {
                result = 0;
                break;
            }
            const int poll = PfWait(deadline, 0);
            if (poll == PF_WAIT_FAILED) {
                break;
            }
            if (poll == PF_WAIT_SIGNALED) {
                ContextSetError(context, -2, TEXT_TIMED_OUT);
                result = -2;
                break;
            }
        }
    }

    PfClose(deadline);
    CloseSocketSet(sockets, count);
    return result;
}

}  // namespace orvo

using namespace orvo;

extern "C" ORVO_API int32_t OrvoGetDeviceInfo(OrvoHandle handle, const uint8_t *mac, DeviceRecord *deviceRecord) {
    DiscoveryContext *context = ContextFromHandle(handle);
    if (context == nullptr || PfCanRead(mac, 6) == 0 || PfCanWrite(deviceRecord, DEVICE_RECORD_SIZE) == 0) {
        return -1;
    }
    ContextSetError(context, 0, TEXT_SUCCEEDED);

    ReplyRecord record{};
    RecordInit(context, &record);
    const int32_t result = QueryDevice(context, mac, &record);
    if (result == 0) {
        std::memcpy(deviceRecord, &record.device, DEVICE_RECORD_SIZE);
    }
    return result;
}
