#include "calls.h"

#include <QDesktopServices>
#include <QUrl>

const OrvoGuid APP_DEVICE_GUID = {0xBF6DB409u, 0xC83Du, 0x44A3u, {0xA3, 0x6D, 0x21, 0x79, 0x7D, 0x2F, 0x73, 0xF9}};

OrvoApi RealOrvoApi() {
    OrvoApi api;
    api.openByGuid = OrvoOpenByGuid;
    api.close = OrvoClose;
    api.getLastError = OrvoGetLastError;
    api.getLastErrorMessage = OrvoGetLastErrorMessage;
    api.startSyncSearch = OrvoStartSyncSearch;
    api.getSearchResultCount = OrvoGetSearchResultCount;
    api.getSearchResults = OrvoGetSearchResults;
    api.stopSearch = OrvoStopSearch;
    api.getDeviceInfo = OrvoGetDeviceInfo;
    api.rebootDevice = OrvoRebootDevice;
    api.setNetwork = OrvoSetNetwork;
    api.setDHCP = OrvoSetDHCP;
    return api;
}

SystemApi RealSystemApi() {
    SystemApi api;
    api.openUrl = [](QWidget *, const QString &url) {
        QDesktopServices::openUrl(QUrl(url));
    };
    api.sleep = PfSleep;
    return api;
}

OrvoApi &Orvo() {
    static OrvoApi api = RealOrvoApi();
    return api;
}

SystemApi &System() {
    static SystemApi api = RealSystemApi();
    return api;
}
