// Every way of looking at memory that may not be there, including those used
// only where the kernel bars the better ones.
#include "pages.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using pf::probe::Method;
using pftest::Page;
using pftest::Pages;

namespace {

// Gives the suffix gtest shows for each instantiation; "Unknown" covers a value outside the three
// listed cases.
std::string NameOf(const testing::TestParamInfo<Method> &param) {
    switch (param.param) {
    case Method::Populate:
        return "Populate";
    case Method::ProcessVm:
        return "ProcessVm";
    case Method::Pipe:
        return "Pipe";
    }
    return "Unknown";
}

class Probe : public testing::TestWithParam<Method> {
protected:
    void SetUp() override {
        ASSERT_TRUE(pages.ok());
        // Support is checked per test, so a method this kernel lacks skips instead of failing.
        if (!pf::probe::Supported(GetParam()))
            GTEST_SKIP() << "not available on this kernel";
    }
    // Pages: 0 read-write, 1 unmapped, 2 read-only, 3 no access.
    Pages pages{{Page::ReadWrite, Page::Unmapped, Page::ReadOnly, Page::NoAccess}, 'p'};
    // Follows pages so the mapping exists when pageSize is read; the fill 'p' is what
    // CopiesReadableBytes checks for in page 2.
    size_t page = pages.pageSize();
};

class ProbeRange : public Probe {};
class ProbeCopy : public Probe {};

}  // namespace

TEST_P(ProbeRange, LooksAtEveryPage) {
    const Method method = GetParam();
    EXPECT_TRUE(pf::probe::Readable(method, pages.at(0), page));
    EXPECT_TRUE(pf::probe::Readable(method, pages.at(2), page));
    // Zero bytes at a mapped start count as readable.
    EXPECT_TRUE(pf::probe::Readable(method, pages.at(0, 9), 0));
    // One byte past page 0 is the first byte of unmapped page 1.
    EXPECT_FALSE(pf::probe::Readable(method, pages.at(0), page + 1));
    EXPECT_FALSE(pf::probe::Readable(method, pages.at(1, 5), 1));
    // This is the last byte of read-only page 2 and the first byte of no-access page 3, so a
    // readable start does not save the range.
    EXPECT_FALSE(pf::probe::Readable(method, pages.beforeEnd(2, 1), 2));
    EXPECT_FALSE(pf::probe::Readable(method, pages.at(3), 1));
}

TEST_P(ProbeRange, LooksBeyondTheFirstBatchOfPages) {
    // A barrier far into a long range: page 150 of 200 has no access.
    std::vector<Page> states(200, Page::ReadWrite);
    states[150] = Page::NoAccess;
    Pages run(states);
    ASSERT_TRUE(run.ok());
    EXPECT_FALSE(pf::probe::Readable(GetParam(), run.at(0), 200 * page));
    // Starting one byte into page 100 and spanning 51 pages, the range covers all of page 150.
    EXPECT_FALSE(pf::probe::Readable(GetParam(), run.at(100, 1), 51 * page));
    EXPECT_TRUE(pf::probe::Readable(GetParam(), run.at(0), 150 * page));
    EXPECT_TRUE(pf::probe::Readable(GetParam(), run.at(151), 49 * page));
}

TEST_P(ProbeRange, ManyThreadsAtOnce) {
    const Method method = GetParam();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Four threads each make 300 good and 300 bad checks on the shared fixture; any answer that
    // differs from the single-threaded one is counted in wrong.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                if (!pf::probe::Readable(method, pages.at(0, 7), 64))
                    ++wrong;
                if (pf::probe::Readable(method, pages.at(3), 1))
                    ++wrong;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Methods, ProbeRange, testing::Values(Method::Populate, Method::ProcessVm, Method::Pipe),
                         NameOf);

TEST_P(ProbeCopy, CopiesReadableBytes) {
    // Starting 100 bytes in, the 10 copied bytes stay inside read-write page 0.
    char *source = pages.at(0, 100);
    std::memcpy(source, "some bytes", 10);
    char target[10] = {};
    ASSERT_TRUE(pf::probe::Copy(GetParam(), target, source, sizeof target));
    EXPECT_EQ(std::memcmp(target, "some bytes", 10), 0);

    std::vector<char> whole(page);
    ASSERT_TRUE(pf::probe::Copy(GetParam(), whole.data(), pages.at(2), page));
    EXPECT_EQ(whole[0], 'p');
    EXPECT_EQ(whole[page - 1], 'p');
    // A zero-length copy succeeds even from null, while FailsOnUnreadableBytes shows a one-byte
    // copy from null fails.
    EXPECT_TRUE(pf::probe::Copy(GetParam(), target, nullptr, 0));
}

TEST_P(ProbeCopy, FailsOnUnreadableBytes) {
    char target[16];
    EXPECT_FALSE(pf::probe::Copy(GetParam(), target, pages.at(1), 1)) << "unmapped";
    EXPECT_FALSE(pf::probe::Copy(GetParam(), target, pages.at(3), 1)) << "no access";
    // The copy starts 8 bytes before the end of page 0 and asks for 16, so it runs 8 bytes into
    // the hole and fails as a whole.
    EXPECT_FALSE(pf::probe::Copy(GetParam(), target, pages.beforeEnd(0, 8), 16)) << "into a hole";
    EXPECT_FALSE(pf::probe::Copy(GetParam(), target, nullptr, 1)) << "null";
}

TEST_P(ProbeCopy, ManyThreadsAtOnce) {
    const Method method = GetParam();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            char target[32];
            const char mark = static_cast<char>('a' + t);
            // Each thread owns the 32 bytes at t * 64, so the four slices never overlap; a target
            // whose first or last byte lacks the thread's mark came from another thread's slice.
            char *mine = pages.at(0, static_cast<size_t>(t) * 64);
            std::memset(mine, mark, sizeof target);
            for (int i = 0; i < 300; ++i) {
                if (!pf::probe::Copy(method, target, mine, sizeof target) || target[0] != mark || target[31] != mark)
                    ++wrong;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0) << "a copy failed or carried another thread's bytes";
}

// Copy is instantiated for ProcessVm and Pipe only; Populate is exercised by the range checks and
// by Writable.
INSTANTIATE_TEST_SUITE_P(Methods, ProbeCopy, testing::Values(Method::ProcessVm, Method::Pipe), NameOf);

TEST(ProbeWritable, TellsWritableFromProtectedPages) {
    // Writable takes no Method; support for Populate decides whether this test can run here.
    if (!pf::probe::Supported(Method::Populate))
        GTEST_SKIP() << "this kernel cannot prepare pages for writing";
    Pages pages{{Page::ReadWrite, Page::ReadOnly, Page::NoAccess, Page::Unmapped}};
    ASSERT_TRUE(pages.ok());
    const size_t page = pages.pageSize();
    EXPECT_TRUE(pf::probe::Writable(pages.at(0), page));
    EXPECT_TRUE(pf::probe::Writable(pages.at(0, 10), 1)) << "start inside a page";
    EXPECT_FALSE(pf::probe::Writable(pages.at(0), page + 1));
    EXPECT_FALSE(pf::probe::Writable(pages.at(1), 1)) << "read-only";
    EXPECT_FALSE(pf::probe::Writable(pages.at(2), 1)) << "no access";
    EXPECT_FALSE(pf::probe::Writable(pages.at(3), 1)) << "unmapped";
}
