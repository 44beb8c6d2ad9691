/*
 * Carries out the changes of a plan's rows on a pool of worker threads, each with its own
 * DeviceLink, while the calling thread schedules rows and gathers results. A row goes from the
 * order to start (marked Sent), through step, where the rowsStarting hook records it before it is
 * queued. A worker then pops it, sends the command, reboots if asked and polls the device until
 * the change shows. The result returns through Shared.finished and an eventfd to collect, and step
 * hands it to rowsFinished. The first row runs alone. After it, up to one row per worker runs at a
 * time, and a row that waits for an address starts only once its predecessors have changed. A
 * signal, --max-failures or a refused first change stops new starts, and the rows never started
 * end as Skipped.
 */
#include "batch_runner.h"

#include "device_search.h"
#include "failure.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvocli {

namespace {

using Clock = std::chrono::steady_clock;

// Decides what counts toward --max-failures. Any other status, Skipped included, counts only when
// it came from a local failure.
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
    // Skipped is the default, used for a local failure before anything was sent.
    RowStatus status = RowStatus::Skipped;
    std::optional<DeviceRecord> after;
    std::string message;
    bool localFailure = false;
};

// mutex guards tasks, finished and closing, and backs both condition variables. stop is atomic, so
// workers read it without the lock. Each finished result adds one to doneFd, waking the caller's
// poll.
struct Shared {
    std::mutex mutex;
    std::condition_variable wake;      // tasks for the workers, or the end
    std::condition_variable stopWake;  // the stop, for the pauses between queries
    std::deque<std::size_t> tasks;
    std::vector<std::pair<std::size_t, Result>> finished;
    bool closing = false;
    std::atomic<bool> stop{false};
    int doneFd = -1;
};

// The outcome of a command that did not return 0.
Result CommandFailed(DeviceLink &link, std::int32_t status, const std::string &what) {
    Result result;
    const DeviceLink::Error error = link.LastError();
    // A positive status is the device's refusal, and -2 a command that went unanswered. A -1 with
    // error code -2 means the query before the command failed and nothing was sent; any other
    // outcome is a local failure.
    if (status > 0) {
        result.status = RowStatus::Refused;
        result.message = fmt::format("{} refused (result {}, code {}): {}", what, status, error.code, error.message);
    } else if (status == -2) {
        result.status = RowStatus::NoAnswer;
        result.message = what + " not answered within 30 s (it may still have been carried out)";
    } else if (error.code == -2) {
        result.status = RowStatus::NoAnswer;
        result.message = "the device did not answer the query before " + what + "; nothing was sent";
    } else {
        result.status = RowStatus::Skipped;
        result.localFailure = true;
        result.message = what + " not sent: " + link.LocalFailure();
    }
    return result;
}

class Worker {
public:
    Worker(DeviceLink &link, const RunnerOptions &options, Shared &shared)
        : link_(link), options_(options), shared_(shared) {}

