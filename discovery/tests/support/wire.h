// Discovery datagrams built by hand for the tests and the benchmark: the
// 8-byte header, type-length-value elements, and the joining of pieces.
// Nothing here knows what an element means; the callers say that.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace wire {

using Bytes = std::vector<uint8_t>;

// A four-letter magic as the header carries it: Magic("RENX") is 0x52454E58.
constexpr uint32_t Magic(const char (&letters)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(letters[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[3]));
}

// front followed by back.
Bytes operator+(Bytes front, const Bytes &back);
Bytes Concat(std::initializer_list<Bytes> parts);
// The characters of text, without a terminating NUL.
Bytes Text(const std::string &text);

// One element: type, length byte, value. A value longer than a length byte
// can count throws std::length_error rather than build a different element.
Bytes Element(uint8_t type, const Bytes &value);

// A message: magic, type and payload length, big-endian, then the payload.
// The header claims the payload's own size, or payloadLength when given (to
// build messages whose header does not fit what follows).
Bytes Message(uint32_t magic, uint16_t type, const Bytes &payload);
Bytes Message(uint32_t magic, uint16_t type, const Bytes &payload, uint16_t payloadLength);

// Rewrites the header's payload length to the number of bytes after the
// header, after elements were appended to a message.
void SetPayloadLength(Bytes &message);

}  // namespace wire
