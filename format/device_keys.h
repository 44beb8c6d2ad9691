// Small facts of a DeviceRecord that every part asks for: the hardware
// address as one number and whether the device reported a field.
#ifndef BRISEL_FORMAT_DEVICE_KEYS_H
#define BRISEL_FORMAT_DEVICE_KEYS_H

#include <orvo/orvo.h>

#include <cstdint>

namespace orvofmt {

// A device's hardware address (six bytes) as one number, for sets and maps;
// the first byte is the most significant.
inline std::uint64_t MacKey(const std::uint8_t *mac) {
    std::uint64_t key = 0;
    for (int i = 0; i < 6; ++i)
        key = (key << 8) | mac[i];
    return key;
}

// Whether the device reported the field of that VALID_* bit.
inline bool HasField(const DeviceRecord &record, std::uint32_t validBit) {
    return (record.validFields & validBit) != 0;
}

}  // namespace orvofmt

#endif
