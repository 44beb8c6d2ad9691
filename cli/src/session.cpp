#include "session.h"

#include "failure.h"
#include "interfaces.h"
#include "interrupt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace orvocli {

namespace {

// The device family of the finder window.
constexpr const char *kAppGuid = "{BF6DB409-C83D-44A3-A36D-21797D2F73F9}";
constexpr std::uint32_t kDefaultTotalMs = 5000;

}  // namespace

LastError GetLastError(OrvoHandle handle, bool escaped) {
    char buffer[256] = {};
    OrvoGetLastErrorMessage(handle, buffer, sizeof buffer);
    const std::string text = orvofmt::DeviceText(buffer, sizeof buffer);
    return {OrvoGetLastError(handle), escaped ? orvofmt::EscapeControls(text) : text};
}

Session::Session(const GlobalOptions &global) {
    const std::string guidText = global.guid.empty() ? kAppGuid : global.guid;
    const auto guid = orvofmt::ParseGuid(guidText);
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
        for (char c : global.magic)
            magic = (magic << 8) | static_cast<std::uint8_t>(c);
    }
    handle_ = magic != 0 ? OrvoOpen(magic, &*guid) : OrvoOpenByGuid(&*guid);
    if (handle_ == nullptr)
        throw Failure(kExitLocal, "the discovery library could not open a handle (out of memory or threads)");
}

Session::~Session() {
    OrvoClose(handle_);
}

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

std::int32_t RunBlocking(const std::function<std::int32_t()> &call) {
    std::fflush(stdout);
    ImmediateInterrupt immediate;
    return call();
}

}  // namespace orvocli
