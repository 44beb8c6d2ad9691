// What the tool writes on standard output: device lists, one device, the
// events of a watch and the report of a reboot, as an aligned table, JSON or
// CSV. Every choice by --format is made here.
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

enum class Format { Table, Json, Csv };
// The names --format takes ("table", "json", "csv"), and the format of each.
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

std::string SearchText(Format format, const std::vector<const DeviceRecord *> &sorted, const InterfaceNames &names);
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

// Writes all of text on standard output and flushes it; throws Failure
// (status 4) when that fails.
void WriteOut(std::string_view text);

}  // namespace orvocli

#endif
