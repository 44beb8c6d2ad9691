// The tool's commands, each given its options already parsed by main().
#ifndef BRISEL_CLI_COMMANDS_H
#define BRISEL_CLI_COMMANDS_H

#include "output.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvocli {

struct GlobalOptions {
    Format format = Format::Table;
    std::uint32_t idleMs = 1000;
    std::optional<std::uint32_t> totalMs;  // default 5000, none for --watch
    std::string guid;                      // empty: the application's family
    std::string magic;                     // empty: chosen from the GUID
    std::optional<std::string> passwordFile;
};

struct SearchOptions {
    bool watch = false;
    double intervalSeconds = 10;
};

struct SetIpOptions {
    std::string target, ip, mask, gateway;
    bool force = false;
};

struct RebootOptions {
    std::string target;
    bool wait = false;
    double timeoutSeconds = 60;
};

// Each returns the exit status, or throws Failure.
int RunSearch(const GlobalOptions &global, const SearchOptions &options);
int RunInfo(const GlobalOptions &global, const std::string &target);
int RunSetIp(const GlobalOptions &global, const SetIpOptions &options);
int RunSetDhcp(const GlobalOptions &global, const std::string &target, bool on);
int RunReboot(const GlobalOptions &global, const RebootOptions &options);

}  // namespace orvocli

#endif
