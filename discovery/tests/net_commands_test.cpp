// The configuration commands against simulated devices in a private network
// lab: the requests as the device receives them, byte for byte, in both
// authentication forms; the device's refusal and result as the last error;
// devices that never answer; the interface the command leaves through; and
// the calls refused before a command is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
using layout::Bytes;
using layout::operator+;
using labtest::LoggedDatagram;

const Bytes kTarget = {0x02, 0x00, 0x5E, 0x20, 0x00, 0x01};
const char *const kTargetText = "02:00:5e:20:00:01";
const char *const kOtherText = "02:00:5e:20:00:02";
const Bytes kChallenge = {0xC0, 0xFF, 0xEE, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
const char *const kChallengeText = "c0ffee000102030405060708090a";
const char *const kPassword = "s3cret";

const LastError kSucceeded = {0, "Operation succeeded"};
const LastError kTimedOut = {-2, "Operation timed out"};
const LastError kMarked = {77, "left by the test"};

constexpr int64_t kShortQueryTime = -5000000;    // 0.5 s
constexpr int64_t kShortCommandTime = -5000000;  // 0.5 s

// One command as the API takes it and as the device must receive it.
struct Command {
    const char *name;
    uint8_t type;
    Bytes fields;  // the payload ahead of the hardware address
    int32_t (*call)(OrvoHandle, const uint8_t *, const char *);
};

const Bytes kNewIp = layout::Ipv4(10, 77, 1, 60), kNewMask = layout::Ipv4(255, 255, 255, 0),
            kNewGateway = layout::Ipv4(10, 77, 1, 254);

uint32_t InMemory(const Bytes &networkOrder) {
    uint32_t value = 0;
    std::memcpy(&value, networkOrder.data(), 4);
    return value;
}

const std::vector<Command> kCommands = {
    {"set DHCP",
     7,
     {0x01},
     [](OrvoHandle h, const uint8_t *mac, const char *pw) {
         return OrvoSetDHCP(h, mac, 1, pw);
     }},
    {"set network", 3, kNewIp + kNewMask + kNewGateway,
     [](OrvoHandle h, const uint8_t *mac, const char *pw) {
         return OrvoSetNetwork(h, mac, InMemory(kNewIp), InMemory(kNewMask), InMemory(kNewGateway), pw);
     }},
    {"reboot",
     5,
     {},
     [](OrvoHandle h, const uint8_t *mac, const char *pw) {
         return OrvoRebootDevice(h, mac, pw);
     }},
};

std::vector<std::string> Args(std::vector<std::string> base, const std::vector<std::string> &more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// The datagrams a device got after the first `seen`, once there are `count` of them.
std::vector<LoggedDatagram> NewRequests(const labtest::Simulator &device, size_t seen, size_t count) {
    std::vector<LoggedDatagram> all = device.WaitForRequests(seen + count);
    return std::vector<LoggedDatagram>(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())),
                                       all.end());
}

// What a device has got once a refused call had time to send anything.
std::vector<LoggedDatagram> RequestsAfterPause(const labtest::Simulator &device) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return device.Requests();
}

bool IsCommandRequest(const LoggedDatagram &datagram) {
    return datagram.bytes.size() >= 8 && datagram.bytes[4] == 0 && datagram.bytes[5] != 1;
}

struct Form {
    const char *name;
    Bytes challenge;  // empty: the device offers none
    std::vector<std::string> deviceArgs;
};

class NetCommandForm : public ::testing::TestWithParam<Form> {};

// With one local address a command is one query (for the challenge) and the
// command request itself, which must be exactly the layout of its table.
TEST_P(NetCommandForm, EachCommandIsAcceptedAsLaidOut) {
    const Form &form = GetParam();
    labtest::Lab lab(1);
    labtest::Simulator &device = lab.StartSimulator(
        1, Args({"--mac", kTargetText, "--password", kPassword, "--reboot-time", "100"}, form.deviceArgs));
    Handle handle;

    for (const Command &command : kCommands) {
        SCOPED_TRACE(command.name);
        const size_t seen = device.Requests().size();
        handle.MarkLastError();

        EXPECT_EQ(command.call(handle, kTarget.data(), kPassword), 0);
        EXPECT_EQ(LastErrorOf(handle), (LastError{0, "Success"}));

        const auto requests = NewRequests(device, seen, 2);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].bytes, layout::DiscoveryRequest(kTarget));
        EXPECT_EQ(requests[1].bytes, layout::Request(command.type, command.fields, kTarget, kPassword, form.challenge));
        EXPECT_EQ(requests[1].senderAddress, labtest::Lab::ClientAddressText(1));
    }
}

