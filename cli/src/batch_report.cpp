/*
 * Renders a LiveCheck's rows as JSON, CSV or an aligned table, and keeps a report file on disk up
 * to date while a run goes on. BatchReport renders each row's JSON once when built and again on
 * Refresh, under a mutex, so Json() can build the whole document from those strings while another
 * thread updates rows. ReportFile opens a fresh journal file beside the report, and Record appends
 * and syncs lines to it. A thread of its own rewrites the report whenever requests outnumber
 * completed writes, and Sync waits for one such write. Finish stops that thread, writes once more,
 * deletes the journal when that write succeeds and throws a Failure naming any write that failed.
 */
#include "batch_report.h"

#include "failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace orvocli {

namespace {

// Serializes the text as a JSON string value, giving a quoted literal with its special characters
// escaped.
std::string JsonText(std::string_view text) {
    return Json(std::string(text)).dump();
}

// Only the fields the row sets appear, in the order ip, subnet_mask, gateway, dhcp; a Wanted with
// none set gives "{}". With ip and dhcp set it gives {"ip":"…","dhcp":false}.
std::string WantedJson(const Wanted &wanted) {
    std::string out = "{";
    const auto add = [&](const char *key, const std::string &value) {
        // out holds just "{" until the first member, so a comma goes before every member but the
        // first.
        if (out.size() > 1)
            out += ',';
        out += '"';
        out += key;
        out += "\":";
        out += value;
    };
    if (wanted.ip)
        add("ip", JsonText(orvofmt::Ipv4Text(*wanted.ip)));
    if (wanted.mask)
        add("subnet_mask", JsonText(orvofmt::Ipv4Text(*wanted.mask)));
    if (wanted.gateway)
        add("gateway", JsonText(orvofmt::Ipv4Text(*wanted.gateway)));
    if (wanted.dhcp)
        add("dhcp", *wanted.dhcp ? "true" : "false");
    return out + "}";
}

// Indexes by the status's enum value, so every status must be below kStatusCount.
std::array<std::size_t, kStatusCount> Counts(const LiveCheck &check) {
    std::array<std::size_t, kStatusCount> counts{};
    for (const auto &state : check.rows)
        ++counts[static_cast<std::size_t>(state.status)];
    return counts;
}

// Pads every cell but the last to its column width plus two spaces, measured with DisplayWidth
// rather than byte size. With width 6 and a cell "12", 6 - 2 + 2 = 4 spaces follow. min keeps a
// wider cell from underflowing the count.
void AppendCells(std::string &out, const std::vector<std::string> &cells, const std::vector<std::size_t> &widths) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        line += cells[i];
        if (i + 1 < cells.size())
            line.append(widths[i] - std::min(widths[i], DisplayWidth(cells[i])) + 2, ' ');
    }
    // Trailing spaces left by empty last cells are dropped.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    out += line + "\n";
}

}  // namespace

// Builds "change, change, reboot; message": the changes before → wanted are listed only when a
// before record exists and the row is neither Unchanged nor GuardFailed. "reboot" is added only
// after at least one change, and the message follows a semicolon, or stands alone.
std::string RowDetails(const RowState &state) {
    std::string details;
    if (state.before && (state.status != RowStatus::Unchanged && state.status != RowStatus::GuardFailed)) {
        for (const auto &change : Differences(*state.before, state.wanted))
            details += (details.empty() ? "" : ", ") + change;
        if (state.row->reboot && !details.empty())
            details += ", reboot";
    }
    if (!state.message.empty())
        details += (details.empty() ? "" : "; ") + state.message;
    return details;
}

// The before records do not change during a run, so they are rendered once here. Each
// beforeJson_[i] is filled before RowJson(i) reads it.
BatchReport::BatchReport(const LiveCheck &check, bool dryRun, InterfaceNames names)
    : check_(check),
      dryRun_(dryRun),
      names_(std::move(names)),
      beforeJson_(check.rows.size()),
      rowJson_(check.rows.size()) {
    for (std::size_t i = 0; i < check.rows.size(); ++i) {
        if (check.rows[i].before)
            AppendRecordJson(beforeJson_[i], *check.rows[i].before, names_, -1, {});
        else
            beforeJson_[i] = "null";
        rowJson_[i] = RowJson(i);
    }
}

// Renders outside the lock, so a concurrent Json() waits only for the move.
void BatchReport::Refresh(std::size_t row) {
    std::string json = RowJson(row);
    std::lock_guard lock(mutex_);
    rowJson_[row] = std::move(json);
}

