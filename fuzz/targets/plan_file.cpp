// The plan file of `orvo apply` (and the password map, the same CSV reader)
// on any text: whatever it accepts obeys the rules the reader promises.
#include "check.h"
#include "device_keys.h"
#include "provision/address_rules.h"
#include "provision/plan.h"

#include <algorithm>
#include <set>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // Without any LF, CR ends the lines.
    const char newline = text.find('\n') == std::string_view::npos ? '\r' : '\n';
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), newline)) + 1;

    const provision::Plan plan = provision::ParsePlan(text, {});
    std::set<std::uint64_t> keys;
    std::size_t previous = 1;
    for (const auto &row : plan.rows) {
        // Rows in file order, after the header, each device once.
        FUZZ_CHECK(row.line > previous && row.line <= lines);
        previous = row.line;
        FUZZ_CHECK(!orvofmt::IsGroupMac(row.mac.data()));
        FUZZ_CHECK(keys.insert(orvofmt::MacKey(row.mac.data())).second || !plan.problems.empty());
        if (row.WantsAddress() && row.mask)
            FUZZ_CHECK(provision::AddressProblems(*row.ip, *row.mask, row.gateway).empty());
        if (row.WantsAddress())
            FUZZ_CHECK(provision::AddressRefusals(*row.ip, row.mask.value_or(0xffffffffu), row.gateway, {}).empty());
        FUZZ_CHECK(row.ip || !row.mask || row.dhcp == true);
        FUZZ_CHECK(row.gatewayGiven || row.gateway == 0);
    }
    for (const auto &problem : plan.problems)
        FUZZ_CHECK(problem.line <= lines && !problem.message.empty());
    if (plan.problems.empty())
        FUZZ_CHECK(orvofmt::IsValidUtf8(text));

    // --force only waives rules; --site only leaves rows out or asks for a site.
    provision::PlanOptions options;
    options.force = true;
    const provision::Plan forced = provision::ParsePlan(text, options);
    FUZZ_CHECK(forced.problems.size() <= plan.problems.size());
    FUZZ_CHECK(forced.problems.size() < plan.problems.size() || forced.rows.size() == plan.rows.size());
    options.site = "north";
    const provision::Plan site = provision::ParsePlan(text, options);
    FUZZ_CHECK(site.rows.size() <= forced.rows.size());
    for (const auto &row : site.rows)
        FUZZ_CHECK(row.site == "north");
    // --force waives no refusal.
    for (const auto &row : forced.rows)
        if (row.WantsAddress())
            FUZZ_CHECK(provision::AddressRefusals(*row.ip, row.mask.value_or(0xffffffffu), row.gateway, {}).empty());

    std::vector<provision::PlanProblem> problems;
    const auto passwords = provision::ParsePasswordMap(text, problems);
    FUZZ_CHECK(passwords.size() < lines);
    for (const auto &[key, password] : passwords)
        FUZZ_CHECK(password.find('\0') == std::string::npos);
    return 0;
}
