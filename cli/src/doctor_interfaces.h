// The machine's IPv4 interfaces as the doctor reports them: every address
// with its subnet, and the state of the interface that holds it.
#ifndef BRISEL_CLI_DOCTOR_INTERFACES_H
#define BRISEL_CLI_DOCTOR_INTERFACES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvocli {

struct DoctorInterface {
    std::string name;
    int index = 0;
    std::uint32_t address = 0;  // IPv4, network order
    std::uint32_t netmask = 0;  // network order
    bool up = false;
    bool loopback = false;
    bool multicast = false;
    bool pointToPoint = false;

    int PrefixLength() const;
    // Whether address lies in this interface's subnet.
    bool InSubnet(std::uint32_t other) const;
};

// Every IPv4 address of the machine, one entry each; nothing and errno set
// when the system cannot list them.
std::optional<std::vector<DoctorInterface>> ListDoctorInterfaces();

}  // namespace orvocli

#endif
