// The program's command line: --help and --version of its own, and the Qt
// toolkit's options, which QApplication takes out of the arguments itself.
// Read before QApplication exists, so that the answers need no display.
#ifndef BRISEL_APP_COMMAND_LINE_H
#define BRISEL_APP_COMMAND_LINE_H

#include <string>

enum class CommandLineAction {
    kRun,      // no option of ours: open the window
    kHelp,     // print the usage and exit
    kVersion,  // print the version and exit
    kUsageError,
};

struct CommandLine {
    CommandLineAction action = CommandLineAction::kRun;
    std::string error;  // what is wrong, for kUsageError
};

// Reads argv[1..argc-1]. An argument that is neither one of ours nor one of
// Qt's (with its value, where it takes one) is a usage error; so is any
// argument at all after "--". --help wins over --version.
CommandLine ParseCommandLine(int argc, const char *const *argv);

// The text --help prints, ending in a newline.
const char *UsageText();

#endif
