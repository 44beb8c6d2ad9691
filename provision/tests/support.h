// Plans, found devices and their checks in a line or two, for the engine's
// tests and the tool's tests of what it shows of them.
#pragma once

#include "provision/live_check.h"
#include "provision/plan.h"

#include "record_format.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace provision {

inline std::uint32_t Ip(const char *text) {
    return *orvofmt::ParseIpv4(text);
}

inline orvofmt::Mac MacN(int n) {
    return {0x02, 0x4f, 0x0a, 0x4d, 0x01, static_cast<std::uint8_t>(n)};
}

inline std::string MacText(int n) {
    return orvofmt::MacText(MacN(n).data());
}

inline DeviceRecord Device(int n, const char *ip, const char *product = "Camera", bool dhcp = false) {
    DeviceRecord record{};
    record.size = sizeof record;
    const auto mac = MacN(n);
    std::memcpy(record.mac, mac.data(), 6);
    record.validFields =
        VALID_MAC | VALID_IP_ADDRESS | VALID_SUBNET_MASK | VALID_GATEWAY | VALID_DHCP | VALID_PRODUCT_NAME;
    record.ipAddress = Ip(ip);
    record.subnetMask = Ip("255.255.255.0");
    record.gateway = 0;
    record.dhcpEnabled = dhcp ? 1 : 0;
    std::strncpy(record.productName, product, sizeof record.productName - 1);
    return record;
}

// "mac,ip,subnet_mask" rows moving device n to an address.
inline std::string Moves(const std::vector<std::pair<int, const char *>> &moves) {
    std::string text = "mac,ip,subnet_mask\n";
    for (const auto &[n, ip] : moves)
        text += MacText(n) + "," + ip + ",255.255.255.0\n";
    return text;
}

inline std::vector<std::string> Messages(const std::vector<PlanProblem> &problems) {
    std::vector<std::string> out;
    for (const auto &problem : problems)
        out.push_back(std::to_string(problem.line) + ": " + problem.message);
    return out;
}

inline ::testing::AssertionResult HasProblem(const std::vector<PlanProblem> &problems, std::size_t line,
                                             const std::string &text) {
    for (const auto &problem : problems)
        if (problem.line == line && problem.message.find(text) != std::string::npos)
            return ::testing::AssertionSuccess();
    std::string all;
    for (const auto &message : Messages(problems))
        all += "\n  " + message;
    return ::testing::AssertionFailure() << "no problem on line " << line << " with '" << text << "' in:" << all;
}

// A device in a report: its hardware address and address, as far as the
// engine's tests look.
inline nlohmann::ordered_json TestRecordJson(const DeviceRecord &record) {
    nlohmann::ordered_json object;
    object["mac"] = orvofmt::MacText(record.mac);
    if ((record.validFields & VALID_IP_ADDRESS) != 0)
        object["ip"] = orvofmt::Ipv4Text(record.ipAddress);
    return object;
}

// The plan's check against the devices found; the plan is kept for the
// rest of the program, since the rows must outlive the check.
inline LiveCheck Check(const std::string &text, const std::vector<DeviceRecord> &found) {
    static std::vector<Plan> plans;
    plans.push_back(ParsePlan(text, {}));
    EXPECT_TRUE(plans.back().problems.empty()) << Messages(plans.back().problems).front();
    return CheckAgainstNetwork(plans.back(), found);
}

inline std::vector<std::string> Statuses(const LiveCheck &check) {
    std::vector<std::string> out;
    for (const auto &state : check.rows)
        out.push_back(StatusName(state.status));
    return out;
}

}  // namespace provision
