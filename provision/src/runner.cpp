#include "provision/runner.h"

#include "provision/error.h"

#include "scheduler.h"

#include "device_keys.h"
#include "record_format.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace provision {

namespace {

using Clock = std::chrono::steady_clock;

bool Failed(const RowState &state) {
    switch (state.status) {
    case RowStatus::Refused:
    case RowStatus::NoAnswer:
    case RowStatus::Unverified:
    case RowStatus::Mismatch:
        return true;
    default:
        return state.localFailure;
    }
}

// What a worker found out about one device.
struct Result {
    RowStatus status = RowStatus::Skipped;
    std::optional<DeviceRecord> after;
    std::string message;
    bool localFailure = false;
};

// What the calling thread and the workers share.
struct Shared {
    std::mutex mutex;
    std::condition_variable wake;      // tasks for the workers, or the end
    std::condition_variable stopWake;  // the stop, for the pauses between queries
    std::deque<std::size_t> tasks;
    std::vector<std::pair<std::size_t, Result>> finished;
    bool closing = false;
    std::atomic<bool> stop{false};
    int doneFd = -1;  // readable when a row has finished
};

std::string Seconds(std::chrono::milliseconds time) {
    return fmt::format("{:g} s", std::chrono::duration<double>(time).count());
}

// The outcome of a command that did not return 0.
Result CommandFailed(DeviceLink &link, std::int32_t status, const std::string &what) {
    Result result;
    const CallError error = link.LastError();
    switch (ClassifyCall(status, error.code)) {
    case CallOutcome::Done:
        break;
    case CallOutcome::Refused:
        result.status = RowStatus::Refused;
        result.message = fmt::format("{} refused (result {}, code {}): {}", what, status, error.code, error.message);
        break;
    case CallOutcome::TimedOut:
        result.status = RowStatus::NoAnswer;
        result.message = what + " not answered within 30 s (it may still have been carried out)";
        break;
    case CallOutcome::NotReached:
        result.status = RowStatus::NoAnswer;
        result.message = "the device did not answer the query before " + what + "; nothing was sent";
        break;
    case CallOutcome::LocalFailure:
        result.status = RowStatus::Skipped;
        result.localFailure = true;
        result.message = what + " not sent: " + link.LocalFailure();
        break;
    }
    return result;
}

class Worker {
public:
    Worker(DeviceLink &link, const RunnerOptions &options, Shared &shared)
        : link_(link), options_(options), shared_(shared) {}

    // Sends the row's change (and its reboot), then verifies it.
    Result Apply(const RowState &state) {
        const orvofmt::Mac &mac = state.row->mac;
        const std::string &password = PasswordFor(options_, mac);
        const bool network = state.action == Action::Network;
        const std::string what = network ? "set network" : "set DHCP";
        std::int32_t status = network ? link_.SetNetwork(mac, *state.wanted.ip, *state.wanted.mask,
                                                         state.wanted.gateway.value_or(0), password)
                                      : link_.SetDhcp(mac, state.wanted.dhcp.value_or(false), password);
        if (status != 0)
            return CommandFailed(link_, status, what);
        std::string note;
        if (state.row->reboot) {
            if (shared_.stop) {
                note = "not rebooted: interrupted first";
            } else if ((status = link_.Reboot(mac, password)) != 0) {
                Result result = CommandFailed(link_, status, "reboot");
                result.message = what + " accepted; " + result.message;
                return result;
            }
        }
        Result result = Verify(state);
        if (!note.empty())
            result.message = result.message.empty() ? note : result.message + "; " + note;
        return result;
    }

private:
    // Queries the device about once a second until it reports the wanted
    // values or the time is up; after a stop, one query more.
    Result Verify(const RowState &state) {
        Result result;
        const auto deadline = Clock::now() + options_.verifyTimeout;
        bool answered = false;
        std::vector<std::string> differences;
        for (;;) {
            const auto asked = Clock::now();
            const bool last = shared_.stop;
            DeviceRecord record{};
            const std::int32_t status = link_.Query(state.row->mac, record);
            if (status == 0) {
                answered = true;
                result.after = record;
                differences = Differences(record, state.wanted);
                if (differences.empty()) {
                    result.status = RowStatus::Changed;
                    return result;
                }
            } else if (ClassifyCall(status, link_.LastError().code) == CallOutcome::LocalFailure) {
                result.status = RowStatus::Unverified;
                result.localFailure = true;
                result.message = "accepted, but the device could not be queried: " + link_.LocalFailure();
                return result;
            }
            if (last || shared_.stop || Clock::now() >= deadline)
                break;
            std::unique_lock lock(shared_.mutex);
            shared_.stopWake.wait_until(lock, std::min(asked + options_.verifyPeriod, deadline),
                                        [&] { return shared_.stop.load(); });
        }
        return Unverified(std::move(result), Clock::now() >= deadline, answered, differences);
    }

