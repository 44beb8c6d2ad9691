// orvo: finds, inspects and configures the devices of an Orvo device family
// from a terminal or a script.
#include "batch_commands.h"
#include "commands.h"
#include "failure.h"
#include "interrupt.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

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
apply reports the highest-ranked: 2 > 4 > 130 > 1 > 3 > 0.

Passwords come from --password-file, else the environment variable
ORVO_PASSWORD, else a prompt when standard input is a terminal, else the
empty password. See orvo(1).)";

constexpr const char *kCommandFooterText = R"(Global options, before or after the command:
  --format table|json|csv  --idle MS  --total MS  --guid GUID  --magic WORD
  --password-file FILE     (see orvo --help)

Exit status: 0 success, 1 refused by the device, 2 usage or invalid input,
3 no answer, 4 local failure, 130 interrupted (see orvo --help).)";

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
    app.require_subcommand(1);
    app.fallthrough();

    GlobalOptions global;
    std::string format = "table";
    std::uint32_t totalMs = 0;
    app.add_option("--format", format, "Output format (default table)")
        ->check(CLI::IsMember({"table", "json", "csv"}).description(""))
        ->type_name("table|json|csv");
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

    SearchOptions search;
    auto *searchCommand = app.add_subcommand("search", "List the devices that answer, sorted by IPv4 address");
    auto *watchFlag = searchCommand->add_flag("--watch", search.watch, "Keep a live list: print found, changed, lost");
    searchCommand
        ->add_option("--interval", search.intervalSeconds, "Seconds between the searches of --watch (default 10)")
        ->check(CLI::Range(0.001, 86400.0).description(""))
        ->type_name("SECONDS")
        ->needs(watchFlag);

    std::string infoTarget;
    auto *infoCommand = app.add_subcommand("info", "Show everything a device reports");
    infoCommand->add_option("TARGET", infoTarget, "Hardware address or IPv4 address")->required();

    SetIpOptions setIp;
    auto *setIpCommand = app.add_subcommand("set-ip", "Give a device a static IPv4 address");
    setIpCommand->add_option("TARGET", setIp.target, "Hardware address or IPv4 address")->required();
    setIpCommand->add_option("--ip", setIp.ip, "New IPv4 address")->required()->type_name("ADDR");
    setIpCommand->add_option("--mask", setIp.mask, "New subnet mask")->required()->type_name("ADDR");
    setIpCommand->add_option("--gateway", setIp.gateway, "New default gateway (default 0.0.0.0, none)")
        ->type_name("ADDR");
    setIpCommand->add_flag("--force", setIp.force, "Send addresses that break the subnet rules anyway");

    std::string dhcpTarget, dhcpState;
    auto *setDhcpCommand = app.add_subcommand("set-dhcp", "Switch a device's DHCP mode");
    setDhcpCommand->add_option("TARGET", dhcpTarget, "Hardware address or IPv4 address")->required();
    setDhcpCommand->add_option("STATE", dhcpState, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}).description(""))
        ->type_name("on|off");

    RebootOptions reboot;
    auto *rebootCommand = app.add_subcommand("reboot", "Reboot a device");
    rebootCommand->add_option("TARGET", reboot.target, "Hardware address or IPv4 address")->required();
    auto *waitFlag =
        rebootCommand->add_flag("--wait", reboot.wait, "Wait until the device has gone down and answers again");
    rebootCommand->add_option("--timeout", reboot.timeoutSeconds, "Seconds to wait at most (default 60)")
        ->check(CLI::Range(0.001, 86400.0).description(""))
        ->type_name("SECONDS")
        ->needs(waitFlag);

    MakePlanOptions makePlan;
    auto *planCommand = app.add_subcommand("plan", "Write a plan giving each device the next free address of a range");
    planCommand->add_option("--range", makePlan.range, "Addresses to hand out")->required()->type_name("FIRST-LAST");
    planCommand->add_option("--mask", makePlan.mask, "Subnet mask of the range")->required()->type_name("MASK");
    planCommand->add_option("--gateway", makePlan.gateway, "Default gateway (default 0.0.0.0, none)")
        ->type_name("ADDR");
    planCommand->add_option("--product", makePlan.product, "Only devices whose product matches (a glob)")
        ->type_name("PATTERN");
    planCommand->add_flag("--keep-in-range", makePlan.keepInRange,
                          "A device already inside the range keeps its address");

    ApplyOptions apply;
    auto *applyCommand = app.add_subcommand("apply", "Check a plan against the network, then carry it out");
    applyCommand->add_option("PLAN", apply.planFile, "Plan file (CSV; - for standard input)")->required();
    applyCommand->add_flag("--dry-run", apply.dryRun, "Check and show what would change; send nothing");
    applyCommand->add_option("--parallel", apply.parallel, "Devices changed at a time (default 4)")
        ->check(CLI::Range(1u, 64u).description(""))
        ->type_name("N");
    auto *maxFailuresOption =
        applyCommand->add_option("--max-failures", apply.maxFailures, "Start no new device after M failed (default 1)")
            ->check(CLI::Range(1u, 0xFFFFFFFFu).description(""))
            ->type_name("M");
    applyCommand->add_flag("--keep-going", apply.keepGoing, "Start every device, however many fail")
        ->excludes(maxFailuresOption);
    applyCommand->add_flag("--allow-absent", apply.allowAbsent,
                           "Devices of the plan that do not answer are no failure");
    applyCommand->add_option("--site", apply.site, "Only the rows of this site")->type_name("NAME");
    applyCommand
        ->add_option("--verify-timeout", apply.verifyTimeoutSeconds,
                     "Seconds a device has to report the wanted values (default 30)")
        ->check(CLI::Range(0.001, 86400.0).description(""))
        ->type_name("SECONDS");
    applyCommand->add_option("--report", apply.reportFile, "Also write the JSON report to FILE")->type_name("FILE");
    applyCommand->add_option("--password-map", apply.passwordMap, "Per-device passwords: CSV mac,password")
        ->type_name("FILE");
    applyCommand->add_flag("--force", apply.force, "Send addresses that break the subnet rules anyway");

    for (auto *command : app.get_subcommands({}))
        command->footer(kCommandFooterText);

    try {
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

    global.format = format == "json" ? Format::Json : format == "csv" ? Format::Csv : Format::Table;
    if (totalOption->count() > 0)
        global.totalMs = totalMs;

    if (searchCommand->parsed())
        return RunSearch(global, search);
    if (infoCommand->parsed())
        return RunInfo(global, infoTarget);
    if (setIpCommand->parsed())
        return RunSetIp(global, setIp);
    if (planCommand->parsed())
        return RunMakePlan(global, makePlan);
    if (applyCommand->parsed())
        return RunApply(global, apply);
    if (setDhcpCommand->parsed())
        return RunSetDhcp(global, dhcpTarget, dhcpState == "on");
    return RunReboot(global, reboot);
}

}  // namespace

int main(int argc, char **argv) {
    InstallInterruptHandlers();
    int status = kExitLocal;
    try {
        status = Main(argc, argv);
    } catch (const Failure &failure) {
        if (std::strlen(failure.what()) > 0)
            PrintFailure(failure.what());
        status = failure.Status();
    } catch (const std::exception &e) {
        PrintFailure(e.what());
        status = kExitLocal;
    }
    if (std::fflush(stdout) != 0 && status == kExitSuccess) {
        PrintFailure("cannot write the output");
        status = kExitLocal;
    }
    return status;
}
