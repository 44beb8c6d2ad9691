// Big-endian byte order helpers, and a forward reader over a fixed span of
// bytes. Every read of the reader reports whether it stayed inside the span;
// a failed read leaves the position where it was.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo {

inline uint16_t LoadU16BE(const uint8_t *in) {
    return static_cast<uint16_t>((in[0] << 8) | in[1]);
}
inline uint32_t LoadU32BE(const uint8_t *in) {
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}
inline void StoreU16BE(uint8_t *out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}
inline void StoreU32BE(uint8_t *out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

class ByteReader {
public:
    ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    size_t Position() const { return position_; }
    size_t Remaining() const { return size_ - position_; }

    bool ReadU8(uint8_t *out) {
        if (Remaining() < 1) {
            return false;
        }
        *out = data_[position_];
        position_ += 1;
        return true;
    }

    bool ReadU16BE(uint16_t *out) {
        if (Remaining() < 2) {
            return false;
        }
        *out = LoadU16BE(data_ + position_);
        position_ += 2;
        return true;
    }

    bool ReadU32BE(uint32_t *out) {
        if (Remaining() < 4) {
            return false;
        }
        *out = LoadU32BE(data_ + position_);
        position_ += 4;
        return true;
    }

    // Points *out at the next count bytes without moving past them.
    bool Peek(size_t count, const uint8_t **out) const {
        if (Remaining() < count) {
            return false;
        }
        *out = data_ + position_;
        return true;
    }

    // Points *out at the next count bytes and moves past them.
    bool Take(size_t count, const uint8_t **out) {
        if (!Peek(count, out)) {
            return false;
        }
        position_ += count;
        return true;
    }

    // Steps over count bytes, which must all lie inside the span.
    bool Skip(size_t count) {
        if (Remaining() < count) {
            return false;
        }
        position_ += count;
        return true;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace orvo
