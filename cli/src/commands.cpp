#include "commands.h"

#include "device_search.h"
#include "failure.h"
#include "interfaces.h"
#include "interrupt.h"
#include "password.h"
#include "record_format.h"

#include <arpa/inet.h>
#include <poll.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace orvocli {

namespace {

// The device family of the finder window.
constexpr const char *kAppGuid = "{BF6DB409-C83D-44A3-A36D-21797D2F73F9}";
constexpr std::uint32_t kDefaultTotalMs = 5000;
constexpr auto kPollPeriod = std::chrono::milliseconds(1000);

// One open handle of the library for the family the options name.
class Session {
public:
    explicit Session(const GlobalOptions &global) {
        const std::string guidText = global.guid.empty() ? kAppGuid : global.guid;
        const auto guid = orvofmt::ParseGuid(guidText);
        if (!guid)
            throw Failure(kExitUsage, "--guid " + global.guid +
                                          " is not a GUID (32 hex digits as 8-4-4-4-12, with or without braces)");
        std::uint32_t magic = 0;
        if (!global.magic.empty()) {
            const bool letters = global.magic.size() == 4 &&
                                 std::all_of(global.magic.begin(), global.magic.end(),
                                             [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
            if (!letters)
                throw Failure(kExitUsage, "--magic " + global.magic + " is not a word of four ASCII letters");
            for (char c : global.magic)
                magic = (magic << 8) | static_cast<std::uint8_t>(c);
        }
        handle_ = magic != 0 ? OrvoOpen(magic, &*guid) : OrvoOpenByGuid(&*guid);
        if (handle_ == nullptr)
            throw Failure(kExitLocal, "the discovery library could not open a handle (out of memory or threads)");
    }
    ~Session() { OrvoClose(handle_); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    OrvoHandle Get() const { return handle_; }

private:
    OrvoHandle handle_ = nullptr;
};

DeviceSearch::Times SearchTimes(const GlobalOptions &global) {
    DeviceSearch::Times times;
    times.idleMs = global.idleMs;
    times.totalMs = global.totalMs.value_or(kDefaultTotalMs);
    return times;
}

void RequireInterface() {
    if (auto missing = MissingInterface())
        throw Failure(kExitLocal, *missing);
}

// TARGET as typed: a hardware address or an IPv4 address.
struct Target {
    std::string text;
    std::optional<orvofmt::Mac> mac;
    std::optional<std::uint32_t> ip;
};

Target ParseTarget(const std::string &text) {
    Target target{text, orvofmt::ParseMac(text), std::nullopt};
    if (target.mac) {
        if (orvofmt::IsGroupMac(target.mac->data()))
            throw Failure(kExitUsage,
                          "TARGET " + text + " is a broadcast or multicast hardware address; name one device");
        return target;
    }
    target.ip = orvofmt::ParseIpv4(text);
    if (!target.ip)
        throw Failure(kExitUsage, "TARGET '" + orvofmt::EscapeControls(text) +
                                      "' is neither a hardware address (02:4f:0a:4d:01:02, 02-4F-0A-4D-01-02 or "
                                      "024f0a4d0102) nor an IPv4 address");
    return target;
}

// The hardware address of the target: as typed, or of the one device that
// reports the IPv4 address.
orvofmt::Mac Resolve(OrvoHandle handle, const GlobalOptions &global, const Target &target) {
    if (target.mac)
        return *target.mac;
    std::vector<orvofmt::Mac> matches;
    std::unordered_set<std::uint64_t> keys;
    DeviceSearch search(handle);
    const auto end = search.Run(SearchTimes(global), [&](const DeviceRecord &record) {
        if ((record.validFields & VALID_IP_ADDRESS) != 0 && record.ipAddress == *target.ip &&
            keys.insert(MacKey(record.mac)).second) {
            orvofmt::Mac mac;
            std::copy(std::begin(record.mac), std::end(record.mac), mac.begin());
            matches.push_back(mac);
        }
        return true;
    });
    search.Stop();
    if (end == DeviceSearch::End::Interrupted)
        throw Failure(kExitInterrupted, "interrupted");
    if (matches.empty())
        throw Failure(kExitNoAnswer, "no device reports the IPv4 address " + target.text);
    if (matches.size() > 1) {
        std::sort(matches.begin(), matches.end());
        std::string list;
        for (const auto &mac : matches)
            list += (list.empty() ? "" : ", ") + orvofmt::MacText(mac.data());
        throw Failure(kExitUsage, "several devices report the IPv4 address " + target.text + ": " + list +
                                      "; name one by its hardware address");
    }
    return matches.front();
}

struct LastError {
    std::int32_t code;
    std::string message;  // safe to print
};

LastError GetLastError(OrvoHandle handle) {
    char buffer[256] = {};
    OrvoGetLastErrorMessage(handle, buffer, sizeof buffer);
    return {OrvoGetLastError(handle), orvofmt::EscapeControls(orvofmt::DeviceText(buffer, sizeof buffer))};
}

// Turns the status of a query or command into the tool's outcome.
void CheckStatus(OrvoHandle handle, std::int32_t status, const std::string &device, bool command) {
    if (status == 0)
        return;
    const LastError error = GetLastError(handle);
    if (status > 0)
        throw Failure(kExitRefused, fmt::format("{} refused the command (result {}, code {}): {}", device, status,
                                                error.code, error.message));
    if (status == -2 && command)
        throw Failure(kExitNoAnswer, device + " did not answer the command in time");
    if (status == -2 || error.code == -2)
        throw Failure(kExitNoAnswer, device + " did not answer");
    throw Failure(kExitLocal, DiagnoseLocalFailure());
}

std::string SubnetText(std::uint32_t ip, std::uint32_t mask) {
    const std::uint32_t m = ntohl(mask);
    const std::string network = orvofmt::Ipv4Text(htonl(ntohl(ip) & m));
    if ((~m & (~m + 1)) == 0)
        return network + "/" + std::to_string(std::popcount(m));
    return network + " with mask " + orvofmt::Ipv4Text(mask);
}

std::uint32_t ParseAddressOption(const char *option, const std::string &text) {
    const auto address = orvofmt::ParseIpv4(text);
    if (!address)
        throw Failure(kExitUsage, fmt::format("{} '{}' is not an IPv4 address (four numbers 0-255 joined by dots)",
                                              option, orvofmt::EscapeControls(text)));
    return *address;
}

// The rules an address setting must follow; each broken rule, as a message.
std::vector<std::string> AddressProblems(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway) {
    std::vector<std::string> problems;
    const std::uint32_t m = ntohl(mask), host = ntohl(ip), gw = ntohl(gateway);
    const bool contiguous = (~m & (~m + 1)) == 0;
    if (!contiguous)
        problems.push_back("--mask " + orvofmt::Ipv4Text(mask) +
                           " is not a contiguous subnet mask (ones, then zeros: e.g. 255.255.255.0)");
    // /31 and /32 subnets have no network or broadcast address to avoid.
    if (contiguous && std::popcount(m) <= 30) {
        if ((host & ~m) == 0)
            problems.push_back("--ip " + orvofmt::Ipv4Text(ip) + " is the network address of the subnet " +
                               SubnetText(ip, mask) + ", not a device's address");
        else if ((host | m) == 0xffffffffu)
            problems.push_back("--ip " + orvofmt::Ipv4Text(ip) + " is the broadcast address of the subnet " +
                               SubnetText(ip, mask) + ", not a device's address");
    }
    if (gw != 0 && (gw & m) != (host & m))
        problems.push_back("--gateway " + orvofmt::Ipv4Text(gateway) + " is not in the subnet " + SubnetText(ip, mask) +
                           " of --ip " + orvofmt::Ipv4Text(ip));
    return problems;
}

// Waits for a signal until the time comes; false when one came.
bool SleepUntil(Clock::time_point when) {
    for (;;) {
        if (Interrupted())
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
        if (left <= 0)
            return true;
        pollfd fd = {InterruptFd(), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000 * 1000)));
    }
}

Clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int RunWatch(const GlobalOptions &global, const SearchOptions &options) {
    Session session(global);
    DeviceSearch search(session.Get());
    const WatchText text(global.format);
    struct Known {
        DeviceRecord record;
        Json reported;  // what the device reports, to see a change
        int missed = 0;
    };
    std::map<std::uint64_t, Known> known;
    bool anyAnswer = false;
    const auto start = Clock::now();
    std::optional<Clock::time_point> end;
    if (global.totalMs)
        end = start + std::chrono::milliseconds(*global.totalMs);
    const auto interval = Seconds(options.intervalSeconds);

    RequireInterface();
    WriteOut(text.Header());
    InterfaceNames names = ListInterfaceNames();
    for (auto round = start;; round += interval) {
        // A round that fell behind (a slow stop) starts now, not in the past.
        round = std::max(round, Clock::now());
        names = ListInterfaceNames();
        std::unordered_set<std::uint64_t> answered;
        DeviceSearch::Times times;
        times.idleMs = global.idleMs;
        times.totalMs.reset();
        times.until = round + interval;
        if (end)
            times.until = std::min(*times.until, *end);
        const auto stop = search.Run(times, [&](const DeviceRecord &record) {
            anyAnswer = true;
            const std::uint64_t key = MacKey(record.mac);
            answered.insert(key);
            Json reported = RecordJson(record, names);
            reported.erase("local_address");
            reported.erase("local_interface");
            const auto at = known.find(key);
            if (at == known.end()) {
                known.emplace(key, Known{record, std::move(reported), 0});
                WriteOut(text.Event("found", record, names));
            } else {
                at->second.missed = 0;
                if (at->second.reported != reported) {
                    at->second.record = record;
                    at->second.reported = std::move(reported);
                    WriteOut(text.Event("changed", record, names));
                }
            }
            return true;
        });
        search.Stop();
        if (stop == DeviceSearch::End::Interrupted)
            break;
        for (auto it = known.begin(); it != known.end();) {
            if (answered.count(it->first) == 0 && ++it->second.missed >= 2) {
                WriteOut(text.Event("lost", it->second.record, names));
                it = known.erase(it);
            } else {
                ++it;
            }
        }
        if (end && Clock::now() >= *end)
            break;
        auto next = round + interval;
        if (end)
            next = std::min(next, *end);
        if (!SleepUntil(next))
            break;
        if (end && Clock::now() >= *end)
            break;
    }
    if (!anyAnswer)
        throw Failure(kExitNoAnswer, "no device answered");
    return kExitSuccess;
}

}  // namespace

int RunSearch(const GlobalOptions &global, const SearchOptions &options) {
    if (options.watch)
        return RunWatch(global, options);
    Session session(global);
    DeviceSearch search(session.Get());
    LiveCount count;
    std::deque<DeviceRecord> records;
    std::unordered_set<std::uint64_t> keys;
    const auto end = search.Run(
        SearchTimes(global),
        [&](const DeviceRecord &record) {
            if (keys.insert(MacKey(record.mac)).second)
                records.push_back(record);
            return true;
        },
        &count);
    count.Clear();
    // The output first, then the stop: the list is out as soon as the search
    // ends.
    if (!records.empty() || global.format != Format::Table)
        WriteOut(SearchText(global.format, SortedByAddress(records), ListInterfaceNames()));
    search.Stop();
    if (end == DeviceSearch::End::Interrupted)
        throw Failure(kExitInterrupted, "interrupted");
    if (records.empty())
        throw Failure(kExitNoAnswer, "no device answered");
    return kExitSuccess;
}

int RunInfo(const GlobalOptions &global, const std::string &targetText) {
    const Target target = ParseTarget(targetText);
    Session session(global);
    RequireInterface();
    const orvofmt::Mac mac = Resolve(session.Get(), global, target);
    DeviceRecord record{};
    std::int32_t status = 0;
    {
        std::fflush(stdout);
        ImmediateInterrupt immediate;
        status = OrvoGetDeviceInfo(session.Get(), mac.data(), &record);
    }
    CheckStatus(session.Get(), status, orvofmt::MacText(mac.data()), false);
    WriteOut(InfoText(global.format, record, ListInterfaceNames()));
    return kExitSuccess;
}

// Resolves the target, reads the password and sends one command; an
// interrupt while the library blocks on it ends the process at once. Returns
// the hardware address of the device that accepted the command.
template <typename Command>
orvofmt::Mac SendCommand(Session &session, const GlobalOptions &global, const Target &target, Command command) {
    RequireInterface();
    const orvofmt::Mac mac = Resolve(session.Get(), global, target);
    const std::string device = orvofmt::MacText(mac.data());
    const std::string password = ReadPassword(global.passwordFile, device);
    std::int32_t status = 0;
    {
        std::fflush(stdout);
        ImmediateInterrupt immediate;
        status = command(session.Get(), mac.data(), password.c_str());
    }
    CheckStatus(session.Get(), status, device, true);
    return mac;
}

int RunSetIp(const GlobalOptions &global, const SetIpOptions &options) {
    const Target target = ParseTarget(options.target);
    const std::uint32_t ip = ParseAddressOption("--ip", options.ip);
    const std::uint32_t mask = ParseAddressOption("--mask", options.mask);
    const std::uint32_t gateway = options.gateway.empty() ? 0 : ParseAddressOption("--gateway", options.gateway);
    if (!options.force) {
        const auto problems = AddressProblems(ip, mask, gateway);
        if (!problems.empty()) {
            std::string message;
            for (const auto &problem : problems)
                message += (message.empty() ? "" : "\n") + problem;
            throw Failure(kExitUsage, message + "\nnothing was sent (--force sends it anyway)");
        }
    }
    Session session(global);
    SendCommand(session, global, target, [&](OrvoHandle handle, const uint8_t *address, const char *password) {
        return OrvoSetNetwork(handle, address, ip, mask, gateway, password);
    });
    return kExitSuccess;
}

int RunSetDhcp(const GlobalOptions &global, const std::string &targetText, bool on) {
    const Target target = ParseTarget(targetText);
    Session session(global);
    SendCommand(session, global, target, [&](OrvoHandle handle, const uint8_t *address, const char *password) {
        return OrvoSetDHCP(handle, address, on ? 1u : 0u, password);
    });
    return kExitSuccess;
}

int RunReboot(const GlobalOptions &global, const RebootOptions &options) {
    const Target target = ParseTarget(options.target);
    Session session(global);
    const orvofmt::Mac mac =
        SendCommand(session, global, target, [](OrvoHandle handle, const uint8_t *address, const char *password) {
            return OrvoRebootDevice(handle, address, password);
        });
    const std::string device = orvofmt::MacText(mac.data());
    if (!options.wait)
        return kExitSuccess;

    // Short searches about once a second, each ending as soon as the device
    // answers: a query of a silent device would block for its whole reply
    // time.
    const auto accepted = Clock::now();
    const auto deadline = accepted + Seconds(options.timeoutSeconds);
    const std::uint64_t key = MacKey(mac.data());
    DeviceSearch search(session.Get());
    bool wentDown = false;
    for (auto round = accepted; Clock::now() < deadline; round += kPollPeriod) {
        round = std::max(round, Clock::now());
        bool answered = false;
        DeviceSearch::Times times;
        times.idleMs = static_cast<std::uint32_t>(kPollPeriod.count());
        times.totalMs.reset();
        times.until = std::min(round + kPollPeriod, deadline);
        const auto end = search.Run(times, [&](const DeviceRecord &record) {
            answered = MacKey(record.mac) == key;
            return !answered;
        });
        const auto now = Clock::now();
        search.Stop();
        if (end == DeviceSearch::End::Interrupted)
            throw Failure(kExitInterrupted, "interrupted");
        if (!wentDown && !answered) {
            wentDown = true;
        } else if (wentDown && answered) {
            const double away = std::chrono::duration<double>(now - accepted).count();
            switch (global.format) {
            case Format::Json:
                WriteOut(Json{{"mac", device}, {"away_seconds", std::round(away * 1000) / 1000}}.dump() + "\n");
                break;
            case Format::Csv:
                WriteOut(fmt::format("mac,away_seconds\r\n{},{:.3f}\r\n", device, away));
                break;
            case Format::Table:
                WriteOut(fmt::format("{} was away for {:.1f} s\n", device, away));
                break;
            }
            return kExitSuccess;
        }
        if (!SleepUntil(std::min(round + kPollPeriod, deadline)))
            throw Failure(kExitInterrupted, "interrupted");
    }
    const std::string seconds = fmt::format("{:g} s", options.timeoutSeconds);
    if (wentDown)
        throw Failure(kExitNoAnswer, device + " went down after the reboot but did not come back within " + seconds);
    throw Failure(kExitNoAnswer, device + " never went down within " + seconds + " of the reboot");
}

}  // namespace orvocli
