// The report of `orvo apply` as the tool shows it: on standard output in
// the format chosen, and the exit status its verdict gives.
#ifndef BRISEL_CLI_APPLY_REPORT_H
#define BRISEL_CLI_APPLY_REPORT_H

#include "interfaces.h"
#include "output.h"
#include "provision/report.h"

#include <string>

namespace orvocli {

// The report as a table: a line per row and a summary line (ReportText in
// output.h chooses it for --format table).
std::string ReportTable(const provision::Report &report);

// The exit status of a verdict: 4 a local failure, 130 interrupted, 1
// refused, 3 no answer, 0 success.
int ExitStatusOf(provision::RunVerdict verdict);

}  // namespace orvocli

#endif
