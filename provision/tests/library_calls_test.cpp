// The library's calls as a table: what a call's result means, the link a
// worker runs on them, and the search, each on fakes of the table.
#include "provision/library_calls.h"

#include "provision/device_search.h"
#include "provision/error.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace provision {
namespace {

// Each case pairs a call's status and the library's last error code with the one outcome
// ClassifyCall must give.
TEST(LibraryCalls, EveryResultHasOneOutcome) {
    struct Case {
        std::int32_t status, lastError;
        CallOutcome outcome;
    };
    // A status of kCallTimedOut is TimedOut whatever the last error says; kCallFailed is
    // NotReached only when the last error is kCallTimedOut, and LocalFailure otherwise.
    for (const auto &c : std::vector<Case>{{0, 0, CallOutcome::Done},
                                           {1, 0, CallOutcome::Refused},
                                           {255, -2, CallOutcome::Refused},
                                           {kCallTimedOut, kCallTimedOut, CallOutcome::TimedOut},
                                           {kCallTimedOut, 0, CallOutcome::TimedOut},
                                           {kCallFailed, kCallTimedOut, CallOutcome::NotReached},
                                           {kCallFailed, 0, CallOutcome::LocalFailure},
                                           {kCallFailed, -1, CallOutcome::LocalFailure}}) {
        SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.lastError));
        EXPECT_EQ(ClassifyCall(c.status, c.lastError), c.outcome);
    }
}

// The calls a fake library saw, and what it answers.
struct FakeLibrary {
    // Every command, query, close and stop, in the order they were made.
    std::vector<std::string> calls;
    // Returned by every command and query, and also as the last error code.
    std::int32_t result = 0;
    std::string lastError = "Invalid password";
    // getSearchResults drains these, up to the buffer's size per call.
    std::vector<DeviceRecord> answers;  // of a search, in one batch
    // Makes the search's start return kCallFailed before any callback.
    bool startFails = false;

    LibraryCalls Table() {
        LibraryCalls table;
        table.close = [this](OrvoHandle) {
            calls.push_back("close");
        };
        table.getLastError = [this](OrvoHandle) {
            return result;
        };
        table.getLastErrorMessage = [this](OrvoHandle, char *buffer, std::uint32_t size) {
            // Copies at most size - 1 bytes of the message into the buffer.
            std::strncpy(buffer, lastError.c_str(), size - 1);
            return 0;
        };
        table.setNetwork = [this](OrvoHandle, const std::uint8_t *mac, std::uint32_t ip, std::uint32_t mask,
                                  std::uint32_t gateway, const char *password) {
            calls.push_back("set network " + orvofmt::MacText(mac) + " " + orvofmt::Ipv4Text(ip) + " " +
                            orvofmt::Ipv4Text(mask) + " " + orvofmt::Ipv4Text(gateway) + " " + password);
            return result;
        };
        table.setDHCP = [this](OrvoHandle, const std::uint8_t *mac, std::uint32_t on, const char *password) {
            calls.push_back("set dhcp " + orvofmt::MacText(mac) + " " + std::to_string(on) + " " + password);
            return result;
        };
        table.rebootDevice = [this](OrvoHandle, const std::uint8_t *mac, const char *password) {
            calls.push_back("reboot " + orvofmt::MacText(mac) + " " + password);
            return result;
        };
        table.getDeviceInfo = [this](OrvoHandle, const std::uint8_t *mac, DeviceRecord *record) {
            calls.push_back("query " + orvofmt::MacText(mac));
            *record = Device(2, "10.77.1.2");
            return result;
        };
        table.startAsyncSearchCallback = [this](OrvoHandle handle, OrvoSearchCallback callback, uintptr_t data) {
            if (startFails)
                return kCallFailed;
            // The callback runs inside the start call, so answers are there before start returns.
            callback(handle, data);
            return 0;
        };
        table.getSearchResults = [this](OrvoHandle, DeviceRecord *records, std::uint32_t size) {
            // Takes the smaller of what is left and what the buffer holds, and removes it, so
            // later calls get the rest and then zero.
            const auto taken = static_cast<std::uint32_t>(std::min<std::size_t>(answers.size(), size));
            std::copy(answers.begin(), answers.begin() + taken, records);
            answers.erase(answers.begin(), answers.begin() + taken);
            return static_cast<std::int32_t>(taken);
        };
        table.stopSearch = [this](OrvoHandle) {
            calls.push_back("stop search");
        };
        return table;
    }
};

