/*
 * Renders a provisioning report as an aligned text table followed by a summary line, and maps a
 * run's verdict to the tool's exit status. ReportTable first builds every row's cells, then takes
 * each column's widest display width. It then emits each line through AppendReportCells, which
 * trims the padding that TableLine adds. The summary reads the same check that the rows come from.
 */
#include "apply_report.h"

#include "failure.h"
#include "record_format.h"
#include "writers.h"

#include <algorithm>
#include <vector>

namespace orvocli {

namespace {

// A line of the report's table: its cells aligned, no space at its end.
void AppendReportCells(std::string &out, const std::vector<std::string> &cells,
                       const std::vector<std::size_t> &widths) {
    std::string line = orvofmt::TableLine(cells, widths);
    // The line end is removed so that the padding before it can be trimmed; it is then added back.
    line.pop_back();  // the line end
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    out += line + "\n";
}

// "dry run: 2 to-change, 1 unchanged; 3 devices found but not in the plan
// (never touched)".
std::string SummaryLine(const provision::Report &report) {
    std::string summary = provision::StatusCountsText(report.Check());
    // An empty count text is replaced, so the summary never opens with a bare semicolon.
    if (summary.empty())
        summary = "no rows";
    const std::size_t unlisted = report.Check().unlisted.size();
    return (report.DryRun() ? "dry run: " : "") + summary + "; " + std::to_string(unlisted) +
           (unlisted == 1 ? " device" : " devices") + " found but not in the plan (never touched)\n";
}

}  // namespace

std::string ReportTable(const provision::Report &report) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"LINE", "MAC ADDRESS", "STATUS", "DETAILS", "COMMENT"});
    for (const auto &state : report.Check().rows)
        rows.push_back({std::to_string(state.row->line), orvofmt::MacText(state.row->mac.data()),
                        provision::StatusName(state.status), orvofmt::EscapeControls(provision::RowDetails(state)),
                        orvofmt::EscapeControls(state.row->comment)});
    std::vector<std::size_t> widths(5, 0);
    for (const auto &cells : rows)
        for (std::size_t i = 0; i < cells.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
    std::string out;
    for (auto &cells : rows) {
        // The comment column is dropped from every line, header included, when no comment cell is
        // wider than its header. widths still holds five entries, and the line then gets only four
        // cells.
        if (widths[4] == DisplayWidth("COMMENT"))
            cells.pop_back();  // no row has a comment
        AppendReportCells(out, cells, widths);
    }
    return out + SummaryLine(report);
}

// Success breaks out of the switch to the shared return below it.
int ExitStatusOf(provision::RunVerdict verdict) {
    switch (verdict) {
    case provision::RunVerdict::LocalFailure:
        return kExitLocal;
    case provision::RunVerdict::Interrupted:
        return kExitInterrupted;
    case provision::RunVerdict::Refused:
        return kExitRefused;
    case provision::RunVerdict::NoAnswer:
        return kExitNoAnswer;
    case provision::RunVerdict::Success:
        break;
    }
    return kExitSuccess;
}

}  // namespace orvocli
