// Inputs kept in the regression corpus for what the library does with them
// on purpose: devices may rely on these verdicts, so they stay as they are.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using namespace orvo;

std::vector<uint8_t> ReadInput(const std::string &name) {
    std::ifstream in(std::string(BRISEL_FUZZ_DIR) + "/regressions/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A hardware address element cut off by the datagram's end is completed with
// the zero bytes of the receive buffer: the reply names device
// 02:4f:00:00:00:00, for a search and for a query of that device.
TEST(RegressionVerdicts, CutOffElementIsCompletedWithZeroBytes) {
    const std::vector<uint8_t> datagram = ReadInput("receive_search/cut-off-mac-element");
    const std::vector<uint8_t> expected = {0x52, 0x45, 0x4E, 0x58, 0x00, 0x02, 0x00, 0x08, 0x01, 0x06, 0x02, 0x4F};
    ASSERT_EQ(datagram, expected);
    DiscoveryContext *context = fuzzsupport::AppContext();
    const uint8_t completed[6] = {0x02, 0x4F, 0x00, 0x00, 0x00, 0x00};

    struct Case {
        const char *what;
        const uint8_t *wantedMac;
        int32_t verdict;
    };
    const Case cases[] = {
        {"search", BROADCAST_MAC, 0},
        {"query for the completed address", completed, 0},
        {"query for another device", fuzzsupport::kDeviceMac, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReplyRecord record;
        RecordInit(context, &record);
        EXPECT_EQ(AcceptReply(context, datagram.data(), datagram.size(), MSG_DISCOVERY_REPLY, c.wantedMac, &record),
                  c.verdict);
        EXPECT_EQ(record.device.validFields, VALID_MAC);
        EXPECT_EQ(std::memcmp(record.device.mac, completed, sizeof completed), 0);
    }
}

// A command reply without its result element counts as result 0 (success);
// its code and message still become the last error.
TEST(RegressionVerdicts, CommandReplyWithoutResultCountsAsResultZero) {
    const std::vector<uint8_t> datagram = ReadInput("command_reply/without-result");
    ASSERT_GE(datagram.size(), HEADER_SIZE);
    DiscoveryContext *context = fuzzsupport::AppContext();
    ReplyRecord record;
    RecordInit(context, &record);
    ASSERT_EQ(
        AcceptReply(context, datagram.data(), datagram.size(), MSG_REBOOT_REPLY, fuzzsupport::kDeviceMac, &record), 0);
    EXPECT_EQ(record.replyStatus, REPLY_HAS_ERROR_CODE | REPLY_HAS_MESSAGE);

    ContextSetError(context, -2, TEXT_TIMED_OUT);
    EXPECT_EQ(ApplyCommandReply(context, &record), 0);
    EXPECT_EQ(context->lastErrorCode, 0);
    EXPECT_STREQ(context->lastErrorMessage, "Success");
}

}  // namespace
