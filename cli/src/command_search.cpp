// orvo search: the devices that answer, sorted by IPv4 address; with --watch,
// a live list (watch.h).
#include "commands.h"
#include "device_search.h"
#include "failure.h"
#include "interfaces.h"
#include "output.h"
#include "session.h"
#include "watch.h"

#include <CLI/CLI.hpp>

#include <deque>
#include <memory>
#include <unordered_set>

namespace orvocli {

namespace {

struct SearchOptions {
    bool watch = false;
    double intervalSeconds = 10;
};

int RunSearch(const GlobalOptions &global, const SearchOptions &options) {
    if (options.watch)
        return RunWatch(global, options.intervalSeconds);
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
    WriteOut(SearchText(global.format, SortedByAddress(records), ListInterfaceNames()));
    search.Stop();
    if (end == DeviceSearch::End::Interrupted)
        throw Failure(kExitInterrupted, "interrupted");
    if (records.empty())
        throw Failure(kExitNoAnswer, "no device answered");
    return kExitSuccess;
}

}  // namespace

Command AddSearchCommand(CLI::App &app) {
    auto options = std::make_shared<SearchOptions>();
    auto *command = app.add_subcommand("search", "List the devices that answer, sorted by IPv4 address");
    auto *watchFlag = command->add_flag("--watch", options->watch, "Keep a live list: print found, changed, lost");
    command->add_option("--interval", options->intervalSeconds, "Seconds between the searches of --watch (default 10)")
        ->check(CLI::Range(0.001, 86400.0).description(""))
        ->type_name("SECONDS")
        ->needs(watchFlag);
    return {command, [options](const GlobalOptions &global) {
                return RunSearch(global, *options);
            }};
}

}  // namespace orvocli
