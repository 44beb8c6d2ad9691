// For test programs that run the library without a lab: the program moves
// into a network namespace of its own before any test runs. That namespace
// holds only its loopback interface (down, and never used by the library),
// so a search started here finds no local address, opens no socket and
// sends nothing. Include from exactly one source file of the program.
#pragma once

#include <sched.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace private_network {

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // Runs on the main thread before any test starts a thread, so every
        // thread of the program is created inside the new namespace.
        ASSERT_EQ(unshare(CLONE_NEWNET), 0)
            << "cannot enter a private network namespace (needs root): " << std::strerror(errno);
    }
};

inline ::testing::Environment *const registered = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace private_network