// A wrong password is the device's business: its result, code and words come
// back as they are. So do an accepted command's non-zero result and an empty
// message.
TEST_P(NetCommandForm, DevicesAnswerBecomesResultAndLastError) {
    const Form &form = GetParam();
    struct Case {
        const char *name;
        std::vector<std::string> deviceArgs;
        const char *password;
        int32_t result;
        LastError error;
    };
    const std::vector<Case> cases = {
        {"wrong password",
         {"--refuse-result", "9", "--refuse-code", "42", "--refuse-message", "Password mismatch"},
         "s3creT",
         9,
         {42, "Password mismatch"}},
        {"accepted with a result",
         {"--command-result", "3", "--command-code", "200", "--command-message", "Busy"},
         kPassword,
         3,
         {200, "Busy"}},
        {"accepted without words", {"--command-message", ""}, kPassword, 0, {0, ""}},
    };
    labtest::Lab lab(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        labtest::Simulator &device = lab.StartSimulator(
            1, Args(Args({"--mac", kTargetText, "--password", kPassword}, form.deviceArgs), c.deviceArgs));
        Handle handle;
        EXPECT_EQ(OrvoRebootDevice(handle, kTarget.data(), c.password), c.result);
        EXPECT_EQ(LastErrorOf(handle), c.error);
        device.Stop();
    }
}

// The clear form's one-byte length holds at most 255 password bytes: a longer
// password is refused before the command goes out. The digest form takes any
// length.
TEST_P(NetCommandForm, PasswordLengthLimitsOnlyTheClearForm) {
    const Form &form = GetParam();
    const bool digest = !form.challenge.empty();
    labtest::Lab lab(1);
    for (size_t length : {255u, 256u, 300u}) {
        SCOPED_TRACE(length);
        const std::string password(length, 'p');
        labtest::Simulator &device =
            lab.StartSimulator(1, Args({"--mac", kTargetText, "--password", password}, form.deviceArgs));
        Handle handle;
        handle.MarkLastError();
        const bool fits = digest || length <= 255;

        EXPECT_EQ(OrvoRebootDevice(handle, kTarget.data(), password.c_str()), fits ? 0 : -1);
        if (fits) {
            EXPECT_EQ(LastErrorOf(handle), (LastError{0, "Success"}));
            const auto requests = NewRequests(device, 0, 2);
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].bytes, layout::Request(5, {}, kTarget, password, form.challenge));
        } else {
            EXPECT_EQ(LastErrorOf(handle), kSucceeded);
            const auto requests = RequestsAfterPause(device);
            ASSERT_EQ(requests.size(), 1u);  // the challenge query only
            EXPECT_EQ(requests[0].bytes, layout::DiscoveryRequest(kTarget));
        }
        device.Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, NetCommandForm,
                         ::testing::Values(Form{"clear", {}, {}},
                                           Form{"digest", kChallenge, {"--challenge", kChallengeText}}),
                         [](const ::testing::TestParamInfo<Form> &param) { return std::string(param.param.name); });

// Replies that are not the command's reply from the target do not count; a
// device that never answers the command leaves -2.
TEST(NetCommands, CommandWithoutAcceptableReplyTimesOut) {
    const std::vector<std::pair<const char *, std::vector<std::string>>> cases = {
        {"commands ignored", {"--ignore-commands"}},
        {"another device's address", {"--command-reply-mac", kOtherText}},
        {"a discovery reply type", {"--command-reply-type", "2"}},
        {"another family's magic", {"--command-reply-magic", "ZOKU"}},
        {"a malformed element", {"--command-malformed"}},
    };
    labtest::Lab lab(1);
    for (const auto &[name, misbehaviour] : cases) {
        SCOPED_TRACE(name);
        labtest::Simulator &device =
            lab.StartSimulator(1, Args({"--mac", kTargetText, "--password", kPassword}, misbehaviour));
        Handle handle;
        handle.Context()->commandReplyTime = kShortCommandTime;

        EXPECT_EQ(OrvoRebootDevice(handle, kTarget.data(), kPassword), -2);
        EXPECT_EQ(LastErrorOf(handle), kTimedOut);
        const auto requests = device.WaitForRequests(2);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_TRUE(IsCommandRequest(requests[1]));
        device.Stop();
    }
}

// The one command that waits out the real default of 30 s.
TEST(NetCommands, DeviceIgnoringCommandsTimesOutAfterThirtySeconds) {
    labtest::Lab lab(1);
    labtest::Simulator &device =
        lab.StartSimulator(1, {"--mac", kTargetText, "--password", kPassword, "--ignore-commands"});
    Handle handle;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OrvoSetDHCP(handle, kTarget.data(), 1, kPassword), -2);
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_GE(waited, std::chrono::seconds(30));
    EXPECT_EQ(LastErrorOf(handle), kTimedOut);
    EXPECT_EQ(device.WaitForRequests(2).size(), 2u);
}

