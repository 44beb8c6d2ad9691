/*
 * Builds the tool's list of subcommands and holds helpers they share. One is a check for options
 * that take seconds, which refuses NaN and infinity before the range is checked. The other is the
 * message main() prints when a command is asked for a --format it does not write; it spells out
 * that command's own formats as a sentence.
 */
#include "commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>

namespace orvocli {

// Each defined in its command_NAME.cpp.
Command AddSearchCommand(CLI::App &app);
Command AddInfoCommand(CLI::App &app);
Command AddSetIpCommand(CLI::App &app);
Command AddSetDhcpCommand(CLI::App &app);
Command AddRebootCommand(CLI::App &app);
Command AddPlanCommand(CLI::App &app);
Command AddApplyCommand(CLI::App &app);
Command AddDoctorCommand(CLI::App &app);

// The inner range gets an empty description so it adds no text of its own to the help. The wrapper
// rejects non-finite numbers first, then defers to the range and returns its error text unchanged.
// Input that does not parse as a number at all is left to the range to judge.
CLI::Validator SecondsRange(double min, double max) {
    const CLI::Validator range = CLI::Range(min, max).description("");
    return CLI::Validator(
        [range](std::string &input) {
            double value = 0;
            if (CLI::detail::lexical_cast(input, value) && !std::isfinite(value))
                return "Value " + input + " is not a finite number of seconds";
            return range(input);
        },
        "");
}

namespace {

// "a table", "JSON", ... joined as a sentence says them: "a table or JSON".
std::string FormatsInWords(const std::vector<Format> &formats) {
    const auto word = [](Format format) -> std::string {
        switch (format) {
        case Format::Table:
            return "a table";
        case Format::Json:
            return "JSON";
        case Format::Csv:
            return "CSV";
        case Format::Prometheus:
            return "metrics";
        }
        return {};
    };
    std::string words;
    // Example: {Table, Json, Csv}. At i=1 it adds ", ", and at i=2, the last one, it adds " or ",
    // giving "a table, JSON or CSV". One format gives its word alone; an empty list gives an empty
    // string.
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (i > 0)
            words += i + 1 == formats.size() ? " or " : ", ";
        words += word(formats[i]);
    }
    return words;
}

}  // namespace

// Returns empty when the command lists format, and main() then goes on. The Prometheus message is
// checked only after that membership test, so a command listing Prometheus among its formats
// accepts it.
std::string FormatRefusal(const Command &command, Format format) {
    if (std::find(command.formats.begin(), command.formats.end(), format) != command.formats.end())
        return {};
    // The metrics are a search's: every other command hears so.
    if (format == Format::Prometheus)
        return "--format prometheus is for search only\nrun 'orvo --help' for the usage";
    const std::string name = command.parser->get_name();
    return name + " writes " + FormatsInWords(command.formats) + ", not --format " + std::string(FormatName(format)) +
           "\nrun 'orvo " + name + " --help' for the usage";
}

// Elements of a braced list are evaluated left to right, so the subcommands are added to app in
// exactly this order.
std::vector<Command> AddCommands(CLI::App &app) {
    return {
        AddSearchCommand(app), AddInfoCommand(app), AddSetIpCommand(app), AddSetDhcpCommand(app),
        AddRebootCommand(app), AddPlanCommand(app), AddApplyCommand(app), AddDoctorCommand(app),
    };
}

}  // namespace orvocli
