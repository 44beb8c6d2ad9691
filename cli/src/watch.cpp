/*
 * Keeps a live list of devices through repeated searches, one per interval, each bounded by the
 * next interval boundary or the --total end. The known map, keyed by hardware address, holds each
 * device's last record, the fields last written and its count of missed rounds. Each answer writes
 * "found" for a new key or "changed" when SameReport sees a difference. After a round, unanswered
 * devices count a miss and are written "lost" at two. The loop ends on an interrupt, at the end
 * time or when a sleep is interrupted. Afterwards a Failure is thrown only if no device ever
 * answered.
 */
#include "watch.h"

#include "device_search.h"
#include "device_keys.h"
#include "failure.h"
#include "interfaces.h"
#include "interrupt.h"
#include "output.h"
#include "session.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

namespace orvocli {

int RunWatch(const GlobalOptions &global, double intervalSeconds) {
    Session session(global);
    DeviceSearch search(session.Get());
    const WatchText text(global.format);
    struct Known {
        DeviceRecord record;
        orvofmt::RecordFields fields;  // as last written, to see a change
        int missed = 0;
    };
    std::map<std::uint64_t, Known> known;
    bool anyAnswer = false;
    const auto start = Clock::now();
    std::optional<Clock::time_point> end;
    if (global.totalMs)
        end = start + std::chrono::milliseconds(*global.totalMs);
    const auto interval = Seconds(intervalSeconds);

    RequireInterface();
    WriteOut(text.Header(), global.format);
    InterfaceNames names = ListInterfaceNames();
    for (auto round = start;; round += interval) {
        // A round that fell behind (a slow stop) starts now, not in the past.
        round = std::max(round, Clock::now());
        // Listed again each round, so interfaces that came or went since are named right in this
        // round's events.
        names = ListInterfaceNames();
        std::unordered_set<std::uint64_t> answered;
        DeviceSearch::Times times;
        times.idleMs = global.idleMs;
        times.totalMs.reset();
        // Example: a 2 s interval with --total 5 s starts rounds at 0, 2 and 4 s, and the third
        // ends at 5 s.
        times.until = round + interval;
        if (end)
            times.until = std::min(*times.until, *end);
        const auto stop = search.Run(times, [&](const DeviceRecord &record) {
            anyAnswer = true;
            const std::uint64_t key = orvofmt::MacKey(record.mac);
            answered.insert(key);
            orvofmt::RecordFields fields = RecordFieldsOf(record, names);
            const auto at = known.find(key);
            if (at == known.end()) {
                WriteOut(text.Event("found", fields), global.format);
                known.emplace(key, Known{record, std::move(fields), 0});
            } else {
                // Any answer clears the misses, so only consecutive silent rounds count.
                at->second.missed = 0;
                // Where its answer came in is no change of the device.
                if (!orvofmt::SameReport(at->second.fields, fields)) {
                    WriteOut(text.Event("changed", fields), global.format);
                    at->second.record = record;
                    at->second.fields = std::move(fields);
                }
            }
            return true;
        });
        search.Stop();
        // An interrupt ends the watch like reaching the end time; the outcome then depends only on
        // whether any device ever answered.
        if (stop == DeviceSearch::End::Interrupted)
            break;
        for (auto it = known.begin(); it != known.end();) {
            // Example: silent for one round gives missed 1, and the device stays. Silent again in
            // the next round gives 2, writes "lost" from the stored record with the current
            // interface names and removes it.
            if (answered.count(it->first) == 0 && ++it->second.missed >= 2) {
                WriteOut(text.Event("lost", RecordFieldsOf(it->second.record, names)), global.format);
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
        // Checked again after the sleep, since the sleep may end right at the end time.
        if (end && Clock::now() >= *end)
            break;
    }
    if (!anyAnswer)
        throw Failure(kExitNoAnswer, "no device answered");
    return kExitSuccess;
}

}  // namespace orvocli
