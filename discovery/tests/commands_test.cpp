// The configuration command requests, laid out without any socket: both
// authentication forms of the three commands against the layout tables,
// the clear form's length limit and the unusable challenge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_layout.h"
#include "commands.h"
#include "families.h"

namespace orvo {
namespace {

using layout::Bytes;
using layout::operator+;

// The device MAC each request carries; the 18-byte example below shows it right after the 8-byte
// header, starting with its 0x00 byte.
const Bytes kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
// Fourteen challenge bytes, the length the digest form uses; the other non-zero lengths tried
// below fail authentication.
const Bytes kChallenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54};

// Reads the first four bytes of a network-order address into a uint32_t without swapping, so
// SetNetworkCommand receives each address in network byte order; the argument must hold at least
// four bytes.
uint32_t InMemory(const Bytes &networkOrder) {
    uint32_t value = 0;
    std::memcpy(&value, networkOrder.data(), 4);
    return value;
}

class CommandRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        context.magic = layout::kRenx;
        std::memcpy(context.guid, &APP_GUID, sizeof APP_GUID);
        // Resets the last error to code 0 and the success text, so each test can check whether its
        // builds leave that error alone or set a new one.
        ContextSetError(&context, 0, TEXT_SUCCEEDED);
    }

    // Copies at most 14 challenge bytes but stores whatever length it is given, so lengths such as
    // 255 can be tested without writing past the record's challenge array.
    static ChallengeRecord Challenge(const Bytes &bytes, uint8_t length) {
        ChallengeRecord record{};
        record.challengeLength = length;
        std::memcpy(record.challenge, bytes.data(), bytes.size() < 14 ? bytes.size() : 14);
        return record;
    }

    // Builds into a buffer painted with a marker; returns the builder's result
    // and leaves the request (or the untouched buffer) in built.
    int32_t Build(const CommandSpec &command, const ChallengeRecord &challenge, const std::string &password) {
        // Painting the whole capacity with 0xEE and the length with 12345 lets a failing build be
        // shown to have written neither.
        built.assign(COMMAND_REQUEST_CAPACITY, 0xEE);
        builtLength = 12345;
        const int32_t result = BuildCommandRequest(&context, &command, kMac.data(), &challenge, password.c_str(),
                                                   built.data(), &builtLength);
        // Only a successful build is cut to the reported length; a failed one keeps the full
        // painted buffer for comparison with an untouched copy.
        if (result == 0) {
            built.resize(builtLength);
        }
        return result;
    }

    DiscoveryContext context{};
    Bytes built;
    size_t builtLength = 0;
};

// One row of the table test: the command, its expected type code, the field bytes expected before
// the MAC, the password, which form is built and the payload length the header must state.
struct LayoutCase {
    const char *name;
    CommandSpec command;
    uint8_t type;
    Bytes fields;
    std::string password;
    bool digest;
    size_t payloadLength;  // from the tables
};

TEST_F(CommandRequestTest, MatchesTheLayoutTablesInBothForms) {
    const Bytes ip = layout::Ipv4(192, 168, 7, 20), mask = layout::Ipv4(255, 255, 0, 0),
                gw = layout::Ipv4(192, 168, 0, 1);
    // The same addresses appear twice: as in-memory values for the command and as the wire bytes
    // ip + mask + gw in the expected fields.
    const CommandSpec setNetwork = SetNetworkCommand(InMemory(ip), InMemory(mask), InMemory(gw));
    const std::string p300(300, 'q');
    const std::string p255(255, 'z');
    // Clear payloads are fields, MAC, one length byte and the password: set network with "secret"
    // is 12 + 6 + 1 + 6 = 25. Digest payloads are 45 plus the field bytes whatever the password,
    // as the empty and 300-character rows both give 45. SetDhcpCommand(0x1234) keeps only the low
    // byte 0x34.
    const std::vector<LayoutCase> cases = {
        {"reboot clear", RebootCommand(), 5, {}, "abc", false, 10},
        {"reboot clear empty", RebootCommand(), 5, {}, "", false, 7},
        {"set network clear", setNetwork, 3, ip + mask + gw, "secret", false, 25},
        {"set network clear 255", setNetwork, 3, ip + mask + gw, p255, false, 19 + 255},
        {"set dhcp clear", SetDhcpCommand(1), 7, {0x01}, "pw", false, 10},
        {"set dhcp clear empty", SetDhcpCommand(1), 7, {0x01}, "", false, 8},
        {"reboot digest", RebootCommand(), 5, {}, "abc", true, 45},
        {"set network digest", setNetwork, 3, ip + mask + gw, "secret", true, 57},
        {"set dhcp digest", SetDhcpCommand(0), 7, {0x00}, "pw", true, 46},
        {"reboot digest empty", RebootCommand(), 5, {}, "", true, 45},
        {"reboot digest 300", RebootCommand(), 5, {}, p300, true, 45},
        {"dhcp flag low byte", SetDhcpCommand(0x1234), 7, {0x34}, "pw", false, 10},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Clear rows get an all-zero record, whose length 0 selects the clear form; digest rows
        // get the full 14-byte challenge.
        const ChallengeRecord challenge = c.digest ? Challenge(kChallenge, 14) : ChallengeRecord{};
        ASSERT_EQ(Build(c.command, challenge, c.password), 0);
        const Bytes expected = layout::Request(c.type, c.fields, kMac, c.password, c.digest ? kChallenge : Bytes{});
        EXPECT_EQ(built, expected);
        // The 8 header bytes are four magic letters, a two-byte type and a two-byte payload
        // length, as the 18-byte example spells out.
        EXPECT_EQ(built.size(), c.payloadLength + 8);
        // Each command expects its reply under the request type plus one, so reboot's type 5
        // expects 6.
        EXPECT_EQ(c.command.replyType, c.type + 1);
    }
    // None of the twelve builds touched the last error that SetUp set.
    EXPECT_EQ(context.lastErrorCode, 0);
    EXPECT_STREQ(context.lastErrorMessage, "Operation succeeded");
}

