/*
 * Builds discovery datagrams byte by byte. Element frames a value behind a type byte and a length
 * byte. Message puts an 8-byte big-endian header (both halves of the magic, the type, the payload
 * length) before a payload, and the + operator and Concat join the pieces. SetPayloadLength
 * rewrites the length field, so it must run after the last append to a message. A length that
 * would not fit its field throws std::length_error instead of being cut short.
 */
#include "wire.h"

#include <stdexcept>

namespace wire {

namespace {

// Header layout: magic in bytes 0–3, type in 4–5, payload length in 6–7, each written by PutU16.
constexpr size_t HEADER_BYTES = 8;

// Writes value big-endian into existing bytes: 0x1234 gives 0x12 at `at`, then 0x34. It indexes
// rather than appends, so out must already hold both bytes.
void PutU16(Bytes &out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

}  // namespace

Bytes operator+(Bytes front, const Bytes &back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes Text(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// Type 3 with the value {0xAA, 0xBB} gives 03 02 AA BB.
Bytes Element(uint8_t type, const Bytes &value) {
    if (value.size() > 255) {
        throw std::length_error("an element value has at most 255 bytes");
    }
    Bytes element = {type, static_cast<uint8_t>(value.size())};
    return element + value;
}

// The magic's high half fills bytes 0–1 and its low half bytes 2–3, so Magic("RENX") lands as 52
// 45 4E 58. payloadLength is written as given and is never compared with payload.size().
Bytes Message(uint32_t magic, uint16_t type, const Bytes &payload, uint16_t payloadLength) {
    Bytes message(HEADER_BYTES);
    PutU16(message, 0, static_cast<uint16_t>(magic >> 16));
    PutU16(message, 2, static_cast<uint16_t>(magic));
    PutU16(message, 4, type);
    PutU16(message, 6, payloadLength);
    return message + payload;
}

Bytes Message(uint32_t magic, uint16_t type, const Bytes &payload) {
    // The check runs before the cast; without it, a 65536-byte payload would wrap and claim length
    // 0.
    if (payload.size() > 0xFFFF) {
        throw std::length_error("a payload has at most 65535 bytes");
    }
    return Message(magic, type, payload, static_cast<uint16_t>(payload.size()));
}

void SetPayloadLength(Bytes &message) {
    // The first test keeps size() - HEADER_BYTES from underflowing on a vector shorter than a
    // header.
    if (message.size() < HEADER_BYTES || message.size() - HEADER_BYTES > 0xFFFF) {
        throw std::length_error("not a message whose payload length fits its header");
    }
    PutU16(message, 6, static_cast<uint16_t>(message.size() - HEADER_BYTES));
}

}  // namespace wire
