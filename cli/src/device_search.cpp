/*
 * Adapts the engine's device search to the tool. Every engine call gets one table of library
 * calls, extended with this machine's diagnostics. The signal hooks let an interrupt stop a
 * search, and LiveCount redraws a one-line count on standard error as progress arrives. Engine
 * errors are turned into the tool's Failure at each entry point, so callers here only ever see
 * Failure.
 */
#include "device_search.h"

#include "failure.h"
#include "interfaces.h"
#include "interrupt.h"
#include "provision/error.h"

#include <unistd.h>

#include <cstdio>

namespace orvocli {

namespace {

// The shortest gap between two redraws of a changed count, so a burst of answers does not flood
// the terminal.
constexpr auto kCountRefresh = std::chrono::milliseconds(100);

// The tool's stop of a search: its signals.
provision::SearchHooks SignalHooks() {
    provision::SearchHooks hooks;
    hooks.stopFd = InterruptFd();
    hooks.stopRequested = &Interrupted;
    return hooks;
}

}  // namespace

const provision::LibraryCalls &ToolCalls() {
    // Built once, on the first call, as a function-local static. Every later call returns the same
    // table.
    static const provision::LibraryCalls calls = [] {
        provision::LibraryCalls table = provision::RealLibraryCalls();
        table.missingInterface = MissingInterface;
        table.localFailure = DiagnoseLocalFailure;
        return table;
    }();
    return calls;
}

// Decided once, at construction. When standard error is not a terminal, Show writes nothing, so
// Clear never finds a line to remove.
LiveCount::LiveCount() : enabled_(isatty(STDERR_FILENO) != 0) {}

void LiveCount::Show(std::size_t devices) {
    if (!enabled_)
        return;
    const auto now = Clock::now();
    // The first call always draws, even for 0 devices. After that a redraw needs a changed count
    // and at least 100 ms since the last one. Example: 3 drawn at 0 ms; 4 at 40 ms is skipped; 4
    // at 120 ms is drawn.
    if (shown_ && (devices == last_ || now - lastTime_ < kCountRefresh))
        return;
    std::fprintf(stderr, "\rSearching: %zu %s answered", devices, devices == 1 ? "device" : "devices");
    std::fflush(stderr);
    shown_ = true;
    last_ = devices;
    lastTime_ = now;
}

void LiveCount::Clear() {
    if (!shown_)
        return;
    // Returns to the start of the line and erases it, so later output starts on a clean line.
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

provision::SearchHooks LiveCount::Hooks() {
    provision::SearchHooks hooks = SignalHooks();
    // The hook captures this, so the LiveCount must outlive any search it is handed to.
    hooks.progress = [this](std::size_t devices) {
        Show(devices);
    };
    return hooks;
}

// The engine's failures as the tool's.
DeviceSearch::DeviceSearch(OrvoHandle handle) try : search_(ToolCalls(), handle) {
} catch (const provision::Error &error) {
    throw FailureOf(error);
}

DeviceSearch::End DeviceSearch::Run(const Times &times, const OnRecord &onRecord, LiveCount *count) {
    try {
        // Without a count, the search still gets the signal hooks, so an interrupt stops it either
        // way.
        return search_.Run(times, onRecord, count != nullptr ? count->Hooks() : SignalHooks());
    } catch (const provision::Error &error) {
        throw FailureOf(error);
    }
}

std::vector<DeviceRecord> FindDevices(OrvoHandle handle, const DeviceSearch::Times &times) {
    LiveCount count;
    try {
        auto found = provision::FindDevices(ToolCalls(), handle, times, count.Hooks());
        count.Clear();
        return found;
    } catch (const provision::Error &error) {
        // Only an interruption clears the count line before the failure is thrown. Other engine
        // errors propagate with the line left as it was.
        if (error.GetKind() == provision::Error::Kind::Interrupted)
            count.Clear();
        throw FailureOf(error);
    }
}

}  // namespace orvocli