TEST(LibraryCalls, TheLinkCallsTheTableAndClosesItsHandle) {
    FakeLibrary library;
    const LibraryCalls table = library.Table();
    {
        // The link lives only inside these braces; its destruction is what puts "close" last in
        // the calls.
        auto link = MakeLibraryLink(table, nullptr);
        EXPECT_EQ(link->SetNetwork(MacN(2), Ip("10.77.1.20"), Ip("255.255.255.0"), 0, "pw"), 0);
        EXPECT_EQ(link->SetDhcp(MacN(2), true, "pw"), 0);
        EXPECT_EQ(link->Reboot(MacN(2), "pw"), 0);
        DeviceRecord record{};
        EXPECT_EQ(link->Query(MacN(2), record), 0);
        EXPECT_EQ(orvofmt::Ipv4Text(record.ipAddress), "10.77.1.2");
        // The result is changed only after the four calls, so LastError reads 3 and the new
        // message, while the calls themselves returned 0.
        library.result = 3;
        library.lastError = "Bad \x1b[2J";
        const CallError error = link->LastError();
        EXPECT_EQ(error.code, 3);
        EXPECT_EQ(error.message, "Bad \x1b[2J");  // as sent: whoever shows it escapes it
        // With no localFailure in the table, the link gives this generic text.
        EXPECT_EQ(link->LocalFailure(), "the call failed on this machine");
    }
    const std::string mac = MacText(2);
    EXPECT_EQ(library.calls, (std::vector<std::string>{"set network " + mac + " 10.77.1.20 255.255.255.0 0.0.0.0 pw",
                                                       "set dhcp " + mac + " 1 pw", "reboot " + mac + " pw",
                                                       "query " + mac, "close"}));
    LibraryCalls diagnosed = table;
    diagnosed.localFailure = [] {
        return std::string("no usable IPv4 interface");
    };
    // With localFailure set, the link passes on the table's own text.
    EXPECT_EQ(MakeLibraryLink(diagnosed, nullptr)->LocalFailure(), "no usable IPv4 interface");
}

TEST(LibraryCalls, TheSearchTakesEachDeviceOnceAndFailsAsAnError) {
    FakeLibrary library;
    // Device 3 answers twice with different addresses and device 2 once, so the search must give
    // two devices.
    library.answers = {Device(3, "10.77.1.3"), Device(2, "10.77.1.2"), Device(3, "10.77.1.33")};
    LibraryCalls table = library.Table();
    DeviceSearch::Times times;
    times.idleMs = 50;
    const auto found = FindDevices(table, nullptr, times);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(orvofmt::Ipv4Text(found[0].ipAddress), "10.77.1.3");  // the first answer of each device
    // Devices come out in the order of their first answer.
    EXPECT_EQ(orvofmt::MacText(found[1].mac), MacText(2));

    // A stop that has come ends the search: nothing was sent.
    SearchHooks stopped;
    stopped.stopRequested = [] {
        return true;
    };
    try {
        // A stop already requested makes the search throw an Interrupted error.
        FindDevices(table, nullptr, times, stopped);
        // Reached only when nothing was thrown.
        ADD_FAILURE() << "no error";
    } catch (const Error &error) {
        EXPECT_EQ(error.GetKind(), Error::Kind::Interrupted);
    }
    // This machine's failures, as the table diagnoses them.
    table.missingInterface = [] {
        return std::optional<std::string>("no usable IPv4 interface (no address)");
    };
    try {
        FindDevices(table, nullptr, times);
        ADD_FAILURE() << "no error";
    } catch (const Error &error) {
        EXPECT_EQ(error.GetKind(), Error::Kind::Local);
        EXPECT_STREQ(error.what(), "no usable IPv4 interface (no address)");
    }
    // With missingInterface cleared, a start that fails is reported through the localFailure text
    // instead.
    table.missingInterface = nullptr;
    table.localFailure = [] {
        return std::string("cannot open a UDP socket");
    };
    library.startFails = true;
    try {
        FindDevices(table, nullptr, times);
        ADD_FAILURE() << "no error";
    } catch (const Error &error) {
        EXPECT_EQ(error.GetKind(), Error::Kind::Local);
        EXPECT_STREQ(error.what(), "cannot open a UDP socket");
    }
}

}  // namespace
}  // namespace provision
