// The batch path without a network: plan files, the check against a list of
// found devices, the order of moves, the addresses of a range, the runner
// against fake devices, and the report.
#include "address_rules.h"
#include "batch_report.h"
#include "batch_runner.h"
#include "commands.h"
#include "password.h"
#include "plan_check.h"
#include "plan_file.h"
#include "plan_range.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace orvocli {
namespace {

// Dereferences the parse result without checking it, so callers must pass a valid dotted quad.
std::uint32_t Ip(const char *text) {
    return *orvofmt::ParseIpv4(text);
}

// The first five bytes are fixed and the last is n, so n from 0 to 255 gives distinct addresses.
// The first byte 0x02 has the group bit clear, so plans accept these as unicast hardware
// addresses.
orvofmt::Mac MacN(int n) {
    return {0x02, 0x4f, 0x0a, 0x4d, 0x01, static_cast<std::uint8_t>(n)};
}

// Gives the colon form the plans use; for example, MacText(2) is "02:4f:0a:4d:01:02", as the
// password message test expects.
std::string MacText(int n) {
    return orvofmt::MacText(MacN(n).data());
}

// Builds a record as discovery would report it: a /24 mask, gateway 0, the DHCP flag as asked, and
// size set to the struct's size.
DeviceRecord Device(int n, const char *ip, const char *product = "Camera", bool dhcp = false) {
    DeviceRecord record{};
    record.size = sizeof record;
    const auto mac = MacN(n);
    std::memcpy(record.mac, mac.data(), 6);
    // These flags mark which fields carry data. A test clears VALID_SUBNET_MASK to model a device
    // that reports no mask.
    record.validFields =
        VALID_MAC | VALID_IP_ADDRESS | VALID_SUBNET_MASK | VALID_GATEWAY | VALID_DHCP | VALID_PRODUCT_NAME;
    record.ipAddress = Ip(ip);
    record.subnetMask = Ip("255.255.255.0");
    record.gateway = 0;
    record.dhcpEnabled = dhcp ? 1 : 0;
    // Copies at most size-1 bytes into a value-initialized record, so the product stays
    // NUL-terminated even when a long name is cut short.
    std::strncpy(record.productName, product, sizeof record.productName - 1);
    return record;
}

// "mac,ip,subnet_mask" rows moving device n to an address.
std::string Moves(const std::vector<std::pair<int, const char *>> &moves) {
    // Every row gives a /24 mask, so the address rules check each move against that subnet and not
    // against the device's own mask.
    std::string text = "mac,ip,subnet_mask\n";
    for (const auto &[n, ip] : moves)
        text += MacText(n) + "," + ip + ",255.255.255.0\n";
    return text;
}

// Gives "line: message" strings. Tests compare these lists exactly and print them when an
// assertion fails.
std::vector<std::string> Messages(const std::vector<PlanProblem> &problems) {
    std::vector<std::string> out;
    for (const auto &problem : problems)
        out.push_back(std::to_string(problem.line) + ": " + problem.message);
    return out;
}

::testing::AssertionResult HasProblem(const std::vector<PlanProblem> &problems, std::size_t line,
                                      const std::string &text) {
    // A problem matches when its line is equal and its message contains the text. The whole list
    // is printed on failure so a mismatch is easy to see.
    for (const auto &problem : problems)
        if (problem.line == line && problem.message.find(text) != std::string::npos)
            return ::testing::AssertionSuccess();
    std::string all;
    for (const auto &message : Messages(problems))
        all += "\n  " + message;
    return ::testing::AssertionFailure() << "no problem on line " << line << " with '" << text << "' in:" << all;
}

// --- The plan file -----------------------------------------------------

TEST(PlanFile, ReadsTheExportOfSearchUnchanged) {
    // As `orvo search --format csv` writes it, with a byte order mark and a
    // quoted product.
    const std::string text =
        "\xef\xbb\xbfip,mac,product,dhcp,subnet_mask,gateway,local_address\r\n"
        "10.77.1.2,02:4f:0a:4d:01:02,\"Cam, \"\"A\"\"\",false,255.255.255.0,10.77.1.1,10.77.1.1\r\n"
        "10.77.1.3,02-4F-0A-4D-01-03,,true,255.255.255.0,0.0.0.0,10.77.1.1\r\n";
    // Default options: no site filter, no --force and no local addresses.
    const Plan plan = ParsePlan(text, {});
    ASSERT_TRUE(plan.problems.empty()) << Messages(plan.problems)[0];
    ASSERT_EQ(plan.rows.size(), 2u);
    EXPECT_EQ(plan.rows[0].line, 2u);
    EXPECT_EQ(*plan.rows[0].product, "Cam, \"A\"");
    // A static row with an ip wants an address.
    EXPECT_TRUE(plan.rows[0].WantsAddress());
    EXPECT_EQ(plan.rows[0].gateway, Ip("10.77.1.1"));
    EXPECT_EQ(plan.rows[1].mac, MacN(3));
    EXPECT_FALSE(plan.rows[1].WantsAddress());  // on DHCP: the address is its lease
    EXPECT_FALSE(plan.rows[1].product.has_value());
}

TEST(PlanFile, ListsEveryProblemWithItsLine) {
    struct Case {
        const char *name;
        std::string text;
        PlanOptions options;
        std::size_t line;
        const char *message;
    };
    const std::string m = MacText(2);
    const std::vector<Case> cases = {
        {"typo in a column", "mac,gatway\n" + m + ",10.77.1.1\n", {}, 1, "unknown column 'gatway'"},
        {"password column", "mac,Password\n" + m + ",x\n", {}, 1, "--password-map"},
        {"column twice", "mac,ip,ip\n", {}, 1, "column ip appears twice"},
        {"no mac column", "ip\n10.77.1.2\n", {}, 1, "no mac column"},
        {"empty file", "", {}, 0, "empty"},
        {"not UTF-8", "mac,comment\n" + m + ",caf\xe9\n", {}, 0, "not UTF-8"},
        {"short row", "mac,ip\n" + m + "\n", {}, 2, "has 1 fields, the header 2"},
        {"unclosed quote", "mac,comment\n" + m + ",\"open\n\n", {}, 2, "not closed"},
        {"text after a quote", "mac,comment\n" + m + ",\"a\"b\n", {}, 2, "after the closing quote"},
        {"stray quote", "mac,comment\n" + m + ",a\"b\n", {}, 2, "quote inside a field"},
        {"bad mac", "mac\n02:4f:0a\n", {}, 2, "not a hardware address"},
        {"group mac", "mac\n01:00:5e:00:00:01\n", {}, 2, "broadcast or multicast"},
        {"empty mac", "mac,ip\n,10.77.1.2\n", {}, 2, "mac is empty"},
        {"bad address", "mac,ip,subnet_mask\n" + m + ",10.77.1.999,255.255.255.0\n", {}, 2, "ip '10.77.1.999'"},
        {"network address", "mac,ip,subnet_mask\n" + m + ",10.77.1.0,255.255.255.0\n", {}, 2, "network address"},
        {"broadcast address", "mac,ip,subnet_mask\n" + m + ",10.77.1.255,255.255.255.0\n", {}, 2, "broadcast address"},
        {"gateway elsewhere",
         "mac,ip,subnet_mask,gateway\n" + m + ",10.77.1.5,255.255.255.0,10.77.2.1\n",
         {},
         2,
         "gateway 10.77.2.1 is not in the subnet 10.77.1.0/24"},
        {"mask not contiguous", "mac,ip,subnet_mask\n" + m + ",10.77.1.5,255.0.255.0\n", {}, 2, "contiguous"},
        {"mask without ip", "mac,subnet_mask\n" + m + ",255.255.255.0\n", {}, 2, "without ip"},
        {"dhcp word", "mac,dhcp\n" + m + ",yes\n", {}, 2, "dhcp 'yes'"},
        {"reboot word", "mac,reboot\n" + m + ",true\n", {}, 2, "reboot 'true'"},
        {"duplicate in another spelling", "mac\n" + m + "\n\n024F0A4D0102\n", {}, 4, "already planned on line 2"},
        {"site missing", "mac,site\n" + m + ",\n", {std::string("north"), false, {}}, 2, "names no site"},
    };
    // The trace names the case, so a failure shows which file broke.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Plan plan = ParsePlan(c.text, c.options);
        EXPECT_TRUE(HasProblem(plan.problems, c.line, c.message));
    }
}

