// A forward reader over a fixed span of bytes. Every read reports whether it
// stayed inside the span; a failed read leaves the position where it was.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo {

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
        *out = static_cast<uint16_t>((data_[position_] << 8) | data_[position_ + 1]);
        position_ += 2;
        return true;
    }

    bool ReadU32BE(uint32_t *out) {
        if (Remaining() < 4) {
            return false;
        }
        const uint8_t *p = data_ + position_;
        *out = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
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
