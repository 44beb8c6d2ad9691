// The report of `orvo apply`: one entry per plan row with its status, what
// the device reported before and after, what the row wanted and why it
// ended as it did; the devices found that the plan does not name; and the
// exit status the statuses add up to.
#ifndef BRISEL_CLI_BATCH_REPORT_H
#define BRISEL_CLI_BATCH_REPORT_H

#include "output.h"
#include "plan_check.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvocli {

class BatchReport {
public:
    // The check must outlive the report.
    BatchReport(const LiveCheck &check, bool dryRun, InterfaceNames names);

    // Renders the row again after its status changed.
    void Refresh(std::size_t row);
    void RefreshAll();

    // {"dry_run", "summary", "devices", "unlisted"}: one device per line.
    std::string Json() const;
    // Table or CSV on standard output; JSON as Json().
    std::string Text(Format format) const;

private:
    std::string RowJson(std::size_t row) const;

    const LiveCheck &check_;
    bool dryRun_;
    InterfaceNames names_;
    std::vector<std::string> beforeJson_;  // rendered once
    std::vector<std::string> rowJson_;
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
