/*
 * Compares a parsed plan with the devices a network search found and gives each row a status:
 * absent, unchanged, guard-failed or to-change, collecting conflicts and warnings on the way.
 * Records are indexed by hardware address, then for every IPv4 address it gathers who holds it now
 * and who still holds it after the run. From these it finds two rows moving to one address, moves
 * onto an address another device keeps, and moves that must wait for a device to leave. The waits
 * are ordered topologically in plan order where free, and rows left in cycles are reported as
 * swaps.
 */
#include "plan_check.h"

#include "address_rules.h"
#include "device_search.h"
#include "output.h"

#include <arpa/inet.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace orvocli {

namespace {

std::string RowName(const RowState &state) {
    return "line " + std::to_string(state.row->line) + " (" + orvofmt::MacText(state.row->mac.data()) + ")";
}

// dhcp always comes from the row; ip, mask and gateway only when the row wants an address, and the
// mask falls back to the device's own when the row leaves it empty.
Wanted WantedOf(const PlanRow &row, const DeviceRecord &record) {
    Wanted wanted;
    wanted.dhcp = row.dhcp;
    if (row.WantsAddress()) {
        wanted.ip = row.ip;
        wanted.mask = row.mask;
        if (!wanted.mask && HasField(record, VALID_SUBNET_MASK))
            wanted.mask = record.subnetMask;
        wanted.gateway = row.gateway;
    }
    return wanted;
}

// A guard the row leaves empty always passes; a device that reports no product or no address fails
// a guard on that field. On failure the reason goes into why.
bool Guarded(const PlanRow &row, const DeviceRecord &record, std::string &why) {
    if (row.product) {
        const std::string product = HasField(record, VALID_PRODUCT_NAME)
                                        ? orvofmt::DeviceText(record.productName, sizeof record.productName)
                                        : std::string();
        if (product != *row.product) {
            // As the texts are: every output escapes what it must, once.
            why = HasField(record, VALID_PRODUCT_NAME)
                      ? "the device reports the product '" + product + "', the row expects '" + *row.product + "'"
                      : "the device reports no product, the row expects '" + *row.product + "'";
            return false;
        }
    }
    if (row.currentIp) {
        if (!HasField(record, VALID_IP_ADDRESS) || record.ipAddress != *row.currentIp) {
            why = (HasField(record, VALID_IP_ADDRESS)
                       ? "the device reports the address " + orvofmt::Ipv4Text(record.ipAddress)
                       : std::string("the device reports no address")) +
                  ", the row expects current_ip " + orvofmt::Ipv4Text(*row.currentIp);
            return false;
        }
    }
    return true;
}

// A row that leaves subnet_mask empty takes the device's mask: the address
// rules that depend on the subnet are held to it here (the others were held
// when the plan was read).
void CheckWithDeviceMask(const PlanRow &row, const DeviceRecord &record, bool force,
                         std::vector<PlanProblem> &conflicts) {
    // Needed only when the row sets ip without a mask and the device reports one; rows with their
    // own mask were checked in ParsePlan, and with no mask at all CheckAgainstNetwork records its
    // own conflict.
    if (!row.WantsAddress() || row.mask || !HasField(record, VALID_SUBNET_MASK))
        return;
    const AddressNames names{"ip", "subnet_mask", "gateway"};
    const std::string whose =
        " (the row gives no subnet_mask; the device reports " + orvofmt::Ipv4Text(record.subnetMask) + ")";
    // force skips the soft problems only; refusals are added either way.
    if (!force)
        for (const auto &problem : AddressProblems(*row.ip, record.subnetMask, row.gateway, names))
            conflicts.push_back({row.line, problem + whose + " (--force sends it anyway)"});
    for (const auto &refusal : AddressRefusals(*row.ip, record.subnetMask, row.gateway, {}, names))
        conflicts.push_back({row.line, refusal + whose});
}

// The address a device holds after the run, if it moves: the row's new
// address when the row changes it.
std::optional<std::uint32_t> NewAddress(const RowState &state) {
    if (state.status != RowStatus::ToChange || state.action != Action::Network || !state.wanted.ip)
        return std::nullopt;
    if (HasField(*state.before, VALID_IP_ADDRESS) && state.before->ipAddress == *state.wanted.ip)
        return std::nullopt;
    return state.wanted.ip;
}

}  // namespace

// '?' is returned only for a value outside the enumeration.
const char *StatusName(RowStatus status) {
    switch (status) {
    case RowStatus::Unchanged:
        return "unchanged";
    case RowStatus::ToChange:
        return "to-change";
    case RowStatus::Sent:
        return "sent";
    case RowStatus::Absent:
        return "absent";
    case RowStatus::GuardFailed:
        return "guard-failed";
    case RowStatus::Changed:
        return "changed";
    case RowStatus::Refused:
        return "refused";
    case RowStatus::NoAnswer:
        return "no-answer";
    case RowStatus::Unverified:
        return "unverified";
    case RowStatus::Mismatch:
        return "mismatch";
    case RowStatus::Skipped:
        return "skipped";
    }
    return "?";
}

