// The outside services the application uses: the Orvo library calls, the
// desktop's URL opener and the thread sleep. The tables point at the real
// functions; tests may replace entries (for instance to shorten a search or
// capture the URL handed to the browser).
#ifndef BRISEL_APP_CALLS_H
#define BRISEL_APP_CALLS_H

#include <orvo/orvo.h>

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

// The device family of every handle the application opens:
// {BF6DB409-C83D-44A3-A36D-21797D2F73F9}.
extern const OrvoGuid APP_DEVICE_GUID;

struct OrvoApi {
    std::function<OrvoHandle(const OrvoGuid *)> openByGuid;
    std::function<void(OrvoHandle)> close;
    std::function<std::int32_t(OrvoHandle)> getLastError;
    std::function<std::int32_t(OrvoHandle, char *, std::uint32_t)> getLastErrorMessage;
    std::function<std::int32_t(OrvoHandle)> startSyncSearch;
    std::function<std::int32_t(OrvoHandle)> getSearchResultCount;
    std::function<std::int32_t(OrvoHandle, DeviceRecord *, std::uint32_t)> getSearchResults;
    std::function<void(OrvoHandle)> stopSearch;
    std::function<std::int32_t(OrvoHandle, const std::uint8_t *, DeviceRecord *)> getDeviceInfo;
    std::function<std::int32_t(OrvoHandle, const std::uint8_t *, const char *)> rebootDevice;
    std::function<std::int32_t(OrvoHandle, const std::uint8_t *, std::uint32_t, std::uint32_t, std::uint32_t,
                               const char *)>
        setNetwork;
    std::function<std::int32_t(OrvoHandle, const std::uint8_t *, std::uint32_t, const char *)> setDHCP;
};

struct SystemApi {
    // The desktop's default action on a URL (the default browser opens it).
    std::function<void(QWidget *owner, const QString &url)> openUrl;
    // Suspends the calling thread.
    std::function<void(std::uint32_t ms)> sleep;
};

// The tables in use; the real functions unless a test replaced entries.
OrvoApi &Orvo();
SystemApi &System();

// Tables of the real functions, for restoring after a replacement.
OrvoApi RealOrvoApi();
SystemApi RealSystemApi();

#endif