// Parsing goes on past the first problem. It reports every problem of every row in line order, and
// a row can have more than one.
TEST(PlanFile, EveryProblemAtOnceInLineOrder) {
    const std::string text = "mac,ip,subnet_mask,dhcp\n" + MacText(2) + ",10.77.1.0,255.255.255.0,on\n" + MacText(3) +
                             ",10.77.1.0,255.255.255.0,false\nxx,,,\n" + MacText(3) + ",,,maybe\n";
    const Plan plan = ParsePlan(text, {});
    // On DHCP the address is not wanted, so line 2 breaks no rule.
    EXPECT_EQ(Messages(plan.problems),
              (std::vector<std::string>{
                  "3: ip 10.77.1.0 is the network address of the subnet 10.77.1.0/24, not a device's address "
                  "(--force sends it anyway)",
                  "4: mac 'xx' is not a hardware address (02:4f:0a:4d:01:02, 02-4F-0A-4D-01-02 or 024f0a4d0102)",
                  "5: dhcp 'maybe' is neither true, false, on nor off",
                  "5: mac 02:4f:0a:4d:01:03 is already planned on line 3"}));
    // --force waives the rule against a subnet's broadcast address, so the move to .255 parses
    // with no problem.
    PlanOptions force;
    force.force = true;
    EXPECT_EQ(ParsePlan(Moves({{2, "10.77.1.255"}}), force).problems.size(), 0u);
}

TEST(PlanFile, SiteKeepsItsOwnRows) {
    // Device 2 belongs to site north and device 3 to south.
    const std::string text = "mac,site\n" + MacText(2) + ",north\n" + MacText(3) + ",south\n";
    PlanOptions options;
    options.site = "south";
    const Plan plan = ParsePlan(text, options);
    ASSERT_TRUE(plan.problems.empty());
    ASSERT_EQ(plan.rows.size(), 1u);
    EXPECT_EQ(plan.rows[0].mac, MacN(3));
    // With no site selected, both rows stay in the plan.
    EXPECT_EQ(ParsePlan(text, {}).rows.size(), 2u);  // without --site the column is only text
    // The other site's device is neither changed, nor listed, nor given away.
    const LiveCheck check =
        CheckAgainstNetwork(plan, {Device(2, "10.77.1.2"), Device(3, "10.77.1.3"), Device(7, "10.77.1.7")});
    ASSERT_EQ(check.unlisted.size(), 1u);
    EXPECT_EQ(orvofmt::MacText(check.unlisted[0].mac), MacText(7));
    const std::string onto =
        "mac,site,ip,subnet_mask\n" + MacText(2) + ",north,,\n" + MacText(3) + ",south,10.77.1.2,255.255.255.0\n";
    const Plan south = ParsePlan(onto, options);
    EXPECT_TRUE(HasProblem(CheckAgainstNetwork(south, {Device(2, "10.77.1.2"), Device(3, "10.77.1.3")}).conflicts, 3,
                           "belongs to another site"));
}

