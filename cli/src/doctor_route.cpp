/*
 * Sends the kernel one rtnetlink RTM_GETROUTE request for the input route of a datagram with a
 * given source, destination and arriving interface. The verdict comes from the first decisive
 * reply message: an error message with a nonzero code gives Refused, and a route gives Accepted.
 * Anything else leaves Unknown with a detail text. ReversePathFilter separately reads one
 * rp_filter value from /proc.
 */
#include "doctor_route.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace orvocli {

namespace {

// Places the attribute at the aligned end of the message and grows nlmsg_len by its padded size.
// The caller's buffer must have room. Here the header with rtmsg takes 28 bytes and each 4-byte
// attribute takes 8, giving 52 in all, well within 256.
void AddAttribute(nlmsghdr *header, unsigned short type, const void *data, std::size_t length) {
    auto *attribute = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(header) + NLMSG_ALIGN(header->nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(attribute), data, length);
    header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

}  // namespace

InputRoute AskInputRoute(std::uint32_t source, std::uint32_t destination, int ifindex) {
    InputRoute route;
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        route.detail = std::string("cannot open a netlink socket: ") + std::strerror(errno);
        return route;
    }
    const timeval limit{2, 0};
    // The two-second receive timeout keeps recv from blocking forever when no answer comes.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    alignas(nlmsghdr) char request[256] = {};
    auto *header = reinterpret_cast<nlmsghdr *>(request);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    header->nlmsg_type = RTM_GETROUTE;
    header->nlmsg_flags = NLM_F_REQUEST;
    header->nlmsg_seq = 1;
    auto *message = static_cast<rtmsg *>(NLMSG_DATA(header));
    message->rtm_family = AF_INET;
    // Prefix lengths of 32 ask about these exact host addresses.
    message->rtm_dst_len = 32;
    message->rtm_src_len = 32;
    AddAttribute(header, RTA_DST, &destination, 4);
    AddAttribute(header, RTA_SRC, &source, 4);
    // Giving an incoming interface makes the kernel resolve an input route, as for a received
    // datagram.
    const std::uint32_t iif = static_cast<std::uint32_t>(ifindex);
    AddAttribute(header, RTA_IIF, &iif, 4);

    sockaddr_nl kernel{};
    // A zeroed nl_pid addresses the kernel itself.
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, request, header->nlmsg_len, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) < 0) {
        route.detail = std::string("cannot ask the kernel for a route: ") + std::strerror(errno);
        close(fd);
        return route;
    }
    alignas(nlmsghdr) char reply[8192];
    const ssize_t got = recv(fd, reply, sizeof reply, 0);
    // errno is saved before close can change it.
    const int cause = errno;
    close(fd);
    if (got < 0) {
        route.detail = std::string("no answer from the kernel about the route: ") + std::strerror(cause);
        return route;
    }
    std::size_t at = 0;
    const auto length = static_cast<std::size_t>(got);
    while (at + sizeof(nlmsghdr) <= length) {
        const auto *answer = reinterpret_cast<const nlmsghdr *>(reply + at);
        // A length smaller than a header, or one running past the received bytes, ends the walk
        // instead of looping or reading past the data.
        if (answer->nlmsg_len < sizeof(nlmsghdr) || at + answer->nlmsg_len > length)
            break;
        // An error message with code 0 is an acknowledgement, so the walk goes on to the next
        // message.
        if (answer->nlmsg_type == NLMSG_ERROR && answer->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(answer));
            if (error->error != 0) {
                route.answer = InputRoute::Answer::Refused;
                // The kernel reports a negative errno, which is stored here as a positive value.
                route.error = -error->error;
                return route;
            }
        } else if (answer->nlmsg_type == RTM_NEWROUTE) {
            route.answer = InputRoute::Answer::Accepted;
            return route;
        }
        // Messages are padded to netlink alignment, so the next one starts at the aligned length.
        at += NLMSG_ALIGN(answer->nlmsg_len);
    }
    // Reached when the reply held neither a route nor a refusal.
    route.detail = "the kernel's answer about the route could not be read";
    return route;
}

std::optional<int> ReversePathFilter(const std::string &interfaceOrAll) {
    // An empty name, a name containing '/' or a name starting with '.' is rejected, so the path
    // stays within one entry of the conf folder.
    if (interfaceOrAll.empty() || interfaceOrAll.find('/') != std::string::npos || interfaceOrAll[0] == '.')
        return std::nullopt;
    std::ifstream file("/proc/sys/net/ipv4/conf/" + interfaceOrAll + "/rp_filter");
    int value = 0;
    if (!(file >> value))
        return std::nullopt;
    return value;
}

}  // namespace orvocli
