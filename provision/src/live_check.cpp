#include "provision/live_check.h"

#include "move_order.h"

#include "device_keys.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace provision {

namespace {

using orvofmt::HasField;
using orvofmt::MacKey;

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
                         std::vector<std::string> &conflicts) {
    if (!row.WantsAddress() || row.mask || !HasField(record, VALID_SUBNET_MASK))
        return;
    const std::string whose =
        " (the row gives no subnet_mask; the device reports " + orvofmt::Ipv4Text(record.subnetMask) + ")";
    if (!force)
        for (const auto &problem : AddressProblems(*row.ip, record.subnetMask, row.gateway, kPlanColumnNames))
            conflicts.push_back(problem + whose + " (--force sends it anyway)");
    for (const auto &refusal : AddressRefusals(*row.ip, record.subnetMask, row.gateway, {}, kPlanColumnNames))
        conflicts.push_back(refusal + whose);
}

// What a row asks of the device the search found for it.
RowState StateOf(const PlanRow &row, const DeviceRecord *found, bool force) {
    RowState state;
    state.row = &row;
    if (found == nullptr) {
        state.status = RowStatus::Absent;
        state.message = "the device did not answer the search";
        return state;
    }
    const DeviceRecord &record = *found;
    state.before = record;
    state.wanted = WantedOf(row, record);
    CheckWithDeviceMask(row, record, force, state.conflicts);
    if (Differences(record, state.wanted).empty()) {
        state.status = RowStatus::Unchanged;
    } else if (std::string why; !Guarded(row, record, why)) {
        state.status = RowStatus::GuardFailed;
        state.message = why;
    } else {
        state.status = RowStatus::ToChange;
        if (state.wanted.ip) {
            state.action = Action::Network;
            if (!state.wanted.mask)
                state.conflicts.push_back("the row gives no subnet_mask and the device reports none: nothing to send");
        } else {
            state.action = Action::Dhcp;
        }
    }
    return state;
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

// A device that reports an address, and its plan row if it has one.
struct Holder {
    const DeviceRecord *record;
    std::optional<std::size_t> row;
};

// Who holds each address (host order) now, who still holds it after the
// run, and which rows move to it.
struct AddressBook {
    std::map<std::uint32_t, std::vector<Holder>> holders;
    std::map<std::uint32_t, std::vector<Holder>> keepers;
    std::map<std::uint32_t, std::vector<std::size_t>> movers;
    std::unordered_set<std::uint64_t> otherSites;  // devices of another site's rows
};

// The rows of the plan, each with what the search found for it.
void StateRows(const Plan &plan, const std::vector<DeviceRecord> &found, LiveCheck &check) {
    std::unordered_map<std::uint64_t, const DeviceRecord *> byMac;
    for (const auto &record : found)
        byMac.emplace(MacKey(record.mac), &record);
    for (const auto &row : plan.rows) {
        const auto at = byMac.find(MacKey(row.mac.data()));
        check.rows.push_back(StateOf(row, at == byMac.end() ? nullptr : at->second, plan.force));
    }
}

// Where every device found is before and after the run; the devices of no
// row go to check.unlisted (those of another site's rows excepted).
AddressBook MapAddresses(const Plan &plan, const std::vector<DeviceRecord> &found, LiveCheck &check) {
    AddressBook book;
    for (const auto &mac : plan.otherSites)
        book.otherSites.insert(MacKey(mac.data()));
    std::unordered_map<std::uint64_t, std::size_t> planned;
    for (std::size_t i = 0; i < check.rows.size(); ++i)
        planned.emplace(MacKey(check.rows[i].row->mac.data()), i);
    for (const auto &record : found) {
        const auto at = planned.find(MacKey(record.mac));
        std::optional<std::size_t> row;
        if (at != planned.end())
            row = at->second;
        else if (book.otherSites.count(MacKey(record.mac)) == 0)
            check.unlisted.push_back(record);
        if (!HasField(record, VALID_IP_ADDRESS))
            continue;
        book.holders[ntohl(record.ipAddress)].push_back({&record, row});
        if (!row || !NewAddress(check.rows[*row]))
            book.keepers[ntohl(record.ipAddress)].push_back({&record, row});
    }
    for (std::size_t i = 0; i < check.rows.size(); ++i)
        if (const auto to = NewAddress(check.rows[i]))
            book.movers[ntohl(*to)].push_back(i);
    return book;
}

// Why a device that keeps an address blocks a move to it.
std::string KeeperWhy(const AddressBook &book, const Holder &holder, const LiveCheck &check) {
    if (holder.row)
        return "keeps it (" + RowName(check.rows[*holder.row]) + ")";
    if (book.otherSites.count(MacKey(holder.record->mac)) != 0)
        return "belongs to another site";
    return "is not in the plan";
}

// Two rows moving to one address, or a move to an address that a device
// keeps, are conflicts; a move waits for the rows that leave its address.
void CheckMoves(const AddressBook &book, LiveCheck &check) {
    for (const auto &[address, rows] : book.movers) {
        const std::string text = orvofmt::Ipv4Text(htonl(address));
        RowState &first = check.rows[rows[0]];
        for (std::size_t k = 1; k < rows.size(); ++k)
            check.rows[rows[k]].conflicts.push_back("changes to " + text + " as " + RowName(first) + " does");
        if (const auto kept = book.keepers.find(address); kept != book.keepers.end())
            for (const auto &holder : kept->second)
                first.conflicts.push_back("changes to " + text + ", which " + orvofmt::MacText(holder.record->mac) +
                                          " holds and " + KeeperWhy(book, holder, check));
        // Every device that moves away from the address must have left
        // before one moves in.
        if (const auto now = book.holders.find(address); now != book.holders.end())
            for (const auto &holder : now->second)
                if (holder.row && NewAddress(check.rows[*holder.row]))
                    for (std::size_t mover : rows)
                        check.rows[mover].waitsFor.push_back(*holder.row);
    }
}

// Shared addresses that stay shared are worth a word, not a refusal: for
// the run, and for each row whose device keeps one.
void WarnOfSharedAddresses(const AddressBook &book, LiveCheck &check) {
    for (const auto &[address, kept] : book.keepers) {
        if (kept.size() < 2 || book.movers.count(address) != 0)
            continue;
        std::string list;
        for (const auto &holder : kept)
            list += (list.empty() ? "" : ", ") + orvofmt::MacText(holder.record->mac);
        const std::string warning = orvofmt::Ipv4Text(htonl(address)) + " is reported by " +
                                    std::to_string(kept.size()) + " devices, which keep it: " + list;
        for (const auto &holder : kept)
            if (holder.row)
                check.rows[*holder.row].warnings.push_back(warning);
        check.warnings.push_back(warning);
    }
}

// Every row's conflicts, by line (a row's own in the order they were found).
void GatherConflicts(LiveCheck &check) {
    for (const auto &state : check.rows)
        for (const auto &conflict : state.conflicts)
            check.conflicts.push_back({state.row->line, conflict});
    std::stable_sort(check.conflicts.begin(), check.conflicts.end(),
                     [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
}

}  // namespace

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
    StateRows(plan, found, check);
    const AddressBook book = MapAddresses(plan, found, check);
    CheckMoves(book, check);
    WarnOfSharedAddresses(book, check);
    OrderMoves(check);
    GatherConflicts(check);
    std::stable_sort(check.unlisted.begin(), check.unlisted.end(), orvofmt::AddressBefore);
    return check;
}

std::string RowName(const RowState &state) {
    return "line " + std::to_string(state.row->line) + " (" + orvofmt::MacText(state.row->mac.data()) + ")";
}

}  // namespace provision
