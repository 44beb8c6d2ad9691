/*
 * Reads plan and password-map CSV text, collecting every problem with its line rather than
 * stopping at the first one. ReadCsv splits the text into records with quoting rules, and
 * ForEachRow checks the header against the known columns. It then hands each record of the
 * header's width to a callback that looks fields up by column name. ParsePlan turns records into
 * PlanRows, keeping only rows without problems and, with a site option, only that site's rows;
 * ParsePasswordMap builds a map from hardware address to password. Both report hardware addresses
 * named twice, and ProblemsText prints the problems as file:line: message.
 */
#include "plan_file.h"

#include "address_rules.h"
#include "device_search.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace orvocli {

namespace {

// A UTF-8 byte order mark at the start is skipped so the first header name still matches.
constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

std::string Lower(std::string_view text) {
    std::string out(text);
    // Goes through unsigned char because tolower on a negative char value is undefined.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Only spaces and tabs are trimmed; ReadCsv already removes LF and CRLF line ends.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A value quoted for a message: printable, never longer than a line.
std::string Quoted(std::string_view value) {
    // Cuts at 60 bytes before escaping, so a longer value shows its first 60 bytes and "...".
    std::string text = orvofmt::EscapeControls(value.substr(0, 60));
    if (value.size() > 60)
        text += "...";
    return "'" + text + "'";
}

// Case-insensitive substring test, so "Password", "admin_pwd" and "SECRET_KEY" all match.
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

// The header: the column of each name, with unknown, doubled and password
// columns reported.
std::map<std::string, std::size_t> Columns(const CsvRecord &header, const std::vector<std::string> &known,
                                           std::vector<PlanProblem> &problems) {
    std::map<std::string, std::size_t> columns;
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        const std::string name(Trim(header.fields[i]));
        // A known column is never treated as a password column; an unknown name containing a
        // password word gets the advice instead of the unknown-column message, and neither enters
        // columns.
        if (LooksLikePassword(name) && std::find(known.begin(), known.end(), name) == known.end()) {
            problems.push_back({header.line, "column " + Quoted(name) + ": " + kPasswordAdvice});
        } else if (std::find(known.begin(), known.end(), name) == known.end()) {
            std::string list;
            for (const auto &column : known)
                list += (list.empty() ? "" : ", ") + column;
            problems.push_back({header.line, "unknown column " + Quoted(name) + " (the columns are " + list + ")"});
        } else if (!columns.emplace(name, i).second) {
            problems.push_back({header.line, "column " + name + " appears twice"});
        }
    }
    // Without mac no row can be keyed, and ForEachRow then reads no rows.
    if (columns.count("mac") == 0)
        problems.push_back({header.line, "the header has no mac column (the hardware address is the key)"});
    return columns;
}

// Reads the header and hands out the records after it, each checked to
// have as many fields as the header.
template <typename OnRow>
void ForEachRow(std::string_view text, const std::vector<std::string> &known, std::vector<PlanProblem> &problems,
                OnRow onRow) {
    const std::vector<CsvRecord> records = ReadCsv(text, problems);
    // Reported as empty only when no problem is recorded yet, so an unclosed quote in the first
    // record is not also called an empty file.
    if (records.empty()) {
        if (problems.empty())
            problems.push_back({0, "the file is empty: it needs a header row"});
        return;
    }
    const auto columns = Columns(records.front(), known, problems);
    if (columns.count("mac") == 0)
        return;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord &record = records[r];
        // A row of the wrong width is reported and never reaches onRow.
        if (record.fields.size() != records.front().fields.size()) {
            problems.push_back({record.line, "the row has " + std::to_string(record.fields.size()) +
                                                 " fields, the header " +
                                                 std::to_string(records.front().fields.size())});
            continue;
        }
        // A column missing from the header reads as an empty view, so optional columns may be left
        // out; the view points into record, which outlives the onRow call.
        const auto field = [&](const char *name) -> std::string_view {
            const auto at = columns.find(name);
            return at == columns.end() ? std::string_view() : std::string_view(record.fields[at->second]);
        };
        onRow(record.line, field);
    }
}

