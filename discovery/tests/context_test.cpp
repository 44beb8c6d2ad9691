// Handles: creation defaults and failures, the registry check on every call
// of this group, the last error and its copy-out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "context.h"
#include "failing_alloc.h"
#include "families.h"
#include "message.h"

using namespace orvo;

namespace {

// A handle is the context's own address, as ContextFromHandle returning this same pointer for an
// open handle shows; the cast itself validates nothing.
DiscoveryContext *Context(OrvoHandle handle) {
    return reinterpret_cast<DiscoveryContext *>(handle);
}

// Closes the handle at scope exit.
struct OpenHandle {
    OrvoHandle handle;
    explicit OpenHandle(OrvoHandle h) : handle(h) {}
    // Closing at scope exit also runs when an ASSERT returns early; closing a null handle does
    // nothing, as the invalid-handle test shows.
    ~OpenHandle() { OrvoClose(handle); }
    OpenHandle(const OpenHandle &) = delete;
    OpenHandle &operator=(const OpenHandle &) = delete;
};

// A buffer of LAST_ERROR_CAPACITY holds the whole message, so the copy-out is expected to succeed.
std::string LastErrorText(OrvoHandle handle) {
    char text[LAST_ERROR_CAPACITY] = {};
    EXPECT_EQ(OrvoGetLastErrorMessage(handle, text, sizeof text), 0);
    return text;
}

// The magic the handle's requests carry, as the four letters on the wire.
std::string RequestMagic(OrvoHandle handle) {
    // Builds a discovery request for BROADCAST_MAC and keeps its first four bytes, where the
    // context's magic goes on the wire.
    uint8_t request[DISCOVERY_REQUEST_SIZE];
    EXPECT_EQ(BuildDiscoveryRequest(Context(handle), BROADCAST_MAC, request), 0);
    return std::string(reinterpret_cast<const char *>(request), 4);
}

}  // namespace

TEST(ContextTest, OpenStoresEveryDefault) {
    OpenHandle open(OrvoOpen(MAGIC_RENX, &APP_GUID));
    ASSERT_NE(open.handle, nullptr);
    const DiscoveryContext &c = *Context(open.handle);
    EXPECT_EQ(c.magic, MAGIC_RENX);
    EXPECT_EQ(std::memcmp(c.guid, &APP_GUID, 16), 0);
    EXPECT_EQ(c.lastErrorCode, 0);
    EXPECT_STREQ(c.lastErrorMessage, "Operation succeeded");
    EXPECT_EQ(c.multicastTtl, 64u);
    EXPECT_EQ(c.groupAddress, htonl(0xE0000580u));  // 224.0.5.128
    EXPECT_EQ(c.port, 2362);
    EXPECT_EQ(c.exchangeSelectTimeout.seconds, 0);
    EXPECT_EQ(c.exchangeSelectTimeout.microseconds, 200000);
    EXPECT_EQ(c.searchSelectTimeout.seconds, 0);
    EXPECT_EQ(c.searchSelectTimeout.microseconds, 200000);
    // Read as signed, commandReplyTime is -300000000 and queryReplyTime is -50000000, the same
    // value as idleDueTime; here they are compared as their unsigned 64-bit patterns.
    EXPECT_EQ(static_cast<uint64_t>(c.commandReplyTime), 0xFFFFFFFFEE1E5D00u);
    EXPECT_EQ(static_cast<uint64_t>(c.queryReplyTime), 0xFFFFFFFFFD050F80u);
    EXPECT_EQ(c.idleDueTime, -50000000);
    EXPECT_EQ(c.searchRunning, 0u);
    EXPECT_EQ(c.asyncSearch, 0u);
    EXPECT_EQ(c.searchThread, nullptr);
    EXPECT_EQ(c.notifyCallback, nullptr);
    EXPECT_EQ(c.notifyWindow, nullptr);
    EXPECT_EQ(c.notifyMessage, 0u);
    EXPECT_EQ(c.notifyEvent, nullptr);
    EXPECT_EQ(c.notifyUserData, 0u);
    EXPECT_NE(c.stopEvent, nullptr);
    // A wait with timeout 0 that times out shows the event exists but is not signalled.
    EXPECT_EQ(PfWait(c.stopEvent, 0), PF_WAIT_TIMEOUT);  // not signalled
    EXPECT_NE(c.idleTimer, nullptr);
    EXPECT_EQ(PfWait(c.idleTimer, 0), PF_WAIT_TIMEOUT);  // not set
    EXPECT_EQ(ListCount(c.resultQueue), 0);
    // A fresh handle is registered, maps back to its context and reports success through both
    // public getters.
    EXPECT_EQ(IsValidHandle(open.handle), 1);
    EXPECT_EQ(ContextFromHandle(open.handle), Context(open.handle));
    EXPECT_EQ(OrvoGetLastError(open.handle), 0);
    EXPECT_EQ(LastErrorText(open.handle), "Operation succeeded");
}