    // How a verification that did not see the wanted values ends.
    Result Unverified(Result result, bool timeUp, bool answered, const std::vector<std::string> &differences) const {
        const std::string seconds = Seconds(options_.verifyTimeout);
        if (!timeUp) {
            result.status = RowStatus::Unverified;
            result.message = "accepted; interrupted before the device reported the wanted values";
        } else if (answered) {
            result.status = RowStatus::Mismatch;
            std::string list;
            for (const auto &difference : differences)
                list += (list.empty() ? "" : ", ") + difference;
            result.message = "accepted, but after " + seconds + " the device still reports " + list;
        } else {
            result.status = RowStatus::Unverified;
            result.message = "accepted, but the device did not answer within " + seconds;
        }
        return result;
    }

    DeviceLink &link_;
    const RunnerOptions &options_;
    Shared &shared_;
};

void WorkerLoop(DeviceLink &link, const LiveCheck &check, const RunnerOptions &options, const RunnerHooks &hooks,
                Shared &shared) {
    if (hooks.workerStarted)
        hooks.workerStarted();
    Worker worker(link, options, shared);
    for (;;) {
        std::size_t row = 0;
        {
            std::unique_lock lock(shared.mutex);
            shared.wake.wait(lock, [&] { return shared.closing || !shared.tasks.empty(); });
            if (shared.tasks.empty())
                return;
            row = shared.tasks.front();
            shared.tasks.pop_front();
        }
        Result result = worker.Apply(check.rows[row]);
        {
            std::lock_guard lock(shared.mutex);
            shared.finished.emplace_back(row, std::move(result));
        }
        const std::uint64_t one = 1;
        ssize_t ignored = write(shared.doneFd, &one, sizeof one);
        (void)ignored;
    }
}

// One run of the changes, on the calling thread: it hands rows to the
// workers as the scheduler allows, collects their results, and tells the
// hooks of every row that starts or finishes.
class Run {
public:
    Run(LiveCheck &check, const RunnerOptions &options, const RunnerHooks &hooks, std::size_t workers)
        : check_(check), options_(options), hooks_(hooks), workers_(workers), scheduler_(check) {}

    RunOutcome Go(std::vector<std::unique_ptr<DeviceLink>> &links) {
        StartWorkers(links);
        RunFirst();
        RunRest();
        StopWorkers();
        for (std::size_t row : scheduler_.Unstarted())
            Finish(row, RowStatus::Skipped, stopWhy_.empty() ? "not started" : stopWhy_);
        Step();
        return outcome_;
    }

private:
    void StartWorkers(std::vector<std::unique_ptr<DeviceLink>> &links) {
        shared_.doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (shared_.doneFd < 0)
            throw Error(Error::Kind::Local, std::string("cannot create an event: ") + std::strerror(errno));
        for (auto &link : links)
            threads_.emplace_back(WorkerLoop, std::ref(*link), std::cref(check_), std::cref(options_),
                                  std::cref(hooks_), std::ref(shared_));
    }

