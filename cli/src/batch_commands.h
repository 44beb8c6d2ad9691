// `orvo plan` and `orvo apply`: batch provisioning from a reviewed plan file.
#ifndef BRISEL_CLI_BATCH_COMMANDS_H
#define BRISEL_CLI_BATCH_COMMANDS_H

#include "commands.h"

#include <optional>
#include <string>

namespace orvocli {

struct MakePlanOptions {
    std::string range;  // FIRST-LAST
    std::string mask;
    std::string gateway;
    std::string product;  // glob; empty: every device
    bool keepInRange = false;
};

struct ApplyOptions {
    std::string planFile;  // "-": standard input
    bool dryRun = false;
    unsigned parallel = 4;
    unsigned maxFailures = 1;
    bool keepGoing = false;
    bool allowAbsent = false;
    std::optional<std::string> site;
    double verifyTimeoutSeconds = 30;
    std::optional<std::string> reportFile;
    std::optional<std::string> passwordMap;
    bool force = false;
};

// Each returns the exit status, or throws Failure.
int RunMakePlan(const GlobalOptions &global, const MakePlanOptions &options);
int RunApply(const GlobalOptions &global, const ApplyOptions &options);

}  // namespace orvocli

#endif
