// orvo apply PLAN: checks a plan offline and against one search, then
// carries it out (batch_runner.h) and reports every row (batch_report.h).
#include "batch_report.h"
#include "batch_runner.h"
#include "batch_search.h"
#include "commands.h"
#include "device_search.h"
#include "failure.h"
#include "interfaces.h"
#include "interrupt.h"
#include "output.h"
#include "password.h"
#include "plan_check.h"
#include "plan_file.h"
#include "record_format.h"
#include "session.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace orvocli {

namespace {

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

// A worker's connection: a handle of its own.
class LibraryLink : public DeviceLink {
public:
    explicit LibraryLink(const GlobalOptions &global) : session_(global) {}

    std::int32_t SetNetwork(const orvofmt::Mac &mac, std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                            const std::string &password) override {
        return OrvoSetNetwork(session_.Get(), mac.data(), ip, mask, gateway, password.c_str());
    }
    std::int32_t SetDhcp(const orvofmt::Mac &mac, bool on, const std::string &password) override {
        return OrvoSetDHCP(session_.Get(), mac.data(), on ? 1u : 0u, password.c_str());
    }
    std::int32_t Reboot(const orvofmt::Mac &mac, const std::string &password) override {
        return OrvoRebootDevice(session_.Get(), mac.data(), password.c_str());
    }
    std::int32_t Query(const orvofmt::Mac &mac, DeviceRecord &record) override {
        return OrvoGetDeviceInfo(session_.Get(), mac.data(), &record);
    }
    Error LastError() override {
        // The report escapes it where it goes to a terminal.
        const auto error = GetLastError(session_.Get(), false);
        return {error.code, error.message};
    }
    std::string LocalFailure() override { return DiagnoseLocalFailure(); }

private:
    Session session_;
};

std::string ReadWholeFile(const std::string &path, const char *what) {
    if (path == "-") {
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (std::cin.bad())
            throw Failure(kExitUsage, std::string("cannot read the ") + what + " from standard input");
        return text;
    }
    const std::string name = orvofmt::EscapeControls(path);
    // A folder opens and reads as nothing: it would pass for an empty file.
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw Failure(kExitUsage, std::string("the ") + what + " " + name + " is a folder, not a file");
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        const int error = errno;
        throw Failure(kExitUsage, std::string("cannot read the ") + what + " " + name + ": " + std::strerror(error));
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        throw Failure(kExitUsage, std::string("cannot read the ") + what + " " + name);
    return text.str();
}

std::map<std::uint64_t, std::string> ReadPasswordMap(const std::string &path) {
    const std::string name = orvofmt::EscapeControls(path);
    // Opened once, so that the file checked is the file read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw Failure(kExitUsage, "cannot read the password map " + name + ": " + std::strerror(error));
    }
    struct stat status {};
    std::string text;
    // A pipe (--password-map <(...)) is as private as its mode says.
    const bool ok = fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
    if (ok && (status.st_mode & (S_IRGRP | S_IROTH)) == 0) {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        if (n < 0) {
            const int error = errno;
            close(fd);
            throw Failure(kExitUsage, "cannot read the password map " + name + ": " + std::strerror(error));
        }
    }
    close(fd);
    if (!ok)
        throw Failure(kExitUsage, "the password map " + name + " is not a file; nothing was sent");
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0)
        throw Failure(kExitUsage, fmt::format("the password map {} may be read by {} (mode {:04o}): make it "
                                              "readable by its owner only (chmod 600 {}); nothing was sent",
                                              name, (status.st_mode & S_IROTH) != 0 ? "others" : "its group",
                                              status.st_mode & 07777, name));
    std::vector<PlanProblem> problems;
    auto passwords = ParsePasswordMap(text, problems);
    if (!problems.empty())
        throw Failure(kExitUsage, ProblemsText(problems, path) + "\nnothing was sent");
    return passwords;
}

// SIGINT and SIGTERM while the changes run: the first stops the run in
// order (no new device; the started ones finish); the second ends the tool
// at once, after one last write of the report file (LastWrite) when there
// is one; a third does not wait for that. The list of the changes sent
// beside the report names every change sent in any case.
int g_stopPipe[2] = {-1, -1};
int g_lastWritePipe[2] = {-1, -1};
volatile sig_atomic_t g_stops = 0;
volatile sig_atomic_t g_lastWriteReady = 0;
char g_reportTemporary[4096] = {};  // a half-written report to remove on the way out

