// The rules of a static address setting: those force waives and those it
// does not, for set-ip's options and a plan's columns alike.
#include "provision/address_rules.h"

#include "provision/plan.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace provision {
namespace {

TEST(AddressRules, RefusalsThatForceDoesNotWaive) {
    struct Case {
        const char *ip, *mask, *gateway;
        const char *refusal;  // nullptr: none
    };
    // A null refusal expects an empty list; any other text must appear inside at least one
    // refusal, so short fragments such as "multicast" match longer messages.
    const std::vector<Case> cases = {
        {"10.77.1.5", "255.255.255.0", "10.77.1.1", nullptr},
        {"127.0.0.5", "255.0.0.0", "0.0.0.0", "--ip 127.0.0.5 is a loopback address"},
        {"224.0.0.251", "255.255.255.0", "0.0.0.0", "--ip 224.0.0.251 is a multicast address"},
        {"239.255.255.250", "255.255.255.0", "0.0.0.0", "multicast"},
        {"0.1.2.3", "255.0.0.0", "0.0.0.0", "--ip 0.1.2.3 is in 0.0.0.0/8"},
        {"240.0.0.1", "255.255.255.0", "0.0.0.0", "--ip 240.0.0.1 is in the reserved block 240.0.0.0/4"},
        {"255.255.255.255", "255.255.255.255", "0.0.0.0", "--ip 255.255.255.255 is the broadcast address of every"},
        {"10.77.1.5", "0.0.0.0", "0.0.0.0", "--mask 0.0.0.0 is no subnet mask"},
        {"10.77.1.5", "255.255.255.0", "10.77.1.5", "--gateway 10.77.1.5 is the device's own address"},
        {"10.77.1.5", "255.255.255.0", "10.77.1.0",
         "--gateway 10.77.1.0 is the network address of the subnet "
         "10.77.1.0/24"},
        {"10.77.1.5", "255.255.255.0", "10.77.1.255", "--gateway 10.77.1.255 is the broadcast address"},
        {"10.77.1.5", "255.255.255.252", "10.77.1.7", "broadcast address of the subnet 10.77.1.4/30"},
        {"10.77.1.40", "255.255.255.0", "0.0.0.0", "--ip 10.77.1.40 is held by this host (interface c1)"},
        // /31 and /32 have no network or broadcast address.
        {"10.77.1.4", "255.255.255.254", "10.77.1.5", nullptr},
        {"10.77.1.5", "255.255.255.254", "10.77.1.4", nullptr},
        {"10.77.1.5", "255.255.255.255", "10.77.1.5", "own address"},
        // A gateway outside the subnet is a subnet rule (--force), not a refusal.
        {"10.77.1.5", "255.255.255.0", "10.77.2.255", nullptr},
        {"10.77.1.1", "255.255.255.0", "0.0.0.0", nullptr},
    };
    const LocalAddresses local = {{Ip("10.77.1.40"), "c1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + c.mask + " " + c.gateway);
        const auto refusals = AddressRefusals(Ip(c.ip), Ip(c.mask), Ip(c.gateway), local);
        if (c.refusal == nullptr) {
            // front() is streamed only when the expectation fails, that is when the list is not
            // empty.
            EXPECT_TRUE(refusals.empty()) << refusals.front();
        } else {
            // Stopping here on an empty list keeps front() below from being read on nothing.
            ASSERT_FALSE(refusals.empty());
            EXPECT_TRUE(std::any_of(refusals.begin(), refusals.end(), [&](const std::string &r) {
                return r.find(c.refusal) != std::string::npos;
            })) << refusals.front();
        }
    }
}

TEST(AddressRules, PlansRefuseWithAndWithoutForce) {
    PlanOptions options;
    options.local = {{Ip("10.77.1.1"), "c1"}};
    const std::string text = "mac,ip,subnet_mask,gateway\n" + MacText(2) + ",127.0.0.9,255.0.0.0,\n" + MacText(3) +
                             ",10.77.1.1,,\n" + MacText(4) + ",10.77.1.9,255.255.255.0,10.77.1.255\n" + MacText(5) +
                             ",10.77.1.10,,10.77.1.10\n" + MacText(6) + ",10.77.1.11,255.255.255.0,10.77.1.1\n";
    // Each problem is expected the same with and without force, since none of them is one force
    // waives.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "no --force");
        options.force = force;
        const Plan plan = ParsePlan(text, options);
        EXPECT_TRUE(HasProblem(plan.problems, 2, "ip 127.0.0.9 is a loopback address"));
        EXPECT_TRUE(HasProblem(plan.problems, 3, "ip 10.77.1.1 is held by this host (interface c1)"));
        EXPECT_TRUE(HasProblem(plan.problems, 4, "gateway 10.77.1.255 is the broadcast address"));
        EXPECT_TRUE(HasProblem(plan.problems, 5, "gateway 10.77.1.10 is the device's own address (ip)"));
        EXPECT_EQ(plan.problems.size(), 4u) << Messages(plan.problems).back();
        // No message may point to --force.
        for (const auto &message : Messages(plan.problems))
            EXPECT_EQ(message.find("--force"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace provision
