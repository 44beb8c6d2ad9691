// The outside services the application uses: the Orvo library calls, the
// desktop's URL opener, the thread sleep, the list of the machine's
// interfaces and whether the command-line tool is installed. The tables point at the real functions; tests may replace
// entries (for instance to shorten a search, capture the URL handed to the
// browser or give interfaces of their own).
#ifndef BRISEL_APP_CALLS_H
#define BRISEL_APP_CALLS_H

#include <orvo/orvo.h>
#include <provision/library_calls.h>

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

// The device family of every handle the application opens, the one the
// `orvo` tool opens by default (orvofmt::kAppDeviceFamily).
extern const OrvoGuid APP_DEVICE_GUID;

// The library calls: those the provisioning engine makes, with this
// machine's side that the library does not name (provision::LibraryCalls),
// and the finder's own.
struct OrvoApi : provision::LibraryCalls {
    std::function<OrvoHandle(const OrvoGuid *)> openByGuid;
    std::function<std::int32_t(OrvoHandle)> startSyncSearch;
    std::function<std::int32_t(OrvoHandle)> getSearchResultCount;
};

// An IPv4 interface of the machine: its name and dotted-decimal address.
struct LocalInterface {
    QString name;
    QString address;
    bool operator==(const LocalInterface &) const = default;
};

struct SystemApi {
    // The desktop's default action on a URL (the default browser opens it).
    std::function<void(QWidget *owner, const QString &url)> openUrl;
    // Suspends the calling thread.
    std::function<void(std::uint32_t ms)> sleep;
    // The IPv4 interfaces that are up, loopback aside, in the system's order:
    // those a search goes out on.
    std::function<QList<LocalInterface>()> localInterfaces;
    // Whether the command-line tool orvo is installed (found on the PATH):
    // the hint of an empty search then names its doctor.
    std::function<bool()> toolInstalled;
};

// The tables in use; the real functions unless a test replaced entries.
OrvoApi &Orvo();
SystemApi &System();

// Tables of the real functions, for restoring after a replacement.
OrvoApi RealOrvoApi();
SystemApi RealSystemApi();

#endif