TEST_F(CommandRequestTest, ClearRebootWithThreeCharactersIsEighteenBytes) {
    ASSERT_EQ(Build(RebootCommand(), ChallengeRecord{}, "abc"), 0);
    // Header RENX, type 0x0005, payload length 0x000A = 10 (MAC 6 + length byte 1 + "abc" 3), then
    // the payload itself.
    const Bytes expected = {'R',  'E',  'N',  'X',  0x00, 0x05, 0x00, 0x0A, 0x00,
                            0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x03, 'a',  'b',  'c'};
    EXPECT_EQ(built, expected);
}

TEST_F(CommandRequestTest, ClearPasswordLongerThanOneByteCanCountIsRefused) {
    const Bytes untouched(COMMAND_REQUEST_CAPACITY, 0xEE);
    // 256 is the first length a single length byte cannot state; 255 builds in the table test.
    for (size_t length : {256u, 257u, 511u, 1000u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Build(SetNetworkCommand(1, 2, 3), ChallengeRecord{}, std::string(length, 'x')), -1);
        // The refused build wrote neither into the painted buffer nor into the length.
        EXPECT_EQ(built, untouched);
        EXPECT_EQ(builtLength, 12345u);
    }
    // The refusal returns -1 without recording any last error.
    EXPECT_EQ(context.lastErrorCode, 0);
    EXPECT_STREQ(context.lastErrorMessage, "Operation succeeded");
}

TEST_F(CommandRequestTest, ChallengeNeitherEmptyNorFourteenFailsAuthentication) {
    const Bytes untouched(COMMAND_REQUEST_CAPACITY, 0xEE);
    // Length 0 selects the clear form and 14 the digest form; these lengths sit on both sides of
    // 14 and at the top of the byte.
    for (int length : {1, 13, 15, 16, 255}) {
        SCOPED_TRACE(length);
        ContextSetError(&context, 0, TEXT_SUCCEEDED);
        // Resetting the error each round makes each iteration prove that it sets code 1 itself;
        // the builder returns 1, not -1, and writes nothing.
        EXPECT_EQ(Build(RebootCommand(), Challenge(kChallenge, static_cast<uint8_t>(length)), "abc"), 1);
        EXPECT_EQ(built, untouched);
        EXPECT_EQ(context.lastErrorCode, 1);
        EXPECT_STREQ(context.lastErrorMessage, "Authentication Failed");
    }
}

TEST_F(CommandRequestTest, MissingArgumentsBuildNothing) {
    const CommandSpec reboot = RebootCommand();
    const ChallengeRecord challenge{};
    uint8_t out[COMMAND_REQUEST_CAPACITY];
    size_t length = 0;
    // Each null argument in turn is refused with -1 before anything is built.
    EXPECT_EQ(BuildCommandRequest(nullptr, &reboot, kMac.data(), &challenge, "a", out, &length), -1);
    EXPECT_EQ(BuildCommandRequest(&context, nullptr, kMac.data(), &challenge, "a", out, &length), -1);
    EXPECT_EQ(BuildCommandRequest(&context, &reboot, nullptr, &challenge, "a", out, &length), -1);
    EXPECT_EQ(BuildCommandRequest(&context, &reboot, kMac.data(), nullptr, "a", out, &length), -1);
    EXPECT_EQ(BuildCommandRequest(&context, &reboot, kMac.data(), &challenge, nullptr, out, &length), -1);
    EXPECT_EQ(BuildCommandRequest(&context, &reboot, kMac.data(), &challenge, "a", nullptr, &length), -1);
    EXPECT_EQ(BuildCommandRequest(&context, &reboot, kMac.data(), &challenge, "a", out, nullptr), -1);
    // No refused call wrote the length.
    EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace orvo
