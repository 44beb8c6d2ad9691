// MD5 and the digest that authenticates a configuration command.
#pragma once

#include <cstdint>

namespace orvo {

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];  // bits fed so far, low half first
    uint8_t buffer[64];
};

// The device's challenge: length 0 (none) or 14, then the 14 bytes.
struct ChallengeRecord {
    uint8_t challengeLength;
    uint8_t challenge[14];
};

void Md5Init(Md5Context *context);
void Md5Update(Md5Context *context, const uint8_t *bytes, uint32_t length);
void Md5Final(uint8_t digest[16], Md5Context *context);

// MD5 of challenge(14) || password (no NUL) || typeField(2) || payload[0..prefixLength).
// Returns 0 with 16 bytes in digest, or -1 writing nothing.
int32_t BuildCommandDigest(const ChallengeRecord *challengeRecord, const char *password, const uint8_t *typeField,
                           const uint8_t *payload, int16_t prefixLength, uint8_t *digest);

}  // namespace orvo