TEST(PasswordMap, ReadsAndRefuses) {
    std::vector<PlanProblem> problems;
    // The header has the columns in swapped order, line ends are CRLF, a quoted password contains
    // a comma, and the second row has an empty password and a dash-spelled mac.
    const auto map = ParsePasswordMap("password,mac\r\n\"a,b\"," + MacText(2) + "\r\n,02-4f-0a-4d-01-03\r\n", problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(map.size(), 2u);
    // The quotes are taken off and the comma stays part of the password.
    EXPECT_EQ(map.begin()->second, "a,b");
    problems.clear();
    ParsePasswordMap("mac,password,site\n", problems);
    EXPECT_TRUE(HasProblem(problems, 1, "column 3 of the header is none of mac, password"));
    problems.clear();
    // Naming the same device twice is a problem on the second line.
    ParsePasswordMap("mac,password\n" + MacText(2) + ",a\n" + MacText(2) + ",b\n", problems);
    EXPECT_TRUE(HasProblem(problems, 3, "already given on line 2"));
}

// Each case misplaces the secret. The loop checks that the messages point only at columns and
// lines and never repeat a field's text, whether a password or a mac.
TEST(PasswordMap, NoMessageQuotesAField) {
    // Any field may be a password: a map without its header, with its
    // columns swapped, with a password where the mac goes.
    const std::string secret = "TopSecret";
    struct Case {
        const char *name;
        std::string text;
        std::size_t line;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"no header", MacText(9) + "," + secret + "\n", 1, "column 2 of the header is none of mac, password"},
        {"swapped columns", "mac,password\n" + secret + "," + MacText(9) + "\n", 2,
         "mac (column 1) is not a hardware address"},
        {"password in the header", "mac," + secret + "\n", 1, "column 2 of the header"},
        {"a group address", "password,mac\n" + secret + ",01:00:5e:00:00:01\n", 2,
         "mac (column 2) is a broadcast or multicast address"},
        {"named twice", "mac,password\n" + MacText(9) + ",a\n" + MacText(9) + "," + secret + "\n", 3,
         "the hardware address is already given on line 2"},
        {"mac twice in the header", "mac,mac,password\n", 1, "column 2 repeats the column mac"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PlanProblem> problems;
        ParsePasswordMap(c.text, problems);
        EXPECT_TRUE(HasProblem(problems, c.line, c.message));
        for (const auto &message : Messages(problems)) {
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
            EXPECT_EQ(message.find(MacText(9)), std::string::npos) << message;
        }
    }
}

// The ip fails to parse, so only that problem is reported; the subnet_mask that goes with it does
// not also draw a "without ip" complaint.
TEST(PlanFile, OnlyTheRealErrorOfAValue) {
    // An ip that does not parse is not also "without ip".
    const Plan plan = ParsePlan("mac,ip,subnet_mask,gateway\n" + MacText(2) + ",10.77.1.300,255.255.255.0,\n", {});
    EXPECT_EQ(Messages(plan.problems),
              (std::vector<std::string>{"2: ip '10.77.1.300' is not an IPv4 address (four numbers 0-255 joined by "
                                        "dots)"}));
}

// The same plan is written with LF, CRLF and bare CR line ends. Each must give two rows, including
// a quoted field that spans two lines.
TEST(PlanFile, LineEndsOfEveryKind) {
    const std::string rows[] = {"mac,ip,comment", MacText(2) + ",10.77.1.20,\"two\nlines\"", MacText(3) + ",,"};
    for (const char *end : {"\n", "\r\n", "\r"}) {
        // A lone "\r" is labelled CR, "\r\n" CRLF, and "\n" LF.
        SCOPED_TRACE(end[0] == '\r' && end[1] == '\0' ? "CR" : end[0] == '\r' ? "CRLF" : "LF");
        // An empty line sits between the quoted row and the last row, and it must be skipped
        // without losing the line count.
        std::string text = rows[0] + end + rows[1] + end + end + rows[2] + end;
        // With CR line ends, the newline inside the quoted field also becomes CR, so the file uses
        // one kind of line end throughout.
        if (std::string(end) == "\r")
            text.replace(text.find("two\n"), 4, "two\r");
        const Plan plan = ParsePlan(text, {});
        ASSERT_TRUE(plan.problems.empty()) << Messages(plan.problems).front();
        ASSERT_EQ(plan.rows.size(), 2u);
        EXPECT_EQ(plan.rows[1].line, 5u);  // the quoted line end and the empty line count
        EXPECT_EQ(plan.rows[1].mac, MacN(3));
    }
    // With LF line ends a lone CR stays a character of its field.
    const Plan plan = ParsePlan("mac,comment\n" + MacText(2) + ",a\rb\n", {});
    ASSERT_EQ(plan.rows.size(), 1u);
    EXPECT_EQ(plan.rows[0].comment, "a\rb");
}

// Every row names the same device, but only the row of the selected site is kept, so there is no
// duplicate problem.
TEST(PlanFile, SitesBeyondSixteenBits) {
    // Each of 70,000 sites plans the same device once: no site is mistaken
    // for another.
    std::string text = "mac,site\n";
    for (int i = 0; i < 70000; ++i)
        text += MacText(2) + ",site" + std::to_string(i) + "\n";
    PlanOptions options;
    options.site = "site69999";
    const Plan plan = ParsePlan(text, options);
    ASSERT_TRUE(plan.problems.empty()) << Messages(plan.problems).front();
    EXPECT_EQ(plan.rows.size(), 1u);
    EXPECT_TRUE(HasProblem(ParsePlan(text + MacText(2) + ",site65537\n", options).problems, 70002,
                           "already planned on line 65539"));
}

TEST(PlanFile, FileNamesEscapedInMessages) {
    EXPECT_EQ(ProblemsText({{2, "x"}, {0, "y"}}, "plan\x1b[2J.csv"), "plan\\x1b[2J.csv:2: x\nplan\\x1b[2J.csv: y");
}

// --- The address rules -------------------------------------------------------

TEST(AddressRules, RefusalsThatForceDoesNotWaive) {
    // A null refusal means the address set must pass; otherwise one refusal must contain the text.
    struct Case {
        const char *ip, *mask, *gateway;
        const char *refusal;  // nullptr: none
    };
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
    const InterfaceNames local = {{Ip("10.77.1.40"), "c1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + c.mask + " " + c.gateway);
        const auto refusals = AddressRefusals(Ip(c.ip), Ip(c.mask), Ip(c.gateway), local);
        // An empty refusal list is expected. front() runs only if the list is not empty, to print
        // the first refusal.
        if (c.refusal == nullptr) {
            EXPECT_TRUE(refusals.empty()) << refusals.front();
        } else {
            ASSERT_FALSE(refusals.empty());
            // A set of addresses can break several rules at once, so any refusal may carry the
            // expected text.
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
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "no --force");
        options.force = force;
        const Plan plan = ParsePlan(text, options);
        EXPECT_TRUE(HasProblem(plan.problems, 2, "ip 127.0.0.9 is a loopback address"));
        EXPECT_TRUE(HasProblem(plan.problems, 3, "ip 10.77.1.1 is held by this host (interface c1)"));
        EXPECT_TRUE(HasProblem(plan.problems, 4, "gateway 10.77.1.255 is the broadcast address"));
        EXPECT_TRUE(HasProblem(plan.problems, 5, "gateway 10.77.1.10 is the device's own address (ip)"));
        EXPECT_EQ(plan.problems.size(), 4u) << Messages(plan.problems).back();
        // The messages never suggest --force, because these refusals cannot be waived.
        for (const auto &message : Messages(plan.problems))
            EXPECT_EQ(message.find("--force"), std::string::npos) << message;
    }
}

// --- The check against the network ----------------------------------------

LiveCheck Check(const std::string &text, const std::vector<DeviceRecord> &found) {
    // Each call adds to the vector, so checks from earlier calls still point at plans that exist.
    static std::vector<Plan> plans;  // the rows must outlive the check
    plans.push_back(ParsePlan(text, {}));
    EXPECT_TRUE(plans.back().problems.empty()) << Messages(plans.back().problems).front();
    return CheckAgainstNetwork(plans.back(), found);
}

// Gives one status name per row, in plan order, for compact comparisons.
std::vector<std::string> Statuses(const LiveCheck &check) {
    std::vector<std::string> out;
    for (const auto &state : check.rows)
        out.push_back(StatusName(state.status));
    return out;
}

// Row by row: device 2 is already at .2, device 3 reports the product Door against the expected
// Camera, device 4 is on DHCP, device 5 is not found, and device 9 is at its guarded current_ip
// .9.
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
    // Only row index 4 needs a command; no row depends on another here.
    EXPECT_EQ(check.order, (std::vector<std::size_t>{4}));
    EXPECT_EQ(check.rows[4].action, Action::Network);
    // The change is listed as ip before -> after, taken from the found record and the wanted
    // values.
    EXPECT_EQ(Differences(*check.rows[4].before, check.rows[4].wanted),
              (std::vector<std::string>{"ip 10.77.1.9 -> 10.77.1.90"}));
    EXPECT_NE(check.rows[1].message.find("'Door'"), std::string::npos);
    // An unchanged row is never held to its guard: a re-run after the move
    // finds the device at its new address.
    const LiveCheck again = Check(text, {Device(9, "10.77.1.90")});
    EXPECT_EQ(again.rows[4].status, RowStatus::Unchanged);
}

// Turning DHCP on for a static device, or off for a DHCP device, is a change of action Dhcp even
// with empty ip and mask.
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
    // With the mask flag cleared, the device reports no usable mask, and a row without one cannot
    // be completed.
    bare.validFields &= ~VALID_SUBNET_MASK;
    EXPECT_TRUE(HasProblem(Check("mac,ip\n" + MacText(2) + ",10.77.1.20\n", {bare}).conflicts, 2, "no subnet_mask"));
}

// Rows without a subnet_mask are judged by the mask the device reports. Each case also runs with
// --force, to tell conflicts that --force waives from those it does not.
TEST(LiveCheck, RowsWithoutAMaskTakeTheDevicesForTheRules) {
    DeviceRecord wide = Device(3, "10.77.1.3");
    wide.subnetMask = Ip("255.255.0.0");
    DeviceRecord none = Device(4, "10.77.1.4");
    none.subnetMask = 0;
    const std::vector<DeviceRecord> found = {Device(2, "10.77.1.2"), wide, none};
    // waived marks a conflict that --force removes.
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
            // Kept static, as in Check, because the check refers to the plan's rows.
            static std::vector<Plan> plans;  // the rows must outlive the check
            plans.push_back(ParsePlan("mac,ip,gateway\n" + c.row + "\n", options));
            ASSERT_TRUE(plans.back().problems.empty()) << Messages(plans.back().problems).front();
            const LiveCheck check = CheckAgainstNetwork(plans.back(), found);
            // No conflict is expected when the case has none, or when --force waives it. Otherwise
            // the conflict must also say that the mask came from the device.
            if (c.conflict == nullptr || (force && c.waived)) {
                EXPECT_TRUE(check.conflicts.empty()) << Messages(check.conflicts).front();
            } else {
                EXPECT_TRUE(HasProblem(check.conflicts, 2, c.conflict));
                EXPECT_TRUE(HasProblem(check.conflicts, 2, "the row gives no subnet_mask; the device reports"));
            }
        }
    }
}

