/*
 * Keeps the report file rewritten by its own thread while changes run, next to an append-only,
 * synced list of the changes sent. Changed and Record raise requested_. Loop takes that count,
 * renders and writes the report outside mutex_ but under writing_, then publishes written_ and
 * wakes Sync. The first failure is kept and ends the thread. Finish stops the thread and writes
 * once more, removing the list when that write worked, then throws with the combined story. The
 * destructor only stops the thread, and it removes the list when nothing was recorded.
 */
#include "report_file.h"

#include "output.h"
#include "record_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace orvocli {

// The list sits beside the report as a dot file: "out/r.json" gives "out/.r.json.sent", and
// "r.json" gives ".r.json.sent".
std::string JournalFor(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, start) + "." + path.substr(start) + ".sent";
}

ReportFile::ReportFile(std::string path, const provision::Report &report, Writer writer)
    : path_(std::move(path)), journalPath_(JournalFor(path_)), report_(report), writer_(std::move(writer)) {
    if (!writer_) {
        writer_ = [](const std::string &to, std::string_view text) {
            WriteFileAtomically(to, text, "the report");
        };
    }
    // Made afresh, never written through a link or into a FIFO.
    unlink(journalPath_.c_str());
    journal_ = open(journalPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0644);
    if (journal_ < 0)
        throw Failure(kExitLocal, fmt::format("cannot write the report {}: {} (the list of the changes sent, {})",
                                              orvofmt::EscapeControls(path_), std::strerror(errno),
                                              orvofmt::EscapeControls(journalPath_)));
    // Started last, so a throw above leaves no running thread, which an unwound std::thread member
    // could not survive.
    thread_ = std::thread(&ReportFile::Loop, this);
}

// With closing_ set, Loop still serves a request already pending, then returns.
ReportFile::~ReportFile() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    if (journal_ >= 0)
        close(journal_);
    // A run that ends early sent nothing that the list would name.
    if (!recorded_)
        unlink(journalPath_.c_str());
}

void ReportFile::Changed() {
    {
        std::lock_guard lock(mutex_);
        ++requested_;
    }
    wake_.notify_one();
}

void ReportFile::Fail(const Failure &failure) {
    std::lock_guard lock(mutex_);
    // Only the first failure is kept; notify_all releases Sync callers, which then return false.
    if (!failure_)
        failure_ = failure;
    written_wake_.notify_all();
}

bool ReportFile::Record(std::string_view lines) {
    {
        std::lock_guard lock(mutex_);
        if (failure_)
            return false;
    }
    int error = 0;
    // Retries on EINTR and continues after partial writes; a write that returns 0 is reported as
    // ENOSPC.
    for (std::size_t done = 0; done < lines.size() && error == 0;) {
        const ssize_t n = write(journal_, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : ENOSPC;
        else
            done += static_cast<std::size_t>(n);
    }
    // The lines must be on disk before true is returned, since the list is the record of a change
    // before it leaves.
    if (error == 0 && fdatasync(journal_) != 0)
        error = errno;
    if (error != 0) {
        Fail(Failure(kExitLocal, fmt::format("cannot write the report {}: {} (the list of the changes sent, {})",
                                             orvofmt::EscapeControls(path_), std::strerror(error),
                                             orvofmt::EscapeControls(journalPath_))));
        return false;
    }
    recorded_ = true;
    Changed();
    return true;
}

bool ReportFile::Sync() {
    std::unique_lock lock(mutex_);
    if (failure_ || closing_)
        return false;
    // Example: with requested_ and written_ both 5 and Loop mid-write, the ticket is 6. That
    // finishing write sets written_ to 5 only, so the caller waits for a write begun after the
    // call.
    const std::uint64_t ticket = ++requested_;
    wake_.notify_one();
    written_wake_.wait(lock, [&] { return written_ >= ticket || failure_ || closing_; });
    // Woken by a failure or by closing before the ticket was served, this gives false.
    return written_ >= ticket;
}

bool ReportFile::WriteNow() {
    // Takes only writing_, not mutex_, so it waits for a write under way and never for the
    // thread's bookkeeping.
    std::lock_guard writing(writing_);
    try {
        writer_(path_, report_.Json());
    } catch (const std::exception &) {
        return false;
    }
    unlink(journalPath_.c_str());
    return true;
}

void ReportFile::Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return requested_ > written_ || closing_; });
        // Woken by closing alone with nothing pending, or with a failure recorded, the thread
        // ends.
        if (requested_ == written_ || failure_)
            return;
        // The text is rendered after this point, so that it holds every
        // change made before the requests it serves.
        const std::uint64_t serving = requested_;
        lock.unlock();
        try {
            std::lock_guard writing(writing_);
            writer_(path_, report_.Json());
        } catch (const Failure &failure) {
            Fail(failure);
            return;
        } catch (const std::exception &e) {
            Fail(Failure(kExitLocal, std::string("cannot write the report: ") + e.what()));
            return;
        }
        lock.lock();
        // Set to the count served, not to requested_, so requests that came during the write leave
        // written_ behind and cause one more write.
        written_ = serving;
        written_wake_.notify_all();
    }
}

void ReportFile::Finish(std::string_view afterFailure) {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    written_wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Once more, also after a failure: the space may have come back.
    std::optional<Failure> last;
    // Only Failure is caught here; another exception from the writer leaves Finish as it is.
    try {
        std::lock_guard writing(writing_);
        writer_(path_, report_.Json());
    } catch (const Failure &failure) {
        last = failure;
    }
    // The report now holds every outcome: the list has served.
    if (!last)
        unlink(journalPath_.c_str());
    const std::string listed =
        recorded_ ? " (the changes sent are listed in " + orvofmt::EscapeControls(journalPath_) + ")" : "";
    // Without an earlier failure, a failing last write is thrown with its own status plus where
    // the list is; otherwise Finish returns.
    if (!failure_) {
        if (last)
            throw Failure(last->Status(), std::string(last->what()) + listed);
        return;
    }
    std::string message = failure_->what();
    if (!afterFailure.empty())
        message += "\n" + std::string(afterFailure);
    if (last)
        message += "\nthe last try at the end failed too: the file holds an earlier state" + listed +
                   "; standard output has the final one";
    else
        message += "\nwritten once more at the end: the file holds the final state";
    // After an earlier failure the status is always kExitLocal, whatever the last try did.
    throw Failure(kExitLocal, message);
}

}  // namespace orvocli
