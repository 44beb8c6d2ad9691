// MD5 and the command digest, checked against RFC 1321's own test suite and
// against OpenSSL's libcrypto as an independent implementation.
#include "digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Digest = std::array<uint8_t, 16>;
using Bytes = std::vector<uint8_t>;

// Lower-case hex, high nibble first, two digits a byte: 0x9A gives "9a", matching the form of the
// suite's expected strings.
std::string Hex(const Digest &digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4U];
        text += kDigits[byte & 0x0FU];
    }
    return text;
}

// Views the string's characters as bytes without copying them.
const uint8_t *BytesOf(const std::string &text) {
    return reinterpret_cast<const uint8_t *>(text.data());
}

// Our MD5 over the input, fed in pieces that end at the given offsets
// (ascending; repeated offsets feed empty pieces).
Digest OurMd5(const uint8_t *data, size_t size, const std::vector<size_t> &cuts = {}) {
    orvo::Md5Context context;
    std::memset(&context, 0xA5, sizeof(context));  // Md5Init must not rely on zeroed memory
    orvo::Md5Init(&context);
    // Cuts are the end offsets of pieces: size 10 with cuts {3, 3, 9} feeds 3, 0, 6 and 1 bytes.
    // They must ascend and stay within size, or cut - from wraps around.
    size_t from = 0;
    for (size_t cut : cuts) {
        orvo::Md5Update(&context, data + from, static_cast<uint32_t>(cut - from));
        from = cut;
    }
    orvo::Md5Update(&context, data + from, static_cast<uint32_t>(size - from));
    Digest digest{};
    orvo::Md5Final(digest.data(), &context);
    return digest;
}

Digest OurMd5(const Bytes &data, const std::vector<size_t> &cuts = {}) {
    return OurMd5(data.data(), data.size(), cuts);
}

// libcrypto's MD5 over the input.
Digest ReferenceMd5(const uint8_t *data, size_t size) {
    Digest digest{};
    unsigned int written = 0;
    // Runs libcrypto's EVP interface over the input in one piece, checking each call's status and
    // that 16 bytes come out.
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    EXPECT_NE(context, nullptr);
    EXPECT_EQ(EVP_DigestInit_ex(context, EVP_md5(), nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(context, data, size), 1);
    EXPECT_EQ(EVP_DigestFinal_ex(context, digest.data(), &written), 1);
    EVP_MD_CTX_free(context);
    EXPECT_EQ(written, 16U);
    return digest;
}

Digest ReferenceMd5(const Bytes &data) {
    return ReferenceMd5(data.data(), data.size());
}

// A seeded generator gives each test the same inputs on every run.
Bytes RandomBytes(std::mt19937 &random, size_t size) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes data(size);
    for (uint8_t &value : data) {
        value = static_cast<uint8_t>(byte(random));
    }
    return data;
}

// ---- MD5 ----

struct SuiteCase {
    const char *input;
    const char *expected;
};

// RFC 1321, appendix A.5.
const SuiteCase kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, RfcSuiteFedWholeAndByteByByte) {
    for (const SuiteCase &suite : kRfcSuite) {
        SCOPED_TRACE(suite.input);
        const std::string input = suite.input;
        std::vector<size_t> everyByte;
        // Cuts at 1 to size - 1 feed the input one byte at a time; the empty and one-byte inputs
        // get no cuts and are fed whole.
        for (size_t i = 1; i < input.size(); ++i) {
            everyByte.push_back(i);
        }
        EXPECT_EQ(Hex(OurMd5(BytesOf(input), input.size())), suite.expected);
        EXPECT_EQ(Hex(OurMd5(BytesOf(input), input.size(), everyByte)), suite.expected);
    }
}

// Every length up to three blocks: both ways through the final padding (the
// count fits after 0x80 up to 55 bytes into a block, needs a further block from
// 56), and whole-block inputs that leave the buffer empty.
TEST(Md5, EveryLengthAcrossBlockBoundariesAgreesWithLibcrypto) {
    // 192 bytes are three 64-byte blocks, so lengths 0 to 192 reach each padding case in each
    // block.
    std::mt19937 random(1321);
    const Bytes data = RandomBytes(random, 192);
    for (size_t length = 0; length <= data.size(); ++length) {
        SCOPED_TRACE(length);
        const Digest expected = ReferenceMd5(data.data(), length);
        EXPECT_EQ(OurMd5(data.data(), length), expected);
        // Fed so that the buffer holds part of a block when the rest arrives.
        if (length > 1) {
            // Length 100 cuts at 33, 33 and 99, giving pieces of 33, 0, 66 and 1 bytes; length 0
            // is left out because length - 1 would wrap around.
            EXPECT_EQ(OurMd5(data.data(), length, {length / 3, length / 3, length - 1}), expected);
        }
    }
}