// One compact object per row: row, mac, status, comment, before, wanted, after and message. after
// is null until a result has set it.
std::string BatchReport::RowJson(std::size_t row) const {
    const RowState &state = check_.rows[row];
    std::string out = "{\"row\":" + std::to_string(state.row->line) + ",\"mac\":\"" +
                      orvofmt::MacText(state.row->mac.data()) + "\",\"status\":\"" + StatusName(state.status) +
                      "\",\"comment\":" + JsonText(state.row->comment) + ",\"before\":" + beforeJson_[row] +
                      ",\"wanted\":" + WantedJson(state.wanted) + ",\"after\":";
    if (state.after)
        AppendRecordJson(out, *state.after, names_, -1, {});
    else
        out += "null";
    out += ",\"message\":" + JsonText(state.message) + "}";
    return out;
}

std::string BatchReport::Json() const {
    std::lock_guard lock(mutex_);
    // The summary from the rendered rows: the statuses may be changing meanwhile.
    std::array<std::size_t, kStatusCount> counts{};
    for (const auto &row : rowJson_) {
        // 10 is the length of "status":" in the rendered row, so at points to the first character
        // of the status name.
        const std::size_t at = row.find("\"status\":\"") + 10;
        const std::string_view name(row.data() + at, row.find('"', at) - at);
        for (int s = 0; s < kStatusCount; ++s)
            if (name == StatusName(static_cast<RowStatus>(s)))
                ++counts[static_cast<std::size_t>(s)];
    }
    // A capacity estimate: 1024 for the framing, 128 per unlisted device, and each row plus the 6
    // characters of its ",\n    " separator.
    std::size_t size = 1024 + check_.unlisted.size() * 128;
    for (const auto &row : rowJson_)
        size += row.size() + 6;
    std::string out;
    out.reserve(size);
    out += std::string("{\n  \"dry_run\": ") + (dryRun_ ? "true" : "false") + ",\n  \"summary\": {";
    for (int s = 0; s < kStatusCount; ++s) {
        // A row is sent only while the run goes on: a finished run's report
        // reads as it always has.
        if (static_cast<RowStatus>(s) == RowStatus::Sent && counts[static_cast<std::size_t>(s)] == 0)
            continue;
        out += std::string(s == 0 ? "" : ", ") + "\"" + StatusName(static_cast<RowStatus>(s)) +
               "\": " + std::to_string(counts[static_cast<std::size_t>(s)]);
    }
    // The unlisted count goes into the summary object after the status counts.
    out += ", \"unlisted\": " + std::to_string(check_.unlisted.size()) + "},\n  \"devices\": [";
    for (std::size_t i = 0; i < rowJson_.size(); ++i)
        out += (i == 0 ? "\n    " : ",\n    ") + rowJson_[i];
    // An empty array closes on the same line as "[", a filled one on a line of its own; the same
    // holds for unlisted and warnings below.
    out += rowJson_.empty() ? "],\n  \"unlisted\": [" : "\n  ],\n  \"unlisted\": [";
    for (std::size_t i = 0; i < check_.unlisted.size(); ++i) {
        const DeviceRecord &record = check_.unlisted[i];
        out += i == 0 ? "\n    " : ",\n    ";
        out += "{\"mac\":\"" + orvofmt::MacText(record.mac) + "\",\"ip\":";
        // ip and product are null unless validFields marks them as reported.
        out += (record.validFields & VALID_IP_ADDRESS) != 0 ? JsonText(orvofmt::Ipv4Text(record.ipAddress)) : "null";
        out += ",\"product\":";
        out += (record.validFields & VALID_PRODUCT_NAME) != 0
                   ? JsonText(orvofmt::DeviceText(record.productName, sizeof record.productName))
                   : "null";
        out += "}";
    }
    out += check_.unlisted.empty() ? "],\n  \"warnings\": [" : "\n  ],\n  \"warnings\": [";
    for (std::size_t i = 0; i < check_.warnings.size(); ++i)
        out += (i == 0 ? "\n    " : ",\n    ") + JsonText(check_.warnings[i]);
    out += check_.warnings.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

// Unlike Json(), the CSV and table paths read statuses straight from the check, without the mutex.
std::string BatchReport::Text(Format format) const {
    if (format == Format::Json)
        return Json();
    std::string out;
    if (format == Format::Csv) {
        // CSV lines end in CRLF, and the free-text fields go through CsvField.
        out = "row,mac,status,details,comment\r\n";
        for (const auto &state : check_.rows)
            out += std::to_string(state.row->line) + "," + orvofmt::MacText(state.row->mac.data()) + "," +
                   StatusName(state.status) + "," + orvofmt::CsvField(RowDetails(state)) + "," +
                   orvofmt::CsvField(state.row->comment) + "\r\n";
        return out;
    }
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"LINE", "MAC ADDRESS", "STATUS", "DETAILS", "COMMENT"});
    for (const auto &state : check_.rows)
        rows.push_back({std::to_string(state.row->line), orvofmt::MacText(state.row->mac.data()),
                        StatusName(state.status), orvofmt::EscapeControls(RowDetails(state)),
                        orvofmt::EscapeControls(state.row->comment)});
    // The header row counts too, so each column is at least as wide as its heading.
    std::vector<std::size_t> widths(5, 0);
    for (const auto &cells : rows)
        for (std::size_t i = 0; i < cells.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
    for (auto &cells : rows) {
        // The COMMENT column is dropped from every row, header included, when no cell is wider
        // than its heading.
        if (widths[4] == DisplayWidth("COMMENT"))
            cells.pop_back();  // no row has a comment
        AppendCells(out, cells, widths);
    }
    // Only the statuses with a nonzero count are listed, in enum order; with no rows at all the
    // summary reads "no rows".
    const auto counts = Counts(check_);
    std::string summary;
    for (int s = 0; s < kStatusCount; ++s)
        if (counts[static_cast<std::size_t>(s)] != 0)
            summary += (summary.empty() ? "" : ", ") + std::to_string(counts[static_cast<std::size_t>(s)]) + " " +
                       StatusName(static_cast<RowStatus>(s));
    if (summary.empty())
        summary = "no rows";
    const std::size_t unlisted = check_.unlisted.size();
    // "device" is used only for exactly one unlisted device; 0 and every other count read
    // "devices".
    out += (dryRun_ ? "dry run: " : "") + summary + "; " + std::to_string(unlisted) +
           (unlisted == 1 ? " device" : " devices") + " found but not in the plan (never touched)\n";
    return out;
}

