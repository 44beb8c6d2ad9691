#include "commands.h"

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

std::vector<Command> AddCommands(CLI::App &app) {
    return {
        AddSearchCommand(app), AddInfoCommand(app), AddSetIpCommand(app), AddSetDhcpCommand(app),
        AddRebootCommand(app), AddPlanCommand(app), AddApplyCommand(app), AddDoctorCommand(app),
    };
}

}  // namespace orvocli
