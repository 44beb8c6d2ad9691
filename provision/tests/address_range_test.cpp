// orvo plan's addresses: the next free address of a range for each device.
#include "provision/address_range.h"

#include "provision/live_check.h"
#include "provision/plan.h"
#include "support.h"

#include "record_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace provision {
namespace {

TEST(PlanRange, SkipsWhatIsTakenAndFailsWhenShort) {
    const DeviceRecord a = Device(2, "10.77.1.2"), b = Device(3, "10.77.1.52"), c = Device(4, "10.77.1.200"),
                       printer = Device(9, "10.77.1.50", "Printer");
    AddressRange range{Ip("10.77.1.49"), Ip("10.77.1.60"), Ip("255.255.255.0"), Ip("10.77.1.49"), false};
    const std::vector<const DeviceRecord *> selected = {&a, &b, &c}, others = {&printer};
    auto assignment = AssignAddresses(selected, others, range);
    EXPECT_EQ(assignment.missing, 0u);
    // .49 is the gateway and .50 the printer's, so the first device gets .51; the other two follow
    // at .52 and .53.
    EXPECT_EQ(assignment.addresses, (std::vector<std::uint32_t>{Ip("10.77.1.51"), Ip("10.77.1.52"), Ip("10.77.1.53")}));
    // For these devices the expected list does not change when keepInRange is set.
    range.keepInRange = true;
    assignment = AssignAddresses(selected, others, range);
    EXPECT_EQ(assignment.addresses, (std::vector<std::uint32_t>{Ip("10.77.1.51"), Ip("10.77.1.52"), Ip("10.77.1.53")}));
    range.first = Ip("10.77.1.0");
    range.last = Ip("10.77.1.1");  // .0 is the network address
    assignment = AssignAddresses(selected, others, range);
    // Only .1 is left once .0 is excluded, so of three devices two get no address.
    EXPECT_EQ(assignment.missing, 2u);
    // The plan it writes is a plan apply reads, with its guards.
    range = {Ip("10.77.1.49"), Ip("10.77.1.60"), Ip("255.255.255.0"), Ip("10.77.1.49"), false};
    // The CSV written for the assignment is parsed back with no options; its first row carries
    // device a's current address and product.
    const Plan plan = ParsePlan(RangePlanCsv(selected, AssignAddresses(selected, others, range), range), {});
    ASSERT_TRUE(plan.problems.empty());
    EXPECT_EQ(*plan.rows[0].currentIp, Ip("10.77.1.2"));
    EXPECT_EQ(*plan.rows[0].product, "Camera");
    EXPECT_TRUE(RangeProblems({Ip("10.77.1.9"), Ip("10.77.2.1"), Ip("255.255.255.0"), 0, false}).size() == 1);
}

TEST(PlanRange, GivesNoAddressApplyWouldRefuse) {
    const DeviceRecord a = Device(2, "10.77.1.2"), b = Device(3, "10.77.1.3");
    AddressRange range{Ip("10.77.1.1"), Ip("10.77.1.9"), Ip("255.255.255.0"), 0, true};
    EXPECT_TRUE(RangeProblems(range).empty());
    // This host holds .1 and .2: neither is given, nor kept by the device
    // that reports .2.
    const LocalAddresses local = {{Ip("10.77.1.1"), "c1"}, {Ip("10.77.1.2"), "c1"}};
    // .1 and .2 are the host's, and .3 stays with b, which already holds it inside the range, so a
    // moves on to .4.
    EXPECT_EQ(AssignAddresses({&a, &b}, {}, range, local).addresses,
              (std::vector<std::uint32_t>{Ip("10.77.1.4"), Ip("10.77.1.3")}));
    struct Case {
        const char *first, *last, *mask, *gateway, *problem;
    };
    for (const auto &c : std::vector<Case>{
             {"127.0.0.2", "127.0.0.9", "255.0.0.0", "0.0.0.0", "--range 127.0.0.2 is a loopback address"},
             {"224.0.1.2", "224.0.1.9", "255.255.255.0", "0.0.0.0", "--range 224.0.1.2 is a multicast address"},
             {"10.77.1.2", "10.77.1.9", "255.255.255.0", "10.77.1.255", "--gateway 10.77.1.255 is the broadcast"},
         }) {
        SCOPED_TRACE(c.first);
        const auto problems = RangeProblems({Ip(c.first), Ip(c.last), Ip(c.mask), Ip(c.gateway), false});
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                                [&](const std::string &p) { return p.find(c.problem) != std::string::npos; }));
        // Building a set from the problems checks that no message is reported twice.
        EXPECT_EQ(std::set<std::string>(problems.begin(), problems.end()).size(), problems.size());
    }
}

}  // namespace
}  // namespace provision
