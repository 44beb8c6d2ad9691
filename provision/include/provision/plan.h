// A plan: one row per device, keyed by its hardware address, with the
// values wanted for it and the guards it must pass. It is read from CSV
// text (UTF-8, a header row, columns in any order, LF or CR LF line ends, an
// optional byte order mark) or built from rows that a caller made itself.
// Either way it is checked for everything that can be checked without the
// network; every problem is kept with the line (or row number) it was found
// on, so that all of them can be shown at once.
#ifndef BRISEL_PROVISION_PLAN_H
#define BRISEL_PROVISION_PLAN_H

#include "provision/address_rules.h"

#include "record_format.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace provision {

struct PlanProblem {
    std::size_t line = 0;  // 0: the plan as a whole
    std::string message;
};

// One row of the plan as written; every wanted value is optional.
struct PlanRow {
    std::size_t line = 0;  // its line in the file, or its number where the caller keeps rows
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
    LocalAddresses local;             // this host's addresses, which no device may take
};

struct Plan {
    std::vector<PlanRow> rows;             // the rows that apply, in the order given
    std::vector<orvofmt::Mac> otherSites;  // devices of the rows options.site left out
    std::vector<PlanProblem> problems;     // by line; nothing may be sent when there are any
    bool force = false;                    // as the options said: the check against the network waives the same rules
};

// Reads and checks a plan: the columns, each value, the address rules (as
// for set-ip; options.force waives the subnet rules, not the refusals) and
// hardware addresses named twice. A row without a subnet_mask is held to the
// rules that need none here, to the others by CheckAgainstNetwork.
Plan ParsePlan(std::string_view text, const PlanOptions &options);

// The same checks on rows made without any CSV (each row's line is how its
// problems name it): the rows that pass become the plan's, as ParsePlan
// would have made them.
Plan PlanFromRows(std::vector<PlanRow> rows, const PlanOptions &options);

// The address rules of one row, without the network, as messages without
// its line: what a window can show beside the row while it is edited.
std::vector<std::string> RowProblems(const PlanRow &row, const PlanOptions &options);

// A plan of rows, in the order given, as the CSV file ParsePlan reads back
// to the same rows: the header row
//   mac,ip,subnet_mask,gateway,dhcp,reboot,product,current_ip,site,comment
// and a line per row, CR LF line ends, a value not given as an empty field,
// texts as orvofmt::CsvField writes them.
std::string PlanCsv(const std::vector<PlanRow> &rows);
// Gives each row the line where PlanCsv starts it: the line that ParsePlan
// and the report name it by (a text with a line end takes two lines).
void NumberAsWritten(std::vector<PlanRow> &rows);

// The columns a plan may have.
const std::vector<std::string> &PlanColumns();

// Passwords by hardware address (orvofmt::MacKey).
using PasswordMap = std::map<std::uint64_t, std::string>;

// A password map: CSV with the header row mac,password. Problems as for a
// plan, but no message quotes a field of the map (a field may be a
// password): they name the line and the column only.
PasswordMap ParsePasswordMap(std::string_view text, std::vector<PlanProblem> &problems);

// "FILE:4: ..." for each problem, one per line; the file name with its
// control characters escaped.
std::string ProblemsText(const std::vector<PlanProblem> &problems, const std::string &file);

}  // namespace provision

#endif
