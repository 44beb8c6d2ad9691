/*
 * Parses one captured UDP payload. It starts with an eight-byte header holding a big-endian 32-bit
 * magic, a 16-bit type and a 16-bit payload length. A run of type-length-value elements follows,
 * and each length is checked against its type. The shape starts as TooShort, becomes Malformed
 * once the header is read, and reaches WellFormed only when every element fits. Magic and type are
 * kept even for a malformed message.
 */
#include "doctor_reply.h"

namespace orvocli {

namespace {

// Assembles the value from the bytes in big-endian order, whatever the host's byte order is.
std::uint32_t Be32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint16_t Be16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Whether an element of this type may have this length. Types not listed
// carry anything.
bool ElementLengthFits(std::uint8_t type, std::uint8_t length) {
    switch (type) {
    case 1:
        return length == 6;
    case 2:
    case 3:
    case 11:
    case 15:
        return length == 4;
    case 10:
    case 12:
    case 16:
    case 17:
    case 20:
        return length == 1 || length == 2 || length == 4;
    case 21:
        return length == 16;
    case 23:
        return length == 14;
    case 24:
        return length >= 1;
    default:
        return true;
    }
}

}  // namespace

CapturedMessage ReadCapturedMessage(const std::uint8_t *data, std::size_t length) {
    CapturedMessage message;
    if (data == nullptr || length < 8)
        return message;
    message.magic = Be32(data);
    message.type = Be16(data + 4);
    const std::size_t payloadLength = Be16(data + 6);
    // Set before the checks, so every later early return reports Malformed rather than TooShort.
    message.shape = CapturedMessage::Shape::Malformed;
    // The payload must be in the datagram, and the datagram must fit the
    // search's buffer.
    if (length > kLongestReply || 8 + payloadLength > length)
        return message;
    const std::uint8_t *payload = data + 8;
    std::optional<std::array<std::uint8_t, 6>> mac;
    std::size_t at = 0;
    while (at < payloadLength) {
        // A single leftover byte cannot hold both a type and a length.
        if (at + 2 > payloadLength)
            return message;
        const std::uint8_t type = payload[at];
        const std::uint8_t elementLength = payload[at + 1];
        if (at + 2 + elementLength > payloadLength || !ElementLengthFits(type, elementLength))
            return message;
        // When element 1 appears more than once, the last one is kept.
        if (type == 1) {
            std::array<std::uint8_t, 6> value{};
            for (std::size_t i = 0; i < 6; ++i)
                value[i] = payload[at + 2 + i];
            mac = value;
        }
        // Each step skips the two header bytes plus the value: an element of length 4 advances at
        // by 6.
        at += 2 + std::size_t{elementLength};
    }
    message.shape = CapturedMessage::Shape::WellFormed;
    // Assigned only here, so a malformed message never carries a hardware address.
    message.mac = mac;
    return message;
}

std::array<char, 5> MagicText(std::uint32_t magic) {
    // Value-initialised, so text[4] stays zero and terminates the four characters.
    std::array<char, 5> text{};
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((magic >> (24 - 8 * i)) & 0xFF);
        text[static_cast<std::size_t>(i)] = (c >= 0x21 && c <= 0x7E) ? c : '?';
    }
    return text;
}

}  // namespace orvocli
