/*
 * Renders a LiveCheck as a JSON report, a CSV table and a short count of statuses, and folds its
 * rows into one run verdict. Report renders each row's JSON and records its status at
 * construction. Refresh redoes one row, and Json assembles the document from those strings. Both
 * work under one mutex, so the summary counts match the rows as rendered even while a run updates
 * them. Layout places the nlohmann dumps so that each row stays on one line.
 */
#include "provision/report.h"

#include "device_keys.h"
#include "record_format.h"
#include "writers.h"

namespace provision {

namespace {

using JsonValue = nlohmann::ordered_json;

// Only the fields the row sets appear, so a Wanted with nothing set renders as {}.
JsonValue WantedObject(const Wanted &wanted) {
    JsonValue object = JsonValue::object();
    if (wanted.ip)
        object["ip"] = orvofmt::Ipv4Text(*wanted.ip);
    if (wanted.mask)
        object["subnet_mask"] = orvofmt::Ipv4Text(*wanted.mask);
    if (wanted.gateway)
        object["gateway"] = orvofmt::Ipv4Text(*wanted.gateway);
    if (wanted.dhcp)
        object["dhcp"] = *wanted.dhcp;
    return object;
}

// A device found that no row names: enough to find it again.
JsonValue UnlistedObject(const DeviceRecord &record) {
    JsonValue object = JsonValue::object();
    object["mac"] = orvofmt::MacText(record.mac);
    object["ip"] =
        orvofmt::HasField(record, VALID_IP_ADDRESS) ? JsonValue(orvofmt::Ipv4Text(record.ipAddress)) : JsonValue();
    object["product"] = orvofmt::HasField(record, VALID_PRODUCT_NAME)
                            ? JsonValue(orvofmt::DeviceText(record.productName, sizeof record.productName))
                            : JsonValue();
    return object;
}

// The summary's counts: every status in the order of RowStatus (sent only
// when some row is, so that a finished run's report reads as it always
// has), then the devices not in the plan.
JsonValue SummaryObject(const StatusCounts &counts, std::size_t unlisted) {
    JsonValue object = JsonValue::object();
    for (int s = 0; s < kStatusCount; ++s) {
        const auto status = static_cast<RowStatus>(s);
        const std::size_t count = counts[static_cast<std::size_t>(s)];
        if (status != RowStatus::Sent || count != 0)
            object[StatusName(status)] = count;
    }
    object["unlisted"] = unlisted;
    return object;
}

// The report's layout: one key of the top level per line, the summary on
// one line, every element of a list on a line of its own.
class Layout {
public:
    explicit Layout(std::size_t reserve) { out_.reserve(reserve); }

