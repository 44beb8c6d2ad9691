// A plan held against a list of found devices: each row's status, the
// conflicts and warnings, and the order of moves.
#include "provision/live_check.h"

#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace provision {
namespace {

TEST(LiveCheck, StatusOfEachRow) {
    const std::vector<DeviceRecord> found = {Device(2, "10.77.1.2"), Device(3, "10.77.1.3", "Door"),
                                             Device(4, "10.77.1.4", "Camera", true), Device(9, "10.77.1.9")};
    const std::string text = "mac,ip,subnet_mask,gateway,dhcp,product,current_ip\n" + MacText(2) +
                             ",10.77.1.2,255.255.255.0,,false,,\n" +                   // unchanged
                             MacText(3) + ",10.77.1.30,255.255.255.0,,,Camera,\n" +    // product guard
                             MacText(4) + ",10.77.1.99,255.255.255.0,,true,,\n" +      // on DHCP, the lease
                             MacText(5) + ",10.77.1.50,255.255.255.0,,,,\n" +          // not found
                             MacText(9) + ",10.77.1.90,255.255.255.0,,,,10.77.1.9\n";  // guard holds
    const LiveCheck check = Check(text, found);
    EXPECT_EQ(Statuses(check),
              (std::vector<std::string>{"unchanged", "guard-failed", "unchanged", "absent", "to-change"}));
    EXPECT_TRUE(check.conflicts.empty());
    EXPECT_EQ(check.order, (std::vector<std::size_t>{4}));
    EXPECT_EQ(check.rows[4].action, Action::Network);
    EXPECT_EQ(Differences(*check.rows[4].before, check.rows[4].wanted),
              (std::vector<std::string>{"ip 10.77.1.9 -> 10.77.1.90"}));
    EXPECT_NE(check.rows[1].message.find("'Door'"), std::string::npos);
    // An unchanged row is never held to its guard: a re-run after the move
    // finds the device at its new address.
    const LiveCheck again = Check(text, {Device(9, "10.77.1.90")});
    EXPECT_EQ(again.rows[4].status, RowStatus::Unchanged);
}

TEST(LiveCheck, DhcpRowsAndMasksTheDeviceKeeps) {
    const std::vector<DeviceRecord> found = {Device(2, "10.77.1.2"), Device(3, "10.77.1.3", "Camera", true)};
    const LiveCheck check =
        Check("mac,dhcp,ip,subnet_mask\n" + MacText(2) + ",on,,\n" + MacText(3) + ",off,,\n", found);
    EXPECT_EQ(Statuses(check), (std::vector<std::string>{"to-change", "to-change"}));
    EXPECT_EQ(check.rows[0].action, Action::Dhcp);
    EXPECT_EQ(check.rows[1].action, Action::Dhcp);
    // No mask in the row: the device's own is sent again.
    const LiveCheck move = Check("mac,ip\n" + MacText(2) + ",10.77.1.20\n", found);
    EXPECT_EQ(*move.rows[0].wanted.mask, Ip("255.255.255.0"));
    DeviceRecord bare = Device(2, "10.77.1.2");
    bare.validFields &= ~VALID_SUBNET_MASK;
    EXPECT_TRUE(HasProblem(Check("mac,ip\n" + MacText(2) + ",10.77.1.20\n", {bare}).conflicts, 2, "no subnet_mask"));
}

TEST(LiveCheck, RowsWithoutAMaskTakeTheDevicesForTheRules) {
    DeviceRecord wide = Device(3, "10.77.1.3");
    wide.subnetMask = Ip("255.255.0.0");
    DeviceRecord none = Device(4, "10.77.1.4");
    none.subnetMask = 0;
    const std::vector<DeviceRecord> found = {Device(2, "10.77.1.2"), wide, none};
    struct Case {
        const char *name;
        std::string row;       // mac,ip,gateway of one row, no subnet_mask
        const char *conflict;  // nullptr: none
        bool waived;           // by --force
    };
    const std::vector<Case> cases = {
        {"the subnet's broadcast address", MacText(2) + ",10.77.1.255,", "ip 10.77.1.255 is the broadcast address",
         true},
        {"the subnet's network address", MacText(2) + ",10.77.1.0,", "ip 10.77.1.0 is the network address", true},
        {"a gateway outside", MacText(2) + ",10.77.1.20,10.77.2.1", "gateway 10.77.2.1 is not in the subnet", true},
        {"a gateway at the broadcast address", MacText(2) + ",10.77.1.20,10.77.1.255",
         "gateway 10.77.1.255 is the broadcast address", false},
        {"the device's wider mask", MacText(3) + ",10.77.1.255,10.77.2.1", nullptr, false},
        {"a device that reports the mask 0.0.0.0", MacText(4) + ",10.77.1.40,", "subnet_mask 0.0.0.0 is no subnet mask",
         false},
        {"a device that is not there", MacText(5) + ",10.77.1.255,", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool force : {false, true}) {
            PlanOptions options;
            options.force = force;
            static std::vector<Plan> plans;  // the rows must outlive the check
            plans.push_back(ParsePlan("mac,ip,gateway\n" + c.row + "\n", options));
            ASSERT_TRUE(plans.back().problems.empty()) << Messages(plans.back().problems).front();
            const LiveCheck check = CheckAgainstNetwork(plans.back(), found);
            if (c.conflict == nullptr || (force && c.waived)) {
                EXPECT_TRUE(check.conflicts.empty()) << Messages(check.conflicts).front();
            } else {
                EXPECT_TRUE(HasProblem(check.conflicts, 2, c.conflict));
                EXPECT_TRUE(HasProblem(check.conflicts, 2, "the row gives no subnet_mask; the device reports"));
            }
        }
    }
}

TEST(LiveCheck, ConflictsOnlyWhereAnAddressIsTaken) {
    const std::vector<DeviceRecord> found = {Device(2, "10.77.1.2"), Device(3, "10.77.1.3"), Device(4, "10.77.1.4"),
                                             Device(7, "10.77.1.7")};  // 7 is in no plan
    struct Case {
        const char *name;
        std::vector<std::pair<int, const char *>> moves;
        std::size_t line;
        const char *message;  // nullptr: no conflict
    };
    const std::vector<Case> cases = {
        {"two rows to one address", {{2, "10.77.1.50"}, {3, "10.77.1.50"}}, 3, "as line 2"},
        {"onto a device outside the plan", {{2, "10.77.1.7"}}, 2, "02:4f:0a:4d:01:07 holds and is not in the plan"},
        {"onto a device that keeps its address", {{2, "10.77.1.3"}, {3, "10.77.1.3"}}, 2, "keeps it (line 3"},
        {"a swap", {{2, "10.77.1.3"}, {3, "10.77.1.2"}}, 2, "swap addresses"},
        {"a ring of three", {{2, "10.77.1.3"}, {3, "10.77.1.4"}, {4, "10.77.1.2"}}, 2, "swap addresses"},
        {"a chain is no conflict", {{2, "10.77.1.3"}, {3, "10.77.1.4"}, {4, "10.77.1.60"}}, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LiveCheck check = Check(Moves(c.moves), found);
        if (c.message == nullptr)
            EXPECT_TRUE(check.conflicts.empty()) << Messages(check.conflicts).front();
        else
            EXPECT_TRUE(HasProblem(check.conflicts, c.line, c.message));
    }
}

TEST(LiveCheck, MovesFreeAnAddressBeforeItIsTaken) {
    const std::vector<DeviceRecord> found = {Device(2, "10.77.1.2"), Device(3, "10.77.1.3"), Device(4, "10.77.1.4")};
    // Line 2 takes .3, which line 3 frees by taking .4, which line 4 frees.
    const LiveCheck check = Check(Moves({{2, "10.77.1.3"}, {3, "10.77.1.4"}, {4, "10.77.1.60"}}), found);
    ASSERT_TRUE(check.conflicts.empty());
    EXPECT_EQ(check.order, (std::vector<std::size_t>{2, 1, 0}));
    EXPECT_EQ(check.rows[0].waitsFor, (std::vector<std::size_t>{1}));
}

TEST(LiveCheck, SharedFactoryAddressesAreWarnings) {
    const std::vector<DeviceRecord> found = {Device(2, "192.168.0.10"), Device(3, "192.168.0.10"),
                                             Device(4, "192.168.0.10")};
    const LiveCheck same = Check(Moves({{2, "192.168.0.10"}, {3, "192.168.0.10"}}), found);
    EXPECT_EQ(Statuses(same), (std::vector<std::string>{"unchanged", "unchanged"}));
    EXPECT_TRUE(same.conflicts.empty());
    ASSERT_EQ(same.warnings.size(), 1u);
    EXPECT_NE(same.warnings[0].find("192.168.0.10 is reported by 3 devices"), std::string::npos);
    ASSERT_EQ(same.unlisted.size(), 1u);
    // Every device moves off it: each move waits for nobody, none conflicts.
    const LiveCheck apart = Check(Moves({{2, "192.168.0.11"}, {3, "192.168.0.12"}, {4, "192.168.0.13"}}), found);
    EXPECT_TRUE(apart.conflicts.empty());
    EXPECT_TRUE(apart.warnings.empty());
    // Moving onto the shared address while others keep it is a conflict.
    const LiveCheck onto = Check(Moves({{2, "192.168.0.11"}, {3, "192.168.0.11"}}), found);
    EXPECT_FALSE(onto.conflicts.empty());
}

// A window shows each conflict and warning beside its row: every one of
// them is kept with the row it concerns, as well as in the lists by line.
TEST(LiveCheck, ConflictsAndWarningsKeptWithTheirRows) {
    const std::vector<DeviceRecord> found = {Device(2, "10.77.1.2"), Device(3, "10.77.1.3"), Device(4, "10.77.1.4"),
                                             Device(5, "192.168.0.10"), Device(6, "192.168.0.10")};
    // Lines 2 and 3 swap; lines 4 and 6 move to one free address; line 5
    // keeps an address that device 6 leaves.
    const LiveCheck check = Check(
        Moves({{2, "10.77.1.3"}, {3, "10.77.1.2"}, {4, "10.77.1.50"}, {5, "192.168.0.10"}, {6, "10.77.1.50"}}), found);
    ASSERT_EQ(check.rows.size(), 5u);
    ASSERT_EQ(check.rows[0].conflicts.size(), 1u);  // where the cycle comes back
    EXPECT_NE(check.rows[0].conflicts[0].find("swap addresses"), std::string::npos);
    EXPECT_TRUE(check.rows[1].conflicts.empty());
    EXPECT_TRUE(check.rows[2].conflicts.empty());
    EXPECT_EQ(check.rows[4].conflicts,
              (std::vector<std::string>{"changes to 10.77.1.50 as line 4 (" + MacText(4) + ") does"}));
    // The device of line 5 keeps a shared address (with device 6, which
    // moves away: so 5 shares it with nobody after the run).
    EXPECT_TRUE(check.rows[3].warnings.empty());
    std::size_t perRow = 0;
    for (const auto &state : check.rows) {
        perRow += state.conflicts.size();
        for (const auto &conflict : state.conflicts)
            EXPECT_TRUE(HasProblem(check.conflicts, state.row->line, conflict));
    }
    EXPECT_EQ(perRow, check.conflicts.size());

    // Devices that all keep one address: the warning is each one's.
    const LiveCheck shared =
        Check(Moves({{5, "192.168.0.10"}}), {Device(5, "192.168.0.10"), Device(6, "192.168.0.10")});
    ASSERT_EQ(shared.warnings.size(), 1u);
    EXPECT_EQ(shared.rows[0].warnings, shared.warnings);
}

}  // namespace
}  // namespace provision
