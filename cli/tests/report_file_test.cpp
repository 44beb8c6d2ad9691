// The report file of apply --report: kept up to date while a run goes on,
// the list of the changes sent beside it, and its writes when the disk
// fills up.
#include "report_file.h"

#include "apply_report.h"
#include "failure.h"
#include "fake_network.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvocli {
namespace {

using namespace provision;

TEST(Runner, ChangesEveryDeviceWithinTheBound) {
    RunFixture run(40, ManyMoves(40));
    RunnerOptions options;
    options.password = "pw";
    options.parallel = 8;
    // The report file follows the run from a thread of its own.
    const std::string path = ::testing::TempDir() + "batch_test_report.json";
    const InterfaceNames names;
    Report report(run.check, false, provision::DeviceJson(names));
    {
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
    EXPECT_LE(run.net.mostInFlight.load(), 8);
    EXPECT_GT(run.net.mostInFlight.load(), 1);
    EXPECT_FALSE(run.net.twoToOneDevice);
    EXPECT_EQ(run.reported.size(), 40u);  // every row reported once
    EXPECT_EQ(std::set<std::size_t>(run.reported.begin(), run.reported.end()).size(), 40u);
    EXPECT_EQ(ExitStatusOf(Verdict(run.check, false, false)), kExitSuccess);
}

// The report file's writes, from a writer that fails on demand.
TEST(Report, FileRecordsSentRowsAndTriesOnceMoreAfterAFailure) {
    LiveCheck check =
        Check(Moves({{2, "10.77.1.20"}, {3, "10.77.1.30"}}), {Device(2, "10.77.1.2"), Device(3, "10.77.1.3")});
    const InterfaceNames names;
    Report report(check, false, provision::DeviceJson(names));
    std::mutex mutex;
    std::vector<std::string> written;
    std::atomic<bool> full{false};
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
    const std::string journal = ::testing::TempDir() + ".batch_test_sent.json.sent";
    const auto journalText = [&] {
        std::ifstream in(journal);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    {
        ReportFile file(path, report, writer);
        check.rows[0].status = RowStatus::Sent;
        report.Refresh(0);
        ASSERT_TRUE(file.Record("2 " + MacText(2) + "\n"));
        EXPECT_EQ(journalText(), "2 " + MacText(2) + "\n");  // on disk before the change leaves
        ASSERT_TRUE(file.Sync());
        auto json = last();
        EXPECT_EQ(json["devices"][0]["status"], "sent");
        EXPECT_EQ(json["summary"]["sent"], 1);
        std::vector<std::string> keys;
        for (const auto &[key, value] : json["summary"].items())
            keys.push_back(key);
        EXPECT_EQ(keys[2], "sent");  // right after to-change

        full = true;
        EXPECT_FALSE(file.Sync());
        EXPECT_FALSE(file.Record("3 " + MacText(3) + "\n"));  // at once, and for good
        EXPECT_EQ(journalText(), "2 " + MacText(2) + "\n");
        full = false;  // the space comes back
        check.rows[0].status = check.rows[1].status = RowStatus::Changed;
        report.Refresh(0);
        report.Refresh(1);
        std::string message;
        try {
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
        EXPECT_FALSE(std::ifstream(journal).good());     // the report holds it all now
    }
    {
        // Full to the end: the last try fails too, says so, and keeps the list.
        full = true;
        ReportFile file(path, report, writer);
        ASSERT_TRUE(file.Record("2 " + MacText(2) + "\n"));
        std::string message;
        try {
            file.Finish();
        } catch (const Failure &failure) {
            message = failure.what();
        }
        EXPECT_NE(message.find("No space left on device\nthe last try at the end failed too"), std::string::npos)
            << message;
        EXPECT_NE(message.find("the changes sent are listed in " + journal), std::string::npos) << message;
        EXPECT_EQ(journalText(), "2 " + MacText(2) + "\n");
        std::remove(journal.c_str());
    }
}

}  // namespace
}  // namespace orvocli