// The raw texts survive into the JSON message, while the table escapes each ESC once.
TEST(LiveCheck, GuardTextsEscapedOnceOnTheTerminal) {
    const LiveCheck check =
        Check("mac,ip,subnet_mask,product\n" + MacText(2) + ",10.77.1.20,255.255.255.0,Cam\x1b[2J\n",
              {Device(2, "10.77.1.2", "Door\x1b[0m")});
    ASSERT_EQ(check.rows[0].status, RowStatus::GuardFailed);
    // The report keeps the texts as they are; the table escapes them.
    BatchReport report(check, true, {});
    EXPECT_EQ(nlohmann::json::parse(report.Json())["devices"][0]["message"],
              "the device reports the product 'Door\x1b[0m', the row expects 'Cam\x1b[2J'");
    const std::string table = report.Text(Format::Table);
    EXPECT_NE(table.find("'Door\\x1b[0m', the row expects 'Cam\\x1b[2J'"), std::string::npos) << table;
    EXPECT_EQ(table.find("\\\\x1b"), std::string::npos) << table;
}

// Device 7 holds .7 but is in no plan, so moving onto .7 is always a conflict.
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

// Each move must wait until the address it takes has been given up.
TEST(LiveCheck, MovesFreeAnAddressBeforeItIsTaken) {
    const std::vector<DeviceRecord> found = {Device(2, "10.77.1.2"), Device(3, "10.77.1.3"), Device(4, "10.77.1.4")};
    // Line 2 takes .3, which line 3 frees by taking .4, which line 4 frees.
    const LiveCheck check = Check(Moves({{2, "10.77.1.3"}, {3, "10.77.1.4"}, {4, "10.77.1.60"}}), found);
    ASSERT_TRUE(check.conflicts.empty());
    // The rows run in the order index 2, then 1, then 0: device 4 leaves .4, then device 3 leaves
    // .3, then device 2 takes .3.
    EXPECT_EQ(check.order, (std::vector<std::size_t>{2, 1, 0}));
    // Row 0 records that it waits for row 1, which frees .3.
    EXPECT_EQ(check.rows[0].waitsFor, (std::vector<std::size_t>{1}));
}

// Three devices reporting the same address is only a warning while the plan keeps them there.
TEST(LiveCheck, SharedFactoryAddressesAreWarnings) {
    const std::vector<DeviceRecord> found = {Device(2, "192.168.0.10"), Device(3, "192.168.0.10"),
                                             Device(4, "192.168.0.10")};
    const LiveCheck same = Check(Moves({{2, "192.168.0.10"}, {3, "192.168.0.10"}}), found);
    EXPECT_EQ(Statuses(same), (std::vector<std::string>{"unchanged", "unchanged"}));
    EXPECT_TRUE(same.conflicts.empty());
    ASSERT_EQ(same.warnings.size(), 1u);
    EXPECT_NE(same.warnings[0].find("192.168.0.10 is reported by 3 devices"), std::string::npos);
    // Device 4 shares the address but is in no plan, so it is the one unlisted device.
    ASSERT_EQ(same.unlisted.size(), 1u);
    // Every device moves off it: each move waits for nobody, none conflicts.
    const LiveCheck apart = Check(Moves({{2, "192.168.0.11"}, {3, "192.168.0.12"}, {4, "192.168.0.13"}}), found);
    EXPECT_TRUE(apart.conflicts.empty());
    EXPECT_TRUE(apart.warnings.empty());
    // Moving onto the shared address while others keep it is a conflict.
    const LiveCheck onto = Check(Moves({{2, "192.168.0.11"}, {3, "192.168.0.11"}}), found);
    EXPECT_FALSE(onto.conflicts.empty());
}

// --- Passwords and numbers --------------------------------------------------

TEST(Passwords, TooLongOnlyInClear) {
    // The second message below shows the limit is 255 bytes, so longest is exactly allowed and
    // over is one byte past it.
    const std::string longest(kMaxClearPasswordBytes, 'p'), over(kMaxClearPasswordBytes + 1, 'p');
    // An empty string means the password is accepted.
    EXPECT_EQ(PasswordTooLong(longest, false, "d"), "");
    EXPECT_EQ(PasswordTooLong(over, true, "d"), "");  // a digest carries any length
    // The message names the device and both byte counts.
    EXPECT_EQ(PasswordTooLong(over, false, MacText(2)),
              "the password is too long for the device 02:4f:0a:4d:01:02: it is 256 bytes, and a device that offers no "
              "challenge "
              "takes at most 255 bytes (give it a shorter password)");
}

// SecondsRange must reject NaN and infinities in every spelling, along with out-of-range and
// non-numeric text. An accepted value must leave a finite double.
TEST(Options, SecondsAreFiniteNumbersInRange) {
    struct Case {
        const char *text;
        bool accepted;
    };
    for (const auto &c : std::vector<Case>{{"30", true},
                                           {"0.001", true},
                                           {"86400", true},
                                           {"nan", false},
                                           {"NaN", false},
                                           {"-nan", false},
                                           {"inf", false},
                                           {"-inf", false},
                                           {"infinity", false},
                                           {"1e999", false},
                                           {"0", false},
                                           {"86401", false},
                                           {"soon", false}}) {
        SCOPED_TRACE(c.text);
        CLI::App app;
        double seconds = 30;
        app.add_option("--verify-timeout", seconds)->check(SecondsRange(0.001, 86400.0));
        // CLI11's vector overload of parse reads its arguments from the back, so the option comes
        // last and its value first.
        std::vector<std::string> args = {c.text, "--verify-timeout"};  // in reverse order
        if (c.accepted) {
            EXPECT_NO_THROW(app.parse(args));
            EXPECT_TRUE(std::isfinite(seconds));
        } else {
            EXPECT_THROW(app.parse(args), CLI::ParseError);
        }
    }
}

// --- orvo plan's addresses -------------------------------------------------

