// The report as data: its JSON's shape and summary, and the verdict the
// statuses add up to.
#include "provision/report.h"

#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace provision {
namespace {

// Checks a report built from a plan checked against three found devices: the JSON's key order, its
// summary counts, the before and wanted values of each row, and the CSV line of the one change. It
// then reuses the same three rows to test how Verdict ranks row statuses, the interrupt flag,
// allowAbsent and local failures.
TEST(Report, JsonShapeAndVerdictRanking) {
    const std::vector<DeviceRecord> found = {Device(2, "10.77.1.2"), Device(3, "10.77.1.3"), Device(7, "10.77.1.7")};
    // Device 2 is asked to move from .2 to .20 (to-change), device 5 is not among those found
    // (absent), and device 3 already has its address. Device 7 is found but named in no row, so it
    // is the one unlisted entry.
    LiveCheck check =
        Check("mac,ip,subnet_mask,comment\n" + MacText(2) + ",10.77.1.20,255.255.255.0,\"desk, 4\"\n" + MacText(5) +
                  ",10.77.1.50,255.255.255.0,\n" + MacText(3) + ",10.77.1.3,255.255.255.0,\n",
              found);
    Report report(check, true, TestRecordJson);
    const auto json = nlohmann::ordered_json::parse(report.Json());
    std::vector<std::string> keys;
    for (const auto &[key, value] : json.items())
        keys.push_back(key);
    // ordered_json keeps keys in the order the report wrote them, so this pins their order and not
    // just which keys exist.
    EXPECT_EQ(keys, (std::vector<std::string>{"dry_run", "summary", "devices", "unlisted", "warnings"}));
    EXPECT_EQ(json["summary"]["to-change"], 1);
    EXPECT_EQ(json["summary"]["absent"], 1);
    EXPECT_EQ(json["summary"]["unlisted"], 1);
    EXPECT_EQ(json["devices"][0]["comment"], "desk, 4");
    EXPECT_EQ(json["devices"][0]["wanted"]["ip"], "10.77.1.20");
    EXPECT_EQ(json["devices"][0]["before"]["ip"], "10.77.1.2");
    // The second row is device 5, which was not found, so it has no before record.
    EXPECT_TRUE(json["devices"][1]["before"].is_null());
    EXPECT_EQ(json["unlisted"][0]["mac"], MacText(7));
    // The comment holds a comma, so the CSV quotes it, and each row ends in CRLF.
    EXPECT_NE(report.Csv().find(",to-change,ip 10.77.1.2 -> 10.77.1.20,\"desk, 4\"\r\n"), std::string::npos)
        << report.Csv();

    struct Case {
        std::vector<RowStatus> statuses;
        bool interrupted, allowAbsent, local;
        RunVerdict verdict;
    };
    using S = RowStatus;
    using V = RunVerdict;
    // From these cases: a local failure outranks an interrupt, an interrupt or a row left Sent
    // outranks refusals and absences, and an absent row gives NoAnswer unless allowAbsent is set.
    const std::vector<Case> cases = {
        {{S::Changed, S::Unchanged, S::Unchanged}, false, false, false, V::Success},
        {{S::Changed, S::Absent, S::Unchanged}, false, false, false, V::NoAnswer},
        {{S::Changed, S::Absent, S::Unchanged}, false, true, false, V::Success},
        {{S::Unverified, S::Mismatch, S::Unchanged}, false, false, false, V::Refused},
        {{S::NoAnswer, S::GuardFailed, S::Skipped}, true, false, false, V::Interrupted},
        {{S::Refused, S::Changed, S::Skipped}, true, false, true, V::LocalFailure},
        // A row left sent (a run that ended abruptly) ranks with an interrupt.
        {{S::Sent, S::Mismatch, S::Absent}, false, false, false, V::Interrupted},
        {{S::Sent, S::Changed, S::Skipped}, false, false, true, V::LocalFailure},
    };
    // Each case overwrites the statuses of the same three rows. localFailure is rewritten on every
    // row each time, so an earlier case leaves no trace.
    for (const auto &c : cases) {
        for (std::size_t i = 0; i < 3; ++i) {
            check.rows[i].status = c.statuses[i];
            // Only the third row can carry a local failure, and only when the case asks for one.
            check.rows[i].localFailure = c.local && i == 2;
        }
        EXPECT_EQ(Verdict(check, c.interrupted, c.allowAbsent), c.verdict);
    }
}

}  // namespace
}  // namespace provision
