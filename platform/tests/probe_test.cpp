// Both ways of reading memory that may not be there, including the one used
// only where the kernel bars the other.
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

class Probe : public testing::TestWithParam<Method> {
protected:
    void SetUp() override { ASSERT_TRUE(pages.ok()); }
    // Pages: 0 read-write, 1 unmapped, 2 read-only, 3 no access.
    Pages pages{{Page::ReadWrite, Page::Unmapped, Page::ReadOnly, Page::NoAccess}, 'p'};
    size_t page = pages.pageSize();
};

} // namespace

TEST_P(Probe, CopiesReadableBytes)
{
    char *source = pages.at(0, 100);
    std::memcpy(source, "some bytes", 10);
    char target[10] = {};
    ASSERT_TRUE(pf::probe::Copy(GetParam(), target, source, sizeof target));
    EXPECT_EQ(std::memcmp(target, "some bytes", 10), 0);

    std::vector<char> whole(page);
    ASSERT_TRUE(pf::probe::Copy(GetParam(), whole.data(), pages.at(2), page));
    EXPECT_EQ(whole[0], 'p');
    EXPECT_EQ(whole[page - 1], 'p');
    EXPECT_TRUE(pf::probe::Copy(GetParam(), target, nullptr, 0));
}

TEST_P(Probe, CopyFailsOnUnreadableBytes)
{
    char target[16];
    EXPECT_FALSE(pf::probe::Copy(GetParam(), target, pages.at(1), 1)) << "unmapped";
    EXPECT_FALSE(pf::probe::Copy(GetParam(), target, pages.at(3), 1)) << "no access";
    EXPECT_FALSE(pf::probe::Copy(GetParam(), target, pages.beforeEnd(0, 8), 16)) << "into a hole";
    EXPECT_FALSE(pf::probe::Copy(GetParam(), target, nullptr, 1)) << "null";
}

TEST_P(Probe, ReadableLooksAtEveryPage)
{
    const Method method = GetParam();
    EXPECT_TRUE(pf::probe::Readable(method, pages.at(0), page));
    EXPECT_TRUE(pf::probe::Readable(method, pages.at(2), page));
    EXPECT_FALSE(pf::probe::Readable(method, pages.at(0), page + 1));
    EXPECT_FALSE(pf::probe::Readable(method, pages.at(1, 5), 1));
    EXPECT_FALSE(pf::probe::Readable(method, pages.beforeEnd(2, 1), 2));
    EXPECT_FALSE(pf::probe::Readable(method, pages.at(3), 1));
}

TEST_P(Probe, ManyThreadsAtOnce)
{
    const Method method = GetParam();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            char target[32];
            for (int i = 0; i < 300; ++i) {
                if (!pf::probe::Copy(method, target, pages.at(0), sizeof target) || target[31] != 'p')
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

INSTANTIATE_TEST_SUITE_P(Methods, Probe, testing::Values(Method::ProcessVm, Method::Pipe),
                         [](const testing::TestParamInfo<Method> &param) {
                             return param.param == Method::ProcessVm ? "ProcessVm" : "Pipe";
                         });

TEST(ProbeWritable, TellsWritableFromProtectedPages)
{
    Pages pages{{Page::ReadWrite, Page::ReadOnly, Page::NoAccess, Page::Unmapped}};
    ASSERT_TRUE(pages.ok());
    if (pf::probe::Writable(pages.at(0), 1) == pf::probe::Answer::Unknown)
        GTEST_SKIP() << "this kernel cannot prepare pages for writing";
    const size_t page = pages.pageSize();
    using pf::probe::Answer;
    EXPECT_EQ(pf::probe::Writable(pages.at(0), page), Answer::Yes);
    EXPECT_EQ(pf::probe::Writable(pages.at(0, 10), 1), Answer::Yes) << "start inside a page";
    EXPECT_EQ(pf::probe::Writable(pages.at(0), page + 1), Answer::No);
    EXPECT_EQ(pf::probe::Writable(pages.at(1), 1), Answer::No) << "read-only";
    EXPECT_EQ(pf::probe::Writable(pages.at(2), 1), Answer::No) << "no access";
    EXPECT_EQ(pf::probe::Writable(pages.at(3), 1), Answer::No) << "unmapped";
}

TEST(ProbeChoice, PrefersTheSingleCallWhereAllowed)
{
    // Either method is correct; this shows which one the library runs here.
    const Method method = pf::probe::Preferred();
    RecordProperty("method", method == Method::ProcessVm ? "ProcessVm" : "Pipe");
    char byte = 'q';
    EXPECT_TRUE(pf::probe::Readable(method, &byte, 1));
}
