/*
 * Checks PfCanRead, PfCanWrite and PfCanReadString, which answer 1 or 0 for whether a range or a
 * NUL-ended string can be accessed. They run against pages that the Pages helper maps with chosen
 * protections, and against stack, heap, static and code memory. The table-driven tests turn a page
 * index plus a signed offset into a start pointer, so a range can begin just before a page
 * boundary and cross it. The expected answers show that one bad page anywhere fails the whole
 * range, that null fails even with zero length, and that zero length elsewhere passes.
 */
#include "pages.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <string>

using pftest::Page;
using pftest::Pages;

namespace {

// Pages: 0 read-write, 1 unmapped, 2 read-write, 3 no access, 4 read-only.
class Pointers : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pages.ok()); }
    Pages pages{Page::ReadWrite, Page::Unmapped, Page::ReadWrite, Page::NoAccess, Page::ReadOnly};
    // Declared after pages because members initialise in declaration order, and pageSize is read
    // from the finished mapping.
    size_t page = pages.pageSize();
};

struct RangeCase {
    const char *name;
    size_t page;  // where the range starts: page index ...
    long offset;  // ... plus this offset (negative: before the page's start)
    size_t length;
    int readable;
    int writable;
};

}  // namespace

TEST_F(Pointers, RangesAreJudgedByEveryPageTheyTouch) {
    // In "into a hole" the range starts at the last byte of page 0 with length 2, so its second
    // byte is the first byte of unmapped page 1 and both checks give 0. "zero length anywhere
    // non-null" points into unmapped page 1 yet passes, so an empty range is judged without
    // touching its page.
    const RangeCase cases[] = {
        {"one byte", 0, 0, 1, 1, 1},
        {"whole page", 0, 0, page, 1, 1},
        {"last byte before a hole", 0, static_cast<long>(page) - 1, 1, 1, 1},
        {"into a hole", 0, static_cast<long>(page) - 1, 2, 0, 0},
        {"inside a hole", 1, 10, 4, 0, 0},
        {"from a hole into mapped memory", 1, static_cast<long>(page) - 1, 2, 0, 0},
        {"into a no-access page", 2, static_cast<long>(page) - 8, 16, 0, 0},
        {"inside a no-access page", 3, 0, 1, 0, 0},
        {"read-only page", 4, 0, page, 1, 0},
        {"from no-access into read-only", 3, static_cast<long>(page) - 1, 2, 0, 0},
        {"many pages ending in a hole", 0, 0, 2 * page, 0, 0},
        {"zero length anywhere non-null", 1, 0, 0, 1, 1},
    };
    for (const RangeCase &c : cases) {
        char *p = pages.at(c.page) + c.offset;
        EXPECT_EQ(PfCanRead(p, c.length), c.readable) << c.name;
        EXPECT_EQ(PfCanWrite(p, c.length), c.writable) << c.name;
    }
}

TEST_F(Pointers, NullAndWrappingRangesFail) {
    // Null is refused even with length 0, unlike a zero-length range at a non-null address.
    for (size_t length : {size_t{0}, size_t{1}, size_t{852}}) {
        EXPECT_EQ(PfCanRead(nullptr, length), 0) << length;
        EXPECT_EQ(PfCanWrite(nullptr, length), 0) << length;
    }
    char *start = pages.at(0);
    // SIZE_MAX bytes from a real page, and 8 bytes from UINTPTR_MAX - 3, both end past the top of
    // the address space; each must give 0 rather than wrap to a low address.
    EXPECT_EQ(PfCanRead(start, SIZE_MAX), 0);
    EXPECT_EQ(PfCanWrite(start, SIZE_MAX), 0);
    EXPECT_EQ(PfCanRead(reinterpret_cast<void *>(UINTPTR_MAX - 3), 8), 0);
}

TEST_F(Pointers, OrdinaryMemoryPasses) {
    char onStack[852];
    auto onHeap = std::make_unique<char[]>(100000);
    static const char kConstant[] = "constant";
    static char global[64];
    EXPECT_EQ(PfCanRead(onStack, sizeof onStack), 1);
    EXPECT_EQ(PfCanWrite(onStack, sizeof onStack), 1);
    EXPECT_EQ(PfCanRead(onHeap.get(), 100000), 1);
    EXPECT_EQ(PfCanWrite(onHeap.get(), 100000), 1);
    EXPECT_EQ(PfCanRead(global, sizeof global), 1);
    EXPECT_EQ(PfCanWrite(global, sizeof global), 1);
    EXPECT_EQ(PfCanRead(kConstant, sizeof kConstant), 1);
    // The const_cast only lets the call compile; the static const array is expected to sit in
    // read-only data, so the write check gives 0.
    EXPECT_EQ(PfCanWrite(const_cast<char *>(kConstant), sizeof kConstant), 0) << "read-only data";
    EXPECT_EQ(PfCanRead(reinterpret_cast<const void *>(&PfCanRead), 16), 1) << "code";
    EXPECT_EQ(PfCanWrite(reinterpret_cast<void *>(&PfCanRead), 16), 0) << "code";
}

