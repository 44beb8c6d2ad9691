/*
 * Orvo discovery library (liborvo.so.1) — public C interface.
 *
 * Finds, queries and configures the network devices that speak the Orvo
 * discovery protocol: UDP over IPv4, requests to the multicast group
 * 224.0.5.128, port 2362, with a multicast time-to-live of 64, from one socket
 * on every local IPv4 address; devices answer with unicast datagrams from
 * their port 2362 (a host firewall must let those in: see the README).
 *
 * Linking: find_package(Orvo 1 CONFIG REQUIRED) and Orvo::orvo in CMake, or
 * `pkg-config --cflags --libs orvo`. The guide is installed as
 * /usr/share/doc/liborvo-dev/library.md.gz (docs/library.md in the sources).
 *
 * HANDLES. Every call but the two opens takes a handle from OrvoOpen or
 * OrvoOpenByGuid. A handle is checked against the library's registry of open
 * handles before use, so a null, closed or made-up handle is refused with -1
 * (or ignored, by the functions without a result) and never dereferenced.
 * Pointer arguments are checked likewise: a null pointer, or memory that
 * cannot be read or written over the length the function needs, is refused
 * (-1, or null from an open) before anything is changed.
 *
 * STATUS VALUES. Functions that return a status return
 *    0   success;
 *   -1   invalid handle, bad argument, a search already running on the
 *        handle, or a local failure (no usable IPv4 interface, a socket, thread
 *        or timer that could not be made, a failed wait, a device query that a
 *        command needed and did not get);
 *   -2   no reply in time;
 *    1   "Authentication Failed" (configuration commands only: see below);
 *   0..255  a configuration command that got the device's answer returns the
 *        device's own result byte (0 = done).
 * The search calls return counts of devices instead (or -1).
 *
 * LAST ERROR. Each handle keeps the last error of its last search, query or
 * command: a signed 32-bit code (OrvoGetLastError) and a text of at most 255
 * characters (OrvoGetLastErrorMessage). Every search, query and command that
 * passes the handle and argument checks first sets it to
 *    0   "Operation succeeded"
 * and it then becomes
 *   -2   "Operation timed out"      when a device did not answer in time,
 *    1   "Authentication Failed"    when a command could not authenticate,
 *   the device's error code and message text when a command got its reply.
 * A -1 result records no error of its own: the last error then still reads
 * 0 / "Operation succeeded" (or -2 / "Operation timed out" when a command's
 * inner query went unanswered), or, for a call refused by the handle and
 * argument checks, whatever it was before. No error text exists for a failed
 * open: there is no handle to ask.
 *
 * THREADS. Every function may be called from any thread. Calls on different
 * handles are independent. On one handle, the last error is shared without a
 * lock: a program that runs several calls on one handle at once sees the last
 * error of whichever finished last (open a handle per thread to keep them
 * apart). Never close a handle while another thread is still inside a call on
 * it. The blocking calls block only their calling thread: a synchronous search
 * up to its total time (60 s for OrvoStartSyncSearch), a device query up to
 * about 5 s, a configuration command up to about 40 s. Nothing is logged and
 * no signal handlers are installed.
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

/* A GUID in its usual in-memory form (integers in host byte order), e.g.
 * {BF6DB409-C83D-44A3-A36D-21797D2F73F9} is
 * {0xBF6DB409, 0xC83D, 0x44A3, {0xA3, 0x6D, 0x21, 0x79, 0x7D, 0x2F, 0x73, 0xF9}}. */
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

/* The description of one device, 852 bytes, the same on every compiler: the
 * form in which searches and queries hand devices over. IPv4 addresses are
 * in network byte order (give &record.ipAddress to inet_ntop); the other
 * integers are in host order; texts are NUL-terminated. A field whose
 * validFields bit is clear was not in the device's reply and holds its
 * initial value (zero, or 0x0200 for version). */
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

