// orvo: finds, inspects and configures the devices of an Orvo device family
// from a terminal or a script.
#include "commands.h"
#include "failure.h"
#include "interrupt.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace orvocli;

constexpr const char *kExitStatusText = R"(Global options go before or after the command.

Exit status:
  0    success (a search found at least one device)
  1    a device refused the command (apply: or reports other values than
       wanted, or a guard failed)
  2    usage or invalid input (apply: an invalid plan or a conflict; nothing
       was sent)
  3    no answer: no device found, or a device did not answer in time
  4    local failure (no usable IPv4 interface, a socket error)
  130  interrupted (a search still prints what it found; apply finishes the
       devices it started and reports)
apply exits with the highest-ranked that applies: 2 > 4 > 130 > 1 > 3 > 0.

Passwords come from --password-file, else the environment variable
ORVO_PASSWORD, else a prompt when standard input is a terminal, else the
empty password. See orvo(1).)";

constexpr const char *kCommandFooterText = R"(Global options, before or after the command:
  --format table|json|csv  --idle MS  --total MS  --guid GUID  --magic WORD
  --password-file FILE     (see orvo --help)

Exit status: 0 success, 1 refused by the device, 2 usage or invalid input,
3 no answer, 4 local failure, 130 interrupted (see orvo --help).)";

// Prefixes each line with "orvo: ". For example, "a\nb" prints "orvo: a" and then "orvo: b".
// Because the loop runs while start <= size, a message that ends in '\n' prints a last, empty
// "orvo: " line.
void PrintFailure(const std::string &message) {
    std::size_t start = 0;
    while (start <= message.size()) {
        const std::size_t end = message.find('\n', start);
        const std::string line = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::fprintf(stderr, "orvo: %s\n", line.c_str());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

// A password option does not exist, on purpose; say so and how to pass one.
bool RefusePasswordOption(int argc, char **argv) {
    // Scans the raw arguments before CLI11 parses them, and stops at "--" so that operands after
    // it are not checked. It matches a name exactly or as "name=value", so "-p=x" is refused but
    // "-px" is not.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        for (std::string_view name : {"--password", "--passwd", "--pass", "-p"}) {
            if (arg == name ||
                (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=')) {
                PrintFailure(std::string(name) +
                             ": there is no option that takes the password itself, on purpose (it would show in ps "
                             "and in the shell history)\npass it with --password-file FILE (- reads standard "
                             "input), the environment variable ORVO_PASSWORD, or type it at the prompt");
                return true;
            }
        }
    }
    return false;
}

int Main(int argc, char **argv) {
    if (RefusePasswordOption(argc, argv))
        return kExitUsage;

    CLI::App app("Finds, inspects and configures Orvo devices on the local networks.", "orvo");
    app.set_version_flag("--version", "orvo " BRISEL_VERSION);
    app.footer(kExitStatusText);
    // Exactly one subcommand is required. fallthrough() lets global options that follow the
    // subcommand reach this app.
    app.require_subcommand(1);
    app.fallthrough();

    GlobalOptions global;
    std::string format = "table";
    // Zero here never reaches global; global.totalMs changes only when --total was given (see
    // below).
    std::uint32_t totalMs = 0;
    app.add_option("--format", format, "Output format (default table; prometheus: search only)")
        ->check(CLI::IsMember(FormatNames()).description(""))
        ->type_name("table|json|csv|prometheus");
    app.add_option("--idle", global.idleMs, "A search ends when no new device has answered for MS (default 1000)")
        ->check(CLI::Range(1u, 0xFFFFFFFEu).description(""))
        ->type_name("MS");
    auto *totalOption =
        app.add_option("--total", totalMs,
                       "A search ends after MS at the latest (default 5000; search --watch: until interrupted)")
            ->check(CLI::Range(1u, 0xFFFFFFFEu).description(""))
            ->type_name("MS");
    app.add_option("--guid", global.guid, "Device family (default {BF6DB409-C83D-44A3-A36D-21797D2F73F9})")
        ->type_name("GUID");
    app.add_option("--magic", global.magic, "Four-letter protocol magic; opens the family with it")->type_name("WORD");
    app.add_option("--password-file", global.passwordFile, "Password: first line of FILE (- for standard input)")
        ->type_name("FILE");

    // Every subcommand gets the short footer; the full exit-status text stays on the top-level
    // help.
    const std::vector<Command> commands = AddCommands(app);
    for (const Command &command : commands)
        command.parser->footer(kCommandFooterText);

    try {
        // Help and version requests go through app.exit, which prints them and gives its own
        // status. Every other parse error prints its message and a pointer to --help, and returns
        // status 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        PrintFailure(std::string(e.what()) + "\nrun 'orvo --help' for the usage");
        return kExitUsage;
    }

    // The IsMember check on --format has already limited format to the names that FormatNamed
    // knows.
    global.format = FormatNamed(format);
    if (totalOption->count() > 0)
        global.totalMs = totalMs;

    for (const Command &command : commands) {
        if (!command.parser->parsed())
            continue;
        // The format is checked against the command before the command runs, so nothing is sent
        // when the command does not offer that format.
        if (const std::string refusal = FormatRefusal(command, global.format); !refusal.empty()) {
            PrintFailure(refusal);
            return kExitUsage;
        }
        return command.run(global);
    }
    return kExitUsage;  // require_subcommand(1) lets no other case through
}

}  // namespace

int main(int argc, char **argv) {
    // Runs before argument parsing, so InterruptFd() is valid for every command.
    InstallInterruptHandlers();
    int status = kExitLocal;
    try {
        status = Main(argc, argv);
    } catch (const Failure &failure) {
        // A Failure with an empty message sets only the status.
        if (std::strlen(failure.what()) > 0)
            PrintFailure(failure.what());
        status = failure.Status();
    } catch (const std::exception &e) {
        PrintFailure(e.what());
        status = kExitLocal;
    }
    // A failed final flush changes the status only when it would otherwise be success. For
    // example, status 3 stays 3.
    if (std::fflush(stdout) != 0 && status == kExitSuccess) {
        PrintFailure("cannot write the output");
        status = kExitLocal;
    }
    return status;
}
