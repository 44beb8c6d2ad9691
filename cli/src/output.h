// What the tool writes on standard output: device lists, one device, the
// events of a watch and the report of a reboot, as an aligned table, JSON or
// CSV, and a search's devices as metrics in the Prometheus text format, each
// by the writer of its format (writers.h); and the files it replaces.
// Every choice by --format is made here, once: which writer writes.
#ifndef BRISEL_CLI_OUTPUT_H
#define BRISEL_CLI_OUTPUT_H

#include "interfaces.h"
#include "record_fields.h"
#include "writers.h"

#include <orvo/orvo.h>

#include <nlohmann/json_fwd.hpp>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace provision {
class Report;
}

namespace orvocli {

// Prometheus is for search only (without --watch); the commands that do not
// offer a format refuse it before they run (commands.h).
enum class Format { Table, Json, Csv, Prometheus };
// The names --format takes ("table", "json", "csv", "prometheus"), and the
// format of each.
std::vector<std::string> FormatNames();
Format FormatNamed(std::string_view name);
// The name of a format, as --format takes it.
std::string_view FormatName(Format format);
// Whether format writes the events of search --watch.
bool WritesEvents(Format format);
// Whether format says how a search went (the metrics). Then a search that
// could not run on this machine still writes it, and an interrupted one
// writes nothing: a part of the list would read as lost devices.
bool ReportsOutcome(Format format);

using Json = nlohmann::ordered_json;
using orvofmt::DisplayWidth;
using orvofmt::MetricsLabelValue;
using orvofmt::SearchOutcome;

// The fields of a device (orvofmt::FieldsOf), with the name of the
// interface that took its answer when names holds one.
orvofmt::RecordFields RecordFieldsOf(const DeviceRecord &record, const InterfaceNames &names);

// The fields of one device as a JSON object (orvofmt::RecordJson): one key
// per line with the object's braces indented by indent spaces, or all on one
// line when indent is negative; with an event, "event" comes first.
void AppendRecordJson(std::string &out, const DeviceRecord &record, const InterfaceNames &names, int indent,
                      std::string_view event);

// Sorted by IPv4 address, numerically; devices without one last; ties by
// hardware address.
std::vector<const DeviceRecord *> SortedByAddress(const std::deque<DeviceRecord> &records);

// The devices of one search, in the order given; the metrics say how the
// search went (outcome).
std::string SearchText(Format format, const std::vector<const DeviceRecord *> &sorted, const InterfaceNames &names,
                       const SearchOutcome &outcome = {});
// Everything one device reports.
std::string InfoText(Format format, const DeviceRecord &record, const InterfaceNames &names);

// Events of search --watch, one line each.
class WatchText {
public:
    explicit WatchText(Format format) : format_(format) {}
    std::string Header() const;  // empty for JSON
    std::string Event(std::string_view event, const orvofmt::RecordFields &fields) const;

private:
    Format format_;
};

// The report of orvo apply: a table with a summary line, the report's JSON
// or its CSV.
std::string ReportText(const provision::Report &report, Format format);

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
