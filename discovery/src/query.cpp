// The query of one device by its hardware address: the discovery request
// with the device's address as target, sent on every local interface, and
// the wait for that device's reply until the handle's query deadline.
#include "query.h"

#include <cstring>
#include <memory>
#include <new>

#include "transport.h"

namespace orvo {
namespace {

// Reads one datagram from each readable socket in set order until one is
// accepted. 1 when record holds it, else 0.
int32_t TakeReply(DiscoveryContext *context, const Socket *sockets, const uint8_t *readable, int32_t count,
                  uint16_t expectedType, const uint8_t *wantedMac, ReplyRecord *record) {
    // Each readable socket gets at most one read per pass; sockets after the one that yields an
    // accepted reply stay unread until a later pass.
    for (int32_t i = 0; i < count; ++i) {
        if (readable[i] == 0) {
            continue;
        }
        // The record is reset before every receive because a rejected reply may leave fields in
        // it, which would otherwise carry over into a reply accepted later.
        RecordReset(context, record);
        if (ReceiveReply(context, sockets[i], expectedType, wantedMac, record) == 0) {
            return 1;
        }
    }
    // Nothing matched, so the caller goes on waiting until its deadline.
    return 0;
}

}  // namespace

int32_t IsBroadcastMac(const uint8_t *mac) {
    // A null address counts as not broadcast; otherwise all six bytes must be 0xff.
    return mac != nullptr && std::memcmp(mac, BROADCAST_MAC, sizeof(BROADCAST_MAC)) == 0 ? 1 : 0;
}

int32_t ExchangeRequest(DiscoveryContext *context, Socket *sockets, int32_t *count, const uint8_t *request,
                        size_t requestLength, int64_t replyTime, uint16_t expectedType, const uint8_t *wantedMac,
                        ReplyRecord *record) {
    if (context == nullptr || sockets == nullptr || count == nullptr || *count <= 0 || request == nullptr ||
        requestLength == 0 || wantedMac == nullptr || record == nullptr) {
        return -1;
    }
    // Every socket is watched: a device behind any interface may answer.
    std::unique_ptr<uint8_t[]> readable(new (std::nothrow) uint8_t[static_cast<size_t>(*count)]);
    // The timer and the readiness array exist before anything is sent, so failing here sends no
    // request at all.
    PfHandle deadline = PfTimerCreate();
    if (readable == nullptr || deadline == nullptr) {
        PfClose(deadline);
        return -1;
    }
    *count = SendToGroupKeepSenders(context, sockets, *count, request, requestLength);
    // The senders now occupy the first *count slots, and only they are watched.
    const int32_t watched = *count;

    int32_t result = -1;
    // With no sender, or a timer that cannot be set, no wait happens and the result stays -1.
    if (watched > 0 && PfTimerSet(deadline, replyTime) == 0) {
        for (;;) {
            // A negative return is a failure of the wait itself, which ends the exchange with -1.
            const int32_t ready = WaitReadable(sockets, watched, context->exchangeSelectTimeout, readable.get());
            if (ready < 0) {
                break;
            }
            if (ready > 0 &&
                TakeReply(context, sockets, readable.get(), watched, expectedType, wantedMac, record) != 0) {
                result = 0;
                break;
            }
            // A zero timeout only polls the deadline, so a pass never blocks here.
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
    // The timer is closed on every path that created it.
    PfClose(deadline);
    return result;
}

int32_t QueryDevice(DiscoveryContext *context, const uint8_t *mac, ReplyRecord *record) {
    // A broadcast target is refused, because AcceptReply would then take a reply from any device.
    if (context == nullptr || mac == nullptr || record == nullptr || IsBroadcastMac(mac) != 0) {
        return -1;
    }
    Socket *sockets = nullptr;
    const int32_t count = OpenSocketSet(context, &sockets);
    if (count <= 0) {
        return -1;
    }
    uint8_t request[DISCOVERY_REQUEST_SIZE];
    (void)BuildDiscoveryRequest(context, mac, request);
    // ExchangeRequest overwrites senders, so count keeps the opened size and the whole set can be
    // closed.
    int32_t senders = count;
    const int32_t result = ExchangeRequest(context, sockets, &senders, request, sizeof(request),
                                           context->queryReplyTime, MSG_DISCOVERY_REPLY, mac, record);
    CloseSocketSet(sockets, count);
    return result;
}

}  // namespace orvo

using namespace orvo;

extern "C" ORVO_API int32_t OrvoGetDeviceInfo(OrvoHandle handle, const uint8_t *mac, DeviceRecord *deviceRecord) {
    DiscoveryContext *context = ContextFromHandle(handle);
    // The caller's buffers must cover 6 readable and 852 writable bytes before anything is done.
    if (context == nullptr || PfCanRead(mac, 6) == 0 || PfCanWrite(deviceRecord, DEVICE_RECORD_SIZE) == 0) {
        return -1;
    }
    // A success is recorded first, so a timeout during this call is the only error it leaves.
    ContextSetError(context, 0, TEXT_SUCCEEDED);

    ReplyRecord record{};
    RecordInit(context, &record);
    const int32_t result = QueryDevice(context, mac, &record);
    if (result == 0) {
        // The caller's record is written only when a reply was accepted.
        std::memcpy(deviceRecord, &record.device, DEVICE_RECORD_SIZE);
    }
    return result;
}
