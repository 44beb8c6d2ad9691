/*
 * Reads a command's input files into memory and turns every read failure into a Failure with exit
 * status 2, naming the file with its control characters escaped. ReadWholeFile takes a path or
 * standard input. ReadPasswordMap leaves the privacy check to provision::ReadPrivateFile, maps
 * each of its outcomes to a message, then parses the text and rejects it if any problem was found.
 */
#include "input_files.h"

#include "provision/private_file.h"

#include "failure.h"
#include "record_format.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace orvocli {

std::string ReadWholeFile(const std::string &path, const char *what) {
    if (path == "-") {
        // This reads to the end of input. Reaching the end sets eofbit, so only bad() is treated
        // as a read error.
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (std::cin.bad())
            throw Failure(kExitUsage, std::string("cannot read the ") + what + " from standard input");
        return text;
    }
    // The escaped name is used in messages, so control bytes in a path never reach standard error
    // raw.
    const std::string name = orvofmt::EscapeControls(path);
    // A folder opens and reads as nothing: it would pass for an empty file.
    struct stat status {};
    // When stat fails, the code goes on to open the file, and the open then reports its own error.
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw Failure(kExitUsage, std::string("the ") + what + " " + name + " is a folder, not a file");
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // errno is captured before any other call can change it.
        const int error = errno;
        throw Failure(kExitUsage, std::string("cannot read the ") + what + " " + name + ": " + std::strerror(error));
    }
    std::ostringstream text;
    text << file.rdbuf();
    // bad() after the copy catches an I/O error in the middle of the file.
    if (file.bad())
        throw Failure(kExitUsage, std::string("cannot read the ") + what + " " + name);
    return text.str();
}

provision::PasswordMap ReadPasswordMap(const std::string &path) {
    const std::string name = orvofmt::EscapeControls(path);
    const provision::PrivateFile file = provision::ReadPrivateFile(path);
    // Every outcome except Read ends the command before any text is parsed.
    switch (file.outcome) {
    case provision::PrivateFile::Outcome::Unreadable:
        throw Failure(kExitUsage, "cannot read the password map " + name + ": " + std::strerror(file.error));
    case provision::PrivateFile::Outcome::NotAFile:
        throw Failure(kExitUsage, "the password map " + name + " is not a file; nothing was sent");
    case provision::PrivateFile::Outcome::Shared:
        // The mode is shown as four octal digits, such as 0640. ReadableByOthers chooses whether
        // the message names others or the group.
        throw Failure(kExitUsage, fmt::format("the password map {} may be read by {} (mode {:04o}): make it "
                                              "readable by its owner only (chmod 600 {}); nothing was sent",
                                              name, file.ReadableByOthers() ? "others" : "its group", file.mode, name));
    case provision::PrivateFile::Outcome::Read:
        break;
    }
    const std::string &text = file.text;
    std::vector<provision::PlanProblem> problems;
    auto passwords = provision::ParsePasswordMap(text, problems);
    // Any single problem rejects the whole map.
    if (!problems.empty())
        throw Failure(kExitUsage, provision::ProblemsText(problems, path) + "\nnothing was sent");
    return passwords;
}

}  // namespace orvocli