// Trims the text, then requires an address that parses and is not a group address; each failure
// adds one problem and returns nullopt.
std::optional<orvofmt::Mac> RowMac(std::size_t line, std::string_view text, std::vector<PlanProblem> &problems) {
    text = Trim(text);
    if (text.empty()) {
        problems.push_back({line, "mac is empty (every row names its device by its hardware address)"});
        return std::nullopt;
    }
    const auto mac = orvofmt::ParseMac(text);
    if (!mac) {
        problems.push_back({line, "mac " + Quoted(text) +
                                      " is not a hardware address (02:4f:0a:4d:01:02, 02-4F-0A-4D-01-02 or "
                                      "024f0a4d0102)"});
        return std::nullopt;
    }
    if (orvofmt::IsGroupMac(mac->data())) {
        problems.push_back(
            {line, "mac " + orvofmt::MacText(mac->data()) + " is a broadcast or multicast address, not one device"});
        return std::nullopt;
    }
    return mac;
}

// Hardware addresses named twice, in any spelling.
void CheckDuplicates(const std::vector<std::pair<std::uint64_t, std::size_t>> &keys, std::vector<PlanProblem> &problems,
                     const char *what) {
    // first maps each key to the first line naming it; each later line is reported against that
    // line.
    std::map<std::uint64_t, std::size_t> first;
    for (const auto &[key, line] : keys) {
        const auto [at, inserted] = first.emplace(key, line);
        if (!inserted) {
            orvofmt::Mac mac{};
            // Rebuilds the six bytes from the key's low 48 bits, highest first, dropping any site
            // number above them: key 0x0001024f0a4d0102 gives bytes 02 4f 0a 4d 01 02.
            for (std::size_t i = 0; i < 6; ++i)
                mac[5 - i] = static_cast<std::uint8_t>(key >> (8 * i));
            problems.push_back({line, "mac " + orvofmt::MacText(mac.data()) + " is already " + what + " on line " +
                                          std::to_string(at->second)});
        }
    }
}

}  // namespace

