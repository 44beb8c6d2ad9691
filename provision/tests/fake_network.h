// Devices in memory behind DeviceLink, and a run of the engine against
// them: for the runner's tests and the tool's tests of its report file.
#pragma once

#include "support.h"

#include "provision/device_link.h"
#include "provision/runner.h"

#include "device_keys.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace provision {

// Devices in memory: commands take effect at once unless told otherwise.
class FakeNetwork {
public:
    struct State {
        DeviceRecord record;
        // A nonzero result is returned by every command with a correct password, with the message
        // "Invalid password" whatever the code.
        int result = 0;              // of every command
        // The command returns 0 but leaves the record as it was.
        bool withoutEffect = false;  // accepts, changes nothing
        bool silent = false;         // no answer to commands or queries
    };
    // Keyed by FakeNetwork::Key of each device's MAC; Query and Command use at, so an unknown MAC
    // throws.
    std::map<std::uint64_t, State> devices;
    // Guards devices and busy, for commands and queries from several links at once.
    std::mutex mutex;
    // inFlight counts commands inside their sleep, mostInFlight the highest count seen, commands
    // every command begun.
    std::atomic<int> inFlight{0}, mostInFlight{0}, commands{0};
    // MACs with a command under way; a second command to a busy MAC sets twoToOneDevice.
    std::set<std::uint64_t> busy;
    bool twoToOneDevice = false;
    // How long each command sleeps, holding its place in inFlight.
    std::chrono::milliseconds commandTime{5};

    static std::uint64_t Key(const orvofmt::Mac &mac) { return orvofmt::MacKey(mac.data()); }
};

class FakeLink : public DeviceLink {
public:
    explicit FakeLink(FakeNetwork &net) : net_(net) {}
    std::int32_t SetNetwork(const orvofmt::Mac &mac, std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                            const std::string &password) override {
        return Command(mac, password, [&](DeviceRecord &record) {
            record.ipAddress = ip;
            record.subnetMask = mask;
            record.gateway = gateway;
            record.dhcpEnabled = 0;
        });
    }
    std::int32_t SetDhcp(const orvofmt::Mac &mac, bool on, const std::string &password) override {
        return Command(mac, password, [&](DeviceRecord &record) { record.dhcpEnabled = on ? 1 : 0; });
    }
    std::int32_t Reboot(const orvofmt::Mac &mac, const std::string &password) override {
        return Command(mac, password, [](DeviceRecord &) {});
    }
    std::int32_t Query(const orvofmt::Mac &mac, DeviceRecord &record) override {
        std::lock_guard lock(net_.mutex);
        const auto &state = net_.devices.at(FakeNetwork::Key(mac));
        // last_ belongs to this link, so links on other threads do not overwrite each other's
        // error.
        last_ = state.silent ? CallError{-2, "Operation timed out"} : CallError{0, "Operation succeeded"};
        if (state.silent)
            return -2;
        record = state.record;
        return 0;
    }
    CallError LastError() override { return last_; }
    std::string LocalFailure() override { return "no usable IPv4 interface"; }

private:
    template <typename Change>
    std::int32_t Command(const orvofmt::Mac &mac, const std::string &password, Change change) {
        const auto key = FakeNetwork::Key(mac);
        {
            std::lock_guard lock(net_.mutex);
            // insert reports false when the key is already busy.
            if (!net_.busy.insert(key).second)
                net_.twoToOneDevice = true;
        }
        const int now = ++net_.inFlight;
        int most = net_.mostInFlight;
        // On failure compare_exchange_weak reloads most, so the loop ends once the peak is at
        // least now; for example, with a peak of 2 and now 3, it stores 3.
        while (now > most && !net_.mostInFlight.compare_exchange_weak(most, now)) {
        }
        ++net_.commands;
        // The sleep runs outside the lock so commands on different links overlap and the peak can
        // rise above one.
        std::this_thread::sleep_for(net_.commandTime);
        std::lock_guard lock(net_.mutex);
        --net_.inFlight;
        net_.busy.erase(key);
        auto &state = net_.devices.at(key);
        // A silent device still takes its full commandTime before it times out.
        if (state.silent) {
            last_ = {-2, "Operation timed out"};
            return -2;
        }
        if (password != "pw" || state.result != 0) {
            last_ = {1, "Invalid password"};
            // A wrong password gives 1; a correct one gives the device's result.
            return password != "pw" ? 1 : state.result;
        }
        last_ = {0, "Success"};
        if (!state.withoutEffect)
            change(state.record);
        return 0;
    }

    FakeNetwork &net_;
    CallError last_;
};

struct RunFixture {
    FakeNetwork net;
    Plan plan;
    LiveCheck check;
    std::vector<std::size_t> reported;  // rows in the order the hook saw them
    std::function<void(const std::vector<std::size_t> &)> rowsFinished;
    std::function<bool(const std::vector<std::size_t> &)> rowsStarting;
    RunOutcome outcome;

    RunFixture(int devices, const std::string &text) {
        for (int n = 0; n < devices; ++n) {
            char ip[32];
            std::snprintf(ip, sizeof ip, "10.77.%d.%d", 1 + n / 200, 2 + n % 200);
            net.devices[FakeNetwork::Key(MacN(n))].record = Device(n, ip);
        }
        plan = ParsePlan(text, {});
        std::vector<DeviceRecord> found;
        for (auto &[key, state] : net.devices)
            found.push_back(state.record);
        // Every fake device counts as found, as though a search had answered with all of them.
        check = CheckAgainstNetwork(plan, found);
    }

    // operator[] creates a default state for an n not yet in devices.
    FakeNetwork::State &State(int n) { return net.devices[FakeNetwork::Key(MacN(n))]; }

    void Run(RunnerOptions options, bool stopAtOnce = false) {
        options.verifyPeriod = std::chrono::milliseconds(10);
        // The verify timeout is shortened only when it is 30000 ms; a test that sets another value
        // keeps it.
        if (options.verifyTimeout == std::chrono::milliseconds(30000))
            options.verifyTimeout = std::chrono::milliseconds(100);
        RunnerHooks hooks;
        hooks.openLink = [this] {
            // Each link is new, with its own last error, but all share net.
            return std::make_unique<FakeLink>(net);
        };
        hooks.rowsFinished = [this](const std::vector<std::size_t> &rows) {
            reported.insert(reported.end(), rows.begin(), rows.end());
            if (rowsFinished)
                rowsFinished(rows);
        };
        hooks.stopRequested = [stopAtOnce] {
            // stopAtOnce is captured by value, so the answer is fixed for the whole run.
            return stopAtOnce;
        };
        if (rowsStarting)
            hooks.rowsStarting = rowsStarting;
        outcome = ApplyChanges(check, options, hooks);
        // A run that ends by itself leaves no row sent.
        for (const auto &state : check.rows)
            EXPECT_NE(state.status, RowStatus::Sent) << "line " << state.row->line;
    }
};

// Rows from from up to devices - 1, each moving device n to 10.77.9.(10 + n)/24; for example n = 3
// goes to 10.77.9.13.
inline std::string ManyMoves(int devices, int from = 0) {
    std::string text = "mac,ip,subnet_mask\n";
    for (int n = from; n < devices; ++n)
        text += MacText(n) + ",10.77.9." + std::to_string(10 + n) + ",255.255.255.0\n";
    return text;
}

}  // namespace provision