// Checked in rank order: a local failure, then an interruption, then refusals, then missing
// answers. A row still Sent never got an outcome, so it counts as an interruption even when the
// caller passed false. Absent counts only when allowAbsent is false.
int BatchExitStatus(const LiveCheck &check, bool interrupted, bool allowAbsent) {
    bool local = false, refused = false, noAnswer = false;
    for (const auto &state : check.rows) {
        local = local || state.localFailure;
        switch (state.status) {
        case RowStatus::Refused:
        case RowStatus::Mismatch:
        case RowStatus::GuardFailed:
            refused = true;
            break;
        case RowStatus::Absent:
            noAnswer = noAnswer || !allowAbsent;
            break;
        case RowStatus::NoAnswer:
        case RowStatus::Unverified:
            noAnswer = true;
            break;
        case RowStatus::Sent:
            interrupted = true;
            break;
        default:
            break;
        }
    }
    if (local)
        return kExitLocal;
    if (interrupted)
        return kExitInterrupted;
    if (refused)
        return kExitRefused;
    if (noAnswer)
        return kExitNoAnswer;
    return kExitSuccess;
}

// "out/report.json" gives "out/.report.json.sent"; a path without a slash, "r.json", gives
// ".r.json.sent".
std::string JournalFor(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, start) + "." + path.substr(start) + ".sent";
}

// Without a writer, the report is written with WriteFileAtomically.
ReportFile::ReportFile(std::string path, const BatchReport &report, Writer writer)
    : path_(std::move(path)), journalPath_(JournalFor(path_)), report_(report), writer_(std::move(writer)) {
    if (!writer_) {
        writer_ = [](const std::string &to, std::string_view text) {
            WriteFileAtomically(to, text, "the report");
        };
    }
    // Made afresh, never written through a link or into a FIFO.
    unlink(journalPath_.c_str());
    // O_EXCL with O_NOFOLLOW fails rather than reuse whatever reappears at the path, and O_APPEND
    // keeps each Record at the end.
    journal_ = open(journalPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0644);
    if (journal_ < 0)
        throw Failure(kExitLocal, fmt::format("cannot write the report {}: {} (the list of the changes sent, {})",
                                              orvofmt::EscapeControls(path_), std::strerror(errno),
                                              orvofmt::EscapeControls(journalPath_)));
    // The thread starts last, so a throw above leaves no thread to join.
    thread_ = std::thread(&ReportFile::Loop, this);
}

// Unlike Finish, the destructor does not write the report again.
ReportFile::~ReportFile() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    if (journal_ >= 0)
        close(journal_);
    // A run that ends early sent nothing that the list would name.
    if (!recorded_)
        unlink(journalPath_.c_str());
}

// Several calls before Loop wakes are served by a single write, which covers them all.
void ReportFile::Changed() {
    {
        std::lock_guard lock(mutex_);
        ++requested_;
    }
    wake_.notify_one();
}

