// orvo apply PLAN: checks a plan offline and against one search, then
// carries it out and reports every row, through the provisioning engine
// (provision/); what is the tool's here is the options, the password
// prompt, the signals, the output and the exit status.
#include "apply_report.h"
#include "commands.h"
#include "device_search.h"
#include "device_keys.h"
#include "failure.h"
#include "input_files.h"
#include "interfaces.h"
#include "interrupt.h"
#include "output.h"
#include "password.h"
#include "provision/library_calls.h"
#include "provision/live_check.h"
#include "provision/plan.h"
#include "provision/report.h"
#include "provision/runner.h"
#include "record_format.h"
#include "report_file.h"
#include "session.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace orvocli {

namespace {

using provision::LiveCheck;
using provision::PlanProblem;
using provision::RowState;

struct ApplyOptions {
    std::string planFile;  // "-": standard input
    bool dryRun = false;
    unsigned parallel = 4;
    unsigned maxFailures = 1;
    bool keepGoing = false;
    bool allowAbsent = false;
    std::optional<std::string> site;
    double verifyTimeoutSeconds = 30;
    std::optional<std::string> reportFile;
    std::optional<std::string> passwordMap;
    bool force = false;
};

// Problems that stop the command before anything is sent.
void RefuseOn(const std::vector<PlanProblem> &problems, const std::string &planName) {
    if (!problems.empty())
        throw Failure(kExitUsage, provision::ProblemsText(problems, planName) + "\nnothing was sent");
}

// The plan on its own, read and checked offline.
provision::Plan ReadPlan(const GlobalOptions &global, const ApplyOptions &options, const std::string &planName) {
    provision::PlanOptions planOptions;
    planOptions.site = options.site;
    planOptions.force = options.force;
    planOptions.local = ListInterfaceNames();
    if (options.planFile == "-" && global.passwordFile == "-")
        throw Failure(kExitUsage, "the plan and the password cannot both come from standard input");
    provision::Plan plan = provision::ParsePlan(ReadWholeFile(options.planFile, "plan"), planOptions);
    RefuseOn(plan.problems, planName);
    return plan;
}

provision::RunnerOptions RunnerOptionsOf(const ApplyOptions &options, provision::PasswordMap passwords) {
    provision::RunnerOptions runner;
    runner.parallel = options.parallel;
    if (!options.keepGoing)
        runner.maxFailures = options.maxFailures;
    else
        runner.maxFailures.reset();
    runner.verifyTimeout = std::chrono::milliseconds(static_cast<long long>(options.verifyTimeoutSeconds * 1000));
    runner.passwords = std::move(passwords);
    return runner;
}

// The common password, asked for when the map leaves a device out; a
// password a device cannot take stops the run before anything is sent, as a
// conflict does (the search told which devices offer a challenge).
void TakePasswords(const GlobalOptions &global, const LiveCheck &check, provision::RunnerOptions &runner,
                   const std::string &planName) {
    const bool everyDeviceMapped = std::all_of(check.order.begin(), check.order.end(), [&](std::size_t row) {
        return runner.passwords.count(orvofmt::MacKey(check.rows[row].row->mac.data())) != 0;
    });
    if (!everyDeviceMapped)
        runner.password = ReadPassword(global.passwordFile, "the devices of the plan");
    RefuseOn(provision::PasswordsTooLong(check, runner), planName);
}

// The engine's hooks for one run: each worker on a handle of its own, its
// signals blocked; every row refreshed in the report as it starts or ends,
// and the rows about to be sent on the list beside the report file, on disk
// before they go.
provision::RunnerHooks HooksFor(const GlobalOptions &global, const LiveCheck &check, provision::Report &report,
                                std::optional<ReportFile> &reportFile, const OrderlyStop &stop) {
    provision::RunnerHooks hooks;
    hooks.openLink = [&global]() {
        Session session(global);
        return provision::MakeLibraryLink(ToolCalls(), session.Release());
    };
    hooks.workerStarted = &BlockSignalsInThisThread;
    hooks.rowsFinished = [&report](const std::vector<std::size_t> &rows) {
        for (std::size_t row : rows)
            report.Refresh(row);
    };
    hooks.rowsStarting = [&check, &report, &reportFile](const std::vector<std::size_t> &rows) {
        std::string lines;
        for (std::size_t row : rows) {
            report.Refresh(row);
            lines +=
                fmt::format("{} {}\n", check.rows[row].row->line, orvofmt::MacText(check.rows[row].row->mac.data()));
        }
        if (!reportFile)
            return true;
        if (!rows.empty())
            return reportFile->Record(lines);
        reportFile->Changed();
        return true;
    };
    hooks.stopFd = stop.Fd();
    hooks.stopRequested = &OrderlyStop::Requested;
    return hooks;
}

// The changes, with the report file kept up to date; what was sent is shown
// even when the report file could not be written.
int RunChanges(const GlobalOptions &global, const ApplyOptions &options, LiveCheck &check,
               provision::RunnerOptions &runner, provision::Report &report) {
    if (Interrupted())
        throw Failure(kExitInterrupted, "interrupted; nothing was sent");
    // The report names every row to be changed before the first is sent,
    // and each result as soon as it is known.
    std::optional<ReportFile> reportFile;
    if (options.reportFile) {
        WriteFileAtomically(*options.reportFile, report.Json(), "the report");
        reportFile.emplace(*options.reportFile, report);
        RemoveOnInterrupt(TemporaryFileFor(*options.reportFile));
    }
    OrderlyStop stop;
    std::optional<LastAct> lastWrite;
    if (reportFile)
        lastWrite.emplace([&reportFile] { reportFile->WriteNow(); });
    provision::RunOutcome outcome;
    try {
        outcome = provision::ApplyChanges(check, runner, HooksFor(global, check, report, reportFile, stop));
    } catch (const provision::Error &error) {
        throw FailureOf(error);
    }
    lastWrite.reset();
    std::optional<Failure> reportFailure;
    try {
        if (reportFile)
            reportFile->Finish(outcome.notRecorded ? "no device was started after that; the devices already "
                                                     "started finished, the rest are skipped"
                                                   : "");
    } catch (const Failure &failure) {
        reportFailure = failure;
    }
    if (outcome.interrupted)
        std::fputs("orvo: interrupted: no device was started after the signal; the rest are skipped\n", stderr);
    WriteOut(ReportText(report, global.format), global.format);
    if (reportFailure)
        throw *reportFailure;
    return ExitStatusOf(provision::Verdict(check, outcome.interrupted, options.allowAbsent));
}

int RunApply(const GlobalOptions &global, const ApplyOptions &options) {
    // A report that cannot be written is refused before the search and the
    // password prompt, whose work it would lose.
    if (options.reportFile)
        CheckOutputPath(*options.reportFile, "the report");
    // 1. The plan on its own.
    const std::string planName = options.planFile == "-" ? "(standard input)" : options.planFile;
    const provision::Plan plan = ReadPlan(global, options, planName);
    provision::PasswordMap passwords;
    if (options.passwordMap)
        passwords = ReadPasswordMap(*options.passwordMap);

    // 2. One search, and the plan against what answered.
    Session session(global);
    LiveCheck check = provision::CheckAgainstNetwork(plan, FindDevices(session.Get(), SearchTimes(global)));
    RefuseOn(check.conflicts, planName);
    for (const auto &warning : check.warnings)
        std::fprintf(stderr, "orvo: warning: %s\n", warning.c_str());

    const InterfaceNames names = ListInterfaceNames();
    provision::Report report(check, options.dryRun, provision::DeviceJson(names));

    // 3. A dry run ends here.
    if (options.dryRun || check.order.empty()) {
        if (options.reportFile)
            WriteFileAtomically(*options.reportFile, report.Json(), "the report");
        WriteOut(ReportText(report, global.format), global.format);
        return ExitStatusOf(provision::Verdict(check, false, options.allowAbsent));
    }

    // 4. The changes.
    provision::RunnerOptions runner = RunnerOptionsOf(options, std::move(passwords));
    TakePasswords(global, check, runner, planName);
    return RunChanges(global, options, check, runner, report);
}

}  // namespace

