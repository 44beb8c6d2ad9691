/*
 * Renders the fields of device records as aligned text tables, CSV, JSON and Prometheus metrics.
 * Each writer goes through the same RecordFields: fields whose value is std::monostate are absent.
 * The table and CSV writers pick fixed columns by field name, while JSON and the one-device text
 * list every field in order. Table padding uses a display width that counts wide characters as two
 * columns and combining marks as none. CSV lines end with kCsvLineEnd, and lists get a header
 * line.
 */
#include "writers.h"

#include "record_format.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <variant>

namespace orvofmt {

namespace {

// Wide (two-column) code points of East Asian scripts and emoji.
bool Wide(std::uint32_t c) {
    return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0x303e) || (c >= 0x3041 && c <= 0x33ff) ||
           (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xa000 && c <= 0xa4cf) ||
           (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f) ||
           (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1f64f) ||
           (c >= 0x1f900 && c <= 0x1f9ff) || (c >= 0x20000 && c <= 0x3fffd);
}

// Marks that combine with the character before them take no column.
bool Combining(std::uint32_t c) {
    return (c >= 0x0300 && c <= 0x036f) || (c >= 0x1ab0 && c <= 0x1aff) || (c >= 0x1dc0 && c <= 0x1dff) ||
           (c >= 0x20d0 && c <= 0x20ff) || (c >= 0xfe20 && c <= 0xfe2f) || c == 0x200b || c == 0x200c || c == 0x200d ||
           (c >= 0xfe00 && c <= 0xfe0f);
}

// The columns of the CSV file, each the name of a field.
const std::vector<std::string_view> kCsvColumns = {"ip",          "mac",     "product",      "dhcp",
                                                   "subnet_mask", "gateway", "local_address"};
// The labels of orvo_device_info, each the name of a field.
const std::vector<std::string_view> kInfoLabels = {"mac",  "ip",      "subnet_mask", "gateway",
                                                   "dhcp", "product", "version",     "local_interface"};

// The columns of a live list's events, fixed so that each line is out at
// once; a wider cell pushes the rest of its line along.
const std::vector<std::size_t> kEventWidths = {7, 15, 17, 24, 4};

// Fields joined by commas, each written by CsvField.
template <typename Cells>
std::string CsvJoin(const Cells &cells) {
    std::string line;
    bool first = true;
    for (const auto &cell : cells) {
        if (!first)
            line += ',';
        first = false;
        line += CsvField(cell);
    }
    return line;
}

// Each metric family gets HELP and TYPE lines, all declared as gauge.
void AppendMetricHeader(std::string &out, std::string_view name, std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
}

void AppendMetric(std::string &out, std::string_view name, std::string_view value) {
    out += name;
    out += ' ';
    out += value;
    out += '\n';
}

nlohmann::ordered_json JsonValue(const FieldValue &value) {
    return std::visit(
        [](const auto &v) -> nlohmann::ordered_json {
            // An absent field becomes JSON null; bool, numbers and text keep their own JSON types.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return nullptr;
            else
                return v;
        },
        value);
}

}  // namespace

// Decodes UTF-8 by hand from the lead byte. Bytes 0xf0 and up start four bytes, 0xe0 and up three,
// 0xc0 and up two. Any other byte, including a stray continuation byte, counts as one code point
// of width 1. A sequence cut off at the end stops the inner loop, and i jumps past the end, which
// ends the outer loop.
std::size_t DisplayWidth(std::string_view utf8) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        std::uint32_t c = lead;
        std::size_t length = 1;
        if (lead >= 0xf0) {
            length = 4;
            c = lead & 0x07u;
        } else if (lead >= 0xe0) {
            length = 3;
            c = lead & 0x0fu;
        } else if (lead >= 0xc0) {
            length = 2;
            c = lead & 0x1fu;
        }
        // Each continuation byte adds six low bits; their top two bits are not checked.
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3fu);
        i += length;
        width += Combining(c) ? 0u : Wide(c) ? 2u : 1u;
    }
    return width;
}

