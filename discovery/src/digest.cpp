// MD5 (RFC 1321) in its incremental form, and the digest that stands in for
// the password of a configuration command sent to a device that offered a
// challenge. Pure computations on caller-owned memory: no heap, no state.
#include "digest.h"

#include <cstddef>
#include <cstring>

namespace orvo {
namespace {

constexpr uint32_t BLOCK_BYTES = 64;
constexpr uint32_t COUNT_OFFSET = 56;  // where the bit count starts in the last block

// Per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t SINE_TABLE[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, four per round, repeated over the round's sixteen steps.
constexpr uint32_t SHIFT_AMOUNTS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr uint32_t RotateLeft(uint32_t value, uint32_t amount) {
    return (value << amount) | (value >> (32U - amount));
}

uint32_t LoadLittleEndian(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8U) |
           (static_cast<uint32_t>(bytes[2]) << 16U) | (static_cast<uint32_t>(bytes[3]) << 24U);
}

void StoreLittleEndian(uint8_t *bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8U);
    bytes[2] = static_cast<uint8_t>(value >> 16U);
    bytes[3] = static_cast<uint8_t>(value >> 24U);
}

// Runs the sixty-four steps over one 64-byte block and adds the result to the state.
void ProcessBlock(uint32_t state[4], const uint8_t *block) {
    uint32_t words[16];
    for (uint32_t i = 0; i < 16; ++i) {
        words[i] = LoadLittleEndian(block + 4U * i);
    }

    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    // One step: a = b + ((a + mix + constant + word) <<< shift), then the
    // registers rotate (a, b, c, d) <- (d, a', b, c).
    const auto step = [&](uint32_t index, uint32_t mix, uint32_t word, uint32_t shift) {
        const uint32_t rotated = RotateLeft(a + mix + SINE_TABLE[index] + words[word], shift);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    };
    for (uint32_t i = 0; i < 16; ++i) {
        step(i, (b & c) | (~b & d), i, SHIFT_AMOUNTS[0][i % 4U]);
    }
    for (uint32_t i = 16; i < 32; ++i) {
        step(i, (d & b) | (~d & c), (5U * i + 1U) % 16U, SHIFT_AMOUNTS[1][i % 4U]);
    }
    for (uint32_t i = 32; i < 48; ++i) {
        step(i, b ^ c ^ d, (3U * i + 5U) % 16U, SHIFT_AMOUNTS[2][i % 4U]);
    }
    for (uint32_t i = 48; i < 64; ++i) {
        step(i, c ^ (b | ~d), (7U * i) % 16U, SHIFT_AMOUNTS[3][i % 4U]);
    }

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Overwrites memory that held key material; the volatile stores are not dropped
// even though the memory is not read again.
void Wipe(void *memory, size_t size) {
    volatile uint8_t *bytes = static_cast<volatile uint8_t *>(memory);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

}  // namespace

void Md5Init(Md5Context *context) {
    if (context == nullptr) {
        return;
    }
    context->state[0] = 0x67452301U;
    context->state[1] = 0xefcdab89U;
    context->state[2] = 0x98badcfeU;
    context->state[3] = 0x10325476U;
    context->count[0] = 0;
    context->count[1] = 0;
}

void Md5Update(Md5Context *context, const uint8_t *bytes, uint32_t length) {
    if (context == nullptr || length == 0 || bytes == nullptr) {
        return;
    }

    // Bytes already waiting in the buffer, before the count moves on.
    uint32_t buffered = (context->count[0] >> 3U) & (BLOCK_BYTES - 1U);

    // length * 8 spans 35 bits: the low 32 go to the low half with its carry,
    // the top 3 go straight to the high half.
    const uint32_t addedLow = length << 3U;
    context->count[0] += addedLow;
    if (context->count[0] < addedLow) {
        ++context->count[1];
    }
    context->count[1] += length >> 29U;

    uint32_t offset = 0;
    if (buffered != 0) {
        const uint32_t room = BLOCK_BYTES - buffered;
        if (length < room) {
            std::memcpy(context->buffer + buffered, bytes, length);
            return;
        }
        std::memcpy(context->buffer + buffered, bytes, room);
        ProcessBlock(context->state, context->buffer);
        offset = room;
        buffered = 0;
    }
    while (length - offset >= BLOCK_BYTES) {
        ProcessBlock(context->state, bytes + offset);
        offset += BLOCK_BYTES;
    }
    if (offset < length) {
        std::memcpy(context->buffer, bytes + offset, length - offset);
    }
}

void Md5Final(uint8_t digest[16], Md5Context *context) {
    if (digest == nullptr || context == nullptr) {
        return;
    }

    uint32_t used = (context->count[0] >> 3U) & (BLOCK_BYTES - 1U);
    context->buffer[used++] = 0x80;
    if (used > COUNT_OFFSET) {
        std::memset(context->buffer + used, 0, BLOCK_BYTES - used);
        ProcessBlock(context->state, context->buffer);
        used = 0;
    }
    std::memset(context->buffer + used, 0, COUNT_OFFSET - used);
    StoreLittleEndian(context->buffer + COUNT_OFFSET, context->count[0]);
    StoreLittleEndian(context->buffer + COUNT_OFFSET + 4U, context->count[1]);
    ProcessBlock(context->state, context->buffer);

    for (uint32_t i = 0; i < 4; ++i) {
        StoreLittleEndian(digest + 4U * i, context->state[i]);
    }
    // The buffer and state derive from the password; leave nothing of them behind.
    Wipe(context, sizeof(*context));
}

int32_t BuildCommandDigest(const ChallengeRecord *challengeRecord, const char *password, const uint8_t *typeField,
                           const uint8_t *payload, int16_t prefixLength, uint8_t *digest) {
    if (challengeRecord == nullptr || password == nullptr || typeField == nullptr || payload == nullptr ||
        digest == nullptr || prefixLength <= 0) {
        return -1;
    }

    Md5Context context;
    std::memset(&context, 0, sizeof(context));
    Md5Init(&context);
    Md5Update(&context, challengeRecord->challenge, sizeof(challengeRecord->challenge));

    // The password is fed whole, however long; Md5Update takes 32-bit lengths.
    const auto *passwordBytes = reinterpret_cast<const uint8_t *>(password);
    size_t remaining = std::strlen(password);
    while (remaining > 0) {
        const uint32_t piece = remaining > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(remaining);
        Md5Update(&context, passwordBytes, piece);
        passwordBytes += piece;
        remaining -= piece;
    }

    Md5Update(&context, typeField, 2);
    Md5Update(&context, payload, static_cast<uint32_t>(prefixLength));
    Md5Final(digest, &context);
    return 0;
}

}  // namespace orvo
