// One writer per output format over the fields of records
// (record_fields.h): an aligned table, CSV, JSON and the metrics of the
// Prometheus text format. Each returns text or a JSON value and writes
// nowhere; the choice among them is the caller's.
//
// Table: DisplayWidth(utf8) is the columns a text takes on a terminal (East
// Asian wide characters and emoji two, combining marks none). TableLine
// writes cells, each but the last padded to its column's width and two
// spaces more, and a LF; TableText writes rows (the first one the titles)
// so, each column as wide as its widest cell.
// A list of devices as a table (TableList; nothing for no device) has the
// columns kRecordTableTitles with the cells of RecordTableCells: "-" for a
// field the device did not report, a device's text escaped
// (EscapeControls), DHCP as "on"/"off", the interface as "NAME (ADDRESS)"
// or the address alone. The events of a live list (TableEvent) have an
// EVENT column first and fixed widths, so that each line is out at once.
// FieldLines writes one device as "name: value" lines in the order of its
// fields, every value escaped, a field holding nothing left out.
//
// CSV: CsvLine(cells) is one line of fields, each written by CsvField,
// ended by kCsvLineEnd. CsvHeader() is
//   ip,mac,product,dhcp,subnet_mask,gateway,local_address
// and CsvRow the matching row; a field the device did not report is empty
// (mac and local_address are always given). Neither carries the line end.
// CsvList(devices) and CsvDocument(records) are a whole file: the header and
// one row per device, in the order given, each line ended. An event line
// has an event column first.
//
// JSON: RecordJson(fields) is one device as an object with its fields as
// keys, in their order: a text as a string, a truth value, a number, or
// null. JsonList is an array of them; EventJson puts an "event" key first.
// As text, a list and a device take one key per line (indented by two
// spaces), an event one line; each ends with a LF. Every text in them must
// be valid UTF-8 (a device's texts always are): the JSON library throws
// nlohmann::json::type_error otherwise.
//
// Metrics: SearchMetrics writes the devices of one search, in the order
// given, as orvo_device_up and orvo_device_info per device, orvo_devices,
// orvo_search_duration_seconds and orvo_search_success (no site label: the
// scrape configuration adds it). A search that failed writes no device, so
// that none of them looks lost. MetricsLabelValue(utf8) is a label value
// as written between its quotes: backslash, double quote and line feed
// escaped.
#ifndef BRISEL_FORMAT_WRITERS_H
#define BRISEL_FORMAT_WRITERS_H

#include "record_fields.h"

#include <orvo/orvo.h>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvofmt {

using DeviceFields = std::vector<RecordFields>;

std::size_t DisplayWidth(std::string_view utf8);
std::string TableLine(const std::vector<std::string> &cells, const std::vector<std::size_t> &widths);
std::string TableText(const std::vector<std::vector<std::string>> &rows);
extern const std::vector<std::string> kRecordTableTitles;
std::vector<std::string> RecordTableCells(const RecordFields &fields);
std::string TableList(const DeviceFields &devices);
std::string TableEventHeader();
std::string TableEvent(std::string_view event, const RecordFields &fields);
std::string FieldLines(const RecordFields &fields);

std::string CsvLine(const std::vector<std::string> &cells);
std::string CsvHeader();
std::string CsvRow(const RecordFields &fields);
std::string CsvRow(const DeviceRecord &record);
std::string CsvList(const DeviceFields &devices);
std::string CsvDocument(const std::vector<const DeviceRecord *> &records);
std::string CsvEventHeader();
std::string CsvEvent(std::string_view event, const RecordFields &fields);

nlohmann::ordered_json RecordJson(const RecordFields &fields);
nlohmann::ordered_json JsonList(const DeviceFields &devices);
nlohmann::ordered_json EventJson(std::string_view event, const RecordFields &fields);
std::string JsonListText(const DeviceFields &devices);
std::string JsonRecordText(const RecordFields &fields);
std::string JsonEventText(std::string_view event, const RecordFields &fields);

struct SearchOutcome {
    double durationSeconds = 0;
    bool success = true;  // false: the search could not run on this machine
};
std::string SearchMetrics(const DeviceFields &devices, const SearchOutcome &outcome);
std::string MetricsLabelValue(std::string_view utf8);

}  // namespace orvofmt

#endif