// A silent device fails the first query: -1 with that query's timeout as the
// last error, and no command is sent. With two local addresses the first
// query is the interface choice, sent on both links.
TEST(NetCommands, SilentDeviceFailsBeforeTheCommandIsSent) {
    for (int links : {1, 2}) {
        SCOPED_TRACE(links);
        labtest::Lab lab(links);
        std::vector<labtest::Simulator *> devices;
        for (int link = 1; link <= links; ++link) {
            devices.push_back(&lab.StartSimulator(link, {"--mac", kTargetText, "--silent"}));
        }
        Handle handle;
        handle.Context()->queryReplyTime = kShortQueryTime;

        EXPECT_EQ(OrvoSetNetwork(handle, kTarget.data(), InMemory(kNewIp), InMemory(kNewMask), InMemory(kNewGateway),
                                 kPassword),
                  -1);
        EXPECT_EQ(LastErrorOf(handle), kTimedOut);
        for (labtest::Simulator *device : devices) {
            const auto requests = RequestsAfterPause(*device);
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].bytes, layout::DiscoveryRequest(kTarget));
        }
    }
}

// With two local addresses and the device behind the second, the command
// leaves through the second only, after the interface query and the
// challenge query; the digest uses the challenge of the latter (this device
// offers a fresh challenge in every reply).
TEST(NetCommands, CommandLeavesThroughTheInterfaceTheDeviceAnsweredOn) {
    labtest::Lab lab(2);
    labtest::Simulator &bystander = lab.StartSimulator(1, {"--mac", kOtherText, "--password", kPassword});
    labtest::Simulator &device =
        lab.StartSimulator(2, {"--mac", kTargetText, "--password", kPassword, "--challenge", "random"});
    Handle handle;

    EXPECT_EQ(
        OrvoSetNetwork(handle, kTarget.data(), InMemory(kNewIp), InMemory(kNewMask), InMemory(kNewGateway), kPassword),
        0);
    EXPECT_EQ(LastErrorOf(handle), (LastError{0, "Success"}));

    const auto atDevice = device.WaitForRequests(3);
    ASSERT_EQ(atDevice.size(), 3u);
    EXPECT_EQ(atDevice[0].bytes, layout::DiscoveryRequest(kTarget));
    EXPECT_EQ(atDevice[1].bytes, layout::DiscoveryRequest(kTarget));
    EXPECT_TRUE(IsCommandRequest(atDevice[2]));
    EXPECT_EQ(atDevice[2].bytes.size(), 65u);
    EXPECT_EQ(atDevice[2].senderAddress, labtest::Lab::ClientAddressText(2));

    const auto atBystander = RequestsAfterPause(bystander);
    ASSERT_EQ(atBystander.size(), 2u);
    for (const LoggedDatagram &datagram : atBystander) {
        EXPECT_EQ(datagram.bytes, layout::DiscoveryRequest(kTarget));
    }
}

TEST(NetCommands, BroadcastTargetIsRefusedWithoutSending) {
    labtest::Lab lab(2);
    labtest::Simulator &device = lab.StartSimulator(1, {"--mac", kTargetText});
    const Bytes broadcast(6, 0xFF);
    for (const Command &command : kCommands) {
        SCOPED_TRACE(command.name);
        Handle handle;
        handle.MarkLastError();
        EXPECT_EQ(command.call(handle, broadcast.data(), kPassword), -1);
        EXPECT_EQ(LastErrorOf(handle), kSucceeded);
    }
    EXPECT_TRUE(RequestsAfterPause(device).empty());
}

// Refused arguments change nothing and send nothing: the hardware address is
// checked over all six bytes, the password up to its end or 255 bytes.
TEST(NetCommands, ArgumentChecksSendNothing) {
    labtest::Lab lab(1);
    labtest::Simulator &device = lab.StartSimulator(1, {"--mac", kTargetText});
    devicecalls::GuardedPages macPages, passwordPages;
    ASSERT_TRUE(macPages.Valid() && passwordPages.Valid());
    uint8_t *shortMac = macPages.At(4);
    std::memcpy(shortMac, kTarget.data(), 4);
    char *unterminated = reinterpret_cast<char *>(passwordPages.At(10));
    std::memset(unterminated, 'x', 10);
    Handle handle;
    handle.MarkLastError();
    OrvoHandle closed = OrvoOpenByGuid(&APP_GUID);  // while handle lives: another address
    OrvoClose(closed);
    for (const Command &command : kCommands) {
        SCOPED_TRACE(command.name);
        EXPECT_EQ(command.call(handle, shortMac, kPassword), -1);
        EXPECT_EQ(command.call(handle, nullptr, kPassword), -1);
        EXPECT_EQ(command.call(handle, kTarget.data(), unterminated), -1);
        EXPECT_EQ(command.call(handle, kTarget.data(), nullptr), -1);
        EXPECT_EQ(command.call(closed, kTarget.data(), kPassword), -1);
        EXPECT_EQ(command.call(nullptr, kTarget.data(), kPassword), -1);
    }
    EXPECT_EQ(LastErrorOf(handle), kMarked);
    EXPECT_TRUE(RequestsAfterPause(device).empty());
}

}  // namespace