TEST(ContextTest, OpenRefusesMissingArguments) {
    // A zero magic and a null GUID each give no handle, and so does a null GUID for the by-GUID
    // open.
    EXPECT_EQ(OrvoOpen(0, &APP_GUID), nullptr);
    EXPECT_EQ(OrvoOpen(MAGIC_RENX, nullptr), nullptr);
    EXPECT_EQ(OrvoOpenByGuid(nullptr), nullptr);
    // Any non-zero magic is accepted as it is.
    OpenHandle open(OrvoOpen(1, &APP_GUID));
    ASSERT_NE(open.handle, nullptr);
    EXPECT_EQ(Context(open.handle)->magic, 1u);
}

TEST(ContextTest, OpenByGuidChoosesTheMagic) {
    // Two near misses of ZOKU_GUID follow: one bit flipped in Data4's last byte, and only Data1
    // copied; both must fall back to RENX.
    OrvoGuid nearZoku = ZOKU_GUID;
    nearZoku.Data4[7] ^= 1;
    OrvoGuid zokuData1Only = APP_GUID;
    zokuData1Only.Data1 = ZOKU_GUID.Data1;
    const struct {
        const char *name;
        const OrvoGuid *guid;
        const char *magic;
    } cases[] = {
        {"zoku family", &ZOKU_GUID, "ZOKU"},
        {"application family", &APP_GUID, "RENX"},
        {"zoku but last byte", &nearZoku, "RENX"},
        {"zoku Data1 only", &zokuData1Only, "RENX"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OpenHandle open(OrvoOpenByGuid(c.guid));
        ASSERT_NE(open.handle, nullptr);
        EXPECT_EQ(RequestMagic(open.handle), c.magic);
        // The GUID is stored as given, whichever magic it selects.
        EXPECT_EQ(std::memcmp(Context(open.handle)->guid, c.guid, 16), 0);
    }
}

TEST(ContextTest, OpenByGuidFallsBackToVaplOnlyForRenx) {
    {
        // With the first context allocation failing, an application-family open still succeeds,
        // but with VAPL magic instead of RENX.
        failing_alloc::Scope failFirstContext(sizeof(DiscoveryContext), 1);
        OpenHandle open(OrvoOpenByGuid(&APP_GUID));
        ASSERT_NE(open.handle, nullptr);
        EXPECT_EQ(RequestMagic(open.handle), "VAPL");
    }
    {
        // With both context allocations failing there is no handle; a ZOKU open makes no second
        // try, so one failure is enough.
        failing_alloc::Scope failBothContexts(sizeof(DiscoveryContext), 2);
        EXPECT_EQ(OrvoOpenByGuid(&APP_GUID), nullptr);
    }
    {
        failing_alloc::Scope failFirstContext(sizeof(DiscoveryContext), 1);
        EXPECT_EQ(OrvoOpenByGuid(&ZOKU_GUID), nullptr);
    }
}

// Every allocation that an open makes, failed in turn, gives a null handle
// and leaves nothing registered (the leak checker sees anything left behind).
TEST(ContextTest, OpenFailsCleanlyAtEveryAllocation) {
    // Registry size before any open, so each failed open can be compared against it.
    const int32_t registered = ListCount(&handleRegistry);
    int failedOpens = 0;
    OrvoHandle handle = nullptr;
    // skip walks through the open's allocations one at a time; the first round whose open succeeds
    // ends the loop, and 200 rounds bound it.
    for (int skip = 0; skip < 200 && handle == nullptr; ++skip) {
        {
            failing_alloc::Scope failOne(0, 1, skip);
            handle = OrvoOpen(MAGIC_ZOKU, &ZOKU_GUID);
        }
        if (handle == nullptr) {
            ++failedOpens;
            // A failed open leaves the registry exactly as large as before.
            EXPECT_EQ(ListCount(&handleRegistry), registered);
        }
    }
    ASSERT_NE(handle, nullptr);
    // The context, the queue and the registry node are allocated at least.
    EXPECT_GE(failedOpens, 3);
    // The successful open adds exactly one entry, and closing removes it.
    EXPECT_EQ(ListCount(&handleRegistry), registered + 1);
    OrvoClose(handle);
    EXPECT_EQ(ListCount(&handleRegistry), registered);
}

TEST(ContextTest, LastErrorMessageIsCutToTheBuffer) {
    OpenHandle open(OrvoOpenByGuid(&APP_GUID));
    ASSERT_NE(open.handle, nullptr);
    const std::string full = "Operation succeeded";
    // The copy keeps at most length - 1 characters and a NUL: length 1 gives an empty string, 10
    // gives the 9 letters of "Operation", 19 drops the last of the 19 characters, and 20 fits them
    // all.
    const struct {
        uint32_t length;
        std::string text;
    } cases[] = {
        {1, ""}, {10, "Operation"}, {19, full.substr(0, 18)}, {20, full}, {4096, full},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        // Eight '#' bytes past the stated length reveal any write beyond it.
        std::vector<char> buffer(c.length + 8, '#');
        EXPECT_EQ(OrvoGetLastErrorMessage(open.handle, buffer.data(), c.length), 0);
        EXPECT_EQ(std::string(buffer.data()), c.text);
        // NUL-filled up to the length, untouched after it.
        for (uint32_t i = static_cast<uint32_t>(c.text.size()); i < c.length; ++i) {
            ASSERT_EQ(buffer[i], '\0') << "byte " << i;
        }
        for (size_t i = c.length; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], '#') << "byte " << i;
        }
    }
}