    void StopWorkers() {
        {
            std::lock_guard lock(shared_.mutex);
            shared_.closing = true;
        }
        shared_.wake.notify_all();
        for (auto &thread : threads_)
            thread.join();
        close(shared_.doneFd);
    }

    // The first change alone: a refusal (usually a wrong password) would
    // most likely be every device's answer.
    void RunFirst() {
        if (StopNew())
            return;
        Start(scheduler_.TakeFirst());
        Step();
        while (running_ > 0) {
            Wait();
            Collect();
            StopNew();
        }
        Step();
        const RowState &first = check_.rows[check_.order[0]];
        if (first.status == RowStatus::Refused && stopWhy_.empty())
            stopWhy_ = "not started: the first change (line " + std::to_string(first.row->line) + ") was refused";
    }

    // Then as many at a time as allowed, each row once the rows it waits
    // for have freed its address.
    void RunRest() {
        for (;;) {
            bool skipped = false;
            if (!StopNew()) {
                const Scheduler::Pick pick = scheduler_.Next(workers_ - running_);
                for (const auto &[row, blocker] : pick.skip)
                    Finish(row, RowStatus::Skipped,
                           "not started: it waits for the address that line " +
                               std::to_string(check_.rows[blocker].row->line) + " was to free, which did not move");
                for (std::size_t row : pick.start)
                    Start(row);
                skipped = !pick.skip.empty();
            }
            Step();
            if (skipped)
                continue;
            if (running_ == 0)
                break;
            Wait();
            Collect();
        }
    }

    void Start(std::size_t row) {
        ++running_;
        check_.rows[row].status = RowStatus::Sent;
        starting_.push_back(row);
    }

    void Finish(std::size_t row, RowStatus status, std::string message) {
        scheduler_.Finished(row);
        changed_.push_back(row);
        check_.rows[row].status = status;
        check_.rows[row].message = std::move(message);
    }

    // Ends a step of the run: the rows finished go to their hook, then the
    // rows started go to the workers once the hook has recorded them as
    // sent, so that a process killed from then on leaves them so.
    void Step() {
        if (!changed_.empty()) {
            if (hooks_.rowsFinished)
                hooks_.rowsFinished(changed_);
            changed_.clear();
            unrecorded_ = true;
        }
        if (starting_.empty() && !unrecorded_)
            return;
        unrecorded_ = false;
        std::vector<std::size_t> rows;
        rows.swap(starting_);
        if (hooks_.rowsStarting && !hooks_.rowsStarting(rows)) {
            if (!rows.empty())
                NotRecorded(rows);
            return;
        }
        if (rows.empty())
            return;
        {
            std::lock_guard lock(shared_.mutex);
            shared_.tasks.insert(shared_.tasks.end(), rows.begin(), rows.end());
        }
        shared_.wake.notify_all();
    }

    // The rows about to start could not be recorded: they end skipped, and
    // no row starts after them.
    void NotRecorded(const std::vector<std::size_t> &rows) {
        outcome_.notRecorded = true;
        if (stopWhy_.empty())
            stopWhy_ = "not started: the report could not be written";
        for (std::size_t row : rows) {
            --running_;
            Finish(row, RowStatus::Skipped, stopWhy_);
        }
        Step();
    }

    // Takes the rows the workers have finished.
    void Collect() {
        std::vector<std::pair<std::size_t, Result>> finished;
        {
            std::lock_guard lock(shared_.mutex);
            finished.swap(shared_.finished);
        }
        for (auto &[row, result] : finished) {
            --running_;
            RowState &state = check_.rows[row];
            state.after = result.after;
            state.localFailure = result.localFailure;
            Finish(row, result.status, std::move(result.message));
            outcome_.localFailure = outcome_.localFailure || result.localFailure;
            if (Failed(state))
                ++failures_;
        }
    }