void OnStopSignal(int) {
    const int saved = errno;
    g_stops = g_stops + 1;
    if (g_stops == 2 && g_lastWriteReady != 0) {
        const char byte = 1;
        ssize_t ignored = write(g_lastWritePipe[1], &byte, 1);
        (void)ignored;
        errno = saved;
        return;
    }
    if (g_stops >= 2) {
        static const char message[] = "orvo: interrupted again: ending at once\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        if (g_reportTemporary[0] != '\0')
            unlink(g_reportTemporary);
        _exit(kExitInterrupted);
    }
    const char byte = 1;
    ssize_t ignored = write(g_stopPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

class OrderlyStop {
public:
    OrderlyStop() {
        if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw Failure(kExitLocal, std::string("cannot create a pipe: ") + std::strerror(errno));
        g_stops = 0;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &savedInt_);
        sigaction(SIGTERM, &action, &savedTerm_);
        if (Interrupted())  // a signal just before
            OnStopSignal(SIGINT);
    }
    ~OrderlyStop() {
        sigaction(SIGINT, &savedInt_, nullptr);
        sigaction(SIGTERM, &savedTerm_, nullptr);
        close(g_stopPipe[0]);
        close(g_stopPipe[1]);
    }
    OrderlyStop(const OrderlyStop &) = delete;
    OrderlyStop &operator=(const OrderlyStop &) = delete;

    int Fd() const { return g_stopPipe[0]; }
    static bool Requested() { return g_stops != 0; }

private:
    struct sigaction savedInt_ {};
    struct sigaction savedTerm_ {};
};

// While it lives, a second signal ends the process once the report file
// holds every row as it is then, those still on their way as sent.
class LastWrite {
public:
    explicit LastWrite(ReportFile &file) : file_(file) {
        if (pipe2(g_lastWritePipe, O_CLOEXEC) != 0)
            throw Failure(kExitLocal, std::string("cannot create a pipe: ") + std::strerror(errno));
        thread_ = std::thread(&LastWrite::Wait, this);
        g_lastWriteReady = 1;
    }
    ~LastWrite() {
        g_lastWriteReady = 0;
        const char byte = 0;
        ssize_t ignored = write(g_lastWritePipe[1], &byte, 1);
        (void)ignored;
        thread_.join();
        close(g_lastWritePipe[0]);
        close(g_lastWritePipe[1]);
    }
    LastWrite(const LastWrite &) = delete;
    LastWrite &operator=(const LastWrite &) = delete;

private:
    void Wait() {
        // The signals go to the threads that wait for them.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        char byte = 0;
        while (read(g_lastWritePipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        if (byte != 1)
            return;
        static const char message[] = "orvo: interrupted again: ending once the report is written\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        file_.WriteNow();
        _exit(kExitInterrupted);
    }

    ReportFile &file_;
    std::thread thread_;
};

int RunApply(const GlobalOptions &global, const ApplyOptions &options) {
    // A report that cannot be written is refused before the search and the
    // password prompt, whose work it would lose.
    if (options.reportFile)
        CheckOutputPath(*options.reportFile, "the report");
    // 1. The plan on its own.
    PlanOptions planOptions;
    planOptions.site = options.site;
    planOptions.force = options.force;
    planOptions.local = ListInterfaceNames();
    const std::string planName = options.planFile == "-" ? "(standard input)" : options.planFile;
    if (options.planFile == "-" && global.passwordFile == "-")
        throw Failure(kExitUsage, "the plan and the password cannot both come from standard input");
    const Plan plan = ParsePlan(ReadWholeFile(options.planFile, "plan"), planOptions);
    if (!plan.problems.empty())
        throw Failure(kExitUsage, ProblemsText(plan.problems, planName) + "\nnothing was sent");
    std::map<std::uint64_t, std::string> passwords;
    if (options.passwordMap)
        passwords = ReadPasswordMap(*options.passwordMap);

    // 2. One search, and the plan against what answered.
    Session session(global);
    LiveCheck check = CheckAgainstNetwork(plan, FindDevices(session.Get(), global));
    if (!check.conflicts.empty())
        throw Failure(kExitUsage, ProblemsText(check.conflicts, planName) + "\nnothing was sent");
    for (const auto &warning : check.warnings)
        std::fprintf(stderr, "orvo: warning: %s\n", warning.c_str());

    BatchReport report(check, options.dryRun, ListInterfaceNames());

    // 3. A dry run ends here.
    if (options.dryRun || check.order.empty()) {
        if (options.reportFile)
            WriteFileAtomically(*options.reportFile, report.Json(), "the report");
        WriteOut(report.Text(global.format), global.format);
        return BatchExitStatus(check, false, options.allowAbsent);
    }

    // 4. The changes.
    RunnerOptions runner;
    runner.parallel = options.parallel;
    if (!options.keepGoing)
        runner.maxFailures = options.maxFailures;
    else
        runner.maxFailures.reset();
    runner.verifyTimeout = std::chrono::milliseconds(static_cast<long long>(options.verifyTimeoutSeconds * 1000));
    runner.passwords = std::move(passwords);
    const bool everyDeviceMapped = std::all_of(check.order.begin(), check.order.end(), [&](std::size_t row) {
        return runner.passwords.count(MacKey(check.rows[row].row->mac.data())) != 0;
    });
    if (!everyDeviceMapped)
        runner.password = ReadPassword(global.passwordFile, "the devices of the plan");
    // A password a device cannot take stops the run before anything is sent,
    // as a conflict does; the search told which devices offer a challenge.
    std::vector<PlanProblem> tooLong;
    for (std::size_t row : check.order) {
        const RowState &state = check.rows[row];
        const auto mapped = runner.passwords.find(MacKey(state.row->mac.data()));
        const std::string why =
            PasswordTooLong(mapped != runner.passwords.end() ? mapped->second : runner.password,
                            HasField(*state.before, VALID_CHALLENGE), orvofmt::MacText(state.row->mac.data()));
        if (!why.empty())
            tooLong.push_back({state.row->line, why});
    }
    if (!tooLong.empty())
        throw Failure(kExitUsage, ProblemsText(tooLong, planName) + "\nnothing was sent");
    if (Interrupted())
        throw Failure(kExitInterrupted, "interrupted; nothing was sent");
    // The report names every row to be changed before the first is sent,
    // and each result as soon as it is known.
    std::optional<ReportFile> reportFile;
    if (options.reportFile) {
        WriteFileAtomically(*options.reportFile, report.Json(), "the report");
        reportFile.emplace(*options.reportFile, report);
        const std::string temporary = TemporaryFileFor(*options.reportFile);
        if (temporary.size() < sizeof g_reportTemporary)
            std::memcpy(g_reportTemporary, temporary.c_str(), temporary.size() + 1);
    }

    OrderlyStop stop;
    std::optional<LastWrite> lastWrite;
    if (reportFile)
        lastWrite.emplace(*reportFile);
    RunnerHooks hooks;
    hooks.openLink = [&global]() {
        return std::make_unique<LibraryLink>(global);
    };
    hooks.rowsFinished = [&](const std::vector<std::size_t> &rows) {
        for (std::size_t row : rows)
            report.Refresh(row);
    };
    // The rows about to be sent go to the list beside the report, and wait
    // until they are on disk; the report follows with them and the rows
    // that finished.
    hooks.rowsStarting = [&](const std::vector<std::size_t> &rows) {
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
    const RunOutcome outcome = ApplyChanges(check, runner, hooks);
    lastWrite.reset();
    // What was sent is shown even when the report file could not be written.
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
    WriteOut(report.Text(global.format), global.format);
    if (reportFailure)
        throw *reportFailure;
    return BatchExitStatus(check, outcome.interrupted, options.allowAbsent);
}

}  // namespace

Command AddApplyCommand(CLI::App &app) {
    auto options = std::make_shared<ApplyOptions>();
    auto *command = app.add_subcommand("apply", "Check a plan against the network, then carry it out");
    command->add_option("PLAN", options->planFile, "Plan file (CSV; - for standard input)")->required();
    command->add_flag("--dry-run", options->dryRun, "Check and show what would change; send nothing");
    command->add_option("--parallel", options->parallel, "Devices changed at a time (default 4)")
        ->check(CLI::Range(1u, 64u).description(""))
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
