// Small facts of a DeviceRecord that every part asks for: the hardware
// address as one number, whether the device reported a field, and the order
// of a list of devices.
#ifndef BRISEL_FORMAT_DEVICE_KEYS_H
#define BRISEL_FORMAT_DEVICE_KEYS_H

#include <orvo/orvo.h>

#include <arpa/inet.h>

#include <cstdint>
#include <utility>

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

// The order of every list of devices: those that report an IPv4 address
// first, by address (numerically), then the others; ties by hardware
// address.
inline bool AddressBefore(const DeviceRecord &a, const DeviceRecord &b) {
    const auto key = [](const DeviceRecord &record) {
        const std::uint64_t address =
            HasField(record, VALID_IP_ADDRESS) ? ntohl(record.ipAddress) : std::uint64_t{1} << 32;
        return std::make_pair(address, MacKey(record.mac));
    };
    return key(a) < key(b);
}

}  // namespace orvofmt

#endif
