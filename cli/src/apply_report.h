// The report of `orvo apply` as the tool shows it: on standard output in
// the format chosen, and the exit status its verdict gives.
#ifndef BRISEL_CLI_APPLY_REPORT_H
#define BRISEL_CLI_APPLY_REPORT_H

#include "interfaces.h"
#include "output.h"
#include "provision/report.h"

#include <string>

namespace orvocli {

// Every device in the report's JSON as in the tool's other JSON outputs
// (local_interface named from names, which must outlive the function).
provision::RecordJson ReportRecordJson(const InterfaceNames &names);

// Table (with a summary line) or CSV; JSON as report.Json().
std::string ReportText(const provision::Report &report, Format format);

// The exit status of a verdict: 4 a local failure, 130 interrupted, 1
// refused, 3 no answer, 0 success.
int ExitStatusOf(provision::RunVerdict verdict);

}  // namespace orvocli

#endif
