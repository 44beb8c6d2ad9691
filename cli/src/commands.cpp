#include "commands.h"

#include <CLI/CLI.hpp>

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

std::vector<Command> AddCommands(CLI::App &app) {
    return {
        AddSearchCommand(app), AddInfoCommand(app), AddSetIpCommand(app), AddSetDhcpCommand(app),
        AddRebootCommand(app), AddPlanCommand(app), AddApplyCommand(app), AddDoctorCommand(app),
    };
}

}  // namespace orvocli
