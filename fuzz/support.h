// What the fuzz targets share: a context of the application's device family,
// the device they address, and the checks that every record read from a
// datagram must pass, accepted or not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "check.h"
#include "context.h"
#include "message.h"

namespace fuzzsupport {

// The device a query or a command addresses: the simulator's default for the
// first lab link (10.77.1.2).
constexpr uint8_t kDeviceMac[6] = {0x02, 0x4F, 0x0A, 0x4D, 0x01, 0x02};

// A context of the application's family ("RENX"), made on first use and kept
// for the life of the process.
orvo::DiscoveryContext *AppContext();

// Holds for every record after a receive, whatever its verdict: the texts
// end inside their fields, the reserved bytes and the receiver's fields are
// untouched, only known bits are set, the challenge has its one length.
void CheckRecordBounds(const orvo::DiscoveryContext *context, const orvo::ReplyRecord &record);

// Holds for every accepted record besides: it names a device.
void CheckAcceptedRecord(const orvo::DiscoveryContext *context, const orvo::ReplyRecord &record);

}  // namespace fuzzsupport