TEST(ContextTest, LastErrorMessageRefusesBadBuffers) {
    OpenHandle open(OrvoOpenByGuid(&APP_GUID));
    ASSERT_NE(open.handle, nullptr);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // A zero length fails with -1 and leaves the first byte as it was; a null buffer fails the
    // same way.
    EXPECT_EQ(OrvoGetLastErrorMessage(open.handle, buffer, 0), -1);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(OrvoGetLastErrorMessage(open.handle, nullptr, 16), -1);

    // A read-only page, and a buffer that runs off the end of its mapping.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Two writable pages; after the second is unmapped, a 16-byte buffer that starts 8 bytes
    // before it runs off the mapping.
    void *mapping = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto *bytes = static_cast<char *>(mapping);
    ASSERT_EQ(munmap(bytes + page, page), 0);
    EXPECT_EQ(OrvoGetLastErrorMessage(open.handle, bytes + page - 8, 16), -1);
    // Fresh anonymous memory reads as zero, so a zero byte here means the call wrote nothing
    // before refusing.
    EXPECT_EQ(bytes[page - 8], '\0');  // nothing written before the check failed
    // A read-only page is refused as well.
    ASSERT_EQ(mprotect(bytes, page, PROT_READ), 0);
    EXPECT_EQ(OrvoGetLastErrorMessage(open.handle, bytes, 16), -1);
    munmap(bytes, page);
    // None of these refusals changed the handle's last error.
    EXPECT_EQ(OrvoGetLastError(open.handle), 0);
}

