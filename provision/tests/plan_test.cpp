// Plans read from CSV and built from rows, and password maps: every problem
// with its line, all at once.
#include "provision/plan.h"

#include "provision/address_range.h"
#include "provision/live_check.h"
#include "support.h"

#include "record_format.h"
#include "writers.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace provision {
namespace {

TEST(PlanFile, ReadsTheExportOfSearchUnchanged) {
    // As `orvo search --format csv` writes it, with a byte order mark and a
    // quoted product.
    const std::string text =
        "\xef\xbb\xbfip,mac,product,dhcp,subnet_mask,gateway,local_address\r\n"
        "10.77.1.2,02:4f:0a:4d:01:02,\"Cam, \"\"A\"\"\",false,255.255.255.0,10.77.1.1,10.77.1.1\r\n"
        "10.77.1.3,02-4F-0A-4D-01-03,,true,255.255.255.0,0.0.0.0,10.77.1.1\r\n";
    const Plan plan = ParsePlan(text, {});
    // gtest evaluates the streamed message only when the assertion fails, and then the list has at
    // least one entry, so indexing [0] is reached only when it exists.
    ASSERT_TRUE(plan.problems.empty()) << Messages(plan.problems)[0];
    ASSERT_EQ(plan.rows.size(), 2u);
    EXPECT_EQ(plan.rows[0].line, 2u);
    // The doubled quotes inside the quoted field collapse to one each, and the comma stays part of
    // the product instead of splitting the row.
    EXPECT_EQ(*plan.rows[0].product, "Cam, \"A\"");
    // This row gives an ip with dhcp false, so it asks for a static address.
    EXPECT_TRUE(plan.rows[0].WantsAddress());
    EXPECT_EQ(plan.rows[0].gateway, Ip("10.77.1.1"));
    // The mac written with dashes and upper-case hex still compares equal to MacN(3): every
    // accepted spelling reads to the same bytes.
    EXPECT_EQ(plan.rows[1].mac, MacN(3));
    EXPECT_FALSE(plan.rows[1].WantsAddress());  // on DHCP: the address is its lease
    // An empty product cell leaves the optional empty rather than holding an empty string, so the
    // row sets no product guard.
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
    // One valid mac text, reused by every case that needs a well-formed row.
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Plan plan = ParsePlan(c.text, c.options);
        // Only the one expected problem is looked for; any other problem the same text raises is
        // not checked here.
        EXPECT_TRUE(HasProblem(plan.problems, c.line, c.message));
    }
}

// The parser does not stop at the first fault. It collects every problem and lists them by line,
// and one line may give several.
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
    // With force the address rules become waivable, so a row moving onto .255 raises no problem at
    // all.
    PlanOptions force;
    force.force = true;
    EXPECT_EQ(ParsePlan(Moves({{2, "10.77.1.255"}}), force).problems.size(), 0u);
}

// With a site set, only that site's rows become plan rows; the others are left out of the plan.
TEST(PlanFile, SiteKeepsItsOwnRows) {
    const std::string text = "mac,site\n" + MacText(2) + ",north\n" + MacText(3) + ",south\n";
    PlanOptions options;
    options.site = "south";
    const Plan plan = ParsePlan(text, options);
    ASSERT_TRUE(plan.problems.empty());
    ASSERT_EQ(plan.rows.size(), 1u);
    EXPECT_EQ(plan.rows[0].mac, MacN(3));
    // Without a site in the options the whole file is one plan, so both rows are kept.
    EXPECT_EQ(ParsePlan(text, {}).rows.size(), 2u);  // without --site the column is only text
    // The other site's device is neither changed, nor listed, nor given away.
    const LiveCheck check =
        CheckAgainstNetwork(plan, {Device(2, "10.77.1.2"), Device(3, "10.77.1.3"), Device(7, "10.77.1.7")});
    // Device 2 belongs to the north row and is left out of the unlisted devices even though
    // north's rows are not in this plan, so only device 7 is unlisted.
    ASSERT_EQ(check.unlisted.size(), 1u);
    // The library's own formatter turns the found device's mac bytes back into text for the
    // comparison with the helper's text.
    EXPECT_EQ(orvofmt::MacText(check.unlisted[0].mac), MacText(7));
    const std::string onto =
        "mac,site,ip,subnet_mask\n" + MacText(2) + ",north,,\n" + MacText(3) + ",south,10.77.1.2,255.255.255.0\n";
    const Plan south = ParsePlan(onto, options);
    EXPECT_TRUE(HasProblem(CheckAgainstNetwork(south, {Device(2, "10.77.1.2"), Device(3, "10.77.1.3")}).conflicts, 3,
                           "belongs to another site"));
}

