// A plan held against the devices that answered one search: what each row
// would change, which rows cannot run together (two devices on one address)
// and the order in which the changes free an address before another device
// takes it. Every conflict and warning is kept with the row it concerns, and
// all of them together by line.
#ifndef BRISEL_PROVISION_LIVE_CHECK_H
#define BRISEL_PROVISION_LIVE_CHECK_H

#include "provision/plan.h"

#include <orvo/orvo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace provision {

// Every status a row can have, before and after the run. The order is the
// order of the report's summary.
enum class RowStatus {
    Unchanged,    // the device already reports the wanted values
    ToChange,     // (before the run) something is to be sent
    Sent,         // (during the run) the change is sent, or about to be; its outcome is not known yet
    Absent,       // the device did not answer the search
    GuardFailed,  // the device reports another product or address than the row expects
    Changed,      // sent, and the device reports the wanted values
    Refused,      // the device refused the command
    NoAnswer,     // the device did not answer the command (or its query)
    Unverified,   // accepted, but the device stayed silent until the verification time was up
    Mismatch,     // accepted, but the device reports other values than wanted
    Skipped,      // not sent: the run stopped first, or an address it needed was not freed
};
inline constexpr int kStatusCount = 11;
// "unchanged", "to-change", ...: the names of the report.
const char *StatusName(RowStatus status);

// What a row asks of its device, with the device's own values filled in
// where the row leaves them open.
struct Wanted {
    std::optional<std::uint32_t> ip, mask, gateway;
    std::optional<bool> dhcp;
};

enum class Action {
    None,
    Network,  // OrvoSetNetwork with the wanted address, mask and gateway
    Dhcp,     // OrvoSetDHCP with the wanted mode
};

struct RowState {
    const PlanRow *row = nullptr;  // into the plan, which outlives the check
    RowStatus status = RowStatus::Unchanged;
    std::optional<DeviceRecord> before;  // as the search found it
    std::optional<DeviceRecord> after;   // the last answer to a verification query
    Wanted wanted;
    Action action = Action::None;
    std::vector<std::size_t> waitsFor;  // rows that must free this row's new address first
    std::string message;
    bool localFailure = false;           // the run could not send or query for reasons of this machine
    std::vector<std::string> conflicts;  // this row's, as in LiveCheck::conflicts
    std::vector<std::string> warnings;   // the shared addresses this row's device keeps
};

struct LiveCheck {
    std::vector<RowState> rows;          // in plan order
    std::vector<std::size_t> order;      // the rows to change, in the order they may start
    std::vector<DeviceRecord> unlisted;  // found, in no row of the plan; by address
    std::vector<PlanProblem> conflicts;  // every row's, by line: nothing may be sent when there are any
    std::vector<std::string> warnings;   // addresses several devices keep sharing
};

// found: each device once. A device of another site's rows is left alone
// like an unlisted one, but not listed. A row without a subnet_mask that
// breaks an address rule with the mask its device reports is a conflict
// (the subnet rules waived when the plan was read with force). The check
// points into plan.rows: the plan must outlive it.
LiveCheck CheckAgainstNetwork(const Plan &plan, const std::vector<DeviceRecord> &found);

// The wanted values that the record does not show, one "ip 10.77.1.2 ->
// 10.77.1.20" each; empty when it shows them all. A value the device does not
// report is not compared.
std::vector<std::string> Differences(const DeviceRecord &record, const Wanted &wanted);

}  // namespace provision

#endif
