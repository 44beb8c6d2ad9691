/*
 * Builds the real tables of outside calls and hands out one shared instance of each. RealOrvoApi
 * copies the provisioning engine's calls, then adds the finder's library functions and a
 * missing-interface check. RealSystemApi wraps the desktop opener, the sleep and the interface
 * listing. Orvo() and System() create their tables on first use. missingInterface consults
 * System() each time it is called, so a test that replaces localInterfaces changes its answer too.
 */
#include "calls.h"

#include "app_text.h"
#include "batch_text.h"

#include "device_family.h"

#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

const OrvoGuid APP_DEVICE_GUID = orvofmt::kAppDeviceFamily;

OrvoApi RealOrvoApi() {
    OrvoApi api;
    // Assigning through the base reference fills only the provision::LibraryCalls part; the
    // finder's own entries are set after it.
    static_cast<provision::LibraryCalls &>(api) = provision::RealLibraryCalls();
    api.openByGuid = OrvoOpenByGuid;
    api.startSyncSearch = OrvoStartSyncSearch;
    api.getSearchResultCount = OrvoGetSearchResultCount;
    // A batch search or run with no interface to go out on says so.
    api.missingInterface = []() -> std::optional<std::string> {
        if (System().localInterfaces().isEmpty())
            return batchtext::kNoInterface.toStdString();
        return std::nullopt;
    };
    return api;
}

SystemApi RealSystemApi() {
    SystemApi api;
    api.openUrl = [](QWidget *, const QString &url) {
        QDesktopServices::openUrl(QUrl(url));
    };
    api.sleep = PfSleep;
    api.localInterfaces = [] {
        QList<LocalInterface> interfaces;
        ifaddrs *list = nullptr;
        // If the system listing fails, the empty list is returned, which makes missingInterface
        // report that there is no interface.
        if (getifaddrs(&list) != 0)
            return interfaces;
        for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
                continue;
            if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
                continue;
            sockaddr_in address{};
            // After the AF_INET check, memcpy into a sockaddr_in reads the IPv4 address without a
            // pointer cast.
            std::memcpy(&address, entry->ifa_addr, sizeof address);
            interfaces.append({QString::fromLocal8Bit(entry->ifa_name), FormatIPv4(address.sin_addr.s_addr)});
        }
        freeifaddrs(list);
        return interfaces;
    };
    api.toolInstalled = [] {
        return !QStandardPaths::findExecutable(QStringLiteral("orvo")).isEmpty();
    };
    return api;
}

OrvoApi &Orvo() {
    // Function-local static, built on the first call; entries a test replaces stay replaced until
    // it restores them from RealOrvoApi.
    static OrvoApi api = RealOrvoApi();
    return api;
}

SystemApi &System() {
    static SystemApi api = RealSystemApi();
    return api;
}