TEST(PlanRange, SkipsWhatIsTakenAndFailsWhenShort) {
    // In the range .49 to .60, .49 is the gateway and .50 belongs to the printer outside the
    // selection, so the first free address is .51.
    const DeviceRecord a = Device(2, "10.77.1.2"), b = Device(3, "10.77.1.52"), c = Device(4, "10.77.1.200"),
                       printer = Device(9, "10.77.1.50", "Printer");
    AddressRange range{Ip("10.77.1.49"), Ip("10.77.1.60"), Ip("255.255.255.0"), Ip("10.77.1.49"), false};
    const std::vector<const DeviceRecord *> selected = {&a, &b, &c}, others = {&printer};
    auto assignment = AssignAddresses(selected, others, range);
    EXPECT_EQ(assignment.missing, 0u);
    // Device a gets .51, b gets .52 (the address it already holds) and c gets .53.
    EXPECT_EQ(assignment.addresses, (std::vector<std::uint32_t>{Ip("10.77.1.51"), Ip("10.77.1.52"), Ip("10.77.1.53")}));
    range.keepInRange = true;
    assignment = AssignAddresses(selected, others, range);
    // keepInRange gives the same result here, because b's .52 is its turn anyway.
    EXPECT_EQ(assignment.addresses, (std::vector<std::uint32_t>{Ip("10.77.1.51"), Ip("10.77.1.52"), Ip("10.77.1.53")}));
    range.first = Ip("10.77.1.0");
    range.last = Ip("10.77.1.1");  // .0 is the network address
    assignment = AssignAddresses(selected, others, range);
    // Of .0 and .1, only .1 is usable, so two of the three devices get no address.
    EXPECT_EQ(assignment.missing, 2u);
    // The plan it writes is a plan apply reads, with its guards.
    range = {Ip("10.77.1.49"), Ip("10.77.1.60"), Ip("255.255.255.0"), Ip("10.77.1.49"), false};
    // The generated plan must read back cleanly and carry each device's current_ip and product as
    // guards.
    const Plan plan = ParsePlan(RangePlanCsv(selected, AssignAddresses(selected, others, range), range), {});
    ASSERT_TRUE(plan.problems.empty());
    EXPECT_EQ(*plan.rows[0].currentIp, Ip("10.77.1.2"));
    EXPECT_EQ(*plan.rows[0].product, "Camera");
    EXPECT_TRUE(RangeProblems({Ip("10.77.1.9"), Ip("10.77.2.1"), Ip("255.255.255.0"), 0, false}).size() == 1);
}

TEST(PlanRange, GivesNoAddressApplyWouldRefuse) {
    const DeviceRecord a = Device(2, "10.77.1.2"), b = Device(3, "10.77.1.3");
    // Gateway 0 means none, and keepInRange is on.
    AddressRange range{Ip("10.77.1.1"), Ip("10.77.1.9"), Ip("255.255.255.0"), 0, true};
    EXPECT_TRUE(RangeProblems(range).empty());
    // This host holds .1 and .2: neither is given, nor kept by the device
    // that reports .2.
    const InterfaceNames local = {{Ip("10.77.1.1"), "c1"}, {Ip("10.77.1.2"), "c1"}};
    // Device a reports .2, which this host holds, so a cannot keep it. b keeps .3, and a gets .4,
    // the first address neither held locally nor taken.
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
        // The same range must not repeat a message.
        EXPECT_EQ(std::set<std::string>(problems.begin(), problems.end()).size(), problems.size());
    }
}

// Products that start with a formula character, or hold control characters, must be written so a
// spreadsheet does not run them, and must still read back exactly.
TEST(PlanFile, ProductsGuardedForSpreadsheetsStillMatchTheirDevices) {
    // Products that a spreadsheet would run, and controls that stay data.
    const std::vector<std::string> products = {"=HYPERLINK(\"http://x\",\"Camera\")",
                                               "+1",
                                               "-Cam",
                                               "@SUM(A1)",
                                               "\tTab",
                                               "\rCR",
                                               "'=quoted",
                                               "Cam\x1b[31m\xe2\x80\xae"};
    const char *addresses[] = {"10.77.1.2", "10.77.1.3", "10.77.1.4", "10.77.1.5",
                               "10.77.1.6", "10.77.1.7", "10.77.1.8", "10.77.1.9"};
    std::vector<DeviceRecord> found;
    for (std::size_t i = 0; i < products.size(); ++i)
        found.push_back(Device(static_cast<int>(i) + 2, addresses[i], products[i].c_str()));
    std::vector<const DeviceRecord *> selected;
    for (const auto &record : found)
        selected.push_back(&record);
    const AddressRange range{Ip("10.77.1.100"), Ip("10.77.1.120"), Ip("255.255.255.0"), Ip("10.77.1.1"), false};
    const std::string madePlan = RangePlanCsv(selected, AssignAddresses(selected, {}, range), range);
    const std::string searchCsv = orvofmt::CsvDocument(selected);
    for (const std::string &text : {madePlan, searchCsv}) {
        // A product beginning with = gets a leading apostrophe. Because it contains quotes and a
        // comma, the whole field is quoted.
        EXPECT_NE(text.find(",\"'=HYPERLINK("), std::string::npos) << text;
        // A leading - gets the same apostrophe, without quotes.
        EXPECT_NE(text.find(",'-Cam,"), std::string::npos) << text;
        const Plan plan = ParsePlan(text, {});
        ASSERT_TRUE(plan.problems.empty()) << Messages(plan.problems).front();
        ASSERT_EQ(plan.rows.size(), products.size());
        for (std::size_t i = 0; i < products.size(); ++i)
            EXPECT_EQ(plan.rows[i].product, products[i]) << i;
    }
    // The plan moves every device: each is held to its guard, and each holds.
    EXPECT_EQ(Statuses(Check(madePlan, found)), std::vector<std::string>(products.size(), "to-change"));

    // Plans written before the guard, and cells a person typed, read as
    // before: only a "'" in front of a formula character is taken off.
    const Plan old = ParsePlan("mac,product,comment\n" + MacText(2) + ",-Cam,=note\n" + MacText(3) + ",'Cam,'plain\n" +
                                   MacText(4) + ",'+Cam,'@note\n",
                               {});
    ASSERT_TRUE(old.problems.empty()) << Messages(old.problems).front();
    ASSERT_EQ(old.rows.size(), 3u);
    EXPECT_EQ(*old.rows[0].product, "-Cam");
    EXPECT_EQ(old.rows[0].comment, "=note");
    EXPECT_EQ(*old.rows[1].product, "'Cam");
    EXPECT_EQ(old.rows[1].comment, "'plain");
    EXPECT_EQ(*old.rows[2].product, "+Cam");
    EXPECT_EQ(old.rows[2].comment, "@note");
}

// --- The runner --------------------------------------------------------

// Devices in memory: commands take effect at once unless told otherwise.
class FakeNetwork {
public:
    // What the fake device reports, and how it answers commands.
    struct State {
        DeviceRecord record;
        // A non-zero result makes a command with the right password fail with that code.
        int result = 0;              // of every command
        bool withoutEffect = false;  // accepts, changes nothing
        bool silent = false;         // no answer to commands or queries
    };
    // Keyed by Key(mac). Commands and queries read it under the mutex.
    std::map<std::uint64_t, State> devices;
    std::mutex mutex;
    // inFlight counts commands under way, mostInFlight keeps its peak, and commands counts every
    // command started.
    std::atomic<int> inFlight{0}, mostInFlight{0}, commands{0};
    // Keys of devices with a command under way. A second command to one of them sets
    // twoToOneDevice.
    std::set<std::uint64_t> busy;
    bool twoToOneDevice = false;
    // Every command takes this long, so parallel commands overlap and the peak can be measured.
    std::chrono::milliseconds commandTime{5};

    // Packs the six bytes, first byte highest, into one 48-bit number; MacN(2) becomes
    // 0x024f0a4d0102.
    static std::uint64_t Key(const orvofmt::Mac &mac) {
        std::uint64_t key = 0;
        for (auto byte : mac)
            key = (key << 8) | byte;
        return key;
    }
};

