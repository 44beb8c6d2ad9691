/*
 * Binds the provisioning code to the device library. RealLibraryCalls fills a table with the
 * library's functions, and LibraryLink sends per-device commands through that table on one handle.
 * ClassifyCall turns a call's status and the handle's last error code into an outcome, while
 * LastErrorOf and LocalFailureOf turn the library's error state into text.
 */
#include "provision/library_calls.h"

#include "record_format.h"

namespace provision {

namespace {

// A worker's connection: a handle of its own, closed with the link.
class LibraryLink : public DeviceLink {
public:
    LibraryLink(const LibraryCalls &calls, OrvoHandle handle) : calls_(calls), handle_(handle) {}
    // The link owns its handle and closes it when destroyed; copying is deleted so two links
    // cannot close one handle. If close is unset in the table, nothing is closed.
    ~LibraryLink() override {
        if (calls_.close)
            calls_.close(handle_);
    }
    LibraryLink(const LibraryLink &) = delete;
    LibraryLink &operator=(const LibraryLink &) = delete;

    std::int32_t SetNetwork(const orvofmt::Mac &mac, std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                            const std::string &password) override {
        // The password goes out as a C string, so it ends at its first NUL byte.
        return calls_.setNetwork(handle_, mac.data(), ip, mask, gateway, password.c_str());
    }
    std::int32_t SetDhcp(const orvofmt::Mac &mac, bool on, const std::string &password) override {
        // The library takes the switch as an unsigned 1 or 0.
        return calls_.setDHCP(handle_, mac.data(), on ? 1u : 0u, password.c_str());
    }
    std::int32_t Reboot(const orvofmt::Mac &mac, const std::string &password) override {
        return calls_.rebootDevice(handle_, mac.data(), password.c_str());
    }
    std::int32_t Query(const orvofmt::Mac &mac, DeviceRecord &record) override {
        return calls_.getDeviceInfo(handle_, mac.data(), &record);
    }
    CallError LastError() override { return LastErrorOf(calls_, handle_); }
    std::string LocalFailure() override { return LocalFailureOf(calls_); }

private:
    const LibraryCalls &calls_;
    OrvoHandle handle_;
};

}  // namespace

// Zero is success, a positive status is a refusal by the device, and kCallTimedOut is an
// unanswered call; any other negative status is split by the last error code.
CallOutcome ClassifyCall(std::int32_t status, std::int32_t lastErrorCode) {
    if (status == 0)
        return CallOutcome::Done;
    if (status > 0)
        return CallOutcome::Refused;
    if (status == kCallTimedOut)
        return CallOutcome::TimedOut;
    // A failed call whose query found no device records the timeout as its
    // last error: nothing was sent then.
    if (lastErrorCode == kCallTimedOut)
        return CallOutcome::NotReached;
    return CallOutcome::LocalFailure;
}

LibraryCalls RealLibraryCalls() {
    LibraryCalls calls;
    // Only these ten calls are set here; localFailure and missingInterface keep whatever a default
    // LibraryCalls holds.
    calls.close = OrvoClose;
    calls.getLastError = OrvoGetLastError;
    calls.getLastErrorMessage = OrvoGetLastErrorMessage;
    calls.startAsyncSearchCallback = OrvoStartAsyncSearchCallback;
    calls.getSearchResults = OrvoGetSearchResults;
    calls.stopSearch = OrvoStopSearch;
    calls.getDeviceInfo = OrvoGetDeviceInfo;
    calls.rebootDevice = OrvoRebootDevice;
    calls.setNetwork = OrvoSetNetwork;
    calls.setDHCP = OrvoSetDHCP;
    return calls;
}

CallError LastErrorOf(const LibraryCalls &calls, OrvoHandle handle) {
    // The buffer starts zeroed and is read back within its 256 bytes, alongside the handle's error
    // code.
    char buffer[256] = {};
    calls.getLastErrorMessage(handle, buffer, sizeof buffer);
    return {calls.getLastError(handle), orvofmt::DeviceText(buffer, sizeof buffer)};
}

std::string LocalFailureOf(const LibraryCalls &calls) {
    // Without a localFailure call, a fixed sentence stands for the cause.
    if (calls.localFailure)
        return calls.localFailure();
    return "the call failed on this machine";
}

std::unique_ptr<DeviceLink> MakeLibraryLink(const LibraryCalls &calls, OrvoHandle handle) {
    // The link holds a reference to calls, so the table must outlive it, and it takes over the
    // handle.
    return std::make_unique<LibraryLink>(calls, handle);
}

}  // namespace provision