    // A password listed for the row's MAC wins over the default one.
    Result Apply(const RowState &state) {
        const orvofmt::Mac &mac = state.row->mac;
        const auto known = options_.passwords.find(MacKey(mac.data()));
        const std::string &password = known != options_.passwords.end() ? known->second : options_.password;
        std::int32_t status = 0;
        std::string what;
        if (state.action == Action::Network) {
            what = "set network";
            // A Network row must have wanted ip and mask set, since both are dereferenced; a
            // missing gateway is sent as 0.
            status =
                link_.SetNetwork(mac, *state.wanted.ip, *state.wanted.mask, state.wanted.gateway.value_or(0), password);
        } else {
            what = "set DHCP";
            status = link_.SetDhcp(mac, state.wanted.dhcp.value_or(false), password);
        }
        if (status != 0)
            return CommandFailed(link_, status, what);
        std::string note;
        if (state.row->reboot) {
            // Once a stop has been requested, no reboot is sent, but the change is still verified.
            if (shared_.stop) {
                note = "not rebooted: interrupted first";
            } else if ((status = link_.Reboot(mac, password)) != 0) {
                Result result = CommandFailed(link_, status, "reboot");
                // The message keeps that the change itself was accepted before the reboot failed.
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
            // Read before the query, so a stop that came during the pause still gets this one
            // query before the loop ends.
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
            } else if (status == -1 && link_.LastError().code != -2) {
                result.status = RowStatus::Unverified;
                result.localFailure = true;
                result.message = "accepted, but the device could not be queried: " + link_.LocalFailure();
                return result;
            }
            if (last || shared_.stop || Clock::now() >= deadline)
                break;
            std::unique_lock lock(shared_.mutex);
            // Waits out the rest of the period counted from when the last query began, or until
            // the deadline, waking early on a stop. With a 1 s period and a query of 0.3 s, it
            // waits 0.7 s.
            shared_.stopWake.wait_until(lock, std::min(asked + options_.verifyPeriod, deadline),
                                        [&] { return shared_.stop.load(); });
        }
        // Ending before the deadline can only mean a stop, hence Unverified with the interruption
        // message.
        const bool timeUp = Clock::now() >= deadline;
        const std::string seconds =
            fmt::format("{:g} s", std::chrono::duration<double>(options_.verifyTimeout).count());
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

void WorkerLoop(DeviceLink &link, const LiveCheck &check, const RunnerOptions &options, Shared &shared) {
    Worker worker(link, options, shared);
    for (;;) {
        std::size_t row = 0;
        {
            std::unique_lock lock(shared.mutex);
            // Returns only when closing and the queue is empty, so every queued row is still
            // carried out.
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
        // Adds one to the eventfd counter; the result itself goes through finished.
        const std::uint64_t one = 1;
        ssize_t ignored = write(shared.doneFd, &one, sizeof one);
        (void)ignored;
    }
}

// Worker threads take no signals: the calling thread handles them.
class BlockSignals {
public:
    // Threads take the signal mask of the thread that creates them. Workers created while this
    // object lives therefore block SIGINT and SIGTERM, and the caller's own mask comes back after.
    BlockSignals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~BlockSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    BlockSignals(const BlockSignals &) = delete;
    BlockSignals &operator=(const BlockSignals &) = delete;

private:
    sigset_t saved_;
};

}  // namespace

RunOutcome ApplyChanges(LiveCheck &check, const RunnerOptions &options, const RunnerHooks &hooks) {
    RunOutcome outcome;
    // With no rows to run, no link is opened and no thread started.
    if (check.order.empty())
        return outcome;
    // At least one worker, and never more than there are rows: 8 parallel with 3 rows gives 3
    // workers, each with its own link.
    const std::size_t workers = std::min<std::size_t>(std::max(1u, options.parallel), check.order.size());
    std::vector<std::unique_ptr<DeviceLink>> links;
    for (std::size_t i = 0; i < workers; ++i)
        links.push_back(hooks.openLink());

    Shared shared;
    // Non-blocking, so the read in wait returns at once when poll woke only for the stop fd.
    shared.doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared.doneFd < 0)
        throw Failure(kExitLocal, std::string("cannot create an event: ") + std::strerror(errno));
    std::vector<std::thread> threads;
    {
        BlockSignals blocked;
        for (auto &link : links)
            threads.emplace_back(WorkerLoop, std::ref(*link), std::cref(check), std::cref(options), std::ref(shared));
    }

    enum class State { Waiting, Running, Done };
    std::vector<State> states(check.rows.size(), State::Waiting);
    std::size_t running = 0, failures = 0;
    std::string stopWhy;
    std::vector<std::size_t> starting;  // rows started in this step
    // The row is marked Sent before any hook or worker sees it.
    const auto start = [&](std::size_t row) {
        states[row] = State::Running;
        ++running;
        check.rows[row].status = RowStatus::Sent;
        starting.push_back(row);
    };
    std::vector<std::size_t> changed;  // rows finished since the hook last ran
    const auto finish = [&](std::size_t row, RowStatus status, std::string message) {
        states[row] = State::Done;
        changed.push_back(row);
        check.rows[row].status = status;
        check.rows[row].message = std::move(message);
    };
    // Ends a step of the run: the rows finished go to their hook, then the
    // rows started go to the workers once the hook has recorded them as
    // sent, so that a process killed from then on leaves them so.
    bool unrecorded = false;  // rows finished since rowsStarting last ran
    const std::function<void()> step = [&]() {
        if (!changed.empty()) {
            if (hooks.rowsFinished)
                hooks.rowsFinished(changed);
            changed.clear();
            unrecorded = true;
        }
        // Runs rowsStarting even with no row to start when finishes have not yet gone through it,
        // so the hook sees every outcome.
        if (starting.empty() && !unrecorded)
            return;
        unrecorded = false;
        std::vector<std::size_t> rows;
        rows.swap(starting);
        if (hooks.rowsStarting && !hooks.rowsStarting(rows)) {
            // A failure with nothing to start changes nothing.
            if (rows.empty())
                return;
            outcome.notRecorded = true;
            if (stopWhy.empty())
                stopWhy = "not started: the report could not be written";
            // The rows that could not be recorded are never sent and end as Skipped. The recursive
            // step passes them to rowsFinished, and its own rowsStarting call has no rows, so it
            // returns without recursing again.
            for (std::size_t row : rows) {
                --running;
                finish(row, RowStatus::Skipped, stopWhy);
            }
            step();
            return;
        }
        if (rows.empty())
            return;
        {
            std::lock_guard lock(shared.mutex);
            shared.tasks.insert(shared.tasks.end(), rows.begin(), rows.end());
        }
        shared.wake.notify_all();
    };
    // Collects finished rows; false when there were none.
    const auto collect = [&]() {
        std::vector<std::pair<std::size_t, Result>> finished;
        {
            std::lock_guard lock(shared.mutex);
            finished.swap(shared.finished);
        }
        for (auto &[row, result] : finished) {
            --running;
            RowState &state = check.rows[row];
            state.after = result.after;
            state.localFailure = result.localFailure;
            finish(row, result.status, std::move(result.message));
            outcome.localFailure = outcome.localFailure || result.localFailure;
            // Counted after the state takes the result's localFailure, which Failed reads.
            if (Failed(state))
                ++failures;
        }
        return !finished.empty();
    };
    const auto wait = [&]() {
        pollfd fds[2] = {{shared.doneFd, POLLIN, 0}, {hooks.stopFd, POLLIN, 0}};
        const bool stopped = hooks.stopRequested && hooks.stopRequested();
        // A failed wait only means another look: the workers must be
        // collected whatever happens.
        poll(fds, stopped || hooks.stopFd < 0 ? 1 : 2, -1);
        // Resets the event counter; several finished rows since the last read cost a single wake.
        std::uint64_t drop = 0;
        ssize_t ignored = read(shared.doneFd, &drop, sizeof drop);
        (void)ignored;
    };
    const auto stopNew = [&]() {
        // A signal also counts after the run has stopped for another reason:
        // the verifications in flight then end early, and the exit says so.
        if (!outcome.interrupted && hooks.stopRequested && hooks.stopRequested()) {
            if (stopWhy.empty())
                stopWhy = "not started: interrupted";
            outcome.interrupted = true;
            shared.stop = true;
            std::lock_guard lock(shared.mutex);
            shared.stopWake.notify_all();
        }
        // With --max-failures 3, the third failure gives "not started: 3 failed devices
        // (--max-failures 3)".
        if (stopWhy.empty() && options.maxFailures && failures >= *options.maxFailures)
            stopWhy = fmt::format("not started: {} failed {} (--max-failures {})", failures,
                                  failures == 1 ? "device" : "devices", *options.maxFailures);
        return !stopWhy.empty();
    };

    // The first change alone: a refusal (usually a wrong password) would
    // most likely be every device's answer.
    std::size_t cursor = 0;
    std::vector<std::size_t> blocked;  // rows waiting for an address to be freed
    // The first row is drained completely, through wait and collect, before any other row starts.
    if (!stopNew()) {
        start(check.order[cursor++]);
        step();
        while (running > 0) {
            wait();
            collect();
            stopNew();
        }
        // Passes the first row's outcome to the hooks before anything else starts.
        step();
        const RowState &first = check.rows[check.order[0]];
        if (first.status == RowStatus::Refused && stopWhy.empty())
            stopWhy = "not started: the first change (line " + std::to_string(first.row->line) + ") was refused";
    }
    // Then as many at a time as allowed, each row once the rows it waits for
    // have freed its address.
    for (;;) {
        bool skipped = false;
        if (!stopNew()) {
            // Returns 0 while a row it waits for is still unfinished and 1 once all of them
            // changed. It returns -1, finishing the row as Skipped at once, when one of them ended
            // with any other status.
            const auto startable = [&](std::size_t row) {
                for (std::size_t before : check.rows[row].waitsFor) {
                    if (states[before] != State::Done)
                        return 0;
                    if (check.rows[before].status != RowStatus::Changed) {
                        finish(row, RowStatus::Skipped,
                               "not started: it waits for the address that line " +
                                   std::to_string(check.rows[before].row->line) + " was to free, which did not move");
                        return -1;
                    }
                }
                return 1;
            };
            // Rows held back earlier are looked at first, in the order they were held back.
            for (auto it = blocked.begin(); it != blocked.end() && running < workers;) {
                const int verdict = startable(*it);
                if (verdict != 0) {
                    if (verdict > 0)
                        start(*it);
                    skipped = skipped || verdict < 0;
                    it = blocked.erase(it);
                } else {
                    ++it;
                }
            }
            while (cursor < check.order.size() && running < workers) {
                const std::size_t row = check.order[cursor++];
                const int verdict = startable(row);
                if (verdict > 0)
                    start(row);
                else if (verdict == 0)
                    blocked.push_back(row);
                else
                    skipped = true;
            }
        }
        step();
        // A skipped row may decide the fate of rows that wait for it, so they are checked again
        // before waiting on any worker.
        if (skipped)
            continue;
        // Nothing is running and nothing new could start. Rows still blocked stay Waiting and are
        // skipped below.
        if (running == 0)
            break;
        wait();
        collect();
    }

    {
        std::lock_guard lock(shared.mutex);
        // Workers finish any queued task before they see closing and return.
        shared.closing = true;
    }
    shared.wake.notify_all();
    for (auto &thread : threads)
        thread.join();
    close(shared.doneFd);
    // Each row never started ends as Skipped, with the reason the run stopped, or just "not
    // started".
    for (std::size_t row : check.order)
        if (states[row] == State::Waiting)
            finish(row, RowStatus::Skipped, stopWhy.empty() ? "not started" : stopWhy);
    // Hands those last Skipped rows to the hooks.
    step();
    return outcome;
}

}  // namespace orvocli