// Only the first failure is kept. The waiters in Sync are woken so they return false instead of
// waiting for a write that will not come.
void ReportFile::Fail(const Failure &failure) {
    std::lock_guard lock(mutex_);
    if (!failure_)
        failure_ = failure;
    written_wake_.notify_all();
}

// Refuses once the report has failed. Partial writes continue from where they stopped, EINTR
// retries, and a write of zero bytes counts as ENOSPC. fdatasync makes the lines durable before
// true is returned. Success then asks for the report to be rewritten.
bool ReportFile::Record(std::string_view lines) {
    {
        std::lock_guard lock(mutex_);
        if (failure_)
            return false;
    }
    int error = 0;
    for (std::size_t done = 0; done < lines.size() && error == 0;) {
        const ssize_t n = write(journal_, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : ENOSPC;
        else
            done += static_cast<std::size_t>(n);
    }
    if (error == 0 && fdatasync(journal_) != 0)
        error = errno;
    if (error != 0) {
        Fail(Failure(kExitLocal, fmt::format("cannot write the report {}: {} (the list of the changes sent, {})",
                                             orvofmt::EscapeControls(path_), std::strerror(error),
                                             orvofmt::EscapeControls(journalPath_))));
        return false;
    }
    recorded_ = true;
    Changed();
    return true;
}

// Takes a ticket one past the last request and waits until Loop has written a version rendered
// after it. With requested_ 5 and written_ 3, the ticket is 6, and true comes back once written_
// reaches 6. A failure or closing first gives false.
bool ReportFile::Sync() {
    std::unique_lock lock(mutex_);
    if (failure_ || closing_)
        return false;
    const std::uint64_t ticket = ++requested_;
    wake_.notify_one();
    written_wake_.wait(lock, [&] { return written_ >= ticket || failure_ || closing_; });
    return written_ >= ticket;
}

// Writes on the calling thread; writing_ keeps it from overlapping a write by Loop or Finish. On
// success the journal is deleted, like after the final write in Finish.
bool ReportFile::WriteNow() {
    std::lock_guard writing(writing_);
    try {
        writer_(path_, report_.Json());
    } catch (const std::exception &) {
        return false;
    }
    unlink(journalPath_.c_str());
    return true;
}

// Runs until closing with nothing pending, or until the first failure. A failure ends it for good,
// so later requests are never served.
void ReportFile::Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return requested_ > written_ || closing_; });
        // requested_ equals written_ here only when woken for closing.
        if (requested_ == written_ || failure_)
            return;
        // The text is rendered after this point, so that it holds every
        // change made before the requests it serves.
        const std::uint64_t serving = requested_;
        // The mutex is released during the write, so Changed, Record and Sync callers are not held
        // up by disk I/O.
        lock.unlock();
        try {
            std::lock_guard writing(writing_);
            writer_(path_, report_.Json());
        } catch (const Failure &failure) {
            Fail(failure);
            return;
        } catch (const std::exception &e) {
            Fail(Failure(kExitLocal, std::string("cannot write the report: ") + e.what()));
            return;
        }
        lock.lock();
        // Set to serving, not requested_, so requests that came during the write make the loop
        // write again.
        written_ = serving;
        written_wake_.notify_all();
    }
}

// Stops the thread before writing the last time, so that write is the only one left. An earlier
// failure is reported together with how the last write went, and always as kExitLocal. Without an
// earlier failure, only a failed last write throws, with its own status and the journal's name
// added.
void ReportFile::Finish(std::string_view afterFailure) {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    written_wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Once more, also after a failure: the space may have come back.
    std::optional<Failure> last;
    try {
        std::lock_guard writing(writing_);
        writer_(path_, report_.Json());
    } catch (const Failure &failure) {
        last = failure;
    }
    // The report now holds every outcome: the list has served.
    if (!last)
        unlink(journalPath_.c_str());
    // The journal is named only when Record put something in it.
    const std::string listed =
        recorded_ ? " (the changes sent are listed in " + orvofmt::EscapeControls(journalPath_) + ")" : "";
    if (!failure_) {
        if (last)
            throw Failure(last->Status(), std::string(last->what()) + listed);
        return;
    }
    std::string message = failure_->what();
    if (!afterFailure.empty())
        message += "\n" + std::string(afterFailure);
    if (last)
        message += "\nthe last try at the end failed too: the file holds an earlier state" + listed +
                   "; standard output has the final one";
    else
        message += "\nwritten once more at the end: the file holds the final state";
    throw Failure(kExitLocal, message);
}

}  // namespace orvocli
