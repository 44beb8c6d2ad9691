// The report of apply as the tool shows it: the table and the exit status
// of each verdict.
#include "apply_report.h"

#include "failure.h"
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace orvocli {
namespace {

using namespace provision;

// The device reports the product 'Door' and the row expects 'Cam', so the product guard fails.
// Each text carries an ESC control character, which lets the test see how the report stores the
// raw texts and how the table shows them.
TEST(LiveCheck, GuardTextsEscapedOnceOnTheTerminal) {
    const LiveCheck check =
        Check("mac,ip,subnet_mask,product\n" + MacText(2) + ",10.77.1.20,255.255.255.0,Cam\x1b[2J\n",
              {Device(2, "10.77.1.2", "Door\x1b[0m")});
    ASSERT_EQ(check.rows[0].status, RowStatus::GuardFailed);
    // The report keeps the texts as they are; the table escapes them.
    const InterfaceNames names;
    // The report is built for a dry run (true), with a device JSON formatter over an empty set of
    // interface names.
    Report report(check, true, provision::DeviceJson(names));
    EXPECT_EQ(nlohmann::json::parse(report.Json())["devices"][0]["message"],
              "the device reports the product 'Door\x1b[0m', the row expects 'Cam\x1b[2J'");
    const std::string table = ReportText(report, Format::Table);
    // In the table, ESC appears as the four visible characters \x1b instead of the raw control
    // byte.
    EXPECT_NE(table.find("'Door\\x1b[0m', the row expects 'Cam\\x1b[2J'"), std::string::npos) << table;
    // A doubled backslash would mean the texts were escaped a second time on their way to the
    // terminal.
    EXPECT_EQ(table.find("\\\\x1b"), std::string::npos) << table;
}

// Device 2 moves from .2 to .20 while device 3 is told to keep .3, so the plan has one to-change
// row and one unchanged row, and every found device is in the plan.
TEST(ApplyReport, TableShowsTheChangesAndVerdictsRankAsExitStatuses) {
    const std::vector<DeviceRecord> found = {Device(2, "10.77.1.2"), Device(3, "10.77.1.3")};
    const LiveCheck check = Check(Moves({{2, "10.77.1.20"}, {3, "10.77.1.3"}}), found);
    const InterfaceNames names;
    const Report report(check, true, provision::DeviceJson(names));
    const std::string table = ReportText(report, Format::Table);
    EXPECT_NE(table.find("ip 10.77.1.2 -> 10.77.1.20"), std::string::npos) << table;
    EXPECT_NE(table.find("dry run: 1 unchanged, 1 to-change; 0 devices found but not in the plan"), std::string::npos)
        << table;
    // For JSON and CSV the rendered text is exactly the report's own output; only the table is
    // formatted separately.
    EXPECT_EQ(ReportText(report, Format::Json), report.Json());
    EXPECT_EQ(ReportText(report, Format::Csv), report.Csv());
    // The higher-ranked verdict applies: 4 > 130 > 1 > 3 > 0.
    EXPECT_EQ(ExitStatusOf(RunVerdict::LocalFailure), kExitLocal);
    EXPECT_EQ(ExitStatusOf(RunVerdict::Interrupted), kExitInterrupted);
    EXPECT_EQ(ExitStatusOf(RunVerdict::Refused), kExitRefused);
    EXPECT_EQ(ExitStatusOf(RunVerdict::NoAnswer), kExitNoAnswer);
    EXPECT_EQ(ExitStatusOf(RunVerdict::Success), kExitSuccess);
}

}  // namespace
}  // namespace orvocli
