// What the tool writes on standard output: device lists, one device, the
// events of a watch and the report of a reboot, as an aligned table, JSON or
// CSV, and a search's devices as metrics in the Prometheus text format.
// Every choice by --format is made here.
#ifndef BRISEL_CLI_OUTPUT_H
#define BRISEL_CLI_OUTPUT_H

#include "interfaces.h"

#include <orvo/orvo.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace orvocli {

// Prometheus is for search only (without --watch); the other commands refuse
// it before they run.
enum class Format { Table, Json, Csv, Prometheus };
// The names --format takes ("table", "json", "csv", "prometheus"), and the
// format of each.
std::vector<std::string> FormatNames();
Format FormatNamed(std::string_view name);

using Json = nlohmann::ordered_json;

// The keys of one device as a JSON object, each present only when its valid
// bit is set (mac, auth, local_address and local_interface always), in a
// fixed order; with an event, "event" comes first. One key per line with
// the object's braces indented by indent spaces, or all on one line when
// indent is negative.
void AppendRecordJson(std::string &out, const DeviceRecord &record, const InterfaceNames &names, int indent,
                      std::string_view event);
// The same keys as a JSON value.
Json RecordJson(const DeviceRecord &record, const InterfaceNames &names);

// Sorted by IPv4 address, numerically; devices without one last; ties by
// hardware address.
std::vector<const DeviceRecord *> SortedByAddress(const std::deque<DeviceRecord> &records);

// Columns on a terminal that a UTF-8 text takes.
std::size_t DisplayWidth(std::string_view utf8);

// How a search went, for the metrics.
struct SearchOutcome {
    double durationSeconds = 0;
    // false: the search could not run on this machine; then no device is
    // written, so that none of them looks lost.
    bool success = true;
};

// The devices of one search. As metrics: orvo_device_up and
// orvo_device_info per device, orvo_devices, orvo_search_duration_seconds
// and orvo_search_success (no site label: the scrape configuration adds it).
std::string SearchText(Format format, const std::vector<const DeviceRecord *> &sorted, const InterfaceNames &names,
                       const SearchOutcome &outcome = {});
// A label value of the metrics as written between its quotes: backslash,
// double quote and line feed escaped; utf8 must be valid UTF-8.
std::string MetricsLabelValue(std::string_view utf8);
std::string InfoText(Format format, const DeviceRecord &record, const InterfaceNames &names);

// Events of search --watch, one line each.
class WatchText {
public:
    explicit WatchText(Format format) : format_(format) {}
    std::string Header() const;  // empty for JSON
    std::string Event(std::string_view event, const DeviceRecord &record, const InterfaceNames &names) const;

private:
    Format format_;
};

// The report of reboot --wait: how long the device was away.
std::string RebootText(Format format, const std::string &device, double awaySeconds);

// Writes all of text, written in format, on standard output and flushes it;
// throws Failure (status 4) when that fails. On a terminal every control
// character is escaped first (orvofmt::TerminalText).
void WriteOut(std::string_view text, Format format);

// Checks before any work that WriteFileAtomically may replace path: throws
// Failure (status 2) when something other than a regular file is there (a
// device, FIFO, socket, folder or symbolic link, as lstat sees it: a link
// is never followed), and Failure (status 4) when the folder does not take
// a new file (missing, not writable), found by making and removing the
// temporary file.
void CheckOutputPath(const std::string &path, std::string_view what = "the output");

// Replaces the file at path with text at once: the text goes to a new file
// beside it (TemporaryFileFor(path)), made mode 0644 and synced, which is
// then renamed over path. A reader sees the old file or the new one, whole.
// Only a regular file or no file is replaced: path is looked at again just
// before the rename, and anything else there throws Failure (status 2) as
// CheckOutputPath does. On any other failure the new file is removed, path
// is left as it was, and Failure (status 4) is thrown: "cannot write WHAT
// PATH: cause".
void WriteFileAtomically(const std::string &path, std::string_view text, std::string_view what = "the output");
// The file WriteFileAtomically writes first: ".NAME.tmpPID" beside path, a
// name that a collector of "*.prom" or of any other suffix passes over, and
// that an interrupt handler can remove.
std::string TemporaryFileFor(const std::string &path);

}  // namespace orvocli

#endif
