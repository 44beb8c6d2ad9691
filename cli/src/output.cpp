/*
 * Maps each Format to a Writer row of function pointers and turns device records into text through
 * that row. Records first become field sets (RecordFieldsOf, which looks up the interface name by
 * the record's local address), then WriterOf picks the row, and Offered throws when the format
 * lacks the needed part. The file also writes standard output, escaped on a terminal, and replaces
 * files: it checks the target with lstat, writes, chmods and syncs a temporary file beside it,
 * checks the target again, and renames. kWriters must follow the order of Format, because the enum
 * value is the index.
 */
#include "output.h"

#include "apply_report.h"
#include "device_keys.h"
#include "failure.h"
#include "record_format.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace orvocli {

namespace {

using orvofmt::DeviceFields;
using orvofmt::RecordFields;

// What one format writes, by the writers of format/. A format that a
// command does not offer is refused before it runs (commands.h), so the
// parts a format lacks are never asked for.
struct Writer {
    // The --format name, which FormatNames and FormatNamed read.
    std::string_view name;
    // The device list of a search. Every row has one, so SearchText calls it without Offered.
    std::string (*list)(const DeviceFields &devices, const SearchOutcome &outcome);
    std::string (*one)(const RecordFields &fields);
    std::string (*eventHeader)();
    std::string (*event)(std::string_view event, const RecordFields &fields);
    std::string (*reboot)(const std::string &device, double awaySeconds);
    std::string (*applyReport)(const provision::Report &report);
    // Says how the search went (the metrics): a list is then whole or none.
    bool outcome = false;
};

// In the order of Format.
const Writer kWriters[] = {
    {"table", [](const DeviceFields &devices, const SearchOutcome &) { return orvofmt::TableList(devices); },
     orvofmt::FieldLines, orvofmt::TableEventHeader, orvofmt::TableEvent,
     [](const std::string &device, double awaySeconds) {
         return fmt::format("{} was away for {:.1f} s\n", device, awaySeconds);
     },
     ReportTable},
    {"json", [](const DeviceFields &devices, const SearchOutcome &) { return orvofmt::JsonListText(devices); },
     orvofmt::JsonRecordText, [] { return std::string(); }, orvofmt::JsonEventText,
     [](const std::string &device, double awaySeconds) {
         // Rounds to milliseconds: 1.23456 s gives round(1234.56) / 1000 = 1.235.
         return Json{{"mac", device}, {"away_seconds", std::round(awaySeconds * 1000) / 1000}}.dump() + "\n";
     },
     [](const provision::Report &report) {
         return report.Json();
     }},
    {"csv", [](const DeviceFields &devices, const SearchOutcome &) { return orvofmt::CsvList(devices); },
     [](const RecordFields &fields) { return orvofmt::CsvList({fields}); }, orvofmt::CsvEventHeader, orvofmt::CsvEvent,
     [](const std::string &device, double awaySeconds) {
         // A CSV header and one row with CRLF line ends and three decimals, where the table shows
         // one.
         return fmt::format("mac,away_seconds\r\n{},{:.3f}\r\n", device, awaySeconds);
     },
     [](const provision::Report &report) {
         return report.Csv();
     }},
    {"prometheus", orvofmt::SearchMetrics, nullptr, nullptr, nullptr, nullptr, nullptr, true},
};

const Writer &WriterOf(Format format) {
    // Indexes by enum value, so a Format added out of step with kWriters reads the wrong row.
    return kWriters[static_cast<std::size_t>(format)];
}

// A part of a writer; throws when the format lacks it, which the commands'
// offers rule out.
template <typename Part>
Part Offered(Part part, Format format) {
    if (part == nullptr)
        throw std::logic_error("--format " + std::string(FormatName(format)) + " cannot write this");
    return part;
}

}  // namespace

std::vector<std::string> FormatNames() {
    std::vector<std::string> names;
    for (const Writer &writer : kWriters)
        names.emplace_back(writer.name);
    return names;
}

// An unknown name gives Table.
Format FormatNamed(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kWriters); ++i)
        if (kWriters[i].name == name)
            return static_cast<Format>(i);
    return Format::Table;
}

std::string_view FormatName(Format format) {
    return WriterOf(format).name;
}

bool WritesEvents(Format format) {
    return WriterOf(format).event != nullptr;
}

bool ReportsOutcome(Format format) {
    return WriterOf(format).outcome;
}

