// The kernel's own verdict on a datagram that arrived: the input route of
// (source, local destination, interface), asked over netlink. The kernel
// refuses it when its reverse-path filter would drop such a datagram.
#ifndef BRISEL_CLI_DOCTOR_ROUTE_H
#define BRISEL_CLI_DOCTOR_ROUTE_H

#include <cstdint>
#include <optional>
#include <string>

namespace orvocli {

struct InputRoute {
    enum class Answer { Accepted, Refused, Unknown };
    Answer answer = Answer::Unknown;
    int error = 0;       // the kernel's refusal (errno), for Refused
    std::string detail;  // why the question could not be asked, for Unknown
};

// Addresses in network order.
InputRoute AskInputRoute(std::uint32_t source, std::uint32_t destination, int ifindex);

// The rp_filter setting of one interface or of "all"; nothing when it
// cannot be read.
std::optional<int> ReversePathFilter(const std::string &interfaceOrAll);

}  // namespace orvocli

#endif
