/*
 * Opens a discovery-library handle for the device family named by --guid, or by default the finder
 * window's family, optionally with a --magic word. It then turns the library's results into
 * Failures with exit statuses. Session owns the handle and closes it unless Release hands it over.
 * CheckStatus maps a nonzero status through ClassifyCall, reading the handle's last error, with
 * escaped text by default. RunBlocking makes a signal during a blocking library call end the
 * process.
 */
#include "session.h"

#include "failure.h"
#include "interfaces.h"
#include "interrupt.h"

#include "device_family.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace orvocli {

namespace {

constexpr std::uint32_t kDefaultTotalMs = 5000;

}  // namespace

provision::CallError GetLastError(OrvoHandle handle, bool escaped) {
    provision::CallError error = provision::LastErrorOf(ToolCalls(), handle);
    if (escaped)
        error.message = orvofmt::EscapeControls(error.message);
    return error;
}

Session::Session(const GlobalOptions &global) {
    // Unless told otherwise, the finder window's device family.
    const auto guid =
        global.guid.empty() ? std::optional<OrvoGuid>(orvofmt::kAppDeviceFamily) : orvofmt::ParseGuid(global.guid);
    if (!guid)
        throw Failure(kExitUsage,
                      "--guid " + global.guid + " is not a GUID (32 hex digits as 8-4-4-4-12, with or without braces)");
    std::uint32_t magic = 0;
    if (!global.magic.empty()) {
        const bool letters = global.magic.size() == 4 &&
                             std::all_of(global.magic.begin(), global.magic.end(),
                                         [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
        if (!letters)
            throw Failure(kExitUsage, "--magic " + global.magic + " is not a word of four ASCII letters");
        // Packs the letters big-endian, the first in the top byte: "Abcd" gives 0x41626364.
        for (char c : global.magic)
            magic = (magic << 8) | static_cast<std::uint8_t>(c);
    }
    // Zero means no --magic, since four letters can never pack to 0.
    handle_ = magic != 0 ? OrvoOpen(magic, &*guid) : OrvoOpenByGuid(&*guid);
    if (handle_ == nullptr)
        throw Failure(kExitLocal, "the discovery library could not open a handle (out of memory or threads)");
}

Session::~Session() {
    if (handle_ != nullptr)
        OrvoClose(handle_);
}

OrvoHandle Session::Release() {
    return std::exchange(handle_, nullptr);
}

DeviceSearch::Times SearchTimes(const GlobalOptions &global) {
    DeviceSearch::Times times;
    times.idleMs = global.idleMs;
    // Without --total a search lasts 5000 ms.
    times.totalMs = global.totalMs.value_or(kDefaultTotalMs);
    return times;
}

void RequireInterface() {
    if (auto missing = MissingInterface())
        throw Failure(kExitLocal, *missing);
}

void CheckStatus(OrvoHandle handle, std::int32_t status, const std::string &device, bool command) {
    // Success needs no last-error lookup.
    if (status == 0)
        return;
    const provision::CallError error = GetLastError(handle);
    switch (provision::ClassifyCall(status, error.code)) {
    // A nonzero status that ClassifyCall still counts as done is success too.
    case provision::CallOutcome::Done:
        return;
    case provision::CallOutcome::Refused:
        throw Failure(kExitRefused, fmt::format("{} refused the command (result {}, code {}): {}", device, status,
                                                error.code, error.message));
    // The command flag changes only the wording of a timeout.
    case provision::CallOutcome::TimedOut:
        if (command)
            throw Failure(kExitNoAnswer, device + " did not answer the command in time");
        throw Failure(kExitNoAnswer, device + " did not answer");
    case provision::CallOutcome::NotReached:
        throw Failure(kExitNoAnswer, device + " did not answer");
    case provision::CallOutcome::LocalFailure:
        // A local failure leaves the switch to be diagnosed from this host's side.
        break;
    }
    throw Failure(kExitLocal, DiagnoseLocalFailure());
}

std::int32_t RunBlocking(const std::function<std::int32_t()> &call) {
    // Flushed first, so output already buffered is not lost if a signal ends the process during
    // the call.
    std::fflush(stdout);
    ImmediateInterrupt immediate;
    return call();
}

}  // namespace orvocli