/* Notification callback of an asynchronous search (OrvoStartAsyncSearchCallback).
 * It runs on the library's search thread, with the handle and the userData
 * given at the start, after every pass of the search that read datagrams
 * while results are waiting: the same results may be announced again. It may
 * call OrvoGetSearchResultCount and OrvoGetSearchResults; it must not call
 * OrvoStopSearch or OrvoClose on the same handle (they wait for the thread
 * that is running the callback), and it should return quickly: the search
 * reads no replies meanwhile. */
typedef void (*OrvoSearchCallback)(OrvoHandle handle, uintptr_t userData);

/* --- Handles and last error ------------------------------------------ */

/* Opens a handle for the device family with this protocol magic (the four
 * letters of the message header read as a big-endian number, e.g. 0x52454E58
 * for "RENX") and family GUID. Handles are independent of one another: each
 * has its own last error, result queue and search.
 *   magic  any non-zero value.
 *   guid   16 readable bytes; copied, so it need not outlive the call.
 * Returns the handle, with last error 0 / "Operation succeeded"; null when
 * magic is 0, guid is null or unreadable, or memory or a kernel object could
 * not be had (nothing is left allocated). Does not block; sends nothing. */
ORVO_API OrvoHandle OrvoOpen(uint32_t magic, const OrvoGuid *guid);

/* Opens a handle for the device family named by its GUID, choosing the magic
 * from it: {85CE4A71-1F89-4AA2-8B4D-3B1FCE4D2941} selects "ZOKU", every other
 * GUID "RENX" (and, should that open fail, one more attempt is made with
 * "VAPL"). Otherwise as OrvoOpen; null for a null or unreadable guid. */
ORVO_API OrvoHandle OrvoOpenByGuid(const OrvoGuid *guid);

/* Closes the handle: ends its asynchronous search first (waiting for the
 * search thread, which stops within a few milliseconds), then frees the
 * results still queued and everything else of the handle. From then on every
 * call refuses the handle; the same value may later name a new handle. An
 * invalid or already closed handle is ignored, so closing twice is harmless.
 * Do not close a handle while another thread is inside a call on it (a
 * synchronous search in particular), and never from the search callback. */
ORVO_API void OrvoClose(OrvoHandle handle);

/* Returns the code of the handle's last error (0 after a success, -2 after a
 * timeout, 1 after "Authentication Failed", or a device's error code), or -1
 * for an invalid handle. Does not change the last error. Does not block. */
ORVO_API int32_t OrvoGetLastError(OrvoHandle handle);

/* Copies the text of the handle's last error ("Operation succeeded",
 * "Operation timed out", "Authentication Failed" or a device's message; at
 * most 255 characters) into buffer, cut to length - 1 characters and always
 * NUL-terminated; the rest of the length bytes are filled with NUL.
 *   buffer  length writable bytes; 256 bytes hold any text whole.
 * Returns 0; -1 for an invalid handle, length 0, or a buffer that cannot be
 * written over length bytes (nothing is written then). Does not change the
 * last error. Does not block. */
ORVO_API int32_t OrvoGetLastErrorMessage(OrvoHandle handle, char *buffer, uint32_t length);

/* --- Search --------------------------------------------------------------
 *
 * A search sends one discovery request through every local IPv4 interface
 * and queues the devices that answer in the handle's result queue, oldest
 * first, where OrvoGetSearchResults takes them out. Interfaces on which no
 * socket can be opened, or through which the request cannot be sent, are
 * left out; a search fails (-1, at once) only when that leaves none. Every
 * start discards the results of the previous search that were not taken out.
 * The queue holds at most 100,000 results: a reply that arrives while it is
 * full is dropped (and a synchronous search does not count it as found).
 * One search at a time runs on a handle; a query or command may run beside
 * it on the same handle (it uses sockets of its own).
 *
 * Which form to use: the synchronous search for a simple program or a worker
 * thread that can wait; the callback for a program with threads of its own;
 * the message for an event loop (watch PfWindowNotifyDescriptor of the
 * window); the event for a thread that waits on several things with PfWait. */