class FakeLink : public DeviceLink {
public:
    explicit FakeLink(FakeNetwork &net) : net_(net) {}
    std::int32_t SetNetwork(const orvofmt::Mac &mac, std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                            const std::string &password) override {
        // A static address also turns DHCP off, as the record shows afterwards.
        return Command(mac, password, [&](DeviceRecord &record) {
            record.ipAddress = ip;
            record.subnetMask = mask;
            record.gateway = gateway;
            record.dhcpEnabled = 0;
        });
    }
    std::int32_t SetDhcp(const orvofmt::Mac &mac, bool on, const std::string &password) override {
        return Command(mac, password, [&](DeviceRecord &record) { record.dhcpEnabled = on ? 1 : 0; });
    }
    std::int32_t Reboot(const orvofmt::Mac &mac, const std::string &password) override {
        // A reboot changes nothing in the record but goes through the same password and failure
        // rules.
        return Command(mac, password, [](DeviceRecord &) {});
    }
    std::int32_t Query(const orvofmt::Mac &mac, DeviceRecord &record) override {
        std::lock_guard lock(net_.mutex);
        // at() throws for a mac the network does not hold.
        const auto &state = net_.devices.at(FakeNetwork::Key(mac));
        last_ = state.silent ? Error{-2, "Operation timed out"} : Error{0, "Operation succeeded"};
        // A silent device returns -2 and leaves record untouched.
        if (state.silent)
            return -2;
        record = state.record;
        return 0;
    }
    Error LastError() override { return last_; }
    std::string LocalFailure() override { return "no usable IPv4 interface"; }

private:
    template <typename Change>
    std::int32_t Command(const orvofmt::Mac &mac, const std::string &password, Change change) {
        const auto key = FakeNetwork::Key(mac);
        {
            std::lock_guard lock(net_.mutex);
            // A failed insert means another command to this device is still under way.
            if (!net_.busy.insert(key).second)
                net_.twoToOneDevice = true;
        }
        const int now = ++net_.inFlight;
        // The compare-exchange loop raises the peak to now unless another thread has already
        // stored a higher value; a failed exchange reloads most.
        int most = net_.mostInFlight;
        while (now > most && !net_.mostInFlight.compare_exchange_weak(most, now)) {
        }
        ++net_.commands;
        std::this_thread::sleep_for(net_.commandTime);
        std::lock_guard lock(net_.mutex);
        --net_.inFlight;
        net_.busy.erase(key);
        auto &state = net_.devices.at(key);
        // A silent device is still counted and marked busy, then times out.
        if (state.silent) {
            last_ = {-2, "Operation timed out"};
            return -2;
        }
        // A wrong password always gives 1. With the right password, a device told to fail gives
        // its own result code. Both leave the invalid-password error.
        if (password != "pw" || state.result != 0) {
            last_ = {1, "Invalid password"};
            return password != "pw" ? 1 : state.result;
        }
        last_ = {0, "Success"};
        // A device without effect reports success but keeps its old values, which verification
        // will then catch.
        if (!state.withoutEffect)
            change(state.record);
        return 0;
    }

    FakeNetwork &net_;
    Error last_;
};

// Builds a fake network of numbered devices and checks the plan against all of them. Run then
// applies the plan through fake links and keeps the outcome and the order of reported rows.
struct RunFixture {
    FakeNetwork net;
    Plan plan;
    LiveCheck check;
    std::vector<std::size_t> reported;  // rows in the order the hook saw them
    std::function<void(const std::vector<std::size_t> &)> rowsFinished;
    std::function<bool(const std::vector<std::size_t> &)> rowsStarting;
    RunOutcome outcome;

    RunFixture(int devices, const std::string &text) {
        for (int n = 0; n < devices; ++n) {
            char ip[32];
            std::snprintf(ip, sizeof ip, "10.77.%d.%d", 1 + n / 200, 2 + n % 200);
            net.devices[FakeNetwork::Key(MacN(n))].record = Device(n, ip);
        }
        plan = ParsePlan(text, {});
        std::vector<DeviceRecord> found;
        // Only the last byte of the mac differs, so map order is device order.
        for (auto &[key, state] : net.devices)
            found.push_back(state.record);
        check = CheckAgainstNetwork(plan, found);
    }

    FakeNetwork::State &State(int n) { return net.devices[FakeNetwork::Key(MacN(n))]; }

    void Run(RunnerOptions options, bool stopAtOnce = false) {
        // A short verify period keeps the tests fast.
        options.verifyPeriod = std::chrono::milliseconds(10);
        // The verify timeout is shortened only if the test left it at 30000 ms, so a test can set
        // its own.
        if (options.verifyTimeout == std::chrono::milliseconds(30000))
            options.verifyTimeout = std::chrono::milliseconds(100);
        RunnerHooks hooks;
        hooks.openLink = [this] {
            return std::make_unique<FakeLink>(net);
        };
        hooks.rowsFinished = [this](const std::vector<std::size_t> &rows) {
            reported.insert(reported.end(), rows.begin(), rows.end());
            if (rowsFinished)
                rowsFinished(rows);
        };
        // Stop is either requested from the start or never.
        hooks.stopRequested = [stopAtOnce] {
            return stopAtOnce;
        };
        // The runner's own rowsStarting hook is used unless the test sets one.
        if (rowsStarting)
            hooks.rowsStarting = rowsStarting;
        outcome = ApplyChanges(check, options, hooks);
        // A run that ends by itself leaves no row sent.
        for (const auto &state : check.rows)
            EXPECT_NE(state.status, RowStatus::Sent) << "line " << state.row->line;
    }
};

// Moves device n to 10.77.9.(10+n); device 39 goes to 10.77.9.49.
std::string ManyMoves(int devices, int from = 0) {
    std::string text = "mac,ip,subnet_mask\n";
    for (int n = from; n < devices; ++n)
        text += MacText(n) + ",10.77.9." + std::to_string(10 + n) + ",255.255.255.0\n";
    return text;
}

TEST(Runner, ChangesEveryDeviceWithinTheBound) {
    // 40 devices, all moving, with at most 8 commands at once.
    RunFixture run(40, ManyMoves(40));
    RunnerOptions options;
    options.password = "pw";
    options.parallel = 8;
    // The report file follows the run from a thread of its own.
    const std::string path = ::testing::TempDir() + "batch_test_report.json";
    BatchReport report(run.check, false, {});
    {
        // ReportFile rewrites the report as rows finish. Finish writes its last state before the
        // scope ends and the file is read.
        ReportFile file(path, report);
        run.rowsFinished = [&](const std::vector<std::size_t> &rows) {
            for (std::size_t row : rows)
                report.Refresh(row);
            file.Changed();
        };
        run.Run(options);
        file.Finish();
    }
    std::ifstream written(path);
    const auto json = nlohmann::json::parse(written);
    EXPECT_EQ(json["summary"]["changed"], 40);
    EXPECT_EQ(json["devices"][39]["after"]["ip"], "10.77.9.49");
    std::remove(path.c_str());
    for (const auto &state : run.check.rows) {
        EXPECT_EQ(state.status, RowStatus::Changed) << state.message;
        ASSERT_TRUE(state.after.has_value());
        EXPECT_EQ(state.after->ipAddress, *state.wanted.ip);
    }
    // The peak stays within --parallel 8 and goes above 1, which shows commands really ran in
    // parallel.
    EXPECT_LE(run.net.mostInFlight.load(), 8);
    EXPECT_GT(run.net.mostInFlight.load(), 1);
    // No device ever received two commands at the same time.
    EXPECT_FALSE(run.net.twoToOneDevice);
    EXPECT_EQ(run.reported.size(), 40u);  // every row reported once
    EXPECT_EQ(std::set<std::size_t>(run.reported.begin(), run.reported.end()).size(), 40u);
    EXPECT_EQ(BatchExitStatus(run.check, false, false), 0);
}

