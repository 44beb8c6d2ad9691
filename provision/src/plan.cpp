#include "provision/plan.h"

#include "csv.h"
#include "device_keys.h"
#include "record_format.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace provision {

namespace {

using orvofmt::CsvRecord;
using orvofmt::MacKey;

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A value quoted for a message: printable, never longer than a line.
std::string Quoted(std::string_view value) {
    std::string text = orvofmt::EscapeControls(value.substr(0, 60));
    if (value.size() > 60)
        text += "...";
    return "'" + text + "'";
}

bool LooksLikePassword(const std::string &name) {
    const std::string lower = Lower(name);
    for (const char *word : {"pass", "pwd", "secret", "credential"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

constexpr const char *kPasswordAdvice =
    "passwords never go into the plan: give them with --password-map FILE (mac,password; readable by its owner "
    "only), --password-file, ORVO_PASSWORD or the prompt";

// How a reader names what it found wrong: a plan quotes its values, a
// password map only says where they are, since any field of it may be a
// password (a map without its header, or with its columns swapped).
enum class Quoting { Values, Places };

std::string ColumnText(std::size_t index) {
    return "column " + std::to_string(index + 1);
}

// The header: the column of each name, with unknown, doubled and password
// columns reported.
std::map<std::string, std::size_t> Columns(const CsvRecord &header, const std::vector<std::string> &known,
                                           Quoting quoting, std::vector<PlanProblem> &problems) {
    std::map<std::string, std::size_t> columns;
    std::string list;
    for (const auto &column : known)
        list += (list.empty() ? "" : ", ") + column;
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        const std::string name(Trim(header.fields[i]));
        const bool isKnown = std::find(known.begin(), known.end(), name) != known.end();
        if (quoting == Quoting::Places) {
            if (!isKnown)
                problems.push_back({header.line, ColumnText(i) + " of the header is none of " + list +
                                                     " (the first line must be the header " + list + ")"});
            else if (!columns.emplace(name, i).second)
                problems.push_back({header.line, ColumnText(i) + " repeats the column " + name});
        } else if (LooksLikePassword(name) && !isKnown) {
            problems.push_back({header.line, "column " + Quoted(name) + ": " + kPasswordAdvice});
        } else if (!isKnown) {
            problems.push_back({header.line, "unknown column " + Quoted(name) + " (the columns are " + list + ")"});
        } else if (!columns.emplace(name, i).second) {
            problems.push_back({header.line, "column " + name + " appears twice"});
        }
    }
    if (columns.count("mac") == 0)
        problems.push_back({header.line, "the header has no mac column (the hardware address is the key)"});
    return columns;
}

// Reads the header and hands out the records after it, each checked to
// have as many fields as the header.
template <typename OnRow>
void ForEachRow(std::string_view text, const std::vector<std::string> &known, Quoting quoting,
                std::vector<PlanProblem> &problems, OnRow onRow) {
    std::optional<orvofmt::CsvError> error;
    const std::vector<CsvRecord> records = orvofmt::ReadCsv(text, error);
    if (error)
        problems.push_back({error->line, std::move(error->message)});
    if (records.empty()) {
        if (problems.empty())
            problems.push_back({0, "the file is empty: it needs a header row"});
        return;
    }
    const auto columns = Columns(records.front(), known, quoting, problems);
    if (columns.count("mac") == 0)
        return;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord &record = records[r];
        if (record.fields.size() != records.front().fields.size()) {
            problems.push_back({record.line, "the row has " + std::to_string(record.fields.size()) +
                                                 " fields, the header " +
                                                 std::to_string(records.front().fields.size())});
            continue;
        }
        const auto field = [&](const char *name) -> std::string_view {
            const auto at = columns.find(name);
            return at == columns.end() ? std::string_view() : std::string_view(record.fields[at->second]);
        };
        onRow(record.line, field, columns);
    }
}

// The row's hardware address; with Quoting::Places the messages name the
// column (column: its index) instead of the value.
std::optional<orvofmt::Mac> RowMac(std::size_t line, std::string_view text, Quoting quoting, std::size_t column,
                                   std::vector<PlanProblem> &problems) {
    const std::string name = quoting == Quoting::Places ? "mac (" + ColumnText(column) + ")" : std::string("mac");
    text = Trim(text);
    if (text.empty()) {
        problems.push_back({line, name + " is empty (every row names its device by its hardware address)"});
        return std::nullopt;
    }
    const auto mac = orvofmt::ParseMac(text);
    if (!mac) {
        problems.push_back({line, (quoting == Quoting::Places ? name : name + " " + Quoted(text)) +
                                      " is not a hardware address (02:4f:0a:4d:01:02, 02-4F-0A-4D-01-02 or "
                                      "024f0a4d0102)"});
        return std::nullopt;
    }
    if (orvofmt::IsGroupMac(mac->data())) {
        problems.push_back({line, (quoting == Quoting::Places ? name : name + " " + orvofmt::MacText(mac->data())) +
                                      " is a broadcast or multicast address, not one device"});
        return std::nullopt;
    }
    return mac;
}

// A hardware address (MacKey) within a group of rows that may name it once:
// one site of a plan, or the whole file.
struct DeviceKey {
    std::uint64_t mac = 0;
    std::size_t group = 0;
    std::size_t line = 0;
};

// Hardware addresses named twice in a group, in any spelling.
void CheckDuplicates(const std::vector<DeviceKey> &keys, Quoting quoting, std::vector<PlanProblem> &problems,
                     const char *what) {
    std::map<std::pair<std::uint64_t, std::size_t>, std::size_t> first;
    for (const auto &key : keys) {
        const auto [at, inserted] = first.emplace(std::make_pair(key.mac, key.group), key.line);
        if (!inserted) {
            orvofmt::Mac mac{};
            for (std::size_t i = 0; i < 6; ++i)
                mac[5 - i] = static_cast<std::uint8_t>(key.mac >> (8 * i));
            const std::string name = quoting == Quoting::Places ? std::string("the hardware address")
                                                                : "mac " + orvofmt::MacText(mac.data());
            problems.push_back({key.line, name + " is already " + what + " on line " + std::to_string(at->second)});
        }
    }
}

// The address rules of a row whose values were read: ipGiven says
// whether the ip column held anything (an ip that did not parse was named
// already; the rest waits for it).
std::vector<std::string> AddressRuleMessages(const PlanRow &row, bool ipGiven, const PlanOptions &options) {
    std::vector<std::string> messages;
    if (!ipGiven && (row.mask || row.gatewayGiven) && row.dhcp != true)
        messages.push_back(
            "subnet_mask or gateway without ip: give the address too, or leave all three empty to keep the "
            "device's address");
    if (row.WantsAddress() && row.mask && !options.force) {
        for (auto &problem : AddressProblems(*row.ip, *row.mask, row.gateway, kPlanColumnNames))
            messages.push_back(problem + " (--force sends it anyway)");
    }
    if (row.WantsAddress()) {
        // Without a mask, a /32 stands in for it: it leaves out exactly the
        // rules that depend on the subnet, which the check against the
        // device's own mask applies.
        for (auto &refusal :
             AddressRefusals(*row.ip, row.mask.value_or(0xffffffffu), row.gateway, options.local, kPlanColumnNames))
            messages.push_back(std::move(refusal));
    }
    return messages;
}

constexpr const char *kNoSite = "the row names no site (with --site every row needs one)";

// A plan as its rows come in, read or given.
class PlanBuilder {
public:
    explicit PlanBuilder(const PlanOptions &options) : options_(options) { plan_.force = options.force; }

    std::vector<PlanProblem> &Problems() { return plan_.problems; }

    // The row's device, once per site with --site (a master plan covers
    // sites whose networks are apart), else once in the plan.
    void Key(const orvofmt::Mac &mac, const std::string &site, std::size_t line) {
        const std::size_t group = options_.site ? sites_.emplace(site, sites_.size()).first->second : 0;
        keys_.push_back({MacKey(mac.data()), group, line});
    }

    // The checks after the values: the address rules and the site. The row
    // joins the plan when neither these nor the reading before (problems
    // since `before`) found anything.
    void Admit(PlanRow row, bool ipGiven, std::size_t before) {
        auto &problems = plan_.problems;
        for (auto &message : AddressRuleMessages(row, ipGiven, options_))
            problems.push_back({row.line, std::move(message)});
        if (options_.site && row.site.empty()) {
            problems.push_back({row.line, kNoSite});
            return;
        }
        if (problems.size() != before)
            return;
        if (!options_.site || row.site == *options_.site)
            plan_.rows.push_back(std::move(row));
        else
            plan_.otherSites.push_back(row.mac);
    }

    Plan Finish() {
        CheckDuplicates(keys_, Quoting::Values, plan_.problems, "planned");
        std::stable_sort(plan_.problems.begin(), plan_.problems.end(),
                         [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
        return std::move(plan_);
    }

private:
    const PlanOptions &options_;
    Plan plan_;
    std::vector<DeviceKey> keys_;
    std::map<std::string, std::size_t> sites_;
};

// A row's values as the CSV gives them; every value that does not read is
// a problem of its line.
template <typename Field>
PlanRow ReadRow(std::size_t line, const Field &field, std::vector<PlanProblem> &problems) {
    PlanRow row;
    row.line = line;
    const auto address = [&](const char *name) -> std::optional<std::uint32_t> {
        const std::string_view value = Trim(field(name));
        if (value.empty())
            return std::nullopt;
        const auto parsed = orvofmt::ParseIpv4(value);
        if (!parsed)
            problems.push_back({line, std::string(name) + " " + Quoted(value) +
                                          " is not an IPv4 address (four numbers 0-255 joined by dots)"});
        return parsed;
    };
    row.ip = address("ip");
    row.mask = address("subnet_mask");
    const auto gateway = address("gateway");
    row.gatewayGiven = gateway.has_value();
    row.gateway = gateway.value_or(0);
    row.currentIp = address("current_ip");

    const std::string dhcp = Lower(Trim(field("dhcp")));
    if (dhcp == "true" || dhcp == "on")
        row.dhcp = true;
    else if (dhcp == "false" || dhcp == "off")
        row.dhcp = false;
    else if (!dhcp.empty())
        problems.push_back({line, "dhcp " + Quoted(field("dhcp")) + " is neither true, false, on nor off"});

    const std::string reboot = Lower(Trim(field("reboot")));
    if (reboot == "yes")
        row.reboot = true;
    else if (!reboot.empty() && reboot != "no")
        problems.push_back({line, "reboot " + Quoted(field("reboot")) + " is neither yes nor no"});

    // A product or comment that the CSV writer guarded against spreadsheets
    // reads as it was written, so that a plan made from an export still
    // matches its devices.
    if (!field("product").empty())
        row.product = orvofmt::UnguardField(field("product"));
    row.site = std::string(Trim(field("site")));
    row.comment = orvofmt::UnguardField(field("comment"));
    return row;
}

}  // namespace

const std::vector<std::string> &PlanColumns() {
    static const std::vector<std::string> columns = {"mac",  "ip",      "subnet_mask",  "gateway",
                                                     "dhcp", "reboot",  "product",      "current_ip",
                                                     "site", "comment", "local_address"};
    return columns;
}

Plan ParsePlan(std::string_view text, const PlanOptions &options) {
    PlanBuilder builder(options);
    auto &problems = builder.Problems();
    if (!orvofmt::IsValidUtf8(text)) {
        problems.push_back({0, "the file is not UTF-8 text"});
        return builder.Finish();
    }
    ForEachRow(text, PlanColumns(), Quoting::Values, problems, [&](std::size_t line, const auto &field, const auto &) {
        const std::size_t before = problems.size();
        const auto mac = RowMac(line, field("mac"), Quoting::Values, 0, problems);
        if (mac)
            builder.Key(*mac, std::string(Trim(field("site"))), line);
        PlanRow row = ReadRow(line, field, problems);
        if (mac)
            row.mac = *mac;
        builder.Admit(std::move(row), !Trim(field("ip")).empty(), before);
    });
    return builder.Finish();
}

Plan PlanFromRows(std::vector<PlanRow> rows, const PlanOptions &options) {
    PlanBuilder builder(options);
    auto &problems = builder.Problems();
    for (auto &row : rows) {
        const std::size_t before = problems.size();
        if (orvofmt::IsGroupMac(row.mac.data()))
            problems.push_back({row.line, "mac " + orvofmt::MacText(row.mac.data()) +
                                              " is a broadcast or multicast address, not one device"});
        else
            builder.Key(row.mac, row.site, row.line);
        const bool ipGiven = row.ip.has_value();
        builder.Admit(std::move(row), ipGiven, before);
    }
    return builder.Finish();
}

std::vector<std::string> RowProblems(const PlanRow &row, const PlanOptions &options) {
    std::vector<std::string> problems;
    if (orvofmt::IsGroupMac(row.mac.data()))
        problems.push_back("mac " + orvofmt::MacText(row.mac.data()) +
                           " is a broadcast or multicast address, not one device");
    for (auto &message : AddressRuleMessages(row, row.ip.has_value(), options))
        problems.push_back(std::move(message));
    if (options.site && row.site.empty())
        problems.push_back(kNoSite);
    return problems;
}

PasswordMap ParsePasswordMap(std::string_view text, std::vector<PlanProblem> &problems) {
    PasswordMap passwords;
    std::vector<DeviceKey> keys;
    static const std::vector<std::string> known = {"mac", "password"};
    ForEachRow(text, known, Quoting::Places, problems, [&](std::size_t line, const auto &field, const auto &columns) {
        const auto mac = RowMac(line, field("mac"), Quoting::Places, columns.at("mac"), problems);
        const std::string_view password = field("password");
        if (password.find('\0') != std::string_view::npos) {
            problems.push_back({line, "the password holds a NUL byte, which no device password can contain"});
            return;
        }
        if (!mac)
            return;
        keys.push_back({MacKey(mac->data()), 0, line});
        passwords.emplace(MacKey(mac->data()), std::string(password));
    });
    CheckDuplicates(keys, Quoting::Places, problems, "given");
    return passwords;
}

std::string ProblemsText(const std::vector<PlanProblem> &problems, const std::string &file) {
    std::string text;
    const std::string name = orvofmt::EscapeControls(file);
    for (const auto &problem : problems) {
        if (!text.empty())
            text += '\n';
        text += problem.line == 0 ? name + ": " + problem.message
                                  : name + ":" + std::to_string(problem.line) + ": " + problem.message;
    }
    return text;
}

namespace {

std::string OptionalAddress(const std::optional<std::uint32_t> &address) {
    return address ? orvofmt::Ipv4Text(*address) : std::string();
}

}  // namespace

namespace {

// One row of a plan file, with its line end.
std::string PlanCsvRow(const PlanRow &row) {
    const std::vector<std::string> fields = {
        orvofmt::MacText(row.mac.data()),
        OptionalAddress(row.ip),
        OptionalAddress(row.mask),
        row.gatewayGiven || row.ip ? orvofmt::Ipv4Text(row.gateway) : std::string(),
        row.dhcp ? (*row.dhcp ? "true" : "false") : "",
        row.reboot ? "yes" : "",
        row.product ? orvofmt::CsvField(*row.product) : std::string(),
        OptionalAddress(row.currentIp),
        orvofmt::CsvField(row.site),
        orvofmt::CsvField(row.comment)};
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += (i == 0 ? "" : ",") + fields[i];
    out += orvofmt::kCsvLineEnd;
    return out;
}

}  // namespace

std::string PlanCsv(const std::vector<PlanRow> &rows) {
    std::string out = "mac,ip,subnet_mask,gateway,dhcp,reboot,product,current_ip,site,comment";
    out += orvofmt::kCsvLineEnd;
    for (const PlanRow &row : rows)
        out += PlanCsvRow(row);
    return out;
}

void NumberAsWritten(std::vector<PlanRow> &rows) {
    std::size_t line = 2;  // after the header
    for (PlanRow &row : rows) {
        row.line = line;
        const std::string text = PlanCsvRow(row);
        line += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
}

}  // namespace provision
