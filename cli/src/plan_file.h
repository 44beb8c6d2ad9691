// The plan file of `orvo apply`: an RFC 4180 CSV document (UTF-8, a header
// row, columns in any order, LF or CRLF line ends, an optional byte order
// mark) with one row per device, keyed by its hardware address. Reading it
// checks everything that can be checked without the network; every problem
// is kept with the line it was found on, so that all of them can be shown at
// once.
#ifndef BRISEL_CLI_PLAN_FILE_H
#define BRISEL_CLI_PLAN_FILE_H

#include "interfaces.h"
#include "record_format.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvocli {

// One record of a CSV document and the line it starts on (from 1).
struct CsvRecord {
    std::size_t line = 0;
    std::vector<std::string> fields;
};

struct PlanProblem {
    std::size_t line = 0;  // 0: the file as a whole
    std::string message;
};

// Splits a CSV document into records. Line ends are LF or CRLF, or CR alone
// when the document holds no LF at all. Fully empty lines are skipped. A
// quote that is not closed, text after a closing quote or a quote inside an
// unquoted field is a problem of its line; reading stops at the first one.
std::vector<CsvRecord> ReadCsv(std::string_view text, std::vector<PlanProblem> &problems);

// One row of the plan as written; every wanted value is optional.
struct PlanRow {
    std::size_t line = 0;
    orvofmt::Mac mac{};
    // The static settings: set exactly when the ip column is filled in.
    std::optional<std::uint32_t> ip;
    std::optional<std::uint32_t> mask;  // empty: as the device reports it
    std::uint32_t gateway = 0;          // empty: 0.0.0.0
    bool gatewayGiven = false;
    std::optional<bool> dhcp;
    bool reboot = false;
    std::optional<std::string> product;      // guard
    std::optional<std::uint32_t> currentIp;  // guard
    std::string site;
    std::string comment;

    // With DHCP on, the address columns are what the device happened to
    // report, not wanted values.
    bool WantsAddress() const { return ip.has_value() && dhcp != true; }
};

struct PlanOptions {
    std::optional<std::string> site;  // only rows of this site
    bool force = false;               // waive the subnet rules
    InterfaceNames local;             // this host's addresses, which no device may take
};

struct Plan {
    std::vector<PlanRow> rows;             // the rows that apply, in file order
    std::vector<orvofmt::Mac> otherSites;  // devices of the rows --site left out
    std::vector<PlanProblem> problems;
    bool force = false;  // as the options said: the check against the network waives the same rules
};

// Reads and checks a plan: the columns, each value, the address rules (as
// for set-ip; options.force waives the subnet rules, not the refusals) and
// hardware addresses named twice. A row without a subnet_mask is held to the
// rules that need none here, to the others by CheckAgainstNetwork.
Plan ParsePlan(std::string_view text, const PlanOptions &options);

// The columns a plan may have.
const std::vector<std::string> &PlanColumns();

// A password map: CSV with the header row mac,password. Problems as for a
// plan, but no message quotes a field of the map (a field may be a
// password): they name the line and the column only.
std::map<std::uint64_t, std::string> ParsePasswordMap(std::string_view text, std::vector<PlanProblem> &problems);

// "FILE:4: ..." for each problem, one per line; the file name with its
// control characters escaped, for the terminal.
std::string ProblemsText(const std::vector<PlanProblem> &problems, const std::string &file);

}  // namespace orvocli

#endif
