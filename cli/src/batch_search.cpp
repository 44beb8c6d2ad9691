/*
 * Runs one device search and returns each answering device once, keyed by its hardware address, in
 * the order it first answered. An interrupted search throws Failure, with nothing sent. Other
 * searches' results are cleared and stopped either way.
 */
#include "batch_search.h"

#include "device_search.h"
#include "failure.h"
#include "session.h"

#include <unordered_set>

namespace orvocli {

std::vector<DeviceRecord> FindDevices(OrvoHandle handle, const GlobalOptions &global) {
    RequireInterface();
    std::vector<DeviceRecord> found;
    std::unordered_set<std::uint64_t> keys;
    DeviceSearch search(handle);
    LiveCount count;
    const auto end = search.Run(
        SearchTimes(global),
        [&](const DeviceRecord &record) {
            // insert's second is false for a hardware address already kept, so a later answer from
            // that device is dropped; returning true lets the search go on.
            if (keys.insert(MacKey(record.mac)).second)
                found.push_back(record);
            return true;
        },
        &count);
    count.Clear();
    search.Stop();
    if (end == DeviceSearch::End::Interrupted)
        throw Failure(kExitInterrupted, "interrupted; nothing was sent");
    return found;
}

}  // namespace orvocli