/* OrvoStartSyncSearchEx with the usual times: idle 5000 ms, total 60000 ms. */
ORVO_API int32_t OrvoStartSyncSearch(OrvoHandle handle);

/* Searches and blocks the calling thread until idleMs have passed without a
 * datagram once a device has answered, or until totalMs have passed, then
 * stops the search. Each device is queued once, however often it answers.
 *   idleMs, totalMs  milliseconds; ORVO_INFINITE means no limit. With idleMs
 *     ORVO_INFINITE the call lasts totalMs; with totalMs ORVO_INFINITE it
 *     returns only after some device has answered and the network has then
 *     been quiet for idleMs.
 * Returns the number of devices found (0 when none answered: after totalMs),
 * and resets the last error to 0 / "Operation succeeded". Returns -1, without
 * waiting, for an invalid handle or a search already running on the handle
 * (last error unchanged); for idleMs 0, totalMs 0 or both ORVO_INFINITE, or
 * when the search cannot start: no socket could be opened on any interface,
 * the request could not be sent through any, or the thread could not be
 * started (last error 0 / "Operation succeeded"). OrvoStopSearch does not end
 * a synchronous search. */
ORVO_API int32_t OrvoStartSyncSearchEx(OrvoHandle handle, uint32_t idleMs, uint32_t totalMs);

/* Starts an asynchronous search and returns at once. The search runs until
 * OrvoStopSearch or OrvoClose; every reply is queued, a device that answers
 * twice twice. After every pass (at most 200 ms) that read datagrams while
 * results are waiting, callback(handle, userData) is called on the search
 * thread (see OrvoSearchCallback).
 * Returns 0 with the last error reset to 0 / "Operation succeeded"; -1 for an
 * invalid handle, a null callback or a search still running on the handle
 * (an asynchronous search counts as running until OrvoStopSearch, even when
 * it ended by itself); -1 too when the search cannot start (as for
 * OrvoStartSyncSearchEx; no search is running then). */
ORVO_API int32_t OrvoStartAsyncSearchCallback(OrvoHandle handle, OrvoSearchCallback callback, uintptr_t userData);

/* As OrvoStartAsyncSearchCallback, but notifies by posting message to window
 * (a window of the platform layer, PfWindowCreate) with wParam 0 and lParam
 * userData. The message is posted, never waited for; the window's owner takes
 * it with PfWindowGetMessage. A window closed during the search is no longer
 * posted to. -1 also for a window that does not exist or message 0. */
ORVO_API int32_t OrvoStartAsyncSearchMessage(OrvoHandle handle, PfHandle window, uint32_t message, uintptr_t userData);

/* As OrvoStartAsyncSearchCallback, but notifies by setting event (an
 * auto-reset event of the platform layer, PfEventCreate; wait for it with
 * PfWait). The library never closes the event: keep it open until the search
 * has been stopped. -1 also for a null event. */
ORVO_API int32_t OrvoStartAsyncSearchEvent(OrvoHandle handle, PfHandle event);

/* Returns the number of results waiting in the queue (at any time, during a
 * search too), or -1 for an invalid handle. Does not change the last error. */
ORVO_API int32_t OrvoGetSearchResultCount(OrvoHandle handle);

/* Takes up to count results out of the queue, oldest first, and copies them
 * into records[0..]; they are gone from the queue afterwards. Allowed at any
 * time, during a search too, and from the search callback.
 *   records  count writable DeviceRecords.
 * Returns the number of records filled (0 when the queue is empty); -1 for an
 * invalid handle, count 0, or records that cannot be written over count
 * records. Does not change the last error. Does not block beyond the queue's
 * short lock. */
ORVO_API int32_t OrvoGetSearchResults(OrvoHandle handle, DeviceRecord *records, uint32_t count);

