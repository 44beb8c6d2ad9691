// The report of a run (or of a dry run): one entry per plan row with its
// status, what the device reported before and after, what the row wanted
// and why it ended as it did; the devices found that the plan does not
// name; the count of each status; and the verdict the statuses add up to.
#ifndef BRISEL_PROVISION_REPORT_H
#define BRISEL_PROVISION_REPORT_H

#include "provision/address_rules.h"
#include "provision/live_check.h"

#include <orvo/orvo.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace provision {

// How many rows have each status, indexed by RowStatus.
using StatusCounts = std::array<std::size_t, kStatusCount>;
StatusCounts CountStatuses(const LiveCheck &check);
// The counts that are not zero, in the report's order: "2 to-change, 1
// unchanged"; empty when there is no row.
std::string StatusCountsText(const LiveCheck &check);

// What a run's statuses add up to, from the least to the most serious:
// the higher-ranked applies.
enum class RunVerdict {
    Success,
    NoAnswer,      // absent (unless allowed), no-answer or unverified
    Refused,       // refused, mismatch or guard-failed
    Interrupted,   // the run was stopped, or a row is still sent
    LocalFailure,  // this machine could not send or query
};
RunVerdict Verdict(const LiveCheck &check, bool interrupted, bool allowAbsent);

// "ip 10.77.1.2 -> 10.77.1.20, dhcp true -> false" and the message: the
// details of a row in the table and in the CSV.
std::string RowDetails(const RowState &state);

// A device as a JSON object, the way every JSON output of the system shows
// one (keys in a fixed order, each present when its valid bit is set).
using RecordJson = std::function<nlohmann::ordered_json(const DeviceRecord &record)>;

// Every device as the tool's other JSON outputs show one (orvofmt's
// RecordJson), its local_interface named from local (null when local does
// not hold the address that took its answer).
RecordJson DeviceJson(LocalAddresses local);

// Rendered row by row, so that the report of thousands of devices can be
// written again after every finished row; Refresh and Json may be called
// from different threads.
class Report {
public:
    // The check must outlive the report; recordJson is kept.
    Report(const LiveCheck &check, bool dryRun, RecordJson recordJson);

    // Renders the row again after its status changed.
    void Refresh(std::size_t row);

    // The rows as last rendered:
    // {"dry_run", "summary", "devices", "unlisted", "warnings"}, one device
    // per line; the summary counts the rendered statuses (sent only when
    // some row is); the warnings name addresses that several devices keep
    // sharing.
    std::string Json() const;
    // The rows as they are now: row,mac,status,details,comment, CR LF line
    // ends, every text a field as orvofmt::CsvField writes it.
    std::string Csv() const;

    const LiveCheck &Check() const { return check_; }
    bool DryRun() const { return dryRun_; }

private:
    nlohmann::ordered_json RowObject(std::size_t row) const;

    mutable std::mutex mutex_;  // rowJson_, rowStatus_
    const LiveCheck &check_;
    bool dryRun_;
    RecordJson recordJson_;
    std::vector<nlohmann::ordered_json> before_;  // made once
    std::vector<std::string> rowJson_;            // as last rendered
    std::vector<RowStatus> rowStatus_;            // the status each rendered row shows
};

}  // namespace provision

#endif
