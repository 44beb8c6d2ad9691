// The next free address of a range for each selected device: `orvo plan`'s
// allocator, and the plan it writes for `orvo apply`.
#ifndef BRISEL_PROVISION_ADDRESS_RANGE_H
#define BRISEL_PROVISION_ADDRESS_RANGE_H

#include "provision/address_rules.h"
#include "provision/plan.h"

#include <orvo/orvo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace provision {

struct AddressRange {
    std::uint32_t first = 0, last = 0;  // network byte order
    std::uint32_t mask = 0, gateway = 0;
    bool keepInRange = false;
};

struct RangeAssignment {
    std::vector<std::uint32_t> addresses;  // one per selected device, in its order
    std::size_t missing = 0;               // devices left without an address
};

// The range's problems (FIRST after LAST, a range that leaves its subnet,
// a mask or gateway that breaks the address rules, a first or last address
// no device should get), as messages naming --range, --mask and --gateway.
std::vector<std::string> RangeProblems(const AddressRange &range);

// selected: sorted by current address. Skips the subnet's network and
// broadcast addresses, the gateway, every address that a device outside
// the selection reports and every address no device should get (local:
// this host's addresses); with keepInRange a selected device inside the
// range keeps its address.
RangeAssignment AssignAddresses(const std::vector<const DeviceRecord *> &selected,
                                const std::vector<const DeviceRecord *> &others, const AddressRange &range,
                                const LocalAddresses &local = {});

// The plan's rows: mac, ip, subnet_mask, gateway and dhcp (false) as wanted
// values, product and current_ip as guards; line numbers from 2, as in the
// file RangePlanCsv writes.
std::vector<PlanRow> RangePlanRows(const std::vector<const DeviceRecord *> &selected, const RangeAssignment &assignment,
                                   const AddressRange &range);

// The same plan as a CSV file (CR LF line ends).
std::string RangePlanCsv(const std::vector<const DeviceRecord *> &selected, const RangeAssignment &assignment,
                         const AddressRange &range);

}  // namespace provision

#endif