/* Stops the handle's asynchronous search and waits for its thread to end
 * (within a few milliseconds); the results not yet taken stay in the queue
 * until the next search or the close. Does nothing for an invalid handle, a
 * handle without an asynchronous search, or a synchronous search running in
 * another thread (that ends when its own call returns). Must not be called
 * from the search callback. */
ORVO_API void OrvoStopSearch(OrvoHandle handle);

/* --- One device ----------------------------------------------------------
 *
 * These calls name the device by its 6-byte hardware address (mac, in the
 * order of DeviceRecord.mac), never by its IP address: the requests go to the
 * multicast group, so a device is reached even when its address does not fit
 * the local network. They run on the calling thread and block it until the
 * device answers or the time limit has passed. The broadcast address
 * ff:ff:ff:ff:ff:ff is refused with -1 (last error 0 / "Operation
 * succeeded"); nothing is sent for it. */

/* Asks one device for its description and copies it into *deviceRecord.
 *   mac           6 readable bytes.
 *   deviceRecord  one writable DeviceRecord; written only on success.
 * Blocks until the device answers, at most about 5 s.
 * Returns 0 with the record filled and last error 0 / "Operation succeeded";
 * -2 when the device did not answer within 5 s (last error -2 / "Operation
 * timed out"); -1 for an invalid handle or an unreadable mac or unwritable
 * record (last error unchanged), for the broadcast address, or when no
 * socket could be opened or the wait failed (last error 0 / "Operation
 * succeeded"). */
ORVO_API int32_t OrvoGetDeviceInfo(OrvoHandle handle, const uint8_t *mac, DeviceRecord *deviceRecord);

/* The three configuration commands (reboot, static address, DHCP) work
 * alike. The library picks the local interface through which the device is
 * reached (with a query when the machine has several IPv4 addresses), asks
 * the device for its challenge (a second query), sends the command through
 * that interface and waits at most 30 s for the device's answer: in all at
 * most about 35 s with one local address, 40 s with several.
 *   password  NUL-terminated text. It is sent in clear when the device offers
 *     no challenge (then at most 255 bytes: a longer one gives -1 and nothing
 *     is sent), else as an MD5 digest over the device's challenge and the
 *     request; readable up to its NUL or over its first 255 bytes.
 * Returns:
 *   0..255  the device answered: its result (0 = done); the last error holds
 *           the device's error code and message (the empty text when the
 *           answer carried none). 1 is also a device's usual result for a
 *           wrong password: read the message.
 *   1       "Authentication Failed" (last error 1): the device's challenge
 *           could not be used; nothing was sent.
 *   -2      the device did not answer the command within 30 s (last error
 *           -2 / "Operation timed out"); the command may still have been
 *           carried out.
 *   -1      an invalid handle, or an unreadable mac or password (last error
 *           unchanged); the device did not answer its query within 5 s and
 *           the command was not sent (last error -2 / "Operation timed out");
 *           the broadcast address, no IPv4 interface, a clear password over
 *           255 bytes, a command that could not be sent, or a socket, timer or
 *           wait that failed (last error 0 / "Operation succeeded"). */

/* Reboots the device. See the configuration commands above. */
ORVO_API int32_t OrvoRebootDevice(OrvoHandle handle, const uint8_t *mac, const char *password);

/* Gives the device a static IPv4 address, subnet mask and default gateway,
 * each in network byte order (the form of DeviceRecord.ipAddress, e.g. from
 * inet_pton), sent as they are without any check. See the configuration
 * commands above. */
ORVO_API int32_t OrvoSetNetwork(OrvoHandle handle, const uint8_t *mac, uint32_t ipAddress, uint32_t subnetMask,
                                uint32_t gateway, const char *password);

/* Sets the device's DHCP mode: the low 8 bits of enable are sent as they are;
 * 1 makes the device take its network settings from DHCP. See the
 * configuration commands above. */
ORVO_API int32_t OrvoSetDHCP(OrvoHandle handle, const uint8_t *mac, uint32_t enable, const char *password);

#ifdef __cplusplus
}
#endif

#endif
