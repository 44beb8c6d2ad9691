// The query of one device by hardware address, against simulated devices in
// a private network lab: the reply handed out as exactly one record, the
// silent device after the real five seconds, replies that must not count,
// the interface on which the device answered, and the calls refused before
// anything is sent.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "command_layout.h"
#include "device_calls.h"
#include "lab.h"
#include "message.h"

namespace {

using devicecalls::Handle;
using devicecalls::LastError;
using devicecalls::LastErrorOf;
using devicecalls::PaintedRecord;
using layout::Bytes;

const Bytes kTarget = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
const char *const kTargetText = "02:00:5e:10:00:01";
const Bytes kChallenge = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D};
const LastError kSucceeded = {0, "Operation succeeded"};
const LastError kTimedOut = {-2, "Operation timed out"};
const LastError kMarked = {77, "left by the test"};

constexpr int64_t kShortQueryTime = -5000000;  // 0.5 s

uint32_t Address(const char *text) {
    return inet_addr(text);
}

// Nothing reaches a device from a call that is refused at once; a datagram
// would arrive within a few milliseconds, so a short pause suffices.
std::vector<labtest::LoggedDatagram> RequestsAfterPause(const labtest::Simulator &device) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return device.Requests();
}

TEST(NetQuery, AnsweredQueryFillsExactlyOneRecord) {
    labtest::Lab lab(1);
    labtest::Simulator &device = lab.StartSimulator(
        1, {"--mac", kTargetText, "--ip", "10.77.1.50", "--mask", "255.255.0.0", "--gateway", "10.77.1.254", "--dhcp",
            "1", "--product", "Lab Camera", "--challenge", "101112131415161718191a1b1c1d"});
    Handle handle;
    handle.MarkLastError();
    PaintedRecord storage;

    ASSERT_EQ(OrvoGetDeviceInfo(handle, kTarget.data(), storage.Record()), 0);

    EXPECT_EQ(storage.ChangedFrom(sizeof(DeviceRecord)), 0u) << "written beyond the 852 bytes";
    const DeviceRecord &record = *storage.Record();
    EXPECT_EQ(record.size, 852u);
    EXPECT_EQ(record.magic, layout::kRenx);
    EXPECT_EQ(Bytes(record.mac, record.mac + 6), kTarget);
    EXPECT_EQ(record.ipAddress, Address("10.77.1.50"));
    EXPECT_EQ(record.subnetMask, Address("255.255.0.0"));
    EXPECT_EQ(record.gateway, Address("10.77.1.254"));
    EXPECT_EQ(record.dhcpEnabled, 1);
    EXPECT_STREQ(record.productName, "Lab Camera");
    EXPECT_EQ(record.localAddress, labtest::Lab::ClientAddress(1));
    EXPECT_EQ(record.challengeLength, 14);
    EXPECT_EQ(Bytes(record.challenge, record.challenge + 14), kChallenge);
    const uint32_t expectedBits = VALID_MAC | VALID_IP_ADDRESS | VALID_SUBNET_MASK | VALID_GATEWAY | VALID_DHCP |
                                  VALID_PRODUCT_NAME | VALID_CHALLENGE;
    EXPECT_EQ(record.validFields & expectedBits, expectedBits);
    EXPECT_EQ(LastErrorOf(handle), kSucceeded);

    const auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes, layout::DiscoveryRequest(kTarget));
    EXPECT_EQ(requests[0].senderAddress, labtest::Lab::ClientAddressText(1));
}

// The one query that waits out the real default deadline.
TEST(NetQuery, SilentDeviceTimesOutAfterFiveSecondsLeavingTheRecordAlone) {
    labtest::Lab lab(1);
    labtest::Simulator &device = lab.StartSimulator(1, {"--mac", kTargetText, "--silent"});
    Handle handle;
    PaintedRecord storage;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OrvoGetDeviceInfo(handle, kTarget.data(), storage.Record()), -2);
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_GE(waited, std::chrono::seconds(5));
    EXPECT_EQ(storage.ChangedFrom(0), 0u);
    EXPECT_EQ(LastErrorOf(handle), kTimedOut);
    EXPECT_EQ(device.Requests().size(), 1u);
}

struct ReplyCase {
    const char *name;
    std::vector<std::string> misbehaviour;
    int32_t expected;
};