TEST(Md5, RandomInputsWithRandomSplitsAgreeWithLibcrypto) {
    std::mt19937 random(20240607);
    std::uniform_int_distribution<size_t> sizes(0, 3000);
    std::uniform_int_distribution<size_t> pieceCounts(0, 12);
    // 300 rounds of up to 3000 bytes in up to 13 pieces; sorting makes the random cuts ascending
    // as OurMd5 needs, and equal cuts feed empty pieces.
    for (int round = 0; round < 300; ++round) {
        const Bytes data = RandomBytes(random, sizes(random));
        std::uniform_int_distribution<size_t> offsets(0, data.size());
        std::vector<size_t> cuts(pieceCounts(random));
        for (size_t &cut : cuts) {
            cut = offsets(random);
        }
        std::sort(cuts.begin(), cuts.end());
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << data.size() << " bytes in " << cuts.size() + 1
                                        << " pieces");
        EXPECT_EQ(OurMd5(data, cuts), ReferenceMd5(data));
    }
}

// The bit count's low half overflows after 512 MiB; the carry must reach the
// high half, which Md5Final writes into the length field.
TEST(Md5, BitCountCarriesIntoHighHalf) {
    orvo::Md5Context context;
    orvo::Md5Init(&context);
    context.count[0] = 0xFFFFFFF0U;  // 2^32 - 16 bits fed: 62 bytes wait in the buffer
    context.count[1] = 0;
    const uint8_t bytes[3] = {1, 2, 3};
    // Three bytes are 24 bits: 0xFFFFFFF0 + 24 = 2^32 + 8, so the low half wraps to 8 and the high
    // half takes the carry of 1.
    orvo::Md5Update(&context, bytes, 3);
    EXPECT_EQ(context.count[0], 8U);
    EXPECT_EQ(context.count[1], 1U);
}

TEST(Md5, FinalLeavesNothingOfTheInputInTheContext) {
    const std::string secret = "correct horse battery staple";
    orvo::Md5Context context;
    orvo::Md5Init(&context);
    orvo::Md5Update(&context, BytesOf(secret), static_cast<uint32_t>(secret.size()));
    Digest digest{};
    orvo::Md5Final(digest.data(), &context);
    EXPECT_EQ(digest, ReferenceMd5(BytesOf(secret), secret.size()));
    const orvo::Md5Context zero{};
    // After Md5Final the whole context equals a zero-initialised one, so neither the buffered
    // input nor the state outlives the digest.
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof(context)), 0);
}

// ---- Command digest ----

struct CommandShape {
    const char *name;
    std::array<uint8_t, 2> typeField;
    Bytes payload;  // the request payload from its first byte; authLength (16) is its last byte
};

// Payloads as the commands lay them out, followed by room for the digest.
const CommandShape kCommands[] = {
    {"reboot", {0x00, 0x05}, {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 16}},
    {"set network",
     {0x00, 0x03},
     {10, 77, 1, 20, 255, 255, 255, 0, 10, 77, 1, 1, 0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 16}},
    {"set DHCP", {0x00, 0x07}, {1, 0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 16}},
};

// Fourteen challenge bytes 0xC0 + 7i, no two alike, with the length set to 14.
orvo::ChallengeRecord SampleChallenge() {
    orvo::ChallengeRecord record{};
    record.challengeLength = 14;
    for (uint8_t i = 0; i < 14; ++i) {
        record.challenge[i] = static_cast<uint8_t>(0xC0 + 7 * i);
    }
    return record;
}

// The digest's definition: MD5(challenge ‖ password ‖ type ‖ payload prefix).
Digest ExpectedDigest(const orvo::ChallengeRecord &record, const std::string &password,
                      const std::array<uint8_t, 2> &typeField, const Bytes &prefix) {
    // Hashes 14 challenge bytes, the password without its terminator, the two type bytes and the
    // prefix: reboot with "admin" hashes 14 + 5 + 2 + 7 = 28 bytes. All 14 challenge bytes go in
    // whatever challengeLength says.
    Bytes joined;
    joined.reserve(14 + password.size() + typeField.size() + prefix.size());
    joined.insert(joined.end(), record.challenge, record.challenge + 14);
    joined.insert(joined.end(), password.begin(), password.end());
    joined.insert(joined.end(), typeField.begin(), typeField.end());
    joined.insert(joined.end(), prefix.begin(), prefix.end());
    return ReferenceMd5(joined);
}

// Builds the digest for a command whose payload carries 16 bytes of digest
// room after authLength; returns the status and the digest.
struct Built {
    int32_t status;
    Digest digest;
};

Built Build(const orvo::ChallengeRecord &record, const std::string &password, const std::array<uint8_t, 2> &typeField,
            const Bytes &prefix) {
    // The prefix is followed by 16 bytes of 0xEE as digest room; the prefix length is passed as
    // the int16_t the builder takes.
    Bytes payload = prefix;
    payload.resize(prefix.size() + 16, 0xEE);
    Built built{};
    built.status = orvo::BuildCommandDigest(&record, password.c_str(), typeField.data(), payload.data(),
                                            static_cast<int16_t>(prefix.size()), built.digest.data());
    return built;
}

