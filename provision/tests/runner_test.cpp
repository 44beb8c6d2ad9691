// The runner against devices in memory: the bound on parallel changes, the
// first change alone, failures, verification, the stop, and nothing sent
// before it is recorded.
#include "provision/runner.h"

#include "provision/report.h"
#include "fake_network.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace provision {
namespace {

// Drives the runner against an in-memory FakeNetwork through RunFixture, then checks the status
// and message each row is left with and the Verdict they give. The cases cover a refused first
// change halting every other row, the --max-failures limit, and per-device passwords. They also
// cover verification that finds no effect or no answer, a move held back when the address it needs
// is never freed, a stop before anything starts, and the rowsStarting hook seeing each batch
// before it is sent.
TEST(Runner, FirstRefusalStopsTheRun) {
    RunFixture run(5, ManyMoves(5));
    RunnerOptions options;
    options.password = "wrong";
    options.maxFailures.reset();  // even with --keep-going
    run.Run(options);
    EXPECT_EQ(Statuses(run.check), (std::vector<std::string>{"refused", "skipped", "skipped", "skipped", "skipped"}));
    // Only the first change went out; the other four never reached the network, so exactly one
    // command was counted.
    EXPECT_EQ(run.net.commands.load(), 1);
    // Each skipped row says why, naming the refused first change by its plan line.
    EXPECT_NE(run.check.rows[1].message.find("first change (line 2) was refused"), std::string::npos);
    EXPECT_EQ(Verdict(run.check, false, false), RunVerdict::Refused);
}

TEST(Runner, MaxFailuresAndPasswordMap) {
    RunFixture run(6, ManyMoves(6));
    // Devices 1 and 2 answer with a non-zero result, which the runner treats as a refusal.
    run.State(1).result = 9;
    run.State(2).result = 9;
    RunnerOptions options;
    options.password = "pw";
    // One change at a time fixes the order. Row 0 succeeds first, so the first-change rule does
    // not apply, and rows 1 and 2 reach the limit of two before row 3 starts.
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
    // The password map is keyed by FakeNetwork::Key of the MAC, the key the fake devices are
    // stored under.
    withMap.passwords[FakeNetwork::Key(MacN(0))] = "pw";
    withMap.passwords[FakeNetwork::Key(MacN(1))] = "pw";
    mapped.Run(withMap);
    EXPECT_EQ(Statuses(mapped.check), (std::vector<std::string>{"changed", "changed"}));
}

TEST(Runner, VerificationOutcomes) {
    RunFixture run(3, ManyMoves(3));
    // The device answers the command as done but keeps its address, so the check after the change
    // still sees the old one.
    run.State(1).withoutEffect = true;
    RunnerOptions options;
    options.password = "pw";
    options.maxFailures.reset();
    run.Run(options);
    EXPECT_EQ(Statuses(run.check), (std::vector<std::string>{"changed", "mismatch", "changed"}));
    // The mismatch message shows the address seen and the one wanted.
    EXPECT_NE(run.check.rows[1].message.find("ip 10.77.1.3 -> 10.77.9.11"), std::string::npos);
    EXPECT_EQ(Verdict(run.check, false, false), RunVerdict::Refused);

    RunFixture silent(2, ManyMoves(2));
    // A device that never answers leaves its row no-answer, which ranks the run NoAnswer rather
    // than Refused.
    silent.State(1).silent = true;
    silent.Run(options);
    EXPECT_EQ(Statuses(silent.check), (std::vector<std::string>{"changed", "no-answer"}));
    EXPECT_EQ(Verdict(silent.check, false, false), RunVerdict::NoAnswer);
}

TEST(Runner, SkipsAMoveWhoseAddressWasNotFreed) {
    // Line 3 takes device 1's address; device 1 (line 4) refuses to move.
    RunFixture run(3, Moves({{2, "10.77.9.2"}, {0, "10.77.1.3"}, {1, "10.77.9.1"}}));
    ASSERT_TRUE(run.check.conflicts.empty());
    run.State(1).result = 5;
    RunnerOptions options;
    options.password = "pw";
    options.maxFailures.reset();
    run.Run(options);
    // The second row waited on the third. When the third was refused, the address stayed taken, so
    // the second was skipped instead of sent.
    EXPECT_EQ(Statuses(run.check), (std::vector<std::string>{"changed", "skipped", "refused"}));
    EXPECT_NE(run.check.rows[1].message.find("line 4 was to free"), std::string::npos);
    // Device 0 was never sent anything and keeps its old address.
    EXPECT_EQ(run.net.devices[FakeNetwork::Key(MacN(0))].record.ipAddress, Ip("10.77.1.2"));
}

TEST(Runner, StopStartsNothingNew) {
    RunFixture run(4, ManyMoves(4));
    RunnerOptions options;
    options.password = "pw";
    // With the true argument the run is stopped before any work starts: no command is counted and
    // every row ends skipped.
    run.Run(options, true);
    EXPECT_TRUE(run.outcome.interrupted);
    EXPECT_EQ(run.net.commands.load(), 0);
    EXPECT_EQ(Statuses(run.check), std::vector<std::string>(4, "skipped"));
    EXPECT_EQ(Verdict(run.check, true, false), RunVerdict::Interrupted);
}

TEST(Runner, NothingIsSentBeforeItIsRecordedAndAFailedRecordStopsTheRun) {
    RunFixture run(12, ManyMoves(12));
    RunnerOptions options;
    options.password = "pw";
    options.parallel = 3;
    std::set<std::size_t> recorded, refused;
    int calls = 0;
    // rowsStarting receives each batch of rows just before their commands leave; returning false
    // means the batch could not be recorded. An empty batch returns true and is not counted as a
    // call.
    run.rowsStarting = [&](const std::vector<std::size_t> &rows) {
        if (rows.empty())
            return true;
        for (std::size_t row : rows) {
            const RowState &state = run.check.rows[row];
            // When the hook runs, the rows are already marked Sent, yet the device must still hold
            // its before address.
            EXPECT_EQ(state.status, RowStatus::Sent);
            // Not sent yet: the device still reports its old address.
            std::lock_guard lock(run.net.mutex);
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
    // Only rows in recorded batches were sent; the batch that failed to record sent nothing.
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
    EXPECT_EQ(calls, 3);  // nothing more was started after the failure
}

}  // namespace
}  // namespace provision
