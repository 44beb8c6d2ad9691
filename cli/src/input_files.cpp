#include "input_files.h"

#include "failure.h"
#include "record_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (std::cin.bad())
            throw Failure(kExitUsage, std::string("cannot read the ") + what + " from standard input");
        return text;
    }
    const std::string name = orvofmt::EscapeControls(path);
    // A folder opens and reads as nothing: it would pass for an empty file.
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw Failure(kExitUsage, std::string("the ") + what + " " + name + " is a folder, not a file");
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        const int error = errno;
        throw Failure(kExitUsage, std::string("cannot read the ") + what + " " + name + ": " + std::strerror(error));
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        throw Failure(kExitUsage, std::string("cannot read the ") + what + " " + name);
    return text.str();
}

provision::PasswordMap ReadPasswordMap(const std::string &path) {
    const std::string name = orvofmt::EscapeControls(path);
    // Opened once, so that the file checked is the file read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw Failure(kExitUsage, "cannot read the password map " + name + ": " + std::strerror(error));
    }
    struct stat status {};
    std::string text;
    // A pipe (--password-map <(...)) is as private as its mode says.
    const bool ok = fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
    if (ok && (status.st_mode & (S_IRGRP | S_IROTH)) == 0) {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        if (n < 0) {
            const int error = errno;
            close(fd);
            throw Failure(kExitUsage, "cannot read the password map " + name + ": " + std::strerror(error));
        }
    }
    close(fd);
    if (!ok)
        throw Failure(kExitUsage, "the password map " + name + " is not a file; nothing was sent");
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0)
        throw Failure(kExitUsage, fmt::format("the password map {} may be read by {} (mode {:04o}): make it "
                                              "readable by its owner only (chmod 600 {}); nothing was sent",
                                              name, (status.st_mode & S_IROTH) != 0 ? "others" : "its group",
                                              status.st_mode & 07777, name));
    std::vector<provision::PlanProblem> problems;
    auto passwords = provision::ParsePasswordMap(text, problems);
    if (!problems.empty())
        throw Failure(kExitUsage, provision::ProblemsText(problems, path) + "\nnothing was sent");
    return passwords;
}

}  // namespace orvocli