// Needs at least one width per cell but the last. A cell wider than its width still gets two
// spaces, because std::min keeps the subtraction from going below zero.
std::string TableLine(const std::vector<std::string> &cells, const std::vector<std::size_t> &widths) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        out += cells[i];
        if (i + 1 < cells.size())
            out.append(widths[i] - std::min(widths[i], DisplayWidth(cells[i])) + 2, ' ');
    }
    out += '\n';
    return out;
}

std::string TableText(const std::vector<std::vector<std::string>> &rows) {
    std::vector<std::size_t> widths;
    for (const auto &cells : rows) {
        // Rows may have different lengths; the widths grow to the longest row.
        widths.resize(std::max(widths.size(), cells.size()), 0);
        for (std::size_t i = 0; i < cells.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
    }
    std::string out;
    for (const auto &cells : rows)
        out += TableLine(cells, widths);
    return out;
}

const std::vector<std::string> kRecordTableTitles = {"IP ADDRESS", "MAC ADDRESS", "PRODUCT", "DHCP", "INTERFACE"};

std::vector<std::string> RecordTableCells(const RecordFields &fields) {
    // A field that is missing altogether shows as "-".
    const auto cell = [&fields](std::string_view name, auto show) -> std::string {
        const Field *field = FindField(fields, name);
        return field == nullptr ? "-" : show(*field);
    };
    const auto plain = [](const Field &field) {
        return field.text;
    };
    const Field *interface = FindField(fields, "local_interface");
    const std::string address = FieldText(fields, "local_address");
    return {
        cell("ip", plain),
        cell("mac", plain),
        cell("product", [](const Field &field) { return EscapeControls(field.text); }),
        cell("dhcp", [](const Field &field) { return std::get<bool>(field.value) ? "on" : "off"; }),
        interface == nullptr || std::holds_alternative<std::monostate>(interface->value)
            ? address
            : interface->text + " (" + address + ")",
    };
}

std::string TableList(const DeviceFields &devices) {
    // An empty list writes nothing, not even the title line.
    if (devices.empty())
        return {};
    std::vector<std::vector<std::string>> rows;
    rows.reserve(devices.size() + 1);
    rows.push_back(kRecordTableTitles);
    for (const RecordFields &fields : devices)
        rows.push_back(RecordTableCells(fields));
    return TableText(rows);
}

std::string TableEventHeader() {
    std::vector<std::string> titles = kRecordTableTitles;
    titles.insert(titles.begin(), "EVENT");
    return TableLine(titles, kEventWidths);
}

std::string TableEvent(std::string_view event, const RecordFields &fields) {
    std::vector<std::string> cells = RecordTableCells(fields);
    cells.insert(cells.begin(), std::string(event));
    return TableLine(cells, kEventWidths);
}

std::string FieldLines(const RecordFields &fields) {
    std::string out;
    // Skips absent fields and escapes control characters in each value, so each field stays on one
    // line.
    for (const Field &field : fields) {
        if (std::holds_alternative<std::monostate>(field.value))
            continue;
        out += field.name;
        out += ": ";
        out += EscapeControls(field.text);
        out += '\n';
    }
    return out;
}

std::string CsvLine(const std::vector<std::string> &cells) {
    return CsvJoin(cells) + std::string(kCsvLineEnd);
}

std::string CsvHeader() {
    return CsvJoin(kCsvColumns);
}

std::string CsvRow(const RecordFields &fields) {
    std::vector<std::string> cells;
    cells.reserve(kCsvColumns.size());
    // Each cell comes from FieldText by column name, so the row follows kCsvColumns and the valid
    // bits, not the record's raw values.
    for (std::string_view column : kCsvColumns)
        cells.push_back(FieldText(fields, column));
    return CsvJoin(cells);
}

std::string CsvRow(const DeviceRecord &record) {
    // With no interface name, which the CSV columns do not use.
    return CsvRow(FieldsOf(record, std::nullopt));
}

std::string CsvList(const DeviceFields &devices) {
    // The header is written even for an empty list.
    std::string text = CsvHeader();
    text += kCsvLineEnd;
    for (const RecordFields &fields : devices) {
        text += CsvRow(fields);
        text += kCsvLineEnd;
    }
    return text;
}

// Each pointer must point at a record; it is dereferenced unchecked.
std::string CsvDocument(const std::vector<const DeviceRecord *> &records) {
    DeviceFields devices;
    devices.reserve(records.size());
    for (const DeviceRecord *record : records)
        devices.push_back(FieldsOf(*record, std::nullopt));
    return CsvList(devices);
}

std::string CsvEventHeader() {
    return "event," + CsvHeader() + std::string(kCsvLineEnd);
}

std::string CsvEvent(std::string_view event, const RecordFields &fields) {
    // The event name goes through CsvField too, so it is quoted or guarded like any other cell.
    return CsvField(event) + "," + CsvRow(fields) + std::string(kCsvLineEnd);
}

nlohmann::ordered_json RecordJson(const RecordFields &fields) {
    // Starting from an empty object makes a record with no fields dump as {} rather than null.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const Field &field : fields)
        object[std::string(field.name)] = JsonValue(field.value);
    return object;
}

nlohmann::ordered_json JsonList(const DeviceFields &devices) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RecordFields &fields : devices)
        list.push_back(RecordJson(fields));
    return list;
}