// The header may name password and mac in either order. A quoted password keeps its comma, and an
// empty password field is still an entry, so the map holds two.
TEST(PasswordMap, ReadsAndRefuses) {
    std::vector<PlanProblem> problems;
    const auto map = ParsePasswordMap("password,mac\r\n\"a,b\"," + MacText(2) + "\r\n,02-4f-0a-4d-01-03\r\n", problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(map.size(), 2u);
    // The password read back is the unquoted text, comma included.
    EXPECT_EQ(map.begin()->second, "a,b");
    problems.clear();
    // An unknown header column is named by its position, not its text.
    ParsePasswordMap("mac,password,site\n", problems);
    EXPECT_TRUE(HasProblem(problems, 1, "column 3 of the header is none of mac, password"));
    problems.clear();
    ParsePasswordMap("mac,password\n" + MacText(2) + ",a\n" + MacText(2) + ",b\n", problems);
    EXPECT_TRUE(HasProblem(problems, 3, "already given on line 2"));
}

// Any field may hold a password, so no message may repeat a field's text. Positions and line
// numbers stand in, and even the mac is never echoed.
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
        // Every message is searched for both the password and the mac text, not just the expected
        // one.
        for (const auto &message : Messages(problems)) {
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
            EXPECT_EQ(message.find(MacText(9)), std::string::npos) << message;
        }
    }
}

// Once the ip fails to parse, the mask is not reported as given without ip: one bad value gives
// one problem.
TEST(PlanFile, OnlyTheRealErrorOfAValue) {
    // An ip that does not parse is not also "without ip".
    const Plan plan = ParsePlan("mac,ip,subnet_mask,gateway\n" + MacText(2) + ",10.77.1.300,255.255.255.0,\n", {});
    EXPECT_EQ(Messages(plan.problems),
              (std::vector<std::string>{"2: ip '10.77.1.300' is not an IPv4 address (four numbers 0-255 joined by "
                                        "dots)"}));
}

