#include "output.h"

#include "device_search.h"
#include "failure.h"
#include "record_format.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvocli {

namespace {

std::string InterfaceCell(const DeviceRecord &record, const InterfaceNames &names) {
    const std::string address = orvofmt::Ipv4Text(record.localAddress);
    const auto name = names.find(record.localAddress);
    return name == names.end() ? address : name->second + " (" + address + ")";
}

std::string TableText(const char *field, std::size_t size) {
    return orvofmt::EscapeControls(orvofmt::DeviceText(field, size));
}

// The cells of the search table for one device.
std::vector<std::string> Cells(const DeviceRecord &record, const InterfaceNames &names) {
    return {
        HasField(record, VALID_IP_ADDRESS) ? orvofmt::Ipv4Text(record.ipAddress) : "-",
        orvofmt::MacText(record.mac),
        HasField(record, VALID_PRODUCT_NAME) ? TableText(record.productName, sizeof record.productName) : "-",
        HasField(record, VALID_DHCP) ? (orvofmt::DhcpOn(record) ? "on" : "off") : "-",
        InterfaceCell(record, names),
    };
}

const std::vector<std::string> kColumns = {"IP ADDRESS", "MAC ADDRESS", "PRODUCT", "DHCP", "INTERFACE"};

// One line of cells, each but the last padded to its column's width.
void AppendRow(std::string &out, const std::vector<std::string> &cells, const std::vector<std::size_t> &widths) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        out += cells[i];
        if (i + 1 < cells.size())
            out.append(widths[i] - std::min(widths[i], DisplayWidth(cells[i])) + 2, ' ');
    }
    out += '\n';
}

std::string CsvLine(const std::string &row) {
    return row + std::string(orvofmt::kCsvLineEnd);
}

// The value of a key as the info table shows it.
std::string PlainValue(const Json &value) {
    if (value.is_string())
        return orvofmt::EscapeControls(value.get<std::string>());
    return value.dump();
}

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

void AppendMetricHeader(std::string &out, const char *name, const char *help) {
    out += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
}

void AppendLabel(std::string &out, bool &first, const char *name, std::string_view value) {
    out += first ? "{" : ",";
    first = false;
    out += name;
    out += "=\"";
    out += MetricsLabelValue(value);
    out += '"';
}

std::string MetricsText(const std::vector<const DeviceRecord *> &sorted, const InterfaceNames &names,
                        const SearchOutcome &outcome) {
    std::string out;
    if (outcome.success) {
        out.reserve(sorted.size() * 320 + 1024);
        AppendMetricHeader(out, "orvo_device_up", "A device that answered the search, by hardware address.");
        for (const DeviceRecord *record : sorted) {
            out += "orvo_device_up{mac=\"";
            out += orvofmt::MacText(record->mac);
            out += "\"} 1\n";
        }
        AppendMetricHeader(out, "orvo_device_info", "What a device that answered the search reports, as labels.");
        for (const DeviceRecord *record : sorted) {
            const auto text = [record](std::uint32_t bit, std::string value) {
                return HasField(*record, bit) ? value : std::string();
            };
            const auto name = names.find(record->localAddress);
            bool first = true;
            out += "orvo_device_info";
            AppendLabel(out, first, "mac", orvofmt::MacText(record->mac));
            AppendLabel(out, first, "ip", text(VALID_IP_ADDRESS, orvofmt::Ipv4Text(record->ipAddress)));
            AppendLabel(out, first, "subnet_mask", text(VALID_SUBNET_MASK, orvofmt::Ipv4Text(record->subnetMask)));
            AppendLabel(out, first, "gateway", text(VALID_GATEWAY, orvofmt::Ipv4Text(record->gateway)));
            AppendLabel(out, first, "dhcp", text(VALID_DHCP, orvofmt::DhcpText(*record)));
            AppendLabel(out, first, "product",
                        text(VALID_PRODUCT_NAME, orvofmt::DeviceText(record->productName, sizeof record->productName)));
            AppendLabel(out, first, "version", text(VALID_VERSION, std::to_string(record->version)));
            AppendLabel(out, first, "local_interface", name == names.end() ? std::string() : name->second);
            out += "} 1\n";
        }
        AppendMetricHeader(out, "orvo_devices", "Devices that answered the search.");
        out += fmt::format("orvo_devices {}\n", sorted.size());
    }
    AppendMetricHeader(out, "orvo_search_duration_seconds", "How long the search took.");
    out += fmt::format("orvo_search_duration_seconds {:.3f}\n", outcome.durationSeconds);
    AppendMetricHeader(out, "orvo_search_success", "1 when the search ran, 0 when it failed on this machine.");
    out += fmt::format("orvo_search_success {}\n", outcome.success ? 1 : 0);
    return out;
}

}  // namespace