std::vector<std::string> Differences(const DeviceRecord &record, const Wanted &wanted) {
    std::vector<std::string> changes;
    const auto address = [&](const char *name, std::uint32_t bit, std::uint32_t value,
                             const std::optional<std::uint32_t> &want) {
        if (want && HasField(record, bit) && value != *want)
            changes.push_back(std::string(name) + " " + orvofmt::Ipv4Text(value) + " -> " + orvofmt::Ipv4Text(*want));
    };
    address("ip", VALID_IP_ADDRESS, record.ipAddress, wanted.ip);
    address("subnet_mask", VALID_SUBNET_MASK, record.subnetMask, wanted.mask);
    address("gateway", VALID_GATEWAY, record.gateway, wanted.gateway);
    if (wanted.dhcp && HasField(record, VALID_DHCP) && orvofmt::DhcpOn(record) != *wanted.dhcp)
        changes.push_back(std::string("dhcp ") + orvofmt::DhcpText(record) + " -> " +
                          (*wanted.dhcp ? "true" : "false"));
    return changes;
}

LiveCheck CheckAgainstNetwork(const Plan &plan, const std::vector<DeviceRecord> &found) {
    LiveCheck check;
    // The pointers stay valid because found is not modified during the check; when two records
    // share a hardware address, emplace keeps the first.
    std::unordered_map<std::uint64_t, const DeviceRecord *> byMac;
    for (const auto &record : found)
        byMac.emplace(MacKey(record.mac), &record);
    std::unordered_map<std::uint64_t, std::size_t> planned;
    std::unordered_set<std::uint64_t> otherSites;
    for (const auto &mac : plan.otherSites)
        otherSites.insert(MacKey(mac.data()));

    for (const auto &row : plan.rows) {
        RowState state;
        state.row = &row;
        // Every row is pushed below, absent or not, so this index is both the plan index and the
        // index in check.rows.
        planned.emplace(MacKey(row.mac.data()), check.rows.size());
        const auto at = byMac.find(MacKey(row.mac.data()));
        if (at == byMac.end()) {
            state.status = RowStatus::Absent;
            state.message = "the device did not answer the search";
        } else {
            const DeviceRecord &record = *at->second;
            state.before = record;
            state.wanted = WantedOf(row, record);
            CheckWithDeviceMask(row, record, plan.force, check.conflicts);
            // A row that already matches is unchanged even if its guards would fail; guards matter
            // only when something would be sent.
            if (Differences(record, state.wanted).empty()) {
                state.status = RowStatus::Unchanged;
            } else if (std::string why; !Guarded(row, record, why)) {
                state.status = RowStatus::GuardFailed;
                state.message = why;
            } else {
                state.status = RowStatus::ToChange;
                // A row with an ip is a network change; without one only DHCP can differ. A
                // network change with no mask from row or device stays to-change but gains a
                // conflict.
                if (state.wanted.ip) {
                    state.action = Action::Network;
                    if (!state.wanted.mask)
                        check.conflicts.push_back(
                            {row.line, "the row gives no subnet_mask and the device reports none: nothing to send"});
                } else {
                    state.action = Action::Dhcp;
                }
            }
        }
        check.rows.push_back(std::move(state));
    }

    // Who holds each address now, and who still holds it after the run.
    struct Holder {
        const DeviceRecord *record;
        std::optional<std::size_t> row;  // its plan row, if any
    };
    std::map<std::uint32_t, std::vector<Holder>> holders;
    std::map<std::uint32_t, std::vector<Holder>> keepers;  // after the run
    for (const auto &record : found) {
        const auto at = planned.find(MacKey(record.mac));
        std::optional<std::size_t> row;
        // A found device with no row here and not planned for another site is unlisted, whether or
        // not it reports an address.
        if (at != planned.end())
            row = at->second;
        else if (otherSites.count(MacKey(record.mac)) == 0)
            check.unlisted.push_back(record);
        if (!HasField(record, VALID_IP_ADDRESS))
            continue;
        holders[ntohl(record.ipAddress)].push_back({&record, row});
        // A device stays a keeper when it has no row or its row does not move it.
        if (!row || !NewAddress(check.rows[*row]))
            keepers[ntohl(record.ipAddress)].push_back({&record, row});
    }
    std::map<std::uint32_t, std::vector<std::size_t>> movers;
    for (std::size_t i = 0; i < check.rows.size(); ++i)
        if (const auto to = NewAddress(check.rows[i]))
            movers[ntohl(*to)].push_back(i);

    for (const auto &[address, rows] : movers) {
        const std::string text = orvofmt::Ipv4Text(htonl(address));
        // Each mover after the first to one address is a conflict on its own line, naming the
        // first row.
        for (std::size_t k = 1; k < rows.size(); ++k)
            check.conflicts.push_back({check.rows[rows[k]].row->line,
                                       "changes to " + text + " as " + RowName(check.rows[rows[0]]) + " does"});
        const auto kept = keepers.find(address);
        // Every device still on the target after the run blocks the first mover, with the reason
        // it keeps the address.
        if (kept != keepers.end()) {
            for (const auto &holder : kept->second) {
                const std::string who = orvofmt::MacText(holder.record->mac);
                std::string why = "is not in the plan";
                if (holder.row)
                    why = "keeps it (" + RowName(check.rows[*holder.row]) + ")";
                else if (otherSites.count(MacKey(holder.record->mac)) != 0)
                    why = "belongs to another site";
                check.conflicts.push_back(
                    {check.rows[rows[0]].row->line, "changes to " + text + ", which " + who + " holds and " + why});
            }
        }
        // Every device that moves away from the address must have left
        // before one moves in.
        const auto now = holders.find(address);
        // Each mover gets an edge to every planned current holder that itself moves away; holders
        // without a row or that stay were already reported as keepers.
        if (now != holders.end())
            for (const auto &holder : now->second)
                if (holder.row && NewAddress(check.rows[*holder.row]))
                    for (std::size_t mover : rows)
                        check.rows[mover].waitsFor.push_back(*holder.row);
    }

    // Shared addresses that stay shared are worth a word, not a refusal.
    for (const auto &[address, kept] : keepers) {
        // Addresses that some row moves onto were already reported as conflicts, so only untouched
        // shared addresses get a warning.
        if (kept.size() < 2 || movers.count(address) != 0)
            continue;
        std::string list;
        for (const auto &holder : kept)
            list += (list.empty() ? "" : ", ") + orvofmt::MacText(holder.record->mac);
        check.warnings.push_back(orvofmt::Ipv4Text(htonl(address)) + " is reported by " + std::to_string(kept.size()) +
                                 " devices, which keep it: " + list);
    }

    // The order: plan order, each row after the rows it waits for.
    std::vector<std::size_t> pending;
    // indegree counts a row's unmet waits and next lists the rows waiting on it. waitsFor only
    // names rows with a NewAddress, which are to-change, so every edge stays within pending.
    std::vector<std::size_t> indegree(check.rows.size(), 0);
    std::vector<std::vector<std::size_t>> next(check.rows.size());
    for (std::size_t i = 0; i < check.rows.size(); ++i) {
        if (check.rows[i].status != RowStatus::ToChange)
            continue;
        pending.push_back(i);
        for (std::size_t before : check.rows[i].waitsFor) {
            ++indegree[i];
            next[before].push_back(i);
        }
    }
    // The set keeps ready rows sorted, so taking the smallest index keeps plan order where waits
    // allow: if row 0 waits for row 2 and rows 1 and 2 are free, the order is 1, 2, 0.
    std::set<std::size_t> ready;
    for (std::size_t i : pending)
        if (indegree[i] == 0)
            ready.insert(i);
    while (!ready.empty()) {
        const std::size_t i = *ready.begin();
        ready.erase(ready.begin());
        check.order.push_back(i);
        for (std::size_t after : next[i])
            if (--indegree[after] == 0)
                ready.insert(after);
    }
    // Rows still with nonzero indegree lie on a cycle of waits or behind one.
    if (check.order.size() != pending.size()) {
        // Rows left over wait on one another: describe each cycle once.
        std::set<std::size_t> described;
        for (std::size_t start : pending) {
            if (indegree[start] == 0 || described.count(start) != 0)
                continue;
            std::vector<std::size_t> path;
            std::size_t at = start;
            std::map<std::size_t, std::size_t> seen;
            // Follows a still-blocked wait from each row until a row repeats; seen holds each
            // row's position in path, so the cycle is path from seen[at] on. E.g. path 3, 5, 7
            // with 7 waiting for 5 gives the cycle 5, 7.
            while (seen.emplace(at, path.size()).second) {
                path.push_back(at);
                const auto &waits = check.rows[at].waitsFor;
                at = *std::find_if(waits.begin(), waits.end(), [&](std::size_t w) { return indegree[w] != 0; });
            }
            // A walk that runs into a cycle already described adds nothing.
            if (described.count(at) != 0)
                continue;
            std::string text;
            for (std::size_t k = seen[at]; k < path.size(); ++k) {
                const RowState &state = check.rows[path[k]];
                described.insert(path[k]);
                // Each row wants the address held by the next one; the final name closes the loop
                // back to at.
                text += RowName(state) + " changes to " + orvofmt::Ipv4Text(*state.wanted.ip) + ", held by ";
            }
            text += RowName(check.rows[at]);
            check.conflicts.push_back(
                {check.rows[at].row->line, "the devices swap addresses (" + text +
                                               "); swaps are refused for now: move one of them to a free address "
                                               "in a run of its own first"});
        }
    }
    // Stable, so conflicts on one line keep the order they were found in.
    std::stable_sort(check.conflicts.begin(), check.conflicts.end(),
                     [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
    // SortedByAddress hands back pointers, so each record is copied into ordered before the local
    // deque goes away.
    std::deque<DeviceRecord> unlisted(check.unlisted.begin(), check.unlisted.end());
    std::vector<DeviceRecord> ordered;
    for (const auto *record : SortedByAddress(unlisted))
        ordered.push_back(*record);
    check.unlisted = std::move(ordered);
    return check;
}

}  // namespace orvocli