// One row has a quoted comment with a line end inside, and an empty line follows it. Both must be
// counted the same for LF, CRLF and CR files.
TEST(PlanFile, LineEndsOfEveryKind) {
    const std::string rows[] = {"mac,ip,comment", MacText(2) + ",10.77.1.20,\"two\nlines\"", MacText(3) + ",,"};
    for (const char *end : {"\n", "\r\n", "\r"}) {
        // Only the lone "\r" is CR, "\r\n" is CRLF, and anything else is LF.
        SCOPED_TRACE(end[0] == '\r' && end[1] == '\0' ? "CR" : end[0] == '\r' ? "CRLF" : "LF");
        std::string text = rows[0] + end + rows[1] + end + end + rows[2] + end;
        // In a CR file the quoted line end is also made a CR, so the whole file uses one kind of
        // line end.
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

TEST(PlanFile, SitesBeyondSixteenBits) {
    // Each of 70,000 sites plans the same device once: no site is mistaken
    // for another.
    std::string text = "mac,site\n";
    for (int i = 0; i < 70000; ++i)
        text += MacText(2) + ",site" + std::to_string(i) + "\n";
    PlanOptions options;
    options.site = "site69999";
    // Of the 70,000 rows, only site69999's single row is kept.
    const Plan plan = ParsePlan(text, options);
    ASSERT_TRUE(plan.problems.empty()) << Messages(plan.problems).front();
    EXPECT_EQ(plan.rows.size(), 1u);
    EXPECT_TRUE(HasProblem(ParsePlan(text + MacText(2) + ",site65537\n", options).problems, 70002,
                           "already planned on line 65539"));
}

TEST(PlanFile, FileNamesEscapedInMessages) {
    EXPECT_EQ(ProblemsText({{2, "x"}, {0, "y"}}, "plan\x1b[2J.csv"), "plan\\x1b[2J.csv:2: x\nplan\\x1b[2J.csv: y");
}

// Products that begin with a formula character gain a leading "'" when written to CSV and lose it
// when read back. Both writers are checked, and the rows read back must equal the products as
// found.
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
    // Each device gets its own address and product, in the order of the two lists.
    std::vector<DeviceRecord> found;
    for (std::size_t i = 0; i < products.size(); ++i)
        found.push_back(Device(static_cast<int>(i) + 2, addresses[i], products[i].c_str()));
    // The pointers point into found, which is not changed after this, so they stay valid for the
    // rest of the test.
    std::vector<const DeviceRecord *> selected;
    for (const auto &record : found)
        selected.push_back(&record);
    const AddressRange range{Ip("10.77.1.100"), Ip("10.77.1.120"), Ip("255.255.255.0"), Ip("10.77.1.1"), false};
    // AssignAddresses gives each selected device an address from the range, and RangePlanCsv
    // writes those assignments as a plan file.
    const std::string madePlan = RangePlanCsv(selected, AssignAddresses(selected, {}, range), range);
    const std::string searchCsv = orvofmt::CsvDocument(selected);
    for (const std::string &text : {madePlan, searchCsv}) {
        // This product has quotes and a comma, so its field is quoted, and the guard "'" goes
        // inside the opening quote.
        EXPECT_NE(text.find(",\"'=HYPERLINK("), std::string::npos) << text;
        // "-Cam" needs no quoting but still starts with a formula character, so it is written with
        // the "'" in front.
        EXPECT_NE(text.find(",'-Cam,"), std::string::npos) << text;
        const Plan plan = ParsePlan(text, {});
        ASSERT_TRUE(plan.problems.empty()) << Messages(plan.problems).front();
        ASSERT_EQ(plan.rows.size(), products.size());
        // Reading strips each guard again, so every row's product matches what its device reports.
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
    // "-Cam" and "=note" carry no guard and read unchanged. "'Cam" and "'plain" keep their "'"
    // because C and p are not formula characters, while "'+Cam" and "'@note" lose it.
    ASSERT_TRUE(old.problems.empty()) << Messages(old.problems).front();
    ASSERT_EQ(old.rows.size(), 3u);
    EXPECT_EQ(*old.rows[0].product, "-Cam");
    EXPECT_EQ(old.rows[0].comment, "=note");
    EXPECT_EQ(*old.rows[1].product, "'Cam");
    EXPECT_EQ(old.rows[1].comment, "'plain");
    EXPECT_EQ(*old.rows[2].product, "+Cam");
    EXPECT_EQ(old.rows[2].comment, "@note");
}

// Rows a window keeps, as a plan: the same checks as for a file, each
// problem on the row's own number.
// A plan saved from rows reads back as the same rows, each with the line
// where it starts in the file (a text with a line end takes two).
TEST(PlanCsv, ReadsBackAsTheSameRows) {
    // Four rows cover a full static setting, an address without a gateway, DHCP with a reboot, and
    // guards alone.
    std::vector<PlanRow> rows(4);
    rows[0].mac = MacN(1);  // every static setting, texts that a spreadsheet or a CSV reader could take apart
    rows[0].ip = Ip("10.77.1.20");
    rows[0].mask = Ip("255.255.255.0");
    rows[0].gateway = Ip("10.77.1.254");
    rows[0].gatewayGiven = true;
    rows[0].dhcp = false;
    // This product needs quoting, the formula guard and a line end inside its field, so row 0
    // takes two lines of the file.
    rows[0].product = "=1+2,\"x\"\r\nnext";
    rows[0].currentIp = Ip("10.77.1.5");
    rows[0].site = "north, \"A\"";
    rows[0].comment = "@door\tone";
    rows[1].mac = MacN(2);  // an address with no gateway: 0.0.0.0 on the device
    rows[1].ip = Ip("10.77.1.21");
    rows[1].mask = Ip("255.255.0.0");
    rows[1].gatewayGiven = true;
    rows[2].mac = MacN(3);  // DHCP on and a reboot, nothing else
    rows[2].dhcp = true;
    rows[2].reboot = true;
    rows[3].mac = MacN(4);  // guards only
    rows[3].product = "Camera";
    rows[3].currentIp = Ip("10.77.1.9");

    const Plan plan = ParsePlan(PlanCsv(rows), {});
    // Comparing with an empty vector prints every problem if any appear, instead of only a count.
    EXPECT_EQ(Messages(plan.problems), std::vector<std::string>{});
    ASSERT_EQ(plan.rows.size(), rows.size());
    // The gateway flag is compared as "given or an ip is set", so it counts as given on both sides
    // for any row with an ip.
    const auto fields = [](const PlanRow &r) {
        return std::tuple(r.mac, r.ip, r.mask, r.gateway, r.gatewayGiven || r.ip.has_value(), r.dhcp, r.reboot,
                          r.product, r.currentIp, r.site, r.comment);
    };
    // NumberAsWritten sets each row's line to where PlanCsv puts it, which the loop checks against
    // the parsed lines.
    NumberAsWritten(rows);
    const std::size_t lines[] = {2, 4, 5, 6};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(fields(plan.rows[i]), fields(rows[i])) << "row " << i;
        EXPECT_EQ(plan.rows[i].line, lines[i]);
        EXPECT_EQ(rows[i].line, lines[i]);
    }
}

TEST(PlanFromRows, TheChecksOfAFileWithoutTheFile) {
    // A null ip or mask leaves that optional empty, and the site defaults to empty text.
    const auto row = [](std::size_t line, int n, const char *ip, const char *mask, const char *site = "") {
        PlanRow r;
        r.line = line;
        r.mac = MacN(n);
        if (ip != nullptr)
            r.ip = Ip(ip);
        if (mask != nullptr)
            r.mask = Ip(mask);
        r.site = site;
        return r;
    };
    PlanOptions options;
    options.local = {{Ip("10.77.1.1"), "c1"}};
    // Row 3 gives an ip with no mask and is reported only for the host clash. Row 5 gives a mask
    // with no ip.
    std::vector<PlanRow> rows = {row(1, 2, "10.77.1.20", "255.255.255.0"), row(2, 3, "10.77.1.0", "255.255.255.0"),
                                 row(3, 4, "10.77.1.1", nullptr), row(4, 2, "10.77.1.21", "255.255.255.0"),
                                 row(5, 5, nullptr, "255.255.255.0")};
    // Setting the first byte to 0x01 makes the mac a group address, which the message shows as
    // 01:4f:0a:4d:01:06.
    PlanRow group = row(6, 6, nullptr, nullptr);
    group.mac[0] = 0x01;
    rows.push_back(group);
    const Plan plan = PlanFromRows(rows, options);
    EXPECT_EQ(Messages(plan.problems),
              (std::vector<std::string>{
                  "2: ip 10.77.1.0 is the network address of the subnet 10.77.1.0/24, not a device's address "
                  "(--force sends it anyway)",
                  "3: ip 10.77.1.1 is held by this host (interface c1): the device and this host would clash",
                  "4: mac 02:4f:0a:4d:01:02 is already planned on line 1",
                  "5: subnet_mask or gateway without ip: give the address too, or leave all three empty to keep the "
                  "device's address",
                  "6: mac 01:4f:0a:4d:01:06 is a broadcast or multicast address, not one device"}));
    // Rows 2, 3, 5 and 6 are dropped. Row 4 stays in the plan even though it is reported as a
    // repeat of row 1's mac.
    ASSERT_EQ(plan.rows.size(), 2u);  // the rows without a problem of their own
    EXPECT_EQ(plan.rows[0].line, 1u);
    EXPECT_EQ(plan.rows[1].line, 4u);

    // One row at a time, as it is edited: the same messages, no line.
    EXPECT_TRUE(RowProblems(rows[0], options).empty());
    // Checking one row alone gives the same message as the plan check, without the line prefix.
    EXPECT_EQ(RowProblems(rows[2], options),
              (std::vector<std::string>{
                  "ip 10.77.1.1 is held by this host (interface c1): the device and this host would clash"}));
    options.force = true;
    // Force waives the network-address rule for row 2's 10.77.1.0.
    EXPECT_TRUE(RowProblems(rows[1], options).empty());
    options.site = "north";
    // Once a site is set, a row with an empty site is refused.
    EXPECT_EQ(RowProblems(rows[0], options),
              (std::vector<std::string>{"the row names no site (with --site every row needs one)"}));

    // A site keeps its own rows, and a device may be planned once per site.
    const Plan north = PlanFromRows({row(1, 2, nullptr, nullptr, "north"), row(2, 2, nullptr, nullptr, "south"),
                                     row(3, 3, nullptr, nullptr, "south")},
                                    options);
    EXPECT_TRUE(north.problems.empty()) << Messages(north.problems).front();
    // Only the north row is a plan row. Device 2 appears in both north and south without being a
    // duplicate, and the two south rows are kept in otherSites.
    ASSERT_EQ(north.rows.size(), 1u);
    EXPECT_EQ(north.otherSites.size(), 2u);
}

}  // namespace
}  // namespace provision
