// The report file of `orvo apply --report`, kept up to date while the
// changes run, and beside it the list of the changes sent.
#ifndef BRISEL_CLI_REPORT_FILE_H
#define BRISEL_CLI_REPORT_FILE_H

#include "failure.h"
#include "provision/report.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace orvocli {

// The report file of --report, kept up to date by a thread of its own while
// the run goes on, and beside it the list of the changes sent
// (JournalFor(path)), which is the record of a change from before it leaves
// until the report holds the change's outcome.
//
// Changed() asks for the file to be written again (requests that come while
// it is being written are served by one more write); Record() adds lines to
// the list, synced, and asks likewise. After a write fails nothing more is
// written until Finish(), which writes the file once more whatever happened,
// removes the list once the report holds everything, and throws Failure
// (status 4) when any write failed, naming the first cause, then afterFailure
// (what the run made of it) when there was an earlier failure, then whether
// the last try worked.
class ReportFile {
public:
    // Writes the text to the path, throwing Failure; WriteFileAtomically
    // when empty.
    using Writer = std::function<void(const std::string &path, std::string_view text)>;

    // Makes the list afresh; throws Failure (status 4) when it cannot.
    ReportFile(std::string path, const provision::Report &report, Writer writer = {});
    ~ReportFile();
    ReportFile(const ReportFile &) = delete;
    ReportFile &operator=(const ReportFile &) = delete;

    void Changed();
    // true once lines are in the list on disk; false at once when a write
    // has failed before, or when this one fails.
    bool Record(std::string_view lines);
    // Waits until a write that began after the call has ended; false when
    // one failed.
    bool Sync();
    // Writes the report at once, from any thread, after any write under way
    // (the last act of a process about to end); false when that failed.
    bool WriteNow();
    void Finish(std::string_view afterFailure = {});

private:
    void Loop();
    void Fail(const Failure &failure);

    std::string path_, journalPath_;
    const provision::Report &report_;
    Writer writer_;
    int journal_ = -1;
    bool recorded_ = false;  // lines went to the list (on the recording thread)
    std::mutex writing_;     // one write of the report file at a time
    std::mutex mutex_;       // what follows
    std::condition_variable wake_, written_wake_;
    std::uint64_t requested_ = 0, written_ = 0;  // writes asked for; the last asked for that one served
    bool closing_ = false;
    std::optional<Failure> failure_;  // of the first write that failed
    std::thread thread_;
};

// The list of the changes sent that ReportFile keeps beside path:
// ".NAME.sent", one "LINE MAC" line per row whose change was sent.
std::string JournalFor(const std::string &path);

}  // namespace orvocli

#endif
