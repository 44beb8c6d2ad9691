/*
 * Entry point. The command line is parsed first, and help, version and usage errors are answered
 * on the standard streams. Otherwise the Qt application is set up with its version, desktop name
 * and icon, and control passes to theApp.InitInstance().
 */
#include "command_line.h"
#include "dialog_template.h"
#include "version.h"
#include "finder_app.h"
#include "resource.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[]) {
    // --help, --version and wrong arguments are answered before QApplication
    // connects to a display, and without a window or a search.
    const CommandLine commandLine = ParseCommandLine(argc, argv);
    switch (commandLine.action) {
    case CommandLineAction::kHelp:
        std::fputs(UsageText(), stdout);
        // The exit status is 1 when stdout cannot be flushed and 0 otherwise, so a failed write of
        // the text is reported to the caller.
        return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLineAction::kVersion:
        std::fputs("brisel-utility " BRISEL_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLineAction::kUsageError:
        std::fprintf(stderr, "brisel-utility: %s\nTry 'brisel-utility --help' for more information.\n",
                     commandLine.error.c_str());
        // Status 2 sets wrong arguments apart from the output failures above, which give 1.
        return 2;
    case CommandLineAction::kRun:
        break;
    }

    // Reached only for kRun; QApplication may rewrite argc and argv here, after parsing has
    // already read them.
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(BRISEL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("brisel-utility"));
    QApplication::setWindowIcon(LoadAppIcon(IDR_MAINFRAME));
    theApp.InitInstance();
    return 0;
}
