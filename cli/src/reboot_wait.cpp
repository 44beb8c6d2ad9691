/*
 * Waits out a device's reboot with short searches, timing its absence from the moment the reboot
 * was accepted. Each round is one search bounded by the poll period or the deadline, and it ends
 * early once the device's hardware address answers. The first round without that answer marks the
 * device as down, and a later round with it reports the elapsed time. An interrupt during a search
 * or a sleep throws. Reaching the deadline throws a no-answer Failure whose text tells whether the
 * device ever went down.
 */
#include "reboot_wait.h"

#include "device_search.h"
#include "device_keys.h"
#include "failure.h"
#include "interrupt.h"
#include "output.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace orvocli {

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(1000);

}  // namespace

int WaitForReboot(OrvoHandle handle, const GlobalOptions &global, const orvofmt::Mac &mac, double timeoutSeconds) {
    const std::string device = orvofmt::MacText(mac.data());
    const auto accepted = Clock::now();
    const auto deadline = accepted + Seconds(timeoutSeconds);
    const std::uint64_t key = orvofmt::MacKey(mac.data());
    DeviceSearch search(handle);
    bool wentDown = false;
    for (auto round = accepted; Clock::now() < deadline; round += kPollPeriod) {
        // A round that overran its period starts now, so the next round's bounds are not already
        // in the past.
        round = std::max(round, Clock::now());
        bool answered = false;
        DeviceSearch::Times times;
        times.idleMs = static_cast<std::uint32_t>(kPollPeriod.count());
        // Only `until` bounds the search. Example: accepted at 0 s with a 10 s timeout, a round
        // starting at 9.5 s gets until = 10 s, not 10.5 s.
        times.totalMs.reset();
        times.until = std::min(round + kPollPeriod, deadline);
        const auto end = search.Run(times, [&](const DeviceRecord &record) {
            answered = orvofmt::MacKey(record.mac) == key;
            return !answered;
        });
        const auto now = Clock::now();
        search.Stop();
        if (end == DeviceSearch::End::Interrupted)
            throw Failure(kExitInterrupted, "interrupted");
        // Answers before the first silent round are ignored: the device counts as back only after
        // it has been seen down.
        if (!wentDown && !answered) {
            wentDown = true;
        } else if (wentDown && answered) {
            WriteOut(RebootText(global.format, device, std::chrono::duration<double>(now - accepted).count()),
                     global.format);
            return kExitSuccess;
        }
        if (!SleepUntil(std::min(round + kPollPeriod, deadline)))
            throw Failure(kExitInterrupted, "interrupted");
    }
    const std::string seconds = fmt::format("{:g} s", timeoutSeconds);
    if (wentDown)
        throw Failure(kExitNoAnswer, device + " went down after the reboot but did not come back within " + seconds);
    throw Failure(kExitNoAnswer, device + " never went down within " + seconds + " of the reboot");
}

}  // namespace orvocli