    void Key(const char *name, const std::string &value) {
        // The first key opens the object, and each later key follows a comma and newline; keys a
        // and b with values 1 and 2 give a brace line, "a": 1 with a comma, "b": 2, and Done's
        // closing brace.
        out_ += first_ ? "{\n  " : ",\n  ";
        first_ = false;
        out_ += JsonValue(name).dump() + ": " + value;
    }
    void Object(const char *name, const JsonValue &object) {
        std::string text = "{";
        for (const auto &[key, value] : object.items())
            text += (text.size() == 1 ? "" : ", ") + JsonValue(key).dump() + ": " + value.dump();
        Key(name, text + "}");
    }
    template <typename Items, typename Text>
    void List(const char *name, const Items &items, const Text &text) {
        std::string list = "[";
        for (const auto &item : items)
            list += (list.size() == 1 ? "\n    " : ",\n    ") + text(item);
        // An empty list stays [] on the key's line; otherwise each element sits on its own line
        // indented four spaces, and the closing bracket is indented two.
        Key(name, list.size() == 1 ? "[]" : list + "\n  ]");
    }
    std::string Done() { return out_ + "\n}\n"; }

private:
    std::string out_;
    bool first_ = true;
};

}  // namespace

StatusCounts CountStatuses(const LiveCheck &check) {
    StatusCounts counts{};
    for (const auto &state : check.rows)
        ++counts[static_cast<std::size_t>(state.status)];
    return counts;
}

// A row still Sent never got its result, so the run counts as interrupted. Verdicts rank local
// failure, interrupted, refused, no answer, then success; Absent counts as no answer unless
// allowAbsent.
RunVerdict Verdict(const LiveCheck &check, bool interrupted, bool allowAbsent) {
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
        return RunVerdict::LocalFailure;
    if (interrupted)
        return RunVerdict::Interrupted;
    if (refused)
        return RunVerdict::Refused;
    if (noAnswer)
        return RunVerdict::NoAnswer;
    return RunVerdict::Success;
}

// Lists the changes from before to wanted only when a before record exists and the row is neither
// Unchanged nor GuardFailed. It adds reboot only after some change, then the message: changes a
// and b, a reboot and message m give "a, b, reboot; m".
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

Report::Report(const LiveCheck &check, bool dryRun, RecordJson recordJson)
    : check_(check),
      dryRun_(dryRun),
      recordJson_(std::move(recordJson)),
      before_(check.rows.size()),
      rowJson_(check.rows.size()),
      rowStatus_(check.rows.size()) {
    // before_ is rendered once here and reused by every later RowObject, since Refresh never
    // re-renders it.
    for (std::size_t i = 0; i < check.rows.size(); ++i) {
        if (check.rows[i].before)
            before_[i] = recordJson_(*check.rows[i].before);
        rowJson_[i] = RowObject(i).dump();
        rowStatus_[i] = check.rows[i].status;
    }
}

// Renders outside the lock and only swaps the text and status in under it, keeping the pair
// consistent for Json.
void Report::Refresh(std::size_t row) {
    const RowStatus status = check_.rows[row].status;
    std::string json = RowObject(row).dump();
    std::lock_guard lock(mutex_);
    rowJson_[row] = std::move(json);
    rowStatus_[row] = status;
}

JsonValue Report::RowObject(std::size_t row) const {
    const RowState &state = check_.rows[row];
    JsonValue object = JsonValue::object();
    object["row"] = state.row->line;
    object["mac"] = orvofmt::MacText(state.row->mac.data());
    object["status"] = StatusName(state.status);
    object["comment"] = state.row->comment;
    object["before"] = before_[row];
    object["wanted"] = WantedObject(state.wanted);
    object["after"] = state.after ? recordJson_(*state.after) : JsonValue();
    object["message"] = state.message;
    return object;
}

std::string Report::Json() const {
    std::lock_guard lock(mutex_);
    // The statuses as rendered: the rows may be changing meanwhile.
    StatusCounts counts{};
    for (RowStatus status : rowStatus_)
        ++counts[static_cast<std::size_t>(status)];
    // Capacity guess: 1024 for fixed text, 128 per unlisted device, and each row plus 6 for its
    // comma, newline and four-space indent.
    std::size_t size = 1024 + check_.unlisted.size() * 128;
    for (const auto &row : rowJson_)
        size += row.size() + 6;
    Layout layout(size);
    layout.Key("dry_run", dryRun_ ? "true" : "false");
    layout.Object("summary", SummaryObject(counts, check_.unlisted.size()));
    layout.List("devices", rowJson_, [](const std::string &row) { return row; });
    // Unlisted devices and warnings are read from the check at call time rather than cached.
    layout.List("unlisted", check_.unlisted, [](const DeviceRecord &record) { return UnlistedObject(record).dump(); });
    layout.List("warnings", check_.warnings, [](const std::string &warning) { return JsonValue(warning).dump(); });
    return layout.Done();
}

std::string Report::Csv() const {
    // Only details and comment pass through CsvField; every line, the header included, ends with
    // kCsvLineEnd.
    std::string out = "row,mac,status,details,comment";
    out += orvofmt::kCsvLineEnd;
    for (const auto &state : check_.rows) {
        out += std::to_string(state.row->line) + "," + orvofmt::MacText(state.row->mac.data()) + "," +
               StatusName(state.status) + "," + orvofmt::CsvField(RowDetails(state)) + "," +
               orvofmt::CsvField(state.row->comment);
        out += orvofmt::kCsvLineEnd;
    }
    return out;
}

RecordJson DeviceJson(LocalAddresses local) {
    // The address map moves into the closure; a record whose local address is not in it gets no
    // name.
    return [local = std::move(local)](const DeviceRecord &record) {
        const auto name = local.find(record.localAddress);
        return orvofmt::RecordJson(orvofmt::FieldsOf(
            record, name == local.end() ? std::nullopt : std::optional<std::string_view>(name->second)));
    };
}

// Only nonzero counts appear, in RowStatus order and joined by commas; with no rows the text is
// empty.
std::string StatusCountsText(const LiveCheck &check) {
    const StatusCounts counts = CountStatuses(check);
    std::string text;
    for (int s = 0; s < kStatusCount; ++s)
        if (counts[static_cast<std::size_t>(s)] != 0)
            text += (text.empty() ? "" : ", ") + std::to_string(counts[static_cast<std::size_t>(s)]) + " " +
                    StatusName(static_cast<RowStatus>(s));
    return text;
}

}  // namespace provision