    // Until a row finishes or, unless one has already, a stop comes.
    void Wait() {
        pollfd fds[2] = {{shared_.doneFd, POLLIN, 0}, {hooks_.stopFd, POLLIN, 0}};
        const bool stopped = hooks_.stopRequested && hooks_.stopRequested();
        // A failed wait only means another look: the workers must be
        // collected whatever happens.
        poll(fds, stopped || hooks_.stopFd < 0 ? 1 : 2, -1);
        std::uint64_t drop = 0;
        ssize_t ignored = read(shared_.doneFd, &drop, sizeof drop);
        (void)ignored;
    }

    // Whether new rows may no longer start: after a stop, or too many
    // failures.
    bool StopNew() {
        // A stop also counts after the run has stopped for another reason:
        // the verifications in flight then end early, and the outcome says
        // so.
        if (!outcome_.interrupted && hooks_.stopRequested && hooks_.stopRequested()) {
            if (stopWhy_.empty())
                stopWhy_ = "not started: interrupted";
            outcome_.interrupted = true;
            shared_.stop = true;
            std::lock_guard lock(shared_.mutex);
            shared_.stopWake.notify_all();
        }
        if (stopWhy_.empty() && options_.maxFailures && failures_ >= *options_.maxFailures)
            stopWhy_ = fmt::format("not started: {} failed {} (--max-failures {})", failures_,
                                   failures_ == 1 ? "device" : "devices", *options_.maxFailures);
        return !stopWhy_.empty();
    }

    LiveCheck &check_;
    const RunnerOptions &options_;
    const RunnerHooks &hooks_;
    const std::size_t workers_;
    Scheduler scheduler_;
    Shared shared_;
    std::vector<std::thread> threads_;
    RunOutcome outcome_;
    std::size_t running_ = 0, failures_ = 0;
    std::string stopWhy_;
    std::vector<std::size_t> starting_;  // rows started in this step
    std::vector<std::size_t> changed_;   // rows finished since the hook last ran
    bool unrecorded_ = false;            // rows finished since rowsStarting last ran
};

}  // namespace

const std::string &PasswordFor(const RunnerOptions &options, const orvofmt::Mac &mac) {
    const auto known = options.passwords.find(orvofmt::MacKey(mac.data()));
    return known != options.passwords.end() ? known->second : options.password;
}

RunOutcome ApplyChanges(LiveCheck &check, const RunnerOptions &options, const RunnerHooks &hooks) {
    if (check.order.empty())
        return {};
    const std::size_t workers = std::min<std::size_t>(std::max(1u, options.parallel), check.order.size());
    std::vector<std::unique_ptr<DeviceLink>> links;
    for (std::size_t i = 0; i < workers; ++i)
        links.push_back(hooks.openLink());
    Run run(check, options, hooks, workers);
    return run.Go(links);
}

std::string PasswordTooLong(const std::string &password, bool challenge, const std::string &device) {
    if (challenge || password.size() <= kMaxClearPasswordBytes)
        return {};
    return "the password is too long for the device " + device + ": it is " + std::to_string(password.size()) +
           " bytes, and a device that offers no challenge takes at most " + std::to_string(kMaxClearPasswordBytes) +
           " bytes (give it a shorter password)";
}

std::vector<PlanProblem> PasswordsTooLong(const LiveCheck &check, const RunnerOptions &options) {
    std::vector<PlanProblem> problems;
    for (std::size_t row : check.order) {
        const RowState &state = check.rows[row];
        const std::string why =
            PasswordTooLong(PasswordFor(options, state.row->mac), orvofmt::HasField(*state.before, VALID_CHALLENGE),
                            orvofmt::MacText(state.row->mac.data()));
        if (!why.empty())
            problems.push_back({state.row->line, why});
    }
    return problems;
}

}  // namespace provision
