// For test programs that run the library without a lab: the program moves
// into a network namespace of its own before any test runs, so that nothing
// it sends can leave the machine. Include from exactly one source file of
// the program and register the environment there:
//
//   const auto *const environment =
//       ::testing::AddGlobalTestEnvironment(new private_network::Environment(private_network::LOOPBACK_ONLY));
//
// LOOPBACK_ONLY: the namespace holds only its loopback interface (down, and
// never used by the library): a search or query finds no local address and
// opens no socket.
// QUIET_INTERFACE: the namespace also holds one interface with a private
// address (10.77.0.1/24) and no device behind it: the library opens a socket
// there and sends its requests into a link where nobody answers. It is one
// end of a veth pair whose other end, in the same namespace, has no address.
#pragma once

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace private_network {

enum Interfaces { LOOPBACK_ONLY, QUIET_INTERFACE };

constexpr const char *QUIET_ADDRESS_TEXT = "10.77.0.1";

class Environment : public ::testing::Environment {
public:
    explicit Environment(Interfaces interfaces) : interfaces_(interfaces) {}

    void SetUp() override {
        // Runs on the main thread before any test starts a thread, so every
        // thread of the program is created inside the new namespace. The
        // namespace, and what it holds, goes when the program ends.
        ASSERT_EQ(unshare(CLONE_NEWNET), 0)
            << "cannot enter a private network namespace (needs root): " << std::strerror(errno);
        if (interfaces_ == QUIET_INTERFACE) {
            const std::string commands[] = {
                "ip link add quiet0 type veth peer name quiet1",
                std::string("ip addr add ") + QUIET_ADDRESS_TEXT + "/24 dev quiet0",
                "ip link set quiet0 up",
                "ip link set quiet1 up",
            };
            for (const std::string &command : commands) {
                ASSERT_EQ(std::system(command.c_str()), 0) << command;
            }
        }
    }

private:
    Interfaces interfaces_;
};

}  // namespace private_network
