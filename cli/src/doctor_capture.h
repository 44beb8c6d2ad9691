// Listening below the sockets: a packet socket on each interface that sees the
// UDP datagrams of the discovery protocol as they arrive, before the
// firewall and the routing decide about them. It only listens: no
// promiscuous mode, nothing sent, and a socket filter lets only UDP
// datagrams from or to the devices' port through.
#ifndef BRISEL_CLI_DOCTOR_CAPTURE_H
#define BRISEL_CLI_DOCTOR_CAPTURE_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvocli {

struct CapturedDatagram {
    int ifindex = 0;
    bool outgoing = false;  // sent by this machine
    std::chrono::system_clock::time_point when;
    std::uint32_t source = 0;  // IPv4, network order
    std::uint32_t destination = 0;
    std::uint16_t sourcePort = 0;  // host order
    std::uint16_t destinationPort = 0;
    std::vector<std::uint8_t> payload;  // the UDP payload
};

class PacketCapture {
public:
    enum class Opened { Ok, NotPermitted, Failed };

    PacketCapture() = default;
    ~PacketCapture();
    PacketCapture(const PacketCapture &) = delete;
    PacketCapture &operator=(const PacketCapture &) = delete;

    // Opens a socket on every interface index given. On NotPermitted or
    // Failed, error says why and nothing stays open.
    Opened Open(const std::vector<int> &ifindexes, std::string &error);
    // The sockets, for a readiness wait.
    const std::vector<int> &Fds() const { return fds_; }
    // Reads every datagram waiting on every socket into out.
    void ReadWaiting(std::vector<CapturedDatagram> &out);

private:
    void Close();
    std::vector<int> fds_;
};

}  // namespace orvocli

#endif
