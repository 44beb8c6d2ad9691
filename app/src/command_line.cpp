/*
 * Checks the arguments before any Qt object exists. Each argument must be -h/--help, -v/--version,
 * or one of the Qt options in kQtOptions, which may take one or two dashes and may consume the
 * next argument as a value. Parsing stops at the first fault with a message that quotes the
 * argument. Otherwise help beats version, which beats a plain run. The Qt options are only stepped
 * over here, never acted on.
 */
#include "command_line.h"

#include <array>
#include <string_view>

namespace {

// How a Qt option takes its value; this decides whether '=' is allowed and whether the next
// argument is skipped.
enum class QtValue {
    kNone,         // a switch
    kNext,         // the next argument
    kNextOrAfter,  // the next argument, or after '=' in the same one
};

struct QtOption {
    std::string_view name;  // without the leading dash
    QtValue value;
};

// The options that QApplication and the X11 platform plugin take from the
// command line, each with one dash or two.
constexpr std::array kQtOptions = {
    QtOption{"platform", QtValue::kNext},
    QtOption{"platformpluginpath", QtValue::kNext},
    QtOption{"platformtheme", QtValue::kNext},
    QtOption{"plugin", QtValue::kNext},
    QtOption{"qwindowgeometry", QtValue::kNext},
    QtOption{"geometry", QtValue::kNext},
    QtOption{"qwindowtitle", QtValue::kNext},
    QtOption{"title", QtValue::kNext},
    QtOption{"qwindowicon", QtValue::kNext},
    QtOption{"icon", QtValue::kNext},
    QtOption{"display", QtValue::kNext},
    QtOption{"name", QtValue::kNext},
    QtOption{"session", QtValue::kNext},
    QtOption{"style", QtValue::kNextOrAfter},
    QtOption{"stylesheet", QtValue::kNextOrAfter},
    QtOption{"qmljsdebugger", QtValue::kNextOrAfter},
    QtOption{"reverse", QtValue::kNone},
    QtOption{"widgetcount", QtValue::kNone},
    QtOption{"sync", QtValue::kNone},
    QtOption{"testability", QtValue::kNone},
    QtOption{"nograb", QtValue::kNone},
    QtOption{"dograb", QtValue::kNone},
};

// Linear search with exact comparison, so case differences and abbreviations do not match.
const QtOption *FindQtOption(std::string_view name) {
    for (const QtOption &option : kQtOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char *const *argv) {
    bool help = false;
    bool version = false;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Rejects anything that is not a dash option of at least two characters, including a lone
        // '-'. After '--' every argument is rejected, since the program takes no operands.
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            return {CommandLineAction::kUsageError, "unexpected argument '" + std::string(arg) + "'"};
        }
        if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "-v" || arg == "--version") {
            version = true;
        } else {
            // Strips one or two dashes, so -style and --style both look up style.
            const std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
            const std::size_t equals = name.find('=');
            // Only the part before any '=' is looked up: for --style=fusion the name is style and
            // valueAfter is true.
            const QtOption *option = FindQtOption(name.substr(0, equals));
            const bool valueAfter = equals != std::string_view::npos;
            // An '=' value is allowed only for kNextOrAfter options, so -platform=xcb is reported
            // as unknown while -style=fusion passes.
            if (option == nullptr || (valueAfter && option->value != QtValue::kNextOrAfter)) {
                return {CommandLineAction::kUsageError, "unknown option '" + std::string(arg) + "'"};
            }
            if (option->value != QtValue::kNone && !valueAfter) {
                // A value-taking option given as the last argument has nothing to consume; for
                // example, a bare -display fails here.
                if (i + 1 == argc) {
                    return {CommandLineAction::kUsageError, "option '" + std::string(arg) + "' needs a value"};
                }
                // The value is skipped without a look, so in '-display -h' the -h is taken as the
                // display, not as help.
                ++i;
            }
        }
    }
    // When both help and version are set, help is returned.
    if (help) {
        return {CommandLineAction::kHelp, {}};
    }
    return {version ? CommandLineAction::kVersion : CommandLineAction::kRun, {}};
}

const char *UsageText() {
    return "Usage: brisel-utility [QT-OPTION...]\n"
           "       brisel-utility --help | --version\n"
           "\n"
           "Finds the Orvo network devices on every local IPv4 network and lists them in\n"
           "a window, from which they can be queried, given an address and rebooted.\n"
           "\n"
           "  -h, --help     print this help and exit\n"
           "  -v, --version  print the version and exit\n"
           "\n"
           "The options of the Qt toolkit are accepted, such as -platform NAME,\n"
           "-display HOST:SCREEN, -style NAME, -qwindowgeometry WxH+X+Y and -reverse.\n";
}