orvofmt::RecordFields RecordFieldsOf(const DeviceRecord &record, const InterfaceNames &names) {
    // A device whose local address is not in names gets no interface name.
    const auto name = names.find(record.localAddress);
    return orvofmt::FieldsOf(record,
                             name == names.end() ? std::nullopt : std::optional<std::string_view>(name->second));
}

void AppendRecordJson(std::string &out, const DeviceRecord &record, const InterfaceNames &names, int indent,
                      std::string_view event) {
    const RecordFields fields = RecordFieldsOf(record, names);
    const Json object = event.empty() ? orvofmt::RecordJson(fields) : orvofmt::EventJson(event, fields);
    if (indent < 0) {
        out += object.dump();
        return;
    }
    // The lines after the first one start at the margin.
    const std::string text = object.dump(2);
    for (char c : text) {
        out += c;
        if (c == '\n')
            out.append(static_cast<std::size_t>(indent), ' ');
    }
}

// The result points into records, which must outlive it and keep those elements in place.
std::vector<const DeviceRecord *> SortedByAddress(const std::deque<DeviceRecord> &records) {
    std::vector<const DeviceRecord *> sorted;
    sorted.reserve(records.size());
    for (const auto &record : records)
        sorted.push_back(&record);
    std::sort(sorted.begin(), sorted.end(),
              [](const DeviceRecord *a, const DeviceRecord *b) { return orvofmt::AddressBefore(*a, *b); });
    return sorted;
}

std::string SearchText(Format format, const std::vector<const DeviceRecord *> &sorted, const InterfaceNames &names,
                       const SearchOutcome &outcome) {
    DeviceFields devices;
    devices.reserve(sorted.size());
    for (const DeviceRecord *record : sorted)
        devices.push_back(RecordFieldsOf(*record, names));
    return WriterOf(format).list(devices, outcome);
}

std::string InfoText(Format format, const DeviceRecord &record, const InterfaceNames &names) {
    return Offered(WriterOf(format).one, format)(RecordFieldsOf(record, names));
}

std::string WatchText::Header() const {
    return Offered(WriterOf(format_).eventHeader, format_)();
}

std::string WatchText::Event(std::string_view event, const orvofmt::RecordFields &fields) const {
    return Offered(WriterOf(format_).event, format_)(event, fields);
}

std::string RebootText(Format format, const std::string &device, double awaySeconds) {
    return Offered(WriterOf(format).reboot, format)(device, awaySeconds);
}

std::string ReportText(const provision::Report &report, Format format) {
    return Offered(WriterOf(format).applyReport, format)(report);
}

// For example, "out/x.prom" in process 123 gives "out/.x.prom.tmp123", and "x" gives ".x.tmp123".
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
    // Catches "dir/" (an empty name), "." and "..".
    if (name.empty() || name == "." || name == "..")
        RefuseTarget(path, what, "a folder");
    struct stat status {};
    // lstat does not follow a link, so a symbolic link is refused even when it points to a regular
    // file. ENOENT is accepted because a new file may be made.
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
    // O_EXCL with O_NOFOLLOW makes a fresh file and never opens one through a link. The probe file
    // is removed at once, so only the folder's ability to take a new file is tested.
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
    // Closes, removes the temporary file and throws, so it never returns to the loop.
    const auto abandon = [&](int error) {
        close(fd);
        unlink(temporary.c_str());
        CannotWrite(path, what, error);
    };
    // Created 0600 and then set to 0644. fchmod is not masked by the umask, so the final mode is
    // 0644 whatever the umask is.
    if (fchmod(fd, 0644) != 0)
        abandon(errno);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is reported as ENOSPC, which avoids a loop that makes no progress.
        if (n <= 0)
            abandon(n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so the name never points at a file whose data has not reached the
    // disk.
    if (fsync(fd) != 0)
        abandon(errno);
    // Handled apart from abandon, because the descriptor is already released and must not be
    // closed again.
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
    // The temporary file is in the same folder, so rename replaces path in one step.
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
    // Empty text skips the write, but the flush below still reports an earlier buffered failure.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw Failure(kExitLocal, std::string("cannot write the output: ") + std::strerror(errno));
    if (std::fflush(stdout) != 0)
        throw Failure(kExitLocal, std::string("cannot write the output: ") + std::strerror(errno));
}

}  // namespace orvocli
