// The checks of the options that every subcommand shares.
#include "commands.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace orvocli {
namespace {

TEST(Options, SecondsAreFiniteNumbersInRange) {
    struct Case {
        const char *text;
        bool accepted;
    };
    // The bounds 0.001 and 86400 are accepted, while 0 and 86401 sit just outside them. NaN and
    // infinity are refused in every spelling, along with 1e999, which overflows a double to
    // infinity, and text that is no number.
    for (const auto &c : std::vector<Case>{{"30", true},
                                           {"0.001", true},
                                           {"86400", true},
                                           {"nan", false},
                                           {"NaN", false},
                                           {"-nan", false},
                                           {"inf", false},
                                           {"-inf", false},
                                           {"infinity", false},
                                           {"1e999", false},
                                           {"0", false},
                                           {"86401", false},
                                           {"soon", false}}) {
        SCOPED_TRACE(c.text);
        CLI::App app;
        double seconds = 30;
        app.add_option("--verify-timeout", seconds)->check(SecondsRange(0.001, 86400.0));
        // CLI11 reads a vector of arguments from its back, so this list is the command line
        // "--verify-timeout <text>".
        std::vector<std::string> args = {c.text, "--verify-timeout"};  // in reverse order
        // An accepted value must also arrive finite. A refused one must surface as a
        // CLI::ParseError; CLI11's validation errors derive from it.
        if (c.accepted) {
            EXPECT_NO_THROW(app.parse(args));
            EXPECT_TRUE(std::isfinite(seconds));
        } else {
            EXPECT_THROW(app.parse(args), CLI::ParseError);
        }
    }
}

}  // namespace
}  // namespace orvocli