std::vector<std::string> FormatNames() {
    return {"table", "json", "csv", "prometheus"};
}

Format FormatNamed(std::string_view name) {
    return name == "json"         ? Format::Json
           : name == "csv"        ? Format::Csv
           : name == "prometheus" ? Format::Prometheus
                                  : Format::Table;
}

void AppendRecordJson(std::string &out, const DeviceRecord &record, const InterfaceNames &names, int indent,
                      std::string_view event) {
    const bool pretty = indent >= 0;
    const std::string margin(pretty ? static_cast<std::size_t>(indent) : 0, ' ');
    const std::string open = pretty ? "{\n" + margin + "  " : "{";
    const std::string separator = pretty ? ",\n" + margin + "  " : ",";
    const std::string close = pretty ? "\n" + margin + "}" : "}";
    const char *colon = pretty ? ": " : ":";
    bool first = true;
    const auto key = [&](const char *name) {
        out += first ? open : separator;
        first = false;
        out += '"';
        out += name;
        out += '"';
        out += colon;
    };
    // Texts that can hold anything are escaped by the JSON library; the
    // others are plain ASCII of known form.
    const auto text = [&](const char *name, const std::string &value) {
        key(name);
        out += Json(value).dump();
    };
    const auto plain = [&](const char *name, const std::string &value) {
        key(name);
        out += '"';
        out += value;
        out += '"';
    };
    const auto number = [&](const char *name, unsigned value) {
        key(name);
        out += std::to_string(value);
    };
    if (!event.empty())
        text("event", std::string(event));
    plain("mac", orvofmt::MacText(record.mac));
    if (HasField(record, VALID_IP_ADDRESS))
        plain("ip", orvofmt::Ipv4Text(record.ipAddress));
    if (HasField(record, VALID_SUBNET_MASK))
        plain("subnet_mask", orvofmt::Ipv4Text(record.subnetMask));
    if (HasField(record, VALID_GATEWAY))
        plain("gateway", orvofmt::Ipv4Text(record.gateway));
    if (HasField(record, VALID_TLV15_ADDRESS))
        plain("tlv15_address", orvofmt::Ipv4Text(record.tlv15Address));
    if (HasField(record, VALID_DHCP)) {
        key("dhcp");
        out += orvofmt::DhcpText(record);
    }
    if (HasField(record, VALID_PRODUCT_NAME))
        text("product", orvofmt::DeviceText(record.productName, sizeof record.productName));
    if (HasField(record, VALID_TLV4_TEXT))
        text("tlv4_text", orvofmt::DeviceText(record.tlv4Text, sizeof record.tlv4Text));
    if (HasField(record, VALID_VERSION))
        number("version", record.version);
    if (HasField(record, VALID_TLV12_VALUE))
        number("tlv12_value", record.tlv12Value);
    if (HasField(record, VALID_TLV22_BYTE))
        number("tlv22_byte", record.tlv22Byte);
    if (HasField(record, VALID_GUID))
        plain("guid", orvofmt::GuidText(record.guid));
    if (HasField(record, VALID_TLV24_DATA)) {
        const std::size_t length = std::min<std::size_t>(record.tlv24Length, sizeof record.tlv24Data);
        plain("tlv24_data", orvofmt::HexText(record.tlv24Data, length));
    }
    plain("auth", HasField(record, VALID_CHALLENGE) ? "digest" : "clear");
    plain("local_address", orvofmt::Ipv4Text(record.localAddress));
    const auto name = names.find(record.localAddress);
    if (name != names.end()) {
        text("local_interface", name->second);
    } else {
        key("local_interface");
        out += "null";
    }
    out += close;
}

