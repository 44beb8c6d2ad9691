// Compiles the public header as C++ the way an API caller would (without the
// library's build definitions): the functions keep C linkage and their types.
#include <orvo/orvo.h>

#include <cstddef>
#include <type_traits>

static_assert(std::is_same_v<decltype(&OrvoOpen), OrvoHandle (*)(uint32_t, const OrvoGuid *)>);
static_assert(std::is_same_v<decltype(&OrvoOpenByGuid), OrvoHandle (*)(const OrvoGuid *)>);
static_assert(std::is_same_v<decltype(&OrvoClose), void (*)(OrvoHandle)>);
static_assert(std::is_same_v<decltype(&OrvoGetLastError), int32_t (*)(OrvoHandle)>);
static_assert(std::is_same_v<decltype(&OrvoGetLastErrorMessage), int32_t (*)(OrvoHandle, char *, uint32_t)>);
static_assert(std::is_same_v<decltype(&OrvoStartSyncSearch), int32_t (*)(OrvoHandle)>);
static_assert(std::is_same_v<decltype(&OrvoStartSyncSearchEx), int32_t (*)(OrvoHandle, uint32_t, uint32_t)>);
static_assert(
    std::is_same_v<decltype(&OrvoStartAsyncSearchCallback), int32_t (*)(OrvoHandle, OrvoSearchCallback, uintptr_t)>);
static_assert(
    std::is_same_v<decltype(&OrvoStartAsyncSearchMessage), int32_t (*)(OrvoHandle, PfHandle, uint32_t, uintptr_t)>);
static_assert(std::is_same_v<decltype(&OrvoStartAsyncSearchEvent), int32_t (*)(OrvoHandle, PfHandle)>);
static_assert(std::is_same_v<decltype(&OrvoGetSearchResultCount), int32_t (*)(OrvoHandle)>);
static_assert(std::is_same_v<decltype(&OrvoGetSearchResults), int32_t (*)(OrvoHandle, DeviceRecord *, uint32_t)>);
static_assert(std::is_same_v<decltype(&OrvoStopSearch), void (*)(OrvoHandle)>);
static_assert(std::is_same_v<decltype(&OrvoGetDeviceInfo), int32_t (*)(OrvoHandle, const uint8_t *, DeviceRecord *)>);
static_assert(std::is_same_v<decltype(&OrvoRebootDevice), int32_t (*)(OrvoHandle, const uint8_t *, const char *)>);
static_assert(std::is_same_v<decltype(&OrvoSetNetwork),
                             int32_t (*)(OrvoHandle, const uint8_t *, uint32_t, uint32_t, uint32_t, const char *)>);
static_assert(std::is_same_v<decltype(&OrvoSetDHCP), int32_t (*)(OrvoHandle, const uint8_t *, uint32_t, const char *)>);

// The record crosses the interface as plain bytes.
static_assert(std::is_trivially_copyable_v<DeviceRecord> && std::is_standard_layout_v<DeviceRecord>);
static_assert(alignof(DeviceRecord) == 4);

// C linkage: the names are not mangled, so a C caller finds them.
extern "C" void (*const orvoHeaderCheckCxxClose)(OrvoHandle) = OrvoClose;