TEST(ContextTest, SetErrorStoresCodeAndCutsText) {
    OpenHandle open(OrvoOpenByGuid(&APP_GUID));
    ASSERT_NE(open.handle, nullptr);
    DiscoveryContext *context = Context(open.handle);

    // Codes are stored as given, negative ones included.
    ContextSetError(context, -2, TEXT_TIMED_OUT);
    EXPECT_EQ(OrvoGetLastError(open.handle), -2);
    EXPECT_EQ(LastErrorText(open.handle), "Operation timed out");

    const std::string longText(300, 'x');
    // A 300-character text is cut to 255 characters, and the copy-out gives back the same 255.
    ContextSetError(context, 7, longText.c_str());
    EXPECT_EQ(OrvoGetLastError(open.handle), 7);
    EXPECT_EQ(std::strlen(context->lastErrorMessage), 255u);
    std::vector<char> big(1024, '#');
    EXPECT_EQ(OrvoGetLastErrorMessage(open.handle, big.data(), 1024), 0);
    EXPECT_EQ(std::string(big.data()), longText.substr(0, 255));

    // Missing context or text: nothing changes.
    ContextSetError(context, 9, nullptr);
    ContextSetError(nullptr, 9, "x");
    // The code stays 7 and the text keeps its 255 characters.
    EXPECT_EQ(OrvoGetLastError(open.handle), 7);
    EXPECT_EQ(std::strlen(context->lastErrorMessage), 255u);
}

TEST(ContextTest, InvalidHandlesAreNeverUsed) {
    OpenHandle live(OrvoOpenByGuid(&APP_GUID));
    ASSERT_NE(live.handle, nullptr);
    OrvoHandle closed = OrvoOpenByGuid(&APP_GUID);
    ASSERT_NE(closed, nullptr);
    OrvoClose(closed);
    // A copy of a live context at another address is not a handle either.
    auto lookalike = std::make_unique<DiscoveryContext>(*Context(live.handle));
    // Clearing the copy's queue pointer stops it from sharing the live context's queue if any call
    // acted on the copy.
    lookalike->resultQueue = nullptr;

    // Validity comes from the registry, not from the memory: a closed handle, arbitrary integers
    // and a byte-for-byte copy of a live context are all rejected.
    const struct {
        const char *name;
        OrvoHandle handle;
    } cases[] = {
        {"null", nullptr},
        {"closed", closed},
        {"small integer", reinterpret_cast<OrvoHandle>(uintptr_t{1})},
        {"unmapped", reinterpret_cast<OrvoHandle>(uintptr_t{0xDEADBEEF})},
        {"all ones", reinterpret_cast<OrvoHandle>(~uintptr_t{0})},
        {"copy of a context", reinterpret_cast<OrvoHandle>(lookalike.get())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidHandle(c.handle), 0);
        EXPECT_EQ(ContextFromHandle(c.handle), nullptr);
        // An invalid handle reports -1 as its last error and gets nothing written into the buffer.
        EXPECT_EQ(OrvoGetLastError(c.handle), -1);
        char buffer[8] = "#######";
        EXPECT_EQ(OrvoGetLastErrorMessage(c.handle, buffer, sizeof buffer), -1);
        EXPECT_STREQ(buffer, "#######");
        // Closing an invalid handle must do nothing; the copy is freed by its unique_ptr.
        OrvoClose(c.handle);
    }
    // None of that touched the open handle.
    EXPECT_EQ(IsValidHandle(live.handle), 1);
    EXPECT_EQ(LastErrorText(live.handle), "Operation succeeded");
}