Json RecordJson(const DeviceRecord &record, const InterfaceNames &names) {
    std::string text;
    AppendRecordJson(text, record, names, -1, {});
    return Json::parse(text);
}

std::vector<const DeviceRecord *> SortedByAddress(const std::deque<DeviceRecord> &records) {
    // Devices with an address first, by address; then by hardware address.
    struct Key {
        std::uint64_t address;
        std::uint64_t mac;
        const DeviceRecord *record;
    };
    std::vector<Key> keys;
    keys.reserve(records.size());
    for (const auto &record : records) {
        const std::uint64_t address =
            HasField(record, VALID_IP_ADDRESS) ? ntohl(record.ipAddress) : std::uint64_t{1} << 32;
        keys.push_back({address, MacKey(record.mac), &record});
    }
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        return a.address != b.address ? a.address < b.address : a.mac < b.mac;
    });
    std::vector<const DeviceRecord *> sorted;
    sorted.reserve(keys.size());
    for (const auto &key : keys)
        sorted.push_back(key.record);
    return sorted;
}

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
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3fu);
        i += length;
        width += Combining(c) ? 0u : Wide(c) ? 2u : 1u;
    }
    return width;
}

std::string SearchText(Format format, const std::vector<const DeviceRecord *> &sorted, const InterfaceNames &names,
                       const SearchOutcome &outcome) {
    std::string out;
    switch (format) {
    case Format::Prometheus:
        out = MetricsText(sorted, names, outcome);
        break;
    case Format::Json: {
        if (sorted.empty())
            return "[]\n";
        out.reserve(sorted.size() * 400);
        out += "[\n";
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            out += i == 0 ? "  " : ",\n  ";
            AppendRecordJson(out, *sorted[i], names, 2, {});
        }
        out += "\n]\n";
        break;
    }
    case Format::Csv:
        out = orvofmt::CsvDocument(sorted);
        break;
    case Format::Table: {
        if (sorted.empty())
            break;
        std::vector<std::vector<std::string>> rows;
        rows.reserve(sorted.size());
        std::vector<std::size_t> widths;
        for (const auto &title : kColumns)
            widths.push_back(DisplayWidth(title));
        for (const auto *record : sorted) {
            rows.push_back(Cells(*record, names));
            for (std::size_t i = 0; i < widths.size(); ++i)
                widths[i] = std::max(widths[i], DisplayWidth(rows.back()[i]));
        }
        AppendRow(out, kColumns, widths);
        for (const auto &row : rows)
            AppendRow(out, row, widths);
        break;
    }
    }
    return out;
}

std::string InfoText(Format format, const DeviceRecord &record, const InterfaceNames &names) {
    switch (format) {
    case Format::Json: {
        std::string out;
        AppendRecordJson(out, record, names, 0, {});
        return out + "\n";
    }
    case Format::Csv:
        return CsvLine(orvofmt::CsvHeader()) + CsvLine(orvofmt::CsvRow(record));
    case Format::Prometheus:  // search only
    case Format::Table:
        break;
    }
    std::string out;
    const Json object = RecordJson(record, names);
    for (const auto &[key, value] : object.items()) {
        if (value.is_null())
            continue;
        out += key + ": " + PlainValue(value) + "\n";
    }
    return out;
}

std::string WatchText::Header() const {
    switch (format_) {
    case Format::Json:
        return "";
    case Format::Csv:
        return CsvLine("event," + orvofmt::CsvHeader());
    case Format::Prometheus:  // search only
    case Format::Table:
        break;
    }
    std::string out;
    AppendRow(out, {"EVENT", "IP ADDRESS", "MAC ADDRESS", "PRODUCT", "DHCP", "INTERFACE"}, {7, 15, 17, 24, 4});
    return out;
}

