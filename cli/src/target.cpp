/*
 * Parses a TARGET as a hardware address first and as an IPv4 address otherwise, refusing broadcast
 * and multicast hardware addresses. Resolve returns a typed hardware address unchanged. For an
 * IPv4 target it runs one search with the global times and collects every distinct device that
 * reports the address. The answer must come from exactly one device: none gives a no-answer
 * Failure, several give a usage Failure listing them.
 */
#include "target.h"

#include "device_search.h"
#include "device_keys.h"
#include "failure.h"
#include "session.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace orvocli {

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

orvofmt::Mac Resolve(OrvoHandle handle, const GlobalOptions &global, const Target &target) {
    if (target.mac)
        return *target.mac;
    std::vector<orvofmt::Mac> matches;
    std::unordered_set<std::uint64_t> keys;
    DeviceSearch search(handle);
    const auto end = search.Run(SearchTimes(global), [&](const DeviceRecord &record) {
        // Only records that flag a valid IP address are compared; the key set counts a device that
        // answers more than once only once.
        if ((record.validFields & VALID_IP_ADDRESS) != 0 && record.ipAddress == *target.ip &&
            keys.insert(orvofmt::MacKey(record.mac)).second) {
            orvofmt::Mac mac;
            std::copy(std::begin(record.mac), std::end(record.mac), mac.begin());
            matches.push_back(mac);
        }
        // Returning true lets the search run its full time, so a second device with the same
        // address is still found.
        return true;
    });
    search.Stop();
    if (end == DeviceSearch::End::Interrupted)
        throw Failure(kExitInterrupted, "interrupted");
    if (matches.empty())
        throw Failure(kExitNoAnswer, "no device reports the IPv4 address " + target.text);
    if (matches.size() > 1) {
        // Sorted so the list in the message has a stable order.
        std::sort(matches.begin(), matches.end());
        std::string list;
        for (const auto &mac : matches)
            list += (list.empty() ? "" : ", ") + orvofmt::MacText(mac.data());
        throw Failure(kExitUsage, "several devices report the IPv4 address " + target.text + ": " + list +
                                      "; name one by its hardware address");
    }
    return matches.front();
}

}  // namespace orvocli
