/*
 * Finds the device password from the first source present: the named file (standard input for
 * "-"), the ORVO_PASSWORD variable, a no-echo prompt when standard input is a terminal, or else
 * the empty string. File and prompt input both lose a trailing carriage return. Every result is
 * refused if it holds a NUL byte. The prompt polls the interrupt descriptor beside standard input,
 * and EchoOff restores the terminal before an interrupt is reported.
 */
#include "password.h"

#include "failure.h"
#include "interrupt.h"
#include "record_format.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace orvocli {

namespace {

// Keeps only the text before the first newline and drops a trailing CR, so "abc\r\nxyz" gives
// "abc"; an empty stream gives "".
std::string FirstLine(std::istream &in) {
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string FromFile(const std::string &path) {
    if (path == "-") {
        if (std::cin.bad())
            throw Failure(kExitUsage, "cannot read the password from standard input");
        return FirstLine(std::cin);
    }
    // A folder opens and reads as nothing: it would pass for the empty
    // password.
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw Failure(kExitUsage, "the password file " + orvofmt::EscapeControls(path) + " is a folder, not a file");
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // errno is saved first because building the message strings may change it before strerror
        // reads it.
        const int error = errno;
        throw Failure(kExitUsage,
                      "cannot read the password file " + orvofmt::EscapeControls(path) + ": " + std::strerror(error));
    }
    std::string line = FirstLine(file);
    // Only bad() is an error: reaching end of file, even with no newline or no content, yields the
    // partial or empty line.
    if (file.bad())
        throw Failure(kExitUsage, "cannot read the password file " + orvofmt::EscapeControls(path));
    return line;
}

// Echo off on the terminal for as long as it lives.
class EchoOff {
public:
    // When tcgetattr fails, as on a non-terminal, nothing changes and active_ stays false, so the
    // destructor restores nothing.
    explicit EchoOff(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // ECHONL still echoes the newline, so the cursor moves on after Enter while the typed
            // characters stay hidden.
            quiet.c_lflag |= ECHONL;
            active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_)
            tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

std::string Prompt(const std::string &promptFor) {
    std::string line;
    {
        // Echo goes off before the prompt shows, so that nothing typed early
        // is echoed.
        EchoOff echoOff(STDIN_FILENO);
        std::fprintf(stderr, "Password for %s: ", promptFor.c_str());
        std::fflush(stderr);
        // Reads one byte per read() so nothing past the newline is consumed; poll wakes on either
        // input or the interrupt descriptor.
        for (;;) {
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents != 0)
                break;
            char c = 0;
            const ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            // End of input, a read error or the newline ends the password; the newline is not
            // kept.
            if (n <= 0 || c == '\n')
                break;
            line += c;
        }
    }
    // Checked after the block so the terminal is restored before throwing; the newline moves off
    // the prompt line.
    if (Interrupted()) {
        std::fputc('\n', stderr);
        throw Failure(kExitInterrupted, "interrupted");
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace

std::string ReadPassword(const std::optional<std::string> &passwordFile, const std::string &promptFor) {
    std::string password;
    if (passwordFile) {
        password = FromFile(*passwordFile);
    } else if (const char *variable = std::getenv("ORVO_PASSWORD")) {
        password = variable;
    } else if (isatty(STDIN_FILENO)) {
        password = Prompt(promptFor);
    }
    // Environment text cannot hold a NUL, but file and prompt input can.
    if (password.find('\0') != std::string::npos)
        throw Failure(kExitUsage, "the password holds a NUL byte, which no device password can contain");
    return password;
}

}  // namespace orvocli
