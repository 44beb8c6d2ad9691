// The doctor's own reading of a captured discovery reply: its family's magic,
// its type, whether its elements are well formed, and the hardware address it
// names. Deliberately strict: a reply it calls well formed is one the search
// accepts, so that a reply the search rightly ignored is never counted as lost.
#ifndef BRISEL_CLI_DOCTOR_REPLY_H
#define BRISEL_CLI_DOCTOR_REPLY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvocli {

// The UDP port devices send their replies from, and the group and port the
// search request goes to.
constexpr std::uint16_t kDevicePort = 2362;
constexpr std::uint32_t kGroupAddressHostOrder = 0xE0000580;  // 224.0.5.128
constexpr std::uint16_t kDiscoveryRequestType = 1;
constexpr std::uint16_t kDiscoveryReplyType = 2;
// The longest datagram the search reads whole.
constexpr std::size_t kLongestReply = 1456;

struct CapturedMessage {
    enum class Shape { TooShort, Malformed, WellFormed };
    Shape shape = Shape::TooShort;
    std::uint32_t magic = 0;  // first letter in the most significant byte
    std::uint16_t type = 0;
    std::optional<std::array<std::uint8_t, 6>> mac;  // element 1, when well formed
};

// Reads the header and walks the elements of one UDP payload.
CapturedMessage ReadCapturedMessage(const std::uint8_t *data, std::size_t length);

// "RENX" for 0x52454E58; control bytes as '?'.
std::array<char, 5> MagicText(std::uint32_t magic);

}  // namespace orvocli

#endif
