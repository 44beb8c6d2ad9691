// orvo plan --range FIRST-LAST --mask MASK: a plan that gives each selected
// device the next free address of the range (provision/address_range.h),
// for review and then `orvo apply`.
#include "address_option.h"
#include "commands.h"
#include "device_search.h"
#include "failure.h"
#include "interfaces.h"
#include "output.h"
#include "provision/address_range.h"
#include "record_format.h"
#include "session.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fnmatch.h>

#include <deque>
#include <memory>

namespace orvocli {

namespace {

struct MakePlanOptions {
    std::string range;  // FIRST-LAST
    std::string mask;
    std::string gateway;
    std::string product;  // glob; empty: every device
    // Passed through to the range; per the flag's help, a device already inside the range keeps
    // its address.
    bool keepInRange = false;
};

// The range and its options are checked before a session opens, so a usage mistake fails without
// any search.
int RunMakePlan(const GlobalOptions &global, const MakePlanOptions &options) {
    provision::AddressRange range;
    const auto dash = options.range.find('-');
    if (dash == std::string::npos)
        throw Failure(kExitUsage, "--range '" + orvofmt::EscapeControls(options.range) +
                                      "' is not FIRST-LAST (e.g. 10.77.1.20-10.77.1.99)");
    range.first = ParseAddressOption("--range", options.range.substr(0, dash));
    range.last = ParseAddressOption("--range", options.range.substr(dash + 1));
    range.mask = ParseAddressOption("--mask", options.mask);
    // An empty gateway becomes 0, meaning no gateway.
    range.gateway = options.gateway.empty() ? 0 : ParseAddressOption("--gateway", options.gateway);
    range.keepInRange = options.keepInRange;
    const auto problems = provision::RangeProblems(range);
    // All range problems are joined, one per line, into a single usage failure, so every one is
    // reported at once.
    if (!problems.empty()) {
        std::string message;
        for (const auto &problem : problems)
            message += (message.empty() ? "" : "\n") + problem;
        throw Failure(kExitUsage, message);
    }

    Session session(global);
    // A deque keeps each record at a fixed place as more are pushed, so the pointers kept in
    // selected and others stay valid.
    std::deque<DeviceRecord> found;
    for (const auto &record : FindDevices(session.Get(), SearchTimes(global)))
        found.push_back(record);
    std::vector<const DeviceRecord *> selected, others;
    for (const DeviceRecord *record : SortedByAddress(found)) {
        // Without the product-name bit in validFields the product is an empty string, which only a
        // pattern that matches empty text, such as *, selects.
        const std::string product = (record->validFields & VALID_PRODUCT_NAME) != 0
                                        ? orvofmt::DeviceText(record->productName, sizeof record->productName)
                                        : std::string();
        // An empty pattern selects every device; devices that are not selected still go to
        // AssignAddresses as others.
        const bool match = options.product.empty() || fnmatch(options.product.c_str(), product.c_str(), 0) == 0;
        (match ? selected : others).push_back(record);
    }
    if (selected.empty())
        throw Failure(kExitNoAnswer, options.product.empty() ? "no device answered"
                                                             : "no device that answered has a product matching '" +
                                                                   orvofmt::EscapeControls(options.product) + "'");
    const provision::RangeAssignment assignment =
        provision::AssignAddresses(selected, others, range, ListInterfaceNames());
    // Any missing address stops the command before output, so no partial plan is written; with one
    // missing, the message reads "1 address is missing".
    if (assignment.missing > 0)
        throw Failure(kExitUsage,
                      fmt::format("the range {}-{} is too small for the {} selected devices: {} {} "
                                  "missing; nothing was written",
                                  orvofmt::Ipv4Text(range.first), orvofmt::Ipv4Text(range.last), selected.size(),
                                  assignment.missing, assignment.missing == 1 ? "address is" : "addresses are"));
    // The plan is written as CSV whatever the global format.
    WriteOut(provision::RangePlanCsv(selected, assignment, range), Format::Csv);
    return kExitSuccess;
}

}  // namespace

Command AddPlanCommand(CLI::App &app) {
    // The options live in a shared struct that the returned action also holds, so the values
    // parsed later outlast this function.
    auto options = std::make_shared<MakePlanOptions>();
    auto *command = app.add_subcommand("plan", "Write a plan giving each device the next free address of a range");
    command->add_option("--range", options->range, "Addresses to hand out")->required()->type_name("FIRST-LAST");
    command->add_option("--mask", options->mask, "Subnet mask of the range")->required()->type_name("MASK");
    command->add_option("--gateway", options->gateway, "Default gateway (default 0.0.0.0, none)")->type_name("ADDR");
    command->add_option("--product", options->product, "Only devices whose product matches (a glob)")
        ->type_name("PATTERN");
    command->add_flag("--keep-in-range", options->keepInRange, "A device already inside the range keeps its address");
    return {command, [options](const GlobalOptions &global) {
                return RunMakePlan(global, *options);
            }};
}

}  // namespace orvocli
