// The simulated devices: their state, the replies they write and the commands
// they carry out. No sockets here: a request goes in, the datagrams to send
// back (each with the time it is due) come out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"

namespace sim {

// Message types.
constexpr uint16_t kDiscoveryRequest = 1;
constexpr uint16_t kDiscoveryReply = 2;
constexpr uint16_t kSetNetworkRequest = 3;
constexpr uint16_t kRebootRequest = 5;
constexpr uint16_t kSetDhcpRequest = 7;

struct Outgoing {
    uint64_t dueMs = 0;  // on the monotonic clock
    Bytes data;
};

class DeviceSet {
public:
    // interfaceAddress (host order) supplies the default MAC and address.
    DeviceSet(const Config &config, uint32_t interfaceAddress);

    // Handles one received datagram at time nowMs and appends the replies to
    // send to its sender. Returns a short description of what was done (for
    // --verbose), empty when the datagram was ignored.
    std::string Handle(const uint8_t *data, size_t length, uint64_t nowMs, std::vector<Outgoing> &replies);

    size_t Count() const { return devices_.size(); }
    Mac MacOf(size_t index) const { return devices_[index].mac; }

private:
    struct Device {
        Mac mac{};
        uint32_t ip = 0, mask = 0, gateway = 0;  // host order
        uint8_t dhcp = 0;
        std::string product;
        std::array<uint8_t, 14> challenge{};  // the last one offered
        uint64_t downUntilMs = 0;             // rebooting until then
        bool silenced = false;                // --silent-after-command, once one was accepted
    };

    std::string HandleDiscovery(const uint8_t *data, size_t length, uint64_t nowMs, std::vector<Outgoing> &replies);
    std::string HandleCommand(uint16_t type, const uint8_t *data, size_t length, uint64_t nowMs,
                              std::vector<Outgoing> &replies);
    Bytes DiscoveryReply(Device &device);
    // The answer to a command: the configured result, error code and message
    // when accepted, the refusal's otherwise.
    Bytes CommandReply(const Device &device, uint16_t requestType, bool accepted) const;
    bool Authenticated(const Device &device, uint16_t type, const uint8_t *payload, size_t prefix,
                       size_t payloadLength) const;
    void Queue(const ReplyShape &shape, uint64_t nowMs, Bytes data, std::vector<Outgoing> &replies) const;
    void QueueRaw(const ReplyShape &shape, uint64_t nowMs, std::vector<Outgoing> &replies) const;
    Device *Find(const uint8_t *mac);
    bool Wants(uint8_t element) const;

    const Config &config_;
    std::vector<Device> devices_;
    uint64_t baseMac_ = 0;
};

// Wire helpers.
void PutHeader(Bytes &out, uint32_t magic, uint16_t type);  // payload length 0 for now
void SetPayloadLength(Bytes &out);                          // from the size of out
void PutElement(Bytes &out, uint8_t type, const uint8_t *value, size_t length);
void PadTo(Bytes &out, size_t size);  // unknown elements of type 200
bool CommandDigest(const std::array<uint8_t, 14> &challenge, const std::string &password, uint16_t type,
                   const uint8_t *payload, size_t prefix, uint8_t digest[16]);

}  // namespace sim
