// Whether the simulator runs in a network namespace of its own, checked
// before it opens a socket, so that it never plays devices on a real network
// by mistake.
#pragma once

#include <string>

namespace sim {

enum class Namespace {
    Own,      // not the machine's own network namespace
    Host,     // the namespace of process 1
    Unknown,  // the namespace files cannot be read (e.g. in a chroot without /proc)
};

struct NamespaceCheck {
    Namespace verdict;
    std::string why;  // for Unknown: what could not be read, and why
};

// Own when this process's namespace is not process 1's, or, where process 1's
// cannot be read, when it is one of the named namespaces that "ip netns"
// manages. The folders are parameters for the tests.
NamespaceCheck CheckNetworkNamespace(const std::string &procDir = "/proc", const std::string &namedDir = "/run/netns");

}  // namespace sim
