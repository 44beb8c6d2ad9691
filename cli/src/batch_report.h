// The report of `orvo apply`: one entry per plan row with its status, what
// the device reported before and after, what the row wanted and why it
// ended as it did; the devices found that the plan does not name; and the
// exit status the statuses add up to.
#ifndef BRISEL_CLI_BATCH_REPORT_H
#define BRISEL_CLI_BATCH_REPORT_H

#include "output.h"
#include "plan_check.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvocli {

// Rendered row by row, so that the report of thousands of devices can be
// written again after every finished row; Refresh and Json may be called
// from different threads.
class BatchReport {
public:
    // The check must outlive the report.
    BatchReport(const LiveCheck &check, bool dryRun, InterfaceNames names);

    // Renders the row again after its status changed.
    void Refresh(std::size_t row);

    // {"dry_run", "summary", "devices", "unlisted", "warnings"}: one device per
    // line; the warnings name addresses that several devices keep sharing.
    std::string Json() const;
    // Table or CSV on standard output; JSON as Json().
    std::string Text(Format format) const;

private:
    std::string RowJson(std::size_t row) const;

    mutable std::mutex mutex_;  // rowJson_
    const LiveCheck &check_;
    bool dryRun_;
    InterfaceNames names_;
    std::vector<std::string> beforeJson_;  // rendered once
    std::vector<std::string> rowJson_;
};

// The report file of --report, kept up to date by a thread of its own while
// the run goes on: Changed() asks for the file to be written again (requests
// that come while it is being written are served by one more write), Finish()
// writes it a last time and throws Failure (status 4) for any write that
// failed.
class ReportFile {
public:
    ReportFile(std::string path, const BatchReport &report);
    ~ReportFile();
    ReportFile(const ReportFile &) = delete;
    ReportFile &operator=(const ReportFile &) = delete;

    void Changed();
    void Finish();

private:
    void Loop();

    std::string path_;
    const BatchReport &report_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool dirty_ = false, closing_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// "ip 10.77.1.2 -> 10.77.1.20, dhcp true -> false" and the message, for a
// row's line in the table.
std::string RowDetails(const RowState &state);

// The exit status of the statuses (the higher-ranked applies): 4 a local
// failure > 130 interrupted > 1 refused, mismatch or guard-failed > 3
// absent (unless allowed), no-answer or unverified > 0.
int BatchExitStatus(const LiveCheck &check, bool interrupted, bool allowAbsent);

}  // namespace orvocli

#endif