TEST(CommandDigest, MatchesDefinitionForEachCommandAndPassword) {
    // Passwords of 0, 5, 300 and 1003 bytes; they are passed as C strings, so none of them holds a
    // NUL.
    const std::string passwords[] = {"", "admin", std::string(300, 'p'), std::string(1000, '\x7f') + "end"};
    const orvo::ChallengeRecord record = SampleChallenge();
    for (const CommandShape &command : kCommands) {
        for (const std::string &password : passwords) {
            SCOPED_TRACE(testing::Message() << command.name << ", password of " << password.size() << " bytes");
            const Built built = Build(record, password, command.typeField, command.payload);
            EXPECT_EQ(built.status, 0);
            EXPECT_EQ(built.digest, ExpectedDigest(record, password, command.typeField, command.payload));
        }
    }
}

TEST(CommandDigest, ArgumentFailuresReturnMinusOneAndWriteNothing) {
    const orvo::ChallengeRecord record = SampleChallenge();
    const uint8_t typeField[2] = {0x00, 0x05};
    Bytes payload = kCommands[0].payload;
    payload.resize(payload.size() + 16);
    struct FailureCase {
        const char *name;
        const orvo::ChallengeRecord *record;
        const char *password;
        const uint8_t *typeField;
        const uint8_t *payload;
        int16_t prefixLength;
        bool nullDigest;
    };
    // Each row spoils one argument; a prefix length of 0, -1 or INT16_MIN is refused in the same
    // way as a null pointer.
    const FailureCase cases[] = {
        {"no password", &record, nullptr, typeField, payload.data(), 7, false},
        {"no payload", &record, "admin", typeField, nullptr, 7, false},
        {"no output", &record, "admin", typeField, payload.data(), 7, true},
        {"no challenge record", nullptr, "admin", typeField, payload.data(), 7, false},
        {"no message type", &record, "admin", nullptr, payload.data(), 7, false},
        {"prefix 0", &record, "admin", typeField, payload.data(), 0, false},
        {"prefix -1", &record, "admin", typeField, payload.data(), -1, false},
        {"prefix minimum", &record, "admin", typeField, payload.data(), INT16_MIN, false},
    };
    for (const FailureCase &failure : cases) {
        SCOPED_TRACE(failure.name);
        Digest output;
        // Output painted with 0x5A shows whether a refused call wrote any byte.
        output.fill(0x5A);
        const Digest before = output;
        EXPECT_EQ(orvo::BuildCommandDigest(failure.record, failure.password, failure.typeField, failure.payload,
                                           failure.prefixLength, failure.nullDigest ? nullptr : output.data()),
                  -1);
        EXPECT_EQ(output, before);
    }
}

// Every byte that goes into the digest matters; bytes outside it (the record's
// length byte, the payload after authLength) do not.
TEST(CommandDigest, EachInputByteChangesTheDigestAndNothingElseDoes) {
    const std::string password = "s3cret!";
    for (const CommandShape &command : kCommands) {
        SCOPED_TRACE(command.name);
        const orvo::ChallengeRecord record = SampleChallenge();
        const Built base = Build(record, password, command.typeField, command.payload);
        ASSERT_EQ(base.status, 0);
        // The same inputs give the same digest a second time.
        EXPECT_EQ(Build(record, password, command.typeField, command.payload).digest, base.digest);

        for (size_t i = 0; i < 14; ++i) {
            orvo::ChallengeRecord changed = record;
            // Flipping the low bit of any single byte of the challenge, password, type or prefix
            // must change the digest.
            changed.challenge[i] ^= 0x01;
            EXPECT_NE(Build(changed, password, command.typeField, command.payload).digest, base.digest)
                << "challenge byte " << i;
        }
        for (size_t i = 0; i < password.size(); ++i) {
            std::string changed = password;
            changed[i] = static_cast<char>(changed[i] ^ 0x01);
            EXPECT_NE(Build(record, changed, command.typeField, command.payload).digest, base.digest)
                << "password byte " << i;
        }
        for (size_t i = 0; i < 2; ++i) {
            std::array<uint8_t, 2> changed = command.typeField;
            changed[i] ^= 0x01;
            EXPECT_NE(Build(record, password, changed, command.payload).digest, base.digest) << "type byte " << i;
        }
        for (size_t i = 0; i < command.payload.size(); ++i) {
            Bytes changed = command.payload;
            changed[i] ^= 0x01;
            EXPECT_NE(Build(record, password, command.typeField, changed).digest, base.digest) << "payload byte " << i;
        }

        orvo::ChallengeRecord noLength = record;
        noLength.challengeLength = 0;
        // The record's challengeLength is not hashed: setting it to 0 leaves the digest unchanged.
        EXPECT_EQ(Build(noLength, password, command.typeField, command.payload).digest, base.digest);

        Bytes payload = command.payload;
        // Filling the digest room with 0x11 instead of Build's 0xEE must not change the digest, so
        // bytes after the prefix are not fed into it.
        payload.resize(payload.size() + 16, 0x11);
        Digest digest{};
        ASSERT_EQ(orvo::BuildCommandDigest(&record, password.c_str(), command.typeField.data(), payload.data(),
                                           static_cast<int16_t>(command.payload.size()), digest.data()),
                  0);
        EXPECT_EQ(digest, base.digest) << "bytes after the prefix were fed";
    }
}

}  // namespace