std::string WatchText::Event(std::string_view event, const DeviceRecord &record, const InterfaceNames &names) const {
    switch (format_) {
    case Format::Json: {
        std::string out;
        AppendRecordJson(out, record, names, -1, event);
        return out + "\n";
    }
    case Format::Csv:
        return CsvLine(std::string(event) + "," + orvofmt::CsvRow(record));
    case Format::Prometheus:  // search only
    case Format::Table:
        break;
    }
    std::vector<std::string> cells = Cells(record, names);
    cells.insert(cells.begin(), std::string(event));
    std::string out;
    AppendRow(out, cells, {7, 15, 17, 24, 4});
    return out;
}

std::string RebootText(Format format, const std::string &device, double awaySeconds) {
    switch (format) {
    case Format::Json:
        return Json{{"mac", device}, {"away_seconds", std::round(awaySeconds * 1000) / 1000}}.dump() + "\n";
    case Format::Csv:
        return fmt::format("mac,away_seconds\r\n{},{:.3f}\r\n", device, awaySeconds);
    case Format::Prometheus:  // search only
    case Format::Table:
        break;
    }
    return fmt::format("{} was away for {:.1f} s\n", device, awaySeconds);
}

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

std::string TemporaryFileFor(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, start) + "." + path.substr(start) + ".tmp" + std::to_string(getpid());
}

namespace {

// What lstat found at an output path that is not a regular file.
const char *KindOf(mode_t mode) {
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

[[noreturn]] void RefuseTarget(const std::string &path, std::string_view what, const char *kind) {
    throw Failure(kExitUsage, fmt::format("{} {} is {}, not a regular file; only a regular file is ever replaced: "
                                          "name a regular file or a new one",
                                          what, orvofmt::EscapeControls(path), kind));
}

[[noreturn]] void CannotWrite(const std::string &path, std::string_view what, int error) {
    throw Failure(kExitLocal,
                  fmt::format("cannot write {} {}: {}", what, orvofmt::EscapeControls(path), std::strerror(error)));
}

// Refuses what is at path unless it is a regular file or nothing. A name
// that ends in a slash, ".", or ".." names a folder whatever is there.
void RefuseAnythingButAFile(const std::string &path, std::string_view what) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        RefuseTarget(path, what, "a folder");
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            RefuseTarget(path, what, KindOf(status.st_mode));
    } else if (errno != ENOENT) {
        CannotWrite(path, what, errno);
    }
}

}  // namespace

void CheckOutputPath(const std::string &path, std::string_view what) {
    RefuseAnythingButAFile(path, what);
    const std::string temporary = TemporaryFileFor(path);
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        CannotWrite(path, what, errno);
    close(fd);
    unlink(temporary.c_str());
}

void WriteFileAtomically(const std::string &path, std::string_view text, std::string_view what) {
    RefuseAnythingButAFile(path, what);
    const std::string temporary = TemporaryFileFor(path);
    // A file of that name is left from a process of the same number: it goes
    // first, and the new one is made afresh, never written through a link.
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        CannotWrite(path, what, errno);
    const auto abandon = [&](int error) {
        close(fd);
        unlink(temporary.c_str());
        CannotWrite(path, what, error);
    };
    if (fchmod(fd, 0644) != 0)
        abandon(errno);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            abandon(n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0)
        abandon(errno);
    if (close(fd) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        CannotWrite(path, what, error);
    }
    // Something else may have been put there since the first look.
    try {
        RefuseAnythingButAFile(path, what);
    } catch (const Failure &) {
        unlink(temporary.c_str());
        throw;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        CannotWrite(path, what, error);
    }
}

void WriteOut(std::string_view text, Format format) {
    // A device's texts reach a terminal escaped in every format: on a file or
    // a pipe they are data and stay as they are.
    static const bool terminal = isatty(STDOUT_FILENO) != 0;
    std::string escaped;
    if (terminal) {
        escaped = orvofmt::TerminalText(text, format == Format::Csv);
        text = escaped;
    }
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw Failure(kExitLocal, std::string("cannot write the output: ") + std::strerror(errno));
    if (std::fflush(stdout) != 0)
        throw Failure(kExitLocal, std::string("cannot write the output: ") + std::strerror(errno));
}

}  // namespace orvocli