// Replies that do not name the target, or are not a discovery reply of the
// family, do not end the query; a late or repeated one does.
TEST(NetQuery, OnlyTheTargetsDiscoveryReplyCounts) {
    const std::vector<ReplyCase> cases = {
        {"another device's address", {"--reply-mac", "02:00:5e:10:00:99"}, -2},
        {"a command reply type", {"--reply-type", "4"}, -2},
        {"another family's magic", {"--reply-magic", "ZOKU"}, -2},
        {"a malformed element", {"--malformed"}, -2},
        {"no hardware address", {"--omit", "1"}, -2},
        {"after several empty waits", {"--delay", "700"}, 0},
        {"three copies", {"--repeat", "3"}, 0},
    };
    labtest::Lab lab(1);
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--mac", kTargetText};
        args.insert(args.end(), c.misbehaviour.begin(), c.misbehaviour.end());
        labtest::Simulator &device = lab.StartSimulator(1, args);
        Handle handle;
        if (c.expected != 0) {
            handle.Context()->queryReplyTime = kShortQueryTime;
        }
        PaintedRecord storage;

        EXPECT_EQ(OrvoGetDeviceInfo(handle, kTarget.data(), storage.Record()), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(Bytes(storage.Record()->mac, storage.Record()->mac + 6), kTarget);
            EXPECT_EQ(LastErrorOf(handle), kSucceeded);
        } else {
            EXPECT_EQ(storage.ChangedFrom(0), 0u);
            EXPECT_EQ(LastErrorOf(handle), kTimedOut);
        }
        device.Stop();
    }
}

// The query leaves on every interface; the record tells through which one
// the device answered.
TEST(NetQuery, DeviceBehindTheSecondInterfaceIsReachedThere) {
    labtest::Lab lab(2);
    labtest::Simulator &other = lab.StartSimulator(1, {"--mac", "02:00:5e:10:00:02"});
    lab.StartSimulator(2, {"--mac", kTargetText});
    Handle handle;
    PaintedRecord storage;

    ASSERT_EQ(OrvoGetDeviceInfo(handle, kTarget.data(), storage.Record()), 0);
    EXPECT_EQ(storage.Record()->localAddress, labtest::Lab::ClientAddress(2));
    const auto onFirstLink = other.WaitForRequests(1);
    ASSERT_EQ(onFirstLink.size(), 1u);
    EXPECT_EQ(onFirstLink[0].bytes, layout::DiscoveryRequest(kTarget));
}

TEST(NetQuery, BroadcastTargetIsRefusedWithoutSending) {
    labtest::Lab lab(1);
    labtest::Simulator &device = lab.StartSimulator(1, {"--mac", kTargetText});
    Handle handle;
    handle.MarkLastError();
    PaintedRecord storage;
    const Bytes broadcast(6, 0xFF);

    EXPECT_EQ(OrvoGetDeviceInfo(handle, broadcast.data(), storage.Record()), -1);
    EXPECT_EQ(storage.ChangedFrom(0), 0u);
    EXPECT_EQ(LastErrorOf(handle), kSucceeded);
    EXPECT_TRUE(RequestsAfterPause(device).empty());
}

// Refused calls change nothing: no datagram, no write, the last error as it was.
TEST(NetQuery, ArgumentChecksCoverTheWholeAddressAndRecord) {
    labtest::Lab lab(1);
    labtest::Simulator &device = lab.StartSimulator(1, {"--mac", kTargetText});
    Handle handle;
    handle.MarkLastError();
    devicecalls::GuardedPages pages;
    ASSERT_TRUE(pages.Valid());
    PaintedRecord storage;

    // A hardware address of which only the first four bytes are readable.
    uint8_t *shortMac = pages.At(4);
    std::memcpy(shortMac, kTarget.data(), 4);
    EXPECT_EQ(OrvoGetDeviceInfo(handle, shortMac, storage.Record()), -1);
    // Storage one byte short of a record.
    auto *shortRecord = reinterpret_cast<DeviceRecord *>(pages.At(sizeof(DeviceRecord) - 1));
    EXPECT_EQ(OrvoGetDeviceInfo(handle, kTarget.data(), shortRecord), -1);
    EXPECT_EQ(OrvoGetDeviceInfo(handle, nullptr, storage.Record()), -1);
    EXPECT_EQ(OrvoGetDeviceInfo(handle, kTarget.data(), nullptr), -1);
    EXPECT_EQ(LastErrorOf(handle), kMarked);

    OrvoHandle closed = OrvoOpenByGuid(&APP_GUID);
    OrvoClose(closed);
    EXPECT_EQ(OrvoGetDeviceInfo(closed, kTarget.data(), storage.Record()), -1);
    EXPECT_EQ(OrvoGetDeviceInfo(nullptr, kTarget.data(), storage.Record()), -1);

    EXPECT_EQ(storage.ChangedFrom(0), 0u);
    EXPECT_TRUE(RequestsAfterPause(device).empty());
}

}  // namespace
