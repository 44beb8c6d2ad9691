/*
 * Orvo discovery library — public C interface.
 *
 * Finds, queries and configures network devices that speak the Orvo
 * discovery protocol (UDP multicast 224.0.5.128, port 2362, IPv4).
 *
 * Status values: 0 success; -1 invalid handle, bad argument, a search
 * already running or a local failure; -2 no reply in time; a configuration
 * command that got the device's answer returns the device's result (0-255).
 * Search calls return counts. Every handle keeps a last error (code and text).
 */
#ifndef ORVO_ORVO_H
#define ORVO_ORVO_H

#include <stddef.h>
#include <stdint.h>

#include <orvo/platform.h>

#if defined(ORVO_BUILDING)
#define ORVO_API __attribute__((visibility("default")))
#else
#define ORVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle of one open device family; null means no handle. */
typedef struct OrvoHandleTag *OrvoHandle;

/* A GUID in its usual in-memory form (integers in host byte order). */
typedef struct OrvoGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} OrvoGuid;

/* No limit, for the times of OrvoStartSyncSearchEx. */
#define ORVO_INFINITE 0xFFFFFFFFu

/* validFields bits of DeviceRecord: which reply elements were read. */
#define VALID_MAC 0x00000001u
#define VALID_IP_ADDRESS 0x00000002u
#define VALID_SUBNET_MASK 0x00000004u
#define VALID_GATEWAY 0x00000008u
#define VALID_TLV15_ADDRESS 0x00000010u
#define VALID_DHCP 0x00000020u
#define VALID_TLV4_TEXT 0x00000080u
#define VALID_PRODUCT_NAME 0x00001000u
#define VALID_TLV12_VALUE 0x00004000u
#define VALID_VERSION 0x00020000u
#define VALID_GUID 0x00040000u
#define VALID_TLV22_BYTE 0x00080000u
#define VALID_CHALLENGE 0x00100000u
#define VALID_TLV24_DATA 0x00200000u

/* The description of one device, 852 bytes, the same on every compiler.
 * IPv4 addresses are in network byte order; the other integers in host
 * order. Fields whose validFields bit is clear hold their initial value. */
typedef struct DeviceRecord {
    uint32_t size;           /*   0: 852 */
    uint32_t version;        /*   4: element 20, initially 0x0200 */
    uint32_t localAddress;   /*   8: local interface that got the reply */
    uint8_t tlv22Byte;       /*  12 */
    uint8_t reserved13[3];   /*  13 */
    uint32_t magic;          /*  16: protocol magic of the handle */
    OrvoGuid guid;           /*  20 */
    uint8_t challengeLength; /*  36: 14 or 0 */
    uint8_t challenge[14];   /*  37 */
    uint8_t reserved51;      /*  51 */
    uint32_t validFields;    /*  52 */
    uint8_t mac[6];          /*  56 */
    uint8_t reserved62[2];   /*  62 */
    uint32_t ipAddress;      /*  64 */
    uint32_t subnetMask;     /*  68 */
    uint32_t gateway;        /*  72 */
    uint32_t tlv15Address;   /*  76 */
    uint8_t dhcpEnabled;     /*  80: 1 = enabled */
    char tlv4Text[256];      /*  81 */
    char productName[256];   /* 337 */
    uint8_t reserved593;     /* 593 */
    uint16_t tlv12Value;     /* 594 */
    uint8_t tlv24Length;     /* 596 */
    uint8_t tlv24Data[255];  /* 597 .. 851 */
} DeviceRecord;

#ifdef __cplusplus
#define ORVO_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ORVO_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
ORVO_STATIC_ASSERT(sizeof(OrvoGuid) == 16, "OrvoGuid is 16 bytes");
ORVO_STATIC_ASSERT(sizeof(DeviceRecord) == 852, "DeviceRecord is 852 bytes");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, localAddress) == 8, "localAddress");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, tlv22Byte) == 12, "tlv22Byte");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, magic) == 16, "magic");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, guid) == 20, "guid");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, challengeLength) == 36, "challengeLength");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, challenge) == 37, "challenge");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, validFields) == 52, "validFields");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, mac) == 56, "mac");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, ipAddress) == 64, "ipAddress");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, subnetMask) == 68, "subnetMask");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, gateway) == 72, "gateway");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, tlv15Address) == 76, "tlv15Address");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, dhcpEnabled) == 80, "dhcpEnabled");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, tlv4Text) == 81, "tlv4Text");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, productName) == 337, "productName");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, tlv12Value) == 594, "tlv12Value");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, tlv24Length) == 596, "tlv24Length");
ORVO_STATIC_ASSERT(offsetof(DeviceRecord, tlv24Data) == 597, "tlv24Data");

/* Notification callback of an asynchronous search: runs on the search
 * thread; may take results, must not stop the search or close the handle. */
typedef void (*OrvoSearchCallback)(OrvoHandle handle, uintptr_t userData);

/* --- Handles and last error ------------------------------------------ */
ORVO_API OrvoHandle OrvoOpen(uint32_t magic, const OrvoGuid *guid);
ORVO_API OrvoHandle OrvoOpenByGuid(const OrvoGuid *guid);
ORVO_API void OrvoClose(OrvoHandle handle);
ORVO_API int32_t OrvoGetLastError(OrvoHandle handle);
ORVO_API int32_t OrvoGetLastErrorMessage(OrvoHandle handle, char *buffer, uint32_t length);

/* --- Search ------------------------------------------------------------ */
ORVO_API int32_t OrvoStartSyncSearch(OrvoHandle handle);
ORVO_API int32_t OrvoStartSyncSearchEx(OrvoHandle handle, uint32_t idleMs, uint32_t totalMs);
ORVO_API int32_t OrvoStartAsyncSearchCallback(OrvoHandle handle, OrvoSearchCallback callback, uintptr_t userData);
ORVO_API int32_t OrvoStartAsyncSearchMessage(OrvoHandle handle, PfHandle window, uint32_t message, uintptr_t userData);
ORVO_API int32_t OrvoStartAsyncSearchEvent(OrvoHandle handle, PfHandle event);
ORVO_API int32_t OrvoGetSearchResultCount(OrvoHandle handle);
ORVO_API int32_t OrvoGetSearchResults(OrvoHandle handle, DeviceRecord *records, uint32_t count);
ORVO_API void OrvoStopSearch(OrvoHandle handle);

/* --- One device ---------------------------------------------------------- */
ORVO_API int32_t OrvoGetDeviceInfo(OrvoHandle handle, const uint8_t *mac, DeviceRecord *deviceRecord);
ORVO_API int32_t OrvoRebootDevice(OrvoHandle handle, const uint8_t *mac, const char *password);
ORVO_API int32_t OrvoSetNetwork(OrvoHandle handle, const uint8_t *mac, uint32_t ipAddress, uint32_t subnetMask,
                                uint32_t gateway, const char *password);
ORVO_API int32_t OrvoSetDHCP(OrvoHandle handle, const uint8_t *mac, uint32_t enable, const char *password);

#ifdef __cplusplus
}
#endif

#endif