// With a wrong password, the first refusal stops the run even without a failure limit.
TEST(Runner, FirstRefusalStopsTheRun) {
    RunFixture run(5, ManyMoves(5));
    RunnerOptions options;
    options.password = "wrong";
    options.maxFailures.reset();  // even with --keep-going
    run.Run(options);
    EXPECT_EQ(Statuses(run.check), (std::vector<std::string>{"refused", "skipped", "skipped", "skipped", "skipped"}));
    // Only the first command was sent; the other rows never reached the network.
    EXPECT_EQ(run.net.commands.load(), 1);
    // Skipped rows say which refusal stopped the run.
    EXPECT_NE(run.check.rows[1].message.find("first change (line 2) was refused"), std::string::npos);
    EXPECT_EQ(BatchExitStatus(run.check, false, false), 1);
}

// One command at a time, in order: device 0 changes, devices 1 and 2 are refused with code 9, and
// the second failure reaches --max-failures 2, so the rest are skipped.
TEST(Runner, MaxFailuresAndPasswordMap) {
    RunFixture run(6, ManyMoves(6));
    run.State(1).result = 9;
    run.State(2).result = 9;
    RunnerOptions options;
    options.password = "pw";
    options.parallel = 1;
    options.maxFailures = 2;
    run.Run(options);
    EXPECT_EQ(Statuses(run.check),
              (std::vector<std::string>{"changed", "refused", "refused", "skipped", "skipped", "skipped"}));
    EXPECT_NE(run.check.rows[3].message.find("--max-failures 2"), std::string::npos);

    // The map's password wins over the common one.
    RunFixture mapped(2, ManyMoves(2));
    RunnerOptions withMap;
    withMap.password = "wrong";
    // Passwords are keyed by the same 48-bit mac key as the fake network.
    withMap.passwords[FakeNetwork::Key(MacN(0))] = "pw";
    withMap.passwords[FakeNetwork::Key(MacN(1))] = "pw";
    mapped.Run(withMap);
    EXPECT_EQ(Statuses(mapped.check), (std::vector<std::string>{"changed", "changed"}));
}

// Device 1 accepts the change but keeps its address, so verification finds a mismatch.
TEST(Runner, VerificationOutcomes) {
    RunFixture run(3, ManyMoves(3));
    run.State(1).withoutEffect = true;
    RunnerOptions options;
    options.password = "pw";
    options.maxFailures.reset();
    run.Run(options);
    EXPECT_EQ(Statuses(run.check), (std::vector<std::string>{"changed", "mismatch", "changed"}));
    // The mismatch message shows the change that did not take.
    EXPECT_NE(run.check.rows[1].message.find("ip 10.77.1.3 -> 10.77.9.11"), std::string::npos);
    EXPECT_EQ(BatchExitStatus(run.check, false, false), 1);

    RunFixture silent(2, ManyMoves(2));
    // A silent device never answers, so its row ends as no-answer and the exit status is 3.
    silent.State(1).silent = true;
    silent.Run(options);
    EXPECT_EQ(Statuses(silent.check), (std::vector<std::string>{"changed", "no-answer"}));
    EXPECT_EQ(BatchExitStatus(silent.check, false, false), 3);
}

// Device 0 at .2 moves onto .3, which device 1 holds; device 1 must first move to 10.77.9.1.
TEST(Runner, SkipsAMoveWhoseAddressWasNotFreed) {
    // Line 3 takes device 1's address; device 1 (line 4) refuses to move.
    RunFixture run(3, Moves({{2, "10.77.9.2"}, {0, "10.77.1.3"}, {1, "10.77.9.1"}}));
    ASSERT_TRUE(run.check.conflicts.empty());
    // Device 1 refuses with code 5, so .3 is never freed.
    run.State(1).result = 5;
    RunnerOptions options;
    options.password = "pw";
    options.maxFailures.reset();
    run.Run(options);
    EXPECT_EQ(Statuses(run.check), (std::vector<std::string>{"changed", "skipped", "refused"}));
    // The skipped row names the line that was to free its address.
    EXPECT_NE(run.check.rows[1].message.find("line 4 was to free"), std::string::npos);
    // Device 0 was never sent its move and still reports .2.
    EXPECT_EQ(run.net.devices[FakeNetwork::Key(MacN(0))].record.ipAddress, Ip("10.77.1.2"));
}

TEST(Runner, StopStartsNothingNew) {
    RunFixture run(4, ManyMoves(4));
    RunnerOptions options;
    options.password = "pw";
    // A stop requested before anything starts leaves every row skipped and sends no command.
    run.Run(options, true);
    EXPECT_TRUE(run.outcome.interrupted);
    EXPECT_EQ(run.net.commands.load(), 0);
    EXPECT_EQ(Statuses(run.check), std::vector<std::string>(4, "skipped"));
    // An interrupted run exits with 130.
    EXPECT_EQ(BatchExitStatus(run.check, true, false), 130);
}

TEST(Runner, NothingIsSentBeforeItIsRecordedAndAFailedRecordStopsTheRun) {
    RunFixture run(12, ManyMoves(12));
    RunnerOptions options;
    options.password = "pw";
    options.parallel = 3;
    std::set<std::size_t> recorded, refused;
    int calls = 0;
    // The hook sees each batch of rows marked sent but not yet sent. It checks this, records the
    // rows, and fails the third batch as if the report's disk were full.
    run.rowsStarting = [&](const std::vector<std::size_t> &rows) {
        if (rows.empty())
            return true;
        for (std::size_t row : rows) {
            const RowState &state = run.check.rows[row];
            EXPECT_EQ(state.status, RowStatus::Sent);
            // Not sent yet: the device still reports its old address.
            std::lock_guard lock(run.net.mutex);
            // The device still holds the address it was found with, so the hook ran before the
            // command.
            EXPECT_EQ(run.net.devices[FakeNetwork::Key(state.row->mac)].record.ipAddress, state.before->ipAddress);
        }
        // The third batch cannot be recorded (the report's disk is full).
        auto &into = ++calls == 3 ? refused : recorded;
        into.insert(rows.begin(), rows.end());
        return calls != 3;
    };
    run.Run(options);
    EXPECT_TRUE(run.outcome.notRecorded);
    ASSERT_FALSE(refused.empty());
    // One command per recorded row: the refused batch was never sent.
    EXPECT_EQ(run.net.commands.load(), static_cast<int>(recorded.size()));
    for (std::size_t row = 0; row < run.check.rows.size(); ++row) {
        const RowState &state = run.check.rows[row];
        if (recorded.count(row) != 0) {
            EXPECT_EQ(state.status, RowStatus::Changed) << row;  // the rows started finish
        } else {
            EXPECT_EQ(state.status, RowStatus::Skipped) << row;
            EXPECT_EQ(state.message, "not started: the report could not be written") << row;
            EXPECT_FALSE(state.after.has_value());
        }
    }
    // After the failed record, no further batch was offered.
    EXPECT_EQ(calls, 3);  // nothing more was started after the failure
}

// --- The report --------------------------------------------------------

