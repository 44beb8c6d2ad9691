// orvo search: the devices that answer, sorted by IPv4 address, on standard
// output or into a file replaced at once (--output; the metrics timer writes
// the node exporter's file so); with --watch, a live list (watch.h).
#include "commands.h"
#include "device_search.h"
#include "device_keys.h"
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
    std::string output;  // empty: standard output
};

int RunSearch(const GlobalOptions &global, const SearchOptions &options) {
    if (options.watch) {
        if (!WritesEvents(global.format))
            throw Failure(kExitUsage, "--format " + std::string(FormatName(global.format)) +
                                          " is for a single search, not --watch");
        return RunWatch(global, options.intervalSeconds);
    }
    // A file that may not be replaced is refused before the search, not after it.
    if (!options.output.empty())
        CheckOutputPath(options.output);
    const auto emit = [&options, &global](const std::string &text) {
        if (options.output.empty())
            WriteOut(text, global.format);
        else
            WriteFileAtomically(options.output, text);
    };
    Session session(global);
    DeviceSearch search(session.Get());
    LiveCount count;
    std::deque<DeviceRecord> records;
    std::unordered_set<std::uint64_t> keys;
    const auto start = Clock::now();
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    DeviceSearch::End end{};
    try {
        end = search.Run(
            SearchTimes(global),
            [&](const DeviceRecord &record) {
                if (keys.insert(orvofmt::MacKey(record.mac)).second)
                    records.push_back(record);
                return true;
            },
            &count);
    } catch (const Failure &failure) {
        // The metrics say that this machine could not search.
        if (ReportsOutcome(global.format) && failure.Status() == kExitLocal)
            emit(SearchText(global.format, {}, {}, {elapsed(), false}));
        throw;
    }
    count.Clear();
    const SearchOutcome outcome{elapsed(), true};
    // The output first, then the stop: the list is out as soon as the search
    // ends. An interrupted search leaves the file as it was, and writes no
    // metrics: a part of the list would read as lost devices.
    const bool interrupted = end == DeviceSearch::End::Interrupted;
    if (!interrupted || (options.output.empty() && !ReportsOutcome(global.format)))
        emit(SearchText(global.format, SortedByAddress(records), ListInterfaceNames(), outcome));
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
        ->check(SecondsRange(0.001, 86400.0))
        ->type_name("SECONDS")
        ->needs(watchFlag);
    command
        ->add_option("--output", options->output,
                     "Write the list to FILE, replacing it at once: a reader never sees a part of it")
        ->type_name("FILE")
        ->excludes(watchFlag);
    // --watch refuses a format that writes no events as it starts.
    return {command,
            [options](const GlobalOptions &global) { return RunSearch(global, *options); },
            {Format::Table, Format::Json, Format::Csv, Format::Prometheus}};
}

}  // namespace orvocli