Command AddApplyCommand(CLI::App &app) {
    auto options = std::make_shared<ApplyOptions>();
    auto *command = app.add_subcommand("apply", "Check a plan against the network, then carry it out");
    command->add_option("PLAN", options->planFile, "Plan file (CSV; - for standard input)")->required();
    command->add_flag("--dry-run", options->dryRun, "Check and show what would change; send nothing");
    command->add_option("--parallel", options->parallel, "Devices changed at a time (default 4)")
        ->check(CLI::Range(1u, provision::kMaxParallel).description(""))
        ->type_name("N");
    auto *maxFailures =
        command->add_option("--max-failures", options->maxFailures, "Start no new device after M failed (default 1)")
            ->check(CLI::Range(1u, 0xFFFFFFFFu).description(""))
            ->type_name("M");
    command->add_flag("--keep-going", options->keepGoing, "Start every device, however many fail")
        ->excludes(maxFailures);
    command->add_flag("--allow-absent", options->allowAbsent, "Devices of the plan that do not answer are no failure");
    command->add_option("--site", options->site, "Only the rows of this site")->type_name("NAME");
    command
        ->add_option("--verify-timeout", options->verifyTimeoutSeconds,
                     "Seconds a device has to report the wanted values (default 30)")
        ->check(SecondsRange(0.001, 86400.0))
        ->type_name("SECONDS");
    command->add_option("--report", options->reportFile, "Also write the JSON report to FILE")->type_name("FILE");
    command->add_option("--password-map", options->passwordMap, "Per-device passwords: CSV mac,password")
        ->type_name("FILE");
    command->add_flag("--force", options->force, "Send addresses that break the subnet rules anyway");
    return {command, [options](const GlobalOptions &global) {
                return RunApply(global, *options);
            }};
}

}  // namespace orvocli