std::vector<CsvRecord> ReadCsv(std::string_view text, std::vector<PlanProblem> &problems) {
    std::vector<CsvRecord> records;
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    // Counts physical lines from 1; a record spanning lines through a quoted newline keeps the
    // line it started on.
    std::size_t line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        CsvRecord record;
        record.line = line;
        // A line with nothing on it is no record.
        if (text[i] == '\n' || (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
            i += text[i] == '\r' ? 2u : 1u;
            ++line;
            continue;
        }
        for (;;) {
            std::string field;
            // A quoted field runs to its closing quote and may hold commas and newlines; a doubled
            // quote stands for one, so "a ""b"", c" reads as a "b", c.
            if (i < n && text[i] == '"') {
                const std::size_t opened = line;
                ++i;
                for (;;) {
                    if (i >= n) {
                        problems.push_back({opened, "a quoted field is not closed"});
                        // Parsing stops at the first syntax error and returns the records
                        // completed before it.
                        return records;
                    }
                    if (text[i] == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n')
                        ++line;
                    field += text[i++];
                }
                // Only a comma, LF, CRLF or the end of the text may follow a closing quote.
                if (i < n && text[i] != ',' && text[i] != '\n' &&
                    !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
                    problems.push_back({line, "text after the closing quote of a field"});
                    return records;
                }
            } else {
                // A lone CR without an LF stays inside an unquoted field.
                while (i < n && text[i] != ',' && text[i] != '\n' &&
                       !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
                    if (text[i] == '"') {
                        problems.push_back({line,
                                            "a quote inside a field that does not start with one (quote the "
                                            "whole field and double the quote)"});
                        return records;
                    }
                    field += text[i++];
                }
            }
            record.fields.push_back(std::move(field));
            // A comma starts another field, so a trailing comma gives an empty last field.
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            // Otherwise the record ends: its LF or CRLF, if any, is skipped.
            if (i < n)
                i += text[i] == '\r' ? 2u : 1u;
            ++line;
            break;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The order also sets how the columns are listed in the unknown-column message.
const std::vector<std::string> &PlanColumns() {
    static const std::vector<std::string> columns = {"mac",  "ip",      "subnet_mask",  "gateway",
                                                     "dhcp", "reboot",  "product",      "current_ip",
                                                     "site", "comment", "local_address"};
    return columns;
}

Plan ParsePlan(std::string_view text, const PlanOptions &options) {
    Plan plan;
    auto &problems = plan.problems;
    if (!orvofmt::IsValidUtf8(text)) {
        problems.push_back({0, "the file is not UTF-8 text"});
        return plan;
    }
    std::vector<std::pair<std::uint64_t, std::size_t>> keys;
    // With --site, one hardware address may be planned once per site: a
    // master plan covers sites whose networks are apart.
    std::map<std::string, std::uint64_t> sites;
    ForEachRow(text, PlanColumns(), problems, [&](std::size_t line, const auto &field) {
        const std::size_t before = problems.size();
        PlanRow row;
        row.line = line;
        const auto mac = RowMac(line, field("mac"), problems);
        if (mac) {
            row.mac = *mac;
            // Under the site option each distinct site name gets a number in order of first sight,
            // shifted above the 48 address bits, so one hardware address under two sites gives two
            // keys and only repeats within one site are duplicates.
            const std::uint64_t site =
                options.site ? sites.emplace(std::string(Trim(field("site"))), sites.size()).first->second : 0;
            keys.emplace_back(MacKey(mac->data()) | site << 48, line);
        }
        // An empty field is nullopt without a problem; an unparseable one adds a problem and also
        // gives nullopt.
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
        // gatewayGiven records whether a gateway was written, since gateway stores 0 when it is
        // empty.
        row.gatewayGiven = gateway.has_value();
        row.gateway = gateway.value_or(0);
        row.currentIp = address("current_ip");

        // Case-insensitive, so TRUE and Off are accepted; empty leaves dhcp unset.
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

        // A product or comment that the CSV writer guarded against
        // spreadsheets reads as it was written, so that a plan made from an
        // export still matches its devices.
        if (!field("product").empty())
            row.product = orvofmt::UnguardField(field("product"));
        row.site = std::string(Trim(field("site")));
        row.comment = orvofmt::UnguardField(field("comment"));

        // A mask or gateway without ip is refused unless dhcp is true.
        if (!row.ip && (row.mask || row.gatewayGiven) && row.dhcp != true)
            problems.push_back({line,
                                "subnet_mask or gateway without ip: give the address too, or leave all three "
                                "empty to keep the device's address"});
        // Subnet rules run here only when the row gives a mask; rows without one are checked
        // against the device's mask in CheckWithDeviceMask.
        if (row.WantsAddress() && row.mask && !options.force) {
            for (auto &problem :
                 AddressProblems(*row.ip, *row.mask, row.gateway, AddressNames{"ip", "subnet_mask", "gateway"}))
                problems.push_back({line, problem + " (--force sends it anyway)"});
        }
        if (options.site && row.site.empty()) {
            problems.push_back({line, "the row names no site (with --site every row needs one)"});
            // Such a row is reported and goes into neither rows nor otherSites.
            return;
        }
        // Comparing with the count taken at the row's start catches every problem this row added,
        // and any of them keeps the row out of the plan.
        if (problems.size() != before)
            return;
        // Other sites' devices are kept by hardware address only, so the live check does not call
        // them unlisted.
        if (!options.site || row.site == *options.site)
            plan.rows.push_back(std::move(row));
        else
            plan.otherSites.push_back(row.mac);
    });
    CheckDuplicates(keys, problems, "planned");
    std::stable_sort(problems.begin(), problems.end(),
                     [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
    return plan;
}

std::map<std::uint64_t, std::string> ParsePasswordMap(std::string_view text, std::vector<PlanProblem> &problems) {
    std::map<std::uint64_t, std::string> passwords;
    std::vector<std::pair<std::uint64_t, std::size_t>> keys;
    static const std::vector<std::string> known = {"mac", "password"};
    ForEachRow(text, known, problems, [&](std::size_t line, const auto &field) {
        const auto mac = RowMac(line, field("mac"), problems);
        const std::string_view password = field("password");
        // The mac is already checked, so a row with a bad mac and a NUL byte reports both; an
        // empty password is accepted.
        if (password.find('\0') != std::string_view::npos) {
            problems.push_back({line, "the password holds a NUL byte, which no device password can contain"});
            return;
        }
        if (!mac)
            return;
        keys.emplace_back(MacKey(mac->data()), line);
        // When a mac repeats, emplace keeps its first password; CheckDuplicates reports the
        // repeat.
        passwords.emplace(MacKey(mac->data()), std::string(password));
    });
    CheckDuplicates(keys, problems, "given");
    return passwords;
}

std::string ProblemsText(const std::vector<PlanProblem> &problems, const std::string &file) {
    std::string text;
    for (const auto &problem : problems) {
        if (!text.empty())
            text += '\n';
        // A line of 0 prints without a number: "plan.csv: the file is empty..." against
        // "plan.csv:4: ...".
        text += problem.line == 0 ? file + ": " + problem.message
                                  : file + ":" + std::to_string(problem.line) + ": " + problem.message;
    }
    return text;
}

}  // namespace orvocli