TEST(ContextTest, CloseFreesQueuedRecordsAndIsHarmlessTwice) {
    OrvoHandle handle = OrvoOpenByGuid(&APP_GUID);
    ASSERT_NE(handle, nullptr);
    DiscoveryContext *context = Context(handle);
    for (int i = 0; i < 3; ++i) {
        // Records are queued by their address, held as a uintptr_t.
        ReplyRecord *record = RecordCreate(context);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(ListAppend(context->resultQueue, reinterpret_cast<uintptr_t>(record)), -1);
    }
    // PurgeResults empties the queue while the handle stays open.
    PurgeResults(context);
    EXPECT_EQ(ListCount(context->resultQueue), 0);
    for (int i = 0; i < 2; ++i) {
        ListAppend(context->resultQueue, reinterpret_cast<uintptr_t>(RecordCreate(context)));
    }
    OrvoClose(handle);  // the leak checker would report the two records
    // After close the handle is no longer registered, so the second close takes the invalid-handle
    // path.
    EXPECT_EQ(IsValidHandle(handle), 0);
    OrvoClose(handle);
    // PurgeResults without a context does nothing.
    PurgeResults(nullptr);
}

TEST(ContextTest, HandlesOfOneGuidAreIndependent) {
    OpenHandle first(OrvoOpenByGuid(&APP_GUID));
    OpenHandle second(OrvoOpenByGuid(&APP_GUID));
    ASSERT_NE(first.handle, nullptr);
    ASSERT_NE(second.handle, nullptr);
    ASSERT_NE(first.handle, second.handle);
    // An error set on one handle is not seen by another handle of the same GUID.
    ContextSetError(Context(first.handle), 1, TEXT_AUTH_FAILED);
    EXPECT_EQ(OrvoGetLastError(second.handle), 0);
    EXPECT_EQ(LastErrorText(first.handle), "Authentication Failed");
    // Each handle has its own queue and its own stop event.
    EXPECT_NE(Context(first.handle)->resultQueue, Context(second.handle)->resultQueue);
    EXPECT_NE(Context(first.handle)->stopEvent, Context(second.handle)->stopEvent);
}

TEST(ContextTest, GuidEquals) {
    OrvoGuid copy = APP_GUID;
    OrvoGuid lastByte = APP_GUID;
    lastByte.Data4[7] ^= 0x80;
    OrvoGuid firstByte = APP_GUID;
    firstByte.Data1 ^= 1;
    // GuidEquals returns 1 only for equal GUIDs; a null argument on either side, or on both, gives
    // 0.
    EXPECT_EQ(GuidEquals(&APP_GUID, &copy), 1);
    EXPECT_EQ(GuidEquals(&APP_GUID, &lastByte), 0);
    EXPECT_EQ(GuidEquals(&APP_GUID, &firstByte), 0);
    EXPECT_EQ(GuidEquals(&APP_GUID, nullptr), 0);
    EXPECT_EQ(GuidEquals(nullptr, &APP_GUID), 0);
    EXPECT_EQ(GuidEquals(nullptr, nullptr), 0);
    // The two zoku GUID constants hold the same value.
    EXPECT_EQ(GuidEquals(&ZOKU_FAMILY_GUID, &ZOKU_GUID), 1);
}

// The registry's lock exists before any call has looked a handle up, so the
// first users of the registry cannot race to create it. (Each test runs in a
// process of its own under ctest, so nothing has touched the registry here.)
TEST(ContextTest, RegistryLockExistsBeforeFirstUse) {
    EXPECT_NE(handleRegistry.lock, nullptr);
}

// Threads that open, check and close handles at the same moment each get a
// handle of their own, and the registry ends as it started.
TEST(ContextTest, ConcurrentOpenAndCloseKeepTheRegistryExact) {
    // Eight threads, each running 200 open-check-close rounds.
    constexpr int threadCount = 8;
    constexpr int rounds = 200;
    const int32_t registered = ListCount(&handleRegistry);
    // The barrier releases all threads together, so their registry calls overlap.
    std::barrier start(threadCount);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < rounds; ++i) {
                OrvoHandle handle = OrvoOpenByGuid(&APP_GUID);
                // A handle that opens with a non-zero last error also counts as a failure; a null
                // handle skips the error check by short-circuit.
                if (handle == nullptr || OrvoGetLastError(handle) != 0) {
                    ++failures;
                }
                // Closed even when null, which does nothing.
                OrvoClose(handle);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Each open was matched by a close, so the registry ends at its starting size.
    EXPECT_EQ(ListCount(&handleRegistry), registered);
}