// The report file's writes, from a writer that fails on demand.
TEST(Report, FileRecordsSentRowsAndTriesOnceMoreAfterAFailure) {
    // Two devices moving, so that there are two rows to record and refresh.
    LiveCheck check =
        Check(Moves({{2, "10.77.1.20"}, {3, "10.77.1.30"}}), {Device(2, "10.77.1.2"), Device(3, "10.77.1.3")});
    BatchReport report(check, false, {});
    std::mutex mutex;
    std::vector<std::string> written;
    std::atomic<bool> full{false};
    // The writer throws the same Failure a full disk would while full is set, and otherwise keeps
    // every text written.
    const auto writer = [&](const std::string &path, std::string_view text) {
        if (full)
            throw Failure(kExitLocal, "cannot write the report " + path + ": No space left on device");
        std::lock_guard lock(mutex);
        written.emplace_back(text);
    };
    const auto last = [&] {
        std::lock_guard lock(mutex);
        return nlohmann::ordered_json::parse(written.back());
    };
    const std::string path = ::testing::TempDir() + "batch_test_sent.json";
    // The journal sits next to the report, under a name that starts with a dot and ends with
    // .sent.
    const std::string journal = ::testing::TempDir() + ".batch_test_sent.json.sent";
    const auto journalText = [&] {
        std::ifstream in(journal);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    {
        ReportFile file(path, report, writer);
        check.rows[0].status = RowStatus::Sent;
        report.Refresh(0);
        // Record appends the row's line to the journal and returns whether it worked.
        ASSERT_TRUE(file.Record("2 " + MacText(2) + "\n"));
        EXPECT_EQ(journalText(), "2 " + MacText(2) + "\n");  // on disk before the change leaves
        ASSERT_TRUE(file.Sync());
        auto json = last();
        EXPECT_EQ(json["devices"][0]["status"], "sent");
        EXPECT_EQ(json["summary"]["sent"], 1);
        std::vector<std::string> keys;
        for (const auto &[key, value] : json["summary"].items())
            keys.push_back(key);
        // In the summary, sent comes right after to-change.
        EXPECT_EQ(keys[2], "sent");  // right after to-change

        full = true;
        // Once a write has failed, Sync reports false, and Record also fails from then on without
        // touching the journal.
        EXPECT_FALSE(file.Sync());
        EXPECT_FALSE(file.Record("3 " + MacText(3) + "\n"));  // at once, and for good
        EXPECT_EQ(journalText(), "2 " + MacText(2) + "\n");
        full = false;  // the space comes back
        check.rows[0].status = check.rows[1].status = RowStatus::Changed;
        report.Refresh(0);
        report.Refresh(1);
        std::string message;
        try {
            // Finish writes once more. That write succeeds, but Finish still throws a local
            // failure that joins the first error, the given text, and a note that the file now
            // holds the final state.
            file.Finish("no device was started after that");
        } catch (const Failure &failure) {
            EXPECT_EQ(failure.Status(), kExitLocal);
            message = failure.what();
        }
        EXPECT_EQ(message, "cannot write the report " + path +
                               ": No space left on device\nno device was started after that\n"
                               "written once more at the end: the file holds the final state");
        json = last();
        EXPECT_EQ(json["summary"]["changed"], 2);
        EXPECT_FALSE(json["summary"].contains("sent"));  // none left: the key is not there
        // After a good final write, the journal is removed.
        EXPECT_FALSE(std::ifstream(journal).good());     // the report holds it all now
    }
    {
        // Full to the end: the last try fails too, says so, and keeps the list.
        full = true;
        // The disk is full from the start, yet Record still works because the journal is written
        // separately from the report.
        ReportFile file(path, report, writer);
        ASSERT_TRUE(file.Record("2 " + MacText(2) + "\n"));
        std::string message;
        try {
            file.Finish();
        } catch (const Failure &failure) {
            message = failure.what();
        }
        // The message says the final try failed too and points to the journal, which keeps the
        // sent line.
        EXPECT_NE(message.find("No space left on device\nthe last try at the end failed too"), std::string::npos)
            << message;
        EXPECT_NE(message.find("the changes sent are listed in " + journal), std::string::npos) << message;
        EXPECT_EQ(journalText(), "2 " + MacText(2) + "\n");
        std::remove(journal.c_str());
    }
}

// Top-level keys come in a fixed order. The summary counts each status and the unlisted devices,
// and a row for a device that was not found has a null before.
TEST(Report, JsonShapeAndExitStatusRanking) {
    const std::vector<DeviceRecord> found = {Device(2, "10.77.1.2"), Device(3, "10.77.1.3"), Device(7, "10.77.1.7")};
    LiveCheck check =
        Check("mac,ip,subnet_mask,comment\n" + MacText(2) + ",10.77.1.20,255.255.255.0,\"desk, 4\"\n" + MacText(5) +
                  ",10.77.1.50,255.255.255.0,\n" + MacText(3) + ",10.77.1.3,255.255.255.0,\n",
              found);
    BatchReport report(check, true, {});
    const auto json = nlohmann::ordered_json::parse(report.Json());
    std::vector<std::string> keys;
    for (const auto &[key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"dry_run", "summary", "devices", "unlisted", "warnings"}));
    EXPECT_EQ(json["summary"]["to-change"], 1);
    EXPECT_EQ(json["summary"]["absent"], 1);
    EXPECT_EQ(json["summary"]["unlisted"], 1);
    EXPECT_EQ(json["devices"][0]["comment"], "desk, 4");
    EXPECT_EQ(json["devices"][0]["wanted"]["ip"], "10.77.1.20");
    EXPECT_EQ(json["devices"][0]["before"]["ip"], "10.77.1.2");
    // Device 5 was not found, so its row has no before state.
    EXPECT_TRUE(json["devices"][1]["before"].is_null());
    EXPECT_EQ(json["unlisted"][0]["mac"], MacText(7));
    EXPECT_NE(report.Text(Format::Table).find("ip 10.77.1.2 -> 10.77.1.20"), std::string::npos);

    struct Case {
        std::vector<RowStatus> statuses;
        bool interrupted, allowAbsent, local;
        int status;
    };
    using S = RowStatus;
    // Each case sets three statuses and the run flags, then expects the exit status of the
    // highest-ranked verdict.
    const std::vector<Case> cases = {
        {{S::Changed, S::Unchanged, S::Unchanged}, false, false, false, 0},
        {{S::Changed, S::Absent, S::Unchanged}, false, false, false, 3},
        {{S::Changed, S::Absent, S::Unchanged}, false, true, false, 0},
        {{S::Unverified, S::Mismatch, S::Unchanged}, false, false, false, 1},
        {{S::NoAnswer, S::GuardFailed, S::Skipped}, true, false, false, 130},
        {{S::Refused, S::Changed, S::Skipped}, true, false, true, 4},
        // A row left sent (a run that ended abruptly) ranks with an interrupt.
        {{S::Sent, S::Mismatch, S::Absent}, false, false, false, 130},
        {{S::Sent, S::Changed, S::Skipped}, false, false, true, 4},
    };
    for (const auto &c : cases) {
        for (std::size_t i = 0; i < 3; ++i) {
            check.rows[i].status = c.statuses[i];
            // A local failure is marked only on the third row, and only in the cases that ask for
            // one.
            check.rows[i].localFailure = c.local && i == 2;
        }
        EXPECT_EQ(BatchExitStatus(check, c.interrupted, c.allowAbsent), c.status);
    }
}

}  // namespace
}  // namespace orvocli
