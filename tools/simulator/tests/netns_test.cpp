// The simulator's check of its network namespace, on made-up folders in the
// place of /proc and /run/netns: a namespace file is the same namespace as
// another exactly when it is the same file (a hard link here).
#include "netns.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/simulator_netns_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // proc/self/ns/net: this process's namespace.
    void Own() {
        fs::create_directories(root_ / "proc/self/ns");
        std::ofstream(root_ / "proc/self/ns/net") << "own";
    }
    // proc/1/ns/net: process 1's, the same file as ours or another.
    void Host(bool same) {
        fs::create_directories(root_ / "proc/1/ns");
        if (same)
            fs::create_hard_link(root_ / "proc/self/ns/net", root_ / "proc/1/ns/net");
        else
            std::ofstream(root_ / "proc/1/ns/net") << "host";
    }
    // run/netns/NAME: a named namespace, ours or another.
    void Named(const char *name, bool ours) {
        fs::create_directories(root_ / "run/netns");
        if (ours)
            fs::create_hard_link(root_ / "proc/self/ns/net", root_ / "run/netns" / name);
        else
            std::ofstream(root_ / "run/netns" / name) << name;
    }
    sim::NamespaceCheck Check() const {
        return sim::CheckNetworkNamespace((root_ / "proc").string(), (root_ / "run/netns").string());
    }

    fs::path root_;
};

TEST_F(NetnsTest, OwnNamespaceDiffersFromProcessOne) {
    Own();
    Host(false);
    EXPECT_EQ(Check().verdict, sim::Namespace::Own);
}

TEST_F(NetnsTest, ProcessOnesNamespaceIsTheHost) {
    Own();
    Host(true);
    Named("lab-d1", true);  // process 1's answer comes first
    EXPECT_EQ(Check().verdict, sim::Namespace::Host);
}

TEST_F(NetnsTest, WithoutProcessOneANamedNamespaceIsOwn) {
    Own();
    Named("other", false);
    Named("lab-d1", true);
    EXPECT_EQ(Check().verdict, sim::Namespace::Own);
}

// Where nothing can be read, as in a chroot without /proc, the check cannot
// tell, and says what it could not read: it does not claim the host's.
TEST_F(NetnsTest, UnreadableFilesCannotTell) {
    const sim::NamespaceCheck noProc = Check();
    EXPECT_EQ(noProc.verdict, sim::Namespace::Unknown);
    EXPECT_NE(noProc.why.find("proc/self/ns/net"), std::string::npos) << noProc.why;

    Own();
    const sim::NamespaceCheck noHost = Check();
    EXPECT_EQ(noHost.verdict, sim::Namespace::Unknown);
    EXPECT_NE(noHost.why.find("proc/1/ns/net"), std::string::npos) << noHost.why;

    Named("other", false);
    EXPECT_EQ(Check().verdict, sim::Namespace::Unknown);
}

}  // namespace