nlohmann::ordered_json EventJson(std::string_view event, const RecordFields &fields) {
    // The event name is inserted first, so it leads the object before the fields.
    nlohmann::ordered_json object = {{"event", std::string(event)}};
    for (const Field &field : fields)
        object[std::string(field.name)] = JsonValue(field.value);
    return object;
}

std::string JsonListText(const DeviceFields &devices) {
    // Lists and single records are indented by two; events below are dumped on one line each, one
    // line per event.
    return JsonList(devices).dump(2) + "\n";
}

std::string JsonRecordText(const RecordFields &fields) {
    return RecordJson(fields).dump(2) + "\n";
}

std::string JsonEventText(std::string_view event, const RecordFields &fields) {
    return EventJson(event, fields).dump() + "\n";
}

std::string SearchMetrics(const DeviceFields &devices, const SearchOutcome &outcome) {
    std::string out;
    // A failed search writes only the duration and success metrics, whatever devices are passed.
    if (outcome.success) {
        // Only a capacity guess; the output can be longer.
        out.reserve(devices.size() * 320 + 1024);
        AppendMetricHeader(out, "orvo_device_up", "A device that answered the search, by hardware address.");
        for (const RecordFields &fields : devices)
            AppendMetric(out, "orvo_device_up{mac=\"" + FieldText(fields, "mac") + "\"}", "1");
        AppendMetricHeader(out, "orvo_device_info", "What a device that answered the search reports, as labels.");
        for (const RecordFields &fields : devices) {
            std::string labels;
            for (std::string_view label : kInfoLabels) {
                // The first label opens the braces, and every later one starts with a comma.
                labels += labels.empty() ? "{" : ",";
                labels += label;
                labels += "=\"";
                labels += MetricsLabelValue(FieldText(fields, label));
                labels += '"';
            }
            AppendMetric(out, "orvo_device_info" + labels + "}", "1");
        }
        AppendMetricHeader(out, "orvo_devices", "Devices that answered the search.");
        AppendMetric(out, "orvo_devices", std::to_string(devices.size()));
    }
    char seconds[64];
    // Three decimals, so 2.5 is written as 2.500.
    std::snprintf(seconds, sizeof seconds, "%.3f", outcome.durationSeconds);
    AppendMetricHeader(out, "orvo_search_duration_seconds", "How long the search took.");
    AppendMetric(out, "orvo_search_duration_seconds", seconds);
    AppendMetricHeader(out, "orvo_search_success", "1 when the search ran, 0 when it failed on this machine.");
    AppendMetric(out, "orvo_search_success", outcome.success ? "1" : "0");
    return out;
}

// Escapes the backslash, the double quote and the newline, the three characters that the
// Prometheus text format escapes in label values. It works byte by byte and leaves every other
// byte as it is.
std::string MetricsLabelValue(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

}  // namespace orvofmt
