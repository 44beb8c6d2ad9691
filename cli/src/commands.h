// The tool's subcommands: the options every one of them gets, and how each
// adds itself to the command line.
//
// A subcommand lives in a file of its own, command_NAME.cpp, that defines
// `Command AddNAMECommand(CLI::App &app)`: it adds the subcommand with its
// options to the parser and returns what runs it. The list in commands.cpp
// names every subcommand once, in the order the usage shows them.
#ifndef BRISEL_CLI_COMMANDS_H
#define BRISEL_CLI_COMMANDS_H

#include "output.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace orvocli {

// The global options, parsed and checked by main().
struct GlobalOptions {
    Format format = Format::Table;
    std::uint32_t idleMs = 1000;
    std::optional<std::uint32_t> totalMs;  // default 5000, none for --watch
    std::string guid;                      // empty: the application's family
    std::string magic;                     // empty: chosen from the GUID
    std::optional<std::string> passwordFile;
};

// One subcommand on the command line: its parser, with its own options bound,
// what runs it once it was given, and the formats it writes. run returns the
// exit status, or throws Failure. main() refuses any other --format before
// the command runs (FormatRefusal).
struct Command {
    CLI::App *parser = nullptr;
    std::function<int(const GlobalOptions &global)> run;
    std::vector<Format> formats = {Format::Table, Format::Json, Format::Csv};
};

// What the tool says when a command is asked for a format it does not write:
// the metrics are the search's alone ("--format prometheus is for search
// only"), any other names the formats the command writes; then the usage to
// read. Empty when the command writes format.
std::string FormatRefusal(const Command &command, Format format);

// The check of an option that takes seconds: a number from min to max, and
// never NaN or infinite (a plain range lets NaN through, since no comparison
// with it fails).
CLI::Validator SecondsRange(double min, double max);

// Adds every subcommand to app, in the order of the usage.
std::vector<Command> AddCommands(CLI::App &app);

}  // namespace orvocli

#endif
