// The discovery library's calls that the engine makes, as a table of
// functions, so that a program can hand in its own (the window its call
// table, a test its fakes); and the DeviceLink that a worker runs on them.
#ifndef BRISEL_PROVISION_LIBRARY_CALLS_H
#define BRISEL_PROVISION_LIBRARY_CALLS_H

#include "provision/device_link.h"

#include <orvo/orvo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace provision {

struct LibraryCalls {
    std::function<void(OrvoHandle)> close;
    std::function<std::int32_t(OrvoHandle)> getLastError;
    std::function<std::int32_t(OrvoHandle, char *, std::uint32_t)> getLastErrorMessage;
    std::function<std::int32_t(OrvoHandle, OrvoSearchCallback, uintptr_t)> startAsyncSearchCallback;
    std::function<std::int32_t(OrvoHandle, DeviceRecord *, std::uint32_t)> getSearchResults;
    std::function<void(OrvoHandle)> stopSearch;
    std::function<std::int32_t(OrvoHandle, const std::uint8_t *, DeviceRecord *)> getDeviceInfo;
    std::function<std::int32_t(OrvoHandle, const std::uint8_t *, const char *)> rebootDevice;
    std::function<std::int32_t(OrvoHandle, const std::uint8_t *, std::uint32_t, std::uint32_t, std::uint32_t,
                               const char *)>
        setNetwork;
    std::function<std::int32_t(OrvoHandle, const std::uint8_t *, std::uint32_t, const char *)> setDHCP;

    // This machine's side, which the library does not name: why no search
    // or command can leave it (nothing when one can), and the cause of a
    // local failure the library reported. Either may be left empty: then
    // every interface is taken to be there, and a general text is the cause.
    std::function<std::optional<std::string>()> missingInterface;
    std::function<std::string()> localFailure;
};

// The library's own functions; no diagnosis of this machine.
LibraryCalls RealLibraryCalls();

// The handle's last error, its text as the library holds it (at most 255
// bytes, read as DeviceText reads a device's text).
CallError LastErrorOf(const LibraryCalls &calls, OrvoHandle handle);

// calls.localFailure(), or a general text when the table has none.
std::string LocalFailureOf(const LibraryCalls &calls);

// A DeviceLink on an open handle, which it owns: it closes it with
// calls.close when it is destroyed. The calls must outlive it.
std::unique_ptr<DeviceLink> MakeLibraryLink(const LibraryCalls &calls, OrvoHandle handle);

}  // namespace provision

#endif
