/*
 * Checks an address range given as --range, --mask and --gateway, hands the chosen devices
 * addresses from it, and writes the result as plan rows or as plan CSV. Every address is kept in
 * network order and turned to host order only to compare or count. RangeProblems is meant to pass
 * before AssignAddresses runs. RangePlanRows and RangePlanCsv both read the selected devices and
 * the assignment by the same index i.
 */
#include "provision/address_range.h"

#include "device_keys.h"
#include "record_format.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <set>

namespace provision {

namespace {

using orvofmt::HasField;

// Compares in host order, because network-order values do not sort as addresses do.
bool InRange(const AddressRange &range, std::uint32_t networkOrder) {
    const std::uint32_t host = ntohl(networkOrder);
    return host >= ntohl(range.first) && host <= ntohl(range.last);
}

}  // namespace

std::vector<std::string> RangeProblems(const AddressRange &range) {
    std::vector<std::string> problems;
    const std::uint32_t first = ntohl(range.first), last = ntohl(range.last), mask = ntohl(range.mask);
    if (first > last)
        problems.push_back("--range " + orvofmt::Ipv4Text(range.first) + "-" + orvofmt::Ipv4Text(range.last) +
                           " starts after it ends");
    // The subnet checks below need a contiguous mask, so they are not run with a broken one.
    if (!ContiguousMask(range.mask)) {
        problems.push_back("--mask " + orvofmt::Ipv4Text(range.mask) +
                           " is not a contiguous subnet mask (ones, then zeros: e.g. 255.255.255.0)");
        return problems;
    }
    if ((first & mask) != (last & mask))
        problems.push_back("--range " + orvofmt::Ipv4Text(range.first) + "-" + orvofmt::Ipv4Text(range.last) +
                           " leaves the subnet " + SubnetText(range.first, range.mask) + " of its first address");
    const std::uint32_t gateway = ntohl(range.gateway);
    // A gateway of 0 stands for no gateway and is not checked.
    if (gateway != 0 && (gateway & mask) != (first & mask))
        problems.push_back("--gateway " + orvofmt::Ipv4Text(range.gateway) + " is not in the subnet " +
                           SubnetText(range.first, range.mask) + " of the range");
    // The ends of the range as a device's address: a gateway there is only
    // skipped, so it is not held to them.
    for (const std::uint32_t end : {range.first, range.last})
        for (auto &refusal : AddressRefusals(end, range.mask, range.gateway == end ? 0 : range.gateway, {},
                                             AddressNames{"--range", "--mask", "--gateway"}))
            if (std::find(problems.begin(), problems.end(), refusal) == problems.end())
                problems.push_back(std::move(refusal));
    return problems;
}

RangeAssignment AssignAddresses(const std::vector<const DeviceRecord *> &selected,
                                const std::vector<const DeviceRecord *> &others, const AddressRange &range,
                                const LocalAddresses &local) {
    // An address apply would refuse is none to give.
    const auto refused = [&](std::uint32_t host) {
        // The check uses gateway 0 because the gateway is already in taken and would otherwise
        // refuse every address.
        return !AddressRefusals(htonl(host), range.mask, 0, local).empty();
    };
    std::set<std::uint32_t> taken;  // host order
    const std::uint32_t mask = ntohl(range.mask);
    const std::uint32_t network = ntohl(range.first) & mask;
    // The network and broadcast addresses are kept free only for masks of 30 bits or fewer; with
    // /31 and /32 masks every address can be handed out.
    if (std::popcount(mask) <= 30) {
        taken.insert(network);
        taken.insert(network | ~mask);
    }
    if (range.gateway != 0)
        taken.insert(ntohl(range.gateway));
    // Addresses held by devices outside the selection are never handed out.
    for (const DeviceRecord *record : others)
        if (HasField(*record, VALID_IP_ADDRESS))
            taken.insert(ntohl(record->ipAddress));
    RangeAssignment assignment;
    // An address of 0 means the device got none; missing counts those devices.
    assignment.addresses.assign(selected.size(), 0);
    std::vector<bool> kept(selected.size(), false);
    // A device keeps its address only when it is in range and not refused. If two devices share an
    // address, insert fails for the second one, so that device gets a new address.
    if (range.keepInRange) {
        for (std::size_t i = 0; i < selected.size(); ++i) {
            const DeviceRecord &record = *selected[i];
            if (HasField(record, VALID_IP_ADDRESS) && InRange(range, record.ipAddress) &&
                !refused(ntohl(record.ipAddress)) && taken.insert(ntohl(record.ipAddress)).second) {
                assignment.addresses[i] = record.ipAddress;
                kept[i] = true;
            }
        }
    }
    std::uint64_t next = ntohl(range.first);
    const std::uint64_t last = ntohl(range.last);
    for (std::size_t i = 0; i < selected.size(); ++i) {
        if (kept[i])
            continue;
        // next only moves forward, so devices get the lowest free addresses in their selection
        // order.
        while (next <= last &&
               (taken.count(static_cast<std::uint32_t>(next)) != 0 || refused(static_cast<std::uint32_t>(next))))
            ++next;
        if (next > last) {
            ++assignment.missing;
            continue;
        }
        assignment.addresses[i] = htonl(static_cast<std::uint32_t>(next++));
    }
    return assignment;
}

std::vector<PlanRow> RangePlanRows(const std::vector<const DeviceRecord *> &selected, const RangeAssignment &assignment,
                                   const AddressRange &range) {
    std::vector<PlanRow> rows;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const DeviceRecord &record = *selected[i];
        PlanRow row;
        row.line = i + 2;  // after the header
        std::copy(record.mac, record.mac + 6, row.mac.begin());
        row.ip = assignment.addresses[i];
        row.mask = range.mask;
        row.gateway = range.gateway;
        row.gatewayGiven = true;
        row.dhcp = false;
        // The reported product and current address become the row's guards.
        if (HasField(record, VALID_PRODUCT_NAME))
            row.product = orvofmt::DeviceText(record.productName, sizeof record.productName);
        if (HasField(record, VALID_IP_ADDRESS))
            row.currentIp = record.ipAddress;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string RangePlanCsv(const std::vector<const DeviceRecord *> &selected, const RangeAssignment &assignment,
                         const AddressRange &range) {
    // Only these seven columns are written; any column left out keeps its empty default.
    std::string out = "mac,ip,subnet_mask,gateway,dhcp,product,current_ip";
    out += orvofmt::kCsvLineEnd;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const DeviceRecord &record = *selected[i];
        out += orvofmt::MacText(record.mac) + "," + orvofmt::Ipv4Text(assignment.addresses[i]) + "," +
               orvofmt::Ipv4Text(range.mask) + "," + orvofmt::Ipv4Text(range.gateway) + ",false,";
        if (HasField(record, VALID_PRODUCT_NAME))
            out += orvofmt::CsvField(orvofmt::DeviceText(record.productName, sizeof record.productName));
        out += ",";
        if (HasField(record, VALID_IP_ADDRESS))
            out += orvofmt::Ipv4Text(record.ipAddress);
        out += orvofmt::kCsvLineEnd;
    }
    return out;
}

}  // namespace provision
