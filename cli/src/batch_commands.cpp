/*
 * Carries out the two batch commands: building a plan that assigns range addresses to devices
 * found on the network, and applying a plan file to them. Both open a FamilyHandle for the family
 * the global options select and run one timed search, keeping one record per MAC. RunApply checks
 * the plan and any password map before searching, then checks the plan against the answers and
 * stops there on a dry run. Otherwise ApplyChanges runs the rows through workers that each open a
 * LibraryLink, OrderlyStop turns a first SIGINT or SIGTERM into an orderly stop, and a hook
 * rewrites the report file as rows finish.
 */
#include "batch_commands.h"

#include "batch_report.h"
#include "batch_runner.h"
#include "device_search.h"
#include "failure.h"
#include "interfaces.h"
#include "interrupt.h"
#include "password.h"
#include "plan_check.h"
#include "plan_file.h"
#include "plan_range.h"
#include "record_format.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <unordered_set>

namespace orvocli {

namespace {

// Used when --guid is empty.
constexpr const char *kAppGuid = "{BF6DB409-C83D-44A3-A36D-21797D2F73F9}";
// The search length when the global options give no total.
constexpr std::uint32_t kDefaultTotalMs = 5000;

// One handle of the library for the family the global options name.
class FamilyHandle {
public:
    // The GUID text is parsed first and must be valid. Without --magic, the handle is opened by
    // GUID alone.
    explicit FamilyHandle(const GlobalOptions &global) {
        const std::string guidText = global.guid.empty() ? kAppGuid : global.guid;
        const auto guid = orvofmt::ParseGuid(guidText);
        if (!guid)
            throw Failure(kExitUsage, "--guid " + global.guid +
                                          " is not a GUID (32 hex digits as 8-4-4-4-12, with or without braces)");
        std::uint32_t magic = 0;
        if (!global.magic.empty()) {
            const bool letters = global.magic.size() == 4 &&
                                 std::all_of(global.magic.begin(), global.magic.end(),
                                             [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
            if (!letters)
                throw Failure(kExitUsage, "--magic " + global.magic + " is not a word of four ASCII letters");
            // The four letters are packed with the first one highest, so "ABCD" gives 0x41424344.
            // Letters are never zero, so any given word makes magic nonzero and selects OrvoOpen.
            for (char c : global.magic)
                magic = (magic << 8) | static_cast<std::uint8_t>(c);
        }
        handle_ = magic != 0 ? OrvoOpen(magic, &*guid) : OrvoOpenByGuid(&*guid);
        if (handle_ == nullptr)
            throw Failure(kExitLocal, "the discovery library could not open a handle (out of memory or threads)");
    }
    // Copying is deleted, so only the owning object closes the handle.
    ~FamilyHandle() { OrvoClose(handle_); }
    FamilyHandle(const FamilyHandle &) = delete;
    FamilyHandle &operator=(const FamilyHandle &) = delete;

    OrvoHandle Get() const { return handle_; }

private:
    OrvoHandle handle_ = nullptr;
};

// A worker's connection: a handle of its own.
class LibraryLink : public DeviceLink {
public:
    // Each link owns its own FamilyHandle, so parallel workers never share a handle. Every call
    // passes the MAC bytes and the password as a C string to the library.
    explicit LibraryLink(const GlobalOptions &global) : handle_(global) {}

    std::int32_t SetNetwork(const orvofmt::Mac &mac, std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                            const std::string &password) override {
        return OrvoSetNetwork(handle_.Get(), mac.data(), ip, mask, gateway, password.c_str());
    }
    std::int32_t SetDhcp(const orvofmt::Mac &mac, bool on, const std::string &password) override {
        return OrvoSetDHCP(handle_.Get(), mac.data(), on ? 1u : 0u, password.c_str());
    }
    std::int32_t Reboot(const orvofmt::Mac &mac, const std::string &password) override {
        return OrvoRebootDevice(handle_.Get(), mac.data(), password.c_str());
    }
    std::int32_t Query(const orvofmt::Mac &mac, DeviceRecord &record) override {
        return OrvoGetDeviceInfo(handle_.Get(), mac.data(), &record);
    }
    Error LastError() override {
        // The buffer starts zeroed and is read back with its size as the bound, so a message that
        // fills it still ends within it. Control characters are escaped before the text can reach
        // a terminal.
        char buffer[256] = {};
        OrvoGetLastErrorMessage(handle_.Get(), buffer, sizeof buffer);
        return {OrvoGetLastError(handle_.Get()), orvofmt::EscapeControls(orvofmt::DeviceText(buffer, sizeof buffer))};
    }
    std::string LocalFailure() override { return DiagnoseLocalFailure(); }

private:
    FamilyHandle handle_;
};

std::vector<DeviceRecord> SearchOnce(OrvoHandle handle, const GlobalOptions &global) {
    // Fails locally before any search when MissingInterface reports a problem, using its text as
    // the message.
    if (auto missing = MissingInterface())
        throw Failure(kExitLocal, *missing);
    std::vector<DeviceRecord> found;
    // A device that answers more than once is kept once, with its first record, by its MAC key.
    std::unordered_set<std::uint64_t> keys;
    DeviceSearch search(handle);
    LiveCount count;
    DeviceSearch::Times times;
    times.idleMs = global.idleMs;
    times.totalMs = global.totalMs.value_or(kDefaultTotalMs);
    const auto end = search.Run(
        times,
        [&](const DeviceRecord &record) {
            if (keys.insert(MacKey(record.mac)).second)
                found.push_back(record);
            return true;
        },
        &count);
    // The count is cleared and the search stopped before the end is checked, so this cleanup also
    // runs when the search was interrupted.
    count.Clear();
    search.Stop();
    if (end == DeviceSearch::End::Interrupted)
        throw Failure(kExitInterrupted, "interrupted; nothing was sent");
    return found;
}

std::string ReadWholeFile(const std::string &path, const char *what) {
    // "-" reads standard input to its end. Only a hard stream error fails, so empty input gives an
    // empty text.
    if (path == "-") {
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (std::cin.bad())
            throw Failure(kExitUsage, std::string("cannot read the ") + what + " from standard input");
        return text;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // errno is saved at once, because building the message could change it.
        const int error = errno;
        throw Failure(kExitUsage, std::string("cannot read the ") + what + " " + path + ": " + std::strerror(error));
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        throw Failure(kExitUsage, std::string("cannot read the ") + what + " " + path);
    return text.str();
}

std::map<std::uint64_t, std::string> ReadPasswordMap(const std::string &path) {
    // Opened once, so that the file checked is the file read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw Failure(kExitUsage, "cannot read the password map " + path + ": " + std::strerror(error));
    }
    struct stat status {};
    std::string text;
    const bool ok = fstat(fd, &status) == 0;
    // The contents are read only from a regular file with no group or other read bit. A map others
    // could read is therefore rejected without its passwords ever entering memory.
    if (ok && S_ISREG(status.st_mode) && (status.st_mode & (S_IRGRP | S_IROTH)) == 0) {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        // A read result of 0 ends the loop at end of file. A negative result closes the descriptor
        // before throwing.
        if (n < 0) {
            const int error = errno;
            close(fd);
            throw Failure(kExitUsage, "cannot read the password map " + path + ": " + std::strerror(error));
        }
    }
    close(fd);
    // The same tests pick the message after close: not a regular file first, then too open. Mode
    // 0640 gives "its group", and 0644 gives "others" because its other-read bit is set.
    if (!ok || !S_ISREG(status.st_mode))
        throw Failure(kExitUsage, "the password map " + path + " is not a regular file; nothing was sent");
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0)
        throw Failure(kExitUsage, fmt::format("the password map {} may be read by {} (mode {:04o}): make it "
                                              "readable by its owner only (chmod 600 {}); nothing was sent",
                                              path, (status.st_mode & S_IROTH) != 0 ? "others" : "its group",
                                              status.st_mode & 07777, path));
    std::vector<PlanProblem> problems;
    // Any parse problem rejects the whole map, and the problems are listed against the map's path.
    auto passwords = ParsePasswordMap(text, problems);
    if (!problems.empty())
        throw Failure(kExitUsage, ProblemsText(problems, path) + "\nnothing was sent");
    return passwords;
}

// SIGINT and SIGTERM while the changes run: the first stops the run in
// order (no new device; the started ones finish), the second ends the tool
// at once. The report file already holds every finished row.
int g_stopPipe[2] = {-1, -1};
// Counts the signals since OrderlyStop last reset it. It is volatile sig_atomic_t because the
// handler writes it while the main flow reads it through Requested.
volatile sig_atomic_t g_stops = 0;

// Only write and _exit are called here, both async-signal-safe. On the first signal, errno is
// restored so the interrupted code sees its old value, and one byte makes the pipe's read end
// readable.
void OnStopSignal(int) {
    const int saved = errno;
    g_stops = g_stops + 1;
    if (g_stops >= 2) {
        // sizeof counts the terminating zero, hence the minus one.
        static const char message[] = "orvo: interrupted again: ending at once\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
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
        // The pipe is non-blocking, so the handler's write can never block once the pipe is full.
        // Close-on-exec keeps the pipe out of child processes.
        if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw Failure(kExitLocal, std::string("cannot create a pipe: ") + std::strerror(errno));
        // Reset before the handlers are installed, so the signals of an earlier stop object do not
        // count.
        g_stops = 0;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART makes interrupted system calls resume instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &savedInt_);
        sigaction(SIGTERM, &action, &savedTerm_);
        // Replaying the earlier signal through the handler counts it and writes the pipe byte, so
        // Requested() is true and Fd() readable from the start.
        if (Interrupted())  // a signal just before
            OnStopSignal(SIGINT);
    }
    ~OrderlyStop() {
        // The old handlers are restored before the pipe is closed, so a late signal cannot write
        // to a closed descriptor.
        sigaction(SIGINT, &savedInt_, nullptr);
        sigaction(SIGTERM, &savedTerm_, nullptr);
        close(g_stopPipe[0]);
        close(g_stopPipe[1]);
    }
    OrderlyStop(const OrderlyStop &) = delete;
    OrderlyStop &operator=(const OrderlyStop &) = delete;

