// What the runner asks of a device, one call at a time (DeviceLink), and
// what a call's result means: the library returns 0 when done, the device's
// own result (1..255) when it refused, and -1 or -2 when it failed, the last
// error then telling why.
#ifndef BRISEL_PROVISION_DEVICE_LINK_H
#define BRISEL_PROVISION_DEVICE_LINK_H

#include "record_format.h"

#include <orvo/orvo.h>

#include <cstdint>
#include <string>

namespace provision {

// The library's results of a failed call, and the last error code of a
// device that did not answer in time.
inline constexpr std::int32_t kCallFailed = -1;
inline constexpr std::int32_t kCallTimedOut = -2;

// A handle's last error: its code and its text as the device or the
// library wrote it (not escaped: whoever shows it escapes it).
struct CallError {
    std::int32_t code = 0;
    std::string message;
};

// What became of one call about a device.
enum class CallOutcome {
    Done,          // 0: carried out, or answered
    Refused,       // the device answered with a result of its own (1..255)
    TimedOut,      // no answer to the call itself in time: a command may still have been carried out
    NotReached,    // the device did not answer the query that comes first: nothing was sent
    LocalFailure,  // this machine could not send it (no interface, no socket, a bad handle)
};

// status: what the call returned; lastErrorCode: the handle's last error
// right after it (read only for a failure).
CallOutcome ClassifyCall(std::int32_t status, std::int32_t lastErrorCode);

// The calls a worker makes, each on a library handle of its own (a fake in
// the tests). Results as the library's.
class DeviceLink {
public:
    virtual ~DeviceLink() = default;
    virtual std::int32_t SetNetwork(const orvofmt::Mac &mac, std::uint32_t ip, std::uint32_t mask,
                                    std::uint32_t gateway, const std::string &password) = 0;
    virtual std::int32_t SetDhcp(const orvofmt::Mac &mac, bool on, const std::string &password) = 0;
    virtual std::int32_t Reboot(const orvofmt::Mac &mac, const std::string &password) = 0;
    virtual std::int32_t Query(const orvofmt::Mac &mac, DeviceRecord &record) = 0;
    // Of the last call.
    virtual CallError LastError() = 0;
    // Why a call failed on this machine (no interface, no socket).
    virtual std::string LocalFailure() = 0;
};

}  // namespace provision

#endif
