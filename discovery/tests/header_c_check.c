/* Compiles the public header as C: every API function must keep a C
 * prototype of the expected type, and the record layout must hold in C. */
#include <orvo/orvo.h>

#include <stddef.h>

/* Each typedef spells out the exact C function type one API entry point must have. The table below
   is initialized from the function names, so a header prototype that drifts from these types draws
   a diagnostic when this file compiles as C. */
typedef OrvoHandle (*OpenFn)(uint32_t, const OrvoGuid *);
typedef OrvoHandle (*OpenByGuidFn)(const OrvoGuid *);
typedef void (*CloseFn)(OrvoHandle);
typedef int32_t (*HandleFn)(OrvoHandle);
typedef int32_t (*MessageFn)(OrvoHandle, char *, uint32_t);
typedef int32_t (*SyncExFn)(OrvoHandle, uint32_t, uint32_t);
typedef int32_t (*CallbackFn)(OrvoHandle, OrvoSearchCallback, uintptr_t);
typedef int32_t (*WindowFn)(OrvoHandle, PfHandle, uint32_t, uintptr_t);
typedef int32_t (*EventFn)(OrvoHandle, PfHandle);
typedef int32_t (*ResultsFn)(OrvoHandle, DeviceRecord *, uint32_t);
typedef int32_t (*InfoFn)(OrvoHandle, const uint8_t *, DeviceRecord *);
typedef int32_t (*RebootFn)(OrvoHandle, const uint8_t *, const char *);
typedef int32_t (*NetworkFn)(OrvoHandle, const uint8_t *, uint32_t, uint32_t, uint32_t, const char *);
typedef int32_t (*DhcpFn)(OrvoHandle, const uint8_t *, uint32_t, const char *);

/* There is one member per API function, in the same order as the initializer below. Because that
   initializer is positional, a reordered or missing member pairs a function with the wrong type
   and is caught. */
struct OrvoApiTable {
    OpenFn open;
    OpenByGuidFn openByGuid;
    CloseFn close;
    HandleFn getLastError;
    MessageFn getLastErrorMessage;
    HandleFn startSyncSearch;
    SyncExFn startSyncSearchEx;
    CallbackFn startAsyncSearchCallback;
    WindowFn startAsyncSearchMessage;
    EventFn startAsyncSearchEvent;
    HandleFn getSearchResultCount;
    ResultsFn getSearchResults;
    CloseFn stopSearch;
    InfoFn getDeviceInfo;
    RebootFn rebootDevice;
    NetworkFn setNetwork;
    DhcpFn setDhcp;
};

/* This is a file-scope const object initialized with every API function, so each name must resolve
   to a C declaration in the header and convert to its member's type. */
const struct OrvoApiTable orvoHeaderCheckC = {
    OrvoOpen,
    OrvoOpenByGuid,
    OrvoClose,
    OrvoGetLastError,
    OrvoGetLastErrorMessage,
    OrvoStartSyncSearch,
    OrvoStartSyncSearchEx,
    OrvoStartAsyncSearchCallback,
    OrvoStartAsyncSearchMessage,
    OrvoStartAsyncSearchEvent,
    OrvoGetSearchResultCount,
    OrvoGetSearchResults,
    OrvoStopSearch,
    OrvoGetDeviceInfo,
    OrvoRebootDevice,
    OrvoSetNetwork,
    OrvoSetDHCP,
};

/* The end of tlv24Data is its offset plus its size, taken through a null pointer inside sizeof,
   which is never evaluated. It must come out at 852 bytes in C, so any change in size or padding
   to that point shows up here. */
_Static_assert(offsetof(DeviceRecord, tlv24Data) + sizeof(((DeviceRecord *)0)->tlv24Data) == 852,
               "tlv24Data ends the record");
/* These pin two header constants to fixed values as the C preprocessor and compiler see them. */
_Static_assert(VALID_TLV24_DATA == 0x00200000u, "validFields bits");
_Static_assert(ORVO_INFINITE == 0xFFFFFFFFu, "no limit");