    int Fd() const { return g_stopPipe[0]; }
    // Static, so its address can serve as hooks.stopRequested without an object.
    static bool Requested() { return g_stops != 0; }

private:
    struct sigaction savedInt_ {};
    struct sigaction savedTerm_ {};
};

std::uint32_t ParseAddress(const char *option, const std::string &text) {
    const auto address = orvofmt::ParseIpv4(text);
    if (!address)
        throw Failure(kExitUsage, fmt::format("{} '{}' is not an IPv4 address (four numbers 0-255 joined by dots)",
                                              option, orvofmt::EscapeControls(text)));
    return *address;
}

}  // namespace

int RunMakePlan(const GlobalOptions &global, const MakePlanOptions &options) {
    AddressRange range;
    // The range splits at the first dash. Everything after it must parse whole as the last
    // address.
    const auto dash = options.range.find('-');
    if (dash == std::string::npos)
        throw Failure(kExitUsage, "--range '" + orvofmt::EscapeControls(options.range) +
                                      "' is not FIRST-LAST (e.g. 10.77.1.20-10.77.1.99)");
    range.first = ParseAddress("--range", options.range.substr(0, dash));
    range.last = ParseAddress("--range", options.range.substr(dash + 1));
    range.mask = ParseAddress("--mask", options.mask);
    // An empty --gateway is passed on as 0.
    range.gateway = options.gateway.empty() ? 0 : ParseAddress("--gateway", options.gateway);
    range.keepInRange = options.keepInRange;
    const auto problems = RangeProblems(range);
    // All range problems are reported together, one per line, before any handle is opened or
    // search made.
    if (!problems.empty()) {
        std::string message;
        for (const auto &problem : problems)
            message += (message.empty() ? "" : "\n") + problem;
        throw Failure(kExitUsage, message);
    }

    FamilyHandle handle(global);
    std::deque<DeviceRecord> found;
    for (const auto &record : SearchOnce(handle.Get(), global))
        found.push_back(record);
    std::vector<const DeviceRecord *> selected, others;
    for (const DeviceRecord *record : SortedByAddress(found)) {
        // A device without a valid product name matches as the empty string. A glob of "*" still
        // selects it, while a specific pattern does not.
        const std::string product = (record->validFields & VALID_PRODUCT_NAME) != 0
                                        ? orvofmt::DeviceText(record->productName, sizeof record->productName)
                                        : std::string();
        const bool match = options.product.empty() || fnmatch(options.product.c_str(), product.c_str(), 0) == 0;
        (match ? selected : others).push_back(record);
    }
    if (selected.empty())
        throw Failure(kExitNoAnswer, options.product.empty() ? "no device answered"
                                                             : "no device that answered has a product matching '" +
                                                                   orvofmt::EscapeControls(options.product) + "'");
    const RangeAssignment assignment = AssignAddresses(selected, others, range);
    // Nothing is written unless every selected device gets an address. With three short, the
    // message ends "3 addresses are missing; nothing was written".
    if (assignment.missing > 0)
        throw Failure(kExitUsage,
                      fmt::format("the range {}-{} is too small for the {} selected devices: {} {} "
                                  "missing; nothing was written",
                                  orvofmt::Ipv4Text(range.first), orvofmt::Ipv4Text(range.last), selected.size(),
                                  assignment.missing, assignment.missing == 1 ? "address is" : "addresses are"));
    WriteOut(RangePlanCsv(selected, assignment, range));
    return kExitSuccess;
}

int RunApply(const GlobalOptions &global, const ApplyOptions &options) {
    // 1. The plan on its own.
    PlanOptions planOptions;
    planOptions.site = options.site;
    planOptions.force = options.force;
    const std::string planName = options.planFile == "-" ? "(standard input)" : options.planFile;
    // Both would be read from standard input, and the first read takes all of it.
    if (options.planFile == "-" && global.passwordFile == "-")
        throw Failure(kExitUsage, "the plan and the password cannot both come from standard input");
    // The plan is parsed and checked before any search or password prompt, so a broken plan fails
    // with nothing sent.
    const Plan plan = ParsePlan(ReadWholeFile(options.planFile, "plan"), planOptions);
    if (!plan.problems.empty())
        throw Failure(kExitUsage, ProblemsText(plan.problems, planName) + "\nnothing was sent");
    std::map<std::uint64_t, std::string> passwords;
    // A given password map is read and checked here too, still before the network is touched.
    if (options.passwordMap)
        passwords = ReadPasswordMap(*options.passwordMap);

    // 2. One search, and the plan against what answered.
    FamilyHandle handle(global);
    const std::vector<DeviceRecord> found = SearchOnce(handle.Get(), global);
    LiveCheck check = CheckAgainstNetwork(plan, found);
    // Conflicts between the plan and the answering devices stop the run. Warnings are only printed
    // to standard error.
    if (!check.conflicts.empty())
        throw Failure(kExitUsage, ProblemsText(check.conflicts, planName) + "\nnothing was sent");
    for (const auto &warning : check.warnings)
        std::fprintf(stderr, "orvo: warning: %s\n", warning.c_str());

    BatchReport report(check, options.dryRun, ListInterfaceNames());
    const auto writeReport = [&]() {
        if (options.reportFile)
            WriteFileAtomically(*options.reportFile, report.Json());
    };

    // 3. A dry run ends here.
    if (options.dryRun || check.order.empty()) {
        writeReport();
        WriteOut(report.Text(global.format));
        return BatchExitStatus(check, false, options.allowAbsent);
    }

    // 4. The changes.
    RunnerOptions runner;
    runner.parallel = options.parallel;
    // keepGoing removes the failure limit. Otherwise maxFailures, 1 by default, applies.
    if (!options.keepGoing)
        runner.maxFailures = options.maxFailures;
    else
        runner.maxFailures.reset();
    // Seconds become milliseconds by truncation: 2.5 gives 2500, and 0.0004 gives 0.
    runner.verifyTimeout = std::chrono::milliseconds(static_cast<long long>(options.verifyTimeoutSeconds * 1000));
    runner.passwords = std::move(passwords);
    // The MAC is packed with its first byte highest, so 00:11:22:33:44:55 gives 0x001122334455.
    // The shared password is read only when some ordered row has no entry in the map.
    const bool everyDeviceMapped = std::all_of(check.order.begin(), check.order.end(), [&](std::size_t row) {
        std::uint64_t key = 0;
        for (std::uint8_t byte : check.rows[row].row->mac)
            key = (key << 8) | byte;
        return runner.passwords.count(key) != 0;
    });
    if (!everyDeviceMapped)
        runner.password = ReadPassword(global.passwordFile, "the devices of the plan");
    // A signal caught during the password prompt ends the run here, before the report file is
    // written or any device is contacted.
    if (Interrupted())
        throw Failure(kExitInterrupted, "interrupted; nothing was sent");
    // Written once before any change, so the file exists even if a second signal ends the tool at
    // once.
    writeReport();

    OrderlyStop stop;
    RunnerHooks hooks;
    // Called for each worker, so each gets a LibraryLink with a handle of its own. global is
    // captured by reference and outlives the run.
    hooks.openLink = [&global]() {
        return std::make_unique<LibraryLink>(global);
    };
    // Each batch of finished rows is refreshed in the report, and the whole file is rewritten, so
    // the file follows the run's progress.
    hooks.rowsFinished = [&](const std::vector<std::size_t> &rows) {
        for (std::size_t row : rows)
            report.Refresh(row);
        writeReport();
    };
    hooks.stopFd = stop.Fd();
    hooks.stopRequested = &OrderlyStop::Requested;
    const RunOutcome outcome = ApplyChanges(check, runner, hooks);
    // The report is printed and the exit status derived whether or not the run was interrupted.
    if (outcome.interrupted)
        std::fputs("orvo: interrupted: no device was started after the signal; the rest are skipped\n", stderr);
    WriteOut(report.Text(global.format));
    return BatchExitStatus(check, outcome.interrupted, options.allowAbsent);
}

}  // namespace orvocli