TEST_F(Pointers, WriteCheckLeavesTheBytesAlone) {
    char *p = pages.at(2);
    // Page 2 is read-write, and every byte must still hold 'x' afterwards, the fill this test
    // expects from Pages: probing for write must not store into the range.
    EXPECT_EQ(PfCanWrite(p, page), 1);
    for (size_t i = 0; i < page; ++i)
        ASSERT_EQ(p[i], 'x') << i;
}

TEST_F(Pointers, StringsAreReadUpToTheirEndOrTheLimit) {
    // Each text lies at the end of a page of 'x' followed by a hole or by a
    // page without access.
    Pages beforeHole{Page::ReadWrite, Page::Unmapped};
    Pages beforeBarrier{Page::ReadWrite, Page::NoAccess};
    Pages unendedBeforeHole{Page::ReadWrite, Page::Unmapped};
    Pages unendedBeforeBarrier{Page::ReadWrite, Page::NoAccess};
    ASSERT_TRUE(beforeHole.ok() && beforeBarrier.ok() && unendedBeforeHole.ok() && unendedBeforeBarrier.ok());
    // beforeEnd(0, 4) gives the last 4 bytes of page 0, so "abc" and its NUL fill them exactly and
    // the NUL is the final byte before the hole.
    char *text = beforeHole.beforeEnd(0, 4);
    std::memcpy(text, "abc", 4);
    char *textBeforeNoAccess = beforeBarrier.beforeEnd(0, 5);
    std::memcpy(textBeforeNoAccess, "wxyz", 5);
    // These are three bytes before the hole with no NUL among them. With limit 3 every examined
    // byte is mapped and the check passes; with limit 4 the fourth byte is in the hole and it
    // fails.
    const char *unended = unendedBeforeHole.beforeEnd(0, 3);
    const char *longText = unendedBeforeBarrier.at(0);

    struct {
        const char *name;
        const char *s;
        size_t maxLength;
        int expected;
    } const cases[] = {
        {"null", nullptr, 255, 0},
        {"null, no length", nullptr, 0, 0},
        {"ends before a hole", text, 255, 1},
        {"ends exactly at its limit", text, 4, 1},
        {"limit before the end", text, 2, 1},
        {"runs into a hole", unended, 255, 0},
        {"runs into a hole, limit before it", unended, 3, 1},
        {"limit one past the hole's edge", unended, 4, 0},
        {"ends before a no-access page", textBeforeNoAccess, 255, 1},
        {"page without a NUL into no-access", longText, SIZE_MAX, 0},
        {"page without a NUL, limit within", longText, page, 1},
        {"starts in a hole", pages.at(1), 255, 0},
        {"starts in a hole, no length", pages.at(1), 0, 1},
        {"starts in a no-access page", pages.at(3), 1, 0},
        {"read-only page", pages.at(4), 10, 1},
        {"near the end of the address space", reinterpret_cast<const char *>(UINTPTR_MAX - 3), 255, 0},
        {"literal", "password", 255, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PfCanReadString(c.s, c.maxLength), c.expected) << c.name;
}

TEST(PointersWide, LongRangesOverManyPages) {
    // More pages than one batch of the read check covers, with the hole far
    // in: every batch must be looked at.
    constexpr size_t kPages = 200;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *mapped = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char *base = static_cast<char *>(mapped);
    EXPECT_EQ(PfCanRead(base, kPages * page), 1);
    EXPECT_EQ(PfCanWrite(base, kPages * page), 1);
    // Only page 150 becomes PROT_NONE; the ranges below cover pages 0 to 149 and 151 to 199 and
    // must still pass, so only a span that includes page 150 meets the barrier.
    ASSERT_EQ(mprotect(base + 150 * page, page, PROT_NONE), 0);
    EXPECT_EQ(PfCanRead(base, kPages * page), 0);
    EXPECT_EQ(PfCanWrite(base, kPages * page), 0);
    EXPECT_EQ(PfCanRead(base, 150 * page), 1);
    EXPECT_EQ(PfCanRead(base + 151 * page, 49 * page), 1);
    munmap(base, kPages * page);
}
